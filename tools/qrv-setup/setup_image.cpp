/*
 * Converts between the bytes of a setup image and the texts of SetupValues, and lets the engine
 * judge an image. build_setup_image checks every value before it touches the image, lays the
 * fields out at their fixed offsets, and then parses the result back to see whether the two
 * overlapping options strings survived. read_as_station runs the engine's read_setup on an image
 * held in memory, and fault_text trims what that printed for use as a message.
 */
#include "tools/qrv-setup/setup_image.h"

#include <memory>

#include "tools/common/text_fields.h"
#include "tools/common/tool_platform.h"

namespace qrv::tools {

namespace {

using engine::SetupFile;

// Reading stops at the end of the field, the end of the image or a NUL, whichever comes first. A
// text that fills its field therefore needs no NUL, and a short image gives cut or empty texts
// instead of a read past the vector.
std::string field_text(const std::vector<std::uint8_t>& image, std::size_t offset,
                       std::size_t size) {
  std::string text;
  for (std::size_t i = offset; i < offset + size && i < image.size() && image[i] != 0; ++i) {
    text.push_back(char(image[i]));
  }
  return text;
}

// Neither checks bounds nor writes a terminator: the image must already be sized and the text
// checked against its field.
void put_field(std::vector<std::uint8_t>& image, std::size_t offset, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) image[offset + i] = std::uint8_t(text[i]);
}

// Holds pointers only, so the SetupValues and the name strings must outlive the table. The text
// pointer also serves to tell the fields apart during layout.
struct TextField {
  const char* what;
  const std::string* text;
  std::size_t offset;
  std::size_t size;
};

}  // namespace

SetupValues parse_setup_image(const std::vector<std::uint8_t>& image) {
  SetupValues v;
  v.port = field_text(image, SetupFile::port_offset, SetupFile::port_size);
  v.rate = field_text(image, SetupFile::rate_offset, SetupFile::rate_size);
  v.dial_prefix = field_text(image, SetupFile::dial_prefix_offset, SetupFile::dial_prefix_size);
  v.ring_count = field_text(image, SetupFile::ring_count_offset, SetupFile::ring_count_size);
  v.init_text = field_text(image, SetupFile::init_offset, SetupFile::init_size);
  v.resident_options =
      field_text(image, SetupFile::resident_options_offset, SetupFile::options_size);
  v.windowed_options =
      field_text(image, SetupFile::windowed_options_offset, SetupFile::options_size);
  v.answer_text = field_text(image, SetupFile::answer_offset, SetupFile::answer_size);
  for (std::size_t i = 0; i < SetupFile::profile_count; ++i) {
    v.profile[i] = field_text(image, SetupFile::profile_offset + i * SetupFile::profile_size,
                              SetupFile::profile_size);
  }
  return v;
}

std::string build_setup_image(const SetupValues& v, std::vector<std::uint8_t>& image) {
  // A return before image.assign leaves the caller's vector as it was; only the options conflict
  // at the end empties it.
  if (auto e = check_decimal_field("port", v.port, SetupFile::port_size); !e.empty()) return e;
  if (auto e = check_decimal_field("bit rate", v.rate, SetupFile::rate_size); !e.empty()) {
    return e;
  }
  if (!v.ring_count.empty()) {
    if (auto e = check_decimal_field("ring count", v.ring_count, SetupFile::ring_count_size);
        !e.empty()) {
      return e;
    }
    // std::stoi throws on text that is no number, so this must stay behind the decimal check.
    if (std::stoi(v.ring_count) < 1) {
      return "ring count: the resident station waits for at least 1 ring, so 0 would read as 1";
    }
  }
  // Named storage, because the table keeps only the c_str() pointers of these strings.
  const std::string profile_names[SetupFile::profile_count] = {"profile 1", "profile 2",
                                                               "profile 3", "profile 4"};
  std::vector<TextField> texts = {
      {"dial prefix", &v.dial_prefix, SetupFile::dial_prefix_offset, SetupFile::dial_prefix_size},
      {"init text", &v.init_text, SetupFile::init_offset, SetupFile::init_size},
      {"answer text", &v.answer_text, SetupFile::answer_offset, SetupFile::answer_size},
      {"resident options", &v.resident_options, SetupFile::resident_options_offset,
       SetupFile::options_size},
      {"windowed options", &v.windowed_options, SetupFile::windowed_options_offset,
       SetupFile::options_size},
  };
  for (std::size_t i = 0; i < SetupFile::profile_count; ++i) {
    texts.push_back({profile_names[i].c_str(), &v.profile[i],
                     SetupFile::profile_offset + i * SetupFile::profile_size,
                     SetupFile::profile_size});
  }
  // Each options string is measured here against its own full field; whether the two fit together
  // shows only after both are laid out.
  for (const TextField& field : texts) {
    if (auto e = check_text_field(field.what, *field.text, field.size); !e.empty()) return e;
  }

  // The zero fill supplies the NUL padding that put_field leaves out, and drops anything the
  // vector held before.
  image.assign(SetupFile::read_size, 0);
  put_field(image, SetupFile::port_offset, v.port);
  put_field(image, SetupFile::rate_offset, v.rate);
  put_field(image, SetupFile::ring_count_offset, v.ring_count);
  // The options strings are recognised by address, not content, so an answer text that equals one
  // of them is still written.
  for (const TextField& field : texts) {
    // The two options strings share bytes 88..117; they are laid out below.
    if (field.text == &v.resident_options || field.text == &v.windowed_options) continue;
    put_field(image, field.offset, *field.text);
  }

  // The resident string first, ended by a NUL when shorter than its field;
  // the windowed string over it. Each station must then read back exactly its
  // own string: that holds when the resident string ends before offset 88, or
  // when the windowed string is its tail from offset 88 on.
  auto place_options = [&](std::size_t offset, const std::string& text) {
    put_field(image, offset, text);
    // Ends the text where older bytes may follow: without it a short windowed string would run on
    // into the resident string's characters. A text that fills its field gets no NUL, since that
    // byte lies outside the field.
    if (text.size() < SetupFile::options_size) image[offset + text.size()] = 0;
  };
  place_options(SetupFile::resident_options_offset, v.resident_options);
  place_options(SetupFile::windowed_options_offset, v.windowed_options);
  // Example: the resident field starts at 78, so 10 characters fill 78..87 with their NUL at 88. A
  // windowed "X" overwrites that NUL, the resident string reads back with 11 characters, and the
  // pair is refused. With an empty windowed string the NUL stays and both match.
  const SetupValues back = parse_setup_image(image);
  if (back.resident_options != v.resident_options || back.windowed_options != v.windowed_options) {
    image.clear();
    return "options: the two options strings share bytes 88..117 of the file and cannot both be "
           "kept as given: the resident string may have at most 9 characters (10 when the "
           "windowed string is empty), unless the windowed string is the resident string from "
           "its 11th character on";
  }
  return "";
}

StationReading read_as_station(const std::vector<std::uint8_t>& image, engine::Variant variant) {
  MemoryFiles files("setup", image);
  // The clock is a fixed moment, so a reading does not depend on when the tool runs.
  ToolPlatform platform(files, loop::LocalTime{1993, 5, 17, 12, 0, 0, 0});
  auto engine = std::make_unique<engine::Engine>(platform, variant);
  StationReading reading;
  // Must run before the next two lines, which collect what it printed and what it read.
  reading.result = engine->read_setup();
  reading.console = platform.console();
  reading.info = engine->setup_info;
  return reading;
}

// Strips line ends at both ends only; breaks inside the text stay, and a console of nothing but
// line ends gives "".
std::string fault_text(const StationReading& reading) {
  std::string text = reading.console;
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.erase(0, 1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace qrv::tools

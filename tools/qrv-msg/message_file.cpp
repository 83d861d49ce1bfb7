/*
 * Checks, builds and decodes the header that stands before the content of a message file. A
 * QueuedMessage goes through check_queued_message and then build_message_header, which lays its
 * fields out at fixed offsets; build_mailbox_header uses the same layout for files that are not to
 * be dialled. In the other direction decode_message_file turns bytes into MessageFields, from
 * which describe_message_file and message_file_json make their output. The tag and content size
 * written into the header link both directions: they let a reader tell content from padding and
 * notice a file that was cut. Files without the tag are decoded too, with everything behind the
 * header taken as content.
 */
#include "tools/qrv-msg/message_file.h"

#include <cstdio>
#include <cstring>

#include "platform/dosfs/dos_names.h"
#include "tools/common/json.h"
#include "tools/common/text_fields.h"

namespace qrv::tools {

namespace {

using engine::MessageHeader;

std::uint8_t* bytes_of(std::string& s) {
  return reinterpret_cast<std::uint8_t*>(s.data());
}
const std::uint8_t* bytes_of(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Does not check the offset: the header must already have its full size, which
// build_message_header sees to before its first call.
void put_text(std::string& header, std::size_t offset, std::string_view text, std::size_t width) {
  put_padded(bytes_of(header) + offset, text, width);
}

// The length test keeps the comparison inside the view: the tag ends at byte 49 (45 + 4). tag_size
// leaves out the zero that ends the tag array.
bool has_tool_tag(std::string_view file) {
  return file.size() >= ToolHeader::tag_offset + ToolHeader::tag_size &&
         std::memcmp(file.data() + ToolHeader::tag_offset, ToolHeader::tag, ToolHeader::tag_size) ==
             0;
}

// substr throws for an offset beyond the end, hence the test. A size that reaches past the end is
// clipped, so a short file gives a shorter text without filling.
std::string field(std::string_view file, std::size_t offset, std::size_t size) {
  if (offset >= file.size()) return "";
  return std::string(file.substr(offset, size));
}

}  // namespace

std::string parse_message_kind(std::string_view given, std::string& kind) {
  // A station makes a fax call only for a kind of exactly "FAX" and a data call
  // for anything else, so a mistyped kind would silently become a data call.
  for (const char* known : {"DATA", "FAX"}) {
    // Any mix of case matches but nothing longer or shorter does: "fax" is stored as "FAX", while
    // "FAX " is refused. On a refusal `kind` keeps its old value.
    if (given.size() == std::strlen(known) && dosfs::dos_upper(given) == known) {
      kind = known;
      return "";
    }
  }
  return quoted(given) + " is no kind of message; the kinds are DATA and FAX";
}

// Stops at the first problem, so the user learns of one at a time. The limits are the sizes of the
// header fields themselves, so what passes here fits where build_message_header puts it.
std::string check_queued_message(const QueuedMessage& message) {
  if (message.number.empty()) return "--number: a phone number is needed";
  if (auto e = check_text_field("--number", message.number, MessageHeader::phone_number_size);
      !e.empty()) {
    return e;
  }
  if (auto e = check_text_field("--kind", message.kind, MessageHeader::message_kind_size);
      !e.empty()) {
    return e;
  }
  // The count shares its byte with the tried flag, so a value above the mask would spill into bits
  // that mean something else.
  if (message.attempts < 1 || message.attempts > MessageHeader::attempts_mask) {
    return "--attempts: a queued file needs 1 to 127 attempts (0 would never be dialled)";
  }
  if (message.profile_selector < 0 || message.profile_selector > 3) {
    return "--profile: 0 (none) or 1 to 3";
  }
  if (auto e = check_text_field("--label", message.log_label, MessageHeader::log_label_size);
      !e.empty()) {
    return e;
  }
  // For an upload, user and wanted_name are neither checked here nor written by
  // build_message_header.
  if (message.download) {
    if (message.user.empty()) return "--user: a user identifier is needed";
    if (auto e = check_text_field("--user", message.user, MessageHeader::request_user_size);
        !e.empty()) {
      return e;
    }
    if (message.wanted_name.empty()) return "--file: the name of the wanted file is needed";
    if (auto e = check_text_field("--file", message.wanted_name, MessageHeader::request_name_size);
        !e.empty()) {
      return e;
    }
    // The peer takes the request apart at its first bar and refuses every
    // name with "..", so such a request could never succeed.
    if (message.user.find('|') != std::string::npos ||
        message.wanted_name.find('|') != std::string::npos) {
      return "--user, --file: a request cannot carry the character |";
    }
    if (message.wanted_name.find("..") != std::string::npos) {
      return "--file: a name with \"..\" is refused by every station";
    }
    // The field is filled up with blanks, so a blank at the end of the name could not be told from
    // the filling. back() needs a non-empty name, which the test above ensures.
    if (message.wanted_name.back() == ' ') return "--file: the name must not end in a blank";
  }
  return "";
}

std::string build_message_header(const QueuedMessage& message, std::uint32_t content_size) {
  // Starting from zeros gives every field not written below its neutral value. In particular
  // received_at stays 0, which marks the file as queued and makes readers take attempt_state as a
  // count of attempts, and an upload keeps a download flag of 0.
  std::string header(ToolHeader::header_size, '\0');
  std::memcpy(header.data() + MessageHeader::magic_offset, MessageHeader::magic,
              MessageHeader::magic_size);
  engine::write_le32(bytes_of(header) + MessageHeader::send_after_offset, message.send_after);
  put_text(header, MessageHeader::phone_number_offset, message.number,
           MessageHeader::phone_number_size);
  put_text(header, MessageHeader::message_kind_offset, message.kind,
           MessageHeader::message_kind_size);
  // Only the count goes in, with the tried flag clear: 3 attempts are stored as 0x03.
  header[MessageHeader::attempt_state_offset] = char(message.attempts);
  // The size and the tag belong together: readers use the size only when they find the tag. Both
  // lie in bytes 41 to 48, which no station field covers.
  engine::write_le32(bytes_of(header) + ToolHeader::content_size_offset, content_size);
  std::memcpy(header.data() + ToolHeader::tag_offset, ToolHeader::tag, ToolHeader::tag_size);
  if (message.download) {
    put_text(header, MessageHeader::request_name_offset, message.wanted_name,
             MessageHeader::request_name_size);
    put_text(header, MessageHeader::request_user_offset, message.user,
             MessageHeader::request_user_size);
    header[MessageHeader::download_flag_offset] = char(MessageHeader::download_request);
  }
  // Stored as a signed byte, the way decode_message_file reads it back.
  header[MessageHeader::profile_selector_offset] = char(std::int8_t(message.profile_selector));
  put_text(header, MessageHeader::log_label_offset, message.log_label,
           MessageHeader::log_label_size);
  return header;
}

// Skips check_queued_message, which would refuse the empty number and the zero attempts that are
// wanted here. A label that is too long is cut instead of refused: of 15 characters the first 12
// remain. The kind stays at its default, "DATA".
std::string build_mailbox_header(std::string_view label, std::uint32_t content_size) {
  QueuedMessage message;
  message.number = "";
  message.attempts = 0;
  message.log_label = std::string(label.substr(0, MessageHeader::log_label_size));
  return build_message_header(message, content_size);
}

// The result decides whether `size` may be used, as it is also set when the recorded length turns
// out too large. A file of 384 bytes holds 128 behind the header: a recorded 100 gives true, a
// recorded 200 gives false. `file` must be the whole file here, since its length is what the
// record is measured against.
bool recorded_content_size(std::string_view file, std::uint32_t& size) {
  if (file.size() < ToolHeader::header_size || !has_tool_tag(file)) return false;
  size = engine::read_le32(bytes_of(file) + ToolHeader::content_size_offset);
  return size <= file.size() - ToolHeader::header_size;
}

// `start` may be only the beginning of the file, so lengths are judged by file_size and `start`
// serves only for the tag and the recorded size.
std::string message_file_damage(std::string_view start, std::size_t file_size) {
  const std::string bytes = std::to_string(file_size) + " byte" + (file_size == 1 ? "" : "s");
  if (has_tool_tag(start)) {
    if (file_size < ToolHeader::header_size) {
      return "cut short inside its header: " + bytes + " of its " +
             std::to_string(ToolHeader::header_size) + "-byte header";
    }
    // Within `start` without a further test: the tag was found at bytes 45 to 48, so the four
    // bytes before it are there too.
    const std::uint32_t recorded =
        engine::read_le32(bytes_of(start) + ToolHeader::content_size_offset);
    const std::size_t held = file_size - ToolHeader::header_size;
    // Only too little content is damage. A recorded 1000 in a file of 1280 bytes passes, as 1024
    // are held and the other 24 are padding; in a file of 1200 bytes only 944 are held, and it is
    // reported.
    if (recorded > held) {
      return "content cut short: the header records " + std::to_string(recorded) +
             " bytes of content, the file holds " + std::to_string(held);
    }
    return "";
  }
  // Without the tag there is no length to compare with, so only a loss among the fields the
  // stations read can be noticed. A file that ends between those fields and the full 256 bytes
  // passes.
  if (file_size < ToolHeader::read_fields_end) {
    return "cut short inside its header: " + bytes + ", the header's fields take " +
           std::to_string(ToolHeader::read_fields_end);
  }
  return "";
}

MessageFields decode_message_file(std::string_view file, std::size_t file_size) {
  MessageFields f;
  f.file_size = file_size;
  // What is missing of a short file reads as zero, as the stations read it.
  std::string h(file.substr(0, ToolHeader::header_size));
  // From here on each fixed offset lies inside `h`, however short the file is, so the reads below
  // need no tests of their own.
  h.resize(ToolHeader::header_size, '\0');
  const std::uint8_t* b = bytes_of(std::string_view(h));
  auto text = [&h](std::size_t offset, std::size_t size) { return h.substr(offset, size); };

  f.message = engine::has_message_magic(b) != 0;
  // Taken from the file and not from the padded copy, so that a file of two bytes shows just those
  // two and no added zeros.
  f.magic = field(file, 0, MessageHeader::magic_size);
  f.send_after = engine::read_le32(b + MessageHeader::send_after_offset);
  f.phone_number = text(MessageHeader::phone_number_offset, MessageHeader::phone_number_size);
  f.message_kind = text(MessageHeader::message_kind_offset, MessageHeader::message_kind_size);
  f.fax = f.message_kind == MessageHeader::fax_kind;
  f.attempt_state = b[MessageHeader::attempt_state_offset];
  f.received_at = engine::read_le32(b + MessageHeader::received_at_offset);
  f.download_flag = b[MessageHeader::download_flag_offset];
  f.download = f.download_flag == MessageHeader::download_request;
  f.request_user = text(MessageHeader::request_user_offset, MessageHeader::request_user_size);
  f.request_name = text(MessageHeader::request_name_offset, MessageHeader::request_name_size);
  // Read as signed: a byte of 0xFF becomes -1, not 255.
  f.profile_selector = std::int8_t(b[MessageHeader::profile_selector_offset]);
  f.log_label = text(MessageHeader::log_label_offset, MessageHeader::log_label_size);

  const std::size_t held =
      file_size > ToolHeader::header_size ? file_size - ToolHeader::header_size : 0;
  std::uint32_t recorded = 0;
  if (file_size >= ToolHeader::header_size && has_tool_tag(file)) {
    recorded = engine::read_le32(b + ToolHeader::content_size_offset);
    // A record larger than what is there is not believed; the content is then what the file holds,
    // and message_file_damage reports the difference.
    f.content_recorded = recorded <= held;
  }
  // In a file of 512 bytes 256 are held. A recorded 200 gives 200 bytes of content and 56 of
  // padding; a recorded 300 gives 256 of content, no padding and a damage text.
  f.content_size = f.content_recorded ? recorded : held;
  f.padding = f.content_recorded ? held - recorded : 0;
  // What another kind of file lacks is no damage: it is no message at all.
  if (f.message) f.damage = message_file_damage(file, file_size);
  return f;
}

// Compares the whole byte instead of testing bits, since the download mark contains the upload
// mark, and a byte with further bits set must give "". It has a meaning only when received_at is
// not 0; in a queued file the same byte counts attempts.
std::string reception_of(std::uint8_t attempt_state) {
  if (attempt_state == MessageHeader::received_upload) return "upload";
  if (attempt_state == (MessageHeader::received_upload | MessageHeader::received_download_bit)) {
    return "download";
  }
  return "";
}

std::string describe_message_file(std::string_view name, std::string_view file) {
  const MessageFields f = decode_message_file(file, file.size());
  std::string out;
  char line[256];
  auto row = [&](const char* label, const std::string& value) {
    std::snprintf(line, sizeof line, "%-17s %s\n", label, value.c_str());
    out += line;
  };
  row("file", std::string(name) + ", " + std::to_string(f.file_size) + " bytes");
  row("magic", quoted(f.magic) + (f.message ? "  (a message file)" : "  (NOT a message file)"));
  row("send_after", f.send_after == 0 ? "0  (at once)" : format_dos_date_time(f.send_after));
  row("phone_number", quoted(f.phone_number));
  row("message_kind", quoted(f.message_kind) + (f.fax ? "  (fax call)" : "  (data call)"));
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", unsigned(f.attempt_state));
  // received_at decides how attempt_state is read: as a reception mark when it is set, else as
  // attempts left and the tried flag. 0x03 in a queued file is 3 attempts left with the flag
  // clear.
  if (f.received_at != 0) {
    const std::string via = reception_of(f.attempt_state);
    const std::string mark = via == "upload"     ? "received from a caller's upload"
                             : via == "download" ? "received in answer to this station's "
                                                   "download request"
                                                 : "unknown reception mark";
    row("attempt_state", std::string(hex) + "  (reception mark " + std::to_string(f.attempt_state) +
                             ": " + mark + ")");
    row("received_at", format_dos_date_time(f.received_at));
  } else {
    const int left = f.attempt_state & MessageHeader::attempts_mask;
    const bool tried = (f.attempt_state & MessageHeader::tried_flag) != 0;
    row("attempt_state", std::string(hex) + "  (" + std::to_string(left) + " attempt" +
                             (left == 1 ? "" : "s") + " left, tried flag " +
                             (tried ? "set" : "clear") + ")");
    row("received_at", "0  (not received)");
  }
  row("download_flag",
      std::to_string(f.download_flag) + (f.download ? "  (download request)" : "  (upload)"));
  if (f.download) {
    row("request_user", quoted(f.request_user));
    row("request_name", quoted(f.request_name));
  }
  const int selector = f.profile_selector;
  // A value outside 1 to 3 is still printed as stored, but described as none: -1 gives "-1
  // (none)".
  row("profile_selector",
      std::to_string(selector) +
          (selector >= 1 && selector <= 3
               ? "  (profile command " + std::to_string(selector) + " before dialling)"
               : "  (none)"));
  if (!f.download) row("log_label", quoted(f.log_label));
  const std::string from = " bytes from offset " + std::to_string(ToolHeader::header_size);
  // Three outcomes: a recorded length, even 0, gets its row; content without a usable record gets
  // one that says why; a file that ends with or inside its header gets none.
  if (f.content_recorded) {
    std::string note = std::to_string(f.content_size) + from;
    if (f.padding > 0) note += ", then " + std::to_string(f.padding) + " bytes of padding";
    row("content", note);
  } else if (f.file_size > ToolHeader::header_size) {
    row("content",
        std::to_string(f.content_size) + from +
            (has_tool_tag(file) ? " (fewer than the header records)" : " (length not recorded)"));
  }
  if (!f.damage.empty()) row("DAMAGED", f.damage);
  return out;
}

// The set of keys depends on the file, so a reader must test for them: received_via appears only
// with a reception time, attempts_left and tried only without one, request_user and request_name
// only for downloads, log_label only for uploads.
std::string message_file_json(std::string_view name, std::string_view file) {
  const MessageFields f = decode_message_file(file, file.size());
  JsonObject o;
  o.add_string("file", name).add_number("size", std::int64_t(f.file_size));
  o.add_bool("message", f.message).add_string("magic", f.magic);
  o.add_string_or_null("send_after", f.send_after == 0 ? "" : format_dos_date_time(f.send_after));
  o.add_string("phone_number", f.phone_number).add_string("message_kind", f.message_kind);
  o.add_bool("fax", f.fax).add_number("attempt_state", f.attempt_state);
  if (f.received_at != 0) {
    o.add_string("received_at", format_dos_date_time(f.received_at));
    o.add_string_or_null("received_via", reception_of(f.attempt_state));
  } else {
    o.add_null("received_at");
    o.add_number("attempts_left", f.attempt_state & MessageHeader::attempts_mask);
    o.add_bool("tried", (f.attempt_state & MessageHeader::tried_flag) != 0);
  }
  o.add_bool("download", f.download);
  if (f.download) {
    o.add_string("request_user", f.request_user).add_string("request_name", f.request_name);
  }
  o.add_number("profile_selector", f.profile_selector);
  if (!f.download) o.add_string("log_label", f.log_label);
  o.add_number("content_offset", std::int64_t(ToolHeader::header_size));
  o.add_number("content_size", std::int64_t(f.content_size));
  o.add_bool("content_size_recorded", f.content_recorded);
  o.add_number("padding", std::int64_t(f.padding));
  o.add_string_or_null("damage", f.damage);
  return o.text() + "\n";
}

}  // namespace qrv::tools

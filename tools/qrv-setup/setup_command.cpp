/*
 * Runs the write, change and show commands on a station's setup file. Options become SetupValues,
 * these become an image, and the image is read back as each of the two station programs would read
 * it before it reaches the disk. change starts from the values parsed out of the existing file,
 * write from defaults. Results go to `out` and complaints to `err`; the exit status is 2 for a
 * command line that cannot be used and 1 for a directory, file or value that fails.
 */
#include "tools/qrv-setup/setup_command.h"

#include <cstdio>

#include "hosted/atomic_file.h"
#include "hosted/version.h"
#include "platform/dosfs/dos_fs.h"
#include "tools/common/args.h"
#include "tools/common/text_fields.h"
#include "tools/qrv-setup/setup_image.h"

namespace qrv::tools {

namespace {

using engine::SetupFile;
using engine::Variant;
using hosted::Placement;
using hosted::read_host_file;
using hosted::write_file_atomically;

constexpr const char* usage =
    "usage: qrv-setup write  [--dir DIR] [--replace] --port N --rate BPS [FIELDS]\n"
    "       qrv-setup change [--dir DIR] FIELDS\n"
    "       qrv-setup show   [--dir DIR]\n"
    "       qrv-setup --help | --version\n"
    "FIELDS: --prefix TEXT --rings N --init TEXT --answer TEXT\n"
    "        --profile1 TEXT --profile2 TEXT --profile3 TEXT --profile4 TEXT\n"
    "        --options TEXT (both programs) --windowed-options TEXT --resident-options TEXT\n";

const char* station_name(Variant variant) {
  return variant == Variant::windowed ? "windowed station (QRVW)" : "resident station (QRVR)";
}

// Applies the field options given to `values`; "" or the reason.
std::string apply_fields(const Args& args, SetupValues& values) {
  struct Binding {
    const char* option;
    std::string* field;
  };
  // The pointers lead into `values`, so writing through a binding changes the caller's object. An
  // option added here also has to be in the `valued` set of run_setup_tool, or the parser will not
  // know it.
  const Binding bindings[] = {
      {"port", &values.port},
      {"rate", &values.rate},
      {"prefix", &values.dial_prefix},
      {"rings", &values.ring_count},
      {"init", &values.init_text},
      {"answer", &values.answer_text},
      {"profile1", &values.profile[0]},
      {"profile2", &values.profile[1]},
      {"profile3", &values.profile[2]},
      {"profile4", &values.profile[3]},
      {"windowed-options", &values.windowed_options},
      {"resident-options", &values.resident_options},
  };
  // Refused before any field is changed, since the result would otherwise depend on which option
  // is applied last.
  if (args.has("options") && (args.has("windowed-options") || args.has("resident-options"))) {
    return "give --options (both programs) or --windowed-options and --resident-options, not both";
  }
  for (const Binding& b : bindings) {
    // An option that was not given leaves its field alone. That is how change keeps the old values
    // and write the defaults.
    if (const std::string* v = args.value(b.option)) *b.field = *v;
  }
  if (const std::string* v = args.value("options")) {
    values.windowed_options = *v;
    values.resident_options = *v;
  }
  return "";
}

void show_reading(std::ostream& out, Variant variant, const StationReading& reading) {
  out << station_name(variant) << ": " << (reading.result == 1 ? "accepted" : "refused") << "\n";
  // After a refusal only the console text is shown; the fields of `info` are not used.
  if (reading.result != 1) {
    out << "  read_setup prints " << quoted(reading.console) << "\n";
    return;
  }
  const engine::SetupInfo& info = reading.info;
  char line[160];
  // Writes into the shared `line`, which is sent out before the next call overwrites it.
  auto row = [&](const char* name, const std::string& value) {
    std::snprintf(line, sizeof line, "  %-17s %s\n", name, value.c_str());
    out << line;
  };
  // The number is repeated as a DOS port name: 2 gives "2 (COM2)".
  row("port_number",
      std::to_string(info.port_number) + " (COM" + std::to_string(info.port_number) + ")");
  row("bit_rate", std::to_string(info.bit_rate));
  row("init_command", quoted(info.init_command));
  row("dial_prefix", quoted(info.dial_prefix));
  row("answer_command", quoted(info.answer_command));
  for (std::size_t i = 0; i < SetupFile::profile_count; ++i) {
    row(("profile_command " + std::to_string(i + 1)).c_str(), quoted(info.profile_command[i]));
  }
  row("ring_count", std::to_string(info.ring_count));
  row("long_pause", std::to_string(info.long_pause) + "  (-n)");
  row("no_flow_control", std::to_string(info.no_flow_control) + "  (-b)");
  // Left out for the resident station, as only the windowed one has the -f options.
  if (variant == Variant::windowed) {
    row("fax_class", std::to_string(info.fax_class) + "  (-f1, -f2, -f3)");
  }
  row("trace_option", std::to_string(info.trace_option) + "  (-d)");
}

// Shows the image field by field and what each program derives from it.
// Returns whether both programs accept it.
bool show_image(std::ostream& out, const std::string& path,
                const std::vector<std::uint8_t>& image) {
  out << "setup file " << path << ", " << image.size() << " bytes\n\n";
  // The table shows the stored text of each field, before any program interprets it; the readings
  // after it show what the programs make of the same bytes.
  const SetupValues v = parse_setup_image(image);
  struct Row {
    const char* name;
    std::size_t offset;
    std::size_t size;
    const std::string* text;
    const char* note;
  };
  // Offsets and sizes come from SetupFile, so the table follows the layout. The four profiles lie
  // one after the other: profile 3 begins two profile sizes after profile_offset.
  const Row rows[] = {
      {"port", SetupFile::port_offset, SetupFile::port_size, &v.port, ""},
      {"bit rate", SetupFile::rate_offset, SetupFile::rate_size, &v.rate, ""},
      {"dial prefix", SetupFile::dial_prefix_offset, SetupFile::dial_prefix_size, &v.dial_prefix,
       ""},
      {"ring count", SetupFile::ring_count_offset, SetupFile::ring_count_size, &v.ring_count,
       "  (QRVR only)"},
      {"init text", SetupFile::init_offset, SetupFile::init_size, &v.init_text, ""},
      {"resident options", SetupFile::resident_options_offset, SetupFile::options_size,
       &v.resident_options, "  (QRVR only)"},
      {"windowed options", SetupFile::windowed_options_offset, SetupFile::options_size,
       &v.windowed_options, "  (QRVW only)"},
      {"answer text", SetupFile::answer_offset, SetupFile::answer_size, &v.answer_text, ""},
      {"profile 1", SetupFile::profile_offset, SetupFile::profile_size, &v.profile[0], ""},
      {"profile 2", SetupFile::profile_offset + SetupFile::profile_size, SetupFile::profile_size,
       &v.profile[1], ""},
      {"profile 3", SetupFile::profile_offset + 2 * SetupFile::profile_size,
       SetupFile::profile_size, &v.profile[2], ""},
      {"profile 4", SetupFile::profile_offset + 3 * SetupFile::profile_size,
       SetupFile::profile_size, &v.profile[3], ""},
  };
  char line[200];
  std::snprintf(line, sizeof line, "%-17s %6s %4s  %s\n", "field", "offset", "size", "stored");
  out << line;
  for (const Row& r : rows) {
    std::snprintf(line, sizeof line, "%-17s %6zu %4zu  %s%s\n", r.name, r.offset, r.size,
                  quoted(*r.text).c_str(), r.note);
    out << line;
  }
  out << "\n";
  // Both programs are shown even if the first one refuses the file, because the result is gathered
  // only after each reading has been printed.
  bool all_accept = true;
  for (const Variant variant : {Variant::windowed, Variant::resident}) {
    const StationReading reading = read_as_station(image, variant);
    show_reading(out, variant, reading);
    all_accept = all_accept && reading.result == 1;
  }
  return all_accept;
}

// Gives "setup" for ".", and "/q/setup" for "/q" as well as "/q/". `dir` must not be empty, since
// its last character is looked at.
std::string display_path(const std::string& dir, const std::string& name) {
  return dir == "." ? name : (dir.back() == '/' ? dir + name : dir + "/" + name);
}

}  // namespace

// All checks come before the single write near the end, so every earlier return leaves the setup
// file as it was.
int run_setup_tool(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  Args args;
  std::string error;
  const std::set<std::string> valued = {"dir",
                                        "port",
                                        "rate",
                                        "prefix",
                                        "rings",
                                        "init",
                                        "answer",
                                        "profile1",
                                        "profile2",
                                        "profile3",
                                        "profile4",
                                        "options",
                                        "windowed-options",
                                        "resident-options"};
  if (!parse_args(argv, valued, {"replace", "help", "version"}, args, error)) {
    err << "qrv-setup: " << error << "\n" << usage;
    return 2;
  }
  // Help and version are answered before the command is looked for, so they work without one.
  if (args.flag("help")) {
    out << usage;
    return 0;
  }
  if (args.flag("version")) {
    out << "qrv-setup " << hosted::program_version << "\n";
    return 0;
  }
  if (args.positional.size() != 1) {
    err << usage;
    return 2;
  }
  const std::string command = args.positional[0];
  if (command != "write" && command != "change" && command != "show") {
    err << "qrv-setup: unknown command " << command << "\n" << usage;
    return 2;
  }
  const bool takes_fields = command != "show";
  // --dir is the one option with a value that show takes. "show --dir X" has one value against a
  // limit of 1 and passes; "show --port 1" has one against 0 and is refused.
  if (!takes_fields && args.values.size() > (args.has("dir") ? 1u : 0u)) {
    err << "qrv-setup: show takes no field options\n";
    return 2;
  }
  if (args.flag("replace") && command != "write") {
    err << "qrv-setup: --replace belongs to write\n";
    return 2;
  }

  const std::string dir = args.has("dir") ? *args.value("dir") : ".";
  dosfs::DosFs fs(dir);
  if (!fs.valid()) {
    err << "qrv-setup: " << dir << " is not a directory\n";
    return 1;
  }
  // The stations find the file without regard to case; an existing SETUP is
  // the one to show or replace.
  std::string host_path;
  // The lookup ignores case and returns the spelling on the host, which is needed below.
  const bool exists = fs.host_path("setup", host_path) == dosfs::dos_error::none;
  std::string host_name = "setup";
  // Keeps the existing spelling. If the file is called SETUP, writing to "setup" on a host that
  // tells case apart would leave two files that are one name to a station. Without a slash, rfind
  // gives npos, and adding 1 wraps to 0, so the whole path is taken.
  if (exists) host_name = host_path.substr(host_path.rfind('/') + 1);
  const std::string path = display_path(dir, host_name);

  std::vector<std::uint8_t> existing;
  // Done for write --replace as well, so a file that cannot be read stops that command too.
  if (exists) {
    std::string bytes;
    if (!read_host_file(host_path, bytes)) {
      err << "qrv-setup: cannot read " << path << "\n";
      return 1;
    }
    existing.assign(bytes.begin(), bytes.end());
  }

  if (command == "show") {
    if (!exists) {
      err << "qrv-setup: there is no setup file in " << dir
          << "; write one with qrv-setup write --port N --rate BPS\n";
      return 1;
    }
    // The status tells a script whether both programs accept the file: one refusal is enough for
    // 1.
    return show_image(out, path, existing) ? 0 : 1;
  }

  SetupValues values;
  // write demands a port and a rate because it starts with no file to take them from; change needs
  // neither.
  if (command == "write") {
    if (exists && !args.flag("replace")) {
      err << "qrv-setup: " << path
          << " exists; use write --replace to write a new one, or change to change fields of it\n";
      return 1;
    }
    if (!args.has("port") || !args.has("rate")) {
      err << "qrv-setup: write needs --port and --rate\n";
      return 2;
    }
  } else {
    if (!exists) {
      err << "qrv-setup: there is no setup file in " << dir << " to change; use write\n";
      return 1;
    }
    // The new image is built from these values alone, so what carries over from the old file is
    // what parse_setup_image takes out of it.
    values = parse_setup_image(existing);
  }
  if (error = apply_fields(args, values); !error.empty()) {
    err << "qrv-setup: " << error << "\n";
    return 2;
  }

  std::vector<std::uint8_t> image;
  if (error = build_setup_image(values, image); !error.empty()) {
    err << "qrv-setup: " << error << "\n";
    return 1;
  }
  // Both programs share the one file, so it has to suit both even when only the options of one
  // were changed.
  for (const Variant variant : {Variant::windowed, Variant::resident}) {
    const StationReading reading = read_as_station(image, variant);
    if (reading.result != 1) {
      err << "qrv-setup: the " << station_name(variant)
          << " would refuse this file: " << fault_text(reading) << "\n";
      return 1;
    }
  }
  const std::string bytes(image.begin(), image.end());
  // Written under the spelling found above; for a first setup file that is "setup".
  if (error = write_file_atomically(dir, host_name, bytes, Placement::replace); !error.empty()) {
    err << "qrv-setup: " << error << "\n";
    return 1;
  }
  out << "wrote ";
  // The returned verdict can be dropped, as the loop above has already returned if either program
  // refused this image.
  show_image(out, path, image);
  return 0;
}

}  // namespace qrv::tools

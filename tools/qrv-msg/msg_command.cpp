#include "tools/qrv-msg/msg_command.h"

#include <cerrno>
#include <cstring>
#include <iterator>

#include "hosted/atomic_file.h"
#include "hosted/version.h"
#include "platform/dosfs/dos_names.h"
#include "tools/common/args.h"
#include "tools/common/text_fields.h"
#include "tools/qrv-msg/call_logs.h"
#include "tools/qrv-msg/message_file.h"
#include "tools/qrv-msg/station.h"
#include "tools/qrv-msg/user_file.h"

namespace qrv::tools {

namespace {

using engine::MessageHeader;
using hosted::Placement;
using hosted::read_host_file;
using hosted::write_file_atomically;

constexpr const char* usage =
    "usage: qrv-msg [--dir DIR] upload --number N [--kind K] [--attempts N]\n"
    "               [--after \"YYYY-MM-DD HH:MM[:SS]\"|now] [--profile 0..3] [--label L]\n"
    "               [--name ONAME] [FILE|-]\n"
    "       qrv-msg [--dir DIR] download --number N --user ID --file NAME [--attempts N]\n"
    "               [--after WHEN] [--profile 0..3] [--name ONAME]\n"
    "       qrv-msg [--dir DIR] list\n"
    "       qrv-msg [--dir DIR] show [--content] NAME\n"
    "       qrv-msg [--dir DIR] mailbox put [--as NAME] [--replace] FILE|-\n"
    "       qrv-msg [--dir DIR] mailbox list\n"
    "       qrv-msg [--dir DIR] user add ID | user remove ID | user list\n"
    "       qrv-msg [--dir DIR] log send | log mailbox\n"
    "       qrv-msg --help | --version\n";

// A failure the user can fix: one line, status 1.
struct Failure {
  std::string text;
};

class Command {
 public:
  Command(const Args& args, std::istream& in, std::ostream& out, std::ostream& err,
          StationDir& station)
      : args_(args), in_(in), out_(out), err_(err), station_(station) {}

  int queue(bool download);
  int list();
  int show();
  int mailbox_put();
  int mailbox_list();
  int user(const std::string& action);
  int log(const std::string& which);

 private:
  std::string read_input(const std::string& source);
  int number_option(const char* name, int fallback, int low, int high);
  QueuedMessage message_from_options(bool download);
  std::string user_file_path(std::string& host_name);

  const Args& args_;
  std::istream& in_;
  std::ostream& out_;
  std::ostream& err_;
  StationDir& station_;
};

std::string Command::read_input(const std::string& source) {
  std::string content;
  if (source == "-") {
    content.assign(std::istreambuf_iterator<char>(in_), std::istreambuf_iterator<char>());
    return content;
  }
  if (!read_host_file(source, content)) {
    throw Failure{"cannot read " + source + ": " + std::strerror(errno ? errno : ENOENT)};
  }
  return content;
}

int Command::number_option(const char* name, int fallback, int low, int high) {
  const std::string* text = args_.value(name);
  if (text == nullptr) return fallback;
  if (text->empty() || text->size() > 4 ||
      text->find_first_not_of("0123456789") != std::string::npos) {
    throw Failure{std::string("--") + name + ": \"" + *text + "\" is not a number from " +
                  std::to_string(low) + " to " + std::to_string(high)};
  }
  const int value = std::stoi(*text);
  if (value < low || value > high) {
    throw Failure{std::string("--") + name + ": " + *text + " is not a number from " +
                  std::to_string(low) + " to " + std::to_string(high)};
  }
  return value;
}

QueuedMessage Command::message_from_options(bool download) {
  QueuedMessage message;
  message.download = download;
  if (const std::string* v = args_.value("number")) message.number = *v;
  if (const std::string* v = args_.value("kind")) message.kind = *v;
  if (const std::string* v = args_.value("label")) message.log_label = *v;
  if (const std::string* v = args_.value("user")) message.user = *v;
  if (const std::string* v = args_.value("file")) message.wanted_name = *v;
  message.attempts = number_option("attempts", 3, 1, MessageHeader::attempts_mask);
  message.profile_selector = number_option("profile", 0, 0, 3);
  const std::string* after = args_.value("after");
  if (after != nullptr && *after != "now") {
    engine::ClockRecord when;
    if (auto e = parse_local_date_time(*after, when); !e.empty()) throw Failure{"--after: " + e};
    message.send_after = engine::Engine::pack_dos_date_time(when);
  }
  if (auto e = check_queued_message(message); !e.empty()) throw Failure{e};
  return message;
}

int Command::queue(bool download) {
  const QueuedMessage message = message_from_options(download);
  std::string content;
  if (!download) {
    if (args_.positional.size() > 2) throw Failure{"upload takes one content file"};
    content = read_input(args_.positional.size() == 2 ? args_.positional[1] : "-");
  } else if (args_.positional.size() > 1) {
    throw Failure{"download takes no content file"};
  }
  const std::string name = args_.has("name") ? *args_.value("name") : "";
  std::string chosen;
  const std::string bytes = build_message_header(message, std::uint32_t(content.size())) + content;
  if (auto e = add_to_queue(station_, name, bytes, chosen); !e.empty()) throw Failure{e};
  out_ << "queued " << station_.shown(chosen) << ": " << (download ? "download request" : "upload")
       << " to " << message.number << ", " << bytes.size() << " bytes\n";
  return 0;
}

int Command::list() {
  const std::vector<QueueEntry> entries = list_queue(station_);
  out_ << format_queue(entries);
  // Every file is listed; each damaged one is also said on `err`, and makes
  // the status 1.
  int status = 0;
  for (const QueueEntry& entry : entries) {
    if (entry.damage.empty()) continue;
    err_ << "qrv-msg: " << station_.shown(entry.name) << " is damaged: " << entry.damage << "\n";
    status = 1;
  }
  return status;
}

int Command::show() {
  if (args_.positional.size() != 2) throw Failure{"show takes one file name"};
  const std::string& name = args_.positional[1];
  // A name in the station directory as a station names it, else a host path.
  std::string path = station_.existing(name);
  if (path.empty()) path = name;
  std::string file;
  if (!read_host_file(path, file)) throw Failure{"cannot read " + name};
  if (!has_magic(file)) {
    throw Failure{name + " is not a message file (it does not begin with \"-cip0-\")"};
  }
  if (args_.flag("content")) {
    std::uint32_t size = 0;
    const std::size_t header = ToolHeader::header_size;
    if (!recorded_content_size(file, size)) {
      size = std::uint32_t(file.size() > header ? file.size() - header : 0);
    }
    out_ << file.substr(std::min(header, file.size()), size);
  } else {
    out_ << describe_message_file(name, file);
  }
  // What there is has been shown; the damage makes the command fail.
  if (const std::string damage = message_file_damage(file, file.size()); !damage.empty()) {
    throw Failure{name + " is damaged: " + damage};
  }
  return 0;
}

std::string mailbox_name_problem(const std::string& name) {
  if (name.empty()) return "the mailbox name is empty";
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = name.find_first_of("\\/", at);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(at, end - at);
    if (!dosfs::is_valid_name(part)) {
      return "\"" + name + "\" is not a DOS name (8.3 names, separated by \\)";
    }
    at = end + 1;
  }
  return "";
}

int Command::mailbox_put() {
  if (args_.positional.size() != 3)
    throw Failure{"mailbox put takes one file (or - for standard input)"};
  const std::string& source = args_.positional[2];
  std::string name;
  if (const std::string* as = args_.value("as")) {
    name = *as;
  } else if (source == "-") {
    throw Failure{"mailbox put -: give the name in the mailbox with --as"};
  } else {
    name = source.substr(source.rfind('/') == std::string::npos ? 0 : source.rfind('/') + 1);
  }
  name = dosfs::dos_upper(name);
  for (char& c : name) c = c == '/' ? '\\' : c;
  if (auto e = mailbox_name_problem(name); !e.empty()) throw Failure{"--as: " + e};
  const std::string content = read_input(source);
  std::string bytes = content;
  const bool wrapped = !has_magic(content);
  if (wrapped) {
    const std::string label =
        name.substr(name.rfind('\\') == std::string::npos ? 0 : name.rfind('\\') + 1);
    bytes = build_mailbox_header(label, std::uint32_t(content.size())) + content;
  }
  // The mailbox is named as the stations name it and as it is made here, so
  // that it is found without reading the station directory, which may hold
  // thousands of queued files (in upper case it is found just as quickly).
  const std::string dos_path = "mailbox\\" + name;
  const std::string existing = station_.existing(dos_path);
  if (!existing.empty() && !args_.flag("replace")) {
    throw Failure{"mailbox\\" + name + " exists already (use --replace to replace it)"};
  }
  // The directories on the way, made where they are missing.
  std::string host_dir;
  std::string dos_dir;
  std::string rest = dos_path;
  for (std::size_t cut; (cut = rest.find('\\')) != std::string::npos; rest = rest.substr(cut + 1)) {
    const std::string part = rest.substr(0, cut);
    dos_dir += (dos_dir.empty() ? "" : "\\") + part;
    std::string found = station_.existing(dos_dir);
    if (found.empty()) {
      const std::string parent = host_dir.empty() ? station_.dir() : host_dir;
      found = parent + "/" + part;
      if (const std::string why = hosted::make_host_directory(found); !why.empty()) {
        throw Failure{"cannot make the directory " + found + ": " + why};
      }
    }
    if (!hosted::is_host_directory(found)) throw Failure{found + " is not a directory"};
    host_dir = found;
  }
  std::string host_name = rest;
  if (!existing.empty()) host_name = existing.substr(existing.rfind('/') + 1);
  if (auto e =
          write_file_atomically(host_dir, host_name, bytes,
                                existing.empty() ? Placement::create_only : Placement::replace);
      !e.empty()) {
    throw Failure{e};
  }
  out_ << "put mailbox\\" << name << ": " << bytes.size() << " bytes"
       << (wrapped ? " (a message header was put in front of the content)"
                   : " (already a message file)")
       << "\n";
  return 0;
}

int Command::mailbox_list() {
  engine::Engine& e = station_.engine();
  engine::FindRecord record;
  e.find_first("mailbox\\*.*", 0, record);
  std::size_t count = 0;
  std::string damaged;
  while (e.file_error == 0) {
    std::string file;
    read_host_file(station_.existing(std::string("mailbox\\") + record.name()), file);
    const std::string damage = has_magic(file) ? message_file_damage(file, file.size()) : "";
    out_ << record.name() << "  " << record.size() << " bytes  "
         << (!has_magic(file)  ? "refused to callers (not a message file)"
             : !damage.empty() ? "served, but damaged: " + damage
                               : std::string("served"))
         << "\n";
    if (!damage.empty()) {
      damaged +=
          "qrv-msg: mailbox\\" + std::string(record.name()) + " is damaged: " + damage + "\n";
    }
    ++count;
    e.find_next(record);
  }
  if (count == 0) out_ << "mailbox is empty\n";
  err_ << damaged;
  return damaged.empty() ? 0 : 1;
}

std::string Command::user_file_path(std::string& host_name) {
  const std::string found = station_.existing("user");
  host_name = found.empty() ? "user" : found.substr(found.rfind('/') + 1);
  return found;
}

int Command::user(const std::string& action) {
  std::string host_name;
  const std::string path = user_file_path(host_name);
  std::string content;
  if (!path.empty() && !read_host_file(path, content)) throw Failure{"cannot read " + path};
  std::vector<UserLine> lines = parse_user_file(content);
  if (action == "list") {
    if (args_.positional.size() != 2) throw Failure{"user list takes no identifier"};
    out_ << format_users(lines);
    return 0;
  }
  if (args_.positional.size() != 3) throw Failure{"user " + action + " takes one identifier"};
  const std::string& id = args_.positional[2];
  if (auto e = check_user_id(id); !e.empty()) throw Failure{e};
  std::string updated;
  if (action == "add") {
    for (const UserLine& line : lines) {
      if (line_admits(line, id)) throw Failure{"user " + id + " is in the user file already"};
    }
    updated = content;
    if (!updated.empty() && updated.back() != '\n' && !lines.back().terminated) {
      // A last line without its line end was never read; it now ends properly.
      out_ << "note: the last line " << quoted(lines.back().text)
           << " had no line end, so stations did not read it; it has one now\n";
      updated += '\n';
    }
    updated += padded_user_id(id) + "\n";
  } else if (action == "remove") {
    bool removed = false;
    std::size_t at = 0;
    for (const UserLine& line : lines) {
      std::size_t length = line.text.size();
      if (at + length < content.size() && content[at + length] == '\n') ++length;
      if (line_admits(line, id)) {
        removed = true;
      } else {
        updated += content.substr(at, length);
      }
      at += length;
    }
    if (!removed) throw Failure{"user " + id + " is not in the user file"};
  } else {
    throw Failure{"user takes add, remove or list"};
  }
  if (auto e = write_file_atomically(station_.dir(), host_name, updated, Placement::replace);
      !e.empty()) {
    throw Failure{e};
  }
  out_ << (action == "add" ? "added " : "removed ") << quoted(padded_user_id(id)) << "\n";
  return 0;
}

int Command::log(const std::string& which) {
  if (args_.positional.size() != 2) throw Failure{"log takes send or mailbox"};
  const bool send = which == "send";
  if (!send && which != "mailbox") throw Failure{"log takes send or mailbox"};
  const std::string path = station_.existing(send ? "send.log" : "mailbox.log");
  std::string content;
  if (!path.empty() && !read_host_file(path, content)) throw Failure{"cannot read " + path};
  out_ << (send ? format_send_log(content) : format_mailbox_log(content));
  return 0;
}

}  // namespace

int run_msg_tool(const std::vector<std::string>& argv, std::istream& in, std::ostream& out,
                 std::ostream& err, const loop::LocalTime& now) {
  Args args;
  std::string error;
  const std::set<std::string> valued = {"dir",   "number", "kind", "attempts", "after", "profile",
                                        "label", "name",   "user", "file",     "as"};
  if (!parse_args(argv, valued, {"content", "replace", "help", "version"}, args, error)) {
    err << "qrv-msg: " << error << "\n";
    return 2;
  }
  if (args.flag("help")) {
    out << usage;
    return 0;
  }
  if (args.flag("version")) {
    out << "qrv-msg " << hosted::program_version << "\n";
    return 0;
  }
  if (args.positional.empty()) {
    err << usage;
    return 2;
  }
  const std::string command = args.positional[0];
  const std::string sub = args.positional.size() > 1 ? args.positional[1] : "";

  // Which options each command takes; anything else is a usage error.
  struct Allowed {
    const char* command;
    std::set<std::string> options;
  };
  const std::set<std::string> queue_options = {"number", "attempts", "after", "profile", "name"};
  std::set<std::string> upload_options = queue_options;
  upload_options.insert({"kind", "label"});
  std::set<std::string> download_options = queue_options;
  download_options.insert({"user", "file"});
  const Allowed allowed[] = {{"upload", upload_options},
                             {"download", download_options},
                             {"list", {}},
                             {"show", {"content"}},
                             {"mailbox", {"as", "replace"}},
                             {"user", {}},
                             {"log", {}}};
  const Allowed* entry = nullptr;
  for (const Allowed& a : allowed) {
    if (command == a.command) entry = &a;
  }
  if (entry == nullptr) {
    err << "qrv-msg: unknown command " << command << "\n" << usage;
    return 2;
  }
  for (const auto& [name, value] : args.values) {
    if (name != "dir" && entry->options.count(name) == 0) {
      err << "qrv-msg: " << command << " takes no --" << name << "\n";
      return 2;
    }
  }
  for (const std::string& flag : args.flags) {
    if (entry->options.count(flag) == 0) {
      err << "qrv-msg: " << command << " takes no --" << flag << "\n";
      return 2;
    }
  }

  const std::string dir = args.has("dir") ? *args.value("dir") : ".";
  StationDir station(dir, now);
  if (!station.valid()) {
    err << "qrv-msg: " << dir << " is not a directory\n";
    return 1;
  }
  Command run(args, in, out, err, station);
  try {
    if (command == "upload") return run.queue(false);
    if (command == "download") return run.queue(true);
    if (command == "list") {
      if (args.positional.size() != 1) throw Failure{"list takes no arguments"};
      return run.list();
    }
    if (command == "show") return run.show();
    if (command == "mailbox") {
      if (sub == "put") return run.mailbox_put();
      if (sub == "list" && args.positional.size() == 2) return run.mailbox_list();
      throw Failure{"mailbox takes put FILE or list"};
    }
    if (command == "user") return run.user(sub);
    return run.log(sub);
  } catch (const Failure& failure) {
    err << "qrv-msg: " << failure.text << "\n";
    return 1;
  }
}

}  // namespace qrv::tools

/*
 * Runs one qrv-msg command line: it splits the arguments into options and positional words, checks
 * that the command takes the options given, opens the station directory and hands over to one
 * method of a command object. That method prints its result and returns the exit status, or leaves
 * by throwing: one kind of exception ends in status 1, the other in status 2 with the command's
 * usage. Commands that change a queued file first ask what the running station is in a call with.
 * Listings still print damaged files, then report them on the error stream and return 1.
 */
#include "tools/qrv-msg/msg_command.h"

#include <filesystem>
#include <iterator>

#include "hosted/atomic_file.h"
#include "hosted/station_status.h"
#include "hosted/version.h"
#include "platform/dosfs/dos_names.h"
#include "tools/common/args.h"
#include "tools/common/json.h"
#include "tools/common/text_fields.h"
#include "tools/qrv-msg/call_logs.h"
#include "tools/qrv-msg/live_station.h"
#include "tools/qrv-msg/message_file.h"
#include "tools/qrv-msg/station.h"
#include "tools/qrv-msg/user_file.h"

namespace qrv::tools {

namespace {

using engine::MessageHeader;
using hosted::Placement;
using hosted::read_host_file;
using hosted::write_file_atomically;

// Each command's synopsis, continuation lines indented to follow "usage: ".
struct Synopsis {
  const char* command;
  // Ends with its own newline. A second synopsis inside one entry, as for mailbox, starts with
  // seven blanks, the width of "usage: ", so that it lines up when printed.
  const char* text;
};
constexpr Synopsis synopses[] = {
    {"upload",
     "qrv-msg [--dir DIR] upload --number N [--kind DATA|FAX] [--attempts N]\n"
     "               [--after \"YYYY-MM-DD HH:MM[:SS]\"|now] [--profile 0..3] [--label L]\n"
     "               [--name ONAME] [--allow-empty] FILE|-\n"},
    {"download",
     "qrv-msg [--dir DIR] download --number N --user ID --file NAME [--attempts N]\n"
     "               [--after WHEN] [--profile 0..3] [--name ONAME]\n"},
    {"list", "qrv-msg [--dir DIR] list [--number N] [--due] [--failed] [--json]\n"},
    {"cancel", "qrv-msg [--dir DIR] cancel ONAME\n"},
    {"retry", "qrv-msg [--dir DIR] retry [--attempts N] ONAME\n"},
    {"status", "qrv-msg [--dir DIR] status [--json]\n"},
    {"incoming", "qrv-msg [--dir DIR] incoming [--json]\n"},
    {"show", "qrv-msg [--dir DIR] show [--content | --json] NAME\n"},
    {"mailbox",
     "qrv-msg [--dir DIR] mailbox put [--as NAME] [--replace] FILE|-\n"
     "       qrv-msg [--dir DIR] mailbox list [--json]\n"},
    {"user", "qrv-msg [--dir DIR] user add ID | user remove ID | user list [--json]\n"},
    {"log", "qrv-msg [--dir DIR] log send [--json] | log mailbox [--json] | log calls [--json]\n"},
};

// The usage of one command, or of all when `command` is none of them.
std::string usage_text(const std::string& command = "") {
  // Grows into the usage of all commands while the loop looks for a match. A match returns at once
  // and drops it; "" matches no entry, so the full list comes out, and that alone ends with the
  // --help line.
  std::string text;
  for (const Synopsis& s : synopses) {
    if (command == s.command) return std::string("usage: ") + s.text;
    text += (text.empty() ? "usage: " : "       ") + std::string(s.text);
  }
  return text + "       qrv-msg --help | --version\n";
}

// A failure the user can fix: one line, status 1.
struct Failure {
  std::string text;
};
// A command given wrongly: the reason and the command's usage, status 2.
struct UsageError {
  std::string text;
  // Looked up in `synopses`; a name that is not there would print the usage of every command.
  std::string command;
};

// Serves one command line. It keeps references to the arguments, streams and station of
// run_msg_tool, so it must not outlive that call. Each public method returns the exit status, or
// throws Failure or UsageError for run_msg_tool to print, so a method can stop at any depth
// without passing a status back.
class Command {
 public:
  Command(const Args& args, std::istream& in, bool in_is_terminal, std::ostream& out,
          std::ostream& err, StationDir& station)
      : args_(args),
        in_(in),
        in_is_terminal_(in_is_terminal),
        out_(out),
        err_(err),
        station_(station) {}

  // Serves both upload and download, which differ in where the content comes from and in the
  // header made for it.
  int queue(bool download);
  int list();
  int cancel();
  int retry();
  int status();
  int incoming();
  int show();
  int mailbox_put();
  int mailbox_list();
  int user(const std::string& action);
  int log(const std::string& which);

 private:
  std::string read_input(const std::string& source);
  int number_option(const char* name, int fallback, int low, int high);
  QueuedMessage message_from_options(bool download);
  // Gives the host path of the user file, "" when there is none, and sets `host_name` to the name
  // to write it under in either case.
  std::string user_file_path(std::string& host_name);
  // Refuses to change the queued file that the running station is in a call
  // with now: it reads the file during the call and deletes or changes it
  // when the call ends.
  void refuse_if_busy(const std::string& dos_name, const char* verb);
  // Refuses --json for a command that changes something: only listings have
  // a machine-readable form.
  void no_json(const std::string& what) const;
  // Each damaged file one line on `err`; 1 when there was one, else 0.
  int report_damaged(const std::vector<std::pair<std::string, std::string>>& damaged);

  const Args& args_;
  std::istream& in_;
  const bool in_is_terminal_;
  std::ostream& out_;
  std::ostream& err_;
  StationDir& station_;
};

// "-" takes standard input to its end; the stream buffer iterators pass every byte on, blanks and
// line ends included. Any other source is opened as the host path given, not looked up among the
// station's DOS names.
std::string Command::read_input(const std::string& source) {
  std::string content;
  if (source == "-") {
    content.assign(std::istreambuf_iterator<char>(in_), std::istreambuf_iterator<char>());
    return content;
  }
  std::string why;
  if (!read_host_file(source, content, &why)) throw Failure{"cannot read " + source + ": " + why};
  return content;
}

int Command::number_option(const char* name, int fallback, int low, int high) {
  const std::string* text = args_.value(name);
  // The fallback is returned as it is, without the range check, so callers must pass one that lies
  // within `low` and `high`.
  if (text == nullptr) return fallback;
  // Digits only and at most four of them, so std::stoi below can neither throw nor overflow. A
  // sign or a blank is refused here; "12" for --profile passes this test and fails the range 0 to
  // 3 after it.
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

// Turns the options into a checked message. It need not ask which options suit an upload or a
// download: run_msg_tool has already refused those the command does not take. Fields without an
// option keep the defaults of QueuedMessage, such as the kind "DATA".
QueuedMessage Command::message_from_options(bool download) {
  QueuedMessage message;
  message.download = download;
  if (const std::string* v = args_.value("number")) message.number = *v;
  if (const std::string* v = args_.value("kind")) {
    if (auto e = parse_message_kind(*v, message.kind); !e.empty()) throw Failure{"--kind: " + e};
  }
  if (const std::string* v = args_.value("label")) message.log_label = *v;
  if (const std::string* v = args_.value("user")) message.user = *v;
  if (const std::string* v = args_.value("file")) message.wanted_name = *v;
  // The mask is the upper limit because the attempts share their header byte with the tried flag;
  // a larger number would spill into it.
  message.attempts = number_option("attempts", 3, 1, MessageHeader::attempts_mask);
  message.profile_selector = number_option("profile", 0, 0, 3);
  const std::string* after = args_.value("after");
  // Both "now" and a missing --after leave send_after at 0, which means at once.
  if (after != nullptr && *after != "now") {
    engine::ClockRecord when;
    if (auto e = parse_local_date_time(*after, when); !e.empty()) throw Failure{"--after: " + e};
    message.send_after = engine::Engine::pack_dos_date_time(when);
  }
  // build_message_header relies on this check having passed, so it must stay ahead of every use of
  // the message.
  if (auto e = check_queued_message(message); !e.empty()) throw Failure{e};
  return message;
}

// Makes the whole file in memory, header and content, and checks its size before anything is
// written. Any failure up to and including add_to_queue throws, so "queued" is printed only for a
// file that is in the queue.
int Command::queue(bool download) {
  const QueuedMessage message = message_from_options(download);
  std::string content;
  if (!download) {
    // positional[0] is the command word itself, so a size of 2 means one content file.
    if (args_.positional.size() > 2) throw Failure{"upload takes one content file"};
    // Without a file the content comes from standard input, unless that is a
    // terminal: then the user forgot the file, and would wait for nothing.
    if (args_.positional.size() == 1 && in_is_terminal_) {
      throw UsageError{"upload: name the content file, or - to type it on standard input",
                       "upload"};
    }
    content = read_input(args_.positional.size() == 2 ? args_.positional[1] : "-");
    // An empty upload is far more often a mistake (an empty pipe, the wrong
    // file) than a message meant to carry nothing.
    if (content.empty() && !args_.flag("allow-empty")) {
      throw Failure{"the message is empty; give --allow-empty to queue it all the same"};
    }
  } else if (args_.positional.size() > 1) {
    throw Failure{"download takes no content file"};
  }
  // "" when the user gave no name. The name the file really got comes back in `chosen`, which is
  // the one to print.
  const std::string name = args_.has("name") ? *args_.value("name") : "";
  std::string chosen;
  // A download request is the header alone, since its content is still empty here. An upload of
  // 1000 bytes becomes 256 + 1000 = 1256 bytes, and it is this sum, not the content alone, that
  // the limit below applies to.
  const std::string bytes = build_message_header(message, std::uint32_t(content.size())) + content;
  // A station could never send it: the block protocol counts its blocks in 16
  // bits, and the transfer would fail at the first block past that.
  if (bytes.size() > engine::BlockFrame::file_bytes_max) {
    throw Failure{"the message would be " + std::to_string(bytes.size()) +
                  " bytes; a station sends at most " +
                  std::to_string(engine::BlockFrame::blocks_max) + " blocks of 128 bytes (" +
                  std::to_string(engine::BlockFrame::file_bytes_max) + " bytes)"};
  }
  // Looked up as late as possible, right before the file is added, so that add_to_queue judges by
  // the call the station is in now.
  const std::string busy = look_at_station(station_).busy_queue_file();
  if (auto e = add_to_queue(station_, name, bytes, chosen, busy); !e.empty()) throw Failure{e};
  out_ << "queued " << station_.shown(chosen) << ": " << (download ? "download request" : "upload")
       << " to " << message.number << ", " << bytes.size() << " bytes\n";
  // Queued all the same: the setup may come later, or the directory may be
  // the wrong one, which the user should hear of now rather than never.
  if (station_.existing("setup").empty()) {
    err_ << "qrv-msg: warning: " << station_.dir()
         << " has no setup file, so no station runs there yet\n";
  }
  // The warning about the setup file does not change the status, because the message is queued.
  return 0;
}

// The option table in run_msg_tool holds one set for all of mailbox and one for all of user, and
// their list forms do take --json. The forms that change something must therefore refuse it here.
// positional[0] exists, as an empty command line never gets this far.
void Command::no_json(const std::string& what) const {
  if (args_.flag("json"))
    throw UsageError{what + " takes no --json: it lists nothing", args_.positional[0]};
}

// Takes pairs of a file name and what is wrong with it. The result is meant to be returned as the
// exit status, after the listing itself has been printed.
int Command::report_damaged(const std::vector<std::pair<std::string, std::string>>& damaged) {
  for (const auto& [name, damage] : damaged) {
    err_ << "qrv-msg: " << name << " is damaged: " << damage << "\n";
  }
  return damaged.empty() ? 0 : 1;
}

int Command::list() {
  if (args_.positional.size() != 1) throw Failure{"list takes no arguments"};
  QueueFilter filter;
  if (const std::string* number = args_.value("number")) filter.number = *number;
  filter.due = args_.flag("due");
  filter.failed = args_.flag("failed");
  const std::vector<QueueEntry> entries = list_queue(station_);
  // The whole queue is passed on together with the filter; the formatter leaves out what the
  // filter does not admit.
  out_ << (args_.flag("json") ? queue_json(entries, filter) : format_queue(entries, filter));
  // Every file listed is shown; each damaged one is also said on `err`, and
  // makes the status 1.
  std::vector<std::pair<std::string, std::string>> damaged;
  for (const QueueEntry& entry : entries) {
    // Uses the same filter as the listing, so a damaged file that --number, --due or --failed
    // hides is neither reported nor turns the status to 1.
    if (!entry.damage.empty() && filter.admits(entry)) {
      damaged.emplace_back(station_.shown(entry.name), entry.damage);
    }
  }
  return report_damaged(damaged);
}

// Compares the names exactly, so `dos_name` must be the spelling find_queue_file gives. With no
// call going on busy_queue_file is "", which matches no queued file, and the method just returns.
// The answer holds only for this moment: cancel looks again after its rename.
void Command::refuse_if_busy(const std::string& dos_name, const char* verb) {
  const LiveStation live = look_at_station(station_);
  if (live.busy_queue_file() != dos_name) return;
  throw Failure{dos_name + " is in a call of the running station now (to " + live.value("number") +
                ", since " + live.value("call_started") + "); " + verb +
                " it once the call is over"};
}

namespace {

// What a queued file is, for the line that says what was done to it.
std::string queued_description(const QueueEntry& q) {
  // A file without the magic has no fields to describe, so only its size is told.
  if (!q.message) return "not a message file, " + std::to_string(q.size) + " bytes";
  return std::string(q.download ? "download request" : "upload") + " to " + q.number +
         (q.label.empty() ? "" : " \"" + q.label + "\"") + ", " +
         std::to_string(q.attempts_left()) + " attempts left";
}

// The result points into `queue` and is good only while that vector lives unchanged; null when no
// entry has the name.
const QueueEntry* entry_named(const std::vector<QueueEntry>& queue, const std::string& name) {
  for (const QueueEntry& q : queue) {
    if (q.name == name) return &q;
  }
  return nullptr;
}

}  // namespace

// Works in the order look, hide, look again, delete. The first look refuses the plain case without
// touching the file; the second catches a call that began in between. Only when both find no call
// with this file is it deleted for good.
int Command::cancel() {
  if (args_.positional.size() != 2) throw Failure{"cancel takes one queued file"};
  std::string dos_name, host_path;
  if (auto e = find_queue_file(station_, args_.positional[1], dos_name, host_path); !e.empty()) {
    throw Failure{e};
  }
  // Read before the file is hidden, because the description for the final line comes from its
  // queue entry.
  const std::vector<QueueEntry> queue = list_queue(station_);
  const QueueEntry* entry = entry_named(queue, dos_name);
  // Stays "" when the listing has no such entry, for example because the file went away since it
  // was found; the final line then leaves the description out.
  const std::string what = entry != nullptr ? queued_description(*entry) : "";
  refuse_if_busy(dos_name, "cancel");
  // The file leaves the station's sight in one step: a scan that comes now
  // finds it gone, never half there.
  std::string hidden;
  if (auto e = hosted::hide_host_file(host_path, hidden); !e.empty()) throw Failure{e};
  // A call may have begun with it between the look and the rename: the
  // station says so in its status file before it first reads the file. Such
  // a call finds the file gone and fails without harm; the file gets its
  // name back and stays queued.
  if (look_at_station(station_).busy_queue_file() == dos_name) {
    // create_only, so that a new file that took the name in the meantime is not overwritten. If
    // the rename back fails, the reason is added to the message, as the file is then still under
    // its hidden name.
    const std::string back = hosted::rename_host_file(hidden, host_path, Placement::create_only);
    throw Failure{dos_name + " went into a call of the running station just now, and stays queued" +
                  (back.empty() ? "" : "; it could not get its name back (" + back + ")")};
  }
  if (auto e = hosted::remove_host_file(hidden); !e.empty()) throw Failure{e};
  out_ << "cancelled " << station_.shown(dos_name) << (what.empty() ? "" : ": " + what) << "\n";
  return 0;
}

// Rewrites one byte of the header of a queued file and puts the file back under the same name. All
// checks come before the write, so a refused retry leaves the file as it was.
int Command::retry() {
  if (args_.positional.size() != 2) throw Failure{"retry takes one queued file"};
  std::string dos_name, host_path;
  if (auto e = find_queue_file(station_, args_.positional[1], dos_name, host_path); !e.empty()) {
    throw Failure{e};
  }
  const int attempts = number_option("attempts", 3, 1, MessageHeader::attempts_mask);
  refuse_if_busy(dos_name, "retry");
  std::string file;
  if (std::string why; !read_host_file(host_path, file, &why)) {
    throw Failure{"cannot read " + station_.shown(dos_name) + ": " + why};
  }
  // Comes before the header is touched: in a file without the magic, the byte at the attempts
  // offset would be some other data.
  if (!has_magic(file)) {
    throw Failure{station_.shown(dos_name) + " is not a message file: no station sends it"};
  }
  // Also guards the accesses below: a file that ends inside its header counts as damaged, so from
  // here on the attempts byte and the four bytes of the send time are there.
  if (const std::string damage = message_file_damage(file, file.size()); !damage.empty()) {
    throw Failure{station_.shown(dos_name) + " is damaged: " + damage +
                  "; a station would send it short, so cancel it and queue it again"};
  }
  // The attempts, and the tried flag cleared: the next new-files scan takes
  // it as a file never tried. The rest of the file stays as it is.
  file[MessageHeader::attempt_state_offset] = char(attempts);
  // The name as the host spells it, which may differ in case from the DOS name. Writing under the
  // DOS name could leave two files where there was one.
  const std::string host_name = host_path.substr(host_path.rfind('/') + 1);
  if (auto e = write_file_atomically(station_.dir(), host_name, file, Placement::replace);
      !e.empty()) {
    throw Failure{e};
  }
  // Read back from the file because retry does not change the send time: a message held until
  // later stays held, whatever its attempts.
  const engine::DosDateTime send_after = engine::read_le32(
      reinterpret_cast<const std::uint8_t*>(file.data()) + MessageHeader::send_after_offset);
  // Packed times compare as plain numbers, later being larger. A send time of 0 is never above the
  // present, so such a file is announced for the next scan.
  out_ << "retry " << station_.shown(dos_name) << ": " << attempts
       << (attempts == 1 ? " attempt" : " attempts") << ", tried flag cleared; "
       << (send_after > station_.now() ? "held until " + format_dos_date_time(send_after)
                                       : std::string("the next new-files scan takes it"))
       << "\n";
  return 0;
}

// Reports whether or not a station runs: a stopped one is an answer too, and the status is 0 in
// both cases.
int Command::status() {
  if (args_.positional.size() != 1) throw Failure{"status takes no arguments"};
  const LiveStation live = look_at_station(station_);
  const std::vector<QueueEntry> queue = list_queue(station_);
  out_ << (args_.flag("json") ? status_json(station_, live, queue)
                              : format_status(station_, live, queue));
  return 0;
}

// There is no filter here, so any damaged file in the listing makes the status 1.
int Command::incoming() {
  if (args_.positional.size() != 1) throw Failure{"incoming takes no arguments"};
  const std::vector<IncomingEntry> entries = list_incoming(station_);
  out_ << (args_.flag("json") ? incoming_json(entries) : format_incoming(entries));
  std::vector<std::pair<std::string, std::string>> damaged;
  for (const IncomingEntry& entry : entries) {
    if (!entry.fields.damage.empty()) {
      damaged.emplace_back(station_.shown(entry.name), entry.fields.damage);
    }
  }
  return report_damaged(damaged);
}

// Prints the file decoded, as JSON or as its bare content. The magic is checked first, so nothing
// is printed for a file of another sort, while a damaged message is printed as far as it goes.
int Command::show() {
  if (args_.positional.size() != 2) throw Failure{"show takes one file name"};
  if (args_.flag("content") && args_.flag("json")) {
    throw UsageError{"show takes --content or --json, not both", "show"};
  }
  const std::string& name = args_.positional[1];
  // A name in the station directory as a station names it, else a host path.
  std::string path = station_.existing(name);
  if (path.empty()) path = name;
  std::string file;
  if (std::string why; !read_host_file(path, file, &why)) {
    // A bare name that is no file of the station directory was also looked
    // for as a path of its own, beside the user.
    const bool looked_twice =
        path == name && station_.dir() != "." && name.find('/') == std::string::npos;
    throw Failure{"cannot read " + name + ": " + why +
                  (looked_twice ? " (neither in " + station_.dir() + " nor as a path)" : "")};
  }
  if (!has_magic(file)) {
    throw Failure{name + " is not a message file (it does not begin with \"-cip0-\")"};
  }
  if (args_.flag("json")) {
    out_ << message_file_json(name, file);
  } else if (args_.flag("content")) {
    std::uint32_t size = 0;
    const std::size_t header = ToolHeader::header_size;
    // The recorded length cuts off the padding of a transfer. For 300 bytes of content the file
    // has 556 bytes and arrives as 640, five records of 128: with the record 300 bytes are
    // printed, without it all 384 behind the header.
    if (!recorded_content_size(file, size)) {
      size = std::uint32_t(file.size() > header ? file.size() - header : 0);
    }
    // substr throws when it starts past the end, so for a file shorter than the header the start
    // is moved to its end and nothing is printed.
    out_ << file.substr(std::min(header, file.size()), size);
  } else {
    out_ << describe_message_file(name, file);
  }
  // What there is has been shown; the damage makes the command fail.
  if (const std::string damage = message_file_damage(file, file.size()); !damage.empty()) {
    // Thrown after the output, so the shown part goes to standard output and the reason to the
    // error stream, with status 1.
    throw Failure{name + " is damaged: " + damage};
  }
  return 0;
}

// Checks each part between separators on its own; "" means the name is good. For "SUB\A.TXT", 9
// characters, the first part ends at 3 and the second starts at 4 and ends at 9; `at` becomes 10
// and the loop stops.
std::string mailbox_name_problem(const std::string& name) {
  if (name.empty()) return "the mailbox name is empty";
  std::size_t at = 0;
  // `<=` rather than `<`, so that a separator at the very end still yields a last, empty part to
  // be checked.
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

// Settles the name first, then reads the content, then makes the directories, and writes last. A
// wrong name is thus refused before standard input is consumed or anything is made on disk.
int Command::mailbox_put() {
  no_json("mailbox put");
  if (args_.positional.size() != 3)
    throw Failure{"mailbox put takes one file (or - for standard input)"};
  const std::string& source = args_.positional[2];
  std::string name;
  if (const std::string* as = args_.value("as")) {
    name = *as;
  } else if (source == "-") {
    throw Failure{"mailbox put -: give the name in the mailbox with --as"};
  } else {
    // The last part of the host path: "docs/a.txt" gives "a.txt", which becomes A.TXT below.
    name = source.substr(source.rfind('/') == std::string::npos ? 0 : source.rfind('/') + 1);
  }
  name = dosfs::dos_upper(name);
  for (char& c : name) c = c == '/' ? '\\' : c;
  if (auto e = mailbox_name_problem(name); !e.empty()) throw Failure{"--as: " + e};
  const std::string content = read_input(source);
  std::string bytes = content;
  // A file that already begins with the magic is stored byte for byte; a second header would make
  // the first one part of the content.
  const bool wrapped = !has_magic(content);
  if (wrapped) {
    // The label is the file name without its directories. An 8.3 name has at most 8 + 1 + 3 = 12
    // characters, which is just what a label holds.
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
  // Takes one directory off the front of `rest` per turn and leaves the file name in it. For
  // "mailbox\SUB\A.TXT" the turns handle "mailbox" and then "mailbox\SUB", and `rest` ends as
  // "A.TXT". The path always starts with "mailbox\", so the loop runs at least once and host_dir
  // is set after it.
  for (std::size_t cut; (cut = rest.find('\\')) != std::string::npos; rest = rest.substr(cut + 1)) {
    const std::string part = rest.substr(0, cut);
    dos_dir += (dos_dir.empty() ? "" : "\\") + part;
    std::string found = station_.existing(dos_dir);
    if (found.empty()) {
      const std::string parent = host_dir.empty() ? station_.dir() : host_dir;
      // Only a missing directory gets the spelling used here; one that exists is entered under its
      // host spelling, whatever its case.
      found = parent + "/" + part;
      if (const std::string why = hosted::make_host_directory(found); !why.empty()) {
        throw Failure{"cannot make the directory " + found + ": " + why};
      }
    }
    // Catches a plain file that bears the name of a directory on the way.
    if (!hosted::is_host_directory(found)) throw Failure{found + " is not a directory"};
    host_dir = found;
  }
  std::string host_name = rest;
  // A replaced file keeps its host spelling, so that no second file differing only in case appears
  // beside it.
  if (!existing.empty()) host_name = existing.substr(existing.rfind('/') + 1);
  // When no file was found, create_only keeps one that appeared since the look above from being
  // overwritten without --replace.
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

// Lists through the engine's own directory search, so the names are those the engine sees. The
// text and the JSON items are built side by side in one pass, and the option picks one at the end.
int Command::mailbox_list() {
  engine::Engine& e = station_.engine();
  engine::FindRecord record;
  e.find_first("mailbox\\*.*", 0, record);
  std::string text;
  std::vector<std::string> items;
  std::vector<std::pair<std::string, std::string>> damaged;
  // file_error is set by find_first and again by find_next, and any value but 0 ends the loop. A
  // mailbox directory that does not exist thus gives an empty list, not a failure.
  while (e.file_error == 0) {
    const std::string name = record.name();
    std::string file;
    read_host_file(station_.existing("mailbox\\" + name), file);
    const bool message = has_magic(file);
    // Asked only of message files, since the length check reads header fields that other files do
    // not have.
    const std::string damage = message ? message_file_damage(file, file.size()) : "";
    text += name + "  " + std::to_string(record.size()) + " bytes  " +
            (!message          ? "refused to callers (not a message file)"
             : !damage.empty() ? "served, but damaged: " + damage
                               : std::string("served")) +
            "\n";
    JsonObject o;
    o.add_string("name", name).add_number("size", record.size()).add_bool("served", message);
    o.add_string_or_null("damage", damage);
    items.push_back(o.text());
    if (!damage.empty()) damaged.emplace_back("mailbox\\" + name, damage);
    e.find_next(record);
  }
  // Only the text form needs a line for an empty mailbox; the JSON form prints an array without
  // items.
  if (items.empty()) text = "mailbox is empty\n";
  out_ << (args_.flag("json") ? json_array(items) : text);
  return report_damaged(damaged);
}

// Keeps the spelling of a user file that exists, and falls back to "user" for one still to be
// made.
std::string Command::user_file_path(std::string& host_name) {
  const std::string found = station_.existing("user");
  host_name = found.empty() ? "user" : found.substr(found.rfind('/') + 1);
  return found;
}

// All three actions start from the file's whole content; add and remove build the new content in
// memory and write it back in one go, so a refused change leaves the file as it was.
int Command::user(const std::string& action) {
  std::string host_name;
  const std::string path = user_file_path(host_name);
  std::string content;
  // A missing user file counts as an empty one: list shows no users, and add makes the file.
  if (!path.empty() && !read_host_file(path, content)) throw Failure{"cannot read " + path};
  std::vector<UserLine> lines = parse_user_file(content);
  if (action == "list") {
    if (args_.positional.size() != 2) throw Failure{"user list takes no identifier"};
    out_ << (args_.flag("json") ? users_json(lines) : format_users(lines));
    return 0;
  }
  no_json("user " + action);
  if (args_.positional.size() != 3) throw Failure{"user " + action + " takes one identifier"};
  const std::string& id = args_.positional[2];
  if (auto e = check_user_id(id); !e.empty()) throw Failure{e};
  std::string updated;
  if (action == "add") {
    for (const UserLine& line : lines) {
      // Matching is left to line_admits, the same test remove uses, so whatever add refuses as
      // present, remove can find.
      if (line_admits(line, id)) throw Failure{"user " + id + " is in the user file already"};
    }
    updated = content;
    // Without this the new identifier would be joined to the unfinished last line, and both would
    // be lost as one wrong line.
    if (!updated.empty() && updated.back() != '\n' && !lines.back().terminated) {
      // A last line without its line end was never read; it now ends properly.
      out_ << "note: the last line " << quoted(lines.back().text)
           << " had no line end, so stations did not read it; it has one now\n";
      updated += '\n';
    }
    // The line end is part of the entry: stations do not read a last line that lacks it.
    updated += padded_user_id(id) + "\n";
  } else if (action == "remove") {
    bool removed = false;
    // Position in the raw content, moved on in step with the parsed lines, so that the lines kept
    // are copied byte for byte. For "AB\nCD\n" the first line covers bytes 0 to 2 and the second
    // starts at 3. This needs line.text to hold all of a line but its line feed.
    std::size_t at = 0;
    for (const UserLine& line : lines) {
      std::size_t length = line.text.size();
      // Counts the line feed as part of the line, except for a last line that has none.
      if (at + length < content.size() && content[at + length] == '\n') ++length;
      // There is no break, so every line that admits the identifier goes, not just the first.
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

// Prints one of three logs. A log that does not exist yet is shown like an empty one with status
// 0; only a file that is there and cannot be read is a failure.
int Command::log(const std::string& which) {
  constexpr const char* takes = "log takes send, mailbox or calls";
  if (args_.positional.size() != 2) throw Failure{takes};
  const bool send = which == "send";
  const bool calls = which == "calls";
  if (!send && !calls && which != "mailbox") throw Failure{takes};
  // The calls log has a host name, outside the station's DOS names.
  std::string path = station_.existing(send ? "send.log" : "mailbox.log");
  if (calls) {
    path = station_.host(hosted::station_calls_log_name);
    // The overload with an error code does not throw; if the question itself fails, the log is
    // treated as missing.
    std::error_code error;
    if (!std::filesystem::exists(path, error)) path.clear();
  }
  std::string content;
  if (!path.empty() && !read_host_file(path, content)) throw Failure{"cannot read " + path};
  const bool json = args_.flag("json");
  if (calls) {
    out_ << (json ? calls_log_json(content) : format_calls_log(content));
  } else if (send) {
    out_ << (json ? send_log_json(content) : format_send_log(content));
  } else {
    out_ << (json ? mailbox_log_json(content) : format_mailbox_log(content));
  }
  return 0;
}

}  // namespace

// Checks in the order syntax, --help and --version, command, options, directory. Wrong usage gives
// 2, a directory or command that fails gives 1. The streams, the time and the terminal flag are
// handed in, so nothing here reaches for the process's own.
int run_msg_tool(const std::vector<std::string>& argv, std::istream& in, std::ostream& out,
                 std::ostream& err, const loop::LocalTime& now, bool in_is_terminal) {
  Args args;
  std::string error;
  // Options followed by a value. A new option must be added here or to `flags`, and also to the
  // set of each command that takes it in `allowed`.
  const std::set<std::string> valued = {"dir",   "number", "kind", "attempts", "after", "profile",
                                        "label", "name",   "user", "file",     "as"};
  const std::set<std::string> flags = {"content", "replace", "allow-empty", "json",
                                       "due",     "failed",  "help",        "version"};
  if (!parse_args(argv, valued, flags, args, error)) {
    err << "qrv-msg: " << error << "\n";
    return 2;
  }
  // Answered before the command and the directory are looked at, so both work without either.
  if (args.flag("help")) {
    out << usage_text();
    return 0;
  }
  if (args.flag("version")) {
    out << "qrv-msg " << hosted::program_version << "\n";
    return 0;
  }
  if (args.positional.empty()) {
    err << usage_text();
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
  upload_options.insert({"kind", "label", "allow-empty"});
  std::set<std::string> download_options = queue_options;
  download_options.insert({"user", "file"});
  // One set covers all forms of mailbox, of user and of log; what a single form does not take must
  // be refused in its own method.
  const Allowed allowed[] = {{"upload", upload_options},
                             {"download", download_options},
                             {"list", {"number", "due", "failed", "json"}},
                             {"cancel", {}},
                             {"retry", {"attempts"}},
                             {"status", {"json"}},
                             {"incoming", {"json"}},
                             {"show", {"content", "json"}},
                             {"mailbox", {"as", "replace", "json"}},
                             {"user", {"json"}},
                             {"log", {"json"}}};
  const Allowed* entry = nullptr;
  for (const Allowed& a : allowed) {
    if (command == a.command) entry = &a;
  }
  if (entry == nullptr) {
    err << "qrv-msg: unknown command " << command << "\n" << usage_text();
    return 2;
  }
  for (const auto& [name, value] : args.values) {
    // --dir is good for every command and is therefore left out of the sets.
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
  // The station gets the time of the call once, so every comparison with now() in this run uses
  // the same moment.
  StationDir station(dir, now);
  if (!station.valid()) {
    err << "qrv-msg: " << dir << " is not a directory\n";
    return 1;
  }
  Command run(args, in, in_is_terminal, out, err, station);
  try {
    if (command == "upload") return run.queue(false);
    if (command == "download") return run.queue(true);
    if (command == "list") return run.list();
    if (command == "cancel") return run.cancel();
    if (command == "retry") return run.retry();
    if (command == "status") return run.status();
    if (command == "incoming") return run.incoming();
    if (command == "show") return run.show();
    if (command == "mailbox") {
      if (sub == "put") return run.mailbox_put();
      // The size is checked here because mailbox_list does not look at its arguments; "mailbox
      // list X" falls through to the failure below.
      if (sub == "list" && args.positional.size() == 2) return run.mailbox_list();
      throw Failure{"mailbox takes put FILE or list"};
    }
    if (command == "user") return run.user(sub);
    // Only log is left, since names outside `allowed` were refused above. A command added to that
    // table needs its own line before this one, or it would run as log.
    return run.log(sub);
  } catch (const Failure& failure) {
    err << "qrv-msg: " << failure.text << "\n";
    return 1;
  } catch (const UsageError& usage_error) {
    err << "qrv-msg: " << usage_error.text << "\n" << usage_text(usage_error.command);
    return 2;
  }
}

}  // namespace qrv::tools

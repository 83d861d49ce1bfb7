/*
 * Lists, shows and fills a station directory, reading its files through the engine so that names
 * and due times are judged as the station judges them. StationDir ties a directory, a fixed time
 * and an engine together; the list functions walk the directory with find_first and find_next and
 * return plain entries. The format and JSON functions work on those entries alone and touch no
 * file. The engine reports through its shared file_error, which therefore has to be looked at
 * before the next file call. Adding a file ends in an atomic write that creates but does not
 * replace.
 */
#include "tools/qrv-msg/station.h"

#include <algorithm>
#include <cstdio>

#include "hosted/atomic_file.h"
#include "hosted/clock.h"
#include "platform/dosfs/dos_names.h"
#include "tools/common/json.h"
#include "tools/common/text_fields.h"
#include "tools/qrv-msg/message_file.h"

namespace qrv::tools {

namespace {
using engine::MessageHeader;
using hosted::Placement;
using hosted::write_file_atomically;

// The first bytes of a file, up to a whole header of qrv-msg's; "" when it
// cannot be read.
std::string file_start(engine::Engine& e, const char* path) {
  std::string start(ToolHeader::header_size, '\0');
  const std::int16_t handle = e.file_open_read(path);
  if (e.file_error != 0) return "";
  // The count asked for is the buffer's size, so a file shorter than a header gives a shorter
  // string, cut to `got` below.
  const std::int16_t got = e.file_read(handle, start.data(), std::uint16_t(start.size()));
  // Kept before the close, since file_error belongs to the latest file call and the close is one
  // too.
  const bool read = e.file_error == 0;
  e.file_close(handle);
  start.resize(read && got > 0 ? std::size_t(got) : 0);
  return start;
}
}  // namespace

// Each member is built on the one declared before it: files_ on fs_, platform_ on files_, the
// engine on platform_. The order of the declarations in the class therefore has to stay. platform_
// takes the parameter `now`, because now_ is set last.
StationDir::StationDir(std::string dir, const loop::LocalTime& now)
    : dir_(std::move(dir)),
      fs_(dir_),
      files_(fs_),
      platform_(files_, now),
      engine_(std::make_unique<engine::Engine>(platform_, engine::Variant::windowed)),
      now_(now) {}

// Packs the time given at construction, not the current one, so all entries of a listing are
// judged against the same moment.
engine::DosDateTime StationDir::now() const {
  return engine::Engine::pack_dos_date_time(
      hosted::clock_record_of(now_, hosted::ClockResolution::hundredths));
}

// Every error of the lookup gives "", not just a missing file. A directory is found as well, so a
// caller that needs an ordinary file has to test for that itself.
std::string StationDir::existing(std::string_view dos_path) {
  std::string path;
  if (fs_.host_path(dos_path, path) != dosfs::dos_error::none) return "";
  return path;
}

// Needs a non-empty dir_, as it looks at the last character. "/q" and "/q/" both give
// "/q/O0000001" for "O0000001".
std::string StationDir::host(std::string_view rel) const {
  return dir_.back() == '/' ? dir_ + std::string(rel) : dir_ + "/" + std::string(rel);
}

// For the directory "." the bare name is shown, without "./" before it.
std::string StationDir::shown(std::string_view rel) const {
  return dir_ == "." ? std::string(rel) : host(rel);
}

// The reads in the loop may leave an error in file_error, but that does not end the listing:
// find_next comes last, and its result is what the loop condition sees.
std::vector<QueueEntry> list_queue(StationDir& station) {
  std::vector<QueueEntry> entries;
  engine::Engine& e = station.engine();
  engine::FindRecord record;
  e.find_first("O*.", 0, record);
  while (e.file_error == 0) {
    QueueEntry entry;
    entry.name = record.name();
    entry.size = record.size();
    if (entry.size == 0) {
      entry.next_scan = "none (empty file, skipped)";
    } else {
      std::uint8_t header[MessageHeader::due_read_size];
      // A file that cannot be read here still gets a row; its message flag stays false, so its
      // other columns show "-" or stay blank.
      if (e.read_due_header(entry.name.c_str(), header) != 0) {
        entry.next_scan = "none (cannot be opened)";
      } else {
        entry.message = engine::has_message_magic(header) != 0;
        entry.send_after = engine::read_le32(header + MessageHeader::send_after_offset);
        // Filled from the raw bytes even when the magic is missing, so attempts_left() and tried()
        // mean something only together with `message`.
        entry.attempt_state = header[MessageHeader::attempt_state_offset];
        engine::DialFields dial;
        engine::DownloadRequest request;
        if (entry.message && e.read_dial_fields(entry.name.c_str(), dial) == 0) {
          entry.number = dial.phone_number;
          entry.kind = trimmed(std::string_view(reinterpret_cast<const char*>(dial.message_kind),
                                                MessageHeader::message_kind_size));
          // Called for uploads too, because the label below comes from the same request. Only the
          // result 1 marks a download.
          entry.download = e.read_download_request(entry.name.c_str(), request) == 1;
          entry.label = trimmed(request.log_label);
          // Needs just the start of the file and the size the directory gives; the content is not
          // read.
          entry.damage = message_file_damage(file_start(e, entry.name.c_str()), entry.size);
        }
        const engine::DosDateTime now = station.now();
        // With 0 as its second argument header_is_due also accepts a file that was tried before;
        // with 1, as below, only an untried one.
        entry.due_now = entry.message && engine::header_is_due(header, 0, now) != 0;
        // The order of these tests matters. A file without attempts is named as such before its
        // time is looked at, and the narrower new-files test comes before due_now. A file that is
        // due, tried and has attempts left fails the test with 1, passes the one with 0, and so
        // gets "full scan only (tried)".
        if (!entry.message) {
          entry.next_scan = "none (not a message file)";
        } else if (entry.attempts_left() == 0) {
          entry.next_scan = "none (no attempts left)";
        } else if (engine::header_is_due(header, 1, now) != 0) {
          entry.next_scan = "new-files scan";
        } else if (entry.due_now) {
          entry.next_scan = "full scan only (tried)";
        } else {
          entry.next_scan = entry.tried() ? "full scan, once due" : "new-files scan, once due";
        }
      }
    }
    entries.push_back(entry);
    e.find_next(record);
  }
  return entries;
}

// An empty filter rejects nothing. The number has to match exactly, since list_queue has stored it
// already as dialled.
bool QueueFilter::admits(const QueueEntry& entry) const {
  if (!number.empty() && entry.number != number) return false;
  if (due && !entry.due_now) return false;
  // tried() alone is not enough: in a file that is no message the same byte can have the flag set
  // by chance.
  if (failed && !(entry.message && entry.tried())) return false;
  return true;
}

namespace {

// With 2 of 5 this gives "2 shown of 5 files in the queue", with 1 of 1 "1 file in the queue". The
// plural follows `all`, not `shown`.
std::string count_line(std::size_t shown, std::size_t all, const char* what, const char* where) {
  const std::string files = std::to_string(all) + (all == 1 ? " file " : " files ") + where;
  if (shown == all) return files + "\n";
  return std::to_string(shown) + " " + what + " of " + files + "\n";
}

}  // namespace

std::string format_queue(const std::vector<QueueEntry>& entries, const QueueFilter& filter) {
  if (entries.empty()) return "queue is empty\n";
  std::string out;
  char line[300];
  // Has the same widths as the heading's format below, apart from the size, which is a number here
  // and text there. A change to one belongs in the other as well.
  const char* row_format = "%-12s %-20s %-8s %-6s %-19s %4s %-5s %8u  %-12s  %s\n";
  std::snprintf(line, sizeof line, "%-12s %-20s %-8s %-6s %-19s %4s %-5s %8s  %-12s  %s\n", "NAME",
                "NUMBER", "TYPE", "KIND", "DUE", "LEFT", "TRIED", "SIZE", "LABEL", "NEXT SCAN");
  const std::string header = line;
  std::size_t shown = 0;
  for (const QueueEntry& q : entries) {
    if (!filter.admits(q)) continue;
    // The heading waits for the first admitted row, so a filter that admits nothing leaves only
    // the count line, such as "0 shown of 3 files in the queue".
    if (shown++ == 0) out += header;
    // A send_after of 0 sets no earliest time, hence "now" instead of a formatted date.
    const std::string due = !q.message          ? "-"
                            : q.send_after == 0 ? "now"
                                                : format_dos_date_time(q.send_after);
    const std::string left = q.message ? std::to_string(q.attempts_left()) : "-";
    const char* tried = !q.message ? "-" : q.tried() ? "yes" : "no";
    const char* type = !q.message ? "-" : q.download ? "download" : "upload";
    std::snprintf(line, sizeof line, row_format, q.name.c_str(), q.number.c_str(), type,
                  q.kind.c_str(), due.c_str(), left.c_str(), tried, unsigned(q.size),
                  q.label.c_str(),
                  (q.damage.empty() ? q.next_scan : q.next_scan + "; DAMAGED").c_str());
    out += line;
  }
  return out + count_line(shown, entries.size(), "shown", "in the queue");
}

// An object for a file that is no message leaves out the header fields, whose bytes would be
// meaningless, but keeps due_now, next_scan and damage. With nothing admitted the array is empty.
std::string queue_json(const std::vector<QueueEntry>& entries, const QueueFilter& filter) {
  std::vector<std::string> items;
  for (const QueueEntry& q : entries) {
    if (!filter.admits(q)) continue;
    JsonObject o;
    o.add_string("name", q.name).add_number("size", q.size).add_bool("message", q.message);
    if (q.message) {
      o.add_string("type", q.download ? "download" : "upload");
      o.add_string("number", q.number).add_string("kind", q.kind);
      o.add_string_or_null("send_after",
                           q.send_after == 0 ? "" : format_dos_date_time(q.send_after));
      o.add_number("attempts_left", q.attempts_left()).add_bool("tried", q.tried());
      o.add_string("label", q.label);
    }
    o.add_bool("due_now", q.due_now).add_string("next_scan", q.next_scan);
    o.add_string_or_null("damage", q.damage);
    items.push_back(o.text());
  }
  return json_array(items);
}

std::vector<IncomingEntry> list_incoming(StationDir& station) {
  std::vector<IncomingEntry> entries;
  engine::Engine& e = station.engine();
  engine::FindRecord record;
  e.find_first("I*.", 0, record);
  while (e.file_error == 0) {
    // "I0042" passes the test below; "I42" fails on its length and "INDEX" on its letters.
    const std::string name = record.name();
    // The names the station gives: "I" and four digits (other I names are
    // not its own).
    if (name.size() == 5 && name.find_first_not_of("0123456789", 1) == std::string::npos) {
      entries.push_back({name, decode_message_file(file_start(e, name.c_str()), record.size())});
    }
    e.find_next(record);
  }
  // The names kept all have one length, so the order of the text is also that of the numbers.
  std::sort(entries.begin(), entries.end(),
            [](const IncomingEntry& a, const IncomingEntry& b) { return a.name < b.name; });
  return entries;
}

namespace {

// "upload", "download", or why the file is neither.
std::string incoming_via(const MessageFields& f) {
  // The magic is tested first, since without it the other fields say nothing. An attempt_state
  // that reception_of has no word for shows as "?".
  if (!f.message) return "-";
  if (f.received_at == 0) return "unstamped";
  const std::string via = reception_of(f.attempt_state);
  return via.empty() ? "?" : via;
}

}  // namespace

std::string format_incoming(const std::vector<IncomingEntry>& entries) {
  if (entries.empty()) return "no incoming files\n";
  std::string out;
  char line[300];
  std::snprintf(line, sizeof line, "%-6s %-19s %-9s %8s  %s\n", "NAME", "RECEIVED", "VIA", "SIZE",
                "LABEL");
  out += line;
  for (const IncomingEntry& i : entries) {
    const MessageFields& f = i.fields;
    const std::string received =
        f.message && f.received_at != 0 ? format_dos_date_time(f.received_at) : "-";
    const std::string label = !f.message
                                  ? "(not a message file)"
                                  : trimmed(f.log_label) + (f.damage.empty() ? "" : " (DAMAGED)");
    std::snprintf(line, sizeof line, "%-6s %-19s %-9s %8u  %s\n", i.name.c_str(), received.c_str(),
                  incoming_via(f).c_str(), unsigned(f.file_size), label.c_str());
    out += line;
  }
  // Nothing is filtered here, so both counts are equal and the empty word does not appear: "3
  // files received".
  return out + count_line(entries.size(), entries.size(), "", "received");
}

std::string incoming_json(const std::vector<IncomingEntry>& entries) {
  std::vector<std::string> items;
  for (const IncomingEntry& i : entries) {
    const MessageFields& f = i.fields;
    JsonObject o;
    o.add_string("name", i.name).add_number("size", std::int64_t(f.file_size));
    o.add_bool("message", f.message);
    if (f.message) {
      o.add_string_or_null("received_at",
                           f.received_at == 0 ? "" : format_dos_date_time(f.received_at));
      o.add_string_or_null("received_via", f.received_at == 0 ? "" : reception_of(f.attempt_state));
      o.add_string("label", trimmed(f.log_label));
      o.add_number("content_size", std::int64_t(f.content_size));
    }
    o.add_string_or_null("damage", f.damage);
    items.push_back(o.text());
  }
  return json_array(items);
}

namespace {

// Expects a name already in upper case: a small "o" would fail the last test.
bool is_queue_name(const std::string& upper) {
  return dosfs::is_valid_name(upper) && upper.find('.') == std::string::npos && upper[0] == 'O';
}

}  // namespace

// dos_name is set even when a reason is returned, host_path only once the form of the name has
// passed.
std::string find_queue_file(StationDir& station, const std::string& name, std::string& dos_name,
                            std::string& host_path) {
  dos_name = dosfs::dos_upper(name);
  if (!is_queue_name(dos_name)) {
    return quoted(name) +
           " is no queue file (they are named O and up to 7 more characters, without extension)";
  }
  host_path = station.existing(dos_name);
  if (host_path.empty()) return "there is no " + dos_name + " in the queue";
  if (hosted::is_host_directory(host_path)) return station.shown(dos_name) + " is a directory";
  return "";
}

// A given name is used or refused; without one, numbers are tried until a file could be created.
std::string add_to_queue(StationDir& station, const std::string& name, std::string_view bytes,
                         std::string& chosen, const std::string& busy) {
  if (!name.empty()) {
    const std::string upper = dosfs::dos_upper(name);
    if (!is_queue_name(upper)) {
      return "--name: a queued file is named O and up to 7 more characters, without extension";
    }
    if (!station.existing(upper).empty()) return station.shown(upper) + " exists already";
    if (upper == busy) return upper + " is in a call of the running station; choose another name";
    bool taken = false;
    // create_only covers the moment between the test above and the write. `taken` is not looked at
    // here, because a name the user chose has no substitute.
    if (auto e = write_file_atomically(station.dir(), upper, bytes, Placement::create_only, &taken);
        !e.empty()) {
      return e;
    }
    chosen = upper;
    return "";
  }
  // Numbered after the highest name present, so that the scan, which goes
  // through the names in order, sends files in the order they were queued.
  // Only the names count: the search alone, no file opened.
  unsigned long next = 1;
  // The number of a name "O" and seven digits, else 0.
  const auto number_of = [](std::string_view queued) {
    unsigned long n = 0;
    // Other names in the queue, such as "OTEST", count as 0 and so do not move `next`.
    if (queued.size() != 8) return 0ul;
    for (std::size_t i = 1; i < 8; ++i) {
      if (queued[i] < '0' || queued[i] > '9') return 0ul;
      n = n * 10 + unsigned(queued[i] - '0');
    }
    return n;
  };
  engine::Engine& station_engine = station.engine();
  engine::FindRecord record;
  station_engine.find_first("O*.", 0, record);
  while (station_engine.file_error == 0) {
    // With "O0000041" as the highest name, `next` becomes 42.
    next = std::max(next, number_of(record.name()) + 1);
    station_engine.find_next(record);
  }
  // The busy file may be gone already (delivered, or cancelled), but the
  // station still acts on its name when the call ends.
  if (!busy.empty()) next = std::max(next, number_of(busy) + 1);
  // Every `continue` moves on to the next number, and after 1000 of them the search gives up.
  for (int tries = 0; tries < 1000; ++tries, ++next) {
    // 10000000 would need eight digits and make a name of nine characters, so the numbers start
    // again at 1.
    if (next > 9999999) next = 1;
    char candidate[16];
    std::snprintf(candidate, sizeof candidate, "O%07lu", next);
    if (!station.existing(candidate).empty() || candidate == busy) continue;
    bool taken = false;
    const std::string e =
        write_file_atomically(station.dir(), candidate, bytes, Placement::create_only, &taken);
    // Tested before the error text, so that losing the name to another writer leads to a new try
    // and not to a failure.
    if (taken) continue;  // another tool took the name meanwhile
    if (!e.empty()) return e;
    chosen = candidate;
    return "";
  }
  return "no free queue name found in " + station.dir();
}

}  // namespace qrv::tools

#include "tools/qrv-msg/station.h"

#include <cstdio>

#include "hosted/atomic_file.h"
#include "hosted/clock.h"
#include "platform/dosfs/dos_names.h"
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
  const std::int16_t got = e.file_read(handle, start.data(), std::uint16_t(start.size()));
  const bool read = e.file_error == 0;
  e.file_close(handle);
  start.resize(read && got > 0 ? std::size_t(got) : 0);
  return start;
}
}  // namespace

StationDir::StationDir(std::string dir, const loop::LocalTime& now)
    : dir_(std::move(dir)),
      fs_(dir_),
      files_(fs_),
      platform_(files_, now),
      engine_(std::make_unique<engine::Engine>(platform_, engine::Variant::windowed)),
      now_(now) {}

engine::DosDateTime StationDir::now() const {
  return engine::Engine::pack_dos_date_time(
      hosted::clock_record_of(now_, hosted::ClockResolution::hundredths));
}

std::string StationDir::existing(std::string_view dos_path) {
  std::string path;
  if (fs_.host_path(dos_path, path) != dosfs::dos_error::none) return "";
  return path;
}

std::string StationDir::host(std::string_view rel) const {
  return dir_.back() == '/' ? dir_ + std::string(rel) : dir_ + "/" + std::string(rel);
}

std::string StationDir::shown(std::string_view rel) const {
  return dir_ == "." ? std::string(rel) : host(rel);
}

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
      if (e.read_due_header(entry.name.c_str(), header) != 0) {
        entry.next_scan = "none (cannot be opened)";
      } else {
        entry.message = engine::has_message_magic(header) != 0;
        entry.send_after = engine::read_le32(header + MessageHeader::send_after_offset);
        entry.attempt_state = header[MessageHeader::attempt_state_offset];
        engine::DialFields dial;
        engine::DownloadRequest request;
        if (entry.message && e.read_dial_fields(entry.name.c_str(), dial) == 0) {
          entry.number = dial.phone_number;
          entry.kind.assign(reinterpret_cast<const char*>(dial.message_kind),
                            MessageHeader::message_kind_size);
          while (!entry.kind.empty() && entry.kind.back() == ' ') entry.kind.pop_back();
          entry.download = e.read_download_request(entry.name.c_str(), request) == 1;
          entry.damage = message_file_damage(file_start(e, entry.name.c_str()), entry.size);
        }
        const engine::DosDateTime now = station.now();
        const bool tried = (entry.attempt_state & MessageHeader::tried_flag) != 0;
        if (!entry.message) {
          entry.next_scan = "none (not a message file)";
        } else if ((entry.attempt_state & MessageHeader::attempts_mask) == 0) {
          entry.next_scan = "none (no attempts left)";
        } else if (engine::header_is_due(header, 1, now) != 0) {
          entry.next_scan = "new-files scan";
        } else if (engine::header_is_due(header, 0, now) != 0) {
          entry.next_scan = "full scan only (tried)";
        } else {
          entry.next_scan = tried ? "full scan, once due" : "new-files scan, once due";
        }
      }
    }
    entries.push_back(entry);
    e.find_next(record);
  }
  return entries;
}

std::string format_queue(const std::vector<QueueEntry>& entries) {
  if (entries.empty()) return "queue is empty\n";
  std::string out;
  char line[300];
  std::snprintf(line, sizeof line, "%-12s %-20s %-8s %-6s %-19s %4s %-5s %8s  %s\n", "NAME",
                "NUMBER", "TYPE", "KIND", "DUE", "LEFT", "TRIED", "SIZE", "NEXT SCAN");
  out += line;
  for (const QueueEntry& q : entries) {
    const std::string due = !q.message          ? "-"
                            : q.send_after == 0 ? "now"
                                                : format_dos_date_time(q.send_after);
    const std::string left =
        q.message ? std::to_string(q.attempt_state & MessageHeader::attempts_mask) : "-";
    const std::string tried = !q.message                                           ? "-"
                              : (q.attempt_state & MessageHeader::tried_flag) != 0 ? "yes"
                                                                                   : "no";
    std::snprintf(line, sizeof line, "%-12s %-20s %-8s %-6s %-19s %4s %-5s %8u  %s\n",
                  q.name.c_str(), q.number.c_str(),
                  !q.message   ? "-"
                  : q.download ? "download"
                               : "upload",
                  q.kind.c_str(), due.c_str(), left.c_str(), tried.c_str(), unsigned(q.size),
                  (q.damage.empty() ? q.next_scan : q.next_scan + "; DAMAGED").c_str());
    out += line;
  }
  return out;
}

std::string add_to_queue(StationDir& station, const std::string& name, std::string_view bytes,
                         std::string& chosen) {
  if (!name.empty()) {
    const std::string upper = dosfs::dos_upper(name);
    if (!dosfs::is_valid_name(upper) || upper.find('.') != std::string::npos || upper[0] != 'O') {
      return "--name: a queued file is named O and up to 7 more characters, without extension";
    }
    if (!station.existing(upper).empty()) return station.shown(upper) + " exists already";
    bool taken = false;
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
  engine::Engine& station_engine = station.engine();
  engine::FindRecord record;
  station_engine.find_first("O*.", 0, record);
  while (station_engine.file_error == 0) {
    const std::string_view queued = record.name();
    unsigned long n = 0;
    bool digits = queued.size() == 8;
    for (std::size_t i = 1; digits && i < 8; ++i) {
      digits = queued[i] >= '0' && queued[i] <= '9';
      n = n * 10 + unsigned(queued[i] - '0');
    }
    if (digits && n + 1 > next) next = n + 1;
    station_engine.find_next(record);
  }
  for (int tries = 0; tries < 1000; ++tries, ++next) {
    if (next > 9999999) next = 1;
    char candidate[16];
    std::snprintf(candidate, sizeof candidate, "O%07lu", next);
    if (!station.existing(candidate).empty()) continue;
    bool taken = false;
    const std::string e =
        write_file_atomically(station.dir(), candidate, bytes, Placement::create_only, &taken);
    if (taken) continue;  // another tool took the name meanwhile
    if (!e.empty()) return e;
    chosen = candidate;
    return "";
  }
  return "no free queue name found in " + station.dir();
}

}  // namespace qrv::tools

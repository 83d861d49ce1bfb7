/*
 * Reports on a station from four sources: the directory's lock, the status file, the queue and
 * send.log. look_at_station takes a snapshot of the first two; the caller hands that LiveStation
 * and a queue to format_status or status_json, which read send.log themselves. Both reports share
 * the helpers that count the queue, pick the next entry and say when it is taken, so text and JSON
 * agree. A status file can outlive its station, so live.running, taken from the lock, decides
 * whether its fields speak of now or of the past.
 */
#include "tools/qrv-msg/live_station.h"

#include <cstdio>

#include "hosted/atomic_file.h"
#include "hosted/clock.h"
#include "hosted/station_lock.h"
#include "tools/common/json.h"
#include "tools/common/text_fields.h"
#include "tools/qrv-msg/call_logs.h"

namespace qrv::tools {

namespace {

// The time of day of a status time ("YYYY-MM-DD HH:MM:SS") when it falls on
// the day of `reference`, else the whole time.
std::string short_time(const std::string& time, const std::string& reference) {
  // The time must have its full 19 characters, but the reference needs only its date part. On the
  // same day "YYYY-MM-DD 14:30:00" becomes "14:30:00"; an empty reference leaves the time whole.
  if (time.size() == 19 && reference.size() >= 10 && time.compare(0, 10, reference, 0, 10) == 0) {
    return time.substr(11);
  }
  return time;
}

// How old a status time is by the tool's clock, as " (N s ago)", or "" when
// the time cannot be read.
std::string age_of(const std::string& time, const loop::LocalTime& now) {
  engine::ClockRecord when;
  if (!parse_local_date_time(time, when).empty()) return "";
  const loop::LocalTime at{when.year, when.month, when.day, when.hour, when.minute, when.second, 0};
  // Both times become seconds before they are subtracted, so an age across midnight comes out
  // right: from 23:59:50 to 00:00:10 is 20 s.
  const std::int64_t age = hosted::local_seconds(now) - hosted::local_seconds(at);
  if (age < 0) return " (by a clock ahead of this one)";
  return " (" + std::to_string(age) + " s ago)";
}

// What the status says the station is doing, in one or two lines (the
// second indented to follow the labels).
std::string describe_work(const LiveStation& live) {
  const std::string state = live.value("state");
  const std::string updated = live.value("updated");
  if (state == "starting") return "starting up, since " + live.value("started") + "\n";
  // Reached only while the lock is held, because format_status deals with a stopped station that
  // no longer runs before it calls this. It covers a status that already says stopped while the
  // lock still showed a station.
  if (state == "stopped") return "stopped at " + live.value("stopped") + "\n";
  if (state == "idle") {
    if (live.value("next_new_scan").empty()) return "idle\n";
    return "idle; next new-files scan about " + short_time(live.value("next_new_scan"), updated) +
           ", full scan about " + short_time(live.value("next_full_scan"), updated) + "\n";
  }
  // Each state handled above has returned, so everything below is about a call. An unknown state
  // is quoted as it stands rather than hidden.
  if (state != "call") return "\"" + state + "\" (a state this tool does not know)\n";
  std::string text;
  const std::string since = " since " + short_time(live.value("call_started"), updated);
  if (live.value("call") == "originating") {
    text = "in a call to " + live.value("number") + since + ": " + live.value("request") + " " +
           live.value("queue_file") +
           (live.value("label").empty() ? "" : " \"" + live.value("label") + "\"") + "\n";
  } else {
    text = "answering a call" + since + "\n";
  }
  const std::string transfer = live.value("transfer");
  if (transfer.empty()) return text;
  // Built from the parts the status gives, for example "block 12 of 40, 230 bytes/s, about 16 s
  // left", or just "block 12" when the other fields are empty.
  std::string progress = "block " + live.value("blocks");
  if (!live.value("blocks_total").empty()) progress += " of " + live.value("blocks_total");
  if (!live.value("bytes_per_second").empty()) {
    progress += ", " + live.value("bytes_per_second") + " bytes/s";
  }
  if (!live.value("seconds_left").empty()) {
    progress += ", about " + live.value("seconds_left") + " s left";
  }
  const std::string file = live.value("file");
  if (transfer == "sending" || transfer == "receiving") {
    // The eleven blanks are the width of the report's labels, such as "now" with its padding, so
    // this second line starts under the text of the first. A change of the label width must change
    // them too.
    text += "           " + transfer + " " + file + ": " + progress + "\n";
  } else {
    text += "           " + file + " " + transfer + " (" + live.value("blocks") + " blocks)\n";
  }
  return text;
}

// Returns "" when the status names no last call, and the caller then leaves the whole line out;
// otherwise the text ends its own line. Any value but "originating" is told as an answered call,
// for which the file may be missing.
std::string describe_last_call(const LiveStation& live) {
  const std::string call = live.value("last_call");
  if (call.empty()) return "";
  std::string text = live.value("last_call_ended") + ", ";
  if (call == "originating") {
    text += "to " + live.value("last_call_number") + " for " + live.value("last_call_file");
  } else {
    text += "answered" +
            (live.value("last_call_file").empty() ? "" : ", " + live.value("last_call_file"));
  }
  return text + ": " + live.value("last_call_result") + "\n";
}

// When the scans take the entry, as far as the status tells.
std::string when_taken(const QueueEntry& q, const LiveStation& live) {
  const std::string updated = live.value("updated");
  // Tested before the due times, because a file in a call can still be marked due, and a scan time
  // would then mislead.
  if (live.running && live.value("state") == "call" && live.busy_queue_file() == q.name) {
    return "in a call now";
  }
  std::string when;
  if (!q.due_now) {
    when = "held until " + format_dos_date_time(q.send_after);
  } else if (!q.tried()) {
    // Scans of both kinds take it; the new-files scan normally comes first.
    when = "due now, at the next scan";
    std::string next = live.value("next_new_scan");
    // The times start with the year and have a fixed width, so comparing them as text orders them
    // by time. With a new-files scan at 10:05:00 and a full scan at 10:00:00 on one day, the entry
    // is promised for 10:00:00. An empty next_new_scan stays empty, since no text sorts before it,
    // and no time is then shown.
    if (const std::string full = live.value("next_full_scan"); !full.empty() && full < next) {
      next = full;
    }
    // Scan times are given only while a station runs; those in a file left behind belong to scans
    // that will not happen.
    if (live.running && !next.empty()) when += " (about " + short_time(next, updated) + ")";
  } else {
    when = "due again after a failed call, at the next full scan";
    if (live.running && !live.value("next_full_scan").empty()) {
      when += " (about " + short_time(live.value("next_full_scan"), updated) + ")";
    }
  }
  if (!live.running) when += "; no station runs here to send it";
  return when;
}

// Leaves the line open, because format_status appends ": " and the words of when_taken.
std::string describe_entry(const QueueEntry& q) {
  return q.name + " to " + q.number + ", " + (q.download ? "download" : "upload") +
         (q.label.empty() ? "" : " \"" + q.label + "\"");
}

// The counts overlap and do not add up to files: an entry that failed once and is due again counts
// under both due_now and failed.
struct QueueCounts {
  std::size_t files = 0, due_now = 0, failed = 0;
};
QueueCounts count_queue(const std::vector<QueueEntry>& queue) {
  QueueCounts c;
  c.files = queue.size();
  for (const QueueEntry& q : queue) {
    // An entry with no attempts left is not counted even when its time has come, just as next_due
    // passes it over.
    if (q.due_now && q.attempts_left() > 0) ++c.due_now;
    if (q.message && q.tried()) ++c.failed;
  }
  return c;
}

// Without a send.log the content stays empty and is parsed as an empty log, so a station that has
// not called yet needs no special case.
SendLog read_send_log(StationDir& station) {
  std::string content;
  const std::string path = station.existing("send.log");
  if (!path.empty()) hosted::read_host_file(path, content);
  return parse_send_log(content);
}

}  // namespace

std::string LiveStation::busy_queue_file() const {
  // The running test matters: the file of a killed station can still say "call", and its queued
  // file must not count as busy. An answered call has no queued file of this station, so it gives
  // "" too.
  if (!running || value("state") != "call" || value("call") != "originating") return "";
  return value("queue_file");
}

LiveStation look_at_station(StationDir& station) {
  LiveStation live;
  const hosted::StationLockHolder holder = hosted::look_at_station_lock(station.dir());
  live.running = holder.held;
  live.pid = holder.pid;
  std::string text;
  // has_status records that the file was read, whatever fields it held, so format_status can tell
  // a missing file from one with an empty state.
  if (hosted::read_host_file(station.host(hosted::station_status_name), text)) {
    live.has_status = true;
    live.status = hosted::parse_station_status(text);
  }
  return live;
}

// One pass in queue order, so the caller must supply the queue in scan order. The result points
// into that vector and is valid only as long as the vector is neither changed nor destroyed.
const QueueEntry* next_due(const std::vector<QueueEntry>& queue) {
  // The next scan of either kind takes the files due that never failed, in
  // its order; those that failed before wait for a full scan.
  const QueueEntry* tried = nullptr;
  const QueueEntry* held = nullptr;
  for (const QueueEntry& q : queue) {
    if (!q.message || q.attempts_left() == 0) continue;
    if (q.due_now && !q.tried()) return &q;
    if (q.due_now && tried == nullptr) tried = &q;
    // The strict comparison keeps the first of equal times: entries held until 10:00, 09:00 and
    // 09:00 give the second.
    if (!q.due_now && (held == nullptr || q.send_after < held->send_after)) held = &q;
  }
  return tried != nullptr ? tried : held;
}

// Works on the caller's snapshots and takes only the clock and send.log from the station, so live
// and queue should be read shortly before the call.
std::string format_status(StationDir& station, const LiveStation& live,
                          const std::vector<QueueEntry>& queue, std::size_t recent_calls) {
  std::string out;
  const std::string updated = live.value("updated");
  const std::string state = live.value("state");
  if (live.running) {
    out += "station    running" + (live.pid.empty() ? "" : " (process " + live.pid + ")") +
           (live.value("started").empty() ? "" : ", started " + live.value("started")) + "\n";
    if (live.has_status) {
      out += "now        " + describe_work(live);
      out += "updated    " + updated + age_of(updated, station.local_now()) + "\n";
    } else {
      out += "now        (no status file yet: the station has only just started)\n";
    }
  } else if (!live.has_status) {
    out += "station    not running\n";
  } else if (state == "stopped") {
    out +=
        "station    not running; the last station here stopped at " + live.value("stopped") + "\n";
  } else {
    // The file of a station that was killed, or whose machine went down.
    out += "station    not running; the last station here ended without stopping\n";
    // The same words as for a running station, but under "then": they tell what it was doing when
    // it last wrote its status.
    out += "then       " + describe_work(live);
    out += "updated    " + updated + age_of(updated, station.local_now()) + "\n";
  }
  if (const std::string last = describe_last_call(live); !last.empty()) {
    out += "last call  " + last;
  }
  const QueueCounts counts = count_queue(queue);
  if (queue.empty()) {
    out += "queue      empty\n";
  } else {
    out += "queue      " + std::to_string(counts.files) + (counts.files == 1 ? " file" : " files") +
           ", " + std::to_string(counts.due_now) + " due now, " + std::to_string(counts.failed) +
           " failed before\n";
    const QueueEntry* next = next_due(queue);
    out += "next       " +
           (next == nullptr ? std::string("none: no queued file has an attempt left")
                            : describe_entry(*next) + ": " + when_taken(*next, live)) +
           "\n";
  }
  const SendLog log = read_send_log(station);
  if (log.records.empty()) {
    out += "calls      none in send.log\n";
  } else {
    // Capped so that the heading tells the number really listed: with 3 records and recent_calls
    // at 5 it says "the last 3".
    const std::size_t shown = std::min(recent_calls, log.records.size());
    out += "calls      the last " + std::to_string(shown) + " of send.log:\n";
    char header[128];
    // These widths must match the rows of format_last_send_records, or the columns shift. The line
    // takes 64 characters of the 128.
    std::snprintf(header, sizeof header, "%-10s %-5s %-3s %-6s %-20s %-8s %s\n", "DATE", "TIME",
                  "DIR", "RESULT", "NUMBER", "DURATION", "LABEL");
    out += header + format_last_send_records(log, recent_calls);
  }
  return out;
}

std::string status_json(StationDir& station, const LiveStation& live,
                        const std::vector<QueueEntry>& queue, std::size_t recent_calls) {
  JsonObject o;
  o.add_string("directory", station.dir()).add_bool("running", live.running);
  o.add_string_or_null("pid", live.pid);
  if (live.has_status) {
    JsonObject fields;
    for (const auto& [key, value] : live.status) fields.add_string(key, value);
    o.add_json("status", fields.text());
  } else {
    o.add_null("status");
  }
  // True for the case format_status words as "ended without stopping": a status is there, no
  // station holds the lock, and the last state is not "stopped".
  o.add_bool("stale", live.has_status && !live.running && live.value("state") != "stopped");
  const QueueCounts counts = count_queue(queue);
  o.add_number("queue_files", std::int64_t(counts.files));
  o.add_number("due_now", std::int64_t(counts.due_now));
  o.add_number("failed", std::int64_t(counts.failed));
  if (const QueueEntry* next = next_due(queue)) {
    JsonObject n;
    n.add_string("name", next->name).add_string("number", next->number);
    n.add_string("type", next->download ? "download" : "upload").add_string("label", next->label);
    n.add_bool("due_now", next->due_now).add_bool("tried", next->tried());
    // A send_after of 0 means at once and is no date, so it is passed on as empty instead of being
    // formatted.
    n.add_string_or_null("send_after",
                         next->send_after == 0 ? "" : format_dos_date_time(next->send_after));
    n.add_string("when", when_taken(*next, live));
    o.add_json("next", n.text());
  } else {
    o.add_null("next");
  }
  const SendLog log = read_send_log(station);
  std::vector<std::string> calls;
  // The sizes are unsigned, so the test must come before the subtraction. With 12 records and
  // recent_calls at 5 the loop starts at index 7; with 3 records it starts at 0.
  const std::size_t first =
      log.records.size() > recent_calls ? log.records.size() - recent_calls : 0;
  for (std::size_t i = first; i < log.records.size(); ++i) {
    calls.push_back(send_record_json(log.records[i]));
  }
  o.add_json("recent_calls", json_inline_array(calls));
  return o.text() + "\n";
}

}  // namespace qrv::tools

// The status file of a running station: what it is doing now, for
// `qrv-msg status` and for anyone who watches a station.
//
// The windowed station keeps the file `qrvw.status` in its directory. The
// name is no DOS 8.3 name, so no search of a station ever finds it. The file
// is replaced in one step (written under a temporary name, then renamed), so
// a reader always sees a whole one: at every change of phase (start-up, idle,
// a call, a transfer, its end, the stop) and, during a transfer, at most
// about once a second. It is not flushed to the disk: it only ever says what
// is current, and a crash makes it stale in any case.
//
// A station that ends cleanly leaves "state=stopped"; one that was killed
// leaves whatever it wrote last. So whether a station runs is told by its
// lock (station_lock.h), never by this file alone.
//
// The format: plain text lines "key=value" (a line beginning with "#" is a
// comment), the keys in the order below, each at most once. Readers pass over
// keys they do not know, so keys may be added. Times are the station's local
// time, "YYYY-MM-DD HH:MM:SS".
//
//   format=1
//   started=TIME            when the station started
//   updated=TIME            when this file was written
//   state=S                 starting | idle | call | stopped
//   stopped=TIME            (stopped) when the station stopped
//   next_new_scan=TIME      (idle) about when the next new-files scan comes
//   next_full_scan=TIME     (idle) about when the next full scan comes
//   call=originating        (call) this station's own call, or "answering"
//   call_started=TIME       (call)
//   queue_file=NAME         (originating) the queued file of the call
//   number=N                (originating) the number dialled
//   request=upload          (originating) or "download"
//   label=L                 (originating) the label send.log will show
//   transfer=sending        (call, once a transfer began) sending, receiving,
//                           then sent, received or failed
//   file=NAME               the file sent or received into (DOS name)
//   window=N                frames to a window
//   blocks=N                128-byte blocks done
//   blocks_total=N          (sending) the blocks of the whole file
//   transfer_started=TIME
//   bytes_per_second=N      after the first window: the rate so far
//   seconds_left=N          (sending, after the first window) at that rate
//   last_call=originating   the last call that ended, or "answering"
//   last_call_ended=TIME
//   last_call_file=NAME     its queued file, or the file it received or served
//   last_call_number=N      (originating)
//   last_call_result=R      delivered, no connection, failed (originating);
//                           received, served, failed, no transfer (answering)
//
// A value never holds a byte below 32 or above 126: the writer puts "?" for
// each, so every field stays on its line.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qrv::hosted {

inline constexpr const char* station_status_name = "qrvw.status";
inline constexpr const char* station_status_format = "1";
// The log of answered calls the windowed station appends to (win/call_log.h),
// beside its status file and under a name no DOS search matches either.
inline constexpr const char* station_calls_log_name = "qrvw-calls.log";

using StatusFields = std::vector<std::pair<std::string, std::string>>;

std::string format_station_status(const StatusFields& fields);
// The key=value lines of `text`; other lines are passed over.
StatusFields parse_station_status(std::string_view text);
// The value of `key`, or "" when the fields have none.
std::string status_value(const StatusFields& fields, std::string_view key);

// Writes the file into `dir`, replacing the one there in one step. "" on
// success, else the reason.
std::string write_station_status(const std::string& dir, const StatusFields& fields);

}  // namespace qrv::hosted

// The log of answered calls: `qrvw-calls.log` in the station directory.
//
// The engine logs a station's own calls (send.log) and the files it served
// (mailbox.log), but not who called it and what came of it. This log has one
// line for every answered call, appended when the call has ended. The name is
// no DOS 8.3 name, so no search of a station ever finds it. The format is
// plain text: the local time the call began, then blank-separated fields
// key=value in this order, each only where it applies. For example (one line
// each in the file, wrapped here):
//
//   2026-12-20 16:30:05 seconds=42 rate=14400 request=upload file=I0003
//       result=received blocks=315
//   2026-12-20 16:31:10 seconds=20 rate=14400 request=download user=alice
//       file=bulletin.txt result=served blocks=27
//   2026-12-20 16:32:00 seconds=12 rate=14400 request=download user=bob
//       file=news.txt result=refused reason=user-not-allowed
//
//   seconds   how long the call took, from the ring to the hangup
//   rate      the rate of the connection (none: it never connected)
//   request   upload, download or none (the caller named no command)
//   user      (download) the user the caller named, as it sent it
//   file      (upload) the incoming file it went into; (download) the file
//             the caller asked for, as it asked
//   result    received, served, refused, failed (the transfer began but did
//             not end well, or the upload had no incoming file to go into),
//             no-command, no-connection (no CONNECT after the answer, or the
//             ring stopped first)
//   blocks    blocks of 128 bytes that went over the line
//   reason    (refused) bad-request (the request's check value is wrong),
//             user-not-allowed (not in the user file), file-not-found (not
//             in the mailbox), not-a-message-file
//
// What the caller sent may hold any byte: in the log, every byte outside the
// printable ASCII range and every blank becomes "?", so a caller can never add
// a line or a field of its own. Keys may be added at the end of a line.
#pragma once

#include <cstdint>
#include <string>

#include "engine/primitives.h"
#include "hosted/station_status.h"
#include "platform/loop/loop.h"

namespace qrv::win {

inline constexpr const char* call_log_name = hosted::station_calls_log_name;

// What one answered call did, as the work reports tell it.
struct AnsweredCall {
  enum class Request { none, upload, download };
  std::string started;  // local time, "YYYY-MM-DD HH:MM:SS"
  std::int64_t seconds = 0;
  std::int32_t rate = 0;  // 0: never connected
  Request request = Request::none;
  std::string user, file;
  std::string refusal;  // the reply the caller was refused with
  bool transfer_started = false;
  bool transfer_done = false;
  std::int16_t blocks = 0;
};

// The log line of a call, with its line end.
std::string call_log_line(const AnsweredCall& call);

class CallLog {
 public:
  CallLog(loop::Loop& loop, std::string directory);

  // Takes every work report; only those of answered calls count.
  void report(const engine::WorkReport& report);

  // The reason of a write that failed since the last call, once; null when
  // none did.
  const char* new_write_error();

 private:
  loop::Loop& loop_;
  std::string directory_;
  bool answering_ = false;
  loop::micros started_us_ = 0;
  AnsweredCall call_;
  std::string write_error_;
  bool write_error_new_ = false;
};

}  // namespace qrv::win

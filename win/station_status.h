// What the windowed station publishes about its work: the status file of
// hosted/station_status.h, in the station's directory.
//
// How it is driven: the scheduler calls starting() on its first tick, idle()
// at the end of every tick after a good start-up, and stopped() when the
// window closes; the platform hands it every work report of the engine
// (report()). Each of them changes the state and writes the file at once,
// except the report of a window of blocks, which writes at most once a
// second, and idle(), which writes only when the state or the forecast of
// the next scans changed. Nothing here waits, and nothing reaches the console
// or the line.
//
// The number and label of an originating call come from its queued file,
// read once at the call's start; the size of a file being sent is taken once
// at the transfer's start. Both go through the station's own file primitives,
// so the names are resolved as the engine resolves them.
#pragma once

#include <cstdint>
#include <string>

#include "engine/primitives.h"
#include "hosted/host_files.h"
#include "hosted/station_status.h"
#include "platform/loop/loop.h"

namespace qrv::win {

class StationStatus {
 public:
  StationStatus(loop::Loop& loop, hosted::HostFiles& files, std::string directory);

  void starting();
  // The seconds until the scheduler's next new-files scan and full scan, as
  // it reckons them from its idle ticks.
  void idle(std::int64_t new_scan_s, std::int64_t full_scan_s);
  void report(const engine::WorkReport& report);
  void stopped();

  // Files written so far.
  std::uint32_t writes() const { return writes_; }
  // The reason of a write that failed since the last call, once; null when
  // none did. A failed write is tried again at the next change.
  const char* new_write_error();

 private:
  enum class State { starting, idle, call, stopped };
  enum class Transfer { none, sending, receiving, sent, received, failed };

  void call_started(const char* queue_file);
  void transfer_started(const engine::WorkReport& report);
  void call_ended(std::int16_t result);
  void publish();
  hosted::StatusFields fields() const;
  std::string now_text() const;

  loop::Loop& loop_;
  hosted::HostFiles& files_;
  std::string directory_;

  State state_ = State::starting;
  std::string started_, stopped_;
  // The scheduler's forecast, in local seconds; none before its first idle()
  // and right after a call.
  bool forecast_ = false;
  std::int64_t next_new_scan_ = 0, next_full_scan_ = 0;

  bool originating_ = false;
  std::string call_started_, queue_file_, number_, request_, label_;

  Transfer transfer_ = Transfer::none;
  std::string file_, transfer_started_;
  std::int16_t window_frames_ = 0, blocks_ = 0;
  std::int32_t blocks_total_ = -1;  // unknown
  loop::micros transfer_started_us_ = 0;
  std::int64_t bytes_per_second_ = -1;  // not measured yet

  std::string last_call_, last_call_ended_, last_call_file_, last_call_number_, last_call_result_;

  loop::micros last_write_us_ = 0;
  std::uint32_t writes_ = 0;
  std::string write_error_;
  bool write_error_new_ = false;
};

}  // namespace qrv::win

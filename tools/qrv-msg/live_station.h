// The station that runs in a directory, as qrv-msg sees it from outside: its
// lock tells whether it runs, its status file what it is doing
// (hosted/station_status.h).
//
// `status` says whether a station runs, what it is doing now, its last calls
// and what is due next. cancel and retry ask it which queued file the running
// station is in a call with, so that they never change a file in the middle
// of its call.
#pragma once

#include <string>
#include <vector>

#include "hosted/station_status.h"
#include "tools/qrv-msg/station.h"

namespace qrv::tools {

struct LiveStation {
  bool running = false;  // a station holds the directory's lock
  std::string pid;       // its process, "" when unknown
  bool has_status = false;
  hosted::StatusFields status;

  std::string value(const char* key) const { return hosted::status_value(status, key); }
  // The queued file the running station is in a call with now, or "".
  std::string busy_queue_file() const;
};

LiveStation look_at_station(StationDir& station);

// The status report: the station, what it does, its last calls (the last
// `recent_calls` records of send.log, and the last call of the status file)
// and the next queued file due.
std::string format_status(StationDir& station, const LiveStation& live,
                          const std::vector<QueueEntry>& queue, std::size_t recent_calls = 5);
std::string status_json(StationDir& station, const LiveStation& live,
                        const std::vector<QueueEntry>& queue, std::size_t recent_calls = 5);

// The queued file a scan takes next: the first in scan order that is due and
// never failed, else the first due after a failed call, else the one held
// back the least long; null when none will ever be taken.
const QueueEntry* next_due(const std::vector<QueueEntry>& queue);

}  // namespace qrv::tools

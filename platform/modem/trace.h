// A time-stamped record of everything that passes between a station and its
// modem: each byte in both directions and each change of a control line.
//
// Entries are kept in memory (for tests; up to a limit, the oldest going
// first) and can be handed to a writer as they happen (for a user following a
// modem dialogue). format_trace_entry() gives the one-line text form:
//
//     12.345678 >> 41 'A'      a byte from the station
//     12.345900 << 0d          a byte to the station
//     12.400000 DTR 0          a control line from the station
//     12.400000 DCD 1          a control line to the station
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/loop/loop.h"

namespace qrv::modem {

enum class TraceWhat : std::uint8_t { from_station, to_station, dtr, rts, cts, dsr, dcd, ri };

struct TraceEntry {
  loop::micros at_us = 0;
  TraceWhat what = TraceWhat::from_station;
  std::uint8_t value = 0;  // the byte, or 0/1 for a control line
  bool operator==(const TraceEntry&) const = default;
};

std::string format_trace_entry(const TraceEntry& entry);

class Trace {
 public:
  // Keeps the last `max_entries` entries in memory; 0 keeps none.
  explicit Trace(std::size_t max_entries = 0) : max_entries_(max_entries) {}

  void set_writer(std::function<void(const TraceEntry&)> writer) { writer_ = std::move(writer); }
  void record(const TraceEntry& entry);

  const std::deque<TraceEntry>& entries() const { return entries_; }
  // The bytes of one direction, in order (from_station or to_station).
  std::string bytes(TraceWhat direction) const;

 private:
  std::size_t max_entries_;
  std::deque<TraceEntry> entries_;
  std::function<void(const TraceEntry&)> writer_;
};

}  // namespace qrv::modem

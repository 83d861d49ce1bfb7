// The engine's clock on a hosted program: the local time of the loop as the
// engine's clock record.
//
// A DOS date holds the years 1980 to 2107 only (seven bits above 1980). A
// host clock outside that range would pack into a wrong date that compares
// as any other (1970 reads as 2098, so every message queued for later would
// be due at once), so the clock record is held at the nearest end of the
// range instead, and the program says so to its operator.
#pragma once

#include <cstdint>
#include <string>

#include "engine/primitives.h"
#include "platform/loop/loop.h"

namespace qrv::hosted {

// How much of the time a program's clock shows. The windowed station's clock
// has whole seconds, so its records always carry 0 hundredths.
enum class ClockResolution { hundredths, whole_seconds };

inline constexpr int dos_first_year = 1980;
inline constexpr int dos_last_year = 2107;

enum class ClockRange { in_range, before_dos_dates, after_dos_dates };

ClockRange clock_range_of(const loop::LocalTime& time);

// The clock record of `time`; a time outside the DOS range becomes
// 1980-01-01 00:00:00 or 2107-12-31 23:59:58 (the last moment a DOS time,
// with its two-second steps, can hold).
engine::ClockRecord clock_record_of(const loop::LocalTime& time, ClockResolution resolution);

// One short console line for the operator on entering `range` (the line for
// in_range says that the clock is good again).
const char* clock_range_notice(ClockRange range);

// A local time as a count of seconds from 1970-01-01 00:00:00 on the same
// clock, and back: for sums and differences of local times (no time zone is
// involved, so a change of daylight saving time shifts them by its hour).
std::int64_t local_seconds(const loop::LocalTime& time);
loop::LocalTime local_time_of(std::int64_t seconds);

// "YYYY-MM-DD HH:MM:SS".
std::string format_local_time(const loop::LocalTime& time);

}  // namespace qrv::hosted

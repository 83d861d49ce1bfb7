// The resident station's clock: the DOS date and time, and the length of an
// interval in BIOS timer ticks.
//
// The windowed station measures a call from the clock times alone (1/18 s
// units, shorter than a day); the resident station counts real BIOS ticks
// (18.2065 a second) across dates, so a call that passes midnight, or lasts
// longer than a day, is measured right.
#pragma once

#include <cstdint>

#include "engine/primitives.h"
#include "platform/pc/machine.h"

namespace qrv::resident {

// BIOS ticks in one day (86400 s at 1193182 / 65536 ticks a second).
inline constexpr std::int32_t bios_ticks_per_day = 1573040;
// The first and last year the day count knows.
inline constexpr std::uint16_t clock_year_first = 1980;
inline constexpr std::uint16_t clock_year_last = 2099;
// An interval of this many days or more is taken for a damaged clock.
inline constexpr std::int32_t interval_days_max = 2928;

// Days from 1 January 1980 (day 1) to the record's date, by the Gregorian
// calendar; -1 for a year outside 1980..2099 or a month outside 1..12.
std::int32_t day_number(const engine::ClockRecord& record);
// BIOS ticks from midnight to the record's time, to the nearest tick; the
// hundredths count as a second from 50 on.
std::int32_t ticks_of_day(const engine::ClockRecord& record);
// BIOS ticks from `start` to `end`, in 32 bits; -1 when end is earlier than
// start, when the interval is 2928 days or more, or when a date is outside
// the day count.
std::int32_t resident_ticks_between(const engine::ClockRecord& start,
                                    const engine::ClockRecord& end);

// The DOS clock (INT 21h functions 2Ch and 2Ah).
void read_dos_clock(pc::Machine& machine, engine::ClockRecord& record);

}  // namespace qrv::resident

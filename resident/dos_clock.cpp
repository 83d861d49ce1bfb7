#include "resident/dos_clock.h"

namespace qrv::resident {
namespace {

bool leap_year(std::uint16_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days before the first of each month in a year that is not a leap year.
constexpr std::int16_t days_before_month[12] = {0,   31,  59,  90,  120, 151,
                                                181, 212, 243, 273, 304, 334};

}  // namespace

std::int32_t day_number(const engine::ClockRecord& r) {
  if (r.year < clock_year_first || r.year > clock_year_last || r.month < 1 || r.month > 12)
    return -1;
  std::int32_t days = 0;
  for (std::uint16_t year = clock_year_first; year < r.year; ++year)
    days += leap_year(year) ? 366 : 365;
  days += days_before_month[r.month - 1];
  if (r.month > 2 && leap_year(r.year)) days += 1;
  return days + r.day;
}

std::int32_t ticks_of_day(const engine::ClockRecord& r) {
  std::int32_t seconds = r.hour * 3600 + r.minute * 60 + r.second;
  if (r.hundredths >= 50) seconds += 1;
  // 18.2065 ticks a second: 18 whole ones and 13532/65536 of one.
  return seconds * 18 + (seconds * 13532 + 32768) / 65536;
}

std::int32_t resident_ticks_between(const engine::ClockRecord& start,
                                    const engine::ClockRecord& end) {
  const std::int32_t start_day = day_number(start);
  const std::int32_t end_day = day_number(end);
  if (start_day < 0 || end_day < 0) return -1;
  std::int32_t days = end_day - start_day;
  if (days < 0 || days >= interval_days_max) return -1;
  std::int32_t ticks = ticks_of_day(end) - ticks_of_day(start);
  if (ticks < 0) {
    days -= 1;
    if (days < 0) return -1;
    ticks += bios_ticks_per_day;
  }
  // In 32 bits: intervals of more than about 1365 days wrap around, which
  // the call length, the one user, does not mind (it keeps the low bits).
  return std::int32_t(std::uint32_t(days) * std::uint32_t(bios_ticks_per_day) +
                      std::uint32_t(ticks));
}

namespace {

pc::Registers dos_call(pc::Machine& machine, std::uint16_t ax) {
  pc::Registers r;
  r.ax = ax;
  machine.interrupt(0x21, r);
  return r;
}

}  // namespace

void read_dos_clock(pc::Machine& machine, engine::ClockRecord& record) {
  constexpr std::uint16_t get_date = 0x2A00;
  constexpr std::uint16_t get_time = 0x2C00;
  // The date is read before and after the time: when midnight fell between
  // them the time is read again, so that date and time belong together.
  pc::Registers date = dos_call(machine, get_date);
  pc::Registers time = dos_call(machine, get_time);
  const pc::Registers date_after = dos_call(machine, get_date);
  if (date_after.dx != date.dx || date_after.cx != date.cx) {
    date = date_after;
    time = dos_call(machine, get_time);
  }
  record.hundredths = time.dl();
  record.second = time.dh();
  record.minute = time.cl();
  record.hour = time.ch();
  record.day = date.dl();
  record.month = date.dh();
  record.year = date.cx;
}

}  // namespace qrv::resident

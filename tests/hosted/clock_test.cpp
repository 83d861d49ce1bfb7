// The one conversion from the loop's local time to the engine's clock record:
// a host clock outside the years a DOS date holds is held at the nearest end,
// so that packed dates still compare in the order of the times.
#include "hosted/clock.h"

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace qrv::hosted {
namespace {

using engine::Engine;
using loop::LocalTime;

engine::DosDateTime packed(const LocalTime& time) {
  return Engine::pack_dos_date_time(clock_record_of(time, ClockResolution::whole_seconds));
}

TEST(HostClock, TimesOutsideTheDosYearsAreHeldAtTheEnds) {
  struct Case {
    LocalTime host;
    LocalTime held;
    ClockRange range;
  };
  const LocalTime first{1980, 1, 1, 0, 0, 0, 0};
  const LocalTime last{2107, 12, 31, 23, 59, 58, 0};
  const Case cases[] = {
      {{1970, 1, 1, 0, 0, 0, 0}, first, ClockRange::before_dos_dates},
      {{1979, 12, 31, 23, 59, 59, 99}, first, ClockRange::before_dos_dates},
      {{1900, 6, 15, 12, 0, 0, 0}, first, ClockRange::before_dos_dates},
      {first, first, ClockRange::in_range},
      {{1993, 5, 17, 14, 30, 7, 0}, {1993, 5, 17, 14, 30, 7, 0}, ClockRange::in_range},
      {{2107, 12, 31, 23, 59, 59, 0}, {2107, 12, 31, 23, 59, 59, 0}, ClockRange::in_range},
      {{2108, 1, 1, 0, 0, 0, 0}, last, ClockRange::after_dos_dates},
      {{2200, 3, 4, 5, 6, 7, 0}, last, ClockRange::after_dos_dates},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.host.year << "-" << c.host.month << "-" << c.host.day);
    EXPECT_EQ(clock_range_of(c.host), c.range);
    const engine::ClockRecord got = clock_record_of(c.host, ClockResolution::whole_seconds);
    const engine::ClockRecord want = clock_record_of(c.held, ClockResolution::whole_seconds);
    EXPECT_EQ(got.year, want.year);
    EXPECT_EQ(got.month, want.month);
    EXPECT_EQ(got.day, want.day);
    EXPECT_EQ(got.hour, want.hour);
    EXPECT_EQ(got.minute, want.minute);
    EXPECT_EQ(got.second, want.second);
    EXPECT_EQ(got.hundredths, 0);
  }
}

TEST(HostClock, PackedDatesKeepTheOrderOfTheTimes) {
  // The first and last DOS moments: date word 0x0021 (1980-01-01) and 0xFF9F
  // (2107-12-31), time word 0 and 23:59:58.
  EXPECT_EQ(packed({1970, 1, 1, 0, 0, 0, 0}), 0x00210000u);
  EXPECT_EQ(packed({2150, 1, 1, 0, 0, 0, 0}), 0xFF9FBF7Du);
  // A clock before 1980 never reads as later than a message due in 1995, and
  // one after 2107 never as earlier.
  const engine::DosDateTime due_1995 = packed({1995, 6, 1, 12, 0, 0, 0});
  EXPECT_LT(packed({1970, 1, 1, 0, 0, 0, 0}), due_1995);
  EXPECT_LT(packed({1979, 12, 31, 23, 59, 59, 0}), due_1995);
  EXPECT_GT(packed({2108, 1, 1, 0, 0, 0, 0}), due_1995);
  EXPECT_GE(packed({2108, 1, 1, 0, 0, 0, 0}), packed({2107, 12, 31, 23, 59, 59, 0}));
}

TEST(HostClock, NoticesFitOnOneConsoleLine) {
  for (ClockRange range :
       {ClockRange::in_range, ClockRange::before_dos_dates, ClockRange::after_dos_dates}) {
    EXPECT_LT(std::string(clock_range_notice(range)).size(), 38u);
  }
  EXPECT_STRNE(clock_range_notice(ClockRange::before_dos_dates),
               clock_range_notice(ClockRange::after_dos_dates));
}

}  // namespace
}  // namespace qrv::hosted

namespace qrv::hosted {
namespace {

TEST(HostClock, LocalTimesCountInSecondsAcrossMonthsYearsAndLeapDays) {
  struct Case {
    loop::LocalTime time;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {{1970, 1, 1, 0, 0, 0, 0}, 0},           {{1980, 1, 1, 0, 0, 0, 0}, 315532800},
      {{2000, 2, 29, 12, 0, 0, 0}, 951825600}, {{2000, 3, 1, 0, 0, 0, 0}, 951868800},
      {{2024, 5, 1, 12, 0, 0, 0}, 1714564800}, {{2107, 12, 31, 23, 59, 59, 0}, 4354819199},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_seconds(c.time), c.seconds) << format_local_time(c.time);
    EXPECT_EQ(format_local_time(local_time_of(c.seconds)), format_local_time(c.time));
  }
  // Every day of four years, one of them a leap year, follows the one before.
  const std::int64_t start = local_seconds({2023, 12, 31, 23, 59, 59, 0});
  for (std::int64_t day = 0; day < 4 * 366; ++day) {
    const loop::LocalTime before = local_time_of(start + day * 86400);
    const loop::LocalTime after = local_time_of(start + day * 86400 + 1);
    ASSERT_EQ(after.hour * 3600 + after.minute * 60 + after.second, 0);
    ASSERT_EQ(local_seconds(after), local_seconds(before) + 1) << format_local_time(before);
    ASSERT_TRUE(after.day == 1 || after.day == before.day + 1) << format_local_time(after);
  }
  EXPECT_EQ(format_local_time(local_time_of(local_seconds({2024, 2, 28, 23, 59, 59, 0}) + 1)),
            "2024-02-29 00:00:00");
  EXPECT_EQ(format_local_time(local_time_of(local_seconds({2023, 2, 28, 23, 59, 59, 0}) + 1)),
            "2023-03-01 00:00:00");
}

}  // namespace
}  // namespace qrv::hosted

// Byte and string helpers, DOS date and time, intervals, and the file
// primitives as the engine sees them (file_error).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/test_platform.h"

namespace qrv::engine::testing {
namespace {

// Checks the engine's static helpers on fixed inputs, then its clock, path and file methods
// through a Station that supplies a virtual clock and a test disk. Each of those later tests
// builds its own Station. The file tests call a primitive and read file_error straight afterwards,
// because a later primitive sets it again, to zero on success.
TEST(Helpers, TrimRight) {
  struct Case {
    std::string in, out;
  };
  // Only trailing blanks go; a tab stops the trimming, and a text of nothing but blanks becomes
  // empty.
  const Case cases[] = {{"AB  ", "AB"}, {"   ", ""}, {"A\t", "A\t"}, {"", ""}, {" A B ", " A B"}};
  for (const Case& c : cases) {
    // Trimming happens in place, so each case needs a writable copy.
    char text[16];
    std::strcpy(text, c.in.c_str());
    EXPECT_EQ(Engine::trim_right(text), text);
    EXPECT_EQ(std::string(text), c.out) << "'" << c.in << "'";
  }
}

TEST(Helpers, FindChar) {
  // Positions count from 1, which leaves 0 free to mean not found: the dash at index 2 gives 3.
  // The first match wins.
  EXPECT_EQ(Engine::find_char('-', "ab-c"), 3);
  EXPECT_EQ(Engine::find_char('-', "abc"), 0);
  EXPECT_EQ(Engine::find_char('-', "-"), 1);
  EXPECT_EQ(Engine::find_char('-', ""), 0);
  EXPECT_EQ(Engine::find_char('-', "a-b-"), 2);
}

TEST(Helpers, MemoryRuns) {
  const std::uint8_t a[4] = {1, 2, 3, 4};
  const std::uint8_t b[4] = {1, 2, 3, 4};
  const std::uint8_t c[4] = {9, 2, 3, 4};
  const std::uint8_t d[4] = {1, 2, 3, 9};
  // The result is the length of the equal run, not an ordering as with memcmp: equal blocks give
  // the full count and a difference at index 3 gives 3. With a count of 0 the result 0 also means
  // equal.
  EXPECT_EQ(Engine::mem_compare(a, b, 4), 4);
  EXPECT_EQ(Engine::mem_compare(a, c, 4), 0);
  EXPECT_EQ(Engine::mem_compare(a, d, 4), 3);
  EXPECT_EQ(Engine::mem_compare(a, c, 0), 0);

  // The trailing 7 is a guard that the copy and the fill must leave alone.
  std::uint8_t to[6] = {0, 0, 0, 0, 0, 7};
  // The source comes first and the destination second, the reverse of memcpy.
  Engine::mem_copy(a, to, 4);
  EXPECT_EQ(Engine::mem_compare(a, to, 4), 4);
  EXPECT_EQ(to[4], 0);
  // The fill returns the position just past its last byte.
  EXPECT_EQ(Engine::mem_fill(to, 0xAA, 5), to + 5);
  EXPECT_EQ(to[4], 0xAA);
  EXPECT_EQ(to[5], 7);
}

TEST(Helpers, AsciiCaseChangesOnlyLetters) {
  // Every byte: only the 26 letters of each case change, so the neighbours of
  // the letters ('@', '[', '`', '{') and bytes above 127 stay as they are.
  for (int b = 0; b < 256; ++b) {
    const char c = char(b);
    const bool upper = b >= 'A' && b <= 'Z';
    const bool lower = b >= 'a' && b <= 'z';
    EXPECT_EQ(Engine::upper_case(c), lower ? char(b - 32) : c) << b;
    EXPECT_EQ(Engine::lower_case(c), upper ? char(b + 32) : c) << b;
  }
  EXPECT_TRUE(Engine::equal_ignoring_case("Guest 01", "gUEST 01", 8));
  EXPECT_TRUE(Engine::equal_ignoring_case("GUEST", "guesT", 6)) << "the NULs match too";
  // '[' and '{' differ by 32, just as a letter's two cases do, so a comparison that only masked
  // that bit would wrongly match them.
  EXPECT_FALSE(Engine::equal_ignoring_case("GUEST[", "guest{", 6));
  EXPECT_FALSE(Engine::equal_ignoring_case("GUES", "GUEST", 5));
  EXPECT_TRUE(Engine::equal_ignoring_case("abc", "xyz", 0));
}

TEST(Helpers, ParseNumber) {
  struct Case {
    const char* text;
    std::int16_t short_value;
    std::int32_t long_value;
  };
  // Leading blanks are skipped but a tab is not, a sign must touch its digits, and a leading zero
  // does not mean octal. The 16-bit form wraps: 38400 - 65536 = -27136.
  const Case cases[] = {
      {"12", 12, 12},
      {"  -12x", -12, -12},
      {"+5", 5, 5},
      {"abc", 0, 0},
      {"", 0, 0},
      {"2400  ", 2400, 2400},
      {"038400", -27136, 38400},
      {"70000", 4464, 70000},
      {"- 3", 0, 0},
      {"\t7", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from 99 proves that text without a number stores 0 rather than leaving the variable
    // alone.
    std::int16_t s = 99;
    std::int32_t l = 99;
    EXPECT_EQ(Engine::parse_number(c.text, s), c.text);
    Engine::parse_number(c.text, l);
    EXPECT_EQ(s, c.short_value);
    EXPECT_EQ(l, c.long_value);
  }
}

ClockRecord clock(int year, int month, int day, int hour, int minute, int second) {
  return ClockRecord{0,
                     std::uint8_t(second),
                     std::uint8_t(minute),
                     std::uint8_t(hour),
                     std::uint8_t(day),
                     std::uint8_t(month),
                     std::uint16_t(year)};
}

TEST(DateTime, PackDosDateTime) {
  // The date is the high word: (1993 - 1980) << 9 | 5 << 5 | 17 = 0x1AB1. The time is the low
  // word, 14 << 11 | 30 << 5 | 29 = 0x73DD, with seconds halved and rounded down.
  EXPECT_EQ(Engine::pack_dos_date_time(clock(1993, 5, 17, 14, 30, 59)), 0x1AB173DDu);
  EXPECT_EQ(Engine::pack_dos_date_time(clock(1993, 12, 31, 23, 59, 58)), 0x1B9FBF7Du);
  EXPECT_EQ(Engine::pack_dos_date_time(clock(1980, 1, 1, 0, 0, 1)), 0x00210000u);
  ClockRecord with_hundredths = clock(1993, 5, 17, 14, 30, 59);
  with_hundredths.hundredths = 99;
  EXPECT_EQ(Engine::pack_dos_date_time(with_hundredths), 0x1AB173DDu);
}

TEST(DateTime, WindowedTicksBetweenCountsEighteenthsAcrossMidnight) {
  struct Case {
    ClockRecord start, end;
    std::int32_t units;
  };
  // One second is 18 units, so 20 seconds across midnight give 360 and one minute gives 1080.
  const Case cases[] = {
      {clock(1993, 5, 17, 23, 59, 50), clock(1993, 5, 18, 0, 0, 10), 360},
      {clock(1993, 5, 17, 10, 0, 0), clock(1993, 5, 17, 10, 1, 0), 1080},
      {clock(1993, 5, 17, 10, 0, 0), clock(1993, 5, 17, 10, 0, 0), 0},
      // The dates are not looked at.
      {clock(1993, 5, 17, 10, 0, 0), clock(1993, 6, 17, 10, 0, 1), 18},
  };
  for (const Case& c : cases) EXPECT_EQ(ticks_between(c.start, c.end), c.units);
}

TEST(DateTime, TheEngineTakesTimeFromThePlatform) {
  Station s;
  // The virtual clock starts at 1993-05-17 14:30:00.
  EXPECT_EQ(s.engine.current_dos_date_time(), 0x1AB173C0u);
  // Second 59 is stored as 29, so only the low five bits change, from 0xC0 to 0xDD in the last
  // byte.
  s.world.run_for(loop::s_to_us(59));
  EXPECT_EQ(s.engine.current_dos_date_time(), 0x1AB173DDu);
  const ClockRecord a = clock(1993, 5, 17, 23, 59, 50);
  const ClockRecord b = clock(1993, 5, 18, 0, 0, 10);
  EXPECT_EQ(s.engine.ticks_between(a, b), 360);
}

TEST(DataPath, BaseDirGoesInFrontAndOverlongPathsAreRefused) {
  Station s;
  char path[Engine::path_capacity];
  EXPECT_EQ(s.engine.data_path(path, "CNTI"), 0);
  EXPECT_STREQ(path, "CNTI");
  ASSERT_EQ(s.engine.set_base_dir("C:\\DATA\\"), 0);
  EXPECT_EQ(s.engine.data_path(path, "send.log"), 0);
  EXPECT_STREQ(path, "C:\\DATA\\send.log");
  // A refused path leaves the buffer empty, so no truncated name can be opened by mistake.
  EXPECT_EQ(s.engine.data_path(path, std::string(200, 'x').c_str()), -1);
  EXPECT_STREQ(path, "");
  // A refused base directory leaves the earlier one in force.
  EXPECT_EQ(s.engine.set_base_dir(std::string(100, 'd').c_str()), -1);
  EXPECT_STREQ(s.engine.base_dir, "C:\\DATA\\");
}

TEST(Files, FileErrorFollowsEveryPrimitive) {
  Station s;
  Engine& e = s.engine;
  s.platform.write_host_file("DATA", "0123456789");

  e.file_open("MISSING");
  EXPECT_NE(e.file_error, 0);

  const std::int16_t handle = e.file_open("data");  // names are found without regard to case
  ASSERT_EQ(e.file_error, 0);
  char buffer[32];
  EXPECT_EQ(e.file_read(handle, buffer, 4), 4);
  EXPECT_EQ(e.file_error, 0);
  // Origin 2 seeks from the end, and the result is the new position, here the file's length of 10.
  EXPECT_EQ(e.file_seek(handle, 0, 2), 10);
  EXPECT_EQ(e.file_read(handle, buffer, 4), 0) << "end of file";
  EXPECT_EQ(e.file_error, 0) << "end of file is no failure";
  e.file_close(handle);
  EXPECT_EQ(e.file_error, 0);

  e.file_delete("DATA");
  EXPECT_EQ(e.file_error, 0);
  EXPECT_FALSE(s.platform.host_file_exists("DATA"));
  e.file_delete("DATA");
  EXPECT_NE(e.file_error, 0);
}

TEST(Files, AShortWriteOnAFullDiskSetsFileError) {
  Station s;
  Engine& e = s.engine;
  const std::int16_t handle = e.file_create("I0000", 0);
  ASSERT_EQ(e.file_error, 0);
  // The disk takes 100 of the 128 bytes, so the write is cut short rather than refused outright.
  s.platform.disk().limit_write_bytes(100);
  std::uint8_t block[128] = {};
  e.file_write(handle, block, 128);
  EXPECT_NE(e.file_error, 0);
  e.file_close(handle);
}

TEST(Files, TheQueueSearchFindsOnlyNamesWithoutExtensionBeginningWithO) {
  Station s;
  Engine& e = s.engine;
  for (const char* name : {"OA1", "O12345", "OA1.TXT", "XO1"})
    s.platform.write_host_file(name, "x");
  // The directory's name fits the pattern too, but a search with attribute 0 must pass over it.
  std::filesystem::create_directory(s.platform.root() + "/O1");

  std::vector<std::string> found;
  FindRecord record{};
  // file_error is the loop's only end signal, so the body must not call another file primitive
  // before find_next.
  for (e.find_first("O*.", 0, record); e.file_error == 0; e.find_next(record)) {
    found.push_back(record.name());
    EXPECT_EQ(record.size(), 1u);
  }
  // The search promises no order, so the names are sorted before comparing.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"O12345", "OA1"}));
  EXPECT_NE(e.file_error, 0) << "the search ends with file_error set";
}

}  // namespace
}  // namespace qrv::engine::testing

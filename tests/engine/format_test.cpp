// The engine's formatter, against the host's standard formatter for the
// conversions they share, and for its bounds.
#include "engine/format.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

// Some cases are formats no compiler check would accept; that is the point.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

namespace qrv::engine {
namespace {

// Exercises the engine's formatter in its buffer and callback forms. Two variadic wrappers print
// into 300-byte buffers, one through format_text_v and one through vsnprintf, so a test can feed
// both the same format and value and compare the strings. Bounds, unknown conversions and the
// callback form are checked against literal results instead, through format_text directly or
// through a collector that appends each character to a string.
std::string ours(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string ours(const char* format, ...) {
  char out[300];
  va_list args;
  va_start(args, format);
  const std::size_t n = format_text_v(out, sizeof out, format, args);
  va_end(args);
  // The returned count must equal the length up to the first NUL, so this check rides along with
  // each call. A %c of 0 would break it, which is why that case goes through the collector.
  EXPECT_EQ(n, std::string(out).size());
  return out;
}

std::string standard(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string standard(const char* format, ...) {
  char out[300];
  va_list args;
  va_start(args, format);
  std::vsnprintf(out, sizeof out, format, args);
  va_end(args);
  return out;
}

TEST(Format, IntegerConversionsMatchTheStandardFormatter) {
  // The list mixes flags that interact: a precision switches off zero padding, so %06.2d of 7 is
  // four blanks and 07, and %.0d of 0 prints nothing while %#.0o of 0 still prints 0.
  const char* formats[] = {"%d",      "%5d",    "%-5d|",  "%05d",   "%.2d",  "%.4d",  "%+d",
                           "% d",     "%u",     "%X",     "%x",     "%4X",   "%.0d",  "%8.3d",
                           "%-8.3d|", "%i",     "%o",     "%#o",    "%#.0o", "%#5o",  "%#x",
                           "%#X",     "%#08x",  "%#.3x",  "%-#8X|", "%+05d", "% 06i", "%#.0x",
                           "%+.0d",   "%06.2d", "%#-6o|", "%hu",    "%ho",   "%hx"};
  // The values reach both ends of the signed 16-bit range and the top of the unsigned one, where
  // the h conversions narrow: -7 under %hu is 65529.
  const int values[] = {0, 1, 7, -7, 42, -42, 99, 100, 1000, 9999, 12345, -32768, 32767, 65535};
  for (const char* f : formats) {
    for (int v : values) {
      SCOPED_TRACE(std::string(f) + " of " + std::to_string(v));
      EXPECT_EQ(ours(f, v), standard(f, v));
    }
  }
}

TEST(Format, StringCharacterAndLongConversions) {
  struct Case {
    std::string got;
    std::string want;
  };
  const std::string fifty_five(55, 'n');
  // Expected texts are written out by hand. A star takes its number from the arguments before the
  // value, so 4, 7, 2, "xyz" is width 4 for 7 and precision 2 for the string; %hd keeps 16 bits,
  // 70000 - 65536 = 4464.
  const Case cases[] = {
      {ours("%s|%c|%%", "abc", 'z'), "abc|z|%"},
      {ours("%.50s", fifty_five.c_str()), std::string(50, 'n')},
      {ours("%8.8s|", "guest"), "   guest|"},
      {ours("%8.8s|", "administrator"), "administ|"},
      {ours("%-6s|", "ab"), "ab    |"},
      {ours("%*d|%.*s", 4, 7, 2, "xyz"), "   7|xy"},
      {ours("%ld %lu", 100000L, 4000000000UL), "100000 4000000000"},
      {ours("%hd", 70000), "4464"},
      {ours(" X1 ERROR %X\n", 0x20u), " X1 ERROR 20\n"},
      {ours("%d-%.2d-%.2d  %.2d:%.2d  %s %.2d:%.2d  ", 1993, 5, 7, 9, 3, "0123456", 1, 58),
       "1993-05-07  09:03  0123456 01:58  "},
      {ours("%s|%u\r", "dnl guest   report", 49859u), "dnl guest   report|49859\r"},
      {ours("%.4d", 1), "0001"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, OutputIsBoundedAndAlwaysTerminated) {
  char out[10];
  std::memset(out, '#', sizeof out);
  // The result is the number of characters stored, 9 plus the terminator in 10 bytes. snprintf
  // would return the full length, 20.
  EXPECT_EQ(format_text(out, sizeof out, "%s and more", "a long text"), 9u);
  EXPECT_STREQ(out, "a long te");

  char one[1] = {'#'};
  EXPECT_EQ(format_text(one, 1, "abc"), 0u);
  EXPECT_EQ(one[0], '\0');

  char guard[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(format_text(guard, 0, "abc"), 0u);
  EXPECT_EQ(guard[0], '#') << "capacity 0 stores nothing";
}

TEST(Format, LongOctalAndTheCountSoFar) {
  EXPECT_EQ(ours("%lo %#lo %#lx", 4000000000UL, 8UL, 65536UL),
            standard("%lo %#lo %#lx", 4000000000UL, 8UL, 65536UL));
  // Starting at -1 shows whether each count was really stored, since no count can be negative.
  int count = -1;
  short short_count = -1;
  long long_count = -1;
  // Each %n form needs a target of its own width. The counts are 2 after "ab", 4 after "cd" and 9
  // after the five-wide 7; %n itself prints nothing.
  EXPECT_EQ(ours("ab%ncd%hn%5d%ln|", &count, &short_count, 7, &long_count), "abcd    7|");
  EXPECT_EQ(count, 2);
  EXPECT_EQ(short_count, 4);
  EXPECT_EQ(long_count, 9);
  // In a buffer too small the count is of what was formatted, as with snprintf.
  char small[4];
  format_text(small, sizeof small, "abcdef%n", &count);
  EXPECT_EQ(count, 6);
}

// format_to, collecting what it is given.
struct Collected {
  std::string text;
  int result = 0;
};
Collected collected(const char* format, ...) {
  Collected c;
  va_list args;
  va_start(args, format);
  // The context pointer is the string itself, so the lambda needs no capture and NUL characters
  // are kept.
  c.result =
      format_to_v([](void* context, char ch) { static_cast<std::string*>(context)->push_back(ch); },
                  &c.text, format, args);
  va_end(args);
  return c;
}

TEST(Format, FormatToGivesEveryCharacterWithoutABound) {
  const std::string long_text(500, 'q');
  const Collected a = collected("<%s> %d%c", long_text.c_str(), -12, 0);
  EXPECT_EQ(a.text, "<" + long_text + "> -12" + std::string(1, '\0'));
  // 1 + 500 + 2 + 3 + 1 = 507: the bracket, the long text, "> ", "-12" and the NUL from %c.
  EXPECT_EQ(a.result, 507);
  const Collected b = collected("%#x %-4s|%%", 0xBEEFu, "ab");
  EXPECT_EQ(b.text, "0xbeef ab  |%");
  EXPECT_EQ(b.result, 13);
}

TEST(Format, FormatToStopsAtAnUnknownConversionWithMinusOne) {
  struct Case {
    const char* format;
    const char* given;
  };
  // Text produced before the bad conversion stays delivered, and nothing after it is formatted. A
  // format that ends inside a conversion, such as "%l", counts as unknown too.
  const Case cases[] = {
      {"ab%qcd", "ab"}, {"%d then %y %d", "7 then "}, {"%5.2k", ""}, {"end%", "end"}, {"%l", ""},
      {"%-08", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const Collected got = collected(c.format, 7, 8);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.text, c.given);
  }
}

// The buffer form differs from format_to_v here: it carries on after an unknown conversion and
// returns a normal count instead of -1.
TEST(Format, UnknownConversionsAreCopiedAsTheyStand) {
  EXPECT_EQ(ours("a%qb"), "a%qb");
  char out[20];
  EXPECT_EQ(format_text(out, sizeof out, "end%"), 4u);
  EXPECT_STREQ(out, "end%");
}

}  // namespace
}  // namespace qrv::engine

// Resident code without side effects that the DOS test program runs in DOS
// and the host test on the host: the same lines must come out of both builds
// (16-bit code gets 32-bit arithmetic and variable arguments wrong first).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "engine/format.h"
#include "resident/dos_clock.h"
#include "resident/speaker.h"
#include "resident/video.h"

namespace qrv::tests {

// Formats with format_to into `line` (the teletype's formatter); the result
// goes in front.
inline void format_case(char* line, std::uint16_t capacity, const char* format, ...) {
  char formatted[120];
  struct Sink {
    char* text;
    std::uint16_t capacity;
    std::uint16_t length;
  } sink{formatted, sizeof formatted, 0};
  va_list args;
  va_start(args, format);
  const int n = engine::format_to_v(
      [](void* context, char c) {
        auto& s = *static_cast<Sink*>(context);
        if (s.length + 1 < s.capacity) s.text[s.length++] = c;
      },
      &sink, format, args);
  va_end(args);
  formatted[sink.length] = 0;
  engine::format_text(line, capacity, "format_to %d [%s]", n, formatted);
}

// Calls emit(context, line) once for each line of the results.
inline void resident_cases(void (*emit)(void* context, const char* line), void* context) {
  using engine::ClockRecord;
  using engine::format_text;
  char line[160];
  const auto out = [&] { emit(context, line); };

  const struct {
    ClockRecord start, end;
  } intervals[] = {
      {{0, 59, 59, 23, 1, 1, 1994}, {0, 1, 0, 0, 2, 1, 1994}},
      {{0, 0, 0, 12, 31, 12, 1995}, {0, 0, 0, 12, 1, 1, 1996}},
      {{0, 0, 0, 10, 5, 5, 1995}, {0, 0, 0, 9, 5, 5, 1995}},
      {{0, 0, 0, 10, 5, 5, 1995}, {0, 0, 1, 10, 5, 5, 1995}},
      {{49, 0, 0, 0, 1, 1, 1980}, {50, 0, 0, 0, 1, 1, 1980}},
      {{0, 0, 0, 0, 28, 2, 2000}, {0, 0, 0, 0, 1, 3, 2000}},
      {{0, 0, 0, 0, 1, 1, 1980}, {0, 0, 0, 0, 1, 1, 1988}},
      {{0, 59, 59, 23, 31, 12, 2099}, {0, 0, 0, 0, 1, 1, 2100}},
      {{0, 0, 0, 0, 1, 1, 1979}, {0, 0, 0, 0, 1, 1, 1980}},
  };
  for (const auto& i : intervals) {
    format_text(line, sizeof line, "ticks_between %u-%u-%u %u:%u:%u.%u %ld days %ld %ld",
                i.start.year, i.start.month, i.start.day, i.end.hour, i.end.minute, i.end.second,
                i.end.hundredths, long(resident::day_number(i.start)),
                long(resident::day_number(i.end)),
                long(resident::resident_ticks_between(i.start, i.end)));
    out();
  }

  format_case(line, sizeof line, "%d|%5u|%-6x|%#o|%#X|%+.3i|% d|%c%c|%.2s|%*d|%%", -12345, 65535u,
              0xBEEFu, 8u, 0x2Au, 7, 42, 'Q', 'R', "xyz", 5, 9);
  out();
  format_case(line, sizeof line, "%ld %lu %lx %#lo %hd %hu", -2147483647L - 1, 4000000000UL,
              0xDEADBEEFUL, 64UL, 70000, 70000u);
  out();
  int count = -1;
  format_case(line, sizeof line, "abc%n", &count);
  out();
  format_text(line, sizeof line, "count %d", count);
  out();
  // An unknown conversion (a literal would not pass the compiler's check).
  const char* unknown = "before %d %q after %d";
  format_case(line, sizeof line, unknown, 1, 2);
  out();

  format_text(line, sizeof line, "tone divisors %u %u %u %u", resident::tone_divisor(2000),
              resident::tone_divisor(1000), resident::tone_divisor(19), resident::tone_divisor(18));
  out();
  format_text(line, sizeof line, "video segments %04X %04X %04X rows %u %u %u %u",
              resident::video_segment(7, 0), resident::video_segment(3, 0x1000),
              resident::video_segment(3, 0), resident::screen_rows(0), resident::screen_rows(24),
              resident::screen_rows(49), resident::screen_rows(0x46));
  out();
}

}  // namespace qrv::tests

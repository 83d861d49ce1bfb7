// Engine code that the DOS test program runs on DOS and the host test runs on
// the host: the same lines of text must come out of both builds. The cases
// lean on what a 16-bit build may get wrong: 32-bit arithmetic, variable
// arguments, tables read through the data segment, string handling.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/engine.h"
#include "engine/format.h"

namespace qrv::tests {

// Calls emit(context, line) once for each line of the results.
inline void engine_cases(void (*emit)(void* context, const char* line), void* context) {
  using engine::Engine;
  using engine::format_text;
  char line[160];
  const auto out = [&] { emit(context, line); };

  static std::uint8_t data[1000];
  for (std::size_t i = 0; i < sizeof data; ++i) data[i] = std::uint8_t(i * i + 3);
  format_text(line, sizeof line, "block_check 123456789 %04X, empty %04X, 128 %04X, 1000 %04X",
              Engine::block_check("123456789", 9), Engine::block_check("", 0),
              Engine::block_check(data, 128), Engine::block_check(data, 1000));
  out();

  format_text(line, sizeof line, "[%d|%5d|%-5d|%05d|%i|%+d|% d|%%]", -42, 7, 7, -7, 32767, 5, 5);
  out();
  format_text(line, sizeof line, "[%u|%x|%X|%04x|%hd|%hu]", 65535u, 0xBEEFu, 0xBEEFu, 0x1Fu,
              short(-1), static_cast<unsigned short>(40000));
  out();
  format_text(line, sizeof line, "[%ld|%lu|%lx|%8ld|%-11ld|]", -100000L, 4000000000UL, 0xDEADBEEFUL,
              123456L, -2147483647L - 1);
  out();
  format_text(line, sizeof line, "[%c%c%c|%s|%.3s|%8s|%-8s|%*d|%.*d]", 'Q', 'R', 'V', "text",
              "abcdef", "right", "left", 6, 42, 4, 7);
  out();
  char small[10];
  const std::size_t stored = format_text(small, sizeof small, "%s and more", "a long text");
  format_text(line, sizeof line, "bounded %u [%s]", unsigned(stored), small);
  out();

  std::int16_t n16 = 0;
  std::int32_t n32 = 0;
  const char* rest16 = Engine::parse_number("-12345x", n16);
  const char* rest32 = Engine::parse_number("1234567890 ", n32);
  format_text(line, sizeof line, "parse %d [%s] %ld [%s]", n16, rest16, long(n32), rest32);
  out();

  const engine::ClockRecord end_of_1993{0, 58, 59, 23, 31, 12, 1993};
  const engine::ClockRecord before{0, 59, 59, 23, 1, 1, 1994};
  const engine::ClockRecord after{0, 1, 0, 0, 2, 1, 1994};
  format_text(line, sizeof line, "date_time %08lX ticks %ld",
              static_cast<unsigned long>(Engine::pack_dos_date_time(end_of_1993)),
              long(engine::ticks_between(before, after)));
  out();

  char text[] = "trailing   ";
  Engine::trim_right(text);
  format_text(line, sizeof line, "trim [%s] find %d compare %u", text,
              Engine::find_char('i', "trailing"), unsigned(Engine::mem_compare("abc", "abd", 3)));
  out();
}

}  // namespace qrv::tests

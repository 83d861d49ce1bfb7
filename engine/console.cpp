// Console helpers on con_putc.
#include <cstdarg>

#include "engine/engine.h"

namespace qrv::engine {

std::int16_t Engine::con_write(const char* s) {
  for (; *s != '\0'; ++s) con_putc(std::uint8_t(*s));
  return 0;
}

std::int16_t Engine::con_line(const char* s) {
  con_write(s);
  con_putc('\n');
  return 0;
}

std::int16_t Engine::con_printf(const char* format, ...) {
  char text[con_printf_capacity];
  va_list args;
  va_start(args, format);
  const std::size_t count = format_text_v(text, sizeof text, format, args);
  va_end(args);
  // Written up to the first NUL, as a formatted C string is: a %c of 0 ends
  // the output there.
  con_write(text);
  return std::int16_t(count);
}

std::int16_t Engine::con_print_int(std::int16_t n) {
  con_printf("%d", n);
  return 0;
}

}  // namespace qrv::engine

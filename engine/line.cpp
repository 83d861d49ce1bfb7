// Line helpers: sending with CR before LF, paced sending, the trace echo,
// draining the line and collecting a reply. They are built only on the
// platform primitives and behave the same in both programs.
#include "engine/engine.h"

namespace qrv::engine {

namespace {

constexpr std::int16_t line_feed = 10;
constexpr std::int16_t carriage_return = 13;

bool is_printable(std::int16_t c) {
  return c >= 32 && c <= 126;
}

}  // namespace

void Engine::com_set_trace(std::int16_t on) {
  trace_flag_ = on;
  platform_.com_trace_changed(on);
}

void Engine::com_port_opened() {
  speed_lock_ = 0;
  com_set_trace(0);
}

std::int16_t Engine::com_put_char(std::int16_t c) {
  c = std::int16_t(c & 0xFF);
  // The CR is not echoed, so a line end shows as a single '?'.
  if (c == line_feed) com_put_byte(carriage_return);
  const std::int16_t result = com_put_byte(c);
  if (trace_flag_ != 0) con_putc(is_printable(c) ? c : '?');
  return result;
}

std::int16_t Engine::com_send(const char* s) {
  for (; *s != '\0'; ++s) com_put_char(std::uint8_t(*s));
  return 0;
}

std::int16_t Engine::com_send_paced(const char* s) {
  for (; *s != '\0'; ++s) {
    delay_ticks(1);
    com_put_char(std::uint8_t(*s));
  }
  return 0;
}

std::int16_t Engine::com_get_byte_echo(std::int16_t ticks) {
  const std::int16_t b = com_get_byte(ticks);
  if (trace_flag_ != 0 && b >= 0) {
    if (is_printable(b)) {
      con_putc(b);
    } else {
      con_putc('[');
      con_print_int(b);
      con_putc(']');
    }
  }
  return b;
}

std::int16_t Engine::com_drain(std::uint16_t n) {
  std::uint16_t drained = 0;
  while (n != 0) {
    if (com_get_byte(2) == -1) {
      if (trace_flag_ != 0 && drained > 0) con_printf("{%u}", unsigned(drained));
      return -1;
    }
    ++drained;
    --n;
  }
  if (trace_flag_ != 0 && drained > 0) con_printf("{%u+}", unsigned(drained));
  return 0;
}

std::int16_t Engine::com_read_reply(char* buf, std::int16_t size, std::int16_t stop,
                                    std::int16_t idle_limit, std::int16_t wait_ticks,
                                    ReplyMode mode) {
  // Every caller passes a buffer of its own fixed size, with room for one
  // character and its terminator at least.
  engine_assert(size >= 2);
  buf[0] = '\0';

  // The wait for the first byte: one-tick polls, the cancel key looked at
  // after every empty one.
  std::int16_t c = 0;
  for (std::int16_t idle = 0;;) {
    c = com_get_byte_echo(1);
    if (c == stop) return 0;
    if (c != -1) break;
    ++idle;
    if (idle >= idle_limit) return 0;
    const std::int16_t key = key_poll();
    if (mode == ReplyMode::escape_cancels && key == key_escape) return -1;
    if (mode == ReplyMode::space_cancels && key == key_space) return -2;
  }

  // Once the first byte has come no key cancels the collection.
  std::int16_t count = 0;
  buf[count++] = char(c);
  while (count < size - 1) {
    c = com_get_byte_echo(wait_ticks);
    if (c == -1 || c == stop) break;
    buf[count++] = char(c);
  }
  buf[count] = '\0';
  return count;
}

}  // namespace qrv::engine

// Byte and string helpers.
#include "engine/engine.h"

namespace qrv::engine {

char* Engine::trim_right(char* s) {
  std::size_t length = 0;
  while (s[length] != '\0') ++length;
  while (length > 0 && s[length - 1] == ' ') s[--length] = '\0';
  return s;
}

// Positions count from 1, which leaves 0 for "not found". Adding the result to s lands just behind
// the match, as read_setup needs: in "x-f1" the '-' gives 2, and s + 2 is the 'f'.
std::int16_t Engine::find_char(char c, const char* s) {
  for (std::int16_t i = 0; s[i] != '\0'; ++i) {
    if (s[i] == c) return std::int16_t(i + 1);
  }
  return 0;
}

// The result is the index of the first differing byte, or n when all match, so equality is tested
// against n, not 0.
std::uint16_t Engine::mem_compare(const void* a, const void* b, std::uint16_t n) {
  const auto* pa = static_cast<const std::uint8_t*>(a);
  const auto* pb = static_cast<const std::uint8_t*>(b);
  for (std::uint16_t i = 0; i < n; ++i) {
    if (pa[i] != pb[i]) return i;
  }
  return n;
}

char Engine::upper_case(char c) {
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

char Engine::lower_case(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// A NUL does not end the comparison, so both arguments need n readable bytes.
bool Engine::equal_ignoring_case(const char* a, const char* b, std::uint16_t n) {
  for (std::uint16_t i = 0; i < n; ++i) {
    if (lower_case(a[i]) != lower_case(b[i])) return false;
  }
  return true;
}

// The source comes first, the reverse of memcpy.
void Engine::mem_copy(const void* src, void* dst, std::uint16_t n) {
  const auto* from = static_cast<const std::uint8_t*>(src);
  auto* to = static_cast<std::uint8_t*>(dst);
  for (std::uint16_t i = 0; i < n; ++i) to[i] = from[i];
}

void* Engine::mem_fill(void* dst, std::uint8_t value, std::uint16_t n) {
  auto* to = static_cast<std::uint8_t*>(dst);
  for (std::uint16_t i = 0; i < n; ++i) to[i] = value;
  return to + n;
}

namespace {

// The decimal number at the start of text, in 32 bits (wrapping like the
// 16-bit conversion does in 16).
std::uint32_t parse_decimal(const char* text) {
  while (*text == ' ') ++text;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  std::uint32_t value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10 + std::uint32_t(*text++ - '0');
  // Negating in unsigned arithmetic wraps instead of overflowing. Text without digits gives 0.
  return negative ? std::uint32_t(0) - value : value;
}

}  // namespace

const char* Engine::parse_number(const char* text, std::int16_t& out) {
  // Only the low 16 bits stay: "70000" becomes 4464.
  out = std::int16_t(std::uint16_t(parse_decimal(text)));
  return text;
}

const char* Engine::parse_number(const char* text, std::int32_t& out) {
  out = std::int32_t(parse_decimal(text));
  return text;
}

}  // namespace qrv::engine

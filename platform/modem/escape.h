// The "+++" escape from data mode, as a pure rule over the data bytes the
// station sends and the times they arrive.
//
// Three escape characters (S2) form an escape when the line was silent for the
// guard time (S12, in 1/50 s) before the first, no more than the guard time
// passes between one and the next, and the guard time passes after the third
// without another byte. The escape characters are data like any other and go
// to the far side. A guard time of 0 drops the timing rules: the third escape
// character escapes at once. An S2 above 127 disables the escape.
#pragma once

#include <cstdint>

#include "platform/loop/loop.h"

namespace qrv::modem {

struct EscapeRules {
  loop::micros guard_us = loop::s_to_us(1);
  std::uint8_t escape_char = '+';
  bool enabled() const { return escape_char <= 127; }
};

struct EscapeState {
  int plus_count = 0;
  loop::micros last_byte_us = 0;  // when the last data byte arrived (or data mode began)
  loop::micros last_plus_us = 0;
  bool operator==(const EscapeState&) const = default;
};

// Data mode began (or resumed) at `now_us`: the silence before the first
// escape character counts from here.
EscapeState escape_start(loop::micros now_us);

EscapeState escape_on_byte(const EscapeState& state, std::uint8_t byte, loop::micros now_us,
                           const EscapeRules& rules);

// When the escape would be complete if no further byte comes (forever when no
// escape is under way).
loop::micros escape_due_us(const EscapeState& state, const EscapeRules& rules);

bool escape_complete(const EscapeState& state, loop::micros now_us, const EscapeRules& rules);

}  // namespace qrv::modem

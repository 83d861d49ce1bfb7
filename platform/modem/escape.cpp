/*
 * Follows the escape sequence by value: each data byte turns the old state into a new one, and the
 * caller sets a timer from escape_due_us() and asks escape_complete() when it fires.
 */
#include "platform/modem/escape.h"

namespace qrv::modem {

EscapeState escape_start(loop::micros now_us) {
  EscapeState state;
  state.last_byte_us = now_us;
  state.last_plus_us = now_us;
  return state;
}

EscapeState escape_on_byte(const EscapeState& state, std::uint8_t byte, loop::micros now_us,
                           const EscapeRules& rules) {
  EscapeState next = state;
  next.last_byte_us = now_us;
  if (!rules.enabled() || byte != rules.escape_char) {
    next.plus_count = 0;
    return next;
  }
  const bool timed = rules.guard_us > 0;
  if (state.plus_count == 0) {
    // The silence is measured from the old state, because next already holds the time of this
    // byte. With a guard of 1 s, a byte at 5.0 s and an escape character at 6.0 s start the count.
    const bool silent_before = !timed || now_us - state.last_byte_us >= rules.guard_us;
    next.plus_count = silent_before ? 1 : 0;
  } else if (state.plus_count < 3) {
    const bool close_enough = !timed || now_us - state.last_plus_us <= rules.guard_us;
    next.plus_count = close_enough ? state.plus_count + 1 : 0;
  } else {
    // A fourth escape character: this was data after all.
    next.plus_count = 0;
  }
  next.last_plus_us = now_us;
  return next;
}

loop::micros escape_due_us(const EscapeState& state, const EscapeRules& rules) {
  if (state.plus_count != 3) return loop::forever;
  return state.last_plus_us + rules.guard_us;
}

bool escape_complete(const EscapeState& state, loop::micros now_us, const EscapeRules& rules) {
  // The two times differ once another kind of byte has followed the last escape character.
  return rules.enabled() && state.plus_count == 3 && now_us >= escape_due_us(state, rules) &&
         state.last_byte_us == state.last_plus_us;
}

}  // namespace qrv::modem

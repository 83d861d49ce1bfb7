// Hangup: ends a call and leaves the modem in command mode with DTR raised.
//
// Dropping DTR hangs up most modems at once; "ATH" then confirms that the
// modem listens to commands again. A modem that keeps ignoring both is still
// in data mode, so after twenty tries the "+++" escape, with its guard times
// of silence before and after, forces it back to command mode.
#include "engine/engine.h"

namespace qrv::engine {

namespace {

// Everything the modem or the peer may still send is thrown away, up to this
// much per drain.
constexpr std::uint16_t drain_bytes = 8192;
constexpr std::int16_t dtr_low_ticks = 36;
constexpr std::int16_t dtr_settle_ticks = 9;
constexpr std::int16_t guard_ticks = 18;
constexpr std::int16_t escape_settle_ticks = 54;
// "ATH" after the escape is sent blind and given half a minute.
constexpr std::int16_t escape_hangup_ticks = 540;

}  // namespace

std::int16_t Engine::hang_up() {
  con_write("\nHangup");
  com_set_dtr(0);
  delay_ticks(dtr_low_ticks);
  com_drain(drain_bytes);
  com_set_dtr(1);
  delay_ticks(dtr_settle_ticks);

  // The dots stand on the "Hangup" line, one for every refused try.
  for (std::int16_t i = 0; i < hang_up_tries; ++i) {
    if (at_command("H") == 0) {
      con_line("\nHangup successful.");
      return 0;
    }
    com_drain(drain_bytes);
    con_putc('.');
  }

  con_line("\nHangup");
  delay_ticks(guard_ticks);
  for (int i = 0; i < 3; ++i) {
    com_send_paced("+");
    delay_ticks(guard_ticks);
  }
  delay_ticks(escape_settle_ticks);
  com_send_paced("ATH\r");
  delay_ticks(escape_hangup_ticks);
  com_drain(drain_bytes);
  if (at_command("H") == 0) {
    con_line("Hangup successful. (+++)");
    return 0;
  }
  con_line("Hangup failed.");
  return -1;
}

}  // namespace qrv::engine

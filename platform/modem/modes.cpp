/*
 * Works out the modem's next mode from the current mode, one event and the &D setting, keeping no
 * state and touching no line itself. The caller has to carry out what the transition asks for:
 * print the result, hang up, reload the profile. An event that does not fit the mode leaves it as
 * it is with nothing to do, except that a DTR drop under &D3 asks for the profile even in command
 * mode.
 */
#include "platform/modem/modes.h"

namespace qrv::modem {

namespace {

// Also used to move to a new mode when nothing is printed and the line stays as it is.
ModeTransition stay(Mode mode) {
  return {mode, std::nullopt, false, false};
}
// With an empty result the call ends without a message.
ModeTransition drop_call(std::optional<Result> result) {
  return {Mode::command, result, true, false};
}
constexpr Result no_carrier{ResultKind::no_carrier};

}  // namespace

bool is_off_hook(Mode mode) {
  return mode != Mode::command;
}
bool has_call(Mode mode) {
  return mode == Mode::online || mode == Mode::online_command;
}

ModeTransition next_mode(Mode mode, const ModeEvent& event, int dtr_mode) {
  switch (event.kind) {
    case ModeEventKind::dial_ordered:
      if (mode == Mode::command || mode == Mode::dialled) return stay(Mode::dialling);
      return stay(mode);
    case ModeEventKind::dial_done_stay:
      // The interpreter gives no OK for a line ending in D, so it comes from here.
      if (mode == Mode::dialling) return {Mode::dialled, Result{ResultKind::ok}, false, false};
      return stay(mode);
    case ModeEventKind::answer_ordered:
      if (mode == Mode::command || mode == Mode::dialled) return stay(Mode::handshake);
      return stay(mode);
    case ModeEventKind::far_answered:
      if (mode == Mode::dialling) return stay(Mode::handshake);
      return stay(mode);
    case ModeEventKind::handshake_done:
      if (mode == Mode::handshake) return {Mode::online, event.result, false, false};
      return stay(mode);
    case ModeEventKind::go_online_ordered:
      if (mode == Mode::online_command) return {Mode::online, event.result, false, false};
      return stay(mode);
    case ModeEventKind::escape:
      if (mode == Mode::online) return {Mode::online_command, Result{ResultKind::ok}, false, false};
      return stay(mode);
    case ModeEventKind::hang_up_ordered:
      // The OK comes from the command itself.
      if (mode == Mode::command) return stay(mode);
      return drop_call(std::nullopt);
    case ModeEventKind::dtr_dropped:
      switch (dtr_mode) {
        case 0:
          return stay(mode);
        case 1:
          if (mode == Mode::online) {
            return {Mode::online_command, Result{ResultKind::ok}, false, false};
          }
          // Under &D1 a drop while dialling or negotiating does not end the call.
          return stay(mode);
        case 2:
          if (mode == Mode::command) return stay(mode);
          // While dialling or dialled there is no carrier to lose, so nothing is printed.
          return drop_call(has_call(mode) || mode == Mode::handshake ? std::optional(no_carrier)
                                                                     : std::nullopt);
        default: {
          ModeTransition t = drop_call(
              has_call(mode) || mode == Mode::handshake ? std::optional(no_carrier) : std::nullopt);
          // In command mode the line is already on hook, so only the profile reload remains.
          t.hang_up = mode != Mode::command;
          t.reset_profile = true;
          return t;
        }
      }
    case ModeEventKind::carrier_lost:
      if (mode == Mode::handshake || has_call(mode)) return drop_call(no_carrier);
      return stay(mode);
    case ModeEventKind::call_failed:
      // In the handshake too: a busy line that answers the connection with a
      // busy notice (the TCP exchange) is only told apart there.
      if (mode == Mode::dialling || mode == Mode::handshake) return drop_call(event.result);
      return stay(mode);
    case ModeEventKind::carrier_wait_expired:
      if (mode == Mode::dialling || mode == Mode::handshake) {
        // An OK cannot describe a failed call, so it becomes NO CARRIER; another result is printed
        // as given.
        return drop_call(event.result.kind == ResultKind::ok ? no_carrier : event.result);
      }
      return stay(mode);
    case ModeEventKind::station_byte:
      if (mode == Mode::dialling || mode == Mode::handshake) return drop_call(no_carrier);
      return stay(mode);
  }
  return stay(mode);
}

}  // namespace qrv::modem

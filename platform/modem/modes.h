// The modem's modes and the pure rule that moves between them.
//
//  command         On hook, taking commands. Left by ATD (dialling) and ATA
//                  (handshake); entered whenever a call ends.
//  dialling        Off hook, placing a call: dial tone, digits, the far end
//                  ringing. Left when the far end answers (handshake), when
//                  the call fails (busy, no dial tone, S7 running out, any
//                  byte from the station), or, for a dial string ending in
//                  ';', when the digits are out (dialled).
//  dialled         Off hook in command mode after "ATD...;". Commands work as
//                  in command mode; ATH or a DTR drop puts the line down.
//  handshake       Both ends off hook, the modems negotiating the carrier.
//                  Left for online when it completes, for command when the
//                  carrier does not come within S7, when the far end goes, or
//                  when the station sends a byte.
//  online          Data mode: the station's bytes go to the far side. Left by
//                  the escape or a DTR drop under &D1 (online_command), by
//                  carrier loss or a DTR drop under &D2/&D3 (command).
//  online_command  The call stays up while the station gives commands; ATO
//                  returns online, ATH hangs up.
//
// Carrier loss counts only once it lasted S10 tenths of a second, and a DTR
// drop only once it lasted S25 hundredths; the modem's timers decide that
// before they hand the event in here.
#pragma once

#include <optional>

#include "platform/modem/results.h"

namespace qrv::modem {

enum class Mode { command, dialling, dialled, handshake, online, online_command };

enum class ModeEventKind {
  dial_ordered,          // ATD
  dial_done_stay,        // the digits of "ATD...;" are out
  answer_ordered,        // ATA, or S0 rings counted
  far_answered,          // the far end went off hook
  handshake_done,        // carrier negotiated
  go_online_ordered,     // ATO
  escape,                // "+++" recognised
  hang_up_ordered,       // ATH, ATZ
  dtr_dropped,           // DTR low for S25
  carrier_lost,          // no carrier for S10
  call_failed,           // busy, no dial tone, no answer: the result says which
  carrier_wait_expired,  // S7 ran out
  station_byte,          // a byte from the station while dialling or negotiating
};

struct ModeEvent {
  ModeEventKind kind = ModeEventKind::dial_ordered;
  Result result{};  // call_failed: the failure; handshake_done and go_online_ordered: the connect
};

struct ModeTransition {
  Mode next = Mode::command;
  std::optional<Result> result;  // printed to the station
  bool hang_up = false;          // put the line on hook
  bool reset_profile = false;    // reload the stored profile (&D3)
  bool operator==(const ModeTransition&) const = default;
};

ModeTransition next_mode(Mode mode, const ModeEvent& event, int dtr_mode);

bool is_off_hook(Mode mode);
bool has_call(Mode mode);  // a connection exists (online or online_command)

}  // namespace qrv::modem

// What a modem is set to: the values AT commands change (CommandSettings, one
// profile of which ATZ restores) and the dialect, which is how this modem
// model differs from others and which no AT command changes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/loop/loop.h"

namespace qrv::modem {

// S-register numbers, in their usual units.
namespace sreg {
inline constexpr int answer_on_ring = 0;         // S0: rings before auto-answer, 0 = off
inline constexpr int ring_count = 1;             // S1: rings counted so far
inline constexpr int escape_char = 2;            // S2: above 127 disables the escape
inline constexpr int cr_char = 3;                // S3
inline constexpr int lf_char = 4;                // S4
inline constexpr int bs_char = 5;                // S5
inline constexpr int dial_tone_wait_s = 6;       // S6: blind-dial wait, seconds
inline constexpr int carrier_wait_s = 7;         // S7: wait for carrier after dial/answer
inline constexpr int comma_pause_s = 8;          // S8
inline constexpr int carrier_detect_tenths = 9;  // S9: carrier must be heard this long
inline constexpr int carrier_loss_tenths = 10;   // S10: loss tolerated before hang-up
inline constexpr int dtmf_ms = 11;               // S11: tone length and gap
inline constexpr int guard_fiftieths = 12;       // S12: escape guard time, 1/50 s
inline constexpr int dtr_delay_hundredths = 25;  // S25: DTR drop shorter than this is ignored
inline constexpr int count = 64;
}  // namespace sreg

struct CommandSettings {
  std::array<std::uint8_t, sreg::count> s{};
  bool echo = true;          // E
  bool verbose = true;       // V
  bool quiet = false;        // Q
  int x_level = 4;           // X
  int dcd_mode = 1;          // &C: 0 DCD always on, 1 DCD follows the carrier
  int dtr_mode = 2;          // &D
  int flow_mode = 3;         // &K: 3 RTS/CTS, 0 none (CTS stays on, RTS is ignored)
  bool tone_dial = true;     // T / P
  int speaker_volume = 1;    // L, accepted and kept
  int speaker_mode = 1;      // M, accepted and kept
  int current_register = 0;  // the one ATS n selected, for AT=v and AT?
  bool operator==(const CommandSettings&) const = default;
};

// The settings a modem leaves the factory with (AT&F).
CommandSettings factory_settings();

struct Dialect {
  // Appended to "CONNECT <rate>" ("/ARQ", "/REL"); not to the bare CONNECT of
  // X0, and not in the numeric form.
  std::string connect_suffix;
  // "NO DIAL TONE" instead of "NO DIALTONE".
  bool spaced_no_dial_tone = false;
  // "DIALTONE" once the dial tone is heard and "RINGING" on each ring of the
  // far end, at X4.
  bool progress_texts = false;
  // Commands this model does not know are answered OK (with their digits
  // skipped) instead of ERROR.
  bool accept_unknown_commands = false;
  // A far end that rings until S7 runs out gives NO ANSWER (at X3 and X4)
  // instead of NO CARRIER.
  bool report_no_answer = false;
  // Carrier negotiation after the far end went off hook, on both sides.
  loop::micros handshake_us = loop::s_to_us(3);
  // The highest line rate this modem offers.
  std::uint32_t max_line_rate = 14400;
  // Name shown by ATI0.
  std::string model_name = "QRV virtual modem";
};

}  // namespace qrv::modem

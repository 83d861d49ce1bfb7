// The AT command interpreter as a pure function: from the modem's settings,
// its stored profile, what the line is doing and one command line to the new
// settings, the texts to print and the actions the modem must take.
//
// The commands of one line run left to right; blanks between them are
// ignored. The first command in error stops the line with ERROR and leaves the
// settings as the commands before it made them. D, A and O end the line: their
// result comes later from the call itself, so the line gives no OK of its own.
// Z also ends the line (what follows it is ignored, as on the usual modems).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/modem/results.h"
#include "platform/modem/settings.h"

namespace qrv::modem {

// What the modem was asked to dial.
struct DialRequest {
  // The digits (and * # A B C D) of a phone number, or, when the dial string
  // holds a ':', the network address "host:port" as typed.
  std::string number;
  bool is_address = false;
  bool tone = true;              // T or P (last one wins); the settings' default otherwise
  int pauses = 0;                // commas, S8 seconds each
  bool wait_for_tone = false;    // W
  bool reverse = false;          // R: originate the call in answer mode
  bool stay_in_command = false;  // ';' : back to command mode after dialling
  bool operator==(const DialRequest&) const = default;
};

enum class ActionKind { hang_up, dial, answer, go_online, store_profile };

struct Action {
  ActionKind kind = ActionKind::hang_up;
  DialRequest dial;  // for dial
  bool operator==(const Action&) const = default;
};

// What the interpreter needs to know about the line.
struct LineStatus {
  bool connected = false;  // a call is up (the modem is in online-command mode)
  bool off_hook = false;   // a call is being made or held
};

struct CommandOutcome {
  CommandSettings settings;
  // Information texts, in order, before the result.
  std::vector<std::string> info;
  std::vector<Action> actions;
  // OK or ERROR; none when an action (dial, answer, online) reports later.
  std::optional<Result> result;
  // The dial string to remember for ATDL (set when the line dialled a number
  // of its own).
  std::optional<std::string> new_last_dial;
};

// `line` is what followed "AT". `last_dial` is the dial string of the last
// ATD, for ATDL (empty when there was none).
CommandOutcome interpret(const CommandSettings& settings, const CommandSettings& profile,
                         const Dialect& dialect, const LineStatus& status, std::string_view line,
                         std::string_view last_dial);

// Parses the text after D (without the D). ATD alone is a valid off-hook
// request and gives an empty number.
DialRequest parse_dial_string(std::string_view text, bool default_tone);

}  // namespace qrv::modem

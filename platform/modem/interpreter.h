// The AT command interpreter as a pure function: from the modem's settings,
// its stored profile, what the line is doing and one command line to the new
// settings, the texts to print and the actions the modem must take. Each
// family of commands (one letter and a digit, the S registers, '&', '+', and
// the commands that end the line) has its own function, and what they decide
// from a command's text alone (the digits a switch takes, the answer to an
// extended command, what ATD dials) is a rule below of its own.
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

// The rules the interpreter applies to the commands of a line, without the
// line around them.

// The highest digit that a command of one letter takes (E1, X4, I9, ...), or -1
// when the letter is no such command. A missing digit reads 0.
int switch_limit(char command);
// The same for the letter after '&' (&C1, &D3, &K6, ...).
int ampersand_limit(char command);

// What the modem does with an extended command (the text after '+' up to ';',
// upper case, without blanks).
enum class ExtendedReply {
  accepted,      // nothing to do
  report_class,  // the information text "0": the fax class, which is data only
  error,
};
ExtendedReply extended_command_reply(std::string_view command, const Dialect& dialect);

// What ATD does with the text after the D.
struct DialPlan {
  bool valid = true;        // false: ATDL with no number dialled before
  std::string dial_string;  // what parse_dial_string is given
  // The dial string kept for ATDL; none for a redial, which keeps the old one.
  std::optional<std::string> remember;
  bool operator==(const DialPlan&) const = default;
};
DialPlan plan_dial(std::string_view text, std::string_view last_dial);

}  // namespace qrv::modem

// Result codes of the modem and their two printed forms.
//
// In verbose form (V1) a result is S3 S4 text S3 S4, so with the default
// registers "\r\nOK\r\n". In numeric form (V0) it is the code's digits and S3
// alone: "0\r". Information texts (the answer to ATS7? or ATI) are S3 S4 text
// S3 S4 in verbose form and text S3 S4 in numeric form. Q1 suppresses results
// but not information texts.
//
// The X level chooses which results the modem tells apart:
//   X0  CONNECT without rate; busy, no dial tone and no answer read NO CARRIER
//   X1  adds the rate to CONNECT
//   X2  X1 plus NO DIALTONE (the modem waits for a dial tone)
//   X3  X1 plus BUSY and NO ANSWER (blind dialling)
//   X4  everything, including the progress texts when the dialect prints them
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qrv::modem {

struct CommandSettings;
struct Dialect;

enum class ResultKind : std::uint8_t {
  ok,
  connect,  // with a rate, see Result::rate
  ring,
  no_carrier,
  error,
  no_dialtone,
  busy,
  no_answer,
  dialtone,  // progress text while dialling
  ringing,   // progress text while dialling
};

struct Result {
  ResultKind kind = ResultKind::ok;
  std::uint32_t rate = 0;  // for connect: the line rate in bit/s
  bool operator==(const Result&) const = default;
};

// Applies the X level: which result the modem reports for `result`, or none
// when it stays silent (a progress text below X4 or without the dialect).
std::optional<Result> result_for_level(Result result, int x_level, const Dialect& dialect);

// The verbose text without framing ("CONNECT 9600/ARQ", "NO DIAL TONE").
std::string result_text(Result result, const Dialect& dialect);
// The numeric code (CONNECT 9600 is 12).
int result_code(Result result);

// The bytes the modem sends for a result under the current settings, after
// applying the X level and Q; empty when nothing is reported.
std::string format_result(Result result, const CommandSettings& settings, const Dialect& dialect);
// The bytes of an information text.
std::string format_info(std::string_view text, const CommandSettings& settings);

}  // namespace qrv::modem

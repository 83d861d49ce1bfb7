/*
 * Turns a modem result into the bytes the program at the serial port reads. format_result first
 * drops everything under Q1, then lets result_for_level downgrade or silence the result according
 * to the X level, and only then picks digits or framed text. result_text and result_code apply no
 * level themselves, so a caller that skips result_for_level gets the unfiltered result.
 * format_info frames information texts separately and ignores both Q and X.
 */
#include "platform/modem/results.h"

#include "platform/modem/settings.h"

namespace qrv::modem {

namespace {

// Pairs a line rate with its numeric result; result_code searches the table for an exact match.
struct ConnectCode {
  std::uint32_t rate;
  int code;
};
// The codes most Hayes-compatible modems use; CONNECT 300 reads 1 like the
// bare CONNECT.
constexpr ConnectCode connect_codes[] = {
    {300, 1},    {1200, 5},   {2400, 10},  {4800, 11},  {7200, 13},  {9600, 12},
    {12000, 14}, {14400, 15}, {19200, 16}, {38400, 17}, {57600, 18}, {115200, 19},
};

// The progress texts have no code of their own in the classic set; these lie
// above the connect codes so they cannot be mistaken for one.
constexpr int dialtone_code = 30;
constexpr int ringing_code = 31;

}  // namespace

// Kinds handled by the default branch, such as OK, RING and ERROR, read the same at each level. A
// downgraded result is built anew, so it carries rate 0.
std::optional<Result> result_for_level(Result result, int x_level, const Dialect& dialect) {
  const bool reports_busy = x_level == 3 || x_level == 4;
  const bool reports_dial_tone = x_level == 2 || x_level == 4;
  switch (result.kind) {
    case ResultKind::connect:
      // Rate 0 is the mark of a bare CONNECT: result_text then leaves out both rate and suffix,
      // and result_code finds no table entry and falls back to 1.
      if (x_level == 0) result.rate = 0;
      return result;
    case ResultKind::busy:
      if (!reports_busy) return Result{ResultKind::no_carrier};
      return result;
    case ResultKind::no_answer:
      if (!reports_busy) return Result{ResultKind::no_carrier};
      return result;
    case ResultKind::no_dialtone:
      if (!reports_dial_tone) return Result{ResultKind::no_carrier};
      return result;
    case ResultKind::dialtone:
    case ResultKind::ringing:
      // Silence is the answer here, not NO CARRIER, because the call is still in progress and a
      // final result will follow.
      if (x_level != 4 || !dialect.progress_texts) return std::nullopt;
      return result;
    default:
      return result;
  }
}

std::string result_text(Result result, const Dialect& dialect) {
  switch (result.kind) {
    case ResultKind::ok:
      return "OK";
    case ResultKind::connect:
      if (result.rate == 0) return "CONNECT";
      // With rate 9600 and the suffix "/ARQ" this gives "CONNECT 9600/ARQ".
      return "CONNECT " + std::to_string(result.rate) + dialect.connect_suffix;
    case ResultKind::ring:
      return "RING";
    case ResultKind::no_carrier:
      return "NO CARRIER";
    case ResultKind::error:
      return "ERROR";
    case ResultKind::no_dialtone:
      return dialect.spaced_no_dial_tone ? "NO DIAL TONE" : "NO DIALTONE";
    case ResultKind::busy:
      return "BUSY";
    case ResultKind::no_answer:
      return "NO ANSWER";
    case ResultKind::dialtone:
      return "DIALTONE";
    case ResultKind::ringing:
      return "RINGING";
  }
  return "ERROR";
}

int result_code(Result result) {
  switch (result.kind) {
    case ResultKind::ok:
      return 0;
    case ResultKind::connect:
      for (const auto& entry : connect_codes) {
        if (entry.rate == result.rate) return entry.code;
      }
      // Reached for rate 0 and for rates outside the table: 26400, for example, reads 1, like the
      // bare CONNECT.
      return 1;
    case ResultKind::ring:
      return 2;
    case ResultKind::no_carrier:
      return 3;
    case ResultKind::error:
      return 4;
    case ResultKind::no_dialtone:
      return 6;
    case ResultKind::busy:
      return 7;
    case ResultKind::no_answer:
      return 8;
    case ResultKind::dialtone:
      return dialtone_code;
    case ResultKind::ringing:
      return ringing_code;
  }
  return 4;
}

// An empty string means that nothing is to be sent. The framing characters come from S3 and S4 at
// the time of the call, so a changed register takes effect with the next result.
std::string format_result(Result result, const CommandSettings& settings, const Dialect& dialect) {
  if (settings.quiet) return {};
  const std::optional<Result> reported = result_for_level(result, settings.x_level, dialect);
  if (!reported) return {};
  const char cr = static_cast<char>(settings.s[sreg::cr_char]);
  const char lf = static_cast<char>(settings.s[sreg::lf_char]);
  // The code is taken from the filtered result: a busy line at X1 has become NO CARRIER and gives
  // 3, while at X4 it gives 7.
  if (!settings.verbose) return std::to_string(result_code(*reported)) + cr;
  std::string out;
  out += cr;
  out += lf;
  out += result_text(*reported, dialect);
  out += cr;
  out += lf;
  return out;
}

std::string format_info(std::string_view text, const CommandSettings& settings) {
  const char cr = static_cast<char>(settings.s[sreg::cr_char]);
  const char lf = static_cast<char>(settings.s[sreg::lf_char]);
  std::string out;
  // Only the leading pair depends on the V setting; the trailing one is sent in both forms.
  if (settings.verbose) {
    out += cr;
    out += lf;
  }
  out += text;
  out += cr;
  out += lf;
  return out;
}

}  // namespace qrv::modem

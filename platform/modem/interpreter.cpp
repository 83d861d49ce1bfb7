#include "platform/modem/interpreter.h"

#include <cctype>

namespace qrv::modem {

CommandSettings factory_settings() {
  CommandSettings settings;
  settings.s.fill(0);
  settings.s[sreg::answer_on_ring] = 0;
  settings.s[sreg::escape_char] = '+';
  settings.s[sreg::cr_char] = '\r';
  settings.s[sreg::lf_char] = '\n';
  settings.s[sreg::bs_char] = 8;
  settings.s[sreg::dial_tone_wait_s] = 2;
  settings.s[sreg::carrier_wait_s] = 50;
  settings.s[sreg::comma_pause_s] = 2;
  settings.s[sreg::carrier_detect_tenths] = 6;
  settings.s[sreg::carrier_loss_tenths] = 14;
  settings.s[sreg::dtmf_ms] = 95;
  settings.s[sreg::guard_fiftieths] = 50;
  settings.s[sreg::dtr_delay_hundredths] = 5;
  return settings;
}

namespace {

char upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  void skip_blanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  bool at_end() {
    skip_blanks();
    return pos_ >= text_.size();
  }
  char next() {
    skip_blanks();
    return pos_ < text_.size() ? upper(text_[pos_++]) : '\0';
  }
  char peek() {
    skip_blanks();
    return pos_ < text_.size() ? upper(text_[pos_]) : '\0';
  }
  // A decimal parameter; a missing one reads 0. Returns -1 past 65535.
  long number() {
    skip_blanks();
    long value = 0;
    while (pos_ < text_.size() && (is_digit(text_[pos_]) || text_[pos_] == ' ')) {
      if (text_[pos_] != ' ') {
        value = value * 10 + (text_[pos_] - '0');
        if (value > 65535) value = 65536;
      }
      ++pos_;
    }
    return value > 65535 ? -1 : value;
  }
  std::string_view rest() {
    std::string_view r = text_.substr(pos_);
    pos_ = text_.size();
    return r;
  }
  // An extended command's name and argument run to ';' or the end.
  std::string_view until_semicolon() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != ';') ++pos_;
    std::string_view r = text_.substr(start, pos_ - start);
    if (pos_ < text_.size()) ++pos_;
    return r;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string three_digits(int value) {
  std::string text = std::to_string(value);
  while (text.size() < 3) text.insert(text.begin(), '0');
  return text;
}

std::string upper_without_blanks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ') out += upper(c);
  }
  return out;
}

}  // namespace

DialRequest parse_dial_string(std::string_view text, bool default_tone) {
  DialRequest request;
  request.tone = default_tone;
  std::string_view body = text;
  if (const std::size_t semi = body.find(';'); semi != std::string_view::npos) {
    request.stay_in_command = true;
    body = body.substr(0, semi);
  }
  if (body.find(':') != std::string_view::npos) {
    // A network address. A leading T or P is the usual dial prefix when a
    // blank or a digit follows it; otherwise it belongs to the host name.
    std::size_t start = 0;
    while (start < body.size() && body[start] == ' ') ++start;
    if (start + 1 < body.size()) {
      const char first = upper(body[start]);
      const char after = body[start + 1];
      if ((first == 'T' || first == 'P') && (after == ' ' || is_digit(after))) {
        request.tone = first == 'T';
        ++start;
      }
    }
    std::size_t end = body.size();
    while (end > start && body[end - 1] == ' ') --end;
    std::string address;
    for (std::size_t i = start; i < end; ++i) {
      if (body[i] != ' ') address += body[i];
    }
    request.number = address;
    request.is_address = true;
    return request;
  }
  for (char raw : body) {
    const char c = upper(raw);
    if (is_digit(c) || c == '*' || c == '#' || (c >= 'A' && c <= 'D')) {
      request.number += c;
    } else if (c == 'T') {
      request.tone = true;
    } else if (c == 'P') {
      request.tone = false;
    } else if (c == ',') {
      ++request.pauses;
    } else if (c == 'W') {
      request.wait_for_tone = true;
    } else if (c == 'R') {
      request.reverse = true;
    }
    // Blanks, '-', '(', ')', '!' and '@' shape the number or the line's
    // signals but not what the exchange is told.
  }
  return request;
}

int switch_limit(char command) {
  switch (command) {
    case 'E':
    case 'V':
    case 'Q':
    case 'H':
    case 'Z':
    case 'O':
      return 1;
    case 'X':
      return 4;
    case 'L':
    case 'M':
      return 3;
    case 'B':
    case 'N':
    case 'W':
    case 'Y':
      return 2;
    case 'I':
      return 9;
    default:
      return -1;
  }
}

int ampersand_limit(char command) {
  switch (command) {
    case 'F':
      return 0;
    case 'C':
    case 'W':
      return 1;
    case 'D':
      return 3;
    case 'K':
    case 'Q':
      return 6;
    case 'S':
    case 'R':
    case 'B':
    case 'G':
    case 'J':
    case 'L':
    case 'M':
    case 'P':
    case 'T':
    case 'X':
    case 'Y':
      return 9;
    default:
      return -1;
  }
}

ExtendedReply extended_command_reply(std::string_view command, const Dialect& dialect) {
  if (command == "FCLASS=0") return ExtendedReply::accepted;
  if (command == "FCLASS?" || command == "FCLASS=?") return ExtendedReply::report_class;
  // The fax classes this modem lacks are refused whatever the dialect: a
  // station that asks for one must not believe it got it.
  if (!dialect.accept_unknown_commands || command.rfind("FCLASS", 0) == 0) {
    return ExtendedReply::error;
  }
  return ExtendedReply::accepted;
}

DialPlan plan_dial(std::string_view text, std::string_view last_dial) {
  DialPlan plan;
  // ATDL redials the last dial string; a ';' after the L still applies. A
  // network address may begin with an L of its own.
  std::size_t first = 0;
  while (first < text.size() && text[first] == ' ') ++first;
  if (first < text.size() && upper(text[first]) == 'L' &&
      text.find(':') == std::string_view::npos) {
    if (last_dial.empty()) {
      plan.valid = false;
      return plan;
    }
    plan.dial_string = last_dial;
    if (text.find(';') != std::string_view::npos) plan.dial_string += ';';
    return plan;
  }
  plan.dial_string = text;
  plan.remember = std::string(text.substr(0, text.find(';')));
  return plan;
}

namespace {

// What every command of one line may look at, and the outcome it builds.
struct LineRun {
  Parser& p;
  CommandOutcome& out;
  const CommandSettings& profile;
  const Dialect& dialect;
  const LineStatus& status;
  std::string_view last_dial;
};

// How the line goes on after one command.
enum class Step { next, error, line_ends };

// The digit of a switch, or -1 when it is beyond `limit`.
long read_switch(Parser& p, int limit) {
  const long v = p.number();
  return v < 0 || v > limit ? -1 : v;
}

// A command this model does not know: its digits are skipped when the dialect
// accepts unknown commands.
Step unknown_command(LineRun& run) {
  if (!run.dialect.accept_unknown_commands) return Step::error;
  run.p.number();
  return Step::next;
}

// The commands of one letter and a digit (or none).
Step letter_command(char c, LineRun& run) {
  const int limit = switch_limit(c);
  if (limit < 0) {
    if (c == 'T' || c == 'P') {
      run.out.settings.tone_dial = c == 'T';
      return Step::next;
    }
    return unknown_command(run);
  }
  const long v = read_switch(run.p, limit);
  if (v < 0) return Step::error;
  CommandSettings& s = run.out.settings;
  switch (c) {
    case 'E':
      s.echo = v == 1;
      break;
    case 'V':
      s.verbose = v == 1;
      break;
    case 'Q':
      s.quiet = v == 1;
      break;
    case 'X':
      s.x_level = static_cast<int>(v);
      break;
    case 'L':
      s.speaker_volume = static_cast<int>(v);
      break;
    case 'M':
      s.speaker_mode = static_cast<int>(v);
      break;
    case 'H':
      // H1 (off hook without dialling) is taken as a hang-up too: a modem
      // that holds the line for no call would only block incoming calls.
      run.out.actions.push_back({ActionKind::hang_up, {}});
      break;
    case 'I':
      if (v == 0) {
        run.out.info.push_back(run.dialect.model_name);
      } else if (v == 3) {
        run.out.info.push_back(std::to_string(run.dialect.max_line_rate));
      }
      break;
    default:
      // B, N, W, Y: protocol choices of real modems (Bell/CCITT, auto-mode,
      // connect message form, long-space disconnect), accepted with nothing
      // to model.
      break;
  }
  return Step::next;
}

// S n selects a register, S n=v sets it and S n? shows it; = and ? do the
// same for the register selected last.
Step register_command(char c, LineRun& run) {
  CommandSettings& s = run.out.settings;
  if (c == 'S') {
    const long reg = run.p.number();
    if (reg < 0 || reg >= sreg::count) return Step::error;
    s.current_register = static_cast<int>(reg);
    if (run.p.peek() != '=' && run.p.peek() != '?') return Step::next;
    c = run.p.next();
  }
  const auto index = static_cast<std::size_t>(s.current_register);
  if (c == '?') {
    run.out.info.push_back(three_digits(s.s[index]));
    return Step::next;
  }
  const long v = run.p.number();
  if (v < 0 || v > 255) return Step::error;
  s.s[index] = static_cast<std::uint8_t>(v);
  return Step::next;
}

Step ampersand_command(LineRun& run) {
  const char c = run.p.next();
  const int limit = ampersand_limit(c);
  if (limit < 0) return unknown_command(run);
  const long v = read_switch(run.p, limit);
  if (v < 0) return Step::error;
  CommandSettings& s = run.out.settings;
  switch (c) {
    case 'C':
      s.dcd_mode = static_cast<int>(v);
      break;
    case 'D':
      s.dtr_mode = static_cast<int>(v);
      break;
    case 'F':
      s = factory_settings();
      break;
    case 'W':
      run.out.actions.push_back({ActionKind::store_profile, {}});
      break;
    case 'K':
      // Only RTS/CTS (3) and none (0) are modelled; the others (XON/XOFF,
      // transparent XON) are taken as none.
      s.flow_mode = static_cast<int>(v);
      break;
    default:
      // Error control and the other choices of real modems: accepted, nothing
      // to model.
      break;
  }
  return Step::next;
}

Step extended_command(LineRun& run) {
  const std::string command = upper_without_blanks(run.p.until_semicolon());
  switch (extended_command_reply(command, run.dialect)) {
    case ExtendedReply::accepted:
      return Step::next;
    case ExtendedReply::report_class:
      run.out.info.push_back("0");
      return Step::next;
    case ExtendedReply::error:
      return Step::error;
  }
  return Step::error;
}

// D, A, O and Z end the line: the first three report later, from the call.
Step ending_command(char c, LineRun& run) {
  CommandOutcome& out = run.out;
  switch (c) {
    case 'D': {
      if (run.status.connected) return Step::error;
      const DialPlan plan = plan_dial(run.p.rest(), run.last_dial);
      if (!plan.valid) return Step::error;
      out.new_last_dial = plan.remember;
      out.actions.push_back(
          {ActionKind::dial, parse_dial_string(plan.dial_string, out.settings.tone_dial)});
      return Step::line_ends;
    }
    case 'A':
      if (run.status.connected) return Step::error;
      out.actions.push_back({ActionKind::answer, {}});
      return Step::line_ends;
    case 'O':
      if (read_switch(run.p, switch_limit('O')) < 0) return Step::error;
      if (!run.status.connected) {
        out.result = Result{ResultKind::no_carrier};
      } else {
        out.actions.push_back({ActionKind::go_online, {}});
      }
      return Step::line_ends;
    default:  // 'Z'
      if (read_switch(run.p, switch_limit('Z')) < 0) return Step::error;
      if (run.status.off_hook) out.actions.push_back({ActionKind::hang_up, {}});
      out.settings = run.profile;
      out.result = Result{ResultKind::ok};
      return Step::line_ends;
  }
}

Step run_command(char c, LineRun& run) {
  switch (c) {
    case 'S':
    case '=':
    case '?':
      return register_command(c, run);
    case '&':
      return ampersand_command(run);
    case '\\':
    case '%':
      run.p.next();
      return unknown_command(run);
    case '+':
      return extended_command(run);
    case 'D':
    case 'A':
    case 'O':
    case 'Z':
      return ending_command(c, run);
    default:
      return letter_command(c, run);
  }
}

}  // namespace

CommandOutcome interpret(const CommandSettings& settings, const CommandSettings& profile,
                         const Dialect& dialect, const LineStatus& status, std::string_view line,
                         std::string_view last_dial) {
  CommandOutcome out;
  out.settings = settings;
  Parser p(line);
  LineRun run{p, out, profile, dialect, status, last_dial};
  while (!p.at_end()) {
    switch (run_command(p.next(), run)) {
      case Step::next:
        break;
      case Step::error:
        out.result = Result{ResultKind::error};
        return out;
      case Step::line_ends:
        return out;
    }
  }
  out.result = Result{ResultKind::ok};
  return out;
}

}  // namespace qrv::modem

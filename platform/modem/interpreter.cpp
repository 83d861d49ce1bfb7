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
  bool has_number() {
    skip_blanks();
    return pos_ < text_.size() && is_digit(text_[pos_]);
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

CommandOutcome interpret(const CommandSettings& settings, const CommandSettings& profile,
                         const Dialect& dialect, const LineStatus& status, std::string_view line,
                         std::string_view last_dial) {
  CommandOutcome out;
  out.settings = settings;
  CommandSettings& s = out.settings;
  Parser p(line);
  auto fail = [&out]() -> CommandOutcome& {
    out.result = Result{ResultKind::error};
    return out;
  };
  // A single-digit switch such as E0/E1: `limit` is its highest value.
  auto switch_value = [&p](long limit) -> long {
    const long v = p.number();
    return v < 0 || v > limit ? -1 : v;
  };
  // A switch kept in the settings: its value 0..limit, or false when it is
  // out of range.
  auto set_switch = [&switch_value](long limit, int& field) -> bool {
    const long v = switch_value(limit);
    if (v < 0) return false;
    field = static_cast<int>(v);
    return true;
  };
  auto set_on_off = [&switch_value](bool& field) -> bool {
    const long v = switch_value(1);
    if (v < 0) return false;
    field = v == 1;
    return true;
  };
  // A command this model does not know: its digits are skipped when the
  // dialect accepts unknown commands.
  auto unknown = [&]() -> bool {
    if (!dialect.accept_unknown_commands) return false;
    p.number();
    return true;
  };

  while (!p.at_end()) {
    const char c = p.next();
    switch (c) {
      case 'E':
        if (!set_on_off(s.echo)) return fail();
        break;
      case 'V':
        if (!set_on_off(s.verbose)) return fail();
        break;
      case 'Q':
        if (!set_on_off(s.quiet)) return fail();
        break;
      case 'X':
        if (!set_switch(4, s.x_level)) return fail();
        break;
      case 'L':
        if (!set_switch(3, s.speaker_volume)) return fail();
        break;
      case 'M':
        if (!set_switch(3, s.speaker_mode)) return fail();
        break;
      case 'B':
      case 'N':
      case 'W':
      case 'Y': {
        // Protocol choices of real modems (Bell/CCITT, auto-mode, connect
        // message form, long-space disconnect): accepted, nothing to model.
        const long v = switch_value(2);
        if (v < 0) return fail();
        break;
      }
      case 'T':
        s.tone_dial = true;
        break;
      case 'P':
        s.tone_dial = false;
        break;
      case 'H': {
        const long v = switch_value(1);
        if (v < 0) return fail();
        // H1 (off hook without dialling) is taken as a hang-up too: a modem
        // that holds the line for no call would only block incoming calls.
        out.actions.push_back({ActionKind::hang_up, {}});
        break;
      }
      case 'I': {
        const long v = switch_value(9);
        if (v < 0) return fail();
        if (v == 0) {
          out.info.push_back(dialect.model_name);
        } else if (v == 3) {
          out.info.push_back(std::to_string(dialect.max_line_rate));
        }
        break;
      }
      case 'Z': {
        const long v = switch_value(1);
        if (v < 0) return fail();
        if (status.off_hook) out.actions.push_back({ActionKind::hang_up, {}});
        s = profile;
        out.result = Result{ResultKind::ok};
        return out;
      }
      case 'S': {
        const long reg = p.number();
        if (reg < 0 || reg >= sreg::count) return fail();
        s.current_register = static_cast<int>(reg);
        if (p.peek() == '=') {
          p.next();
          const long v = p.number();
          if (v < 0 || v > 255) return fail();
          s.s[static_cast<std::size_t>(reg)] = static_cast<std::uint8_t>(v);
        } else if (p.peek() == '?') {
          p.next();
          out.info.push_back(three_digits(s.s[static_cast<std::size_t>(reg)]));
        }
        break;
      }
      case '=': {
        const long v = p.number();
        if (v < 0 || v > 255) return fail();
        s.s[static_cast<std::size_t>(s.current_register)] = static_cast<std::uint8_t>(v);
        break;
      }
      case '?':
        out.info.push_back(three_digits(s.s[static_cast<std::size_t>(s.current_register)]));
        break;
      case '&': {
        const char sub = p.next();
        switch (sub) {
          case 'C':
            if (!set_switch(1, s.dcd_mode)) return fail();
            break;
          case 'D':
            if (!set_switch(3, s.dtr_mode)) return fail();
            break;
          case 'F': {
            if (switch_value(0) < 0) return fail();
            s = factory_settings();
            break;
          }
          case 'W': {
            if (switch_value(1) < 0) return fail();
            out.actions.push_back({ActionKind::store_profile, {}});
            break;
          }
          case 'K':
            // Only RTS/CTS (3) and none (0) are modelled; the others (XON/XOFF,
            // transparent XON) are taken as none.
            if (!set_switch(6, s.flow_mode)) return fail();
            break;
          case 'Q': {
            // Error-control choices: accepted, nothing to model.
            if (switch_value(6) < 0) return fail();
            break;
          }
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
          case 'Y': {
            if (switch_value(9) < 0) return fail();
            break;
          }
          default:
            if (!unknown()) return fail();
        }
        break;
      }
      case '\\':
      case '%': {
        p.next();
        if (!unknown()) return fail();
        break;
      }
      case '+': {
        const std::string command = upper_without_blanks(p.until_semicolon());
        if (command == "FCLASS=0") break;
        if (command == "FCLASS?") {
          out.info.push_back("0");
          break;
        }
        if (command == "FCLASS=?") {
          out.info.push_back("0");
          break;
        }
        if (!dialect.accept_unknown_commands || command.rfind("FCLASS", 0) == 0) return fail();
        break;
      }
      case 'D': {
        if (status.connected) return fail();
        std::string_view text = p.rest();
        std::string dial_text(text);
        // ATDL redials the last dial string; a ';' after the L still applies.
        std::size_t first = 0;
        while (first < dial_text.size() && dial_text[first] == ' ') ++first;
        if (first < dial_text.size() && upper(dial_text[first]) == 'L' &&
            dial_text.find(':') == std::string::npos) {
          if (last_dial.empty()) return fail();
          const bool stay = dial_text.find(';') != std::string::npos;
          std::string redial(last_dial);
          if (stay) redial += ';';
          out.actions.push_back({ActionKind::dial, parse_dial_string(redial, s.tone_dial)});
          return out;
        }
        std::string remembered = dial_text;
        if (const std::size_t semi = remembered.find(';'); semi != std::string::npos) {
          remembered.erase(semi);
        }
        out.new_last_dial = remembered;
        out.actions.push_back({ActionKind::dial, parse_dial_string(dial_text, s.tone_dial)});
        return out;
      }
      case 'A': {
        if (status.connected) return fail();
        out.actions.push_back({ActionKind::answer, {}});
        return out;
      }
      case 'O': {
        if (switch_value(1) < 0) return fail();
        if (!status.connected) {
          out.result = Result{ResultKind::no_carrier};
          return out;
        }
        out.actions.push_back({ActionKind::go_online, {}});
        return out;
      }
      default:
        if (!unknown()) return fail();
    }
  }
  out.result = Result{ResultKind::ok};
  return out;
}

}  // namespace qrv::modem

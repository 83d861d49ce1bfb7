/*
 * Turns the text form of a serial port into a PortSpec, and a PortSpec back into a line for
 * people. parse_port_spec picks the kind by the start of the text, cuts what follows at the commas
 * and fills a fresh PortSpec, which reaches the caller only once the whole text is accepted.
 * Errors travel as strings, with the empty string for success. No port is opened here.
 */
#include "hosted/port_spec.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace qrv::hosted {

namespace {

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece, so
// the result always has a first element.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t next = text.find(separator, at);
    parts.push_back(text.substr(at, next == std::string::npos ? next : next - at));
    if (next == std::string::npos) return parts;
    at = next + 1;
  }
}

// Options are stored as they are met, so a refusal can leave earlier ones set; the caller passes a
// scratch PortSpec for that reason. A repeated option overwrites the one before.
std::string parse_modem_options(const std::string& text, PortSpec& mapping) {
  // split would give one empty item here, and the chain below refuses an empty item, as it does
  // after a trailing comma.
  if (text.empty()) return "";
  for (const std::string& item : split(text, ',')) {
    const std::size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    const bool has_value = eq != std::string::npos;
    unsigned long number = 0;
    if (key == "listen" && has_value) {
      mapping.line.listen = value;
    } else if (key == "phonebook" && has_value) {
      mapping.line.phonebook_path = value;
    } else if (key == "rate" && has_value && parse_decimal(value, 115200, number) &&
               number >= 300) {
      mapping.modem.dialect.max_line_rate = static_cast<std::uint32_t>(number);
    } else if (key == "handshake-ms" && has_value && parse_decimal(value, 60000, number)) {
      mapping.modem.dialect.handshake_us = loop::ms_to_us(static_cast<std::int64_t>(number));
    } else if (key == "connect-suffix" && has_value) {
      mapping.modem.dialect.connect_suffix = value;
    } else if (key == "progress" && !has_value) {
      mapping.modem.dialect.progress_texts = true;
    } else if (key == "accept-unknown" && !has_value) {
      mapping.modem.dialect.accept_unknown_commands = true;
    } else if (key == "no-answer-text" && !has_value) {
      mapping.modem.dialect.report_no_answer = true;
    } else if (key == "spaced-no-dial-tone" && !has_value) {
      mapping.modem.dialect.spaced_no_dial_tone = true;
    } else if (key == "telnet" && !has_value) {
      mapping.line.telnet = true;
    } else if (key == "trace" && has_value && !value.empty()) {
      mapping.trace_path = value;
    } else {
      // A known key with a bad value ends here too: "rate=200" is a number but below 300, and
      // "telnet=1" has a value where none is taken.
      return "unknown or incomplete modem option \"" + item + "\"";
    }
  }
  return "";
}

}  // namespace

// Nine digits fit even a 32-bit unsigned long, so strtoul cannot overflow. A number above `max` is
// still stored in `out`, which therefore counts only when the result is true.
bool parse_decimal(const std::string& text, unsigned long max, unsigned long& out) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  out = std::strtoul(text.c_str(), nullptr, 10);
  return out <= max;
}

bool default_phonebook_readable() {
  return ::access(default_phonebook, R_OK) == 0;
}

PortSpec default_port(bool phonebook_present) {
  PortSpec mapping;
  mapping.kind = PortSpec::Kind::modem;
  if (phonebook_present) mapping.line.phonebook_path = default_phonebook;
  return mapping;
}

std::string parse_port_spec(const std::string& text, PortSpec& mapping) {
  PortSpec parsed;
  if (text == "none") {
    parsed.kind = PortSpec::Kind::none;
  } else if (text == "modem" || text.starts_with("modem:")) {
    parsed.kind = PortSpec::Kind::modem;
    // The bare "modem" has five characters, and substr(6) would throw on it.
    const std::string error = parse_modem_options(text.size() > 6 ? text.substr(6) : "", parsed);
    if (!error.empty()) return error;
  } else if (text.starts_with("tty:")) {
    parsed.kind = PortSpec::Kind::tty;
    const std::vector<std::string> parts = split(text.substr(4), ',');
    // For "tty:" alone this is the empty piece, refused next.
    parsed.device = parts[0];
    if (parsed.device.empty()) return "a tty port needs a device, e.g. tty:/dev/ttyUSB0";
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (parts[i] != "crtscts") return "unknown tty option \"" + parts[i] + "\"";
      parsed.crtscts = true;
    }
  } else {
    return "a port is none, modem[:OPTIONS] or tty:DEVICE, not \"" + text + "\"";
  }
  // Replaces the whole spec: nothing set in `mapping` before, such as a phonebook from
  // default_port, is merged in.
  mapping = parsed;
  return "";
}

std::string describe_port(const PortSpec& port) {
  switch (port.kind) {
    case PortSpec::Kind::none:
      return "none";
    case PortSpec::Kind::tty:
      return "tty " + port.device + (port.crtscts ? " (crtscts)" : "");
    case PortSpec::Kind::modem:
      break;
  }
  std::string text = "virtual modem";
  text += port.line.listen.empty() ? ", taking no calls" : ", listening on " + port.line.listen;
  text += port.line.phonebook_path.empty() ? ", no phonebook"
                                           : ", phonebook " + port.line.phonebook_path;
  text += ", up to " + std::to_string(port.modem.dialect.max_line_rate) + " bit/s";
  return text;
}

}  // namespace qrv::hosted

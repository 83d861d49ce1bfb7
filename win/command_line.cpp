#include "win/command_line.h"

#include <cstdlib>

namespace qrv::win {

namespace {

constexpr const char* default_phonebook = "phonebook";

bool parse_unsigned(const std::string& text, unsigned long max, unsigned long& out) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  out = std::strtoul(text.c_str(), nullptr, 10);
  return out <= max;
}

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

std::string parse_modem_options(const std::string& text, PortSpec& mapping) {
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
    } else if (key == "rate" && has_value && parse_unsigned(value, 115200, number) &&
               number >= 300) {
      mapping.modem.dialect.max_line_rate = static_cast<std::uint32_t>(number);
    } else if (key == "handshake-ms" && has_value && parse_unsigned(value, 60000, number)) {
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
      return "unknown or incomplete modem option \"" + item + "\"";
    }
  }
  return "";
}

}  // namespace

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
    const std::string error = parse_modem_options(text.size() > 6 ? text.substr(6) : "", parsed);
    if (!error.empty()) return error;
  } else if (text.starts_with("tty:")) {
    parsed.kind = PortSpec::Kind::tty;
    const std::vector<std::string> parts = split(text.substr(4), ',');
    parsed.device = parts[0];
    if (parsed.device.empty()) return "a tty port needs a device, e.g. tty:/dev/ttyUSB0";
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (parts[i] != "crtscts") return "unknown tty option \"" + parts[i] + "\"";
      parsed.crtscts = true;
    }
  } else {
    return "a port is none, modem[:OPTIONS] or tty:DEVICE, not \"" + text + "\"";
  }
  mapping = parsed;
  return "";
}

CommandLine parse_command_line(const std::vector<std::string>& args, bool phonebook_present) {
  CommandLine result;
  for (PortSpec& port : result.com) port = default_port(phonebook_present);
  for (const std::string& arg : args) {
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
    const bool has_value = eq != std::string::npos;
    std::string error;
    if (name.size() == 6 && name.starts_with("--com") && name[5] >= '1' && name[5] <= '4' &&
        has_value) {
      error = parse_port_spec(value, result.com[static_cast<std::size_t>(name[5] - '1')]);
    } else if (arg == "--headless") {
      result.headless = true;
    } else if (name == "--display" && has_value && !value.empty()) {
      result.display = value;
    } else if (name == "--screen" && has_value) {
      const std::size_t x = value.find('x');
      unsigned long w = 0, h = 0;
      if (x == std::string::npos || !parse_unsigned(value.substr(0, x), 10000, w) ||
          !parse_unsigned(value.substr(x + 1), 10000, h) || w < 160 || h < 120) {
        error = "--screen wants WIDTHxHEIGHT, e.g. 800x600";
      } else {
        result.screen_width = static_cast<int>(w);
        result.screen_height = static_cast<int>(h);
      }
    } else if (arg == "--minimized") {
      result.minimized = true;
    } else if (arg == "--help" || arg == "-h") {
      result.help = true;
    } else {
      error = "unknown option \"" + arg + "\"";
    }
    if (!error.empty()) {
      result.error = error;
      return result;
    }
  }
  return result;
}

std::string usage_text() {
  return "usage: qrvw [options]\n"
         "Runs the QRVW station in the current directory: its setup file, queue\n"
         "(O* files), incoming files, logs, user file and mailbox\\ are all there.\n"
         "\n"
         "  --comN=PORT    what ComN (N = 1..4) is; the setup file picks the port:\n"
         "      none                 no such port (opening it fails)\n"
         "      modem[:OPTIONS]      a virtual Hayes modem on a TCP telephone line;\n"
         "                           OPTIONS, separated by commas:\n"
         "        listen=HOST:PORT       take calls on this address\n"
         "        phonebook=FILE         numbers to dial, lines \"number = host:port\"\n"
         "        rate=BPS               highest line rate (default 14400)\n"
         "        handshake-ms=MS        carrier negotiation time (default 3000)\n"
         "        connect-suffix=TEXT    appended to CONNECT <rate>, e.g. /ARQ\n"
         "        progress               DIALTONE and RINGING while dialling\n"
         "        accept-unknown         OK to commands the modem does not know\n"
         "        no-answer-text         NO ANSWER when the far end rings out\n"
         "        spaced-no-dial-tone    NO DIAL TONE instead of NO DIALTONE\n"
         "        telnet                 telnet framing on the TCP connection\n"
         "        trace=FILE             the modem's port trace (- for stderr)\n"
         "      tty:DEVICE[,crtscts] a serial device, e.g. tty:/dev/ttyUSB0\n"
         "                           (crtscts: the kernel does RTS/CTS)\n"
         "      default: modem, dialling through ./phonebook when it exists,\n"
         "               taking no calls\n"
         "  --headless     no window: message boxes go to standard error\n"
         "                 (default when DISPLAY is not set)\n"
         "  --display=NAME the X display (default $DISPLAY)\n"
         "  --screen=WxH   the screen size when headless (default 640x480)\n"
         "  --minimized    start as an icon\n"
         "  --help         this text, and what the ports are now\n"
         "The console text always goes to standard output as well. The program\n"
         "ends when its window is closed (or on SIGINT/SIGTERM), with status 1\n"
         "after a failed start-up.\n"
         "\n"
         "example: qrvw --com1=modem:listen=0.0.0.0:5001,phonebook=phonebook\n";
}

std::string describe_ports(const CommandLine& command_line) {
  std::string text;
  for (std::size_t i = 0; i < command_line.com.size(); ++i) {
    const PortSpec& port = command_line.com[i];
    text += "Com" + std::to_string(i + 1) + ": ";
    switch (port.kind) {
      case PortSpec::Kind::none:
        text += "none";
        break;
      case PortSpec::Kind::tty:
        text += "tty " + port.device + (port.crtscts ? " (crtscts)" : "");
        break;
      case PortSpec::Kind::modem:
        text += "virtual modem";
        text +=
            port.line.listen.empty() ? ", taking no calls" : ", listening on " + port.line.listen;
        text += port.line.phonebook_path.empty() ? ", no phonebook"
                                                 : ", phonebook " + port.line.phonebook_path;
        text += ", up to " + std::to_string(port.modem.dialect.max_line_rate) + " bit/s";
        break;
    }
    text += "\n";
  }
  return text;
}

}  // namespace qrv::win

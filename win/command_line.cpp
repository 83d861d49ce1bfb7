/*
 * Turns the program's arguments into a CommandLine and composes the help and port texts.
 * parse_command_line makes one pass over the arguments, starting from default ports and
 * overwriting fields as options come, and stops at the first error. Nothing is printed or acted on
 * here: the caller has to look at error, help and version in the result. describe_ports works on
 * the parsed result, so it also shows ports that were left at their default.
 */
#include "win/command_line.h"

namespace qrv::win {

using hosted::parse_decimal;
using hosted::PortSpec;

CommandLine parse_command_line(const std::vector<std::string>& args, bool phonebook_present) {
  CommandLine result;
  // Set for all four before any argument is read, so a port that no option names still has a
  // meaning.
  for (PortSpec& port : result.com) port = hosted::default_port(phonebook_present);
  for (const std::string& arg : args) {
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
    // Tells "--screen" from "--screen=", whose values are both empty: the first falls through to
    // the unknown-option error, the second gets the message about its format.
    const bool has_value = eq != std::string::npos;
    std::string error;
    // The length test comes first so that name[5] exists. The digits 1 to 4 map to indexes 0 to 3,
    // so "--com3" fills com[2].
    if (name.size() == 6 && name.starts_with("--com") && name[5] >= '1' && name[5] <= '4' &&
        has_value) {
      error = hosted::parse_port_spec(value, result.com[static_cast<std::size_t>(name[5] - '1')]);
    } else if (arg == "--headless") {
      // Flags are compared with the whole argument, so "--headless=1" is an unknown option.
      result.headless = true;
    } else if (name == "--display" && has_value && !value.empty()) {
      // An empty value is not taken here, so "--display=" ends as an unknown option and cannot
      // pass for the default.
      result.display = value;
    } else if (name == "--screen" && has_value) {
      const std::size_t x = value.find('x');
      unsigned long w = 0, h = 0;
      // Both numbers go into locals first, so a bad height cannot leave a new width behind.
      // "800x600" gives 800 and 600; "159x600" is refused because the width is below 160, and
      // "800" because it has no "x".
      if (x == std::string::npos || !parse_decimal(value.substr(0, x), 10000, w) ||
          !parse_decimal(value.substr(x + 1), 10000, h) || w < 160 || h < 120) {
        error = "--screen wants WIDTHxHEIGHT, e.g. 800x600";
      } else {
        result.screen_width = static_cast<int>(w);
        result.screen_height = static_cast<int>(h);
      }
    } else if (name == "--stop-timeout" && has_value) {
      unsigned long seconds = 0;
      // Zero is refused separately, since the limit passed to parse_decimal bounds only the top.
      if (!parse_decimal(value, 3600, seconds) || seconds < 1) {
        error = "--stop-timeout wants seconds, 1 to 3600";
      } else {
        result.stop_timeout_s = static_cast<int>(seconds);
      }
    } else if (arg == "--minimized") {
      result.minimized = true;
    } else if (arg == "--help" || arg == "-h") {
      result.help = true;
    } else if (arg == "--version") {
      result.version = true;
    } else {
      error = "unknown option \"" + arg + "\"";
    }
    if (!error.empty()) {
      // What earlier options set stays in the result: "--help --bogus" returns both help and an
      // error, while "--bogus --help" returns the error alone. The caller decides which one
      // counts.
      result.error = error;
      return result;
    }
  }
  return result;
}

// Only the hard margin is inserted from its constant. The other figures, such as the 640x480
// screen and the 60 seconds, repeat defaults from CommandLine by hand and must be changed along
// with them, as must the option list when the parser changes.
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
         "  --stop-timeout=S  how long a stop waits for the call in progress\n"
         "                 before it cancels the call (default 60)\n"
         "  --help         this text, and what the ports are now\n"
         "  --version      the program's name and version\n"
         "The console text always goes to standard output as well; when that is\n"
         "no terminal, as time-stamped lines (a transfer's block count once a\n"
         "window). Answered calls are logged in qrvw-calls.log. The program ends\n"
         "when its window is closed, with status 1 after a failed start-up.\n"
         "SIGTERM, SIGINT and SIGHUP stop it: at once when idle, else after the\n"
         "call in progress, which is cancelled (as the ESC key would) if it goes\n"
         "on for more than the stop timeout; a call that has not ended " +
         std::to_string(stop_hard_margin_s) +
         " s\n"
         "after that ends the program with status 1. A second signal ends it at\n"
         "once. One station runs in a directory at a time (it holds qrvw.lock\n"
         "there); a second one is refused with status 1.\n"
         "\n"
         "example: qrvw --com1=modem:listen=0.0.0.0:5001,phonebook=phonebook\n";
}

std::string describe_ports(const CommandLine& command_line) {
  std::string text;
  for (std::size_t i = 0; i < command_line.com.size(); ++i) {
    // Users count ports from 1 and the array from 0, hence i + 1. Each entry ends with a newline,
    // the last one too.
    text +=
        "Com" + std::to_string(i + 1) + ": " + hosted::describe_port(command_line.com[i]) + "\n";
  }
  return text;
}

}  // namespace qrv::win

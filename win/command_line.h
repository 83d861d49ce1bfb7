// The command line of the qrvw executable: what Com1..Com4 are and how the
// station is shown. The station's own configuration comes only from its
// `setup` file; this says only what the machine around it is.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/modem/hayes_modem.h"
#include "platform/modem/tcp_line.h"

namespace qrv::win {

struct PortSpec {
  enum class Kind { none, modem, tty };
  Kind kind = Kind::modem;
  // kind modem.
  modem::TcpLineOptions line;
  modem::HayesModemOptions modem;
  std::string trace_path;  // the modem's port trace ("-": standard error)
  // kind tty.
  std::string device;
  bool crtscts = false;  // the kernel does RTS/CTS flow control
};

struct CommandLine {
  std::array<PortSpec, 4> com;
  bool headless = false;
  std::string display;  // empty: $DISPLAY
  int screen_width = 640;
  int screen_height = 480;
  bool minimized = false;
  bool help = false;
  std::string error;  // the first thing wrong with the command line
};

// The default of every port: a virtual modem without a listener that dials
// through `phonebook` in the current directory when that file exists.
PortSpec default_port(bool phonebook_present);

// args without the program name. phonebook_present tells whether the
// default phonebook file exists.
CommandLine parse_command_line(const std::vector<std::string>& args, bool phonebook_present);
// "modem:listen=...,rate=..." and the like into `mapping`; empty, or why not.
std::string parse_port_spec(const std::string& text, PortSpec& mapping);

std::string usage_text();
// What each port is, one line per port, for --help and the start-up notice.
std::string describe_ports(const CommandLine& command_line);

}  // namespace qrv::win

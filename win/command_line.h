// The command line of the qrvw executable: what Com1..Com4 are and how the
// station is shown. The station's own configuration comes only from its
// `setup` file; this says only what the machine around it is.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hosted/port_spec.h"

namespace qrv::win {

struct CommandLine {
  std::array<hosted::PortSpec, 4> com;
  bool headless = false;
  std::string display;  // empty: $DISPLAY
  int screen_width = 640;
  int screen_height = 480;
  bool minimized = false;
  // How long a stop waits for the call in progress before it cancels it.
  int stop_timeout_s = 60;
  bool help = false;
  bool version = false;
  std::string error;  // the first thing wrong with the command line
};

// args without the program name. phonebook_present tells whether the
// default phonebook file exists.
CommandLine parse_command_line(const std::vector<std::string>& args, bool phonebook_present);

std::string usage_text();
// What each port is, one line per port, for --help and the start-up notice.
std::string describe_ports(const CommandLine& command_line);

// The stop: a call still going on stop_timeout_s after the signal is
// cancelled, and one that has not ended this much later still (it waits
// where the engine looks at no key) ends the program at once.
inline constexpr int stop_hard_margin_s = 20;

}  // namespace qrv::win

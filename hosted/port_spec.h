// What a serial port of a hosted station is, as its command line says:
// "none", "modem[:OPTIONS]" (a virtual Hayes modem on a TCP telephone line)
// or "tty:DEVICE[,crtscts]" (a serial device). Every hosted program that
// opens a port reads it the same way; hosted/port.h makes the endpoint.
#pragma once

#include <string>

#include "platform/modem/hayes_modem.h"
#include "platform/modem/tcp_line.h"

namespace qrv::hosted {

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

// The phonebook a virtual modem dials through unless told otherwise.
inline constexpr const char* default_phonebook = "phonebook";
// Whether default_phonebook can be read in the current directory.
bool default_phonebook_readable();

// The default of every port: a virtual modem without a listener that dials
// through default_phonebook when that file exists.
PortSpec default_port(bool phonebook_present);

// "modem:listen=...,rate=..." and the like into `mapping`; empty, or why not.
// `mapping` is left as it was when the text is refused.
std::string parse_port_spec(const std::string& text, PortSpec& mapping);

// What the port is, in one line without its end, e.g. "tty /dev/ttyS0 (crtscts)".
std::string describe_port(const PortSpec& port);

// A decimal number of at most 9 digits, no sign, up to `max` (also for a
// program's other numeric options).
bool parse_decimal(const std::string& text, unsigned long max, unsigned long& out);

}  // namespace qrv::hosted

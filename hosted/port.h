// The endpoint of a hosted station's serial port, made as its PortSpec says:
// nothing, a tty device, or a virtual Hayes modem on a TCP telephone line
// (with its port trace written to a file when asked).
#pragma once

#include <cstdio>
#include <memory>
#include <span>

#include "hosted/port_spec.h"
#include "platform/line/endpoint.h"
#include "platform/line/tty_endpoint.h"
#include "platform/loop/real_loop.h"
#include "platform/modem/hayes_modem.h"
#include "platform/modem/tcp_line.h"

namespace qrv::hosted {

// One port's endpoint and what it is built on.
struct HostPort {
  std::unique_ptr<modem::TcpLine> line;
  std::unique_ptr<modem::HayesModem> modem;
  std::unique_ptr<line::TtyEndpoint> tty;
  std::FILE* trace = nullptr;

  HostPort() = default;
  HostPort(const HostPort&) = delete;
  HostPort& operator=(const HostPort&) = delete;
  ~HostPort();

  // nullptr when the port is none or could not be made.
  line::Endpoint* endpoint() const;
};

// Makes the ports Com1, Com2, ... into `ports`, one for each of `mappings` (the
// two have the same size). What goes wrong is written to standard error as
// "<program>: Com<n>: <why>", once for all the ports it happens to: a bad
// phonebook that every port dials through is one line, "<program>: Com1,
// Com2, Com3, Com4: <why>". A port that cannot be made has no endpoint, and
// opening it fails as a port held by another program does; a trace file that
// cannot be written leaves the modem without a trace. While the program runs,
// why a modem's dial leads nowhere is written the same way, for the operator
// (the station hears only NO CARRIER).
void make_ports(loop::RealLoop& loop, const char* program, std::span<const PortSpec> mappings,
                std::span<HostPort> ports);

}  // namespace qrv::hosted

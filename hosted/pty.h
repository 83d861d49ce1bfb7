// A pseudo-terminal that any serial program on the machine can open as its
// serial port, with an endpoint (the virtual modem of qrv-modem) behind it.
//
// A pseudo-terminal carries no modem-control lines, so DTR reads as on while
// some program has the terminal open at a speed other than B0; closing it or
// setting B0 drops DTR. Neither is reported by the pseudo-terminal, so the
// bridge looks every 100 ms, and sets the endpoint's rate to the terminal's
// speed when it does.
//
// The pseudo-terminal gives no flow control either: while the endpoint cannot
// take more (CTS off) the bridge stops reading, and the terminal's own buffer
// holds the writer back. Bytes that come from the endpoint while no program
// holds the terminal open are thrown away, as on a cable with nothing at its
// end.
#pragma once

#include <memory>
#include <string>

#include "platform/line/device_link.h"
#include "platform/line/endpoint.h"
#include "platform/loop/real_loop.h"

namespace qrv::hosted {

class PseudoTerminal {
 public:
  // A new terminal, raw (no echo, no line editing, no CR/LF translation) at
  // 115200 bit/s; nullptr with the reason in `error` when that fails.
  static std::unique_ptr<PseudoTerminal> open(std::string& error);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // The path other programs open, e.g. /dev/pts/3.
  const std::string& path() const { return path_; }

  // Makes `link_path` a symbolic link to the terminal, a fixed name for it
  // (platform/line/device_link.h: never over the link of a terminal that is
  // still there, nor over anything that is not a link). The link goes with
  // the terminal, unless someone else has put another in its place. Empty on
  // success; otherwise why not.
  [[nodiscard]] std::string make_link(const std::string& link_path);

 private:
  friend class PtyBridge;
  PseudoTerminal(int master, std::string path) : master_(master), path_(std::move(path)) {}

  int master_;
  std::string path_;
  line::DeviceLink link_;
};

// Carries bytes both ways between a terminal and an endpoint, and the
// terminal's state into the endpoint's DTR and rate, from its making until it
// goes. RTS of the endpoint goes up at once and stays up.
class PtyBridge {
 public:
  PtyBridge(loop::RealLoop& loop, PseudoTerminal& terminal, line::Endpoint& endpoint);
  ~PtyBridge();
  PtyBridge(const PtyBridge&) = delete;
  PtyBridge& operator=(const PtyBridge&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qrv::hosted

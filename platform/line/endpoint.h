// The far side of a serial port, as the port's driver sees it.
//
// An Endpoint is everything behind the port's connector: the cable and the
// device on it (a modem, another computer through a null-modem cable, a real
// tty device). The port driver (the Windows-style comm driver, the 8250 model
// of the virtual PC) hands it bytes and takes bytes from it, drives DTR and
// RTS, and reads CTS, DSR, DCD and RI.
//
// The framing is 8 data bits, no parity, 1 stop bit everywhere in this system;
// a byte occupies 10 bit times at the rate set with set_rate(). Endpoints that
// model time (the in-memory link, the virtual modem) carry bytes at that pace:
//
//  - send() puts bytes into the endpoint's transmit buffer (finite; send_room()
//    tells how much fits now) from which they leave at the port's rate. A
//    device that applies flow control towards the port does it through CTS;
//    the port driver decides whether it honours CTS.
//  - Received bytes wait in the endpoint's receive buffer (finite) until the
//    driver takes them with receive(). A byte that arrives while it is full is
//    lost and the overrun bit is raised. Lowering RTS asks the far side to hold
//    its data (hardware flow control); the far side honours it or not.
//
// Readiness is reported through events of the loop the endpoint lives on:
// readable() is set while received bytes wait, writable() while send_room() is
// not 0 (and set again whenever bytes leave the transmit buffer, so that a
// driver that watches send_pending() hears of it), lines_changed() whenever
// one of CTS, DSR, DCD or RI changes (the driver clears it after looking).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/loop/loop.h"

namespace qrv::line {

// Line error bits, in the positions of the 8250 line status register.
namespace line_error {
inline constexpr std::uint8_t overrun = 0x02;
inline constexpr std::uint8_t parity = 0x04;
inline constexpr std::uint8_t framing = 0x08;
inline constexpr std::uint8_t break_detected = 0x10;
}  // namespace line_error

// The inputs a port reads from the far side.
struct ModemLines {
  bool cts = false;  // clear to send
  bool dsr = false;  // data set ready
  bool dcd = false;  // data carrier detect
  bool ri = false;   // ring indicator
  bool operator==(const ModemLines&) const = default;
};

class Endpoint {
 public:
  virtual ~Endpoint() = default;

  // Towards the far side. Returns how many bytes were taken (0..data.size()).
  virtual std::size_t send(std::span<const std::uint8_t> data) = 0;
  virtual std::size_t send_room() const = 0;
  // Bytes that send() took and that have not yet started onto the wire (the
  // transmit buffer). The port driver adds them to its own send queue when it
  // says how much is still to go. An endpoint that hands bytes on at once, or
  // cannot tell, gives 0.
  virtual std::size_t send_pending() const { return 0; }

  // From the far side. Returns how many bytes were copied into `out`.
  virtual std::size_t receive(std::span<std::uint8_t> out) = 0;
  virtual std::size_t received_count() const = 0;

  virtual void set_dtr(bool on) = 0;
  virtual void set_rts(bool on) = 0;
  virtual ModemLines modem_lines() const = 0;

  // 8N1 at this rate; 300 to 115200 bit/s.
  virtual void set_rate(std::uint32_t bits_per_second) = 0;
  virtual std::uint32_t rate() const = 0;

  // Returns the line error bits raised since the last call and clears them.
  virtual std::uint8_t take_errors() = 0;

  virtual loop::Event& readable() = 0;
  virtual loop::Event& writable() = 0;
  virtual loop::Event& lines_changed() = 0;

  // One line for diagnostics ("tty /dev/ttyUSB0", "virtual modem", ...).
  virtual std::string describe() const = 0;
  // Something the caller should show once (a tty that cannot do modem-control
  // ioctls says so here); empty when there is nothing to say.
  virtual std::string notice() const { return {}; }
};

}  // namespace qrv::line

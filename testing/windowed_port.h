// The windowed station's serial port as the station runs it, for a test
// platform (testing/line_platform.h) that connects an engine to a line
// endpoint: a Desktop of its own with Com1 bound to the endpoint, and the
// station's serial adapter (win/serial_adapter.h) on it, with its 8000-byte
// queues, its send depth and RTS/CTS flow control.
//
// The Desktop belongs to the machine that opens the port: open() must run on
// the machine that runs the engine, before the engine uses the line.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "platform/line/endpoint.h"
#include "platform/loop/loop.h"
#include "platform/winapi/comm_port.h"
#include "platform/winapi/desktop.h"
#include "testing/line_platform.h"
#include "win/serial_adapter.h"

namespace qrv::win::testing {

class WindowedPort final : public engine::testing::StationPort {
 public:
  WindowedPort(loop::Loop& loop, line::Endpoint& endpoint);
  ~WindowedPort();
  WindowedPort(const WindowedPort&) = delete;
  WindowedPort& operator=(const WindowedPort&) = delete;

  // Opens Com1 with flow control and sets it to the rate, as the station's
  // start-up and its modem set-up do; the engine's console shows the trace
  // lines. Returns com_open's result.
  std::int16_t open(engine::Engine& engine, std::uint32_t bits_per_second);

  SerialAdapter& adapter() { return adapter_; }
  winapi::CommPort& port() { return desktop_.comm_ports().port(0); }

  std::int16_t com_put_byte(std::int16_t byte) override { return adapter_.com_put_byte(byte); }
  std::int16_t com_get_byte(std::int16_t ticks) override { return adapter_.com_get_byte(ticks); }
  std::int16_t com_set_speed(std::int16_t divisor) override {
    return adapter_.com_set_speed(divisor);
  }
  void com_set_dtr(std::int16_t on) override { adapter_.com_set_dtr(on); }
  void com_trace_changed(std::int16_t on) override { adapter_.com_trace_changed(on); }

 private:
  winapi::Desktop desktop_;
  SerialAdapter adapter_;
};

}  // namespace qrv::win::testing

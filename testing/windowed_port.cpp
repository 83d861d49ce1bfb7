#include "testing/windowed_port.h"

#include <cassert>
#include <memory>

#include "platform/winapi/presenter.h"

namespace qrv::win::testing {

WindowedPort::WindowedPort(loop::Loop& loop, line::Endpoint& endpoint) : desktop_(loop) {
  // Nothing here draws or shows a box; the engine's console is the platform's.
  desktop_.set_presenter(std::make_unique<winapi::HeadlessPresenter>(
      winapi::HeadlessPresenter::discard(), winapi::HeadlessPresenter::discard()));
  desktop_.comm_ports().bind(0, &endpoint);
}

WindowedPort::~WindowedPort() {
  // The port closes with its Desktop, from outside the machine it belongs to.
  adapter_.abandon();
}

std::int16_t WindowedPort::open(engine::Engine& engine, std::uint32_t bits_per_second) {
  desktop_.bind_to_current_fiber();
  adapter_.bind(engine);
  const std::int16_t opened = adapter_.com_open("Com1", 1);
  if (opened == SerialAdapter::open_ok) {
    adapter_.com_set_speed(std::int16_t(115200 / bits_per_second));
    // A rate the station's divisor table lacks would leave the port at 1200.
    assert(port().rate_bits_per_second() == bits_per_second);
  }
  return opened;
}

}  // namespace qrv::win::testing

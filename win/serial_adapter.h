// QRVW's serial, tick and key primitives on the communications functions of
// the Windows-style layer.
//
// The port is one of Com1..Com4, opened once at start-up with receive and send
// queues of 8000 bytes (a whole window of 48 frames of 133 bytes fits) and
// closed when the main window closes. The comm driver fills the receive queue
// and empties the send queue in the background; the adapter looks at the
// queues and the driver's error word, which it prints in hexadecimal while
// tracing:
//
//   " X1 ERROR %X\n"  errors left over before a byte is sent (cleared)
//   " X2 ERROR %X\n"  the byte cannot be queued yet (full queue, CTS low)
//   " R ERROR %X\n"   errors found before a byte is read (cleared)
//   " B ERROR %X\n"   errors found together with a read
//
// Waiting. The adapter never spins on the clock. delay_ticks(n) sleeps in the
// loop for 55 x n ms of the millisecond counter. com_get_byte(n) waits on the
// driver's "receive queue not empty" event with a deadline n ticks ahead, so a
// byte is returned as soon as it arrives instead of at the next tick
// boundary; the time-out is still n ticks. A byte that cannot be queued waits
// on the driver's "send queue has room or an error is waiting" event; it is
// given up only when the driver reports the CTS time-out (CE_CTSTO) of 5000 ms,
// as before. A wrap of the millisecond counter during delay_ticks still ends
// that wait early, exactly as a wait on the counter would.
#pragma once

#include <cstdint>

#include "platform/winapi/comm.h"

namespace qrv::engine {
class Engine;
}

namespace qrv::win {

class SerialAdapter {
 public:
  static constexpr winapi::UINT queue_bytes = 8000;
  static constexpr winapi::UINT cts_timeout_ms = 5000;
  static constexpr winapi::DWORD tick_ms = 55;
  static_assert(queue_bytes >= 48 * 133);

  // The results of com_open.
  static constexpr std::int16_t open_ok = 0;
  static constexpr std::int16_t open_failed = -1;
  static constexpr std::int16_t definition_refused = -2;
  static constexpr std::int16_t state_refused = -3;

  SerialAdapter() = default;
  ~SerialAdapter() = default;
  SerialAdapter(const SerialAdapter&) = delete;
  SerialAdapter& operator=(const SerialAdapter&) = delete;

  // The engine whose console shows the trace lines and whose switches
  // com_open clears.
  void bind(engine::Engine& engine) { engine_ = &engine; }

  // name is "Com1".."Com4"; flow 1 asks for RTS/CTS flow control.
  std::int16_t com_open(const char* name, std::int16_t flow);
  void com_close();
  // Forgets an open port without closing it (its Desktop closes it as it
  // goes), for a station torn down from outside its own machine.
  void abandon() { open_ = false; }
  bool is_open() const { return open_; }
  int port_id() const { return id_; }
  const winapi::DCB& control_block() const { return dcb_; }

  std::int16_t com_put_byte(std::int16_t byte);
  std::int16_t com_get_byte(std::int16_t ticks);
  std::int16_t com_set_speed(std::int16_t divisor);
  void com_set_dtr(std::int16_t on);
  void com_trace_changed(std::int16_t on) { trace_ = on; }
  void delay_ticks(std::int16_t ticks);
  std::int16_t key_poll() { return -1; }

  // The BaudRate for a divisor of 115200 bit/s, or `unchanged` when the table
  // has no entry for it.
  static winapi::UINT baud_rate_for_divisor(std::int16_t divisor, winapi::UINT unchanged);

 private:
  void trace_error(const char* format, winapi::WORD word);

  engine::Engine* engine_ = nullptr;
  int id_ = -1;
  bool open_ = false;
  char name_[8] = {};
  winapi::DCB dcb_{};
  std::int16_t trace_ = 0;
};

}  // namespace qrv::win

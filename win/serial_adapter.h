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
//   " X2 ERROR %X\n"  the byte cannot be queued yet (depth reached, full
//                     queue, CTS low)
//   " R ERROR %X\n"   errors found before a byte is read (cleared)
//   " B ERROR %X\n"   errors found together with a read
//
// Send depth. The adapter never lets more than send_depth_bytes(), an eighth of
// a second of line time, wait ahead of the line (the driver's cbOutQue, which
// counts what the port's endpoint holds as well); a byte beyond it waits until
// half of it has gone. The line's rate is the port's, or during a call the
// call's when that is slower (the port locked above the connect rate): the
// modem passes the bytes on at the call's rate, so a depth taken from the
// port's rate would let the modem's buffer fill with seconds of line time
// behind CTS. This matters to the block protocol: the sender looks for the
// receiver's NAK only between frames it hands over, and the receiver sends the
// NAK's number only once the line has been quiet for two ticks. With a whole
// window queued (6384 bytes are more than 4 s at 14400 bit/s) the NAK for a
// damaged frame would reach the sender only at the window end, or after the
// receiver had timed out, and one damaged byte would cost the call; with an
// eighth of a second queued the sender stops within a frame or two of the
// damage and the quiet comes soon. Less would gain little, since the sender
// looks for a NAK only between frames (133 bytes), and would leave the loop
// less time to wake the writer before the line runs dry; more costs recovery
// time on noisy lines (at 9600 and 14400 bit/s and a bit error rate of 1e-4, a
// quarter of a second gives 0.63 and 0.57 of the byte rate, an eighth 0.66 and
// 0.61). On a clean line nothing is lost: the queue never runs dry while there
// is something to send.
//
// Waiting. The adapter never spins on the clock. delay_ticks(n) sleeps in the
// loop for 55 x n ms of the millisecond counter. com_get_byte(n) waits on the
// driver's "receive queue not empty" event with a deadline n ticks ahead, so a
// byte is returned as soon as it arrives instead of at the next tick
// boundary; the time-out is still n ticks. A byte that cannot be queued waits
// on the driver's send event (set once less than half the depth is still to
// go, or an error is waiting); it is given up only when the driver reports the
// CTS time-out (CE_CTSTO) of 5000 ms, as before. A wrap of the millisecond
// counter during delay_ticks still ends that wait early, exactly as a wait on
// the counter would.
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
  // Line time that may wait ahead of the line, and the least depth, for the
  // slowest rates.
  static constexpr winapi::DWORD send_ahead_ms = 125;
  static constexpr winapi::UINT send_depth_min_bytes = 16;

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
  // "Com1".."Com4" once opened.
  const char* name() const { return name_; }
  // The rate the port is set to; 0 before it is opened.
  std::uint32_t bits_per_second() const {
    return open_ ? winapi::CommRateBitsPerSecond(dcb_.BaudRate) : 0;
  }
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
  // The most that may wait to go at a port rate: send_ahead_ms of it, 10 bits
  // a byte, and at least send_depth_min_bytes.
  static constexpr winapi::UINT send_depth_bytes(std::uint32_t bits_per_second) {
    const auto bytes = static_cast<winapi::UINT>(bits_per_second * send_ahead_ms / 10000);
    return bytes > send_depth_min_bytes ? bytes : send_depth_min_bytes;
  }
  // The depth of the line's present rate.
  winapi::UINT send_depth_bytes() const { return send_depth_bytes_; }
  // The rate the modem reported for the call under way, 0 between calls.
  void set_call_rate(std::uint32_t bits_per_second);

 private:
  void trace_error(const char* format, winapi::WORD word);
  // Takes the depth from the rate the port now runs at.
  void follow_port_rate();

  engine::Engine* engine_ = nullptr;
  int id_ = -1;
  bool open_ = false;
  char name_[8] = {};
  winapi::DCB dcb_{};
  std::int16_t trace_ = 0;
  winapi::UINT send_depth_bytes_ = send_depth_min_bytes;
  std::uint32_t call_bps_ = 0;
};
static_assert(SerialAdapter::send_depth_bytes(115200) < SerialAdapter::queue_bytes);
static_assert(SerialAdapter::send_depth_bytes(9600) == 120);
static_assert(SerialAdapter::send_depth_bytes(300) == SerialAdapter::send_depth_min_bytes);

}  // namespace qrv::win

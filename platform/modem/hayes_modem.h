// A Hayes modem in software, seen by a station's serial port as its Endpoint.
//
// How it is driven: the station's port driver calls the Endpoint functions;
// the modem's phone line (an exchange, phone_line.h) calls back through
// PhoneLineListener; everything else happens in the modem's own loop timers.
// Nothing here waits, so the modem runs on either loop and may be driven from
// any machine of a virtual world.
//
// Port side. Bytes the station sends wait in a small transmit buffer and reach
// the modem at the port rate (10 bit times each); the modem's bytes reach the
// station's receive buffer the same way, and a byte that finds that buffer
// full is lost with the overrun bit raised. The modem holds its bytes while
// the station keeps RTS low. With `pace_port` off (a pseudo-terminal, which is
// its own wire) bytes pass at once and nothing is lost.
//
// Line side. In data mode the station's bytes collect in a buffer towards the
// line (line_buffer_bytes) and leave at the call's rate. CTS drops once
// flow_marks() says that enough waits for the line and rises again at half of
// that. A station that honours CTS hands bytes over only while CTS is on, at
// most a transmit buffer at a time, so no more than the stop mark and one
// transmit buffer ever wait in the line buffer; bytes from a station that
// ignores CTS and finds the buffer full are lost (counted). Bytes from the far
// modem go to the station; while the modem is not online (negotiating, or in
// online-command mode) they are held and follow the CONNECT message when it
// goes online.
//
// Why CTS follows the call's rate. A station whose port runs faster than the
// call (its rate locked at 38400 bit/s, the call at 14400) empties its own
// queue into the modem at once, so what waits in the modem is what waits
// ahead of the line. A block protocol's sender hears of a damaged frame only
// when the receiver's NAK reaches it, and stops sending only then; everything
// queued by that time goes out before the receiver can see the quiet it
// waits for, and a deep buffer turns one damaged frame into a lost window or a
// time-out. With CTS at three quarters of 2048 bytes, over a second of line
// time at 14400 bit/s (5 s at 2400) waited; now CTS drops once 125 ms of the
// call's rate waits (180 bytes at 14400), and at no less than 64 bytes, so
// that at the lowest rates CTS rises while enough is left for the line to stay
// busy until the station's next bytes come. Bytes in the port's transmit
// buffer count too: they are on their way to the line, and without them CTS
// would drop only after a whole transmit buffer had followed. Whole stations
// with the port at 38400 (bench_station_efficiency, bit error rate 1e-4) reach
// 0.52 and 0.55 of the line's byte rate at 14400 and 9600 bit/s this way,
// against 0.40 with the buffer's marks; 60 ms does no better, 180 or 250 ms a
// little worse, and what waits beyond this is the station's own send queue.
// Before a call, and with line_ahead_ms 0, the marks are the buffer's: three
// quarters and a quarter.
//
// The rules are pure functions: command lines (command_line.h,
// interpreter.h), modes (modes.h) and the escape (escape.h); this class only
// applies them and keeps time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/line/endpoint.h"
#include "platform/line/line_model.h"
#include "platform/loop/loop.h"
#include "platform/modem/command_line.h"
#include "platform/modem/escape.h"
#include "platform/modem/interpreter.h"
#include "platform/modem/modes.h"
#include "platform/modem/phone_line.h"
#include "platform/modem/settings.h"
#include "platform/modem/trace.h"

namespace qrv::modem {

struct HayesModemOptions {
  Dialect dialect;
  // The stored profile that ATZ and &D3 restore (AT&W replaces it).
  CommandSettings profile = factory_settings();
  std::uint32_t port_rate = 9600;
  bool pace_port = true;
  std::size_t transmit_buffer_bytes = 256;  // station to modem, what send() takes
  std::size_t receive_buffer_bytes = 4096;  // modem to station, the port's buffer
  std::size_t line_buffer_bytes = 2048;     // towards the line, behind CTS
  // Line time at the call's rate that may wait for the line before CTS drops
  // (flow_marks); 0 leaves CTS to the line buffer's fill alone.
  std::uint32_t line_ahead_ms = 125;
  std::size_t held_buffer_bytes = 65536;  // from the line while not online
  std::size_t trace_max_entries = 0;      // kept in memory; 0 keeps none
  std::string name = "virtual modem";
};

// The levels of RTS/CTS flow control towards the line: CTS drops once
// stop_bytes wait for the line and rises again at resume_bytes or less.
struct FlowMarks {
  std::size_t stop_bytes;
  std::size_t resume_bytes;
  bool operator==(const FlowMarks&) const = default;
};
inline constexpr std::size_t flow_stop_min_bytes = 64;
// The marks during a call at connect_rate: line_ahead_ms of its rate (10 bits
// a byte), at least flow_stop_min_bytes, at most three quarters of the line
// buffer, and half of that to rise again. Without a call (connect_rate 0) or
// without line_ahead_ms: three quarters and a quarter of the line buffer.
constexpr FlowMarks flow_marks(std::uint32_t connect_rate, std::uint32_t line_ahead_ms,
                               std::size_t line_buffer_bytes) {
  const std::size_t buffer_stop = line_buffer_bytes * 3 / 4;
  if (connect_rate == 0 || line_ahead_ms == 0) return {buffer_stop, line_buffer_bytes / 4};
  std::size_t stop = std::size_t{connect_rate} * line_ahead_ms / 10000;
  stop = std::min(buffer_stop, std::max(stop, flow_stop_min_bytes));
  return {stop, stop / 2};
}

// Counts of bytes the modem had to throw away, and the deepest line buffer.
struct ModemCounts {
  std::uint64_t line_buffer_overflow = 0;  // station ignored CTS
  std::size_t line_buffer_peak = 0;        // the most that waited in the line buffer
  std::uint64_t held_overflow = 0;         // from the line while not online
  std::uint64_t receive_overrun = 0;       // the station's receive buffer was full
};

class HayesModem final : public line::Endpoint, private PhoneLineListener {
 public:
  HayesModem(loop::Loop& loop, PhoneLine& line, HayesModemOptions options);
  ~HayesModem() override;
  HayesModem(const HayesModem&) = delete;
  HayesModem& operator=(const HayesModem&) = delete;

  // line::Endpoint.
  std::size_t send(std::span<const std::uint8_t> data) override;
  std::size_t send_room() const override;
  std::size_t send_pending() const override { return port_held_bytes(); }
  std::size_t receive(std::span<std::uint8_t> out) override;
  std::size_t received_count() const override { return receive_buffer_.size(); }
  void set_dtr(bool on) override;
  void set_rts(bool on) override;
  line::ModemLines modem_lines() const override { return lines_; }
  void set_rate(std::uint32_t bits_per_second) override;
  std::uint32_t rate() const override { return port_rate_; }
  std::uint8_t take_errors() override;
  loop::Event& readable() override { return readable_; }
  loop::Event& writable() override { return writable_; }
  loop::Event& lines_changed() override { return lines_changed_; }
  std::string describe() const override;

  // Inspection.
  Mode mode() const { return mode_; }
  const CommandSettings& settings() const { return settings_; }
  Trace& trace() { return trace_; }
  const ModemCounts& counts() const { return counts_; }
  // The rate of the call in progress (0 when there is none).
  std::uint32_t connect_rate() const { return connect_rate_; }
  bool dtr() const { return dtr_; }
  // The flow control marks of the present call (the buffer's without one).
  FlowMarks flow_marks() const {
    return modem::flow_marks(connect_rate_, options_.line_ahead_ms, options_.line_buffer_bytes);
  }

 private:
  // PhoneLineListener.
  void on_line_signal(LineSignal signal) override;
  void on_line_byte(const line::LineArrival& arrival) override;
  void on_line_writable() override;

  void accept_from_port();
  // The station's bytes that send() has taken and that have not yet reached
  // the modem over the port's wire.
  std::size_t port_held_bytes() const;
  void on_station_byte(std::uint8_t byte);
  void execute_line(const std::string& text, bool overflow);
  void start_dial(const DialRequest& request);
  void dial_step();
  void start_answer();
  void apply(const ModeEvent& event);
  void enter_online();
  void end_call();
  void print(const std::string& bytes);
  void print_result(Result result);
  void to_station(std::uint8_t byte);
  void pump_to_station();
  void deliver_to_station(std::uint8_t byte);
  void pump_to_line();
  void update_lines();
  void on_escape_due();
  void on_carrier_loss_due();
  void on_dtr_low_due();
  loop::micros s_tenths(int reg) const { return loop::ms_to_us(100) * settings_.s[reg]; }
  EscapeRules escape_rules() const;

  loop::Loop& loop_;
  PhoneLine& line_;
  HayesModemOptions options_;
  CommandSettings settings_;
  CommandSettings profile_;
  Mode mode_ = Mode::command;
  CommandLineEditor editor_;
  std::string last_line_;
  std::string last_dial_;
  EscapeState escape_;

  // Dialling in progress.
  enum class DialPhase { tone, digits, waiting } dial_phase_ = DialPhase::tone;
  DialRequest dial_;
  bool dial_tone_ = false;
  bool far_rang_ = false;

  bool incoming_ = false;  // a call rings or rang within the last 8 s
  bool carrier_ = false;   // the far modem's carrier is heard
  std::uint32_t connect_rate_ = 0;

  // Port.
  std::uint32_t port_rate_;
  bool dtr_ = false;
  bool rts_ = false;
  std::deque<std::uint8_t> from_station_;  // the station's transmit buffer
  std::deque<std::uint8_t> to_station_;    // waiting for the port wire
  std::deque<std::uint8_t> receive_buffer_;
  std::uint8_t errors_ = 0;
  std::unique_ptr<line::LineModel> port_in_;   // station to modem
  std::unique_ptr<line::LineModel> port_out_;  // modem to station

  // Line.
  std::deque<std::uint8_t> to_line_;
  std::deque<std::uint8_t> held_;

  line::ModemLines lines_;
  bool flow_stopped_ = false;

  loop::Event readable_;
  loop::Event writable_;
  loop::Event lines_changed_;
  loop::Timer dial_timer_;
  loop::Timer carrier_wait_timer_;  // S7
  loop::Timer handshake_timer_;
  loop::Timer ring_gap_timer_;      // S1 reset after 8 s without a ring
  loop::Timer carrier_loss_timer_;  // S10
  loop::Timer dtr_timer_;           // S25
  loop::Timer escape_timer_;

  Trace trace_;
  ModemCounts counts_;
};

}  // namespace qrv::modem

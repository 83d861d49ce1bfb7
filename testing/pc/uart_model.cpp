/*
 * Plays a UART's registers against a line endpoint, with two loop timers pacing the bytes. Sending
 * goes from the holding register through start_shift_register() to the endpoint, and
 * shift_register_done() pulls the next byte across; receiving goes through take_received(), which
 * refuses a byte while receive_timer_ runs. Interrupts are not stored as such: iir() derives the
 * pending cause from the enable bits and the state flags at each call. Register accesses and line
 * events end in on_change_, so the owner can look at interrupt_line() again.
 */
#include "testing/pc/uart_model.h"

#include "platform/pc/uart_registers.h"
#include "testing/pc/model_fault.h"

namespace qrv::testing {

namespace uart = pc::uart;
namespace ier_bits = pc::uart::ier_bits;
namespace iir_bits = pc::uart::iir_bits;
namespace lcr_bits = pc::uart::lcr_bits;
namespace lsr_bits = pc::uart::lsr_bits;
namespace mcr_bits = pc::uart::mcr_bits;
namespace msr_bits = pc::uart::msr_bits;

UartModel::UartModel(loop::Loop& loop, std::function<void()> on_change)
    : loop_(loop),
      on_change_(std::move(on_change)),
      shift_timer_(loop, [this] { shift_register_done(); }),
      receive_timer_(loop, [this] { take_received(); }) {}

// The listeners capture this, so they must be gone from the endpoint before the model is.
UartModel::~UartModel() {
  if (endpoint_) {
    endpoint_->readable().set_listener(nullptr);
    endpoint_->lines_changed().set_listener(nullptr);
  }
}

void UartModel::attach(line::Endpoint* endpoint) {
  if (endpoint_) {
    endpoint_->readable().set_listener(nullptr);
    endpoint_->lines_changed().set_listener(nullptr);
  }
  endpoint_ = endpoint;
  if (endpoint_) {
    endpoint_->readable().set_listener([this] { take_received(); });
    endpoint_->lines_changed().set_listener([this] { take_modem_lines(true); });
    // The program may have set the rate, DTR and RTS while nothing was attached, so the endpoint
    // is brought up to the registers' present state.
    apply_rate();
    endpoint_->set_dtr(mcr_ & mcr_bits::dtr);
    endpoint_->set_rts(mcr_ & mcr_bits::rts);
  }
  // Plugging in sets the line levels without raising change bits, so it causes no modem-status
  // interrupt by itself.
  take_modem_lines(false);
  take_received();
}

std::uint8_t UartModel::read(std::uint8_t offset) {
  const std::uint8_t value = read_register(offset);
  // Reads report a change too, because reading can clear an interrupt cause and so drop the
  // interrupt line.
  on_change_();
  return value;
}

void UartModel::write(std::uint8_t offset, std::uint8_t value) {
  write_register(offset, value);
  on_change_();
}

std::uint8_t UartModel::read_register(std::uint8_t offset) {
  const bool latch = lcr_ & lcr_bits::divisor_latch;
  switch (offset) {
    case uart::rx:
      if (latch) return dll_;
      // Only the flag is cleared: a second read gives the same byte again until another arrives.
      data_ready_ = false;
      return receiver_buffer_;
    case uart::ier:
      return latch ? dlm_ : ier_;
    case uart::iir: {
      const std::uint8_t cause = iir();
      // While a cause of higher priority is reported, the transmitter's stays pending for a later
      // read.
      if (cause == iir_bits::thr_empty) thr_empty_cause_ = false;
      return cause;
    }
    case uart::lcr:
      return lcr_;
    case uart::mcr:
      return mcr_;
    case uart::lsr: {
      const std::uint8_t value = lsr();
      line_errors_ = 0;
      return value;
    }
    case uart::msr: {
      const std::uint8_t value = msr_;
      msr_ = std::uint8_t(msr_ & ~msr_bits::deltas);
      return value;
    }
    default:
      return scr_;
  }
}

void UartModel::write_register(std::uint8_t offset, std::uint8_t value) {
  const bool latch = lcr_ & lcr_bits::divisor_latch;
  switch (offset) {
    case uart::tx:
      if (latch) {
        dll_ = value;
        return;
      }
      // A byte written while the holding register is still full replaces
      // the one waiting there, as on the chip.
      holding_register_ = value;
      holding_full_ = true;
      thr_empty_cause_ = false;
      // With the shift register idle the byte moves on at once, which sets thr_empty_cause_ again;
      // otherwise the cause stays clear until shift_register_done() moves it.
      if (!shift_busy_) start_shift_register();
      return;
    case uart::ier: {
      if (latch) {
        dlm_ = value;
        return;
      }
      const std::uint8_t before = ier_;
      ier_ = value & ier_bits::all;
      // Enabling the transmitter interrupt while the holding register is
      // empty raises it at once.
      if (!(before & ier_bits::thr_empty) && (ier_ & ier_bits::thr_empty) && !holding_full_)
        thr_empty_cause_ = true;
      return;
    }
    case uart::fcr:
      fcr_ = value;
      return;
    case uart::lcr: {
      const bool was_latch = latch;
      lcr_ = value;
      // Waiting for the latch to close keeps a half-written divisor from reaching the endpoint as
      // a rate.
      if (was_latch && !(lcr_ & lcr_bits::divisor_latch)) apply_rate();
      return;
    }
    case uart::mcr:
      write_modem_control(value);
      return;
    case uart::lsr:
    case uart::msr:
      return;  // factory test registers on the chip; nothing here
    default:
      scr_ = value;
      return;
  }
}

void UartModel::write_modem_control(std::uint8_t value) {
  if (value & mcr_bits::loopback) throw PcModelFault("the UART's loopback mode is not modelled");
  const std::uint8_t changed = std::uint8_t(mcr_ ^ value);
  mcr_ = value & 0x1F;
  // The bits are kept in mcr_ and handed over by attach() later.
  if (!endpoint_) return;
  if (changed & mcr_bits::dtr) endpoint_->set_dtr(mcr_ & mcr_bits::dtr);
  if (changed & mcr_bits::rts) endpoint_->set_rts(mcr_ & mcr_bits::rts);
}

std::uint8_t UartModel::lsr() const {
  std::uint8_t value = line_errors_;
  if (data_ready_) value |= lsr_bits::data_ready;
  if (!holding_full_) value |= lsr_bits::thr_empty;
  // Between the two flags a byte is still going out: the holding register can take another, but
  // the transmitter is not yet idle.
  if (!holding_full_ && !shift_busy_) value |= lsr_bits::transmitter_empty;
  return value;
}

std::uint8_t UartModel::iir() const {
  // A cause that is not enabled is passed over, so it does not hide an enabled one of lower
  // priority.
  if ((ier_ & ier_bits::line_status) && (line_errors_ & lsr_bits::errors))
    return iir_bits::line_status;
  if ((ier_ & ier_bits::received_data) && data_ready_) return iir_bits::received_data;
  if ((ier_ & ier_bits::thr_empty) && thr_empty_cause_) return iir_bits::thr_empty;
  if ((ier_ & ier_bits::modem_status) && (msr_ & msr_bits::deltas)) return iir_bits::modem_status;
  return iir_bits::no_interrupt;
}

bool UartModel::interrupt_line() const {
  return (mcr_ & mcr_bits::out2) && iir() != iir_bits::no_interrupt;
}

std::uint32_t UartModel::rate_bps() const {
  const std::uint32_t d = divisor() == 0 ? 65536u : divisor();
  const std::uint32_t rate = uart::divisor_clock_hz / d;
  return rate == 0 ? 1 : rate;
}

loop::micros UartModel::byte_time_us() const {
  // Divisor 12 (9600 bit/s) gives 1041.67 us, rounded to 1042.
  const std::uint64_t d = divisor() == 0 ? 65536u : divisor();
  // 10 bit times (start, 8 data, stop), to the nearest microsecond.
  return loop::micros((10u * d * 1000000u + uart::divisor_clock_hz / 2) / uart::divisor_clock_hz);
}

void UartModel::apply_rate() {
  // An endpoint already at this rate is left alone.
  if (endpoint_ && endpoint_->rate() != rate_bps()) endpoint_->set_rate(rate_bps());
}

void UartModel::start_shift_register() {
  shift_busy_ = true;
  holding_full_ = false;
  // The holding register has just emptied, which is the event the transmitter interrupt reports.
  thr_empty_cause_ = true;
  const std::uint8_t byte = holding_register_;
  // A byte the endpoint does not accept is lost and not counted, but still occupies the shift
  // register for its full time.
  if (endpoint_ && endpoint_->send({&byte, 1}) == 1) ++bytes_sent_;
  shift_timer_.start_after(byte_time_us());
}

void UartModel::shift_register_done() {
  shift_busy_ = false;
  if (holding_full_) start_shift_register();
  on_change_();
}

void UartModel::take_received() {
  // Reached from the readable listener, from attach() and from the timer's end. Whatever arrives
  // while the timer runs stays queued in the endpoint, and the timer's own call picks it up.
  if (!endpoint_ || receive_timer_.active() || endpoint_->received_count() == 0) return;
  std::uint8_t byte = 0;
  if (endpoint_->receive({&byte, 1}) != 1) return;
  // Errors add up over several bytes until LSR is read.
  line_errors_ |= std::uint8_t(endpoint_->take_errors() & lsr_bits::errors);
  if (data_ready_) {
    line_errors_ |= lsr_bits::overrun;
    ++overruns_;
  }
  receiver_buffer_ = byte;
  data_ready_ = true;
  ++bytes_received_;
  // The next byte comes in a byte time later at the earliest (less a
  // microsecond, so that the bytes of a wire, a byte time apart give or take
  // its rounding, are taken as they arrive).
  receive_timer_.start_after(byte_time_us() - 1);
  on_change_();
}

void UartModel::take_modem_lines(bool report_changes) {
  line::ModemLines lines;
  if (endpoint_) {
    lines = endpoint_->modem_lines();
    endpoint_->lines_changed().clear();
  }
  std::uint8_t now = 0;
  if (lines.cts) now |= msr_bits::cts;
  if (lines.dsr) now |= msr_bits::dsr;
  if (lines.ri) now |= msr_bits::ri;
  if (lines.dcd) now |= msr_bits::dcd;
  // The high four bits of MSR are the line levels, the low four their change bits.
  const std::uint8_t before = msr_ & 0xF0;
  // Change bits not yet read are carried over, so a line that goes up and back down between two
  // reads still shows its change.
  std::uint8_t deltas = msr_ & msr_bits::deltas;
  if (report_changes) {
    const std::uint8_t changed = std::uint8_t(before ^ now);
    if (changed & msr_bits::cts) deltas |= msr_bits::delta_cts;
    if (changed & msr_bits::dsr) deltas |= msr_bits::delta_dsr;
    if (changed & msr_bits::dcd) deltas |= msr_bits::delta_dcd;
    // RI is reported only when it drops; its rise changes the level bit alone.
    if ((before & msr_bits::ri) && !(now & msr_bits::ri)) deltas |= msr_bits::trailing_edge_ri;
  }
  const std::uint8_t value = std::uint8_t(now | deltas);
  if (value == msr_) return;
  msr_ = value;
  on_change_();
}

}  // namespace qrv::testing

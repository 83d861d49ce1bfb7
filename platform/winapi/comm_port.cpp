/*
 * Moves bytes between a line endpoint and two ring buffers, and keeps the error word, RTS/CTS flow
 * control and the two wake-up events in step with them. The work meets in pump(), which both the
 * endpoint's listeners and the program's calls run: pump_once() does a round of receiving and
 * sending, then update_events() derives the events from the resulting state. A port has to be
 * bound before open() and closed before it can be bound again. Nothing here locks; flags in pump()
 * deal with re-entry.
 */
#include "platform/winapi/comm_port.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace qrv::winapi {

// --- ByteQueue. ---

void ByteQueue::reset(std::size_t capacity) {
  // Capacity 0, as close() uses it, gives a queue that has no room and refuses each push.
  bytes_.assign(capacity, 0);
  head_ = size_ = 0;
}

bool ByteQueue::push(std::uint8_t b) {
  // This also catches a queue of capacity 0, where the modulo below would divide by zero.
  if (size_ == bytes_.size()) return false;
  bytes_[(head_ + size_) % bytes_.size()] = b;
  ++size_;
  return true;
}

// The queue must hold a byte; read() tests size() before each call.
std::uint8_t ByteQueue::pop() {
  std::uint8_t b = bytes_[head_];
  head_ = (head_ + 1) % bytes_.size();
  --size_;
  return b;
}

// A wrapped queue takes two calls: with capacity 8, head_ 6 and size_ 5 the first run is 2 bytes,
// and after drop(2) the other 3 start at index 0. `data` is not written when the queue is empty.
std::size_t ByteQueue::front_run(const std::uint8_t** data) const {
  if (size_ == 0) return 0;
  *data = bytes_.data() + head_;
  return std::min(size_, bytes_.size() - head_);
}

void ByteQueue::drop(std::size_t n) {
  n = std::min(n, size_);
  head_ = bytes_.empty() ? 0 : (head_ + n) % bytes_.size();
  size_ -= n;
}

// --- CommPort. ---

CommPort::CommPort(loop::Loop& loop, int index)
    : loop_(loop),
      index_(index),
      receive_event_(loop, "Com" + std::to_string(index + 1) + " receive queue not empty"),
      send_event_(loop, "Com" + std::to_string(index + 1) + " send room or error"),
      cts_timer_(loop, [this] { cts_timed_out(); }) {}

CommPort::~CommPort() {
  // The endpoint's listeners capture `this`, so they must be detached before the port goes away.
  if (open_) close();
}

bool CommPort::bind(line::Endpoint* endpoint) {
  // An open port has its listeners on the endpoint, and pump_once() uses endpoint_ without a null
  // check.
  if (open_) return false;
  endpoint_ = endpoint;
  return true;
}

int CommPort::open(UINT receive_queue_bytes, UINT send_queue_bytes) {
  if (!endpoint_) return IE_HARDWARE;
  if (open_) return IE_OPEN;
  if (receive_queue_bytes == 0 || send_queue_bytes == 0) return IE_MEMORY;
  in_.reset(receive_queue_bytes);
  out_.reset(send_queue_bytes);
  errors_ = 0;
  send_threshold_bytes_ = 0;
  // The settings a port has before the program sets its own: 9600 bit/s,
  // 8 data bits, no parity, one stop bit.
  dcb_ = DCB{};
  dcb_.Id = static_cast<BYTE>(index_);
  dcb_.BaudRate = 9600;
  dcb_.ByteSize = 8;
  dcb_.fBinary = 1;
  rate_bps_ = 9600;
  endpoint_->set_rate(rate_bps_);
  // Leftovers from before the port was opened are not the program's.
  std::uint8_t scratch[256];
  // The second test ends the loop if a receive hands over nothing despite the count.
  while (endpoint_->received_count() > 0 && endpoint_->receive(scratch) > 0) {
  }
  // Errors of the discarded bytes would otherwise be reported by the first pump().
  endpoint_->take_errors();
  // This has to precede pump(), which does nothing on a closed port.
  open_ = true;
  set_dtr(true);
  set_rts(true);
  attach_listeners();
  pump();
  return index_;
}

int CommPort::close() {
  if (!open_) return IE_NOPEN;
  // What the endpoint takes now still goes out; the rest is dropped with
  // the port.
  pump();
  // Listeners go first, so that lowering DTR and RTS below cannot call back into pump().
  detach_listeners();
  cts_timer_.cancel();
  set_dtr(false);
  set_rts(false);
  open_ = false;
  in_.reset(0);
  out_.reset(0);
  errors_ = 0;
  // With open_ false this clears both events.
  update_events();
  return 0;
}

void CommPort::attach_listeners() {
  endpoint_->readable().set_listener([this] { pump(); });
  endpoint_->writable().set_listener([this] { pump(); });
  endpoint_->lines_changed().set_listener([this] { pump(); });
}

void CommPort::detach_listeners() {
  endpoint_->readable().set_listener(nullptr);
  endpoint_->writable().set_listener(nullptr);
  endpoint_->lines_changed().set_listener(nullptr);
}

int CommPort::set_state(const DCB& dcb) {
  if (!open_) return IE_NOPEN;
  // All checks come before the assignment, so a refused block leaves the old settings in force.
  std::uint32_t rate = CommRateBitsPerSecond(dcb.BaudRate);
  if (rate == 0) return IE_BAUDRATE;
  if (dcb.ByteSize != 8) return IE_BYTESIZE;
  if (dcb.Parity != NOPARITY || dcb.StopBits != ONESTOPBIT) return IE_DEFAULT;
  dcb_ = dcb;
  dcb_.Id = static_cast<BYTE>(index_);
  // Rates are compared in bit/s, so going from 9600 to CBR_9600 does not touch the endpoint.
  if (rate != rate_bps_) {
    rate_bps_ = rate;
    endpoint_->set_rate(rate);
  }
  // The program's own DTR and RTS stay as it set them, unless the block
  // holds a line low for good.
  if (dcb_.fDtrDisable) set_dtr(false);
  // With fRtsflow on, update_rts() governs the line instead.
  if (dcb_.fRtsDisable && !dcb_.fRtsflow) set_rts(false);
  if (!dcb_.fOutxCtsFlow) cts_timer_.cancel();
  pump();
  return 0;
}

int CommPort::read(std::uint8_t* out, int count) {
  if (!open_) return IE_NOPEN;
  // Fetches what the endpoint already holds, so this read can return it.
  pump();
  int n = 0;
  while (n < count && in_.size() > 0) out[n++] = in_.pop();
  // The space just freed may let RTS rise, and the receive event must clear if the queue ran
  // empty.
  pump();
  return errors_ != 0 ? -n : n;
}

int CommPort::write(const std::uint8_t* data, int count) {
  if (!open_) return IE_NOPEN;
  int n = 0;
  while (n < count && out_.push(data[n])) ++n;
  // The bytes that fitted stay queued: 15 bytes into a room of 10 queue 10, raise CE_TXFULL and
  // return -10, so the caller still has 5 to write.
  if (n < count) errors_ |= CE_TXFULL;
  pump();
  return errors_ != 0 ? -n : n;
}

WORD CommPort::take_errors(COMSTAT* stat) {
  if (!open_) return CE_MODE;
  // Line errors not yet collected go into the word before it is read and cleared.
  pump();
  WORD errors = errors_;
  errors_ = 0;
  if (stat) {
    line::ModemLines lines = endpoint_->modem_lines();
    stat->status = 0;
    if (dcb_.fOutxCtsFlow && !lines.cts) stat->status |= CSTF_CTSHOLD;
    stat->cbInQue = static_cast<UINT>(in_.size());
    stat->cbOutQue = static_cast<UINT>(bytes_to_send());
  }
  // The send event may have been set only because of the error just cleared.
  update_events();
  return errors;
}

LONG CommPort::escape(int function) {
  if (!open_) return IE_NOPEN;
  switch (function) {
    case SETDTR:
      set_dtr(true);
      break;
    case CLRDTR:
      set_dtr(false);
      break;
    case SETRTS:
      set_rts(true);
      break;
    case CLRRTS:
      set_rts(false);
      break;
    // Accepted without any effect, so programs that send them get 0 and not -1.
    case SETXON:
    case SETXOFF:
    case RESETDEV:
      break;
    case GETMAXCOM:
      // The highest port id, 3, not the number of ports.
      return CommPorts::port_count - 1;
    case GETMAXLPT:
      return 0;
    default:
      return -1;
  }
  // With fRtsflow on, this pump may at once undo an RTS level the program has just set.
  pump();
  return 0;
}

int CommPort::flush(int queue) {
  if (!open_) return IE_NOPEN;
  // Bytes the endpoint has already taken are not recalled, so bytes_to_send() can stay above 0.
  if (queue == 0) {
    out_.clear();
  } else if (queue == 1) {
    in_.clear();
  } else {
    return -1;
  }
  pump();
  return 0;
}

void CommPort::set_send_threshold(UINT bytes) {
  send_threshold_bytes_ = bytes;
  update_events();
}

std::size_t CommPort::bytes_to_send() const {
  return out_.size() + (endpoint_ != nullptr ? endpoint_->send_pending() : 0);
}

void CommPort::set_dtr(bool on) {
  if (endpoint_) endpoint_->set_dtr(on);
}

void CommPort::set_rts(bool on) {
  rts_ = on;
  if (endpoint_) endpoint_->set_rts(on);
}

std::size_t CommPort::rts_low_room() const {
  return dcb_.XoffLim ? std::min<std::size_t>(dcb_.XoffLim, in_.capacity()) : in_.capacity() / 4;
}

std::size_t CommPort::rts_high_level() const {
  return dcb_.XonLim ? std::min<std::size_t>(dcb_.XonLim, in_.capacity()) : in_.capacity() / 4;
}

// Two separate levels keep RTS from toggling on each byte. With a 1024-byte queue and both limits
// 0, RTS falls once 256 or fewer bytes of room are left (768 waiting) and rises when no more than
// 256 are waiting.
void CommPort::update_rts() {
  if (!dcb_.fRtsflow) return;
  if (rts_ && in_.room() <= rts_low_room()) {
    set_rts(false);
  } else if (!rts_ && in_.size() <= rts_high_level()) {
    set_rts(true);
  }
}

void CommPort::pump() {
  if (!open_) return;
  // Endpoint calls made here may set the endpoint's events again, which calls
  // back into pump(); those calls only ask for one more round.
  if (pumping_) {
    pump_again_ = true;
    return;
  }
  pumping_ = true;
  do {
    pump_again_ = false;
    pump_once();
  } while (pump_again_ && open_);
  pumping_ = false;
  // Runs once the rounds have settled, so the events show the final state.
  update_events();
}

void CommPort::pump_once() {
  std::uint8_t line_errors = endpoint_->take_errors();
  if (line_errors & line::line_error::overrun) errors_ |= CE_OVERRUN;
  if (line_errors & line::line_error::parity) errors_ |= CE_RXPARITY;
  if (line_errors & line::line_error::framing) errors_ |= CE_FRAME;
  if (line_errors & line::line_error::break_detected) errors_ |= CE_BREAK;

  std::uint8_t chunk[256];
  while (endpoint_->received_count() > 0) {
    std::size_t n = endpoint_->receive(chunk);
    if (n == 0) break;
    for (std::size_t i = 0; i < n; ++i) {
      // Reading goes on when the queue is full, so the endpoint is emptied and the excess bytes
      // are lost.
      if (!in_.push(chunk[i])) errors_ |= CE_RXOVER;
    }
  }
  update_rts();

  line::ModemLines lines = endpoint_->modem_lines();
  endpoint_->lines_changed().clear();
  bool may_send = !dcb_.fOutxCtsFlow || lines.cts;
  while (may_send && out_.size() > 0) {
    std::size_t room = endpoint_->send_room();
    if (room == 0) break;
    const std::uint8_t* data = nullptr;
    // front_run() stops at the end of the buffer, so wrapped data leaves in a further turn of the
    // loop.
    std::size_t run = std::min(out_.front_run(&data), room);
    std::size_t taken = endpoint_->send(std::span<const std::uint8_t>(data, run));
    out_.drop(taken);
    if (taken == 0) break;
  }

  bool held_by_cts = dcb_.fOutxCtsFlow && !lines.cts && out_.size() > 0;
  if (held_by_cts && dcb_.CtsTimeout > 0) {
    // A running timer is left alone; restarting it on each pump would keep pushing the time-out
    // back.
    if (!cts_timer_.active()) cts_timer_.start_after(loop::ms_to_us(dcb_.CtsTimeout));
  } else {
    cts_timer_.cancel();
  }
}

void CommPort::cts_timed_out() {
  if (!open_) return;
  line::ModemLines lines = endpoint_->modem_lines();
  // The hold is checked afresh, and the timer starts again only while it lasts, which gives one
  // CE_CTSTO per CtsTimeout.
  if (dcb_.fOutxCtsFlow && !lines.cts && out_.size() > 0) {
    errors_ |= CE_CTSTO;
    if (dcb_.CtsTimeout > 0) cts_timer_.start_after(loop::ms_to_us(dcb_.CtsTimeout));
  }
  update_events();
}

void CommPort::update_events() {
  if (open_ && in_.size() > 0) {
    receive_event_.set();
  } else {
    receive_event_.clear();
  }
  // With a threshold of 16, 10 queued bytes and 5 pending in the endpoint make 15, so the event is
  // set; one more byte clears it unless an error waits.
  const bool may_send =
      send_threshold_bytes_ == 0 ? out_.room() > 0 : bytes_to_send() < send_threshold_bytes_;
  if (open_ && (may_send || errors_ != 0)) {
    send_event_.set();
  } else {
    send_event_.clear();
  }
}

// --- CommPorts. ---

CommPorts::CommPorts(loop::Loop& loop) {
  // All ports are created here, bound or not, because port() dereferences its entry unchecked.
  for (int i = 0; i < port_count; ++i)
    ports_[static_cast<std::size_t>(i)] = std::make_unique<CommPort>(loop, i);
}

int CommPorts::index_for_name(LPCSTR name) {
  if (!name) return -1;
  std::string s(name);
  // One trailing colon is dropped, so "com3:" becomes "com3" and gives 2; "COM10" fails the length
  // test.
  if (!s.empty() && s.back() == ':') s.pop_back();
  if (s.size() != 4) return -1;
  if (std::toupper(static_cast<unsigned char>(s[0])) != 'C' ||
      std::toupper(static_cast<unsigned char>(s[1])) != 'O' ||
      std::toupper(static_cast<unsigned char>(s[2])) != 'M') {
    return -1;
  }
  if (s[3] < '1' || s[3] > '0' + port_count) return -1;
  return s[3] - '1';
}

}  // namespace qrv::winapi

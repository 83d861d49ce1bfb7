// The sending side of the block protocol.
//
// send_file_blocks runs a whole transfer inside its caller, in three phases,
// each a function of the Sender below:
//
//  - synchronise: it waits for the receiver's 'W', 20 tries of 18 ticks;
//    other bytes show as '?' and make it wait longer, each 133 of them using
//    up one try.
//  - send_frame and await_answer, frame after frame: frames go out of the
//    frame buffer, which holds one load of M frames. Inside a window the
//    sender only looks (without waiting) for the start of a NAK; after the
//    last frame of a window it waits up to 90 ticks for the receiver's answer,
//    five times. A NAK sends it back to the frame the receiver names (from the
//    buffer, without reading the file again). When a load is used up the next
//    one is read (load_next).
//  - end_exchange: when the file gives no more frames, it sends ETB with the
//    block count, up to five times, until the receiver acknowledges it; then
//    EOT. A NAK there sends it back into the data.
//
// What the sender does with each answer is decided by decide_frame_answer and
// decide_etb_answer, without side effects; the phases read the answer and
// carry the decision out.
//
// Every failure ends the transfer with result 1 and goes to the finish, which
// closes the file and drains the line.
#include "engine/engine.h"
#include "engine/transfer_run.h"

namespace qrv::engine {

using FrameAnswer = Engine::FrameAnswerDecision;
using EtbAnswer = Engine::EtbAnswerDecision;

std::int16_t Engine::window_block(std::int16_t k, std::int16_t n, std::int16_t m, std::int16_t a) {
  if (k < 0 || k >= m) return -1;
  const std::int16_t window_first = std::int16_t(n - n % a);
  // The last block up to n whose number is k.
  const std::int16_t block = std::int16_t(n - (n % m - k + m) % m);
  return block >= window_first ? block : -1;
}

std::int16_t Engine::nak_block(std::int16_t k, std::int16_t n, std::int16_t m, std::int16_t a) {
  const std::int16_t block = window_block(k, n, m, a);
  return block >= 0 ? block : std::int16_t(n - n % m + k);
}

Engine::FrameAnswerDecision Engine::decide_frame_answer(const ReceiverAnswer& answer,
                                                        bool window_end, std::int16_t n,
                                                        std::int16_t m, std::int16_t a,
                                                        bool ack_came_damaged) {
  const std::int16_t here = std::int16_t(n % m);
  const std::int16_t k = answer.number;
  switch (answer.kind) {
    case AnswerKind::none:
    case AnswerKind::stray:
      // Inside a window only the start of a NAK stops the sender; anything
      // else (a late ACK among it) is dropped.
      return window_end ? FrameAnswer::wait_again : FrameAnswer::accept;
    case AnswerKind::ack:
      if (k == here) return FrameAnswer::accept;
      return k == -1 ? FrameAnswer::ack_damaged : FrameAnswer::ack_foreign;
    case AnswerKind::nak_incomplete:
      return FrameAnswer::wait_again;
    case AnswerKind::nak:
      break;
  }
  if (k == -1) return FrameAnswer::nak_damaged;
  // With a window as large as the modulus, the receiver that asks for block 0
  // after the last frame of the load is either one block ahead (its ACK was
  // lost) or a whole window behind (it has none of this load), and both send
  // the same number. Going on would hand it the next load under the numbers
  // of this one, and it would keep a file with M blocks missing as received;
  // sending this load again would give a receiver that has it every block
  // twice. Neither can be told from the line, so the transfer ends and the
  // message stays queued for the next call.
  //
  // Unless this frame's ACK was seen arriving damaged at this window end: a
  // receiver that has none of this load has accepted no frame that ends a
  // window since the ACK that let the sender into the load, so it has sent no
  // ACK since, and only noise that turns a byte of its NAKs into a 6, or into
  // the number M - 1 and its complement, could make it look as if it had.
  // So the NAK is the one of a receiver with the whole load whose ACK was
  // lost, and it gets the next load, as a lost ACK at the wrap of a smaller
  // window does.
  if (k == 0 && here == m - 1 && a == m) {
    return ack_came_damaged ? FrameAnswer::ack_lost : FrameAnswer::out_of_sequence;
  }
  // The receiver already has this block and asks for the next one: its ACK
  // was lost.
  if (k == here + 1 || (k == 0 && here == m - 1)) return FrameAnswer::ack_lost;
  // This block or an earlier one of the window. With window 24 a window can
  // begin in the load before this one: a NAK for one of its blocks (a number
  // above this block's) is served by reading that load again, and the
  // receiver sees the same frames as after any other resend.
  if (window_block(k, n, m, a) >= 0) return FrameAnswer::resend;
  // A block beyond the next, or one of an earlier load that no window under
  // way holds.
  if (k > here) return FrameAnswer::out_of_sequence;
  return FrameAnswer::resend;
}

bool Engine::damaged_ack_of(const ReceiverAnswer& answer, std::int16_t here) {
  return (answer.kind == AnswerKind::ack && answer.number == -1) ||
         (answer.kind == AnswerKind::stray && answer.number == here);
}

Engine::EtbAnswerDecision Engine::decide_etb_answer(const ReceiverAnswer& answer, std::int16_t n,
                                                    std::int16_t m, std::int16_t a) {
  const std::int16_t here = std::int16_t(n % m);
  const std::int16_t k = answer.number;
  switch (answer.kind) {
    case AnswerKind::ack:
      return k == here ? EtbAnswer::acknowledged : EtbAnswer::ack_foreign;
    case AnswerKind::nak: {
      // A NAK for a block of the last window, which may have begun in the
      // load before (window 24): back into the data.
      const std::int16_t block = window_block(k, n, m, a);
      if (block >= 0 && block < n) return EtbAnswer::resend;
      // A NAK for the block count or beyond: the receiver has every block and
      // waits for the ETB itself.
      if (k >= here) return EtbAnswer::receiver_missed_etb;
      return k >= 0 ? EtbAnswer::resend : EtbAnswer::nak_damaged;
    }
    case AnswerKind::none:
    case AnswerKind::nak_incomplete:
    case AnswerKind::stray:
      break;
  }
  return EtbAnswer::try_again;
}

namespace {

constexpr std::int16_t sync_tries = 20;
constexpr std::int16_t sync_try_ticks = 18;
constexpr std::int16_t answer_tries = 5;
constexpr std::int16_t answer_ticks = 90;
constexpr std::int16_t nak_second_byte_ticks = 36;
constexpr std::int16_t etb_tries = 5;

// One sending run: its state and its phases.
class Sender : public TransferRun {
 public:
  Sender(Engine& engine, std::int16_t file) : TransferRun(engine, file) {}

  std::uint16_t drain_bytes() const {
    return std::uint16_t(std::size_t(a_) * BlockFrame::frame_size);
  }

  void load_first();
  void synchronise();
  void send_data();

 private:
  bool load_next();
  void send_frame();
  void await_answer();
  void end_exchange();
  void send_etb();

  Engine::ReceiverAnswer read_answer();
  Engine::ReceiverAnswer poll_for_nak();
  Engine::ReceiverAnswer read_rest_of_nak();

  void accept();
  bool resend_from(std::int16_t block);
  void end_if_going_back_without_end();

  std::int16_t loads_ = 0;      // loads after the first
  std::int16_t loaded_ = 0;     // frames built by the last load that built any
  std::int16_t remaining_ = 0;  // frames of the current load not yet accepted
  std::int16_t place_ = 0;      // buffer place of the frame about to be sent
  // How far the transfer has ever got, and how often the receiver has sent
  // the sender back since it last got further. Every frame accepted again on
  // the way back clears the error count, so without this a receiver that
  // keeps asking for earlier blocks (at window ends, or in answer to ETB)
  // would hold the sender for good; an honest receiver on a noisy line lets
  // it get further after a few resends. A request for a later block than
  // the receiver ever asked for is getting further as well: such a receiver
  // has everything in front of it. That is how an honest receiver climbs back
  // on a noisy line after a NAK the sender missed has sent the sender a whole
  // window back; one that keeps asking for the same or earlier blocks never
  // does, and its requests cannot climb past the end of the file.
  std::int16_t furthest_ = 0;
  std::int16_t furthest_asked_ = 0;
  std::int16_t returns_without_progress_ = 0;
};

void Sender::load_first() {
  loaded_ = remaining_ = e_.fill_frames(e_.frame_buffer, m_, 0, file_);
  if (loaded_ == 0) raise(Event::input_empty);
  if (e_.file_error != 0) raise(Event::read_failed);
  e_.com_drain(std::uint16_t(std::size_t(m_) * BlockFrame::frame_size));
}

void Sender::synchronise() {
  e_.con_line("Synchronizing.");
  e_.sync_flag = 1;
  std::int16_t tries = sync_tries;
  // Other bytes make the sender wait longer, but not for good: each frame's
  // worth of them uses up a try as 18 silent ticks do, so that a peer that
  // talks without end and never sends 'W' is given up like a silent one.
  std::uint16_t stray_bytes = 0;
  while (going_on() && e_.sync_flag != 0) {
    if (e_.key_poll() == key_escape || tries == 0) {
      raise(Event::cancelled);
      return;
    }
    switch (Engine::classify_line_byte(e_.com_get_byte(sync_try_ticks))) {
      case Engine::LineByte::none:
        --tries;
        break;
      case Engine::LineByte::sync:
        e_.con_line("\nTransmitting.");
        e_.sync_flag = 0;
        break;
      default:
        e_.con_putc('?');
        if (++stray_bytes == BlockFrame::frame_size) {
          stray_bytes = 0;
          --tries;
        }
        break;
    }
  }
}

void Sender::send_data() {
  while (going_on()) {
    if (remaining_ == 0 && !load_next()) {
      if (going_on()) end_exchange();
      continue;
    }
    send_frame();
    await_answer();
  }
}

// Reads the next load once the current one is used up. False when there is
// nothing more to send: the data are all sent, or the read failed (result
// set).
bool Sender::load_next() {
  e_.con_line("\nDisk Read");
  const std::int16_t got = e_.fill_frames(e_.frame_buffer, m_, n_, file_);
  if (e_.file_error != 0) {
    raise(Event::read_failed);
    return false;
  }
  e_.com_drain(drain_bytes());
  if (got == 0) return false;
  loaded_ = got;
  ++loads_;
  remaining_ = got;
  place_ = 0;
  return true;
}

void Sender::send_frame() {
  const std::uint8_t* frame = e_.frame_buffer + std::size_t(place_) * BlockFrame::frame_size;
  for (std::size_t i = 0; i < BlockFrame::frame_size; ++i) e_.com_put_byte(frame[i]);
}

// The answer to the frame just sent, waited for up to five times at a window
// end.
void Sender::await_answer() {
  const bool window_end = TransferRun::window_end();
  bool ack_came_damaged = false;
  for (std::int16_t tries = answer_tries; tries > 0; --tries) {
    Engine::ReceiverAnswer answer;
    if (window_end) {
      if (e_.key_poll() == key_escape) {
        raise(Event::cancelled);
        return;
      }
      answer = read_answer();
    } else {
      answer = poll_for_nak();
    }
    const std::int16_t here = line_number();
    const FrameAnswer decision =
        Engine::decide_frame_answer(answer, window_end, n_, m_, a_, ack_came_damaged);
    if (Engine::damaged_ack_of(answer, here)) ack_came_damaged = true;
    switch (decision) {
      case FrameAnswer::accept:
        accept();
        return;
      case FrameAnswer::ack_lost:
        show("ACK[", here, "] lost, sending next block.\n");
        accept();
        return;
      case FrameAnswer::ack_foreign:
        show("ACK[", answer.number, "] received, ignored.\n");
        break;
      case FrameAnswer::ack_damaged:
        e_.con_line("False ACK received");
        break;
      case FrameAnswer::wait_again:
        break;
      case FrameAnswer::nak_damaged:
        e_.con_write("False NAK received, ");
        raise(Event::resending);
        end_if_going_back_without_end();
        return;
      case FrameAnswer::resend:
        show("NAK[", answer.number, "] received, ");
        raise(Event::resending);
        if (going_on() && resend_from(Engine::nak_block(answer.number, n_, m_, a_))) {
          end_if_going_back_without_end();
        }
        return;
      case FrameAnswer::out_of_sequence:
        e_.con_line("Fatal: requested block number out of sequence.");
        result_ = Result::failed;
        return;
    }
    // At a window end the frame is not sent again: the sender only waits
    // again.
    e_.con_line("Timeout waiting for ACK");
    e_.com_drain(drain_bytes());
  }
  raise(Event::ack_timeout);
}

// Returns with the result set, or still going on after a NAK that sent the
// sender back into the data.
void Sender::end_exchange() {
  show("", n_, " blocks sent.\n");
  for (std::int16_t tries = etb_tries; tries > 0; --tries) {
    send_etb();
    const Engine::ReceiverAnswer answer = read_answer();
    switch (Engine::decide_etb_answer(answer, n_, m_, a_)) {
      case EtbAnswer::acknowledged:
        raise(Event::transmitted);
        show(" of ", n_, " blocks\n");
        return;
      case EtbAnswer::ack_foreign:
        e_.con_line("False ETB-ACK received");
        break;
      case EtbAnswer::receiver_missed_etb:
        e_.con_line("Receiver missed ETB.");
        break;
      case EtbAnswer::resend:
        show("NAK[", answer.number, "] received, resending block\n");
        if (resend_from(Engine::nak_block(answer.number, n_, m_, a_))) {
          end_if_going_back_without_end();
        }
        return;
      case EtbAnswer::nak_damaged:
        e_.con_line("False NAK received.");
        break;
      case EtbAnswer::try_again:
        break;
    }
    if (e_.key_poll() == key_escape) {
      raise(Event::cancelled);
      return;
    }
    e_.con_line("Timeout waiting for ETB-ACK");
    e_.com_drain(drain_bytes());
  }
  raise(Event::etb_unacknowledged);
}

void Sender::send_etb() {
  e_.con_line("Sending ETB.");
  e_.com_put_byte(Engine::protocol_etb);
  e_.com_put_byte(line_number());
  e_.com_put_byte(Engine::block_number_complement(line_number()));
}

// The answer at a window end or to ETB: up to 90 ticks for its first byte.
Engine::ReceiverAnswer Sender::read_answer() {
  switch (Engine::classify_line_byte(e_.com_get_byte(answer_ticks))) {
    case Engine::LineByte::ack:
      return {Engine::AnswerKind::ack, e_.read_block_number()};
    case Engine::LineByte::nak:
      return read_rest_of_nak();
    case Engine::LineByte::none:
      return {};
    default:
      // The two bytes behind it would go to the drain that follows in any
      // case; read as a number they show an ACK whose 6 was damaged.
      return {Engine::AnswerKind::stray, e_.read_block_number()};
  }
}

// Inside a window: a look without waiting, at the start of a NAK only.
Engine::ReceiverAnswer Sender::poll_for_nak() {
  if (Engine::classify_line_byte(e_.com_get_byte(0)) != Engine::LineByte::nak) return {};
  return read_rest_of_nak();
}

// After the first 21 of a NAK: the second one, then the number.
Engine::ReceiverAnswer Sender::read_rest_of_nak() {
  if (Engine::classify_line_byte(e_.com_get_byte(nak_second_byte_ticks)) != Engine::LineByte::nak) {
    return {Engine::AnswerKind::nak_incomplete};
  }
  return {Engine::AnswerKind::nak, e_.read_block_number()};
}

void Sender::accept() {
  ++n_;
  show_count();
  --remaining_;
  errors_ = 0;
  ++place_;
  if (n_ > furthest_) {
    furthest_ = n_;
    returns_without_progress_ = 0;
  }
}

// Goes back to `block`, of the load in the buffer or, when the window spans
// two loads, of the load before, which is then read again from the file (the
// decisions send the sender back no further). False when that read failed
// (the result is then set).
bool Sender::resend_from(std::int16_t block) {
  if (block < loads_ * m_) {
    engine_assert(loads_ > 0 && block >= (loads_ - 1) * m_);
    e_.con_line("\nDisk Read");
    const std::int16_t first = std::int16_t((loads_ - 1) * m_);
    e_.file_seek(file_, std::int32_t(first) * std::int32_t(BlockFrame::data_size), 0);
    const std::int16_t got =
        e_.file_error == 0 ? e_.fill_frames(e_.frame_buffer, m_, first, file_) : 0;
    if (e_.file_error != 0 || got != m_) {
      raise(Event::read_failed);
      return false;
    }
    --loads_;
    loaded_ = got;
  }
  const std::int16_t place = std::int16_t(block - loads_ * m_);
  engine_assert(place >= 0 && place < loaded_);
  n_ = block;
  remaining_ = std::int16_t(loaded_ - place);
  place_ = place;
  if (n_ > furthest_asked_) {
    furthest_asked_ = n_;
    returns_without_progress_ = 0;
  }
  ++returns_without_progress_;
  return true;
}

// Ends the transfer once the receiver has sent the sender back more often than
// the error limit allows without letting it get further.
void Sender::end_if_going_back_without_end() {
  if (going_on() && returns_without_progress_ > Engine::transfer_error_limit) {
    e_.con_line(Engine::transfer_limit_line);
    result_ = Result::failed;
  }
}

}  // namespace

bool Engine::file_too_large(const char* path) {
  const std::int16_t file = file_open_read(path);
  if (file_error != 0) return false;
  const std::int32_t size = file_seek(file, 0, 2);
  // A file whose end a 32-bit position cannot reach is too large as well.
  const bool too_large = file_error != 0 || std::uint32_t(size) > BlockFrame::file_bytes_max;
  file_close(file);
  return too_large;
}

std::int16_t Engine::send_file_blocks(const char* path, std::int16_t a) {
  con_line("\nQRV-send\n");
  begin_transfer(a);
  // Past its last block the count would wrap and the transfer fail there, at
  // the end of an hour's work, every time: such a file is not even begun.
  if (file_too_large(path)) {
    con_line(too_large_line);
    return -1;
  }
  // The sender only reads, so a write-protected file can be sent too.
  const std::int16_t file = file_open_read(path);
  if (file_error != 0) {
    con_line("couldn't open input file");
    return -1;
  }
  Sender sender(*this, file);
  sender.report_start(path, true);
  sender.load_first();
  sender.synchronise();
  sender.send_data();
  file_close(file);
  com_drain(sender.drain_bytes());
  con_write("End of QRV-send");
  sender.report_end();
  return sender.result() == TransferResult::sent ? 0 : -1;
}

}  // namespace qrv::engine

// The receiving side of the block protocol.
//
// receive_file_blocks runs a whole transfer inside its caller, in phases, each
// a function of the Receiver below:
//
//  - synchronise: it sends 'W', and sends it again at every expired 36-tick
//    wait for the first frame (event 9 does that while the sync flag is set);
//    the first SOH ends synchronisation, whether or not its frame is good.
//  - receive: each byte that starts something is taken as a frame
//    (receive_frame), an end of data (end_of_data), a wait that expired or a
//    stray byte. Each frame is checked in a fixed order (check_held_frame: all
//    bytes present, block check, number against complement, number against
//    the block expected), so one bad frame raises exactly one event and one
//    NAK. Good frames collect in the frame buffer without their SOH and are
//    written to the file M at a time; the last frame of each window is
//    acknowledged.
//  - end_of_data: an ETB with the block count makes it write what it holds
//    and keep the file (keep_file), acknowledge, and wait for the sender's
//    EOT (await_eot).
//
// The data go into the partial file (Engine::partial_file_name) beside the
// file's own name, never into that name itself: a receiver that is killed, or
// loses its power, in the middle of a transfer leaves at most the partial
// file, which no search of the station takes for a message and the next
// start-up removes. Only a whole file gets its name: keep_file stamps its
// header, commits it, closes it and renames it, which commits the directory
// too. A failed transfer deletes the partial file.
//
// The final ACK is what makes the sender delete its queued file, so a crash or
// a power cut after it must not lose the message: everything keep_file does
// comes before that ACK, and any of it that fails is a failed write. Window
// ACKs are not backed by a commit: with windows below M they acknowledge
// frames that are still in the buffer anyway, and the sender keeps its file
// until the end.
#include "engine/engine.h"
#include "engine/transfer_run.h"

namespace qrv::engine {

namespace {

constexpr std::size_t held_number_offset = BlockFrame::number_offset - 1;
constexpr std::size_t held_complement_offset = BlockFrame::complement_offset - 1;
constexpr std::size_t held_data_offset = BlockFrame::data_offset - 1;
constexpr std::size_t held_check_offset = BlockFrame::check_offset - 1;
static_assert(held_check_offset + 2 == BlockFrame::held_frame_size);
static_assert(BlockFrame::held_frame_size == 132);

constexpr std::int16_t frame_start_ticks = 36;
constexpr std::int16_t frame_byte_ticks = 54;
constexpr std::int16_t eot_tries = 10;
constexpr std::int16_t eot_try_ticks = 36;
constexpr std::uint16_t eot_drain_bytes = 128;

}  // namespace

Engine::HeldFrameCheck Engine::check_held_frame(const std::uint8_t* frame,
                                                std::int16_t expected_number) {
  const std::uint16_t received_check =
      std::uint16_t(frame[held_check_offset] | frame[held_check_offset + 1] << 8);
  const std::uint8_t number = frame[held_number_offset];
  if (block_check(frame + held_data_offset, BlockFrame::data_size) != received_check) {
    return HeldFrameCheck::data_error;
  }
  if (std::uint8_t(number ^ ~frame[held_complement_offset]) != 0) {
    return HeldFrameCheck::bad_number;
  }
  if (number != expected_number) return HeldFrameCheck::out_of_sequence;
  return HeldFrameCheck::good;
}

namespace {

// One receiving run: its state and its phases.
class Receiver : public TransferRun {
 public:
  // file is the open partial file, path the name it gets when it is whole.
  Receiver(Engine& engine, std::int16_t file, const char* path, std::int16_t download)
      : TransferRun(engine, file), path_(path), download_(download) {}

  void synchronise();
  void receive();
  // After a failed transfer: closes the partial file if it is still open.
  void close_partial();

 private:
  void receive_frame();
  bool read_frame_bytes(std::uint8_t* place);
  void accept_frame();
  void end_of_data();
  void write_held();
  bool keep_file();

  const char* const path_;
  const std::int16_t download_;
  bool open_ = true;       // the partial file is open
  std::int16_t held_ = 0;  // the next frame goes to frame_buffer + held x 132
  std::int16_t timeouts_ = 0;
};

void Receiver::synchronise() {
  e_.com_drain(std::uint16_t(std::size_t(m_) * BlockFrame::held_frame_size));
  e_.con_line("\nSynchronizing.");
  e_.com_put_byte(Engine::protocol_sync);
}

void Receiver::receive() {
  while (going_on()) {
    if (e_.key_poll() == key_escape) {
      raise(Event::cancelled);
      continue;
    }
    switch (Engine::classify_line_byte(e_.com_get_byte(frame_start_ticks))) {
      case Engine::LineByte::soh:
        receive_frame();
        break;
      case Engine::LineByte::none:
        // The event steps the count once more: each expired wait adds 2.
        ++timeouts_;
        raise(Event::soh_timeout, timeouts_);
        break;
      case Engine::LineByte::etb:
        end_of_data();
        break;
      default:
        raise(Event::not_soh);
        break;
    }
  }
}

// After an SOH: the rest of the frame, checked.
void Receiver::receive_frame() {
  if (e_.sync_flag != 0) e_.con_line("Receiving.");
  e_.sync_flag = 0;
  timeouts_ = 0;
  std::uint8_t* place = e_.frame_buffer + std::size_t(held_) * BlockFrame::held_frame_size;
  if (!read_frame_bytes(place)) {
    raise(Event::block_data_timeout);
    return;
  }
  switch (Engine::check_held_frame(place, line_number())) {
    case Engine::HeldFrameCheck::good:
      accept_frame();
      return;
    case Engine::HeldFrameCheck::data_error:
      raise(Event::data_error);
      return;
    case Engine::HeldFrameCheck::bad_number:
      raise(Event::bad_block_number);
      return;
    case Engine::HeldFrameCheck::out_of_sequence:
      raise(Event::sequence_error);
      return;
  }
}

// The 132 bytes behind the SOH into place; false when one of them does not
// come.
bool Receiver::read_frame_bytes(std::uint8_t* place) {
  for (std::size_t i = 0; i < BlockFrame::held_frame_size; ++i) {
    const std::int16_t c = e_.com_get_byte(frame_byte_ticks);
    if (c < 0) return false;
    place[i] = std::uint8_t(c);
  }
  return true;
}

void Receiver::accept_frame() {
  // A sender that goes on past the last block a count can hold would have
  // its next blocks numbered as if the count had wrapped: the transfer ends.
  if (n_ == BlockFrame::blocks_max) {
    e_.con_line(Engine::too_large_line);
    e_.com_put_byte(Engine::protocol_can);
    result_ = Result::failed;
    return;
  }
  ++held_;
  if (held_ == m_) {
    e_.con_line("\nDisk write");
    write_held();
    if (e_.file_error != 0) {
      raise(Event::write_failed);
      return;
    }
    held_ = 0;
    e_.com_drain(std::uint16_t(std::size_t(m_) * BlockFrame::frame_size));
  }
  if (window_end()) e_.send_ack(n_);
  ++n_;
  show_count();
  errors_ = 0;
}

// After an ETB: its number, then the last write, the commit, the ACK and the
// wait for EOT.
void Receiver::end_of_data() {
  if (e_.read_block_number() != line_number()) {
    e_.con_line("False ETB received.");
    // No event of its own, but counted with the errors: a sender that keeps
    // sending ETB with numbers this side does not expect would otherwise hold
    // it for good.
    if (++errors_ > Engine::transfer_error_limit) {
      e_.con_line(Engine::transfer_limit_line);
      result_ = Result::failed;
    }
    return;
  }
  write_held();
  // The ACK makes the sender delete its file: the message must be kept whole
  // under its name first.
  if (e_.file_error != 0 || !keep_file()) {
    raise(Event::write_failed);
    return;
  }
  raise(Event::received);
  show(" of ", n_, " blocks.\n");
  e_.await_eot(n_);
}

// Writes the data of the held frames to the file in one piece, moving them
// together at the start of the buffer first. Leaves file_error set when the
// write failed.
void Receiver::write_held() {
  e_.file_error = 0;
  if (held_ == 0) return;
  for (std::int16_t i = 0; i < held_; ++i) {
    e_.mem_copy(e_.frame_buffer + std::size_t(i) * BlockFrame::held_frame_size + held_data_offset,
                e_.frame_buffer + std::size_t(i) * BlockFrame::data_size, BlockFrame::data_size);
  }
  e_.file_write(file_, e_.frame_buffer, std::uint16_t(std::size_t(held_) * BlockFrame::data_size));
}

// Stamps, commits, closes and renames the whole partial file. False when any
// step failed (the file is closed all the same).
bool Receiver::keep_file() {
  e_.stamp_received_header(file_, e_.frame_buffer, download_);
  bool kept = e_.file_error == 0;
  if (kept) {
    e_.file_commit(file_);
    kept = e_.file_error == 0;
  }
  e_.file_close(file_);
  open_ = false;
  kept = kept && e_.file_error == 0;
  if (kept) {
    e_.file_rename(e_.partial_path, path_);
    kept = e_.file_error == 0;
  }
  return kept;
}

void Receiver::close_partial() {
  if (open_) e_.file_close(file_);
  open_ = false;
}

}  // namespace

std::int16_t Engine::receive_file_blocks(const char* path, std::int16_t a, std::int16_t download) {
  sync_flag = 1;
  con_line("\nQRV-receive");
  begin_transfer(a);
  // No path: the caller could not name the incoming file.
  if (path == nullptr || path[0] == '\0' || partial_path_of(partial_path, path) != 0) {
    con_line("file open error");
    return -1;
  }
  const std::int16_t file = file_create(partial_path, 0);
  if (file_error != 0) {
    con_line("file open error");
    return -1;
  }
  Receiver receiver(*this, file, path, download);
  receiver.report_start(path, false);
  receiver.synchronise();
  receiver.receive();

  receiver.close_partial();
  com_drain(std::uint16_t(std::size_t(a) * BlockFrame::frame_size));
  con_line("End of QRV-receive");
  receiver.report_end();
  if (receiver.result() == TransferResult::received) return 0;
  file_delete(partial_path);
  return -1;
}

void Engine::await_eot(std::int16_t n) {
  for (std::int16_t tries = 0; tries < eot_tries; ++tries) {
    switch (classify_line_byte(com_get_byte(eot_try_ticks))) {
      case LineByte::eot:
        con_line("EOT received, transfer completed.");
        return;
      case LineByte::etb:
        if (read_block_number() == std::int16_t(n % transfer_modulus)) {
          con_line("Sender missed ETB-ACK.");
          send_ack(n);
        } else {
          con_line("False ETB received.");
          com_drain(eot_drain_bytes);
        }
        break;
      default:
        con_line("Timeout waiting for ETB-EOT");
        com_drain(eot_drain_bytes);
        break;
    }
  }
}

}  // namespace qrv::engine

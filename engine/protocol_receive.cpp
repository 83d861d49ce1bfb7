// The receiving side of the block protocol.
//
// receive_file_blocks runs a whole transfer inside its caller:
//
//  - Synchronising: it sends 'W' and sends it again at every expired 36-tick
//    wait for the first frame; the first SOH ends synchronisation, whether or
//    not its frame is good.
//  - Receiving: each frame is checked in a fixed order (all bytes present,
//    block check, number against complement, number against the block
//    expected), so one bad frame raises exactly one event and one NAK. Good
//    frames collect in the frame buffer without their SOH and are written to
//    the file M at a time; the last frame of each window is acknowledged.
//  - Ending: an ETB with the block count makes it write what it holds, commit
//    the file to stable storage, acknowledge, and wait for the sender's EOT.
//
// The finish always stamps the header, closes the file and drains the line; a
// failed transfer deletes the file again.
//
// The final ACK is what makes the sender delete its queued file, so a crash or
// a power cut after it must not lose the message: the receiver commits the
// file (data and, for the new file, its directory entry) before it sends that
// ACK, and a commit that fails is a failed write. Window ACKs are not backed
// by a commit: with windows below M they acknowledge frames that are still in
// the buffer anyway, and the sender keeps its file until the end.
#include "engine/engine.h"

namespace qrv::engine {

namespace {

// The state of one receiving run.
struct ReceiveRun {
  std::int16_t a;
  std::int16_t m;
  std::int16_t file = -1;
  std::int16_t n = 0;
  std::int16_t held = 0;  // the next frame goes to frame_buffer + held x 132
  std::int16_t errors = 0;
  std::int16_t timeouts = 0;
  Engine::TransferResult result = Engine::TransferResult::go_on;

  std::int16_t line_number() const { return std::int16_t(n % m); }
};

constexpr std::size_t held_data_offset = BlockFrame::data_offset - 1;
constexpr std::size_t held_check_offset = BlockFrame::check_offset - 1;
static_assert(held_check_offset + 2 == BlockFrame::held_frame_size);
static_assert(BlockFrame::held_frame_size == 132);

}  // namespace

std::int16_t Engine::receive_file_blocks(const char* path, std::int16_t a, std::int16_t download) {
  sync_flag = 1;
  con_line("\nQRV-receive");
  begin_transfer(a);
  ReceiveRun run{.a = a, .m = transfer_modulus};

  // No path: the caller could not name the incoming file.
  if (path == nullptr || path[0] == '\0') {
    con_line("file open error");
    return -1;
  }
  run.file = file_create(path, 0);
  if (file_error != 0) {
    con_line("file open error");
    return -1;
  }

  // Writes the data of the held frames to the file in one piece, moving them
  // together at the start of the buffer first. Leaves file_error set when the
  // write failed.
  auto write_held = [&] {
    file_error = 0;
    if (run.held == 0) return;
    for (std::int16_t i = 0; i < run.held; ++i) {
      mem_copy(frame_buffer + std::size_t(i) * BlockFrame::held_frame_size + held_data_offset,
               frame_buffer + std::size_t(i) * BlockFrame::data_size, BlockFrame::data_size);
    }
    file_write(run.file, frame_buffer, std::uint16_t(run.held * BlockFrame::data_size));
  };

  com_drain(std::uint16_t(run.m * BlockFrame::held_frame_size));
  con_line("\nSynchronizing.");
  com_put_byte(protocol_sync);

  while (run.result == TransferResult::go_on) {
    if (key_poll() == key_escape) {
      run.result =
          transfer_event(TransferEvent::cancelled, run.n, run.errors, transfer_error_limit);
      continue;
    }
    const std::int16_t b = com_get_byte(36);
    if (b == BlockFrame::soh) {
      if (sync_flag != 0) con_line("Receiving.");
      sync_flag = 0;
      run.timeouts = 0;
      std::uint8_t* place = frame_buffer + std::size_t(run.held) * BlockFrame::held_frame_size;
      bool complete = true;
      for (std::size_t i = 0; i < BlockFrame::held_frame_size; ++i) {
        const std::int16_t c = com_get_byte(54);
        if (c < 0) {
          complete = false;
          break;
        }
        place[i] = std::uint8_t(c);
      }
      if (!complete) {
        run.result = transfer_event(TransferEvent::block_data_timeout, run.n, run.errors,
                                    transfer_error_limit);
        continue;
      }
      const std::uint16_t received_check =
          std::uint16_t(place[held_check_offset] | place[held_check_offset + 1] << 8);
      const std::uint8_t number = place[0];
      if (block_check(place + held_data_offset, BlockFrame::data_size) != received_check) {
        run.result =
            transfer_event(TransferEvent::data_error, run.n, run.errors, transfer_error_limit);
      } else if (std::uint8_t(number ^ ~place[1]) != 0) {
        run.result = transfer_event(TransferEvent::bad_block_number, run.n, run.errors,
                                    transfer_error_limit);
      } else if (number != run.line_number()) {
        run.result =
            transfer_event(TransferEvent::sequence_error, run.n, run.errors, transfer_error_limit);
      } else {
        ++run.held;
        if (run.held == run.m) {
          con_line("\nDisk write");
          write_held();
          if (file_error != 0) {
            run.result = transfer_event(TransferEvent::write_failed, run.n, run.errors,
                                        transfer_error_limit);
            break;
          }
          run.held = 0;
          com_drain(std::uint16_t(run.m * BlockFrame::frame_size));
        }
        if (run.n % run.a == run.a - 1) send_ack(run.n);
        ++run.n;
        con_printf("%d", run.n);
        con_write("\r");
        run.errors = 0;
      }
    } else if (b < 0) {
      ++run.timeouts;
      run.result =
          transfer_event(TransferEvent::soh_timeout, run.n, run.timeouts, transfer_error_limit);
    } else if (b == protocol_etb) {
      const std::int16_t k = read_block_number();
      if (k != run.line_number()) {
        con_line("False ETB received.");
        // No event of its own, but counted with the errors: a sender that
        // keeps sending ETB with numbers this side does not expect would
        // otherwise hold it for good.
        if (++run.errors > transfer_error_limit) {
          con_line(transfer_limit_line);
          run.result = TransferResult::failed;
        }
        continue;
      }
      write_held();
      // The ACK makes the sender delete its file: the data must be on stable
      // storage first.
      if (file_error == 0) file_commit(run.file);
      if (file_error != 0) {
        run.result =
            transfer_event(TransferEvent::write_failed, run.n, run.errors, transfer_error_limit);
        break;
      }
      run.result = transfer_event(TransferEvent::received, run.n, run.errors, transfer_error_limit);
      con_write(" of ");
      con_printf("%d", run.n);
      con_write(" blocks.\n");
      await_eot(run.n);
    } else {
      run.result = transfer_event(TransferEvent::not_soh, run.n, run.errors, transfer_error_limit);
    }
  }

  stamp_received_header(run.file, frame_buffer, download);
  // The stamp is part of the message as it is kept: on a good transfer it goes
  // to stable storage too. Its outcome does not change the transfer's.
  if (run.result == TransferResult::received) file_commit(run.file);
  file_close(run.file);
  com_drain(std::uint16_t(run.a * BlockFrame::frame_size));
  con_line("End of QRV-receive");
  if (run.result == TransferResult::received) return 0;
  file_delete(path);
  return -1;
}

void Engine::await_eot(std::int16_t n) {
  for (std::int16_t tries = 0; tries < 10; ++tries) {
    const std::int16_t b = com_get_byte(36);
    if (b == protocol_eot) {
      con_line("EOT received, transfer completed.");
      return;
    }
    if (b == protocol_etb) {
      const std::int16_t k = read_block_number();
      if (k == std::int16_t(n % transfer_modulus)) {
        con_line("Sender missed ETB-ACK.");
        send_ack(n);
      } else {
        con_line("False ETB received.");
        com_drain(128);
      }
    } else {
      con_line("Timeout waiting for ETB-EOT");
      com_drain(128);
    }
  }
}

}  // namespace qrv::engine

// The sending side of the block protocol.
//
// send_file_blocks runs a whole transfer inside its caller:
//
//  - Synchronising: it waits for the receiver's 'W', 20 tries of 18 ticks;
//    other bytes show as '?' and make it wait longer, each 133 of them using
//    up one try.
//  - Sending: frames go out of the frame buffer, which holds one load of M
//    frames. Inside a window the sender only looks (without waiting) for the
//    start of a NAK; after the last frame of a window it waits up to 90 ticks
//    for the receiver's answer, five times. A NAK sends it back to the frame
//    the receiver names (from the buffer, without reading the file again). When
//    a load is used up the next one is read.
//  - Ending: when the file gives no more frames, it sends ETB with the block
//    count, up to five times, until the receiver acknowledges it; then EOT.
//
// Every failure ends the transfer with result 1 and goes to the finish, which
// closes the file and drains the line.
#include "engine/engine.h"

namespace qrv::engine {

namespace {

// The state of one sending run.
struct SendRun {
  std::int16_t a;
  std::int16_t m;
  std::int16_t file;
  std::int16_t n = 0;
  std::int16_t loads = 0;
  std::int16_t loaded = 0;
  std::int16_t remaining = 0;
  std::int16_t place = 0;  // buffer place of the frame about to be sent
  std::int16_t errors = 0;
  Engine::TransferResult result = Engine::TransferResult::go_on;

  std::int16_t line_number() const { return std::int16_t(n % m); }
};

}  // namespace

std::int16_t Engine::send_file_blocks(const char* path, std::int16_t a) {
  con_line("\nQRV-send\n");
  begin_transfer(a);
  const std::uint16_t drain_bytes = std::uint16_t(a * BlockFrame::frame_size);

  // The sender only reads, so a write-protected file can be sent too.
  const std::int16_t file = file_open_read(path);
  if (file_error != 0) {
    con_line("couldn't open input file");
    return -1;
  }
  SendRun run{.a = a, .m = transfer_modulus, .file = file};

  // How far the transfer has ever got, and how often the receiver has sent
  // the sender back since it last got further. Every frame accepted again on
  // the way back clears the error count, so without this a receiver that
  // keeps asking for earlier blocks (at window ends, or in answer to ETB)
  // would hold the sender for good; an honest receiver on a noisy line lets
  // it get further after a few resends.
  std::int16_t furthest = 0;
  std::int16_t returns_without_progress = 0;
  auto accept = [&] {
    ++run.n;
    con_printf("%d", run.n);
    con_write("\r");
    --run.remaining;
    run.errors = 0;
    ++run.place;
    if (run.n > furthest) {
      furthest = run.n;
      returns_without_progress = 0;
    }
  };
  auto resend_from = [&](std::int16_t k) {
    run.n = std::int16_t(run.loads * run.m + k);
    run.remaining = std::int16_t(run.loaded - k);
    run.place = k;
    ++returns_without_progress;
  };
  // Ends the transfer once the receiver has sent the sender back more often
  // than the error limit allows without letting it get further.
  auto end_if_going_back_without_end = [&] {
    if (run.result == TransferResult::go_on && returns_without_progress > transfer_error_limit) {
      con_line(transfer_limit_line);
      run.result = TransferResult::failed;
    }
  };

  run.loaded = run.remaining = fill_frames(frame_buffer, run.m, 0, file);
  if (run.loaded == 0)
    run.result =
        transfer_event(TransferEvent::input_empty, run.n, run.errors, transfer_error_limit);
  if (file_error != 0)
    run.result =
        transfer_event(TransferEvent::read_failed, run.n, run.errors, transfer_error_limit);
  com_drain(std::uint16_t(run.m * BlockFrame::frame_size));

  con_line("Synchronizing.");
  sync_flag = 1;
  std::int16_t tries = 20;
  // Other bytes make the sender wait longer, but not for good: each frame's
  // worth of them uses up a try as 18 silent ticks do, so that a peer that
  // talks without end and never sends 'W' is given up like a silent one.
  std::uint16_t stray_bytes = 0;
  while (run.result == TransferResult::go_on && sync_flag != 0) {
    if (key_poll() == key_escape || tries == 0) {
      run.result =
          transfer_event(TransferEvent::cancelled, run.n, run.errors, transfer_error_limit);
      break;
    }
    const std::int16_t b = com_get_byte(18);
    if (b < 0) {
      --tries;
    } else if (b == protocol_sync) {
      con_line("\nTransmitting.");
      sync_flag = 0;
    } else {
      con_putc('?');
      if (++stray_bytes == BlockFrame::frame_size) {
        stray_bytes = 0;
        --tries;
      }
    }
  }

  // The end exchange. Returns with run.result set, or 0 after a NAK that sent
  // the sender back into the data.
  auto end_exchange = [&] {
    con_printf("%d", run.n);
    con_write(" blocks sent.\n");
    std::int16_t etb_tries = 5;
    while (etb_tries > 0) {
      con_line("Sending ETB.");
      com_put_byte(protocol_etb);
      com_put_byte(run.line_number());
      com_put_byte(block_number_complement(run.line_number()));
      std::int16_t b = com_get_byte(90);
      if (b == protocol_ack) {
        const std::int16_t k = read_block_number();
        if (k == run.line_number()) {
          run.result =
              transfer_event(TransferEvent::transmitted, run.n, run.errors, transfer_error_limit);
          con_write(" of ");
          con_printf("%d", run.n);
          con_write(" blocks\n");
          return;
        }
        con_line("False ETB-ACK received");
      } else if (b == protocol_nak) {
        b = com_get_byte(36);
        if (b == protocol_nak) {
          const std::int16_t k = read_block_number();
          if (k >= run.line_number()) {
            // The receiver has every block and waits for the ETB itself.
            con_line("Receiver missed ETB.");
          } else if (k >= 0) {
            con_write("NAK[");
            con_printf("%d", k);
            con_write("] received, resending block\n");
            resend_from(k);
            end_if_going_back_without_end();
            return;
          } else {
            con_line("False NAK received.");
          }
        }
      }
      if (key_poll() == key_escape) {
        run.result =
            transfer_event(TransferEvent::cancelled, run.n, run.errors, transfer_error_limit);
        return;
      }
      con_line("Timeout waiting for ETB-ACK");
      com_drain(drain_bytes);
      --etb_tries;
    }
    run.result =
        transfer_event(TransferEvent::etb_unacknowledged, run.n, run.errors, transfer_error_limit);
  };

  while (run.result == TransferResult::go_on) {
    if (run.remaining == 0) {
      con_line("\nDisk Read");
      const std::int16_t got = fill_frames(frame_buffer, run.m, run.n, file);
      if (file_error != 0) {
        run.result =
            transfer_event(TransferEvent::read_failed, run.n, run.errors, transfer_error_limit);
        continue;
      }
      com_drain(drain_bytes);
      if (got > 0) {
        run.loaded = got;
        ++run.loads;
        run.remaining = got;
        run.place = 0;
      } else {
        end_exchange();
        continue;
      }
    }

    const std::uint8_t* frame = frame_buffer + std::size_t(run.place) * BlockFrame::frame_size;
    for (std::size_t i = 0; i < BlockFrame::frame_size; ++i) com_put_byte(frame[i]);

    // The answer to the frame just sent.
    tries = 5;
    while (tries > 0) {
      std::int16_t b;
      if (run.n % run.a == run.a - 1) {
        if (key_poll() == key_escape) {
          run.result =
              transfer_event(TransferEvent::cancelled, run.n, run.errors, transfer_error_limit);
          break;
        }
        b = com_get_byte(90);
      } else {
        // Inside a window only the start of a NAK stops the sender; anything
        // else (a late ACK among it) is dropped.
        b = com_get_byte(0);
        if (b != protocol_nak) {
          accept();
          break;
        }
      }
      if (b == protocol_ack) {
        const std::int16_t k = read_block_number();
        if (k == run.line_number()) {
          accept();
          break;
        }
        if (k == -1) {
          con_line("False ACK received");
        } else {
          con_write("ACK[");
          con_printf("%d", k);
          con_write("] received, ignored.\n");
        }
      }
      if (b == protocol_nak) b = com_get_byte(36);
      if (b != protocol_nak) {
        // At a window end the frame is not sent again: the sender only waits
        // again.
        con_line("Timeout waiting for ACK");
        com_drain(drain_bytes);
        --tries;
        continue;
      }
      const std::int16_t k = read_block_number();
      const std::int16_t here = run.line_number();
      if (k == -1) {
        con_write("False NAK received, ");
      } else if (k == 0 && here == run.m - 1 && run.a == run.m) {
        // With a window as large as the modulus, the receiver that asks for
        // block 0 here is either one block ahead (its ACK was lost) or a
        // whole window behind (it has none of this load), and both send the
        // same number. Going on would hand it the next load under the numbers
        // of this one, and it would keep a file with M blocks missing as
        // received; sending this load again would give a receiver that has it
        // every block twice. Neither can be told from the line, so the
        // transfer ends and the message stays queued for the next call.
        con_line("Fatal: requested block number out of sequence.");
        run.result = TransferResult::failed;
        break;
      } else if (k == here + 1 || (k == 0 && here == run.m - 1)) {
        // The receiver already has this block and asks for the next one: its
        // ACK was lost.
        con_write("ACK[");
        con_printf("%d", here);
        con_write("] lost, sending next block.\n");
        accept();
        break;
      } else if (k > here) {
        con_line("Fatal: requested block number out of sequence.");
        run.result = TransferResult::failed;
        break;
      } else {
        con_write("NAK[");
        con_printf("%d", k);
        con_write("] received, ");
        resend_from(k);
      }
      run.result =
          transfer_event(TransferEvent::resending, run.n, run.errors, transfer_error_limit);
      end_if_going_back_without_end();
      break;
    }
    if (tries == 0)
      run.result =
          transfer_event(TransferEvent::ack_timeout, run.n, run.errors, transfer_error_limit);
  }

  file_close(file);
  com_drain(drain_bytes);
  con_write("End of QRV-send");
  return run.result == TransferResult::sent ? 0 : -1;
}

}  // namespace qrv::engine

// Two engines joined by a memory link, one sending a file and one receiving it,
// on virtual time; and a seeded soak of many such transfers over noisy lines.
//
// run_transfer() builds a fresh world for one transfer: a MemoryLink at the
// given rate and faults, a LinePlatform and an Engine on each side, the file to
// send in the sender's root, and one machine per side. A windowed station's
// side reaches the wire, as the station does, through the station's own serial
// adapter and comm driver (testing/windowed_port.h), unless the setup asks for
// the line platform's direct way. It runs the world to the end and hands back
// both results, both consoles, the received file and the receiver's line log. check_transfer()
// holds a transfer to the protocol's promises: the sender succeeds exactly when the receiver does,
// a received file is the sent one padded with zeros to whole records and stamped, and a failed
// transfer leaves no file behind.
//
// run_soak() draws transfers from a seed (sizes, windows, rates, bit error
// rates, dropped bytes, bursts and stalls), checks each one and counts the
// outcomes, so the test and the benchmark print the same figures.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/line/line_model.h"
#include "testing/line_platform.h"

namespace qrv::engine::testing {

struct LineStall {
  bool towards_receiver;  // the direction that carries the sender's frames
  // In ticks of the stations' platforms.
  std::int64_t from_tick;
  std::int64_t until_tick;
};

// How a side's engine reaches the wire: through the windowed station's serial
// adapter and comm driver (8000-byte queues, the adapter's send depth, RTS/CTS
// flow control), or through the line platform straight onto the link's
// endpoint (its 256-byte transmit buffer). A resident station's side always
// goes straight.
enum class SerialPath { windowed_adapter, direct };

struct TransferSetup {
  std::uint64_t seed = 1;
  // The kind of both stations, and the tick of their platforms.
  Variant variant = Variant::windowed;
  loop::micros tick_us = windowed_tick_us;
  std::uint32_t bits_per_second = 9600;
  std::int16_t window = 32;
  std::string file;  // the bytes to send
  std::int16_t download = 0;
  line::LineFaults to_receiver{};  // faults on the frames' direction
  line::LineFaults to_sender{};    // faults on the answers' direction
  std::vector<LineStall> stalls;
  loop::micros latency_us = 0;
  SerialPath sender_path = SerialPath::windowed_adapter;
  SerialPath receiver_path = SerialPath::windowed_adapter;
  // The receiver starts this long after the sender.
  std::int16_t receiver_delay_ticks = 0;
  bool record_line = true;
  // A disk that holds only this many bytes of received data (-1: no limit).
  std::int64_t receiver_disk_bytes = -1;
  // Whether the receiver's commits fail.
  bool receiver_commit_fails = false;
  // The sender's byte of this index goes on the line damaged (-1: none).
  std::int64_t damaged_sender_byte = -1;
  // The bytes the sender's port queues ahead of the line.
  std::size_t sender_queue_bytes = 256;
};

struct TransferOutcome {
  std::int16_t sender_result = -2;    // -2: did not return
  std::int16_t receiver_result = -2;  // -2: did not return
  std::string sender_console;
  std::string receiver_console;
  bool received_exists = false;
  std::string received_file;
  std::int64_t receiver_returned_tick = -1;
  std::int64_t sender_returned_tick = -1;
  // The clock's DOS date and time when the transfer started and ended.
  std::uint32_t start_date_time = 0;
  std::uint32_t end_date_time = 0;
  std::vector<LinePlatform::LineEvent> receiver_line;
  std::vector<LinePlatform::LineEvent> sender_line;
  std::string sender_sent;
  std::uint64_t frames_damaged_hint = 0;  // bytes the line damaged or dropped, both ways
};

TransferOutcome run_transfer(const TransferSetup& setup);

// One frame as it goes on the line: SOH, number, complement, the 128 data
// bytes (the record padded with zeros), check low byte, check high byte.
std::string block_frame(std::int16_t number, std::string record);
// The frames of blocks first .. first + count - 1 of a file, numbered mod m.
std::string file_frames(const std::string& file, int first, int count, int m);
// A control sequence: code, number mod m, complement.
std::string control(std::uint8_t code, int n, int m);

// The file a received file should be: the sent bytes padded with zeros to a
// whole number of 128-byte records, at least 200 bytes, with attempt_state and
// received_at as the stamp wrote them (taken from `received`).
std::string expected_received_file(const std::string& sent, std::int16_t download,
                                   const std::string& received);

// What is wrong with a transfer, or "" when it kept every promise. A received
// file that differs from the sent one only in its data is reported through
// `corrupted` instead (a 16-bit check cannot catch every damage).
std::string check_transfer(const TransferSetup& setup, const TransferOutcome& outcome,
                           bool& corrupted);

struct SoakOptions {
  std::uint64_t seed = 1;
  int transfers = 100;
  std::size_t size_max_bytes = 40 * 1024;
  double bit_error_rate_max = 1e-4;
  std::int16_t window = 0;  // 0: drawn for each transfer
};

struct SoakFigures {
  int transfers = 0;
  int successes = 0;
  int failures = 0;
  std::map<std::string, int> failures_by_cause;
  int undetected_corruptions = 0;
  int invariant_violations = 0;
  std::vector<std::string> violations;  // the first few, with their seeds
  std::uint64_t bytes_delivered = 0;
  std::uint64_t damaged_bytes = 0;
};

SoakFigures run_soak(const SoakOptions& options);
std::string describe(const SoakFigures& figures);

}  // namespace qrv::engine::testing

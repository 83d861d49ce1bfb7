/*
 * Runs whole file transfers between two engines over a simulated serial link and judges the
 * results. run_transfer() builds the world, the link and both platforms from a setup, runs each
 * side as a task and gathers the outcome. check_transfer() holds that outcome against the rules a
 * transfer must keep, with expected_received_file() predicting the bytes. run_soak() draws random
 * setups from one seed, puts each through that pair and adds up figures that describe() prints.
 * The frame builders stand outside this path and make data and control frames as byte strings.
 */
#include "testing/protocol_platform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

#include "engine/engine.h"
#include "engine/message_header.h"
#include "hosted/clock.h"
#include "platform/line/memory_link.h"
#include "platform/loop/rng.h"
#include "testing/windowed_port.h"

namespace qrv::engine::testing {

namespace {

constexpr char sent_name[] = "OUT";
constexpr char received_name[] = "IN";
// Both machines wait this long after their transfer, so that the link's timers
// they started can still deliver their last bytes.
constexpr std::int16_t linger_ticks = 200;

std::uint32_t dos_date_time_of(const loop::LocalTime& t) {
  return Engine::pack_dos_date_time(
      hosted::clock_record_of(t, hosted::ClockResolution::whole_seconds));
}

// Each char goes through uint8_t first, since a negative one would otherwise spread its sign over
// the higher bytes. The caller makes sure that four bytes are there.
std::uint32_t read_le32(const std::string& s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 16 |
         std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}

// The message that ended one side, from its console.
std::string sender_cause(const std::string& console) {
  // Searched in this order, so the first entry found wins even if the console holds several. The
  // texts must match the console letter for letter, spelling included, or the cause becomes
  // "other".
  static const char* const causes[] = {
      "Too many errors or waits have occured",
      "Fatal: requested block number out of sequence.",
      "Receiver did not acknowledge ETB.",
      "Transfer canceled from keyboard.",
      "Fatal error reading disk.",
      "couldn't open input file",
  };
  for (const char* cause : causes) {
    if (console.find(cause) != std::string::npos) return cause;
  }
  // Event 2 prints the same words as each failed wait; only the event ends it.
  if (console.find("Timeout waiting for ACK\nTimeout waiting for ACK\nEnd of QRV-send") !=
      std::string::npos) {
    return "Timeout waiting for ACK (event 2)";
  }
  return "other";
}

std::string receiver_cause(const std::string& console) {
  static const char* const causes[] = {
      "Too many errors or waits have occured",
      "Fatal error writing disk.",
      "Transfer canceled from keyboard.",
      "file open error",
  };
  for (const char* cause : causes) {
    if (console.find(cause) != std::string::npos) return cause;
  }
  // Looked for after the errors, so an error message outweighs it. "succeeded" turns up in the
  // failure figures when only the sender failed.
  if (console.find("Successful reception") != std::string::npos) return "succeeded";
  return "other";
}

}  // namespace

std::string block_frame(std::int16_t number, std::string record) {
  // A short record is filled with zeros and a long one cut, so the frame always has the same
  // length.
  record.resize(BlockFrame::data_size, '\0');
  // The check covers the data alone; the number is guarded by its complement.
  const std::uint16_t check = Engine::block_check(record.data(), BlockFrame::data_size);
  std::string frame;
  frame.push_back(char(BlockFrame::soh));
  frame.push_back(char(number));
  // Number 5 is followed by 250. The pair adds up to 255 for numbers from 0 to 255.
  frame.push_back(char(255 - number));
  frame += record;
  // Low byte first.
  frame.push_back(char(check & 0xFF));
  frame.push_back(char(check >> 8));
  return frame;
}

std::string file_frames(const std::string& file, int first, int count, int m) {
  std::string frames;
  for (int block = first; block < first + count; ++block) {
    const std::size_t at = std::size_t(block) * BlockFrame::data_size;
    // Numbers wrap at m while the file position does not: with m = 8, block 9 carries number 1 but
    // the data of the tenth block. Blocks past the end of the file come out as all zeros.
    frames += block_frame(std::int16_t(block % m),
                          at < file.size() ? file.substr(at, BlockFrame::data_size) : "");
  }
  return frames;
}

std::string control(std::uint8_t code, int n, int m) {
  // Three bytes without a check: n = 9 and m = 8 give the code, 1 and 254.
  return {char(code), char(n % m), char(255 - n % m)};
}

TransferOutcome run_transfer(const TransferSetup& setup) {
  // The link's noise is forked from this world's generator, so the same setup gives the same
  // faults again.
  loop::VirtualWorld world(loop::VirtualWorld::Options{.seed = setup.seed});
  line::MemoryLinkOptions link_options;
  link_options.a.bits_per_second = setup.bits_per_second;
  link_options.b.bits_per_second = setup.bits_per_second;
  // The windowed station's comm driver keeps queues of 8000 bytes.
  link_options.a.receive_buffer_bytes = 8000;
  link_options.b.receive_buffer_bytes = 8000;
  // Side a is the sender throughout, and only its transmit queue is set by the setup.
  link_options.a.transmit_buffer_bytes = setup.sender_queue_bytes;
  link_options.a_to_b.latency_us = setup.latency_us;
  link_options.b_to_a.latency_us = setup.latency_us;
  link_options.a_to_b.faults = setup.to_receiver;
  link_options.b_to_a.faults = setup.to_sender;
  line::MemoryLink link(world, link_options, world.rng().fork());
  for (const LineStall& stall : setup.stalls) {
    // A stall is put on the line leaving the side that sends in that direction: a towards the
    // receiver, b towards the sender.
    link.line_from(stall.towards_receiver ? line::MemoryLink::Side::a : line::MemoryLink::Side::b)
        .stall(stall.from_tick * setup.tick_us, stall.until_tick * setup.tick_us);
  }

  auto port_for = [&](SerialPath path, line::Endpoint& endpoint) {
    // Both conditions are needed for a windowed port; in the other cases the platform gets a null
    // port and the task skips opening one.
    return setup.variant == Variant::windowed && path == SerialPath::windowed_adapter
               ? std::make_unique<win::testing::WindowedPort>(world, endpoint)
               : nullptr;
  };
  // Declared before the platforms, which are handed the bare pointers, so the ports are destroyed
  // after them.
  const auto sender_port = port_for(setup.sender_path, link.a());
  const auto receiver_port = port_for(setup.receiver_path, link.b());
  LinePlatform sender_platform(world, link.a(),
                               {.record_line = setup.record_line,
                                .tick_us = setup.tick_us,
                                .damaged_byte = setup.damaged_sender_byte,
                                .port = sender_port.get()});
  LinePlatform receiver_platform(
      world, link.b(),
      {.record_line = setup.record_line, .tick_us = setup.tick_us, .port = receiver_port.get()});
  Engine sender(sender_platform, setup.variant);
  Engine receiver(receiver_platform, setup.variant);
  sender_platform.write_host_file(sent_name, setup.file);
  // A negative figure means no limit; 0 is a disk that takes no bytes at all.
  if (setup.receiver_disk_bytes >= 0) {
    receiver_platform.disk().limit_write_bytes(std::uint64_t(setup.receiver_disk_bytes));
  }
  receiver_platform.set_commit_fails(setup.receiver_commit_fails);

  TransferOutcome outcome;
  // Taken before either task runs, as the lower bound for the received_at check.
  outcome.start_date_time = dos_date_time_of(world.local_time());
  world.spawn("receiver", [&] {
    if (receiver_port) receiver_port->open(receiver, setup.bits_per_second);
    receiver_platform.delay_ticks(setup.receiver_delay_ticks);
    outcome.receiver_result =
        receiver.receive_file_blocks(received_name, setup.window, setup.download);
    // Noted before the linger, which would otherwise count as transfer time.
    outcome.receiver_returned_tick = receiver_platform.now_ticks();
    receiver_platform.delay_ticks(linger_ticks);
  });
  world.spawn("sender", [&] {
    if (sender_port) sender_port->open(sender, setup.bits_per_second);
    outcome.sender_result = sender.send_file_blocks(sent_name, setup.window);
    outcome.sender_returned_tick = sender_platform.now_ticks();
    sender_platform.delay_ticks(linger_ticks);
  });
  // Both tasks write into outcome by reference, so it is read only after the run has ended.
  world.run();
  outcome.end_date_time = dos_date_time_of(world.local_time());

  outcome.sender_console = sender_platform.console();
  outcome.receiver_console = receiver_platform.console();
  outcome.received_exists = receiver_platform.host_file_exists(received_name);
  if (outcome.received_exists)
    outcome.received_file = receiver_platform.read_host_file(received_name);
  outcome.receiver_line = receiver_platform.line_events();
  outcome.sender_line = sender_platform.line_events();
  outcome.sender_sent = sender_platform.sent_text();
  for (auto side : {line::MemoryLink::Side::a, line::MemoryLink::Side::b}) {
    const line::LineCounts& counts = link.line_from(side).counts();
    // Bits and bytes are added together over both directions, so the sum shows how rough the lines
    // were and is no count of frames.
    outcome.frames_damaged_hint +=
        counts.bits_flipped + counts.bytes_dropped + counts.bytes_damaged_by_bursts;
  }
  return outcome;
}

std::string expected_received_file(const std::string& sent, std::int16_t download,
                                   const std::string& received) {
  std::string expected = sent;
  // Rounded up to whole 128-byte records: 300 bytes become 384, 256 stay 256 and 0 stays 0.
  expected.resize((sent.size() + 127) / 128 * 128, '\0');
  // An empty file still needs room for the stamped fields written below.
  if (expected.size() < MessageHeader::stamp_size) expected.resize(MessageHeader::stamp_size, '\0');
  expected[MessageHeader::attempt_state_offset] = char(download != 0 ? 3 : 1);
  // The time of reception depends on the run, so it is copied from the received file and cannot
  // cause a mismatch; check_transfer() tests it against the clock instead.
  if (received.size() >= MessageHeader::stamp_size) {
    for (std::size_t i = 0; i < MessageHeader::date_time_size; ++i) {
      expected[MessageHeader::received_at_offset + i] =
          received[MessageHeader::received_at_offset + i];
    }
  }
  return expected;
}

std::string check_transfer(const TransferSetup& setup, const TransferOutcome& outcome,
                           bool& corrupted) {
  corrupted = false;
  std::ostringstream problem;
  if (outcome.sender_result == -2 || outcome.receiver_result == -2) {
    problem << "a side did not return (sender " << outcome.sender_result << ", receiver "
            << outcome.receiver_result << ")";
  } else if ((outcome.sender_result == 0) != (outcome.receiver_result == 0)) {
    problem << "sender returned " << outcome.sender_result << " but receiver "
            << outcome.receiver_result;
  }
  if (outcome.receiver_result == 0) {
    if (!outcome.received_exists) {
      // The separator goes in only when an earlier problem has been written.
      problem << (problem.tellp() > 0 ? "; " : "") << "success without a received file";
    } else {
      const std::string& got = outcome.received_file;
      const std::string want = expected_received_file(setup.file, setup.download, got);
      if (got.size() != want.size()) {
        problem << (problem.tellp() > 0 ? "; " : "") << "received " << got.size()
                << " bytes, expected " << want.size();
      } else if (got != want) {
        // Wrong contents of the right length are no rule violation: they are flagged apart, so the
        // soak can count damage that got past the block checks.
        corrupted = true;
      }
      if (got.size() >= MessageHeader::stamp_size) {
        const std::uint32_t stamp = read_le32(got, MessageHeader::received_at_offset);
        // Both bounds are allowed, since a short transfer can begin and end within the same stamp.
        if (stamp < outcome.start_date_time || stamp > outcome.end_date_time) {
          problem << (problem.tellp() > 0 ? "; " : "") << "received_at outside the transfer";
        }
      }
    }
  } else if (outcome.received_exists) {
    // The reverse rule: when the receiver fails, nothing may remain under the received name.
    problem << (problem.tellp() > 0 ? "; " : "") << "a failed transfer left its file";
  }
  return problem.str();
}

SoakFigures run_soak(const SoakOptions& options) {
  static const std::int16_t windows[] = {8, 16, 24, 32, 48};
  static const std::uint32_t rates[] = {2400, 4800, 9600, 14400};
  // All setups come from this one generator in a fixed order, so adding or removing a draw changes
  // every later transfer of a given seed.
  loop::Rng rng(options.seed);
  SoakFigures figures;
  for (int i = 0; i < options.transfers; ++i) {
    TransferSetup setup;
    // This seed settles only what happens inside the world; window, size and faults come from the
    // soak's own draws.
    setup.seed = rng.next_u64();
    setup.record_line = false;
    setup.window = windows[rng.below(5)];
    // The draw above is made even when the option overrides it, so the draws that follow stay in
    // step.
    if (options.window != 0) setup.window = options.window;
    setup.bits_per_second = rates[rng.below(4)];
    // Sizes spread over the whole range, with the awkward ones (empty, whole
    // loads, one byte over) drawn often.
    const std::size_t size_max = options.size_max_bytes;
    std::size_t size;
    switch (rng.below(4)) {
      case 0:
        // Zero, one or two full loads, give or take a byte. The sum is signed because no loads
        // less one byte is -1, which is raised to 0.
        size = std::size_t(std::max<std::int64_t>(
            0, std::int64_t(rng.below(3)) * 128 * Engine::block_modulus(setup.window) +
                   rng.between(-1, 1)));
        size = std::min(size, size_max);
        break;
      default:
        // The + 1 lets the maximum itself be drawn.
        size = std::size_t(rng.below(size_max + 1));
        break;
    }
    setup.file.resize(size);
    for (char& c : setup.file) c = char(rng.below(256));
    setup.download = std::int16_t(rng.below(2));
    // A quarter of the lines are clean; the rest have a bit error rate spread
    // logarithmically up to the maximum.
    const double ber = rng.below(4) == 0
                           ? 0.0
                           : options.bit_error_rate_max * std::pow(10.0, -3.0 * rng.next_double());
    // The bit error rate, zero or between a thousandth of the maximum and the maximum, is shared
    // by both directions. Drops and bursts are drawn for each: about a third of lines may drop
    // bytes and a quarter may have bursts.
    for (line::LineFaults* faults : {&setup.to_receiver, &setup.to_sender}) {
      faults->bit_error_rate = ber;
      faults->drop_probability = rng.below(3) == 0 ? 1e-5 * rng.next_double() : 0.0;
      faults->burst_start_probability = rng.below(4) == 0 ? 2e-5 * rng.next_double() : 0.0;
      faults->burst_length_bytes_min = 1;
      faults->burst_length_bytes_max = 16;
    }
    // Up to two stalls, each in either direction and 5 to 150 ticks long; they may overlap.
    const int stalls = int(rng.below(3));
    for (int s = 0; s < stalls; ++s) {
      const std::int64_t from = rng.between(0, 2000);
      setup.stalls.push_back({rng.below(2) == 0, from, from + rng.between(5, 150)});
    }

    const TransferOutcome outcome = run_transfer(setup);
    bool corrupted = false;
    const std::string problem = check_transfer(setup, outcome, corrupted);
    ++figures.transfers;
    figures.damaged_bytes += outcome.frames_damaged_hint;
    if (!problem.empty()) {
      ++figures.invariant_violations;
      // The counter goes on, but only the first ten texts are kept, so a broken build does not
      // flood the report.
      if (figures.violations.size() < 10) {
        char head[64];
        std::snprintf(head, sizeof head, "seed %llu: ", (unsigned long long)setup.seed);
        figures.violations.push_back(head + problem);
      }
    }
    // Counted beside the outcome below, so a corrupted transfer can also be among the successes.
    if (corrupted) ++figures.undetected_corruptions;
    if (outcome.sender_result == 0 && outcome.receiver_result == 0) {
      ++figures.successes;
      // The size sent, without the padding the receiver's file carries.
      figures.bytes_delivered += setup.file.size();
    } else {
      ++figures.failures;
      // Both sides' causes form one key, so the figures show which endings occur together.
      const std::string cause = "sender: " + sender_cause(outcome.sender_console) +
                                " / receiver: " + receiver_cause(outcome.receiver_console);
      ++figures.failures_by_cause[cause];
    }
  }
  return figures;
}

std::string describe(const SoakFigures& f) {
  std::ostringstream out;
  out << "transfers " << f.transfers << ", successes " << f.successes << ", failures " << f.failures
      << ", undetected corruptions " << f.undetected_corruptions << ", invariant violations "
      << f.invariant_violations << "\n";
  out << "bytes delivered " << f.bytes_delivered << ", bits flipped or bytes damaged on the lines "
      << f.damaged_bytes << "\n";
  for (const auto& [cause, count] : f.failures_by_cause) {
    out << "  failure: " << cause << ": " << count << "\n";
  }
  for (const std::string& v : f.violations) out << "  violation: " << v << "\n";
  return out.str();
}

}  // namespace qrv::engine::testing

// Efficiency of the block protocol through clean and noisy lines, side by side:
// goodput (the file's bytes over the time from the first frame to the EOT) as
// a fraction of the line's byte rate (bit rate / 10), a failed transfer
// counting as 0, next to the protocol's limit on that line. Both stations run
// their ports as QRVW does (the serial adapter with its 8000-byte queues and
// send depth, testing/windowed_port.h); the line has 20 ms of latency each
// way and the same bit error rate both ways. Every received file is compared
// with the sent one, so a corruption the block check let through shows.
//
//   bench_transfer_efficiency [seeds [first-seed]]     (default 10 seeds, from 1)
//   bench_transfer_efficiency --direct ...   the senders on the line platform's
//                                            256-byte queue instead, for comparison
//   bench_transfer_efficiency --trace BIT/S BER KIB SEED [--direct]
//       one transfer, with the end of both consoles
//
// The limit is what the protocol's own waits leave of the line when nothing
// goes wrong: every frame is 133 bytes for 128 of data; every window end
// waits for the 3-byte ACK and the latency both ways; every full buffer of M
// frames costs the receiver 2 ticks of quiet before its ACK (windows 8, 32,
// 48, where a buffer ends at a window end), and every load costs the sender 2
// ticks of quiet before its next frame; the end is the ETB and its ACK. The
// last read of the file, which finds nothing, costs nothing when the last
// frame does not end a window: its quiet passes while the frames still queued
// (more than 2 ticks of line time) go out.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/efficiency_table.h"
#include "engine/engine.h"
#include "platform/loop/rng.h"
#include "testing/protocol_platform.h"

namespace {

using qrv::engine::Engine;
using namespace qrv::engine::testing;

constexpr qrv::loop::micros latency_us = 20'000;
constexpr double quiet_s = 2 * 0.055;  // the drain's two ticks of quiet

struct Line {
  std::uint32_t bits_per_second;
  std::int16_t window;  // the one the connect tables give that rate
};
constexpr Line lines[] = {{2400, 8}, {9600, 32}, {14400, 48}};
constexpr double bit_error_rates[] = {0, 1e-5, 1e-4};
constexpr std::size_t sizes_kib[] = {64, 256};

double protocol_limit(std::size_t bytes, const Line& line) {
  const double byte_s = 10.0 / line.bits_per_second;
  const double latency_s = latency_us / 1e6;
  const std::size_t blocks = (bytes + 127) / 128;
  const std::size_t m = std::size_t(Engine::block_modulus(line.window));
  const std::size_t window_ends = blocks / std::size_t(line.window);
  const std::size_t full_buffers = m % std::size_t(line.window) == 0 ? blocks / m : 0;
  const std::size_t load_reads =
      (blocks + m - 1) / m - (blocks % std::size_t(line.window) != 0 ? 1 : 0);
  const double seconds = double(blocks) * 133 * byte_s +
                         double(window_ends) * (3 * byte_s + 2 * latency_s) +
                         double(full_buffers + load_reads) * quiet_s + 6 * byte_s + 2 * latency_s;
  return double(bytes) / (seconds * line.bits_per_second / 10.0);
}

struct Run {
  double efficiency = 0;  // 0 when the transfer failed
  bool failed = false;
  bool corrupted = false;
  std::string problem;  // a broken promise of the protocol
};

Run run_one(const Line& line, double ber, std::size_t bytes, std::uint64_t seed, bool direct,
            bool trace = false) {
  TransferSetup setup;
  setup.seed = seed;
  setup.bits_per_second = line.bits_per_second;
  setup.window = line.window;
  setup.latency_us = latency_us;
  setup.to_receiver.bit_error_rate = ber;
  setup.to_sender.bit_error_rate = ber;
  if (direct) setup.sender_path = SerialPath::direct;
  qrv::loop::Rng content(seed * 7919 + bytes);
  setup.file.resize(bytes);
  for (char& c : setup.file) c = char(content.below(256));

  const TransferOutcome outcome = run_transfer(setup);
  Run run;
  run.problem = check_transfer(setup, outcome, run.corrupted);
  const auto& sent = outcome.sender_line;
  run.failed = outcome.sender_result != 0 || outcome.receiver_result != 0 || run.corrupted;
  if (!run.failed && !sent.empty() && sent.back().byte == Engine::protocol_eot) {
    const double seconds = double(sent.back().at_us - sent.front().at_us) / 1e6;
    run.efficiency = double(bytes) / (seconds * line.bits_per_second / 10.0);
  } else {
    run.failed = true;
  }
  if (trace) {
    auto tail = [](const std::string& console) {
      return console.substr(console.size() > 3000 ? console.size() - 3000 : 0);
    };
    std::printf("efficiency %.3f%s%s\n--- sender ---\n%s\n--- receiver ---\n%s\n", run.efficiency,
                run.failed ? ", failed" : "",
                run.problem.empty() ? "" : (", " + run.problem).c_str(),
                tail(outcome.sender_console).c_str(), tail(outcome.receiver_console).c_str());
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && std::strcmp(argv[1], "--trace") == 0) {
    const std::uint32_t bits_per_second = std::uint32_t(std::atoi(argv[2]));
    for (const Line& line : lines) {
      if (line.bits_per_second != bits_per_second) continue;
      run_one(line, std::atof(argv[3]), std::size_t(std::atoi(argv[4])) * 1024,
              std::strtoull(argv[5], nullptr, 10),
              argc > 6 && std::strcmp(argv[6], "--direct") == 0, true);
      return 0;
    }
    std::fprintf(stderr, "bench_transfer_efficiency: no line of %s bit/s\n", argv[2]);
    return 2;
  }
  bool direct = false;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--direct") == 0) {
    direct = true;
    ++arg;
  }
  const int seeds = arg < argc ? std::max(1, std::atoi(argv[arg++])) : 10;
  const std::uint64_t first_seed = arg < argc ? std::strtoull(argv[arg++], nullptr, 10) : 1;

  std::printf(
      "block protocol efficiency: goodput / line byte rate, a failed transfer as 0\n"
      "20 ms latency each way, 10 bits a byte, bit errors both ways, %d seeds from %llu,\n"
      "senders %s\n",
      seeds, (unsigned long long)first_seed,
      direct ? "on the line platform's 256-byte queue (not as the station runs them)"
             : "and receivers as QRVW runs them (serial adapter, 8000-byte queues, send depth)");
  std::printf("%6s %6s %4s %6s", "bit/s", "window", "KiB", "limit");
  qrv::bench::print_rate_heads(bit_error_rates);
  std::printf(" | clean median\n%24s", "");
  qrv::bench::print_cell_heads(std::size(bit_error_rates));
  std::printf(" | / limit\n");

  const auto start = std::chrono::steady_clock::now();
  int corruptions = 0;
  int transfers = 0;
  std::vector<std::string> problems;
  for (const Line& line : lines) {
    for (std::size_t kib : sizes_kib) {
      const std::size_t bytes = kib * 1024;
      const double limit = protocol_limit(bytes, line);
      std::printf("%6u %6d %4zu %6.3f", line.bits_per_second, line.window, kib, limit);
      double clean_median = 0;
      for (double ber : bit_error_rates) {
        std::vector<double> efficiencies;
        int failed = 0;
        for (int s = 0; s < seeds; ++s) {
          const std::uint64_t seed = first_seed + std::uint64_t(s);
          const Run run = run_one(line, ber, bytes, seed, direct);
          ++transfers;
          efficiencies.push_back(run.efficiency);
          if (run.failed) ++failed;
          if (run.corrupted) ++corruptions;
          if (!run.problem.empty() && problems.size() < 10) {
            problems.push_back(std::to_string(line.bits_per_second) + " bit/s, ber " +
                               std::to_string(ber) + ", seed " + std::to_string(seed) + ": " +
                               run.problem);
          }
        }
        const double median = qrv::bench::print_cell(efficiencies, failed);
        if (ber == 0) clean_median = median;
      }
      std::printf(" | %6.3f\n", clean_median / limit);
      std::fflush(stdout);
    }
  }
  const double cpu_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("undetected corruption: %d of %d transfers\n", corruptions, transfers);
  for (const std::string& p : problems) std::printf("broken promise: %s\n", p.c_str());
  std::printf("simulated in %.1f s\n", cpu_s);
  return corruptions == 0 && problems.empty() ? 0 : 1;
}

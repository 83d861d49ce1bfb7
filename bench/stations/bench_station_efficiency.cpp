// Efficiency of whole QRVW stations on virtual modems: one upload of 256 KiB
// from a calling station to an answering one, each a whole windowed program on
// its own machine, with its setup at 38400 bit/s (the port locked above the
// call's rate, as the README advises) and RTS/CTS flow control, through the
// in-process exchange at a call rate of 14400 or 9600 bit/s, 20 ms of latency
// each way and the same bit error rate both ways. The message has one attempt:
// a failed call counts as 0.
//
// Efficiency is the queued file's bytes over the line time from the start of
// the first frame to the start of the EOT, as the caller's modem puts them on
// the line, as a fraction of the line's byte rate (bit rate / 10). The received
// file is compared with the queued one, so a corruption the block check let
// through shows. The last column is the most that waited in the caller's
// modem's line buffer in any call of the row.
//
//   bench_station_efficiency [seeds [first-seed]]     (default 10 seeds, from 1)
//   bench_station_efficiency --buffer-marks ...   the modems' CTS by the fill of
//                                                 their 2048-byte line buffers
//                                                 alone, for comparison
//   bench_station_efficiency --one BIT/S BER SEED [--buffer-marks]
//       one call, with both consoles
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/efficiency_table.h"
#include "engine/engine.h"
#include "engine/message_header.h"
#include "platform/loop/rng.h"
#include "platform/loop/virtual_world.h"
#include "platform/modem/hayes_modem.h"
#include "platform/modem/virtual_exchange.h"
#include "testing/station_harness.h"
#include "testing/station_rig.h"

namespace {

using namespace qrv;
using engine::Engine;
using engine::MessageHeader;
using win::testing::StationRig;

constexpr std::uint32_t port_rate = 38400;
constexpr loop::micros latency_us = loop::ms_to_us(20);
constexpr std::size_t content_bytes = 256 * 1024;
constexpr std::uint32_t call_rates[] = {14400, 9600};
constexpr double bit_error_rates[] = {0, 1e-5, 1e-4};
// A call that has not ended by then counts as failed.
constexpr loop::micros call_limit_us = loop::s_to_us(3 * 3600);

// The caller's phone line, seen through a tap that notes when its modem puts
// the first frame and the last byte on the line.
class TappedLine final : public modem::PhoneLine {
 public:
  TappedLine(loop::Loop& loop, modem::PhoneLine& line) : loop_(loop), line_(line) {}

  void set_listener(modem::PhoneLineListener* listener) override { line_.set_listener(listener); }
  bool off_hook(modem::OffHook purpose, std::uint32_t max_line_rate) override {
    return line_.off_hook(purpose, max_line_rate);
  }
  void dial(const modem::DialRequest& request) override { line_.dial(request); }
  void on_hook() override { line_.on_hook(); }
  std::uint32_t line_rate() const override { return line_.line_rate(); }
  bool transmit_idle() const override { return line_.transmit_idle(); }
  void transmit(std::uint8_t byte) override {
    const loop::micros now = loop_.now_us();
    // Nothing before the frames (the upload's command line is text) is SOH.
    if (byte == 1 && first_soh_us < 0) first_soh_us = now;
    last_byte = byte;
    last_byte_us = now;
    line_.transmit(byte);
  }
  std::string describe() const override { return line_.describe(); }

  loop::micros first_soh_us = -1;
  std::uint8_t last_byte = 0;
  loop::micros last_byte_us = -1;

 private:
  loop::Loop& loop_;
  modem::PhoneLine& line_;
};

struct Run {
  double efficiency = 0;  // 0 when the call failed
  bool failed = true;
  bool corrupted = false;
  std::uint64_t line_buffer_overflow = 0;
  std::size_t line_buffer_peak = 0;
  std::string consoles;
};

Run run_one(std::uint32_t call_rate, double ber, std::uint64_t seed, bool buffer_marks) {
  loop::VirtualWorld world{loop::VirtualWorld::Options{seed}};
  modem::VirtualExchange exchange(world, world.rng().fork());
  modem::NumberBehaviour behaviour;
  behaviour.max_rate = call_rate;
  behaviour.latency_us = latency_us;
  behaviour.faults.bit_error_rate = ber;
  TappedLine line_a(world, exchange.add_line("100", behaviour));
  modem::PhoneLine& line_b = exchange.add_line("200", behaviour);

  modem::HayesModemOptions modem_options;
  modem_options.port_rate = port_rate;
  if (buffer_marks) modem_options.line_ahead_ms = 0;
  modem_options.name = "modem 100";
  modem::HayesModem modem_a(world, line_a, modem_options);
  modem_options.name = "modem 200";
  modem::HayesModem modem_b(world, line_b, modem_options);

  StationRig::Options a_options;
  a_options.com[0] = &modem_a;
  auto a = std::make_unique<StationRig>(world, "station 100", a_options);
  StationRig::Options b_options;
  b_options.com[0] = &modem_b;
  auto b = std::make_unique<StationRig>(world, "station 200", b_options);
  win::testing::SetupSpec setup;
  setup.rate = int(port_rate);
  a->dir().write("setup", win::testing::setup_file(setup));
  b->dir().write("setup", win::testing::setup_file(setup));

  loop::Rng content(seed * 7919 + call_rate);
  std::string bytes(content_bytes, '\0');
  for (char& c : bytes) c = char(content.below(256));
  const std::string queued = engine::testing::message_file(
      {.number = "200", .attempt_state = 1, .log_label = "BENCH", .content = bytes});
  a->dir().write("O0000001", queued);

  a->start();
  b->start();
  // The call has ended once the caller has logged it.
  while (world.now_us() < call_limit_us && a->dir().read("send.log").empty()) {
    if (world.run_for(loop::s_to_us(10)) != loop::RunStatus::time_limit) break;
  }

  Run run;
  const std::string log = a->dir().read("send.log");
  const bool logged_ok = log.size() >= Engine::SendLogRecord::size &&
                         log.compare(Engine::SendLogRecord::result_offset, 3, "OK ") == 0;
  if (b->dir().has("I0000")) {
    std::string expected = engine::testing::padded_to_records(queued);
    const std::string got = b->dir().read("I0000");
    if (got.size() == expected.size()) {
      expected[MessageHeader::attempt_state_offset] = char(MessageHeader::received_upload);
      expected.replace(MessageHeader::received_at_offset, MessageHeader::date_time_size, got,
                       MessageHeader::received_at_offset, MessageHeader::date_time_size);
    }
    run.corrupted = got != expected;
  }
  if (logged_ok && !run.corrupted && line_a.first_soh_us >= 0 &&
      line_a.last_byte == Engine::protocol_eot) {
    const double seconds = double(line_a.last_byte_us - line_a.first_soh_us) / 1e6;
    run.efficiency = double(queued.size()) / (seconds * call_rate / 10.0);
    run.failed = false;
  }
  run.line_buffer_overflow = modem_a.counts().line_buffer_overflow;
  run.line_buffer_peak = modem_a.counts().line_buffer_peak;
  a->close_and_finish();
  b->close_and_finish();
  run.consoles = "--- caller ---\n" + a->console() + "\n--- answerer ---\n" + b->console();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "--one") == 0) {
    const Run run = run_one(std::uint32_t(std::atoi(argv[2])), std::atof(argv[3]),
                            std::strtoull(argv[4], nullptr, 10),
                            argc == 6 && !std::strcmp(argv[5], "--buffer-marks"));
    std::printf("%s\nline buffer peak %zu bytes\nefficiency %.3f%s%s\n", run.consoles.c_str(),
                run.line_buffer_peak, run.efficiency, run.failed ? ", failed" : "",
                run.corrupted ? ", CORRUPTED" : "");
    return 0;
  }
  bool buffer_marks = false;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--buffer-marks") == 0) {
    buffer_marks = true;
    ++arg;
  }
  const int seeds = arg < argc ? std::max(1, std::atoi(argv[arg++])) : 10;
  const std::uint64_t first_seed = arg < argc ? std::strtoull(argv[arg++], nullptr, 10) : 1;

  std::printf(
      "whole QRVW stations on virtual modems, port locked at %u bit/s, RTS/CTS by %s\n"
      "one upload of %zu KiB, one attempt; goodput / line byte rate, a failed call as 0\n"
      "20 ms latency each way, 10 bits a byte, bit errors both ways, %d seeds from %llu\n",
      port_rate,
      buffer_marks ? "the line buffer's fill alone (not as the modem runs)"
                   : "the line time waiting",
      content_bytes / 1024, seeds, (unsigned long long)first_seed);
  std::printf("%6s", "bit/s");
  bench::print_rate_heads(bit_error_rates);
  std::printf(" | line buffer\n%6s", "");
  bench::print_cell_heads(std::size(bit_error_rates));
  std::printf(" | peak bytes\n");

  const auto start = std::chrono::steady_clock::now();
  int corruptions = 0;
  int calls = 0;
  std::uint64_t overflows = 0;
  for (std::uint32_t rate : call_rates) {
    std::printf("%6u", rate);
    std::size_t peak = 0;
    for (double ber : bit_error_rates) {
      std::vector<double> efficiencies;
      int failed = 0;
      for (int s = 0; s < seeds; ++s) {
        const Run run = run_one(rate, ber, first_seed + std::uint64_t(s), buffer_marks);
        ++calls;
        efficiencies.push_back(run.efficiency);
        failed += run.failed;
        corruptions += run.corrupted;
        overflows += run.line_buffer_overflow;
        peak = std::max(peak, run.line_buffer_peak);
      }
      bench::print_cell(efficiencies, failed);
    }
    std::printf(" | %10zu\n", peak);
  }
  const double cpu_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "undetected corruption: %d of %d calls; bytes lost to the modem's line buffer: %llu\n",
      corruptions, calls, (unsigned long long)overflows);
  std::printf("simulated in %.1f s\n", cpu_s);
  return corruptions == 0 ? 0 : 1;
}

// Whole stations on virtual time: each an engine with its own file root, on a
// virtual Hayes modem whose line belongs to the in-process phone exchange.
//
// A StationNetwork owns one world and one exchange. add_station() gives a
// number its line, a modem on it (verbose results, 9600 bit/s at the port),
// a LinePlatform on the modem and an engine set up as a user would set it up
// (9600 bit/s, "AT X4 S0=0", tone dialling, four profile commands, ATA). Each
// station has its own kind (the engine's variant) and tick length, so that
// windowed and resident stations can meet in one network. The platform of
// each station is a ClockPlatform: it forwards everything to the LinePlatform
// and records each reading of the clock, so that a test can compute the exact
// times the engine put into its logs.
//
// run_call() drives the stations as their schedulers will: every station
// starts with modem_reset; the answering stations then poll com_get_byte(0)
// every 3 seconds (in whole ticks of their own) and call answer_call (between con_begin and
// con_end) when a byte came; the calling station runs the test's work (normally scan_queue) once
// its peers are ready. The answering loops end once the work is done and any call they are in is
// over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/loop/virtual_world.h"
#include "platform/modem/hayes_modem.h"
#include "platform/modem/virtual_exchange.h"
#include "testing/forwarding_platform.h"
#include "testing/line_platform.h"

namespace qrv::engine::testing {

// A LinePlatform seen through a platform that records clock readings and the
// engine's work reports.
class ClockPlatform final : public ForwardingPlatform {
 public:
  struct Reading {
    ClockRecord clock;
    std::int64_t tick;
  };
  // A work report with its path and text copied, and the tick it came at.
  struct Work {
    WorkReport::Step step;
    std::string path;  // "" for none
    bool sending;
    std::int16_t blocks, window_frames, result;
    std::string text;  // "" for none
    std::int16_t divisor;
    std::int64_t tick;
  };
  explicit ClockPlatform(LinePlatform& line) : line_(line) {}
  const std::vector<Reading>& readings() const { return readings_; }
  void clear_readings() { readings_.clear(); }
  const std::vector<Work>& work() const { return work_; }

  void read_clock(ClockRecord& record) override {
    line_.read_clock(record);
    readings_.push_back({record, line_.now_ticks()});
  }
  void report_work(const WorkReport& r) override {
    work_.push_back({r.step, r.path != nullptr ? r.path : "", r.sending, r.blocks, r.window_frames,
                     r.result, r.text != nullptr ? r.text : "", r.divisor, line_.now_ticks()});
    if (r.step == WorkReport::Step::call_started && ++calls_started_ == stop_at_call) stop_ = true;
  }
  // The station is asked to stop as its stop_at_call-th call (from 1) starts;
  // 0: never.
  int stop_at_call = 0;
  bool stop_requested() override { return stop_; }

 private:
  Platform& inner() override { return line_; }
  LinePlatform& line_;
  std::vector<Reading> readings_;
  std::vector<Work> work_;
  int calls_started_ = 0;
  bool stop_ = false;
};

struct HarnessStation {
  std::string number{};
  // How many of the station's ticks its answering loop waits between looks.
  std::int16_t poll_ticks = 55;
  std::unique_ptr<modem::HayesModem> modem;
  std::unique_ptr<LinePlatform> line;
  std::unique_ptr<ClockPlatform> platform;
  std::unique_ptr<Engine> engine;

  const std::string& console() const { return line->console(); }
  // Writes a file under the station's root, making the directories of a
  // path with slashes.
  void write_file(const std::string& name, const std::string& bytes) const;
  std::string root() const { return line->root(); }
  std::string read_file(const std::string& name) const { return line->read_host_file(name); }
  bool has_file(const std::string& name) const { return line->host_file_exists(name); }
};

class StationNetwork {
 public:
  explicit StationNetwork(std::uint64_t seed = 1);
  ~StationNetwork();

  HarnessStation& add_station(const std::string& number, Variant variant = Variant::windowed,
                              modem::NumberBehaviour behaviour = {},
                              loop::micros tick_us = windowed_tick_us);

  // Resets every station's modem, then runs `work` on the caller while the
  // others answer. Returns how the world's run ended.
  loop::RunStatus run_call(HarnessStation& caller, const std::function<void(Engine&)>& work,
                           loop::micros limit_us = loop::s_to_us(900));

  loop::VirtualWorld world;
  std::unique_ptr<modem::VirtualExchange> exchange;
  std::vector<std::unique_ptr<HarnessStation>> stations;
};

// Message files as the tools outside the stations make them.
struct MessageSpec {
  std::string number{};
  std::uint8_t attempt_state = 3;
  std::string log_label{};        // upload
  bool download = false;          // a download request
  std::string request_user{};     // download: 8 bytes, blank-padded here
  std::string request_name{};     // download: 50 bytes, blank-padded here
  std::string content = "";       // after the header
  std::uint32_t send_after = 0;   // DosDateTime
  std::size_t header_size = 300;  // bytes of header before the content
};
std::string message_file(const MessageSpec& fields);

// The file as the receiver keeps it: padded with zeros to whole 128-byte
// records.
std::string padded_to_records(const std::string& bytes);

}  // namespace qrv::engine::testing

// Whole QRVW stations on virtual time, headless, for the tests of win/ and
// the whole-station soak.
//
// A StationRig makes a station on a machine of its own (its Desktop belongs to
// that fiber), in a temporary directory of its own, with a presenter that
// records every message box and every piece of the console stream with the
// virtual time it came at, and a watch on the scheduler's work. A StationPair
// is the usual two of them, calling each other through the in-process phone
// exchange.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/line/endpoint.h"
#include "platform/loop/virtual_world.h"
#include "platform/modem/hayes_modem.h"
#include "platform/modem/virtual_exchange.h"
#include "testing/temp_dir.h"
#include "win/station.h"

namespace qrv::win::testing {

using ::qrv::testing::TempDir;

// The fields of a setup file, as the setup tool writes them.
struct SetupSpec {
  int port = 1;
  int rate = 9600;
  std::string dial_prefix = "T";
  std::string init = "X4 S0=0";
  std::string options;  // the windowed station's options string, e.g. "-d"
  std::string answer;
  std::array<std::string, 4> profiles{"&C1", "&C1", "&C1", "&C1"};
};
std::string setup_file(const SetupSpec& fields);

struct Box {
  std::string text;  // "caption: text" as the headless presenter shows it
  loop::micros at_us;
  // Whether mouse and keyboard reached Windows while the box was up (a box
  // that cannot be answered would hold the program for good).
  bool input_enabled;
};
struct Stream {
  std::string text;
  loop::micros at_us;
};
struct WorkAt {
  Work work;
  std::uint16_t idle_ticks;
  loop::micros at_us;
};

class StationRig {
 public:
  struct Options {
    std::array<line::Endpoint*, 4> com{};
    winapi::Desktop::Options desktop{};
    int show_command = winapi::SW_SHOWNORMAL;
    // Called on the station's machine as each piece of work starts, after it
    // has been recorded in `work`.
    std::function<void(Work, std::uint16_t idle_ticks)> on_work;
    // The console stream as log lines, as qrvw writes it to a journal.
    bool console_log_lines = false;
  };
  StationRig(loop::VirtualWorld& world, std::string name, Options options);
  ~StationRig();

  // Spawns the machine that makes and runs the station.
  void start();
  bool finished() const { return world_.finished(machine_); }
  // Asks the program to close, and lets the world run until it has ended.
  void close_and_finish(loop::micros limit_us = loop::s_to_us(600));

  QrvwStation& station() { return *station_; }
  bool made() const { return station_ != nullptr; }
  const TempDir& dir() const { return dir_; }
  std::string console() const;
  // Where the text first appears in the console stream, or -1.
  loop::micros console_time_of(const std::string& text) const;

  int exit_code = -1;
  std::vector<Box> boxes;
  std::vector<Stream> stream;
  std::vector<WorkAt> work;
  // What the station said to its operator beside the console.
  std::vector<std::string> notices;

 private:
  loop::VirtualWorld& world_;
  std::string name_;
  Options options_;
  TempDir dir_{"qrvw-test"};
  std::unique_ptr<QrvwStation> station_;
  int machine_ = -1;
};

// The work of one kind, in order.
std::vector<WorkAt> work_of(const std::vector<WorkAt>& all, Work kind);

// Station A (number 100) and station B (200) in one world, each on a virtual
// Hayes modem of the world's exchange, with its setup file written.
class StationPair {
 public:
  struct Options {
    std::uint64_t seed = 1;
    SetupSpec a_setup{}, b_setup{};
    StationRig::Options a{}, b{};
    // The port of each station's modem: 1 for Com1.
    int a_port = 1, b_port = 1;
  };
  explicit StationPair(Options options);

  // Both consoles and the seed, for a failure's message.
  std::string report() const;

  // The stations go before their modems, the modems before the world.
  loop::VirtualWorld world;

 private:
  modem::VirtualExchange exchange_;
  std::unique_ptr<modem::HayesModem> modem_a_, modem_b_;

 public:
  std::unique_ptr<StationRig> a, b;
};

}  // namespace qrv::win::testing

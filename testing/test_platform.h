// A station platform for engine tests, on virtual time.
//
// TestPlatform implements the engine primitives against:
//
//  - a scripted peer: a list of steps, each either bytes the engine is expected
//    to send or bytes the peer sends back after a delay in ticks. Steps run in
//    order: an expect step completes when the engine has sent its bytes, and
//    each send step's delay counts from the completion of the step before it
//    (the first from the moment the script is started). Everything the engine
//    sends is recorded with the tick at which it was sent; bytes that differ
//    from the expected ones are recorded as mismatches;
//  - a key script: keys that key_poll reports from a given tick on;
//  - a captured console: every character exactly as con_putc got it, CR and
//    LF included, and the con_begin/con_end calls;
//  - a tick counter on the loop's virtual time, 55 ms a tick (the windowed
//    station's tick) unless the platform is made with another length (50 ms
//    for the resident station's), and the loop's local time in whole seconds
//    as the clock;
//  - a file root in a temporary directory of its own, removed at the end,
//    seen through DOS names (hosted/host_files.h) with the faults of
//    testing/faulty_disk.h around them.
//
// Engine code under test may run on a machine of the world, or be called
// straight from the test body: a wait outside every machine drives the world
// itself.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/primitives.h"
#include "hosted/host_files.h"
#include "platform/loop/virtual_world.h"
#include "testing/faulty_disk.h"

namespace qrv::engine::testing {

// The ticks of the two station programs' platforms.
inline constexpr loop::micros windowed_tick_us = 55'000;
inline constexpr loop::micros resident_tick_us = 50'000;
// The tick of a test platform made without another one.
inline constexpr loop::micros tick_us = windowed_tick_us;

class TestPlatform final : public Platform {
 public:
  struct SentByte {
    std::uint8_t byte;
    std::int64_t tick;
  };

  explicit TestPlatform(loop::VirtualWorld& world, loop::micros tick_us = windowed_tick_us);
  ~TestPlatform();
  TestPlatform(const TestPlatform&) = delete;
  TestPlatform& operator=(const TestPlatform&) = delete;

  // --- Scripted peer -------------------------------------------------------
  // Appends a step: the engine is to send exactly these bytes next.
  TestPlatform& expect(std::string bytes);
  // Appends a step: these bytes arrive `delay_ticks` after the step before
  // completed, one every `gap_ticks` (0: all at once).
  TestPlatform& send(std::string bytes, std::int64_t delay_ticks = 0, std::int64_t gap_ticks = 0);
  // Bytes that arrive at a fixed tick, outside the script's order.
  void arrive_at(std::int64_t tick, std::string bytes, std::int64_t gap_ticks = 0);
  // Whether every step has been done.
  bool script_done();
  // What the engine sent, as text and with ticks.
  std::string sent_text() const;
  const std::vector<SentByte>& sent() const { return sent_; }
  // Descriptions of sent bytes that differed from the expected ones.
  const std::vector<std::string>& mismatches() const { return mismatches_; }
  // Bytes that have arrived but were not taken yet, and bytes yet to come.
  std::size_t bytes_waiting() const;
  // Makes every com_put_byte give up (-1), as with CTS held low.
  void set_put_fails(bool fails) { put_fails_ = fails; }

  // --- Keys --------------------------------------------------------------
  // key_poll reports `key` once, at the first poll at or after `tick`.
  void key_at(std::int64_t tick, std::int16_t key);
  std::int64_t key_polls() const { return key_polls_; }

  // --- Console -----------------------------------------------------------
  const std::string& console() const { return console_; }
  void clear_console() { console_.clear(); }
  int con_begins() const { return con_begins_; }
  int con_ends() const { return con_ends_; }

  // --- Port state --------------------------------------------------------
  const std::vector<std::int16_t>& speeds() const { return speeds_; }
  const std::vector<std::int16_t>& dtr_changes() const { return dtr_changes_; }
  std::int16_t trace_told() const { return trace_told_; }

  // --- Time --------------------------------------------------------------
  loop::micros tick_us() const { return tick_us_; }
  std::int64_t now_ticks() const { return world_.now_us() / tick_us_; }
  loop::VirtualWorld& world() { return world_; }

  // --- Files -------------------------------------------------------------
  // The host directory that is the station's current directory.
  const std::string& root() const;
  // Host-side helpers for tests: a file under the root (plain host name).
  void write_host_file(const std::string& name, const std::string& bytes) const;
  std::string read_host_file(const std::string& name) const;
  bool host_file_exists(const std::string& name) const;
  // The host files themselves (for leaks: open_count).
  hosted::HostFiles& host_files();
  // The file primitives the engine gets: the host files with the faults a
  // test turns on (a full disk, failing commits) and the commits counted.
  ::qrv::testing::FaultyDisk& disk();

  // --- Platform ------------------------------------------------------------
  std::int16_t com_put_byte(std::int16_t byte) override;
  std::int16_t com_get_byte(std::int16_t ticks) override;
  std::int16_t com_set_speed(std::int16_t divisor) override;
  void com_set_dtr(std::int16_t on) override;
  void com_trace_changed(std::int16_t on) override;
  void delay_ticks(std::int16_t ticks) override;
  std::int16_t key_poll() override;
  std::int16_t con_putc(std::int16_t c) override;
  std::int16_t con_begin() override;
  std::int16_t con_end() override;
  void read_clock(ClockRecord& record) override;
  std::int32_t ticks_between(const ClockRecord& start, const ClockRecord& end) override;

  FilePrimitives& files() override;

 private:
  struct Step {
    bool is_expect;
    std::string bytes;
    std::int64_t delay_ticks;
    std::int64_t gap_ticks;
  };
  struct Arrival {
    loop::micros at_us;
    std::uint8_t byte;
  };
  struct Files;

  // Runs the send steps that have become current.
  void advance_script();
  void queue_bytes(loop::micros at_us, const std::string& bytes, std::int64_t gap_ticks);

  loop::VirtualWorld& world_;
  loop::micros tick_us_;
  std::deque<Step> steps_;
  std::size_t expect_matched_ = 0;  // bytes of the front expect step matched so far
  loop::micros step_base_us_ = 0;   // when the step before the front one completed
  std::vector<Arrival> arrivals_;   // kept in arrival order
  std::vector<SentByte> sent_;
  std::vector<std::string> mismatches_;
  bool put_fails_ = false;

  struct Key {
    std::int64_t tick;
    std::int16_t key;
  };
  std::vector<Key> keys_;
  std::int64_t key_polls_ = 0;

  std::string console_;
  int con_begins_ = 0;
  int con_ends_ = 0;
  std::vector<std::int16_t> speeds_;
  std::vector<std::int16_t> dtr_changes_;
  std::int16_t trace_told_ = 0;

  std::unique_ptr<Files> files_;
};

// A world, a platform and an engine, ready for a test.
struct Station {
  explicit Station(Variant variant = Variant::windowed, loop::micros tick_us = windowed_tick_us);
  loop::VirtualWorld world;
  TestPlatform platform;
  Engine engine;
};

}  // namespace qrv::engine::testing

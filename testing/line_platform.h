// A station platform for engine tests whose serial port is a line Endpoint.
//
// LinePlatform gives the engine the same console capture, key script, tick
// counter (55 ms a tick on the loop's virtual time unless told otherwise),
// clock and file root in a temporary directory as TestPlatform (it keeps one
// inside for those), but its serial primitives work on any
// qrv::line::Endpoint instead of a scripted peer:
//
//  - com_put_byte hands the byte to the endpoint; while send_room() is 0 it
//    waits on the endpoint's writable() event, and gives up with -1 when the
//    port stays blocked for the put time-out (5 s, the windowed station's CTS
//    time-out);
//  - com_get_byte(n) returns a waiting byte at once, else waits on readable()
//    with a deadline n ticks ahead and returns the byte as soon as it comes;
//  - com_set_speed sets the endpoint's rate to 115200 / divisor;
//  - com_set_dtr drives DTR.
//
// The platform opens the port when it is made: DTR and RTS go up, as a comm
// driver raises them when a program opens the port (RTS stays up; the engine
// has no control of it).
//
// With a StationPort given, the serial primitives are that port's instead
// (testing/windowed_port.h: the windowed station's own serial adapter and
// comm driver on the endpoint); the line log and the counts stay the
// platform's.
//
// Two LinePlatforms on the two sides of a platform/line MemoryLink connect two
// engines; one on a platform/modem endpoint connects an engine to the virtual
// modem. Each engine should run on a machine of the world of its own. A timer
// started on a machine belongs to it and is cancelled when the machine ends, and
// the link's timers are started by whoever hands it a byte or changes a line:
// a machine must therefore live until the bytes it sent have arrived (a few
// ticks of waiting at its end do it).
//
// Everything the engine sends is recorded with its tick, together with every
// commit of a file to stable storage, in one ordered log, so that a test can
// check that a receiver commits a file before it acknowledges it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/primitives.h"
#include "platform/line/endpoint.h"
#include "platform/loop/virtual_world.h"
#include "testing/forwarding_platform.h"
#include "testing/test_platform.h"

namespace qrv::engine::testing {

// The serial primitives of a station's own port driver, run by a LinePlatform
// instead of its own.
class StationPort {
 public:
  virtual std::int16_t com_put_byte(std::int16_t byte) = 0;
  virtual std::int16_t com_get_byte(std::int16_t ticks) = 0;
  virtual std::int16_t com_set_speed(std::int16_t divisor) = 0;
  virtual void com_set_dtr(std::int16_t on) = 0;
  virtual void com_trace_changed(std::int16_t on) = 0;

 protected:
  ~StationPort() = default;
};

struct LinePlatformOptions {
  // How long com_put_byte waits for room before it gives up.
  loop::micros put_timeout_us = loop::ms_to_us(5000);
  // Whether sent bytes and commits go into the line log (a long soak turns it
  // off to keep memory flat).
  bool record_line = true;
  // The length of the platform's tick.
  loop::micros tick_us = windowed_tick_us;
  // The sent byte of this index (0 the first) goes out damaged, one bit
  // flipped; -1 none.
  std::int64_t damaged_byte = -1;
  // The port driver the serial primitives go through; null: the endpoint
  // itself, as above. It must outlive the platform.
  StationPort* port = nullptr;
};

class LinePlatform final : public ForwardingPlatform {
 public:
  struct LineEvent {
    enum class Kind : std::uint8_t { sent, commit };
    Kind kind;
    std::uint8_t byte;  // for `sent`
    std::int64_t tick;
    loop::micros at_us;
  };

  LinePlatform(loop::VirtualWorld& world, line::Endpoint& endpoint,
               LinePlatformOptions options = {});
  ~LinePlatform();
  LinePlatform(const LinePlatform&) = delete;
  LinePlatform& operator=(const LinePlatform&) = delete;

  // --- Line ----------------------------------------------------------------
  line::Endpoint& endpoint() { return endpoint_; }
  // Sent bytes and commits, in the order they happened.
  const std::vector<LineEvent>& line_events() const { return line_events_; }
  void clear_line_events() { line_events_.clear(); }
  std::string sent_text() const;
  std::uint64_t bytes_sent() const { return bytes_sent_; }
  std::uint64_t puts_given_up() const { return puts_given_up_; }
  // Line error bits (overrun, framing) seen on received bytes, or-ed together.
  std::uint8_t line_errors_seen() const { return line_errors_seen_; }
  const std::vector<std::int16_t>& speeds() const { return speeds_; }
  const std::vector<std::int16_t>& dtr_changes() const { return dtr_changes_; }

  // --- Keys, console, time, files (those of the inner TestPlatform) ---------
  void key_at(std::int64_t tick, std::int16_t key) { base_.key_at(tick, key); }
  const std::string& console() const { return base_.console(); }
  void clear_console() { base_.clear_console(); }
  loop::micros tick_us() const { return base_.tick_us(); }
  std::int64_t now_ticks() const { return base_.now_ticks(); }
  loop::VirtualWorld& world() { return base_.world(); }
  const std::string& root() const { return base_.root(); }
  void write_host_file(const std::string& name, const std::string& bytes) const {
    base_.write_host_file(name, bytes);
  }
  std::string read_host_file(const std::string& name) const { return base_.read_host_file(name); }
  bool host_file_exists(const std::string& name) const { return base_.host_file_exists(name); }
  hosted::HostFiles& host_files() { return base_.host_files(); }
  ::qrv::testing::FaultyDisk& disk() { return base_.disk(); }
  TestPlatform& base() { return base_; }
  // Makes every file_commit fail (a disk that reports a write fault when its
  // cache is flushed).
  void set_commit_fails(bool fails) { base_.disk().fail_commits(fails); }

  // --- Platform ------------------------------------------------------------
  std::int16_t com_put_byte(std::int16_t byte) override;
  std::int16_t com_get_byte(std::int16_t ticks) override;
  std::int16_t com_set_speed(std::int16_t divisor) override;
  void com_set_dtr(std::int16_t on) override;
  void com_trace_changed(std::int16_t on) override;

 private:
  void record(LineEvent::Kind kind, std::uint8_t byte);
  Platform& inner() override { return base_; }

  loop::VirtualWorld& world_;
  line::Endpoint& endpoint_;
  LinePlatformOptions options_;
  TestPlatform base_;
  std::vector<LineEvent> line_events_;
  std::uint64_t bytes_sent_ = 0;
  std::uint64_t puts_given_up_ = 0;
  std::uint8_t line_errors_seen_ = 0;
  std::vector<std::int16_t> speeds_;
  std::vector<std::int16_t> dtr_changes_;
};

}  // namespace qrv::engine::testing

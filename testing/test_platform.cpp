/*
 * Plays a station's line, keys, console, clock and files on virtual time. Script steps wait in
 * steps_: com_put_byte matches sent bytes against the front expect step, and advance_script turns
 * the send steps behind it into timed entries of arrivals_. com_get_byte hands those out once they
 * are due, sleeping tick by tick in the world until then. File access by the engine goes through
 * the fault layer, while the host helpers go straight to the directory.
 */
#include "testing/test_platform.h"

#include "hosted/clock.h"
#include "platform/dosfs/dos_fs.h"
#include "testing/temp_dir.h"

namespace qrv::engine::testing {

// Members are built in declaration order, each from the one before, and destroyed in reverse, so
// the directory is there first and goes last.
struct TestPlatform::Files {
  Files() : fs(dir.path()), host(fs), disk(host) {}
  ::qrv::testing::TempDir dir{"qrv-engine"};
  dosfs::DosFs fs;
  hosted::HostFiles host;
  ::qrv::testing::FaultyDisk disk;
};

namespace {

// Printable ASCII stands for itself, other bytes become decimal in brackets: 65 gives A, 13 gives
// [13].
std::string describe(std::uint8_t byte) {
  if (byte >= 32 && byte <= 126) return std::string(1, char(byte));
  return "[" + std::to_string(byte) + "]";
}

}  // namespace

TestPlatform::TestPlatform(loop::VirtualWorld& world, loop::micros tick_us)
    : world_(world), tick_us_(tick_us), files_(std::make_unique<Files>()) {
  // A send step at the head of the script counts its delay from here, even when it is appended
  // later.
  step_base_us_ = world_.now_us();
}

// Defaulted here because unique_ptr can delete Files only where the type is complete.
TestPlatform::~TestPlatform() = default;

hosted::HostFiles& TestPlatform::host_files() {
  return files_->host;
}

::qrv::testing::FaultyDisk& TestPlatform::disk() {
  return files_->disk;
}

// --- Scripted peer -----------------------------------------------------------

TestPlatform& TestPlatform::expect(std::string bytes) {
  steps_.push_back(Step{true, std::move(bytes), 0, 0});
  advance_script();
  return *this;
}

TestPlatform& TestPlatform::send(std::string bytes, std::int64_t delay_ticks,
                                 std::int64_t gap_ticks) {
  steps_.push_back(Step{false, std::move(bytes), delay_ticks, gap_ticks});
  advance_script();
  return *this;
}

void TestPlatform::arrive_at(std::int64_t tick, std::string bytes, std::int64_t gap_ticks) {
  // Ticks count from the world's time zero, not from the platform's creation.
  queue_bytes(tick * tick_us_, bytes, gap_ticks);
}

void TestPlatform::queue_bytes(loop::micros at_us, const std::string& bytes,
                               std::int64_t gap_ticks) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // With a gap of 2 and 55,000 us ticks, three bytes arrive 0, 110,000 and 220,000 us after
    // at_us.
    const Arrival arrival{at_us + loop::micros(i) * gap_ticks * tick_us_, std::uint8_t(bytes[i])};
    // Stable insertion by time keeps equal times in the order given.
    auto it = arrivals_.end();
    while (it != arrivals_.begin() && (it - 1)->at_us > arrival.at_us) --it;
    arrivals_.insert(it, arrival);
  }
}

void TestPlatform::advance_script() {
  while (!steps_.empty()) {
    Step& step = steps_.front();
    if (step.is_expect) {
      // An unfinished expect step holds back everything behind it. An empty one passes at once, so
      // a step left at the front still has a byte to match.
      if (expect_matched_ < step.bytes.size()) return;
      step_base_us_ = world_.now_us();
      expect_matched_ = 0;
      steps_.pop_front();
      continue;
    }
    // This time may already have passed when the step was appended late; its bytes are then due at
    // the next poll.
    const loop::micros at_us = step_base_us_ + step.delay_ticks * tick_us_;
    queue_bytes(at_us, step.bytes, step.gap_ticks);
    // The next step counts from the last byte of this one.
    step_base_us_ = at_us + loop::micros(step.bytes.empty() ? 0 : step.bytes.size() - 1) *
                                step.gap_ticks * tick_us_;
    steps_.pop_front();
  }
}

// True once the last send step is queued, though its bytes may still be in arrivals_.
bool TestPlatform::script_done() {
  advance_script();
  return steps_.empty();
}

std::string TestPlatform::sent_text() const {
  std::string text;
  for (const SentByte& s : sent_) text.push_back(char(s.byte));
  return text;
}

std::size_t TestPlatform::bytes_waiting() const {
  return arrivals_.size();
}

// --- Platform: line ----------------------------------------------------------

std::int16_t TestPlatform::com_put_byte(std::int16_t byte) {
  // A failed put is neither recorded in sent_ nor matched against the script.
  if (put_fails_) return -1;
  const std::uint8_t b = std::uint8_t(byte);
  sent_.push_back(SentByte{b, now_ticks()});
  if (!steps_.empty() && steps_.front().is_expect) {
    Step& step = steps_.front();
    // The index is in range because advance_script has already removed completed steps.
    const std::uint8_t wanted = std::uint8_t(step.bytes[expect_matched_]);
    if (b == wanted) {
      ++expect_matched_;
    } else {
      // expect_matched_ stays put, so the next byte is held against the same wanted one: for "ab",
      // sending "axb" records x as byte 1 and still completes the step.
      mismatches_.push_back("byte " + std::to_string(sent_.size() - 1) + " at tick " +
                            std::to_string(now_ticks()) + ": sent " + describe(b) + ", expected " +
                            describe(wanted));
    }
    advance_script();
  }
  return 1;
}

std::int16_t TestPlatform::com_get_byte(std::int16_t ticks) {
  // Polls once before each one-tick wait and once after the last: 2 ticks give three polls, 0 or
  // less gives one.
  for (std::int16_t polls_left = ticks;; --polls_left) {
    advance_script();
    if (!arrivals_.empty() && arrivals_.front().at_us <= world_.now_us()) {
      const std::uint8_t b = arrivals_.front().byte;
      arrivals_.erase(arrivals_.begin());
      return b;
    }
    if (polls_left <= 0) return -1;
    delay_ticks(1);
  }
}

std::int16_t TestPlatform::com_set_speed(std::int16_t divisor) {
  speeds_.push_back(divisor);
  return 0;
}

void TestPlatform::com_set_dtr(std::int16_t on) {
  dtr_changes_.push_back(on);
}

void TestPlatform::com_trace_changed(std::int16_t on) {
  trace_told_ = on;
}

void TestPlatform::delay_ticks(std::int16_t ticks) {
  if (ticks > 0) world_.sleep_for(loop::micros(ticks) * tick_us_);
}

// --- Platform: keys, console, clock -----------------------------------------

void TestPlatform::key_at(std::int64_t tick, std::int16_t key) {
  keys_.push_back(Key{tick, key});
}

std::int16_t TestPlatform::key_poll() {
  ++key_polls_;
  // Keys are searched in the order they were added, not by tick, so a key set for later does not
  // hold back a due one behind it.
  for (auto it = keys_.begin(); it != keys_.end(); ++it) {
    if (it->tick <= now_ticks()) {
      const std::int16_t key = it->key;
      keys_.erase(it);
      return key;
    }
  }
  return -1;
}

std::int16_t TestPlatform::con_putc(std::int16_t c) {
  console_.push_back(char(c));
  return 0;
}

std::int16_t TestPlatform::con_begin() {
  ++con_begins_;
  return 0;
}

std::int16_t TestPlatform::con_end() {
  ++con_ends_;
  return 0;
}

void TestPlatform::read_clock(ClockRecord& record) {
  record = hosted::clock_record_of(world_.local_time(), hosted::ClockResolution::whole_seconds);
}

std::int32_t TestPlatform::ticks_between(const ClockRecord& start, const ClockRecord& end) {
  // The qualification is needed: the bare name would find this member and recurse.
  return engine::ticks_between(start, end);
}

// --- Platform: files ---------------------------------------------------------

FilePrimitives& TestPlatform::files() {
  return files_->disk;
}

const std::string& TestPlatform::root() const {
  return files_->dir.path();
}

void TestPlatform::write_host_file(const std::string& name, const std::string& bytes) const {
  files_->dir.write(name, bytes);
}

std::string TestPlatform::read_host_file(const std::string& name) const {
  return files_->dir.read(name);
}

bool TestPlatform::host_file_exists(const std::string& name) const {
  return files_->dir.has(name);
}

// The world is declared first, then the platform, then the engine, so each outlives what is built
// on it.
Station::Station(Variant variant, loop::micros tick_us)
    : platform(world, tick_us), engine(platform, variant) {}

}  // namespace qrv::engine::testing

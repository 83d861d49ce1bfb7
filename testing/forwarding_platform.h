// A Platform that hands every primitive on to another one. Test platforms
// that change a few primitives of a TestPlatform (or of another test
// platform) derive from it and override only those.
#pragma once

#include <cstdint>

#include "engine/primitives.h"

namespace qrv::engine::testing {

class ForwardingPlatform : public Platform {
 public:
  std::int16_t com_put_byte(std::int16_t byte) override { return inner().com_put_byte(byte); }
  std::int16_t com_get_byte(std::int16_t ticks) override { return inner().com_get_byte(ticks); }
  std::int16_t com_set_speed(std::int16_t divisor) override {
    return inner().com_set_speed(divisor);
  }
  void com_set_dtr(std::int16_t on) override { inner().com_set_dtr(on); }
  void com_trace_changed(std::int16_t on) override { inner().com_trace_changed(on); }
  void delay_ticks(std::int16_t ticks) override { inner().delay_ticks(ticks); }
  std::int16_t key_poll() override { return inner().key_poll(); }
  std::int16_t con_putc(std::int16_t c) override { return inner().con_putc(c); }
  std::int16_t con_begin() override { return inner().con_begin(); }
  std::int16_t con_end() override { return inner().con_end(); }
  void read_clock(ClockRecord& record) override { inner().read_clock(record); }
  std::int32_t ticks_between(const ClockRecord& start, const ClockRecord& end) override {
    return inner().ticks_between(start, end);
  }
  FilePrimitives& files() override { return inner().files(); }
  void report_work(const WorkReport& report) override { inner().report_work(report); }
  bool stop_requested() override { return inner().stop_requested(); }

 protected:
  ~ForwardingPlatform() = default;
  // The platform the primitives go to.
  virtual Platform& inner() = 0;
};

}  // namespace qrv::engine::testing

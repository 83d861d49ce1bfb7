// Figures of the host model of the PC, for the whole-station runs on it:
//
//  - virtual seconds per CPU second while the foreground idles and only the
//    timer ticks (18.2 interrupts a virtual second);
//  - the same while the UART driver receives a steady 9600 bit/s stream into
//    its ring and the program takes the bytes as the resident station does
//    (a look at the ring, then a 50 ms wait of the delay loop), echoing each
//    one with uart_put_byte;
//  - the turns of uart_put_byte's wait and its CPU time when CTS stays low
//    for the whole allowance of 54 ticks.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/line/memory_link.h"
#include "platform/loop/virtual_world.h"
#include "platform/pc/uart_registers.h"
#include "resident/hooks.h"
#include "resident/uart.h"
#include "testing/pc/pc_model.h"

namespace {

using namespace qrv;
using loop::s_to_us;

double cpu_seconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void idle_benchmark(int virtual_seconds) {
  loop::VirtualWorld world;
  testing::PcModel model{world};
  const double start = cpu_seconds();
  model.idle_for(s_to_us(virtual_seconds));
  const double used = cpu_seconds() - start;
  std::printf(
      "pc model, idle with the timer: %d virtual s in %.3f CPU s (%.0f virtual s per CPU s)\n",
      virtual_seconds, used, virtual_seconds / used);
}

// The UART driver installed on COM1 of a model, a memory link to the far
// side.
struct Rig {
  explicit Rig(bool far_lines) {
    model.attach_com(1, &link.a());
    link.b().set_dtr(far_lines);
    link.b().set_rts(far_lines);
    driver.uart_install(record);
  }
  loop::VirtualWorld world;
  line::MemoryLink link{world, {}, loop::Rng(1)};
  testing::PcModel model{world};
  resident::HookList hooks{model};
  resident::UartDriver driver{model, hooks};
  resident::PortRecord record;
};

void stream_benchmark(int virtual_seconds) {
  Rig rig(true);
  auto& [world, link, model, hooks, driver, record] = rig;
  std::uint8_t ring[512];
  driver.uart_set_divisor(12, pc::uart::lcr_bits::eight_data_bits);
  driver.uart_set_rx_buffer(ring, sizeof ring, sizeof ring);
  driver.uart_enable_receive();
  // The far side offers more than the line carries, so it runs full: 960
  // bytes a second each way.
  std::vector<std::uint8_t> chunk(64, 0x55);
  std::uint64_t echoed = 0;
  const double start = cpu_seconds();
  const loop::micros end = world.now_us() + s_to_us(virtual_seconds);
  std::uint8_t drain[256];
  while (world.now_us() < end) {
    link.b().send(chunk);
    link.b().receive(drain);
    for (std::int16_t b; (b = driver.uart_get_byte()) >= 0; ++echoed)
      driver.uart_put_byte(std::uint8_t(b), 54);
    model.spin(50'000);
  }
  const double used = cpu_seconds() - start;
  std::printf(
      "pc model, 9600 bit/s received and echoed: %d virtual s in %.3f CPU s "
      "(%.0f virtual s per CPU s, %llu bytes echoed)\n",
      virtual_seconds, used, virtual_seconds / used, (unsigned long long)echoed);
}

void cts_timeout_benchmark() {
  Rig rig(false);
  auto& [world, link, model, hooks, driver, record] = rig;
  const std::uint64_t ticks = model.irq_count(0);
  const double start = cpu_seconds();
  const std::int16_t status = driver.uart_put_byte('x', 54);
  const double used = cpu_seconds() - start;
  std::printf("pc model, uart_put_byte with CTS low: status %04X after %llu ticks, %.6f CPU s\n",
              unsigned(std::uint16_t(status)), (unsigned long long)(model.irq_count(0) - ticks),
              used);
}

}  // namespace

int main() {
  idle_benchmark(3600);
  stream_benchmark(600);
  cts_timeout_benchmark();
  return 0;
}

// Figures of the loops:
//
//  - virtual seconds simulated per CPU second for two machines that exchange
//    a byte every millisecond: each sends one byte per virtual millisecond to
//    the other through a small queue and an event, and waits for the other's
//    byte in between;
//  - the context switch of a fiber pair;
//  - the CPU time the real-time loop uses during an idle wait of 300 ms.
#include <time.h>

#include <cstdint>
#include <cstdio>

#include "platform/loop/fiber.h"
#include "platform/loop/real_loop.h"
#include "platform/loop/virtual_world.h"

namespace {

using namespace qrv::loop;

double cpu_seconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// A queue of a few bytes with the event that says it is not empty.
struct ByteQueue {
  explicit ByteQueue(Loop& loop) : ready(loop, "byte queue") {}
  std::uint8_t bytes[16] = {};
  unsigned head = 0;
  unsigned tail = 0;
  Event ready;
  void push(std::uint8_t byte) {
    bytes[tail++ % 16] = byte;
    ready.set();
  }
  bool pop(std::uint8_t& byte) {
    if (head == tail) return false;
    byte = bytes[head++ % 16];
    if (head == tail) ready.clear();
    return true;
  }
};

void exchange_benchmark(int virtual_seconds) {
  VirtualWorld world;
  ByteQueue to_a(world), to_b(world);
  std::uint64_t received[2] = {0, 0};
  auto peer = [&](ByteQueue& inbox, ByteQueue& outbox, std::uint64_t& count) {
    micros next_send_us = ms_to_us(1);
    std::uint8_t byte = 0;
    for (;;) {
      world.wait(next_send_us, &inbox.ready);
      std::uint8_t got;
      while (inbox.pop(got)) ++count;
      if (world.now_us() >= next_send_us) {
        outbox.push(byte++);
        next_send_us += ms_to_us(1);
      }
    }
  };
  world.spawn("a", [&] { peer(to_a, to_b, received[0]); });
  world.spawn("b", [&] { peer(to_b, to_a, received[1]); });
  const double start = cpu_seconds();
  world.run(s_to_us(virtual_seconds));
  const double used = cpu_seconds() - start;
  std::printf(
      "virtual exchange: %d virtual s in %.3f CPU s = %.0f virtual s per CPU s"
      " (bytes received %llu and %llu; target 3600)\n",
      virtual_seconds, used, virtual_seconds / used, static_cast<unsigned long long>(received[0]),
      static_cast<unsigned long long>(received[1]));
}

void switch_benchmark() {
  constexpr int rounds = 5000000;
  Fiber& main_fiber = Fiber::current();
  Fiber other([&] {
    for (;;) Fiber::switch_to(main_fiber);
  });
  const double start = cpu_seconds();
  for (int i = 0; i < rounds; ++i) Fiber::switch_to(other);
  const double used = cpu_seconds() - start;
  std::printf("fiber switch: %.1f ns per switch\n", used / (2.0 * rounds) * 1e9);
  // `other` never finishes; its stack is simply released.
}

void idle_benchmark() {
  RealLoop loop;
  const double start = cpu_seconds();
  const micros started_us = loop.now_us();
  loop.sleep_for(ms_to_us(300));
  const double used = cpu_seconds() - start;
  std::printf("real loop idle wait: %.1f ms of wall time used %.3f ms of CPU time\n",
              double(loop.now_us() - started_us) / 1000.0, used * 1000.0);
}

}  // namespace

int main() {
  switch_benchmark();
  exchange_benchmark(3600);
  idle_benchmark();
  return 0;
}

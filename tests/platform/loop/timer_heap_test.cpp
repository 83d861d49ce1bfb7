#include "platform/loop/timer_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/loop/rng.h"
#include "platform/loop/virtual_world.h"

namespace qrv::loop {
namespace {

// Random starts, moves and cancels with many equal due times; the heap must
// give the timers back in (due, start order) and keep its indexes right.
TEST(TimerHeapTest, MatchesASortedReferenceUnderRandomChanges) {
  VirtualWorld world;  // only as the timers' loop; the heap is driven directly
  Rng rng(test_seed(3));
  constexpr int count = 300;
  std::vector<std::unique_ptr<Timer>> timers;
  for (int i = 0; i < count; ++i) timers.push_back(std::make_unique<Timer>(world, nullptr));
  TimerHeap heap;
  // Reference: timer index -> (due, start number), or absent.
  std::vector<std::tuple<micros, int, bool>> reference(count, {0, 0, false});
  int starts = 0;
  for (int step = 0; step < 5000; ++step) {
    const int i = static_cast<int>(rng.below(count));
    Timer& timer = *timers[i];
    if (rng.chance(0.3) && timer.active()) {
      heap.remove(timer);
      reference[i] = {0, 0, false};
    } else {
      if (timer.active()) heap.remove(timer);
      const micros due = rng.between(0, 20);
      heap.push(timer, due);
      reference[i] = {due, starts++, true};
    }
    ASSERT_EQ(timer.active(), std::get<2>(reference[i]));
  }
  std::vector<std::tuple<micros, int, int>> expected;
  for (int i = 0; i < count; ++i) {
    if (std::get<2>(reference[i]))
      expected.push_back({std::get<0>(reference[i]), std::get<1>(reference[i]), i});
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(heap.size(), expected.size());
  for (const auto& [due, start, index] : expected) {
    ASSERT_EQ(heap.next_due_us(), due);
    Timer* timer = heap.pop();
    EXPECT_EQ(timer, timers[index].get());
    EXPECT_FALSE(timer->active());
  }
  EXPECT_TRUE(heap.empty());
  EXPECT_EQ(heap.next_due_us(), forever);
}

}  // namespace
}  // namespace qrv::loop

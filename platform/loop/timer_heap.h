// The loops' timer queue: an intrusive binary min-heap of Timer pointers,
// ordered by due time and, between equal due times, by start order. Each timer
// keeps its own index in the heap, so cancelling or moving it costs O(log n)
// and no allocation happens beyond the vector's growth.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/loop/loop.h"

namespace qrv::loop {

class TimerHeap {
 public:
  bool empty() const { return heap_.empty(); }
  std::size_t size() const { return heap_.size(); }
  // The due time of the earliest timer, or `forever` when there is none.
  micros next_due_us() const { return heap_.empty() ? forever : heap_.front()->due_us_; }

  // Inserts an inactive timer, due at `at_us`.
  void push(Timer& timer, micros at_us) {
    timer.due_us_ = at_us;
    timer.sequence_ = next_sequence_++;
    timer.heap_index_ = static_cast<int>(heap_.size());
    heap_.push_back(&timer);
    sift_up(heap_.size() - 1);
  }

  // Removes an active timer of this heap.
  void remove(Timer& timer) {
    std::size_t index = static_cast<std::size_t>(timer.heap_index_);
    timer.heap_index_ = -1;
    Timer* last = heap_.back();
    heap_.pop_back();
    if (last == &timer) return;
    heap_[index] = last;
    last->heap_index_ = static_cast<int>(index);
    sift_down(index);
    sift_up(static_cast<std::size_t>(last->heap_index_));
  }

  Timer* pop() {
    Timer* timer = heap_.front();
    remove(*timer);
    return timer;
  }

  // Makes every timer inactive.
  void clear() {
    for (Timer* timer : heap_) timer->heap_index_ = -1;
    heap_.clear();
  }

 private:
  static bool before(const Timer* a, const Timer* b) {
    if (a->due_us_ != b->due_us_) return a->due_us_ < b->due_us_;
    return a->sequence_ < b->sequence_;
  }
  void place(std::size_t index, Timer* timer) {
    heap_[index] = timer;
    timer->heap_index_ = static_cast<int>(index);
  }
  void sift_up(std::size_t index) {
    Timer* timer = heap_[index];
    while (index > 0) {
      std::size_t parent = (index - 1) / 2;
      if (!before(timer, heap_[parent])) break;
      place(index, heap_[parent]);
      index = parent;
    }
    place(index, timer);
  }
  void sift_down(std::size_t index) {
    Timer* timer = heap_[index];
    const std::size_t count = heap_.size();
    for (;;) {
      std::size_t child = 2 * index + 1;
      if (child >= count) break;
      if (child + 1 < count && before(heap_[child + 1], heap_[child])) ++child;
      if (!before(heap_[child], timer)) break;
      place(index, heap_[child]);
      index = child;
    }
    place(index, timer);
  }

  std::vector<Timer*> heap_;
  std::uint64_t next_sequence_ = 0;
};

}  // namespace qrv::loop

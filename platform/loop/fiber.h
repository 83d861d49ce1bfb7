// Fibers: stacks of their own that code switches between explicitly.
//
// A fiber runs its entry function when first switched to. switch_to() saves
// the current fiber and resumes another; when a fiber's entry returns, control
// goes to the fiber that it names as its return target (by default the one
// that started it first). The thread's original stack is a fiber too
// (Fiber::current() before any switch). Fibers work the same on real and on
// virtual time: the virtual world runs each machine on one, and a machine may
// switch between fibers of its own.
//
// Stacks are mapped with a guard page below them, so an overflow faults
// instead of overwriting memory. Stack switches are annotated for
// AddressSanitizer.
//
// An exception that leaves a fiber's entry is carried over and thrown again in
// the fiber that control returns to (from its switch_to() call), so unwinding a
// stack of fibers works as it would on one stack.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace qrv::loop {

class Fiber {
 public:
  static constexpr std::size_t default_stack_bytes = 256 * 1024;

  Fiber(std::function<void()> entry, std::size_t stack_bytes = default_stack_bytes);
  ~Fiber();
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Suspends the current fiber and runs `next`.
  static void switch_to(Fiber& next);
  // The fiber running now (the thread's own stack is a fiber as well).
  static Fiber& current();

  // Where control goes when this fiber's entry returns (default: the fiber
  // that first switched to it).
  void set_return_to(Fiber& target) { return_to_ = &target; }
  bool finished() const { return finished_; }
  bool started() const { return started_; }

 private:
  struct ThreadFiberTag {};
  explicit Fiber(ThreadFiberTag);
  static void trampoline();

  std::function<void()> entry_;
  void* stack_map_ = nullptr;  // the mapping, guard page included
  std::size_t map_bytes_ = 0;
  std::size_t stack_bytes_ = 0;
  void* saved_sp_ = nullptr;  // the stack pointer while switched out
  Fiber* return_to_ = nullptr;
  bool started_ = false;
  bool finished_ = false;
  // AddressSanitizer bookkeeping.
  void* fake_stack_ = nullptr;
  const void* asan_bottom_ = nullptr;
  std::size_t asan_size_ = 0;
};

}  // namespace qrv::loop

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
// Stack switches are annotated for AddressSanitizer.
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
  std::unique_ptr<unsigned char[]> stack_;
  std::size_t stack_bytes_ = 0;
  void* saved_sp_ = nullptr;
  Fiber* return_to_ = nullptr;
  bool started_ = false;
  bool finished_ = false;
  // AddressSanitizer bookkeeping.
  void* fake_stack_ = nullptr;
  const void* asan_bottom_ = nullptr;
  std::size_t asan_size_ = 0;
};

}  // namespace qrv::loop

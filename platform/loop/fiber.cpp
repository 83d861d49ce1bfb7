// Fibers on x86_64 switch with a few instructions of our own: push the
// callee-saved registers and the floating-point control words, swap stack
// pointers, pop. Everything else a switch needs (the caller-saved registers)
// the compiler already treats as clobbered by the call. Other architectures
// use ucontext, which is slower (it saves the signal mask with a system call)
// but portable.
#include "platform/loop/fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#if defined(__SANITIZE_ADDRESS__)
#define QRV_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QRV_FIBER_ASAN 1
#endif
#endif

#if QRV_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

#if defined(__x86_64__) && !defined(QRV_FIBER_UCONTEXT)
#define QRV_FIBER_ASM 1
#else
#include <ucontext.h>
#endif

#if QRV_FIBER_ASM
// qrv_fiber_switch(save_sp, next_sp): saves the current context on its own
// stack, stores the stack pointer in *save_sp and resumes the context saved at
// next_sp. The frame it leaves is, from the saved stack pointer up: MXCSR and
// the x87 control word (8 bytes), r15, r14, r13, r12, rbx, rbp, return address.
//
// qrv_fiber_start is where a new fiber's first switch "returns" to: its
// initial frame puts the fiber entry function in r12.
extern "C" void qrv_fiber_switch(void** save_sp, void* next_sp);
asm(R"(
  .text
  .globl qrv_fiber_switch
  .hidden qrv_fiber_switch
  .type qrv_fiber_switch, @function
  .p2align 4
qrv_fiber_switch:
  .cfi_startproc
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .cfi_endproc
  .size qrv_fiber_switch, .-qrv_fiber_switch

  .globl qrv_fiber_start
  .hidden qrv_fiber_start
  .type qrv_fiber_start, @function
  .p2align 4
qrv_fiber_start:
  .cfi_startproc
  .cfi_undefined rip
  xorl %ebp, %ebp
  callq *%r12
  ud2
  .cfi_endproc
  .size qrv_fiber_start, .-qrv_fiber_start
)");
extern "C" void qrv_fiber_start();
#endif

namespace qrv::loop {

namespace {

thread_local Fiber* current_fiber = nullptr;
// The fiber that switched to the one now running; the sanitizer reports its
// stack bounds after the switch, and the thread's own fiber learns its bounds
// that way.
thread_local Fiber* previous_fiber = nullptr;
// An exception that left a fiber's entry, on its way to the fiber that
// control returns to.
thread_local std::exception_ptr* pending_exception = nullptr;

std::size_t page_bytes() {
  static const std::size_t bytes = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return bytes;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fiber: %s\n", what);
  std::abort();
}

}  // namespace

Fiber::Fiber(ThreadFiberTag) : started_(true) {
  // Only the sanitizer build looks at the fake stack.
  static_cast<void>(fake_stack_);
}

Fiber::Fiber(std::function<void()> entry, std::size_t stack_bytes) : entry_(std::move(entry)) {
  const std::size_t page = page_bytes();
  stack_bytes_ = (stack_bytes + page - 1) / page * page;
  if (stack_bytes_ < 4 * page) stack_bytes_ = 4 * page;
  map_bytes_ = stack_bytes_ + page;
  stack_map_ = mmap(nullptr, map_bytes_, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack_map_ == MAP_FAILED) fail("cannot map a stack");
  // The stack grows down; the lowest page stays inaccessible.
  if (mprotect(stack_map_, page, PROT_NONE) != 0) fail("cannot protect the guard page");
  unsigned char* bottom = static_cast<unsigned char*>(stack_map_) + page;
  asan_bottom_ = bottom;
  asan_size_ = stack_bytes_;

#if QRV_FIBER_ASM
  auto* top = reinterpret_cast<std::uint64_t*>(bottom + stack_bytes_);
  // Below the top: a pad word, the address qrv_fiber_switch returns to, six
  // registers and the control words. After the return into qrv_fiber_start
  // the stack pointer is 16-byte aligned, as a call needs.
  std::uint64_t* sp = top - 10;
  std::uint32_t control_words[2] = {0x1F80, 0x037F};  // MXCSR and x87 defaults
  __builtin_memcpy(&sp[0], control_words, sizeof control_words);
  sp[1] = 0;                                                    // r15
  sp[2] = 0;                                                    // r14
  sp[3] = 0;                                                    // r13
  sp[4] = reinterpret_cast<std::uint64_t>(&Fiber::trampoline);  // r12
  sp[5] = 0;                                                    // rbx
  sp[6] = 0;                                                    // rbp
  sp[7] = reinterpret_cast<std::uint64_t>(&qrv_fiber_start);
  sp[8] = 0;
  sp[9] = 0;
  saved_sp_ = sp;
#else
  auto* context = new ucontext_t;
  if (getcontext(context) != 0) fail("getcontext failed");
  context->uc_stack.ss_sp = bottom;
  context->uc_stack.ss_size = stack_bytes_;
  context->uc_link = nullptr;
  makecontext(context, &Fiber::trampoline, 0);
  saved_sp_ = context;
#endif
}

Fiber::~Fiber() {
#if !QRV_FIBER_ASM
  delete static_cast<ucontext_t*>(saved_sp_);
#endif
  if (stack_map_ == nullptr) return;  // the thread's own fiber, at thread exit
  if (current_fiber == this) fail("a fiber cannot destroy itself while it runs");
#if QRV_FIBER_ASAN
  // Frames left on a stack that never finished keep their poisoned red zones;
  // the next mapping at this address must not inherit them.
  __asan_unpoison_memory_region(const_cast<void*>(asan_bottom_), asan_size_);
#endif
  munmap(stack_map_, map_bytes_);
}

Fiber& Fiber::current() {
  if (current_fiber == nullptr) {
    static thread_local Fiber thread_fiber{ThreadFiberTag{}};
    current_fiber = &thread_fiber;
  }
  return *current_fiber;
}

void Fiber::switch_to(Fiber& next) {
  Fiber& from = __builtin_expect(current_fiber != nullptr, 1) ? *current_fiber : current();
  if (&next == &from) return;
  if (__builtin_expect(next.finished_, 0)) fail("switch to a fiber that has finished");
  if (__builtin_expect(!next.started_, 0)) {
    next.started_ = true;
    if (next.return_to_ == nullptr) next.return_to_ = &from;
  }
  current_fiber = &next;
  previous_fiber = &from;
#if QRV_FIBER_ASAN
  // A finished fiber never resumes: passing no save slot lets the sanitizer
  // free its fake stack.
  __sanitizer_start_switch_fiber(from.finished_ ? nullptr : &from.fake_stack_, next.asan_bottom_,
                                 next.asan_size_);
#endif
#if QRV_FIBER_ASM
  qrv_fiber_switch(&from.saved_sp_, next.saved_sp_);
#else
  if (from.saved_sp_ == nullptr) from.saved_sp_ = new ucontext_t;
  swapcontext(static_cast<ucontext_t*>(from.saved_sp_), static_cast<ucontext_t*>(next.saved_sp_));
#endif
  // Resumed: some fiber has switched back to this one.
#if QRV_FIBER_ASAN
  const void* bottom = nullptr;
  std::size_t size = 0;
  __sanitizer_finish_switch_fiber(from.fake_stack_, &bottom, &size);
  if (previous_fiber != nullptr && previous_fiber->asan_size_ == 0) {
    previous_fiber->asan_bottom_ = bottom;
    previous_fiber->asan_size_ = size;
  }
#endif
  if (pending_exception != nullptr) {
    std::exception_ptr exception = std::move(*pending_exception);
    delete pending_exception;
    pending_exception = nullptr;
    std::rethrow_exception(exception);
  }
}

void Fiber::trampoline() {
  Fiber& self = *current_fiber;
#if QRV_FIBER_ASAN
  const void* bottom = nullptr;
  std::size_t size = 0;
  __sanitizer_finish_switch_fiber(nullptr, &bottom, &size);
  if (previous_fiber != nullptr && previous_fiber->asan_size_ == 0) {
    previous_fiber->asan_bottom_ = bottom;
    previous_fiber->asan_size_ = size;
  }
#endif
  try {
    self.entry_();
  } catch (...) {
    pending_exception = new std::exception_ptr(std::current_exception());
  }
  self.finished_ = true;
  Fiber* target = self.return_to_;
  if (target == nullptr || target->finished_) fail("a fiber finished with nowhere to return to");
  switch_to(*target);
  fail("a finished fiber was resumed");
}

}  // namespace qrv::loop

// The host model of the PC: the machine seam (platform/pc/machine.h) on
// platform/loop's virtual time, for tests of the resident station.
//
// It is a test double, only as big as the resident station needs: 1 MiB of
// memory; the vector table; a program with its PSP, code and data segments;
// the 8259 (interrupt_controller.h), the timer with the speaker
// (timer_chip.h), four 8250 UARTs on platform/line endpoints (uart_model.h),
// the CRT controller with text memory (crt_controller.h), the BIOS data
// area, the DOS InDOS and critical-error flags; the BIOS timer tick
// (bios_timer.cpp) and the DOS kernel functions for vectors, version, busy
// flags, date and time and ending a program (dos_kernel.cpp). Everything else
// a program calls is a service function registered per interrupt number (a
// table, see "Services"), or a fault (model_fault.h).
//
// How it is driven. The program's code (the resident layer, compiled for the
// host) runs on the caller's stack: a machine of a loop::VirtualWorld, or a
// test's own stack. The model acts only when the program calls it; between
// calls the program's own work takes no virtual time. Virtual time passes
// only in these places:
//
//  1. The delay loop: spin(steps) takes steps / loops_per_ms milliseconds of
//     virtual time (Options::loops_per_ms, 1000 by default, so a step is a
//     microsecond), spin_until_changed as long as it runs until the word
//     changes. The time interrupt handlers take meanwhile is not counted, as
//     on a PC, where the loop does not run while a handler does.
//  2. Polling: a read that gives the same value as the previous read of the
//     same thing at the same virtual time, with no write of the program to a
//     port or to memory in between (the program is asking again without
//     anything having happened), waits until the next event of the model (a
//     timer tick, a byte or line change at a UART, the end of a byte's
//     transmission), at most Options::poll_quantum_us, and then reads
//     again. This holds for LSR and MSR of each UART and for the BIOS tick
//     counter at 0040:006Ch (reads with read8/read16), so a loop that waits
//     for an empty transmitter, for CTS or for the next tick ends after a
//     few turns per event.
//  3. idle_for / idle_until / execute_for: the foreground program (or a
//     service of the model, such as a DOS function waiting for a key) lets
//     time pass.
//  4. The services registered by tests may wait in the same ways.
//
// Interrupts. Devices raise requests at the 8259 on virtual time (the timer
// every 54.9 ms, a UART when a cause it has enabled comes up and OUT2 is
// set). A request is delivered only at the places above and when the program
// itself makes one deliverable (enabling interrupts, an end-of-interrupt or
// unmasking at the 8259, a UART register access, the return from an
// interrupt), and only while the interrupt flag is set: then the 8259's rules
// pick the IRQ and the handler its vector names runs, on the program's stack,
// with the interrupt flag clear until it enables it or returns. So a program
// that keeps interrupts disabled sees no interrupt (and, as on a PC, loses
// timer ticks when it does so for longer than a tick).
//
// The same program on the same model and the same world gives the same run:
// nothing here draws random numbers or reads a clock of its own.
//
// Memory. The 1 MiB are the model's, with segment:offset as on a PC (wrapping
// at 1 MiB, as with the A20 line off): the vector table, the BIOS data area,
// the PSP, the code segment with the ResidentHeader at offset 0, text memory
// at B000h and B800h. The program's own objects are host objects: far_address
// gives each object it is asked for a window segment (from A000h up) whose
// offsets reach the host object directly, so that a DOS or BIOS service
// reading or writing the caller's buffer at segment:offset reaches the
// object. A window segment is no place in the 1 MiB: its offsets reach its
// object only, whatever the segments next to it hold. map_data_segment lets
// one host area stand for the data segment as a whole, so that offsets into
// it are the same as on the PC.
//
// Programs. The program's PSP, code and data segments are fixed (Options);
// start_program moves them for a second program (a later start of the same
// executable, while an earlier copy stays resident). The interrupt entries of
// each program are at its own code segment, so an earlier program's handlers
// stay reachable through the vectors that name them.
//
// Tasks run on fibers (loop/fiber.h) of Options::task_stack_bytes, whatever
// stack the program gives start_task; a task still suspended when the model
// is destroyed is unwound.
//
// Lifetimes: an endpoint attached to a COM port must outlive the model (or be
// detached first), and the world's machines that run on the model must have
// finished before the model goes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/line/endpoint.h"
#include "platform/loop/fiber.h"
#include "platform/loop/loop.h"
#include "platform/pc/machine.h"
#include "testing/pc/crt_controller.h"
#include "testing/pc/interrupt_controller.h"
#include "testing/pc/model_fault.h"
#include "testing/pc/timer_chip.h"
#include "testing/pc/uart_model.h"

namespace qrv::testing {

// How a program ended (INT 21h function 4Ch or 31h, or a return from its
// main function as the start-up code turns it into 4Ch).
struct ProgramEnd {
  enum class Kind : std::uint8_t { running, exited, stayed_resident };
  Kind kind = Kind::running;
  std::uint8_t exit_code = 0;
  std::uint16_t resident_paragraphs = 0;  // DX of function 31h
};

// Thrown by INT 21h functions 4Ch and 31h, so that the program's stack
// unwinds to PcModel::run_program as if DOS had never returned.
struct ProgramEnded {
  ProgramEnd end;
};

class PcModel final : public pc::Machine {
 public:
  struct Options {
    std::uint16_t psp_segment = 0x1000;
    // The code segment follows the PSP; the data segment follows the code.
    std::uint16_t code_paragraphs = 0x0800;
    std::uint8_t dos_major = 5;
    std::uint8_t dos_minor = 0;
    // Steps of the delay loop per millisecond of virtual time.
    std::uint32_t loops_per_ms = 1000;
    // The longest a polling read waits for the next event.
    loop::micros poll_quantum_us = 10'000;
    // Mode 7 at B000h with the CRTC at 3B4h, else mode 3 at B800h and 3D4h.
    bool monochrome = false;
    std::size_t task_stack_bytes = loop::Fiber::default_stack_bytes;
  };

  // The window segments of far_address.
  static constexpr std::uint16_t first_window_segment = 0xA000;
  static constexpr std::uint16_t window_segments = 0x1000;
  // Where the model's own services live (service_address).
  static constexpr std::uint16_t rom_segment = 0xF000;
  static constexpr std::uint16_t dos_segment = 0x0070;
  // The offset of the first interrupt entry in a program's code segment.
  static constexpr std::uint16_t first_entry_offset = 0x0100;
  static constexpr std::uint16_t entry_bytes = 8;

  explicit PcModel(loop::Loop& loop);
  PcModel(loop::Loop& loop, Options options);
  ~PcModel();
  PcModel(const PcModel&) = delete;
  PcModel& operator=(const PcModel&) = delete;

  loop::Loop& loop() const { return loop_; }
  const Options& options() const { return options_; }

  // --- The machine seam -------------------------------------------------------
  std::uint8_t in8(std::uint16_t port) override;
  std::uint16_t in16(std::uint16_t port) override;
  void out8(std::uint16_t port, std::uint8_t value) override;
  void out16(std::uint16_t port, std::uint16_t value) override;

  std::uint8_t read8(std::uint16_t segment, std::uint16_t offset) override;
  std::uint16_t read16(std::uint16_t segment, std::uint16_t offset) override;
  void write8(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) override;
  void write16(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) override;
  void copy_from(void* destination, pc::FarPointer source, std::uint16_t bytes) override;
  void copy_to(pc::FarPointer destination, const void* source, std::uint16_t bytes) override;
  void copy(pc::FarPointer destination, pc::FarPointer source, std::uint16_t bytes) override;

  std::uint16_t code_segment() override { return code_segment_; }
  std::uint16_t data_segment() override { return data_segment_; }
  std::uint16_t psp_segment() override { return psp_segment_; }
  pc::FarPointer far_address(const void* object) override;

  pc::FarPointer vector(std::uint8_t number) override;
  void set_vector(std::uint8_t number, pc::FarPointer handler) override;

  void interrupt(std::uint8_t number, pc::Registers& registers) override;
  void call_handler(pc::FarPointer handler, pc::Registers& registers) override;

  std::uint16_t disable_interrupts() override;
  void enable_interrupts() override;
  void restore_interrupts(std::uint16_t saved_flags) override;

  void spin(std::uint32_t loop_steps) override;
  std::uint32_t spin_until_changed(pc::FarPointer word, std::uint32_t max_steps) override;

  pc::FarPointer bind_interrupt_entry(std::uint8_t index, pc::InterruptHandler handler,
                                      void* context) override;

  pc::TaskOutcome start_task(void* stack, std::uint16_t stack_bytes, pc::TaskFunction task,
                             void* argument) override;
  void suspend_task() override;
  pc::TaskOutcome resume_task() override;
  bool task_suspended() override;

  // The program's data stay where they are (host objects): the data
  // segment written into the code segment is data_segment(), and the end is
  // INT 21h function 31h through the vector table with the paragraphs a PC
  // would keep.
  [[noreturn]] void keep_resident(std::uint16_t code_paragraphs, std::uint16_t data_from,
                                  std::uint16_t data_to, std::uint16_t segment_word) override;

  // --- Time -------------------------------------------------------------------
  // The code now running goes on for `duration_us` without touching the
  // machine: virtual time passes, and interrupts are delivered at their
  // times while the interrupt flag is set (the time their handlers take is
  // not counted). Returns early, after an interrupt, when `stop` (if given)
  // says so; gives the time that was counted.
  loop::micros execute_for(loop::micros duration_us, const std::function<bool()>& stop = nullptr);
  // The foreground program waits with interrupts enabled, as an idle loop
  // does, until virtual time `deadline_us` (the time handlers take counts
  // too), or until `done` (if given) says so after an interrupt or a device
  // change: then idle_until returns true.
  void idle_for(loop::micros duration_us);
  bool idle_until(const std::function<bool()>& done, loop::micros deadline_us);
  // Something a waiting program could see has changed (a test that puts a
  // key into the keyboard buffer calls this): a polling read, execute_for and
  // idle_until look again.
  void note_device_change();

  // --- Services -----------------------------------------------------------------
  // A service function sees the registers of the INT (flags: the caller's)
  // and gives back its results in them (the carry flag with
  // Registers::set_carry). It runs with interrupts disabled and may enable
  // them, call other interrupts and let time pass.
  using Service = std::function<void(pc::Registers&)>;
  // Makes `service` the model's own handler of INT `number`, at
  // service_address(number), and points the vector at it.
  void set_service(std::uint8_t number, Service service);
  // Registers `function` for INT `number` with AH = `ah`; the model's handler
  // of that interrupt then dispatches on AH, and a function that is not
  // registered is a fault. INT 21h functions run with the InDOS flag raised
  // (as DOS keeps it while it works), except 33h, 50h, 51h and 62h.
  void set_function(std::uint8_t number, std::uint8_t ah, Service function);
  pc::FarPointer service_address(std::uint8_t number) const;

  // Memory of the model as the services read and write it: without the
  // polling rule.
  std::uint8_t peek8(pc::FarPointer at) const;
  std::uint16_t peek16(pc::FarPointer at) const;
  std::uint32_t peek32(pc::FarPointer at) const;
  void poke8(pc::FarPointer at, std::uint8_t value);
  void poke16(pc::FarPointer at, std::uint16_t value);
  void poke32(pc::FarPointer at, std::uint32_t value);
  // A zero-terminated string at `at`, at most `max_bytes` long.
  std::string peek_string(pc::FarPointer at, std::size_t max_bytes = 128) const;

  // --- The program ----------------------------------------------------------------
  // Runs `main` as a DOS program: until it ends with INT 21h 4Ch or 31h, or
  // returns (its result as the exit code, like the start-up code's 4Ch).
  // Afterwards interrupts are enabled, as DOS leaves them when it goes back
  // to the parent program.
  ProgramEnd run_program(const std::function<int()>& main);
  // How the last program ended.
  const ProgramEnd& last_end() const { return last_end_; }
  // A new program at `psp_segment` (a later start while an earlier copy
  // stays resident); its code and data segments follow as in Options.
  void start_program(std::uint16_t psp_segment);
  // The command tail in the PSP at 80h (a length byte, the text, CR).
  void set_command_tail(const std::string& tail);
  // Offsets into the data segment reach `base` .. `base` + `bytes` (at most
  // 64 KiB) of host memory; far_address gives the data segment for objects
  // inside that area.
  void map_data_segment(void* base, std::size_t bytes);

  // --- DOS -----------------------------------------------------------------------
  void set_dos_version(std::uint8_t major, std::uint8_t minor);
  std::uint8_t dos_major() const { return dos_major_; }
  std::uint8_t dos_minor() const { return dos_minor_; }
  // The InDOS flag (INT 21h function 34h gives its address) and the
  // critical-error flag: the byte before it from DOS 3 on, the byte after it
  // in DOS 2. A test sets them to play "DOS is busy".
  pc::FarPointer in_dos_address() const;
  pc::FarPointer critical_error_address() const;
  void set_in_dos(std::uint8_t value);
  std::uint8_t in_dos() const;
  void set_critical_error(std::uint8_t value);
  std::uint8_t critical_error() const;

  // --- Devices ------------------------------------------------------------------------
  // The UART of COM1..COM4 (3F8h IRQ 4, 2F8h IRQ 3, 3E8h IRQ 5, 2E8h IRQ 5).
  static constexpr std::array<std::uint16_t, 4> com_base{0x3F8, 0x2F8, 0x3E8, 0x2E8};
  static constexpr std::array<std::uint8_t, 4> com_irq{4, 3, 5, 5};
  void attach_com(int number, line::Endpoint* endpoint);
  UartModel& com(int number);
  InterruptControllerModel& pic() { return pic_; }
  TimerChipModel& timer() { return timer_; }
  CrtControllerModel& crtc() { return crtc_; }
  // Interrupts delivered per IRQ (0-7) so far.
  std::uint64_t irq_count(std::uint8_t irq) const { return irq_counts_.at(irq); }
  bool interrupts_enabled() const { return interrupt_flag_; }
  // How deep in interrupt handlers the program is now (0: not in any).
  int interrupt_depth() const { return interrupt_depth_; }

 private:
  enum class CodeKind : std::uint8_t { entry, service };
  struct Code {
    CodeKind kind;
    std::uint8_t number;  // entry index, or interrupt number
    pc::InterruptHandler handler = nullptr;
    void* context = nullptr;
  };
  struct ServiceTable {
    Service whole;
    std::array<Service, 256> functions;
    bool by_function = false;
  };
  struct Window {
    std::uint8_t* base;
    std::size_t bytes;  // how far far_address finds objects in it
  };
  // The last read of a polled register or word: when, which (an offset
  // and width for the tick counter), and what it gave.
  struct PollWatch {
    loop::micros at_us = -1;
    std::uint64_t writes = 0;
    std::uint32_t which = 0;
    std::uint32_t value = 0;
  };
  struct Task;

  std::uint8_t* byte_at(std::uint16_t segment, std::uint16_t offset);
  const std::uint8_t* byte_at(std::uint16_t segment, std::uint16_t offset) const;
  bool is_window(std::uint16_t segment) const;
  bool touches_tick_counter(std::uint16_t segment, std::uint16_t offset, int bytes) const;
  std::uint32_t polled(PollWatch& watch, std::uint32_t which,
                       const std::function<std::uint32_t()>& peek,
                       const std::function<std::uint32_t()>& read);
  void wait_for_event();

  int uart_of_port(std::uint16_t port) const;
  void device_changed();
  void update_irq_lines();
  void deliver_interrupts();
  // Runs the code at `handler` as an interrupt handler: with interrupts
  // disabled and one level deeper, and the interrupt flag as before after.
  void run_interrupt(pc::FarPointer handler, pc::Registers& registers);
  void run_code(pc::FarPointer target, pc::Registers& registers);
  void run_service(std::uint8_t number, pc::Registers& registers);
  void dispatch_function(std::uint8_t number, pc::Registers& registers);
  bool run_stub(pc::FarPointer target, pc::Registers& registers);
  std::uint16_t flags() const;

  void lay_out_memory();
  void write_psp();
  pc::TaskOutcome switch_to_task();
  void task_main();

  static std::uint32_t key(pc::FarPointer p) { return std::uint32_t(p.segment) << 16 | p.offset; }

  loop::Loop& loop_;
  Options options_;
  std::vector<std::uint8_t> memory_;
  std::uint16_t psp_segment_ = 0;
  std::uint16_t code_segment_ = 0;
  std::uint16_t data_segment_ = 0;
  bool interrupt_flag_ = true;
  int interrupt_depth_ = 0;
  std::uint8_t dos_major_ = 5;
  std::uint8_t dos_minor_ = 0;
  ProgramEnd last_end_;
  std::uint32_t spin_remainder_ = 0;  // parts of a microsecond carried between spins
  std::uint64_t writes_ = 0;          // the program's writes to ports and memory

  std::map<std::uint32_t, Code> code_;
  std::array<ServiceTable, 256> services_;

  std::vector<Window> windows_;
  std::unordered_map<const void*, std::uint16_t> window_of_object_;
  int data_window_ = -1;

  loop::Event device_event_;     // any change a polling program could see
  loop::Event interrupt_event_;  // a request the processor could take
  PollWatch tick_watch_;
  std::array<PollWatch, 4> lsr_watch_;
  std::array<PollWatch, 4> msr_watch_;

  InterruptControllerModel pic_;
  TimerChipModel timer_;
  CrtControllerModel crtc_;
  std::array<std::unique_ptr<UartModel>, 4> uarts_;
  std::array<std::uint64_t, 8> irq_counts_{};

  std::unique_ptr<Task> task_;
  bool tearing_down_ = false;
};

// The model's own services (bios_timer.cpp, dos_kernel.cpp), installed by the
// constructor; a test may install its own over them.
void install_bios_timer(PcModel& model);
void install_dos_kernel(PcModel& model);

}  // namespace qrv::testing

/*
 * Runs a program as if on a PC, with memory, ports, vectors and virtual time taken from one event
 * loop. Devices raise requests in pic_, which sets the two events that end a wait;
 * deliver_interrupts then takes the requests wherever interrupt_flag_ is set and runs the handler
 * through run_interrupt and run_code. Software interrupts join the same path in call_handler. Time
 * passes only in loop waits, which the polling, executing and idling methods start. writes_ counts
 * what the program changes, so that polled can tell a waiting loop from one that makes progress.
 */
#include "testing/pc/pc_model.h"

#include <algorithm>
#include <cstring>

#include "platform/pc/bios_data.h"
#include "platform/pc/pic_registers.h"
#include "platform/pc/pit_registers.h"
#include "platform/pc/uart_registers.h"

namespace qrv::testing {

namespace flag_bits = pc::flag_bits;
using pc::FarPointer;
using pc::Registers;

namespace {

constexpr std::size_t memory_bytes = 0x100000;
// Linear address of the tick count in the BIOS data area, whose segment 0040h begins at 400h. A
// linear address catches the counter through any segment and offset pair that reaches it.
constexpr std::uint32_t tick_counter_linear = 0x400 + pc::bios_data::timer_ticks;

// Where the DOS kernel keeps its busy flags (INT 21h function 34h).
constexpr std::uint16_t in_dos_offset = 0x0101;
// The model's own services, one address per interrupt number.
constexpr std::uint16_t bios_service_offset = 0xE000;
// INT 20h is the first to use this base, at 0480h, which keeps the service addresses clear of the
// busy flags around 0101h in the same segment.
constexpr std::uint16_t dos_service_offset = 0x0400;
constexpr std::uint8_t first_dos_interrupt = 0x20;

// Thrown into a suspended task when the model is destroyed, to unwind it.
struct TaskUnwind {};

// The DOS functions that run without raising InDOS.
bool keeps_in_dos(std::uint8_t function) {
  return function == 0x33 || function == 0x50 || function == 0x51 || function == 0x62;
}

}  // namespace

// The one cooperative task, on a fiber of its own. start_task creates it, and switch_to_task
// destroys it once it has finished or an exception has left it; in between, task_ being set means
// that no other task can start.
struct PcModel::Task {
  pc::TaskFunction function = nullptr;
  void* argument = nullptr;
  std::unique_ptr<loop::Fiber> fiber;
  // Set anew at each switch, because a resume may come from another fiber than the start did.
  loop::Fiber* resumer = nullptr;
  bool suspended = false;
  bool finished = false;
  // Set by the model's destructor alone; suspend_task looks at it after it has been resumed and
  // throws TaskUnwind.
  bool unwinding = false;
  // The interrupt flag goes with each side of the switch.
  bool task_interrupt_flag = false;
  bool resumer_interrupt_flag = false;
};

PcModel::PcModel(loop::Loop& loop) : PcModel(loop, Options{}) {}

PcModel::PcModel(loop::Loop& loop, Options options)
    : loop_(loop),
      options_(options),
      memory_(memory_bytes, 0),
      device_event_(loop, "PC model: a device changed"),
      interrupt_event_(loop, "PC model: an interrupt request"),
      pic_([this] {
        // Both events are set because different waits listen: execute_for and idle_until to
        // interrupt_event_, the polling wait to device_event_.
        interrupt_event_.set();
        device_event_.set();
      }),
      timer_(loop,
             [this] {
               pic_.pulse(0);
               device_event_.set();
             }),
      crtc_(options.monochrome ? 0x3B4 : 0x3D4) {
  // spin and spin_until_changed divide by this value.
  if (options_.loops_per_ms == 0) throw PcModelFault("loops_per_ms must not be 0");
  for (auto& uart : uarts_) uart = std::make_unique<UartModel>(loop, [this] { device_changed(); });
  dos_major_ = options_.dos_major;
  dos_minor_ = options_.dos_minor;
  for (int n = 0; n < 256; ++n) {
    const auto number = std::uint8_t(n);
    // Gives each interrupt number an address that run_code recognizes as the model's service. A
    // program that hooks a vector and chains to the old one therefore still reaches it.
    code_[key(service_address(number))] = Code{CodeKind::service, number};
  }
  // Interrupts that a PC answers without doing anything: the user timer
  // tick, Ctrl-Break, DOS idle, Ctrl-C (no program to end here). A critical
  // error fails the DOS call. An IRQ that nobody hooked is acknowledged.
  // INT 10h, 16h and 21h dispatch on AH; every other interrupt is a fault
  // until a service is registered for it.
  const Service nothing = [](Registers&) {};
  for (int n : {0x1B, 0x1C, 0x23, 0x28}) services_[std::size_t(n)].whole = nothing;
  // AL 3 is DOS's answer "fail"; AH stays as it was.
  services_[0x24].whole = [](Registers& r) { r.ax = std::uint16_t((r.ax & 0xFF00) | 3); };
  // Without this end-of-interrupt the level would stay in service after an unhooked IRQ and block
  // itself and every lower level from then on.
  for (std::uint8_t irq = 1; irq < 8; ++irq) {
    services_[pc::pic::vector_of_irq(irq)].whole = [this](Registers&) {
      out8(pc::pic::master_command, pc::pic::non_specific_eoi);
    };
  }
  for (int n : {0x10, 0x16, 0x21}) services_[std::size_t(n)].by_function = true;
  // Writes all 256 vectors, so it runs before the installers: a vector hooked earlier would be
  // overwritten.
  lay_out_memory();
  start_program(options_.psp_segment);
  install_bios_timer(*this);
  install_dos_kernel(*this);
}

PcModel::~PcModel() {
  // Set before the task is resumed, so that code running while its stack unwinds neither waits on
  // the loop nor takes interrupts.
  tearing_down_ = true;
  if (task_ && task_->suspended) {
    // A suspended task may hold objects on its fiber's stack. Resuming it with this flag makes
    // suspend_task throw TaskUnwind there, which runs their destructors; switch_to_task drops the
    // task and passes the exception on to the catch below.
    task_->unwinding = true;
    try {
      switch_to_task();
    } catch (const TaskUnwind&) {
    }
  }
}

// --- Memory --------------------------------------------------------------------

void PcModel::lay_out_memory() {
  for (int n = 0; n < 256; ++n) set_vector(std::uint8_t(n), service_address(std::uint8_t(n)));
  namespace bda = pc::bios_data;
  auto field = [](std::uint16_t offset) { return FarPointer{offset, bda::segment}; };
  for (std::size_t i = 0; i < com_base.size(); ++i)
    poke16(field(std::uint16_t(bda::com_ports + 2 * i)), com_base[i]);
  // Four serial ports, and the display the BIOS found.
  poke16(field(bda::equipment), std::uint16_t(0x0800 | (options_.monochrome ? 0x30 : 0x20)));
  // Head equal to tail means an empty buffer. The 32 bytes are 16 entries of two bytes, of which a
  // ring of this kind holds at most 15 at once.
  poke16(field(bda::keyboard_head), bda::keyboard_buffer);
  poke16(field(bda::keyboard_tail), bda::keyboard_buffer);
  poke16(field(bda::keyboard_start), bda::keyboard_buffer);
  poke16(field(bda::keyboard_end), bda::keyboard_buffer + 32);
  poke8(field(bda::video_mode), options_.monochrome ? 7 : 3);
  poke16(field(bda::columns), 80);
  poke16(field(bda::page_bytes), 4096);
  poke16(field(bda::page_offset), 0);
  poke16(field(bda::cursor_shape), crtc_.cursor_shape());
  poke8(field(bda::active_page), 0);
  poke16(field(bda::crtc_port), crtc_.index_port());
  poke8(field(bda::last_row), 24);
  // The tick count of the time of day the loop's clock shows.
  const loop::LocalTime t = loop_.local_time();
  const std::uint64_t hundredths =
      std::uint64_t((t.hour * 3600 + t.minute * 60 + t.second) * 100 + t.hundredths);
  // The timer ticks once in 65536 clocks, about 18.2 times a second: noon, 4,320,000 hundredths,
  // gives about 786,500 ticks and midnight gives 0. The product needs 64 bits; dividing last keeps
  // the fraction of a second in the count.
  poke32(field(bda::timer_ticks), std::uint32_t(hundredths * pc::pit::clock_hz / 65536u / 100u));
  // Text memory: blanks in light grey on black.
  const std::uint16_t text = options_.monochrome ? 0xB000 : 0xB800;
  const std::uint16_t text_bytes = options_.monochrome ? 0x1000 : 0x8000;
  for (std::uint16_t offset = 0; offset < text_bytes; offset = std::uint16_t(offset + 2))
    poke16({offset, text}, 0x0720);
  // The machine model byte of an AT.
  poke8({0xFFFE, rom_segment}, 0xFC);
}

bool PcModel::is_window(std::uint16_t segment) const {
  // Window segments stand for host objects instead of model memory. Only those already handed out
  // count; a segment above them is ordinary memory to byte_at.
  return segment >= first_window_segment &&
         std::size_t(segment - first_window_segment) < windows_.size();
}

std::uint8_t* PcModel::byte_at(std::uint16_t segment, std::uint16_t offset) {
  // In a window the offset is added to the host pointer without a look at the window's size, so
  // the caller keeps it inside the object.
  if (is_window(segment)) return windows_[segment - first_window_segment].base + offset;
  return &memory_[(std::uint32_t(segment) * 16u + offset) % memory_bytes];
}

const std::uint8_t* PcModel::byte_at(std::uint16_t segment, std::uint16_t offset) const {
  return const_cast<PcModel*>(this)->byte_at(segment, offset);
}

std::uint8_t PcModel::peek8(FarPointer at) const {
  // The peek and poke methods are the model's own view of memory: they let no time pass and do not
  // count in writes_. The program's accesses come through the read, write and copy methods.
  return *byte_at(at.segment, at.offset);
}
std::uint16_t PcModel::peek16(FarPointer at) const {
  // Low byte first. The offset wraps inside the segment, so a word at offset FFFFh takes its high
  // byte from offset 0.
  return std::uint16_t(peek8(at) | peek8({std::uint16_t(at.offset + 1), at.segment}) << 8);
}
std::uint32_t PcModel::peek32(FarPointer at) const {
  return peek16(at) | std::uint32_t(peek16({std::uint16_t(at.offset + 2), at.segment})) << 16;
}
void PcModel::poke8(FarPointer at, std::uint8_t value) {
  *byte_at(at.segment, at.offset) = value;
}
void PcModel::poke16(FarPointer at, std::uint16_t value) {
  poke8(at, std::uint8_t(value));
  poke8({std::uint16_t(at.offset + 1), at.segment}, std::uint8_t(value >> 8));
}
void PcModel::poke32(FarPointer at, std::uint32_t value) {
  poke16(at, std::uint16_t(value));
  poke16({std::uint16_t(at.offset + 2), at.segment}, std::uint16_t(value >> 16));
}

std::string PcModel::peek_string(FarPointer at, std::size_t max_bytes) const {
  std::string text;
  // Ends at the zero byte or after max_bytes, whichever comes first; text without a zero is cut
  // there and is no fault.
  for (std::size_t i = 0; i < max_bytes; ++i) {
    const std::uint8_t c = peek8({std::uint16_t(at.offset + i), at.segment});
    if (c == 0) break;
    text += char(c);
  }
  return text;
}

namespace {
// A read of memory as a polling question: the place and the width.
std::uint32_t poll_question(std::uint16_t segment, std::uint16_t offset, std::uint32_t bytes) {
  // The width, 1 or 2, fits in the two low bits that the factor 4 frees, so no two questions share
  // a number: a byte at 46Ch gives 11B1h, a word there 11B2h.
  return std::uint32_t((std::uint32_t(segment) * 16u + offset) % memory_bytes) * 4u + bytes;
}
}  // namespace

bool PcModel::touches_tick_counter(std::uint16_t segment, std::uint16_t offset, int bytes) const {
  if (is_window(segment)) return false;
  const std::uint32_t first = (std::uint32_t(segment) * 16u + offset) % memory_bytes;
  // Overlap of two half-open ranges: a word at 46Bh ends at 46Dh and so touches the counter at
  // 46Ch, while a byte at 46Bh does not.
  return first < tick_counter_linear + 4 && first + std::uint32_t(bytes) > tick_counter_linear;
}

std::uint8_t PcModel::read8(std::uint16_t segment, std::uint16_t offset) {
  // Only the tick counter is treated as something a program polls; a loop that reads it until it
  // changes would otherwise never let virtual time pass. Other memory is read directly.
  if (!touches_tick_counter(segment, offset, 1)) return peek8({offset, segment});
  // One function serves as both peek and read below, since reading memory has no side effect.
  const auto read = [&] { return std::uint32_t(peek8({offset, segment})); };
  return std::uint8_t(polled(tick_watch_, poll_question(segment, offset, 1), read, read));
}

std::uint16_t PcModel::read16(std::uint16_t segment, std::uint16_t offset) {
  if (!touches_tick_counter(segment, offset, 2)) return peek16({offset, segment});
  const auto read = [&] { return std::uint32_t(peek16({offset, segment})); };
  return std::uint16_t(polled(tick_watch_, poll_question(segment, offset, 2), read, read));
}

void PcModel::write8(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
  // A write shows that the program is doing something between two reads, so polled does not take
  // the second read for a waiting loop.
  ++writes_;
  poke8({offset, segment}, value);
}
void PcModel::write16(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
  ++writes_;
  poke16({offset, segment}, value);
}

void PcModel::copy_from(void* destination, FarPointer source, std::uint16_t bytes) {
  // Summed in 32 bits, so that the end can be compared with 10000h: 10h bytes from offset FFF0h
  // just fit, 11h are a fault.
  if (std::uint32_t(source.offset) + bytes > 0x10000)
    throw PcModelFault("a copy from " + hex_far(source.segment, source.offset) +
                       " runs past the end of its segment");
  auto* out = static_cast<std::uint8_t*>(destination);
  for (std::uint16_t i = 0; i < bytes; ++i)
    out[i] = peek8({std::uint16_t(source.offset + i), source.segment});
}

void PcModel::copy_to(FarPointer destination, const void* source, std::uint16_t bytes) {
  if (std::uint32_t(destination.offset) + bytes > 0x10000)
    throw PcModelFault("a copy to " + hex_far(destination.segment, destination.offset) +
                       " runs past the end of its segment");
  ++writes_;
  const auto* in = static_cast<const std::uint8_t*>(source);
  for (std::uint16_t i = 0; i < bytes; ++i)
    poke8({std::uint16_t(destination.offset + i), destination.segment}, in[i]);
}

void PcModel::copy(FarPointer destination, FarPointer source, std::uint16_t bytes) {
  // Going through a buffer makes overlapping ranges come out right. Both range checks also pass
  // before the first byte is written, so a fault leaves the destination unchanged.
  std::vector<std::uint8_t> buffer(bytes);
  copy_from(buffer.data(), source, bytes);
  copy_to(destination, buffer.data(), bytes);
}

FarPointer PcModel::far_address(const void* object) {
  // A null pointer becomes 0000:0000h. An object in the mapped data segment gets its real offset
  // there, so that neighbours keep their distance; any other gets a window segment of its own at
  // offset 0. The window holds the bare pointer, so the object has to live as long as its far
  // address is used.
  if (object == nullptr) return {0, 0};
  auto* p = static_cast<std::uint8_t*>(const_cast<void*>(object));
  if (data_window_ >= 0) {
    const Window& data = windows_[std::size_t(data_window_)];
    if (p >= data.base && p < data.base + data.bytes)
      return {std::uint16_t(p - data.base), data_segment_};
  }
  // The same pointer gets the same segment again, so repeated calls with one buffer do not use up
  // the windows.
  const auto found = window_of_object_.find(object);
  if (found != window_of_object_.end()) return {0, found->second};
  if (windows_.size() >= window_segments)
    throw PcModelFault("more objects handed to DOS than the model has window segments for");
  windows_.push_back({p, 1});
  const auto segment = std::uint16_t(first_window_segment + windows_.size() - 1);
  window_of_object_[object] = segment;
  return {0, segment};
}

void PcModel::map_data_segment(void* base, std::size_t bytes) {
  // Replaces the data segment that start_program computed, so it has to come after start_program,
  // which turns the mapping off. Earlier windows keep their segments, as new ones are only
  // appended.
  if (bytes == 0 || bytes > 0x10000) throw PcModelFault("a data segment is 1 byte to 64 KiB");
  if (windows_.size() >= window_segments)
    throw PcModelFault("no window segment left for the data segment");
  windows_.push_back({static_cast<std::uint8_t*>(base), bytes});
  data_window_ = int(windows_.size() - 1);
  data_segment_ = std::uint16_t(first_window_segment + windows_.size() - 1);
}

// --- The program -----------------------------------------------------------------

void PcModel::start_program(std::uint16_t psp_segment) {
  if (psp_segment < 0x0100 || psp_segment > 0x9000)
    throw PcModelFault("a PSP at " + hex_word(psp_segment) + " is outside conventional memory");
  psp_segment_ = psp_segment;
  // The PSP takes 256 bytes, 10h paragraphs, so with a PSP at 1000h the code begins at 1010h and
  // the data follows after code_paragraphs more.
  code_segment_ = std::uint16_t(psp_segment + 0x10);
  data_segment_ = std::uint16_t(code_segment_ + options_.code_paragraphs);
  // Until map_data_segment is called again, far_address gives the program's data windows of their
  // own.
  data_window_ = -1;
  write_psp();
}

void PcModel::write_psp() {
  const std::uint16_t psp = psp_segment_;
  auto at = [psp](std::uint16_t offset) { return FarPointer{offset, psp}; };
  for (std::uint16_t i = 0; i < 256; ++i) poke8(at(i), 0);
  // Stored low byte first, so memory holds CDh 20h, the instruction's bytes in order.
  poke16(at(0x00), 0x20CD);  // INT 20h
  poke16(at(0x02), 0xA000);  // the segment after the program's memory
  poke16(at(0x16), psp);     // the parent: none to go back to
  // The job file table: standard input, output and error on the console,
  // AUX, PRN, and 15 handles free.
  static constexpr std::uint8_t handles[20] = {1,    1,    1,    0,    2,    0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (std::uint16_t i = 0; i < 20; ++i) poke8(at(std::uint16_t(0x18 + i)), handles[i]);
  // Size of the handle table and, in the next two words, the far pointer to it: offset 18h in this
  // PSP. Programs may find the table through these fields.
  poke16(at(0x32), 20);
  poke16(at(0x34), 0x0018);
  poke16(at(0x36), psp);
  // DOS's far call entry (INT 21h, RETF).
  poke8(at(0x50), 0xCD);
  poke8(at(0x51), 0x21);
  poke8(at(0x52), 0xCB);
  set_command_tail("");
  // The environment in the 16 paragraphs below the PSP's memory control
  // block, each block with its own: "M" for the environment, "Z" (the last)
  // for the program, both owned by the program.
  if (psp < 0x22) return;
  // With a PSP at 1000h the environment is at 0FEFh, its control block at 0FEEh and the program's
  // own control block at 0FFFh.
  const auto environment = std::uint16_t(psp - 0x11);
  poke16(at(0x2C), environment);
  const FarPointer environment_block{0, std::uint16_t(environment - 1)};
  poke8(environment_block, 'M');
  poke16({1, environment_block.segment}, psp);
  poke16({3, environment_block.segment}, 0x0F);
  // The first two zeros end the string and the list of variables; then come the word 1 and the
  // program's path, as DOS 3 and later lay them out. sizeof counts the literal's closing zero, so
  // the path is copied with its end.
  static const char variables[] = "COMSPEC=C:\\COMMAND.COM\0\0\1\0C:\\QRVR.EXE";
  for (std::uint16_t i = 0; i < sizeof variables; ++i)
    poke8({i, environment}, std::uint8_t(variables[i]));
  const FarPointer program_block{0, std::uint16_t(psp - 1)};
  poke8(program_block, 'Z');
  poke16({1, program_block.segment}, psp);
  poke16({3, program_block.segment}, std::uint16_t(0xA000 - psp));
}

void PcModel::set_command_tail(const std::string& tail) {
  // The tail shares the PSP's last 128 bytes with its count at 80h and the carriage return: 126
  // characters end at FEh, which leaves FFh for the return. The count does not include the return.
  if (tail.size() > 126) throw PcModelFault("a command tail holds at most 126 characters");
  poke8({0x80, psp_segment_}, std::uint8_t(tail.size()));
  for (std::size_t i = 0; i < tail.size(); ++i)
    poke8({std::uint16_t(0x81 + i), psp_segment_}, std::uint8_t(tail[i]));
  poke8({std::uint16_t(0x81 + tail.size()), psp_segment_}, '\r');
}

ProgramEnd PcModel::run_program(const std::function<int()>& main) {
  last_end_ = {};
  // A program ends by returning from main or by a ProgramEnded exception from anywhere below it.
  // Other exceptions, a PcModelFault among them, pass through to the caller. A returned code is
  // cut to its low byte, so 256 becomes 0.
  try {
    const int code = main();
    last_end_ = {ProgramEnd::Kind::exited, std::uint8_t(code), 0};
  } catch (const ProgramEnded& ended) {
    last_end_ = ended.end;
  }
  // A program may end with interrupts disabled, as keep_resident does; what runs next starts with
  // them enabled.
  interrupt_flag_ = true;
  return last_end_;
}

// --- DOS ---------------------------------------------------------------------------

void PcModel::set_dos_version(std::uint8_t major, std::uint8_t minor) {
  // The flag's address depends on the version: 0100h from DOS 3 on, 0102h before. It is therefore
  // read and cleared at the old address and written back at the new one after the change.
  const std::uint8_t flag = critical_error();
  poke8(critical_error_address(), 0);
  dos_major_ = major;
  dos_minor_ = minor;
  poke8(critical_error_address(), flag);
}

FarPointer PcModel::in_dos_address() const {
  return {in_dos_offset, dos_segment};
}

FarPointer PcModel::critical_error_address() const {
  return {std::uint16_t(dos_major_ >= 3 ? in_dos_offset - 1 : in_dos_offset + 1), dos_segment};
}

void PcModel::set_in_dos(std::uint8_t value) {
  poke8(in_dos_address(), value);
  // Wakes whatever waits on the model, so that code watching the flag looks at it again.
  note_device_change();
}
std::uint8_t PcModel::in_dos() const {
  return peek8(in_dos_address());
}
void PcModel::set_critical_error(std::uint8_t value) {
  poke8(critical_error_address(), value);
  note_device_change();
}
std::uint8_t PcModel::critical_error() const {
  return peek8(critical_error_address());
}

// --- Ports -----------------------------------------------------------------------

int PcModel::uart_of_port(std::uint16_t port) const {
  for (std::size_t i = 0; i < com_base.size(); ++i)
    if (port >= com_base[i] && port < com_base[i] + pc::uart::register_count) return int(i);
  return -1;
}

std::uint8_t PcModel::in8(std::uint16_t port) {
  namespace pic = pc::pic;
  namespace pit = pc::pit;
  std::uint8_t value;
  if (port == pic::master_command || port == pic::master_mask || port == pic::slave_command ||
      port == pic::slave_mask) {
    value = pic_.read(port);
  } else if ((port >= pit::channel0 && port <= pit::control) || port == pit::speaker_port) {
    value = timer_.read(port);
  } else if (crtc_.has_port(port)) {
    value = crtc_.read(port);
  } else if (const int index = uart_of_port(port); index >= 0) {
    UartModel& uart = *uarts_[std::size_t(index)];
    const auto offset = std::uint8_t(port - com_base[std::size_t(index)]);
    // The two status registers are what programs poll. polled needs a peek that leaves them alone,
    // because a real read clears the error bits in LSR and the change bits in MSR.
    if (offset == pc::uart::lsr) {
      value = std::uint8_t(polled(
          lsr_watch_[std::size_t(index)], 0, [&] { return std::uint32_t(uart.lsr()); },
          [&] { return std::uint32_t(uart.read(offset)); }));
    } else if (offset == pc::uart::msr) {
      value = std::uint8_t(polled(
          msr_watch_[std::size_t(index)], 0, [&] { return std::uint32_t(uart.msr()); },
          [&] { return std::uint32_t(uart.read(offset)); }));
    } else {
      value = uart.read(offset);
    }
  } else {
    throw PcModelFault("port " + hex_word(port) + " is not modelled (read)");
  }
  // As between two instructions: a handler may run before the caller gets the value, but the value
  // was read before it ran.
  if (interrupt_flag_) deliver_interrupts();
  return value;
}

std::uint16_t PcModel::in16(std::uint16_t port) {
  // The low port is read first, and an interrupt may be taken between the two halves.
  const std::uint8_t low = in8(port);
  return std::uint16_t(in8(std::uint16_t(port + 1)) << 8 | low);
}

void PcModel::out8(std::uint16_t port, std::uint8_t value) {
  namespace pic = pc::pic;
  namespace pit = pc::pit;
  ++writes_;
  if (port == pic::master_command || port == pic::master_mask || port == pic::slave_command ||
      port == pic::slave_mask) {
    pic_.write(port, value);
  } else if ((port >= pit::channel0 && port <= pit::control) || port == pit::speaker_port) {
    timer_.write(port, value);
  } else if (crtc_.has_port(port)) {
    crtc_.write(port, value);
  } else if (const int index = uart_of_port(port); index >= 0) {
    uarts_[std::size_t(index)]->write(std::uint8_t(port - com_base[std::size_t(index)]), value);
  } else {
    throw PcModelFault("port " + hex_word(port) + " is not modelled (write " + hex_word(value) +
                       ")");
  }
  if (interrupt_flag_) deliver_interrupts();
}

void PcModel::out16(std::uint16_t port, std::uint16_t value) {
  out8(port, std::uint8_t(value));
  out8(std::uint16_t(port + 1), std::uint8_t(value >> 8));
}

void PcModel::attach_com(int number, line::Endpoint* endpoint) {
  com(number).attach(endpoint);
}

UartModel& PcModel::com(int number) {
  if (number < 1 || number > 4)
    throw PcModelFault("COM" + std::to_string(number) + " does not exist");
  return *uarts_[std::size_t(number - 1)];
}

void PcModel::device_changed() {
  // The lines are updated before the event is set, so that a waiter finds the request already in
  // pic_. During teardown neither happens.
  if (tearing_down_) return;
  update_irq_lines();
  device_event_.set();
}

void PcModel::update_irq_lines() {
  for (std::uint8_t irq = 3; irq <= 5; ++irq) {
    // UARTs with the same IRQ share one line, high while any of them asks. If a second one asks
    // while the first still holds the line, there is no new edge, so a handler has to serve both
    // until the line falls.
    bool high = false;
    for (std::size_t i = 0; i < uarts_.size(); ++i)
      if (com_irq[i] == irq && uarts_[i] && uarts_[i]->interrupt_line()) high = true;
    pic_.set_line(irq, high);
  }
}

// --- Vectors, services and interrupts ------------------------------------------------------

FarPointer PcModel::vector(std::uint8_t number) {
  // Each vector takes four bytes from 0000:0000h, offset before segment: INT 21h is at 0084h. It
  // is read from memory at each call, so a program's direct write to the table takes effect.
  return {peek16({std::uint16_t(number * 4), 0}), peek16({std::uint16_t(number * 4 + 2), 0})};
}

void PcModel::set_vector(std::uint8_t number, FarPointer handler) {
  ++writes_;
  poke16({std::uint16_t(number * 4), 0}, handler.offset);
  poke16({std::uint16_t(number * 4 + 2), 0}, handler.segment);
}

FarPointer PcModel::service_address(std::uint8_t number) const {
  // INT 10h gives E040h in the ROM segment, INT 21h gives 0484h in the DOS segment.
  if (number < first_dos_interrupt)
    return {std::uint16_t(bios_service_offset + number * 4), rom_segment};
  return {std::uint16_t(dos_service_offset + number * 4), dos_segment};
}

void PcModel::set_service(std::uint8_t number, Service service) {
  services_[number].whole = std::move(service);
  // The last registration decides how the number is served: set_function switches it back to
  // dispatch on AH, and functions registered earlier are still there then.
  services_[number].by_function = false;
}

void PcModel::set_function(std::uint8_t number, std::uint8_t ah, Service function) {
  services_[number].functions[ah] = std::move(function);
  services_[number].by_function = true;
}

std::uint16_t PcModel::flags() const {
  // Bit 1 of the flags register always reads as 1 on these processors.
  return std::uint16_t(0x0002 | (interrupt_flag_ ? flag_bits::interrupt : 0));
}

void PcModel::interrupt(std::uint8_t number, Registers& registers) {
  call_handler(vector(number), registers);
}

void PcModel::call_handler(FarPointer handler, Registers& registers) {
  // As the INT instruction: the flags pushed (the handler finds the
  // caller's), and on the way back the status flags as the handler left
  // them and the others as they were.
  registers.flags = flags();
  const std::uint16_t caller_flags = registers.flags;
  run_interrupt(handler, registers);
  registers.flags =
      std::uint16_t((caller_flags & ~flag_bits::status) | (registers.flags & flag_bits::status));
  // Requests that came while the handler ran with interrupts disabled are taken here, once the
  // caller's flag is back.
  if (interrupt_flag_) deliver_interrupts();
}

void PcModel::run_interrupt(FarPointer handler, Registers& registers) {
  // Restores the flag and the depth in a destructor, so that it also happens when an exception
  // leaves the handler, such as the one that ends the program.
  struct Return {
    PcModel& model;
    bool interrupt_flag;
    ~Return() {
      model.interrupt_flag_ = interrupt_flag;
      --model.interrupt_depth_;
    }
  } on_return{*this, interrupt_flag_};
  interrupt_flag_ = false;
  ++interrupt_depth_;
  run_code(handler, registers);
}

void PcModel::run_code(FarPointer target, Registers& registers) {
  const std::uint16_t caller_flags = registers.flags;
  for (;;) {
    const auto found = code_.find(key(target));
    // Registered code comes first, then the few machine code stubs that run_stub knows; anything
    // else is a fault.
    if (found == code_.end()) {
      if (run_stub(target, registers)) return;
      throw PcModelFault("a call to " + hex_far(target.segment, target.offset) +
                         ", where there is no code");
    }
    // A copy, so a handler that binds its entry anew while it runs does not change the call in
    // progress.
    const Code code = found->second;
    if (code.kind == CodeKind::service) {
      run_service(code.number, registers);
      return;
    }
    // An entry bound to a null handler behaves like a bare IRET.
    if (code.handler == nullptr) return;
    const pc::InterruptAction action = code.handler(code.context, registers);
    if (!action.chain) return;
    // The chained handler gets the registers as this one left them.
    registers.flags =
        std::uint16_t((caller_flags & ~flag_bits::status) | (registers.flags & flag_bits::status));
    // Chaining is a jump, not a nested call: the loop goes on with the next handler, and only the
    // last one in the chain returns to the caller.
    target = action.target;
  }
}

// A few bytes of machine code that programs put into memory as handlers of
// their own (a program's critical-error and Ctrl-C handlers in its PSP):
// IRET, and MOV AL, n / IRET.
bool PcModel::run_stub(FarPointer target, Registers& registers) {
  auto byte = [&](std::uint16_t i) {
    return peek8({std::uint16_t(target.offset + i), target.segment});
  };
  constexpr std::uint8_t iret = 0xCF, mov_al = 0xB0;
  if (byte(0) == iret) return true;
  // For example B0h 03h CFh puts 3 in AL and returns, keeping AH.
  if (byte(0) == mov_al && byte(2) == iret) {
    registers.ax = std::uint16_t((registers.ax & 0xFF00) | byte(1));
    return true;
  }
  return false;
}

void PcModel::run_service(std::uint8_t number, Registers& registers) {
  ServiceTable& table = services_[number];
  if (table.by_function) {
    dispatch_function(number, registers);
  } else if (table.whole) {
    table.whole(registers);
  } else {
    throw PcModelFault("INT " + hex_word(number) + " is not modelled");
  }
}

void PcModel::dispatch_function(std::uint8_t number, Registers& registers) {
  const std::uint8_t function = registers.ah();
  const Service& service = services_[number].functions[function];
  if (!service)
    throw PcModelFault("INT " + hex_word(number) + " function " + hex_word(function) +
                       " is not modelled");
  if (number != 0x21 || keeps_in_dos(function)) {
    service(registers);
    return;
  }
  // Lowers InDOS in a destructor, because a function may leave by an exception when it ends the
  // program. It is a count: an INT 21h made inside another raises it to 2, and each takes back its
  // own step.
  struct InDos {
    PcModel& model;
    ~InDos() { model.poke8(model.in_dos_address(), std::uint8_t(model.in_dos() - 1)); }
  } in_dos{*this};
  poke8(in_dos_address(), std::uint8_t(this->in_dos() + 1));
  service(registers);
}

std::uint16_t PcModel::disable_interrupts() {
  // The result is meant for restore_interrupts, so pairs can nest: an inner pair inside a disabled
  // stretch leaves interrupts disabled.
  const std::uint16_t saved = flags();
  interrupt_flag_ = false;
  return saved;
}

void PcModel::enable_interrupts() {
  interrupt_flag_ = true;
  deliver_interrupts();
}

void PcModel::restore_interrupts(std::uint16_t saved_flags) {
  interrupt_flag_ = saved_flags & flag_bits::interrupt;
  if (interrupt_flag_) deliver_interrupts();
}

void PcModel::deliver_interrupts() {
  // Takes requests until none is left that can be taken. A handler that sends no end-of-interrupt
  // leaves its level in service, so the loop stops there. One that enables interrupts comes back
  // into this method, where only a higher level can break in while its own is in service.
  while (interrupt_flag_ && !tearing_down_) {
    const int irq = pic_.next_request();
    if (irq < 0) return;
    // Before the handler runs: otherwise the request would still be pending, and would be taken
    // again as soon as the handler enabled interrupts.
    pic_.acknowledge(std::uint8_t(irq));
    ++irq_counts_[std::size_t(irq)];
    // The interrupted program's registers are not modelled: the handler
    // sees blank ones, and what it leaves in them goes nowhere.
    Registers registers;
    registers.flags = flags();
    run_interrupt(vector(pc::pic::vector_of_irq(std::uint8_t(irq))), registers);
  }
}

pc::FarPointer PcModel::bind_interrupt_entry(std::uint8_t index, pc::InterruptHandler handler,
                                             void* context) {
  if (index >= interrupt_entry_count)
    throw PcModelFault("interrupt entry " + std::to_string(index) + " does not exist");
  // The entry lies in the current code segment, so bind after start_program has set it. Binding
  // the same index again replaces the handler at that address.
  const FarPointer entry{std::uint16_t(first_entry_offset + index * entry_bytes), code_segment_};
  code_[key(entry)] = Code{CodeKind::entry, index, handler, context};
  return entry;
}

// --- Time --------------------------------------------------------------------------

void PcModel::note_device_change() {
  device_event_.set();
  interrupt_event_.set();
}

// Lets time pass when the program only repeats a question. It waits if the place, the virtual
// time, the write count and the value all equal those of the last read. For example, a status read
// twice at 500 us without a write between waits on the second read, then returns what the register
// holds afterwards. A first read, or one after a change, returns at once.
std::uint32_t PcModel::polled(PollWatch& watch, std::uint32_t which,
                              const std::function<std::uint32_t()>& peek,
                              const std::function<std::uint32_t()>& read) {
  if (watch.at_us == loop_.now_us() && watch.writes == writes_ && watch.which == which &&
      watch.value == peek())
    wait_for_event();
  const std::uint32_t value = read();
  // Records the time after the wait, so that the next repeat at that new time waits again.
  watch = {loop_.now_us(), writes_, which, value};
  return value;
}

void PcModel::wait_for_event() {
  if (tearing_down_) return;
  // Clears old signals, which would end the wait at once. The quantum bounds the wait, so a loop
  // that polls for a timeout also moves on when no device changes.
  device_event_.clear();
  loop_.wait(loop_.now_us() + options_.poll_quantum_us, &device_event_);
  if (interrupt_flag_) deliver_interrupts();
}

// Passes time as running code would and returns the time counted. Only the waits count, not the
// time handlers take: if 1000 us are asked and a handler takes 50 us after the first 400, the
// remaining 600 follow and the call ends 1050 us after its start.
loop::micros PcModel::execute_for(loop::micros duration_us, const std::function<bool()>& stop) {
  loop::micros counted = 0;
  for (;;) {
    if (interrupt_flag_) deliver_interrupts();
    // Tested before the duration, so a condition that comes true exactly at the end is still seen.
    if (stop && stop()) return counted;
    if (counted >= duration_us || tearing_down_) return counted;
    const loop::micros start = loop_.now_us();
    interrupt_event_.clear();
    // With interrupts disabled a request cannot be taken, so it does not cut the wait short.
    loop_.wait(start + (duration_us - counted), interrupt_flag_ ? &interrupt_event_ : nullptr);
    counted += loop_.now_us() - start;
  }
}

void PcModel::idle_for(loop::micros duration_us) {
  idle_until(nullptr, loop_.now_us() + duration_us);
}

bool PcModel::idle_until(const std::function<bool()>& done, loop::micros deadline_us) {
  const std::uint16_t saved = flags();
  // Waits with interrupts enabled whatever the caller's state, and restores that state at the end;
  // otherwise a caller with interrupts disabled would sleep through to the deadline.
  interrupt_flag_ = true;
  bool finished = false;
  for (;;) {
    deliver_interrupts();
    // Tested after delivery and before the deadline, so what a handler did at the last moment
    // still counts as done. Between interrupts nothing tests it, so it has to depend on something
    // that sets interrupt_event_.
    if (done && done()) {
      finished = true;
      break;
    }
    if (loop_.now_us() >= deadline_us || tearing_down_) break;
    interrupt_event_.clear();
    loop_.wait(deadline_us, &interrupt_event_);
  }
  restore_interrupts(saved);
  return finished;
}

void PcModel::spin(std::uint32_t loop_steps) {
  // Carries the fraction of a microsecond from call to call. At 300 loops per ms, three calls with
  // one step take 3, 3 and 4 us, 10 in all, instead of losing a third each time.
  const std::uint64_t scaled = std::uint64_t(loop_steps) * 1000u + spin_remainder_;
  spin_remainder_ = std::uint32_t(scaled % options_.loops_per_ms);
  execute_for(loop::micros(scaled / options_.loops_per_ms));
}

std::uint32_t PcModel::spin_until_changed(FarPointer word, std::uint32_t max_steps) {
  const std::uint16_t start = peek16(word);
  // Rounded up, so that even one step lets at least 1 us pass and the word gets a chance to
  // change.
  const auto limit_us = loop::micros(
      (std::uint64_t(max_steps) * 1000u + options_.loops_per_ms - 1) / options_.loops_per_ms);
  const loop::micros counted = execute_for(limit_us, [&] { return peek16(word) != start; });
  // A word with its first value at the end counts as unchanged, and the result is then the full
  // max_steps.
  if (peek16(word) == start) return max_steps;
  const std::uint64_t steps = std::uint64_t(counted) * options_.loops_per_ms / 1000u;
  // The limit was rounded up, so the steps can exceed max_steps: one step at 5000 loops per ms
  // gives a limit of 1 us, which converts back to 5 steps.
  return std::uint32_t(std::min<std::uint64_t>(steps, max_steps));
}

// --- Tasks ---------------------------------------------------------------------------

pc::TaskOutcome PcModel::start_task(void* stack, std::uint16_t stack_bytes, pc::TaskFunction task,
                                    void* argument) {
  if (task_) throw PcModelFault("start_task while a task runs or is suspended");
  if (stack == nullptr || stack_bytes == 0 || task == nullptr)
    throw PcModelFault("start_task without a stack or a task");
  task_ = std::make_unique<Task>();
  task_->function = task;
  task_->argument = argument;
  // The task begins with its starter's interrupt flag; from then on each side keeps its own across
  // switches.
  task_->task_interrupt_flag = interrupt_flag_;
  // The fiber gets a stack sized by the options; the caller's stack is only checked for being
  // there.
  task_->fiber = std::make_unique<loop::Fiber>([this] { task_main(); }, options_.task_stack_bytes);
  return switch_to_task();
}

void PcModel::task_main() {
  Task& task = *task_;
  task.function(task.argument);
  // Reached only when the function returns normally. The fiber then ends and control goes to the
  // fiber named by set_return_to, in switch_to_task.
  task.finished = true;
  interrupt_flag_ = task.resumer_interrupt_flag;
}

pc::TaskOutcome PcModel::switch_to_task() {
  Task& task = *task_;
  task.resumer = &loop::Fiber::current();
  task.fiber->set_return_to(*task.resumer);
  // Swaps the flags before the switch; suspend_task and task_main swap them back on the task's
  // side, and the catch below does it for an exception.
  task.resumer_interrupt_flag = interrupt_flag_;
  interrupt_flag_ = task.task_interrupt_flag;
  task.suspended = false;
  try {
    loop::Fiber::switch_to(*task.fiber);
  } catch (...) {
    // The task's code ended with an exception (the program ended inside
    // it, or the world unwinds): it is gone, and the exception goes on here.
    interrupt_flag_ = task.resumer_interrupt_flag;
    task_.reset();
    throw;
  }
  // Task and fiber are destroyed here, on the resumer's stack, since a fiber cannot free the stack
  // it runs on.
  if (task.finished) {
    task_.reset();
    return pc::TaskOutcome::finished;
  }
  return pc::TaskOutcome::suspended;
}

void PcModel::suspend_task() {
  // Only the task's own fiber may suspend it: the switch below saves the place where execution
  // goes on at the next resume.
  if (!task_ || task_->suspended || &loop::Fiber::current() != task_->fiber.get())
    throw PcModelFault("suspend_task called outside the running task");
  Task& task = *task_;
  task.task_interrupt_flag = interrupt_flag_;
  interrupt_flag_ = task.resumer_interrupt_flag;
  task.suspended = true;
  loop::Fiber::switch_to(*task.resumer);
  // A resume from the destructor ends here in an exception instead of going on with the task.
  if (task.unwinding) throw TaskUnwind{};
}

pc::TaskOutcome PcModel::resume_task() {
  if (!task_ || !task_->suspended) throw PcModelFault("resume_task without a suspended task");
  return switch_to_task();
}

bool PcModel::task_suspended() {
  return task_ && task_->suspended;
}

void PcModel::keep_resident(std::uint16_t code_paragraphs, std::uint16_t data_from,
                            std::uint16_t data_to, std::uint16_t segment_word) {
  // Interrupts stay disabled from here to the program's end. The data segment is stored in a word
  // of the code segment, where resident code can find it, and function 31h then ends the program
  // with exit code 0, keeping DX paragraphs. The call is expected to leave by an exception, so
  // coming back is a fault.
  disable_interrupts();
  write16(code_segment_, segment_word, data_segment_);
  Registers r;
  r.ax = 0x3100;
  r.dx = pc::resident_paragraphs(code_paragraphs, data_from, data_to);
  interrupt(0x21, r);
  throw PcModelFault("INT 21h function 31h came back");
}

}  // namespace qrv::testing

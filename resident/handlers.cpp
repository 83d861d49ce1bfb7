#include "resident/handlers.h"

namespace qrv::resident {

namespace {

constexpr std::uint8_t timer_vector = 0x08;
constexpr std::uint8_t dos_vector = 0x21;
constexpr std::uint8_t idle_vector = 0x28;

constexpr std::uint8_t read_character_echo = 0x01;
constexpr std::uint8_t read_character_raw = 0x07;
constexpr std::uint8_t read_character = 0x08;
constexpr std::uint8_t read_line = 0x0A;
constexpr std::uint8_t flush_then_read = 0x0C;
constexpr std::uint8_t read_handle = 0x3F;

constexpr std::uint8_t carriage_return = 13;
constexpr std::uint8_t line_feed = 10;

}  // namespace

bool console_input::served(std::uint8_t ah, std::uint8_t al, std::uint16_t bx,
                           std::uint8_t& function) {
  const auto reads_keys = [](std::uint8_t f) {
    return f == read_character_echo || f == read_character_raw || f == read_character ||
           f == read_line;
  };
  function = ah == flush_then_read ? al : ah;
  if (ah == flush_then_read) return reads_keys(al);
  if (ah == read_handle) return bx < handles_served;
  return reads_keys(ah);
}

Handlers::Handlers(pc::Machine& machine, HookList& hooks, Activation& activation)
    : machine_(machine), hooks_(hooks), activation_(activation) {}

void Handlers::hook_timer() {
  hooks_.hook_vector(timer_vector,
                     machine_.bind_interrupt_entry(interrupt_entry::timer, &Handlers::timer, this),
                     timer_entry_);
}

void Handlers::hook_idle_and_dos() {
  hooks_.hook_vector(idle_vector,
                     machine_.bind_interrupt_entry(interrupt_entry::idle, &Handlers::idle, this),
                     idle_entry_);
  hooks_.hook_vector(dos_vector,
                     machine_.bind_interrupt_entry(interrupt_entry::dos, &Handlers::console, this),
                     dos_entry_);
}

void Handlers::dos(pc::Registers& r) {
  // Before INT 21h is hooked (and after a removal has put it back) the
  // vector is DOS's own.
  if (hooks_.find(dos_vector) == &dos_entry_)
    machine_.call_handler(dos_entry_.previous, r);
  else
    machine_.interrupt(dos_vector, r);
}

void Handlers::idle_interrupt() {
  pc::Registers r;
  machine_.interrupt(idle_vector, r);
}

// --- Timer ----------------------------------------------------------------------

pc::InterruptAction Handlers::timer(void* context, pc::Registers& registers) {
  Handlers& self = *static_cast<Handlers*>(context);
  pc::Registers chained = registers;
  self.machine_.call_handler(self.timer_entry_.previous, chained);
  self.machine_.disable_interrupts();
  self.activation_.timer_tick();
  return pc::InterruptAction::return_to_caller();
}

// --- DOS idle ---------------------------------------------------------------------

pc::InterruptAction Handlers::idle(void* context, pc::Registers&) {
  Handlers& self = *static_cast<Handlers*>(context);
  // Read first: a removal puts the vector back and frees the memory that
  // holds it (DOS does not reuse it before this handler has gone on).
  const pc::FarPointer previous = self.idle_entry_.previous;
  const std::uint8_t flags = self.activation_.control_flags();
  if ((flags & control::task_suspended) != 0) {
    // The task runs inside this interrupt until it returns or suspends
    // again; a task that suspends again keeps its flag, so that the next
    // INT 28h resumes it once more.
    self.activation_.resume(0);
  } else if ((flags & control::removal_requested) != 0) {
    self.remove_self();
  }
  return pc::InterruptAction::chain_to(previous);
}

void Handlers::remove_self() {
  const pc::FarPointer dos_previous = dos_entry_.previous;
  hooks_.unhook_all();
  activation_.set_control_flags(0);
  activation_.header().set_marker(header_marker_removed);
  pc::Registers free_block;
  free_block.ax = 0x4900;
  free_block.es = psp_segment_;
  machine_.call_handler(dos_previous, free_block);
}

// --- Console input ------------------------------------------------------------------

pc::InterruptAction Handlers::console(void* context, pc::Registers& registers) {
  Handlers& self = *static_cast<Handlers*>(context);
  const pc::FarPointer previous = self.dos_entry_.previous;
  std::uint8_t function = 0;
  if (!console_input::served(registers.ah(), registers.al(), registers.bx, function))
    return pc::InterruptAction::chain_to(previous);
  if (registers.ah() == flush_then_read) {
    // DOS empties the keyboard buffer for 0Ch; then the call is the
    // function in AL.
    pc::Registers flush = registers;
    flush.ax = 0x0C00;
    self.dos(flush);
    registers.ax = pc::Registers::word(function, registers.al());
  }
  const std::uint16_t handle = function == read_handle ? registers.bx : 0;
  if (!self.wait_for_console_input(handle) || function != read_handle)
    return pc::InterruptAction::chain_to(previous);
  return self.read_line(registers);
}

bool Handlers::wait_for_console_input(std::uint16_t handle) {
  namespace ci = console_input;
  // A call from inside DOS or from a critical-error handler.
  if (activation_.dos_busy()) return false;
  pc::Registers get;
  get.ax = 0x4400;
  get.bx = handle;
  dos(get);
  const std::uint16_t device = get.dx;
  if (get.carry() || (device & ci::device) == 0 || (device & ci::console_in_or_out) == 0)
    return false;

  // In raw mode the input status tells of any key, not only of a whole line.
  pc::Registers set;
  set.ax = 0x4401;
  set.bx = handle;
  set.dx = std::uint16_t((device | ci::raw_mode) & 0x00FF);
  dos(set);
  bool failed = set.carry();
  bool ready = false;
  while (!failed && !ready) {
    machine_.enable_interrupts();
    idle_interrupt();
    pc::Registers status;
    status.ax = 0x4406;
    status.bx = handle;
    dos(status);
    failed = status.carry();
    ready = status.al() != 0;
  }
  pc::Registers restore;
  restore.ax = 0x4401;
  restore.bx = handle;
  restore.dx = std::uint16_t(device & 0x00FF);
  dos(restore);
  idle_interrupt();
  return !failed;
}

pc::InterruptAction Handlers::read_line(pc::Registers& r) {
  namespace ci = console_input;
  idle_interrupt();
  const std::uint16_t wanted = r.cx;
  const std::uint8_t characters =
      wanted < ci::line_characters_max ? std::uint8_t(wanted) : ci::line_characters_max;
  // DOS's line input: the room (the characters and the CR), then DOS puts
  // the count of characters typed and the characters with their CR.
  line_buffer_[0] = std::uint8_t(characters + 1);
  line_buffer_[1] = 0;
  pc::Registers input;
  input.ax = 0x0A00;
  const pc::FarPointer buffer = machine_.far_address(line_buffer_);
  input.ds = buffer.segment;
  input.dx = buffer.offset;
  dos(input);
  std::uint16_t stored = line_buffer_[1] <= characters ? line_buffer_[1] : characters;
  const pc::FarPointer destination{r.dx, r.ds};
  if (stored > 0) machine_.copy_to(destination, line_buffer_ + 2, stored);
  constexpr std::uint8_t line_end[] = {carriage_return, line_feed};
  for (std::uint16_t i = 0; i < sizeof line_end && stored < wanted; ++i, ++stored)
    machine_.write8(destination.segment, std::uint16_t(destination.offset + stored), line_end[i]);
  r.ax = stored;
  r.set_carry(false);
  pc::Registers echo;
  echo.ax = 0x0200;
  echo.dx = line_feed;
  dos(echo);
  return pc::InterruptAction::return_to_caller();
}

}  // namespace qrv::resident

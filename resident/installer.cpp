/*
 * Starts the program: it stamps its own image, reads the command line, and then installs itself,
 * removes a resident copy or prints a notice. Installing reads the setup first, then takes the
 * vectors and the port, publishes the directory and goes resident. Removing works on another image
 * through far memory, using the offsets that image published when it was installed. Both depend on
 * start_image having run, since it sets the PSP segment, the header and the command tail that the
 * later steps use.
 */
#include "resident/installer.h"

#include <cstddef>

#include "engine/engine.h"
#include "platform/pc/resident_header.h"
#include "platform/pc/uart_registers.h"
#include "resident/header.h"

// Everything below belongs to the transient program: its code and its texts
// are linked behind what stays resident (platform/pc/dos.ld) and are left
// behind when the program goes resident. The texts are writable arrays: a
// string literal, and a constant text too, may go into a section of strings
// that the linker merges with every other program text (the engine's), and
// that merged section would then be left behind as well.
#ifdef __clang__
#pragma clang section text = ".transient.text" data = ".transient.data"
#endif

namespace qrv::resident {

char installer_notice[] = "Copyright (C) the QRV project - free software";

namespace {

char banner_title[] = "\nQRV Communication Manager";
char message_removed[] = "Resident QRV has been removed from memory.\n";
char message_not_loaded[] = "Program not loaded.";
char message_already_present[] =
    "\nError - Resident QRV already present.\nEnter QRVR -R to unload.\n";
char message_busy[] = "\nResident QRV is at work and cannot be removed now; try again.\n";
char message_hooked_over[] =
    "\nResident QRV cannot be removed: a program loaded after it has taken\n"
    "over one of its interrupts. Remove that program first.\n";
char copyright_word[] = "copyright";

constexpr std::uint16_t command_tail_offset = 0x80;
constexpr std::uint16_t environment_word = 0x2C;
constexpr std::uint16_t handle_table_offset = 0x18;
constexpr std::uint16_t handle_table_entries = 20;
constexpr std::uint8_t handle_closed = 0xFF;
// From offset 5Ch, 31 bytes end at 7Ah, short of the command tail at 80h, which is read only after
// the signature is written.
constexpr std::uint16_t signature_bytes_max = 31;
constexpr std::uint8_t idle_vector = 0x28;

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// One run of the transient program. It borrows the station and the layout, and header_ is the
// activation's own view, so marks set here are the ones the resident handlers see.
class Installer {
 public:
  Installer(ResidentStation& station, const ProgramLayout& layout)
      : station_(station),
        machine_(station.machine),
        layout_(layout),
        header_(station.activation.header()) {}

  int run();

 private:
  void start_image();
  std::uint16_t find_installed_copy();
  int install();
  int remove(std::uint16_t copy_code_segment);
  // Ends without going resident.
  int end(int exit_code);
  void free_environment();
  void print(const char* text) { station_.platform.teletype().put_string(text); }
  pc::Registers dos(pc::Registers r) {
    machine_.interrupt(0x21, r);
    return r;
  }
  // INT 21h with AX and BX (the calls without other arguments).
  void dos(std::uint16_t ax, std::uint16_t bx) {
    pc::Registers r;
    r.ax = ax;
    r.bx = bx;
    dos(r);
  }
  void free_block(std::uint16_t segment) {
    pc::Registers r;
    r.ax = 0x4900;
    r.es = segment;
    dos(r);
  }

  ResidentStation& station_;
  pc::Machine& machine_;
  const ProgramLayout& layout_;
  HeaderView& header_;
  std::uint16_t psp_ = 0;
  char command_tail_[128] = {};
};

// Paths that do not go resident leave through end, which erases the marker that start_image has
// set. The search for a copy comes before any vector or port is touched.
int Installer::run() {
  start_image();
  switch (parse_command_line(command_tail_)) {
    case CommandLine::copyright_notice:
      print(installer_notice);
      return end(installer_exit::ended);
    case CommandLine::other_c_word:
      return end(installer_exit::ended);
    case CommandLine::remove: {
      const std::uint16_t copy = find_installed_copy();
      if (copy == 0) {
        print(message_not_loaded);
        return end(installer_exit::ended);
      }
      return end(remove(copy));
    }
    case CommandLine::install:
      break;
  }
  if (find_installed_copy() != 0) {
    print(message_already_present);
    return end(installer_exit::ended);
  }
  return install();
}

void Installer::start_image() {
  psp_ = machine_.psp_segment();
  station_.activation.attach(machine_.code_segment(), psp_);
  station_.handlers.attach(psp_);
  // The image carries a valid marker and identity from here on, so the search for another copy has
  // to leave out this program's own segment (detection_ranges).
  header_.set_marker(header_marker);
  header_.write_identity(psp_);
  header_.set_activity_state(activity::transient);
  header_.set_control_flags(0);
  for (std::size_t i = 0; i < sizeof psp_signature && i < signature_bytes_max; ++i)
    machine_.write8(psp_, std::uint16_t(psp_signature_offset + i), std::uint8_t(psp_signature[i]));
  const std::uint8_t length = machine_.read8(psp_, command_tail_offset);
  std::uint16_t n = 0;
  // Room is kept for the terminating zero: a length byte of 200 is cut to 127 characters.
  for (; n < length && n + 1u < sizeof command_tail_; ++n)
    command_tail_[n] = char(machine_.read8(psp_, std::uint16_t(command_tail_offset + 1 + n)));
  command_tail_[n] = 0;

  station_.platform.video().set_up();
  // Extended Ctrl-Break checking off (not put back later).
  pc::Registers r;
  r.ax = 0x3301;
  r.dx = 0;
  dos(r);
  station_.activation.find_busy_flag_word();
  station_.activation.write_error_handlers();
}

// Tries each segment of the ranges from the top down and returns the first copy's code segment, or
// 0 for none. A copy with a zero found number ends the search as if none were there.
std::uint16_t Installer::find_installed_copy() {
  ScanRange ranges[2];
  const std::uint8_t count = detection_ranges(header_.code_segment(), ranges);
  for (std::uint8_t i = 0; i < count; ++i) {
    for (std::uint32_t s = ranges[i].from; s >= ranges[i].to; --s) {
      const HeaderView copy(machine_, std::uint16_t(s));
      if (copy.is_installed_copy()) return copy.found_number() != 0 ? copy.code_segment() : 0;
    }
  }
  return 0;
}

void Installer::free_environment() {
  const std::uint16_t environment = machine_.read16(psp_, environment_word);
  if (environment == 0) return;
  free_block(environment);
  // The zero makes a second call do nothing, and tells a later removal that this environment has
  // already been given back.
  machine_.write16(psp_, environment_word, 0);
}

int Installer::end(int exit_code) {
  // DOS does not clear memory when a program ends, so a marker left here could make a later search
  // take the dead image for an installed copy. Unhooking does nothing when the list is empty.
  header_.set_marker(0);
  station_.hooks.unhook_all();
  free_environment();
  return exit_code;
}

int Installer::install() {
  ResidentStation& s = station_;
  // A line feed, the title, the notice and two line feeds.
  print(banner_title);
  print(installer_notice);
  s.platform.teletype().newline();

  // The engine reads the setup with the station's options and ring count,
  // and prints its messages at the DOS cursor.
  s.platform.use_teletype_console(true);
  const std::int16_t setup_valid = s.engine.read_setup();
  s.platform.use_teletype_console(false);
  s.platform.teletype().place_hardware_cursor();
  // This is the last point at which installing can be refused. No vector or port has been taken
  // yet, and nothing below leads back to end.
  if (setup_valid == 0) return end(installer_exit::ended);

  // The data files are where QRVR was installed from, whatever the current
  // drive and directory are when the resident copy works.
  std::uint16_t error = 0;
  // Drive letter and colon, then the directory with its closing backslash, as in "C:\QRVR\". If
  // DOS cannot give the directory, current_dir leaves a single backslash and the base becomes the
  // root of the drive.
  char base_dir[2 + DosFiles::current_dir_capacity];
  base_dir[0] = s.platform.dos_files().current_drive(error);
  base_dir[1] = ':';
  s.platform.dos_files().current_dir(base_dir[0], base_dir + 2, error);
  s.engine.set_base_dir(base_dir);

  const engine::SetupInfo& setup = s.engine.setup_info;
  uart_select_port(s.port_record, std::uint8_t(setup.port_number));
  s.port_record.cts_mask = setup.no_flow_control != 0 ? 0 : pc::uart::msr_bits::cts;

  Video& video = s.platform.video();
  video.place_hardware_cursor(0, std::uint16_t(video.state().rows - 2));

  // The timer handler may run the task inside its interrupt, so the private stack is filled before
  // the hook, and the first run is scheduled only once the serial driver is installed.
  s.activation.fill_private_stack();
  s.handlers.hook_timer();
  s.uart.uart_install(s.port_record);
  s.activation.schedule_task(Activation::first_run_ticks);

  free_environment();

  s.platform.delay().calibrate();
  s.handlers.hook_idle_and_dos();

  // This follows the last hook, because each hook moves the head of the list, and a later removal
  // walks the entries from the head offset in this directory.
  s.publish_directory();
  header_.set_directory_offset(machine_.far_address(&s.directory).offset);
  if (layout_.going_resident != nullptr) layout_.going_resident();
  // With interrupts off the timer cannot start the task between the state change and going
  // resident. The state turns idle only now, since remove refuses a copy in any other state.
  machine_.disable_interrupts();
  header_.set_activity_state(activity::idle);
  machine_.keep_resident(layout_.code_paragraphs, layout_.data_from, layout_.data_to,
                         offsetof(pc::ResidentHeader, data_segment));
  // keep_resident does not come back.
  return installer_exit::resident;
}

// Each outcome returns the same exit code; only the printed message tells a removal from a
// refusal. The order matters: the checks come first, then the port and vectors, then the files,
// and the memory last, because the earlier steps still read the copy's data and PSP.
int Installer::remove(std::uint16_t copy_code_segment) {
  HeaderView copy(machine_, copy_code_segment);
  // The copy's idle handler finishes what it has pending: a suspended task
  // runs to its end, or a removal it asked for is carried out.
  {
    pc::InterruptsDisabled off(machine_);
    pc::Registers idle;
    machine_.interrupt(idle_vector, idle);
  }
  // A copy that carried out its own removal has overwritten its marker, so it no longer passes as
  // installed. Its vectors and memory are already given back and must not be touched again.
  if (!copy.is_installed_copy()) {
    // It has removed itself.
    print(message_removed);
    return installer_exit::ended;
  }

  const std::uint16_t data = copy.data_segment();
  const std::uint16_t copy_psp = copy.psp_segment();
  const std::uint16_t directory = copy.directory_offset();
  // The copy's data lies in another segment and may come from another build, so its fields are
  // read by offset. This works only while the layouts of the directory, HookEntry and PortRecord
  // stay the same between builds.
  const auto directory_word = [&](std::size_t field) {
    return machine_.read16(data, std::uint16_t(directory + field));
  };
  const std::uint16_t head = directory_word(offsetof(ResidentDirectory, hook_list_head));
  const std::uint16_t port = directory_word(offsetof(ResidentDirectory, port_record));
  const auto entry_number = [&](std::uint16_t at) {
    return machine_.read8(data, std::uint16_t(at + offsetof(HookEntry, number)));
  };
  const auto entry_previous = [&](std::uint16_t at) {
    // The saved vector is stored offset first, then segment: for an entry at 0300h the number is
    // at 0300h, the offset at 0302h, the segment at 0304h and the next link at 0306h.
    const auto previous = std::uint16_t(at + offsetof(HookEntry, previous));
    return pc::FarPointer{machine_.read16(data, previous),
                          machine_.read16(data, std::uint16_t(previous + 2))};
  };
  const auto entry_next = [&](std::uint16_t at) {
    return machine_.read16(data, std::uint16_t(at + offsetof(HookEntry, next_offset)));
  };

  {
    // The checks and the restoring share one stretch with interrupts off; otherwise the copy's
    // timer could start its task after it was found idle. Nothing is changed until the whole list
    // has passed, so a refusal leaves the copy working.
    pc::InterruptsDisabled off(machine_);
    if (copy.activity_state() != activity::idle) {
      print(message_busy);
      return installer_exit::ended;
    }
    for (std::uint16_t at = head; at != 0; at = entry_next(at)) {
      const std::uint16_t segment = machine_.vector(entry_number(at)).segment;
      if (segment != copy_code_segment && segment != data) {
        print(message_hooked_over);
        return installer_exit::ended;
      }
    }
    // The port is shut down before the vectors go back, while the copy's serial handler is still
    // in place.
    uart_shut_down(machine_,
                   machine_.read16(data, std::uint16_t(port + offsetof(PortRecord, iir_port))),
                   machine_.read8(data, std::uint16_t(port + offsetof(PortRecord, irq))));
    for (std::uint16_t at = head; at != 0; at = entry_next(at))
      machine_.set_vector(entry_number(at), entry_previous(at));
  }

  // The copy's open files, closed as its own.
  dos(0x5000, copy_psp);
  for (std::uint16_t i = 0; i < handle_table_entries; ++i)
    if (machine_.read8(copy_psp, std::uint16_t(handle_table_offset + i)) != handle_closed)
      dos(0x3E00, i);
  dos(0x5000, psp_);

  // Freed memory keeps its contents, so the marker is overwritten before the block goes back to
  // DOS; a later search would otherwise find the copy again.
  copy.set_marker(header_marker_removed);
  const std::uint16_t environment = machine_.read16(copy_psp, environment_word);
  if (environment != 0) {
    // The memory control block is the paragraph before the block it describes: for an environment
    // at 1234h it is 1233h. Its owner word must still name the copy, so that a block since given
    // to another program is not freed.
    const auto block = std::uint16_t(environment - 1);
    if (machine_.read8(block, 0) == 'M' && machine_.read16(block, 1) == copy_psp)
      free_block(environment);
  }
  free_block(copy_psp);
  print(message_removed);
  return installer_exit::ended;
}

}  // namespace

CommandLine parse_command_line(const char* tail) {
  while (*tail != 0 && *tail != '-') ++tail;
  if (*tail == 0) return CommandLine::install;
  const char* word = tail + 1;
  const char letter = lower(*word);
  if (letter == 'r') return CommandLine::remove;
  if (letter != 'c') return CommandLine::install;
  for (std::size_t i = 0; copyright_word[i] != 0; ++i)
    if (lower(word[i]) != copyright_word[i]) return CommandLine::other_c_word;
  return CommandLine::copyright_notice;
}

// Ranges run downwards, and the first starts 22h paragraphs below the caller, so that it does not
// find itself. From 2000h the search covers 1FDEh down to the lowest program segment, then EFDFh
// to C001h; from D000h it covers CFDEh to C001h, then 8000h downwards. At C022h the first range
// starts at C000h, below its end, and so is empty.
std::uint8_t detection_ranges(std::uint16_t own_code_segment, ScanRange (&ranges)[2]) {
  constexpr std::uint16_t below_own = 0x22;
  constexpr std::uint16_t upper_memory_start = 0xC022;
  if (own_code_segment >= upper_memory_start) {
    ranges[0] = {std::uint16_t(own_code_segment - below_own), 0xC001};
    ranges[1] = {0x8000, lowest_program_segment};
    return 2;
  }
  std::uint8_t n = 0;
  // A program loaded too low for this subtraction has no range below it, and only upper memory is
  // searched.
  if (own_code_segment >= lowest_program_segment + below_own)
    ranges[n++] = {std::uint16_t(own_code_segment - below_own), lowest_program_segment};
  ranges[n++] = {0xEFDF, 0xC001};
  return n;
}

int run_installer(ResidentStation& station, const ProgramLayout& layout) {
  return Installer(station, layout).run();
}

}  // namespace qrv::resident

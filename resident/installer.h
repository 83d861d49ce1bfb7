// QRVR's transient program: what runs when the user starts QRVR.EXE at the
// DOS prompt.
//
//   QRVR            prints the banner, reads the setup file, prepares the
//                   serial port, hooks the interrupts and stays resident
//                   (exit code 0); the resident station then works in the
//                   background (station.h)
//   QRVR -R         removes the installed copy (exit code 1, as every start
//                   that does not stay resident)
//   QRVR -copyright prints the notice
//
// Only the first '-' of the command line counts, and only the letter behind
// it (in any case): "-r" and "x-R" remove too; "-c" followed by anything but
// "copyright" does nothing.
//
// An installed copy is found by its ResidentHeader (header.h), by scanning
// memory paragraph by paragraph below the program's own code and in upper
// memory. The removal works on the copy's header and data through far
// memory (it may be another build of QRVR): it refuses while the copy's task
// runs or waits for DOS, and when a program loaded later has hooked over one
// of the copy's vectors; otherwise it shuts the copy's serial port down, puts
// its vectors back, closes its files and frees its memory.
//
// The installer's code is left behind when the program goes resident (it is
// linked behind the resident code), and so is its data.
#pragma once

#include <cstdint>

#include "resident/station.h"

namespace qrv::resident {

// Where the parts of the program that stay resident are (the DOS build takes
// them from the linker script's symbols).
struct ProgramLayout {
  // The code that stays, from the start of the code segment.
  std::uint16_t code_paragraphs = 0;
  // The data that stay: from this offset (a paragraph boundary) to the end
  // of the uninitialised data.
  std::uint16_t data_from = 0;
  std::uint16_t data_to = 0;
  // Called just before the program goes resident (the DOS build lets a
  // failed engine assertion halt the machine from then on).
  void (*going_resident)() = nullptr;
};

enum class CommandLine : std::uint8_t {
  install,           // no '-', or another letter: install (or "already present")
  remove,            // -R
  copyright_notice,  // -copyright
  other_c_word,      // -c and anything else: nothing
};
CommandLine parse_command_line(const char* tail);

// A range of paragraphs scanned downward, `from` to `to` inclusive.
struct ScanRange {
  std::uint16_t from = 0;
  std::uint16_t to = 0;
};
// The lowest segment conventional memory is looked at from: just above the
// BIOS data area and DOS's communication area (0040h-005Fh). A DOS whose
// kernel is small loads the first program low: DOSBox gives it PSP 0192h, so
// a copy installed first has its code below 0201h.
inline constexpr std::uint16_t lowest_program_segment = 0x0060;
// The ranges, in order, in which a start with its code at `own_code_segment`
// looks for an installed copy; their number (1 or 2). Loaded into upper
// memory (from C022h on): below itself down to C001h, then conventional
// memory from 8000h down. Else below itself down to the lowest program
// segment (none when it is not that far up), then upper memory from EFDFh
// down.
std::uint8_t detection_ranges(std::uint16_t own_code_segment, ScanRange (&ranges)[2]);

namespace installer_exit {
inline constexpr int resident = 0;
inline constexpr int ended = 1;
}  // namespace installer_exit

// The notice of the banner and of "-copyright" (this program's own text).
extern char installer_notice[];

// The transient program, from the start of the program image on (the DOS
// start-up code has sized the memory and set up the stack). Returns the exit
// code when the program does not stay resident.
int run_installer(ResidentStation& station, const ProgramLayout& layout);

}  // namespace qrv::resident

// Small helpers for the DOS programs of the tests (the DOS build only): the
// command tail, a whole file written through DOS, the text screen written to
// a file, and the report a test program leaves for its host test. They go
// through the machine seam, as the resident station does.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"

namespace qrv::testing {

// The command tail of the program (PSP offset 80h) without its leading
// blanks, as a zero-terminated text of at most `capacity` - 1 characters.
void command_tail(pc::Machine& machine, char* out, std::uint16_t capacity);

// Creates (or truncates) the file `name` and writes `bytes` bytes to it.
// Returns 0, or the DOS error code of the call that failed (a short write
// gives error 0xFFFF).
std::uint16_t write_file(pc::Machine& machine, const char* name, const void* data,
                         std::uint16_t bytes);

// Writes the text screen of the active page into the file `name`, as
// DosBox::screen reads it: the columns and the rows (a 16-bit word each, low
// byte first), then the character and attribute byte of every cell, row by
// row, as they stand in video memory. Returns as write_file does.
std::uint16_t write_screen(pc::Machine& machine, const char* name);

// A test program's report: lines of values the host test compares, and a
// "FAIL ..." line for each check that did not hold in DOS. It is written to a
// file at the end (DOS line ends), and the number of failed checks is the
// program's exit code.
struct Report {
  char text[6000];
  std::uint16_t length = 0;
  std::uint16_t failures = 0;

  void add(const char* line);
  void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Records a failed check; the report says which.
  void check(bool held, const char* what);
  std::uint16_t write(pc::Machine& machine, const char* name) const {
    return write_file(machine, name, text, length);
  }
};

}  // namespace qrv::testing

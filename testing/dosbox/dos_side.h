// Small helpers for the DOS programs of the tests (the DOS build only): the
// command tail, and a whole file written through DOS. They go through the
// machine seam, as the resident station does.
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

}  // namespace qrv::testing

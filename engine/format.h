// The engine's own text formatter, for con_printf and the log records.
//
// It knows the conversions the stations print with: %d and %i (signed), %u,
// %x and %X (unsigned), %c, %s and %%, the flags '-', '0', '+' and ' ', a field
// width and a precision (digits or '*'), and the length modifiers h and l. For
// numbers the precision is the least number of digits (%.4d of 7 is 0007); for
// strings it is the most characters taken (%.50s). An unknown conversion is
// copied as it stands.
//
// Output is bounded: at most capacity - 1 characters are stored and the text
// is always terminated (when capacity is above 0). The result is the number of
// characters stored. A %c of the value 0 stores a NUL inside the text, as the
// standard formatter does.
//
// Platforms may use it too (the serial adapters print their port errors with
// it), so it has no state and needs no engine.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace qrv::engine {

std::size_t format_text_v(char* out, std::size_t capacity, const char* format, va_list args);
std::size_t format_text(char* out, std::size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace qrv::engine

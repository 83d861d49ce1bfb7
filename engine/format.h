// The engine's own text formatter, for con_printf and the log records, and
// for the resident station's teletype.
//
// It knows the conversions of the C printf family for integers, characters
// and strings: %d and %i (signed), %u, %o, %x and %X (unsigned), %c, %s, %%
// and %n (the count so far, stored through the argument), the flags '-', '0',
// '+', ' ' and '#', a field width and a precision (digits or '*'), and the
// length modifiers h and l. For numbers the precision is the least number of
// digits (%.4d of 7 is 0007); for strings it is the most characters taken
// (%.50s).
//
// Two forms:
//  - format_text: into a buffer. Output is bounded: at most capacity - 1
//    characters are stored and the text is always terminated (when capacity
//    is above 0). The result is the number of characters stored. An unknown
//    conversion is copied as it stands. A %c of the value 0 stores a NUL
//    inside the text, as the standard formatter does.
//  - format_to: one character at a time to an output function, without a
//    bound. The result is the number of characters given to it, or -1 when
//    the format holds an unknown conversion: the characters before it have
//    been given, nothing after it is looked at (the C rule for a conversion
//    that does not exist is that anything may happen; stopping is the safe
//    reading).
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

// Where format_to puts its characters.
using FormatOutput = void (*)(void* context, char c);
int format_to_v(FormatOutput output, void* context, const char* format, va_list args);
int format_to(FormatOutput output, void* context, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace qrv::engine

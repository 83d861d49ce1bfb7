// Checks and conversions of the values users give for the fixed-width fields
// of the station's files, and text forms of what the files hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/message_header.h"
#include "engine/primitives.h"

namespace qrv::tools {

// "" when `text` fits a text field of `width` characters: printable ASCII
// (blank to tilde) and at most `width` characters. Otherwise the reason, naming
// the field as `what`.
std::string check_text_field(std::string_view what, std::string_view text, std::size_t width);

// "" when `text` is 1 to `digits_max` decimal digits, else the reason.
std::string check_decimal_field(std::string_view what, std::string_view text,
                                std::size_t digits_max);

// `text` blank-padded to `width` bytes at `out` (text no longer than width).
void put_padded(std::uint8_t* out, std::string_view text, std::size_t width);

// A local date and time written "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS"
// (a 'T' may stand for the blank). It must exist (no 31 April, 29 February
// only in leap years) and lie in the DOS range, 1980 to 2107. "" when it does,
// with the clock record in `out`; otherwise the reason.
std::string parse_local_date_time(std::string_view text, engine::ClockRecord& out);

// The packed form as "YYYY-MM-DD HH:MM:SS" (seconds are even in DOS time).
std::string format_dos_date_time(engine::DosDateTime value);

// `text` without its trailing blanks (a blank-padded field as its value).
std::string trimmed(std::string_view text);

// `bytes` as a quoted C-style string: printable ASCII as itself, \r \n \t
// \" \\ and \xNN for the rest.
std::string quoted(std::string_view bytes);

// Whether `bytes` begin with the message magic.
bool has_magic(std::string_view bytes);

}  // namespace qrv::tools

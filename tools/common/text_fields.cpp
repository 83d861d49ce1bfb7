/*
 * Checks values typed by a user before they go into fixed-width fields, and turns stored bytes and
 * packed dates back into readable text. The check and parse functions share one convention: an
 * empty string means the value is good, anything else is the message to show. put_padded checks
 * nothing itself, so a caller runs the matching check first. Parsing a date walks one position
 * through the text with the small take_ helpers.
 */
#include "tools/common/text_fields.h"

#include <cstdio>

#include "engine/engine.h"

namespace qrv::tools {

std::string check_text_field(std::string_view what, std::string_view text, std::size_t width) {
  for (const char c : text) {
    // A byte above 127 fails whether char is signed (it is below the blank) or unsigned (it is
    // above the tilde). This test comes before the length test, so the message below quotes
    // printable text.
    if (c < ' ' || c > '~') {
      return std::string(what) + ": only printable ASCII characters (blank to ~) are allowed";
    }
  }
  if (text.size() > width) {
    return std::string(what) + ": \"" + std::string(text) + "\" has " +
           std::to_string(text.size()) + " characters, the field holds at most " +
           std::to_string(width);
  }
  return "";
}

std::string check_decimal_field(std::string_view what, std::string_view text,
                                std::size_t digits_max) {
  if (text.empty()) return std::string(what) + ": a decimal number is needed";
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::string(what) + ": \"" + std::string(text) + "\" is not a decimal number";
    }
  }
  // Leading zeros count as digits: "007" does not fit a field of two.
  if (text.size() > digits_max) {
    return std::string(what) + ": \"" + std::string(text) + "\" has " +
           std::to_string(text.size()) + " digits, the field holds at most " +
           std::to_string(digits_max);
  }
  return "";
}

void put_padded(std::uint8_t* out, std::string_view text, std::size_t width) {
  // Exactly `width` bytes are written, with no terminator; text beyond the width would be dropped
  // without notice.
  for (std::size_t i = 0; i < width; ++i) out[i] = i < text.size() ? std::uint8_t(text[i]) : ' ';
}

namespace {

// Reads exactly `digits` digits and moves `at` past them, so "3-" fails where two are wanted.
// After a failure `at` and `out` hold a partial result, and the caller must give up.
bool take_number(std::string_view text, std::size_t& at, std::size_t digits, int& out) {
  out = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
    out = out * 10 + (text[at] - '0');
    ++at;
  }
  return true;
}

// An `alternative` of 0 means that `c` alone is accepted. `at` moves only on a match.
bool take_char(std::string_view text, std::size_t& at, char c, char alternative = 0) {
  if (at >= text.size() || (text[at] != c && (alternative == 0 || text[at] != alternative))) {
    return false;
  }
  ++at;
  return true;
}

// `month` indexes the table, so it must already be known to be 1 to 12. 2000 is a leap year, 1900
// is not.
int days_in_month(int year, int month) {
  static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::string parse_local_date_time(std::string_view text, engine::ClockRecord& out) {
  const std::string form =
      "\"" + std::string(text) + "\" is not a date and time of the form YYYY-MM-DD HH:MM[:SS]";
  int year, month, day, hour, minute, second = 0;
  std::size_t at = 0;
  if (!take_number(text, at, 4, year) || !take_char(text, at, '-') ||
      !take_number(text, at, 2, month) || !take_char(text, at, '-') ||
      !take_number(text, at, 2, day) || !take_char(text, at, ' ', 'T') ||
      !take_number(text, at, 2, hour) || !take_char(text, at, ':') ||
      !take_number(text, at, 2, minute)) {
    return form;
  }
  // Seconds may be left out, but a colon after the minutes demands two digits: "12:30:" is
  // refused.
  if (at < text.size() && (!take_char(text, at, ':') || !take_number(text, at, 2, second))) {
    return form;
  }
  if (at != text.size()) return form;
  // The month is tested before days_in_month is called, because the || chain stops at month 0 or
  // 13 before the table is read.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return "\"" + std::string(text) + "\" is not a date and time that exists";
  }
  if (year < 1980 || year > 2107) {
    return "\"" + std::string(text) + "\" is outside the years 1980 to 2107 that a DOS date holds";
  }
  // `out` is touched only after all checks have passed, so a refused text leaves the caller's
  // record as it was.
  out = engine::ClockRecord{};
  out.year = std::uint16_t(year);
  out.month = std::uint8_t(month);
  out.day = std::uint8_t(day);
  out.hour = std::uint8_t(hour);
  out.minute = std::uint8_t(minute);
  out.second = std::uint8_t(second);
  return "";
}

std::string format_dos_date_time(engine::DosDateTime value) {
  // The date is the high half and the time the low half. 0x586573CA splits into 0x5865 (44, 3, 5)
  // and 0x73CA (14, 30, 10), which prints 2024-03-05 14:30:20. Nothing is validated: 0 prints as
  // 1980-00-00 00:00:00.
  const unsigned time = value & 0xFFFF;
  const unsigned date = value >> 16;
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9),
                (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return text;
}

std::string trimmed(std::string_view text) {
  // Leading blanks and trailing tabs stay; an all-blank field becomes empty.
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return std::string(text.substr(0, end));
}

std::string quoted(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c >= ' ' && c <= '~') {
          out += c;
        } else {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(std::uint8_t(c)));
          out += hex;
        }
    }
  }
  return out + "\"";
}

bool has_magic(std::string_view bytes) {
  // The size is tested first because has_message_magic gets a bare pointer and cannot know where
  // the bytes end.
  return bytes.size() >= engine::MessageHeader::magic_size &&
         engine::has_message_magic(reinterpret_cast<const std::uint8_t*>(bytes.data())) != 0;
}

}  // namespace qrv::tools

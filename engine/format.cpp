// The engine's formatter (see format.h).
#include "engine/format.h"

#include <cstdint>

namespace qrv::engine {

namespace {

// Where the characters go: a bounded buffer (characters beyond its capacity
// are counted as given, never stored) or an output function.
class Output {
 public:
  // Leaves function_ null, and put() takes that as the sign to store into the buffer.
  Output(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {}
  Output(FormatOutput function, void* context) : function_(function), context_(context) {}

  // Counts first and stores second, so given_ runs on past a full buffer while length_ stops at
  // capacity_ - 1. That last cell stays free for the terminator finish() writes. The capacity_ > 0
  // test must come before the subtraction, which would wrap to a huge value for an unsigned 0.
  void put(char c) {
    ++given_;
    if (function_ != nullptr) {
      function_(context_, c);
    } else if (capacity_ > 0 && length_ < capacity_ - 1) {
      out_[length_++] = c;
    }
  }
  // A count of zero or below puts nothing.
  void repeat(char c, int n) {
    for (; n > 0; --n) put(c);
  }
  void put_text(const char* text) {
    for (; *text != '\0'; ++text) put(*text);
  }
  // The characters given so far (what %n reports).
  std::size_t given() const { return given_; }
  // Terminates the buffer; the characters stored.
  std::size_t finish() {
    // With capacity 0 the buffer is not touched at all, not even for a terminator.
    if (capacity_ > 0) out_[length_] = '\0';
    return length_;
  }

 private:
  char* out_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
  FormatOutput function_ = nullptr;
  void* context_ = nullptr;
  std::size_t given_ = 0;
};

// What one '%' specification asks for. format_into builds a new one for each '%', so no flag or
// width carries over to the next.
struct Conversion {
  bool left = false;
  bool zero = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;  // '#'
  int width = 0;
  // -1 has to stay distinct from 0: a precision of 0 suppresses the digits of a zero value and
  // empties a string.
  int precision = -1;  // none
};

// Reads a width or precision at f and moves f past it. '*' takes the next int argument, which may
// be negative; the caller deals with that. Without digits the result is 0, so "%.d" means
// precision 0. args is a reference because the value to convert is fetched from the same list
// afterwards.
int read_count(const char*& f, va_list& args) {
  if (*f == '*') {
    ++f;
    return va_arg(args, int);
  }
  int n = 0;
  while (*f >= '0' && *f <= '9') n = n * 10 + (*f++ - '0');
  return n;
}

void put_padded(Output& out, const Conversion& conv, const char* text, int length) {
  const int pad = conv.width > length ? conv.width - length : 0;
  if (!conv.left) out.repeat(' ', pad);
  for (int i = 0; i < length; ++i) out.put(text[i]);
  if (conv.left) out.repeat(' ', pad);
}

// Lays a number out as blanks, sign, prefix, zeros, digits, blanks. "%6.4d" of 42 has 2 digits and
// 2 precision zeros, so 2 blanks precede 0042. "%+06d" of 42 gives +00042, the 3 zeros standing
// behind the sign.
void put_number(Output& out, const Conversion& conv, std::uint32_t magnitude, bool negative,
                unsigned base, bool upper) {
  const char* digits_of = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const bool nonzero = magnitude != 0;
  // The longest case is 32 bits in octal, which takes 11 digits. They are collected lowest first
  // and put out backwards.
  char digits[16];
  int n = 0;
  // The C rule: precision 0 and value 0 give no digits.
  if (!(magnitude == 0 && conv.precision == 0)) {
    // The test comes last so that a value of 0 still yields one digit.
    do {
      digits[n++] = digits_of[magnitude % base];
      magnitude /= base;
    } while (magnitude != 0);
  }
  char sign = '\0';
  if (negative) {
    sign = '-';
  } else if (conv.plus) {
    sign = '+';
  } else if (conv.space) {
    sign = ' ';
  }
  int precision_zeros = conv.precision > n ? conv.precision - n : 0;
  // '#': an octal number starts with a 0, a hexadecimal one other than 0
  // with 0x or 0X.
  if (conv.alternate && base == 8 && precision_zeros == 0 && (n == 0 || digits[n - 1] != '0'))
    precision_zeros = 1;
  const char* prefix = conv.alternate && base == 16 && nonzero ? (upper ? "0X" : "0x") : "";
  const int prefix_length = *prefix != '\0' ? 2 : 0;
  const int length = n + precision_zeros + (sign != '\0' ? 1 : 0) + prefix_length;
  const int pad = conv.width > length ? conv.width - length : 0;
  // The '0' flag pads with zeros behind the sign, unless a precision is given.
  const bool zero_pad = conv.zero && !conv.left && conv.precision < 0;
  if (!conv.left && !zero_pad) out.repeat(' ', pad);
  if (sign != '\0') out.put(sign);
  out.put_text(prefix);
  if (zero_pad) out.repeat('0', pad);
  out.repeat('0', precision_zeros);
  while (n > 0) out.put(digits[--n]);
  if (conv.left) out.repeat(' ', pad);
}

// What the formatter does with a conversion it does not know.
enum class Unknown { copy, fail };

// Formats into `out`; false when it stopped at an unknown conversion.
bool format_into(Output& out, const char* f, va_list args_in, Unknown unknown) {
  // Works on a copy, so the caller's list is left as it was and stays the caller's to end.
  va_list args;
  va_copy(args, args_in);
  while (*f != '\0') {
    if (*f != '%') {
      out.put(*f++);
      continue;
    }
    const char* start = f++;
    Conversion conv;
    // Flags may come in any order and be repeated. A leading '0' is consumed here as a flag, so
    // "%04d" has the zero flag and a width of 4.
    for (;; ++f) {
      if (*f == '-') {
        conv.left = true;
      } else if (*f == '0') {
        conv.zero = true;
      } else if (*f == '+') {
        conv.plus = true;
      } else if (*f == ' ') {
        conv.space = true;
      } else if (*f == '#') {
        conv.alternate = true;
      } else {
        break;
      }
    }
    conv.width = read_count(f, args);
    // A negative width from '*' means left-justified in its absolute value: -5 acts like "%-5d".
    if (conv.width < 0) {
      conv.left = true;
      conv.width = -conv.width;
    }
    if (*f == '.') {
      ++f;
      conv.precision = read_count(f, args);
      // A negative precision from '*' counts as none given.
      if (conv.precision < 0) conv.precision = -1;
    }
    bool is_long = false;
    bool is_short = false;
    while (*f == 'l' || *f == 'h') {
      (*f == 'l' ? is_long : is_short) = true;
      ++f;
    }
    switch (*f) {
      case 'd':
      case 'i': {
        // The argument must be fetched in the type it was passed as, or the later ones would be
        // misread. Only then is it brought to 32 bits.
        std::int32_t value = is_long ? std::int32_t(va_arg(args, long)) : va_arg(args, int);
        // A short arrives promoted to int, so h cuts it back: 65535 under %hd prints -1.
        if (is_short) value = std::int16_t(value);
        const bool negative = value < 0;
        // Negating in unsigned arithmetic also covers the lowest value, -2147483648, whose
        // magnitude no int32_t can hold.
        const std::uint32_t magnitude =
            negative ? std::uint32_t(0) - std::uint32_t(value) : std::uint32_t(value);
        put_number(out, conv, magnitude, negative, 10, false);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        std::uint32_t value =
            is_long ? std::uint32_t(va_arg(args, unsigned long)) : va_arg(args, unsigned);
        if (is_short) value = std::uint16_t(value);
        const unsigned base = *f == 'u' ? 10 : *f == 'o' ? 8 : 16;
        put_number(out, conv, value, false, base, *f == 'X');
        break;
      }
      case 'c': {
        const char c = char(va_arg(args, int));
        put_padded(out, conv, &c, 1);
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        if (s == nullptr) s = "(null)";
        int length = 0;
        while (s[length] != '\0' && (conv.precision < 0 || length < conv.precision)) ++length;
        put_padded(out, conv, s, length);
        break;
      }
      case 'n':
        // given() includes characters a full buffer dropped, so the count can exceed what
        // format_text returns.
        if (is_long) {
          *va_arg(args, long*) = long(out.given());
        } else if (is_short) {
          *va_arg(args, short*) = short(out.given());
        } else {
          *va_arg(args, int*) = int(out.given());
        }
        break;
      case '%':
        out.put('%');
        break;
      default:
        if (unknown == Unknown::fail) {
          va_end(args);
          return false;
        }
        // Copied as it stands (a cut-off conversion too).
        for (const char* p = start; p <= f && *p != '\0'; ++p) out.put(*p);
        // When the format ends inside a conversion, f steps back so that the ++f below lands on
        // the terminator again and the loop ends instead of reading past it.
        if (*f == '\0') --f;
        break;
    }
    ++f;
  }
  va_end(args);
  return true;
}

}  // namespace

// The result of format_into can be ignored, because in copy mode it does not stop early. A return
// of capacity - 1 may mean an exact fit or a cut text.
std::size_t format_text_v(char* out_text, std::size_t capacity, const char* f, va_list args) {
  Output out(out_text, capacity);
  format_into(out, f, args, Unknown::copy);
  return out.finish();
}

std::size_t format_text(char* out, std::size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::size_t n = format_text_v(out, capacity, format, args);
  va_end(args);
  return n;
}

int format_to_v(FormatOutput output, void* context, const char* f, va_list args) {
  Output out(output, context);
  if (!format_into(out, f, args, Unknown::fail)) return -1;
  return int(out.given());
}

int format_to(FormatOutput output, void* context, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = format_to_v(output, context, format, args);
  // Ends only the list started here; format_into has already ended its own copy, on the failing
  // path too.
  va_end(args);
  return n;
}

}  // namespace qrv::engine

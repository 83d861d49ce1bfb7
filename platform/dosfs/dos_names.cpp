/*
 * Converts DOS names and search patterns to a fixed 11-character form and compares them there.
 * Text is split at its first dot, each part is checked, then upper-cased and padded into its own
 * field. Names and patterns take separate paths because only a pattern may hold wildcards; both
 * paths meet in the comparison, which needs both conversions to have succeeded. The functions
 * share no state.
 */
#include "platform/dosfs/dos_names.h"

#include <cstring>

namespace qrv::dosfs {

char dos_upper(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

char dos_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

std::string dos_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = dos_upper(c);
  return out;
}

bool is_name_char(char c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and the upper
  // bound would not be what refuses them.
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  return std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

// The parts are views into the caller's text and live no longer than it does. "A.B.C" gives "A"
// and "B.C": a second dot stays in the extension, where the callers' checks refuse it.
NameParts split_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

namespace {

bool all_name_chars(std::string_view text) {
  for (char c : text) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

// Text longer than the width is cut silently, so the length must be checked first.
void fill_part(std::string_view text, char* out, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out[i] = i < text.size() ? dos_upper(text[i]) : ' ';
}

// One part of a pattern into `width` characters of `out`. Returns false when
// the part holds a forbidden character or more literal characters than fit.
bool fill_pattern_part(std::string_view text, char* out, std::size_t width) {
  std::size_t at = 0;
  bool starred = false;
  for (char c : text) {
    // DOS ignores the rest of a part after its star, but the rest must still
    // be made of characters a pattern may hold.
    if (c != '*' && c != '?' && !is_name_char(c)) return false;
    if (starred) continue;
    if (c == '*') {
      while (at < width) out[at++] = '?';
      starred = true;
      continue;
    }
    // Tested after the star, so "ABCDEFGH*" passes with nothing left to fill, while a ninth
    // literal or '?' fails.
    if (at == width) return false;
    out[at++] = dos_upper(c);
  }
  while (at < width) out[at++] = ' ';
  return true;
}

}  // namespace

bool is_valid_name(std::string_view name) {
  const NameParts parts = split_name(name);
  if (parts.base.empty() || parts.base.size() > base_chars_max) return false;
  if (!all_name_chars(parts.base)) return false;
  // "AB." has a base of 2 but a length of 3, so it goes on and fails on its empty extension.
  if (parts.base.size() == name.size()) return true;  // no dot
  // A dot must be followed by 1 to 3 characters and no further dot.
  if (parts.extension.empty() || parts.extension.size() > extension_chars_max) return false;
  return all_name_chars(parts.extension);
}

bool to_fcb(std::string_view name, FcbName& out) {
  if (!is_valid_name(name)) return false;
  const NameParts parts = split_name(name);
  fill_part(parts.base, out.chars, base_chars_max);
  fill_part(parts.extension, out.chars + base_chars_max, extension_chars_max);
  return true;
}

// Unlike to_fcb, a failure here can leave `out` partly written.
bool to_fcb_pattern(std::string_view pattern, FcbName& out) {
  if (pattern.empty() || pattern == "." || pattern == "..") return false;
  const NameParts parts = split_name(pattern);
  if (parts.extension.find('.') != std::string_view::npos) return false;
  if (parts.base.empty()) return false;
  if (!fill_pattern_part(parts.base, out.chars, base_chars_max)) return false;
  return fill_pattern_part(parts.extension, out.chars + base_chars_max, extension_chars_max);
}

bool fcb_matches(const FcbName& pattern, const FcbName& name) {
  for (std::size_t i = 0; i < fcb_chars; ++i) {
    if (pattern.chars[i] != '?' && pattern.chars[i] != name.chars[i]) return false;
  }
  return true;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
  FcbName p;
  FcbName n;
  // The order matters: `p` and `n` start uninitialised and are compared only once both are filled.
  return to_fcb_pattern(pattern, p) && to_fcb(name, n) && fcb_matches(p, n);
}

// At most 8 + 1 + 3 = 12 characters are written, so the final fill stores at least one NUL.
void fcb_to_text(const FcbName& name, char (&out)[name_text_size]) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < base_chars_max && name.chars[i] != ' '; ++i) {
    out[at++] = name.chars[i];
  }
  if (name.chars[base_chars_max] != ' ') {
    out[at++] = '.';
    for (std::size_t i = base_chars_max; i < fcb_chars && name.chars[i] != ' '; ++i) {
      out[at++] = name.chars[i];
    }
  }
  while (at < name_text_size) out[at++] = '\0';
}

}  // namespace qrv::dosfs

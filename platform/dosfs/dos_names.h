// DOS file names: the 8.3 form, its validity and the wildcard match of a
// directory search.
//
// These are pure functions on text; nothing here touches the host. A name is
// held for matching in the form DOS keeps in its directory entries: 11
// characters, 8 for the name part and 3 for the extension, padded with blanks
// and in upper case (FcbName). A search pattern takes the same form with '?'
// for every position that matches any character, so the whole match is a
// comparison of 11 characters.
//
// The wildcard rules follow DOS:
//  - '*' fills the rest of its part (name or extension) with '?'; characters
//    after it in the same part are ignored ("O*X" is "O*").
//  - '?' matches one character, and at the end of a part also the absence of
//    one: "AB?" matches "AB" as well as "ABC", because the padding blank of
//    "AB" meets the '?'.
//  - A pattern without an extension, written "O*." or "O*", has a blank
//    extension, so it matches only names without an extension. "*.*" matches
//    every name.
//  - Case does not matter: names and patterns are compared in upper case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qrv::dosfs {

constexpr std::size_t base_chars_max = 8;
constexpr std::size_t extension_chars_max = 3;
constexpr std::size_t fcb_chars = base_chars_max + extension_chars_max;
// "NAMEPART.EXT" plus its terminating NUL.
constexpr std::size_t name_text_size = base_chars_max + 1 + extension_chars_max + 1;
static_assert(fcb_chars == 11);
static_assert(name_text_size == 13);

// A name or pattern in directory-entry form: blank-padded, upper case.
struct FcbName {
  char chars[fcb_chars];
};
static_assert(sizeof(FcbName) == 11);

// ASCII upper case; every other byte is returned unchanged.
char dos_upper(char c);
std::string dos_upper(std::string_view text);
// ASCII lower case, likewise.
char dos_lower(char c);

// True for a character DOS allows in a file name. Letters, digits and
// ! # $ % & ' ( ) - @ ^ _ ` { } ~ are allowed; control characters, the blank,
// the characters " * + , . / : ; < = > ? [ \ ] | and bytes from 127 up are
// not (the host's bytes above 127 belong to its own character set, which has
// no DOS meaning).
bool is_name_char(char c);

// The name part and the extension of a name, split at its first dot. The
// extension is empty when there is no dot; the dot belongs to neither.
struct NameParts {
  std::string_view base;
  std::string_view extension;
};
NameParts split_name(std::string_view name);

// A valid 8.3 name: 1 to 8 name characters, optionally a dot and 1 to 3 more.
// "." and "..", a trailing dot, a second dot and an empty name part are not
// valid.
bool is_valid_name(std::string_view name);

// The directory-entry form of a valid 8.3 name; false for an invalid name.
bool to_fcb(std::string_view name, FcbName& out);

// The directory-entry form of a search pattern (the name part of a search,
// without a directory). False when the pattern cannot name any 8.3 name: a
// character DOS forbids, more than 8 or 3 characters before a '*', a second
// dot, an empty name part without a wildcard, or "." and "..".
bool to_fcb_pattern(std::string_view pattern, FcbName& out);

// True when the name matches the pattern, both in directory-entry form.
bool fcb_matches(const FcbName& pattern, const FcbName& name);

// The DOS match of a name against a pattern; false when either is invalid.
bool wildcard_match(std::string_view pattern, std::string_view name);

// The dotted text of a directory-entry form ("OA1", "OA1.TXT"), without the
// padding blanks, NUL-terminated in `out`.
void fcb_to_text(const FcbName& name, char (&out)[name_text_size]);

}  // namespace qrv::dosfs

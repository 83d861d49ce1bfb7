/*
 * Pins down the 8.3 name rules through tables of inputs and expected results, one loop per table.
 * A name is judged, split at its dot, upper-cased and laid out as eight base and three extension
 * characters padded with blanks, then turned back into text. Patterns go into the same
 * eleven-character form, with '?' in the positions a star covers, which is what the wildcard
 * expectations rest on. The tests share no state and can run in any order.
 */
#include "platform/dosfs/dos_names.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qrv::dosfs {
namespace {

TEST(DosNames, ValidNames) {
  struct Case {
    const char* name;
    bool valid;
  };
  // The two punctuation names are eight characters long, so they also test a base that is exactly
  // full; "123456789" is one too many.
  const Case cases[] = {
      {"OA1", true},      {"O12345", true},       {"OA1.TXT", true},
      {"oa1.txt", true},  {"12345678.123", true}, {"A.B", true},
      {"!#$%&'()", true}, {"-@^_`{}~", true},     {"", false},
      {".", false},       {"..", false},          {".TXT", false},
      {"A.", false},      {"123456789", false},   {"A.1234", false},
      {"A.B.C", false},   {"A B", false},         {"A*B", false},
      {"A?B", false},     {"A+B", false},         {"A,B", false},
      {"A;B", false},     {"A=B", false},         {"A[B", false},
      {"A]B", false},     {"A|B", false},         {"A\"B", false},
      {"A<B", false},     {"A>B", false},         {"A/B", false},
      {"A\\B", false},    {"A:B", false},         {"A\x7F", false},
      {"A\x01", false},   {"caf\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_name(c.name), c.valid) << '"' << c.name << '"';
    FcbName fcb;
    // One expected value serves both calls, so the check and the conversion must accept exactly
    // the same names.
    EXPECT_EQ(to_fcb(c.name, fcb), c.valid) << '"' << c.name << '"';
  }
}

TEST(DosNames, SplitAndUpperCase) {
  struct Case {
    const char* name;
    const char* base;
    const char* extension;
  };
  // The split is at the first dot and judges nothing: "A.B.C" gives "A" and "B.C", although it is
  // not a valid name.
  const Case cases[] = {
      {"OA1", "OA1", ""}, {"oa1.txt", "oa1", "txt"}, {"A.", "A", ""},
      {".X", "", "X"},    {"A.B.C", "A", "B.C"},
  };
  for (const Case& c : cases) {
    const NameParts parts = split_name(c.name);
    EXPECT_EQ(parts.base, c.base) << c.name;
    EXPECT_EQ(parts.extension, c.extension) << c.name;
  }
  EXPECT_EQ(dos_upper("abc-xyz.{}~1"), "ABC-XYZ.{}~1");
  // Only ASCII letters change; the byte 0xE9 must come through as it is.
  EXPECT_EQ(dos_upper(std::string_view("\xE9z", 2)), "\xE9Z");
}

TEST(DosNames, DirectoryEntryFormRoundTrips) {
  struct Case {
    const char* name;
    const char* fcb;
    const char* text;
  };
  const Case cases[] = {
      {"oa1", "OA1        ", "OA1"},
      {"OA1.txt", "OA1     TXT", "OA1.TXT"},
      {"12345678.123", "12345678123", "12345678.123"},
      {"a.b", "A       B  ", "A.B"},
  };
  for (const Case& c : cases) {
    FcbName fcb;
    ASSERT_TRUE(to_fcb(c.name, fcb)) << c.name;
    // The length is given because the eleven characters are compared whole, trailing blanks
    // included: "a.b" is A, seven blanks, B, two blanks.
    EXPECT_EQ(std::string(fcb.chars, fcb_chars), c.fcb) << c.name;
    char text[name_text_size];
    // Filled with a non-NUL character first, so that the NULs checked below can only come from
    // fcb_to_text.
    std::memset(text, 'x', sizeof(text));
    fcb_to_text(fcb, text);
    EXPECT_STREQ(text, c.text);
    // The rest of the text area is NUL, as the find record wants it.
    for (std::size_t i = std::strlen(c.text); i < name_text_size; ++i) EXPECT_EQ(text[i], '\0');
  }
}

TEST(DosNames, WildcardTable) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // Position by position, "A?C" fails on "AC" because '?' takes the C and the pattern's C then
  // meets a blank. "AB?" accepts "AB" because '?' also takes a blank.
  const Case cases[] = {
      // The queue scan's pattern: names beginning with O, without extension.
      {"O*.", "OA1", true},
      {"O*.", "O12345", true},
      {"O*.", "O", true},
      {"O*.", "oa1", true},
      {"o*.", "OA1", true},
      {"O*.", "OA1.TXT", false},
      {"O*.", "XO1", false},
      // Without a dot the extension is blank as well.
      {"O*", "OA1", true},
      {"O*", "OA1.TXT", false},
      {"*", "ANY", true},
      {"*", "ANY.TXT", false},
      // "*.*" matches every name.
      {"*.*", "OA1.TXT", true},
      {"*.*", "OA1", true},
      {"*.*", "12345678.123", true},
      {"*.TXT", "OA1.TXT", true},
      {"*.txt", "OA1.TXT", true},
      {"*.TXT", "OA1.TX", false},
      {"*.TXT", "OA1", false},
      {"*.T*", "A.T", true},
      {"*.T*", "A.TXT", true},
      {"*.T*", "A.X", false},
      // '?' is one character, or the absence of one at the end of a part.
      {"?A1", "OA1", true},
      {"?A1", "XA1", true},
      {"?A1", "A1", false},
      {"?A1", "OOA1", false},
      {"AB?", "AB", true},
      {"AB?", "ABC", true},
      {"AB?", "ABCD", false},
      {"A?C", "AC", false},
      {"O*.?", "O1.A", true},
      {"O*.?", "O1", true},
      {"O*.?", "O1.AB", false},
      // A star ends its part; what follows it there is ignored.
      {"O*X", "OABC", true},
      {"O*X.T*Q", "OABC.TXT", true},
      {"TOOLONGN*", "TOOLONGN", true},
      // No wildcard: the exact name, in any case.
      {"OA1", "OA1", true},
      {"oa1", "OA1", true},
      {"OA1", "OA1.TXT", false},
      {"OA1", "OA12", false},
      // A name that is not 8.3 never matches.
      {"*.*", "LONGNAME1", false},
      {"*.*", "A.B.C", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << '"';
  }
}

TEST(DosNames, InvalidPatterns) {
  const char* patterns[] = {"",       ".",   "..",  ".TXT", "A.B.C", "TOOLONGNAME",
                            "A.TOOL", "A+B", "A B", "A:*",  "*.*.*"};
  for (const char* pattern : patterns) {
    FcbName fcb;
    EXPECT_FALSE(to_fcb_pattern(pattern, fcb)) << '"' << pattern << '"';
    // "A" is a valid name by itself, so the refusal must come from the pattern.
    EXPECT_FALSE(wildcard_match(pattern, "A")) << '"' << pattern << '"';
  }
  FcbName fcb;
  ASSERT_TRUE(to_fcb_pattern("o*.", fcb));
  // The star becomes seven '?' to fill the base, while the empty extension stays blank and so
  // shuts out names that have one.
  EXPECT_EQ(std::string(fcb.chars, fcb_chars), "O???????   ");
}

}  // namespace
}  // namespace qrv::dosfs

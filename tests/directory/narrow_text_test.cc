/*
 * Checks CutUtf8, which trims a UTF-8 string to at most a byte limit without keeping part of a
 * multibyte sequence, and the ASCII case helpers, which change only the letters a to z and A to Z
 * in both narrow and UTF-16 strings.
 */
#include "directory/narrow_text.h"

#include <gtest/gtest.h>

namespace zqgroups {
namespace {

TEST(CutUtf8, NeverSplitsASequence) {
  struct Case {
    std::string text;
    size_t limit;
    std::string expected;
  } cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 10, "abc"},
      {"ab\xc3\xa9", 3, "ab"},
      {"ab\xc3\xa9", 4, "ab\xc3\xa9"},
      {"\xe2\x82\xac\xe2\x82\xac", 5, "\xe2\x82\xac"},
      {"\xf0\x9f\x98\x80", 3, ""},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    // One test runs every case, so the trace names the failing one by its text and limit.
    SCOPED_TRACE(c.text + " / " + std::to_string(c.limit));
    EXPECT_EQ(CutUtf8(c.text, c.limit), c.expected);
  }
}

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  // The bytes of a non-ASCII sequence pass through unchanged while the ASCII letters around them
  // are uppercased.
  EXPECT_EQ(AsciiUpper(std::string_view("abc-\xc3\xa9z")), "ABC-\xc3\xa9Z");
  EXPECT_EQ(AsciiUpper(std::u16string_view(u"abc\u00e9z")), u"ABC\u00e9Z");
  EXPECT_EQ(AsciiLower("PassWORD1"), "password1");
  EXPECT_TRUE(EqualsIgnoreAsciiCase("Local", "LOCAL"));
  // Lengths differ here, so the strings are unequal even though one matches the start of the other
  // when case is ignored.
  EXPECT_FALSE(EqualsIgnoreAsciiCase("LOCALS", "LOCAL"));
}

}  // namespace
}  // namespace zqgroups

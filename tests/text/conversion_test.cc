/*
 * Exercises the UTF-16 and UTF-8 converters and the MD5 hex helper. Utf16ToUtf8 is driven through
 * a two-call protocol: a call with no destination returns -1 with a zero status code and the byte
 * count needed, and a second call converts into a buffer of exactly that size. A refused
 * conversion returns -1 with a non-zero code and a status text, and must leave the destination
 * untouched. Utf8ToUtf16 takes its destination size in bytes, not units.
 */
#include "text/conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zqgroups {
namespace {

using unicode::ConversionStatus;

struct NarrowResult {
  bool sized = false;
  bool converted = false;
  int32_t required = 0;
  std::string text;
  std::string status;
};

// Runs the two-call protocol as every caller does.
NarrowResult ToNarrow(const std::u16string& source) {
  NarrowResult r;
  ConversionStatus status;
  const int32_t n = static_cast<int32_t>(source.size());
  // The sizing call counts as successful only when it returns -1 yet leaves a zero code and a
  // non-negative size; any other combination means the source was refused.
  r.sized = unicode::Utf16ToUtf8(source.data(), n, nullptr, 0, &status) == -1 && status.code == 0 &&
            status.requiredSize >= 0;
  r.status = status.text;
  if (!r.sized) return r;
  r.required = status.requiredSize;
  std::string buffer(static_cast<size_t>(status.requiredSize), '\0');
  r.converted = unicode::Utf16ToUtf8(source.data(), n, buffer.data(), r.required, &status) != -1;
  r.status = status.text;
  // Building the string from c_str() stops at the first NUL, so the terminator the converter wrote
  // is not part of text.
  r.text = buffer.c_str();
  return r;
}

TEST(WideToNarrow, ConvertsThroughTheSizingProtocol) {
  struct Case {
    std::u16string wide;
    std::string narrow;
  } cases[] = {
      {u"", ""},
      {u"ENGINEERING", "ENGINEERING"},
      {u"caf\u00e9", "caf\xc3\xa9"},
      {u"\u20ac", "\xe2\x82\xac"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.narrow);
    NarrowResult r = ToNarrow(c.wide);
    ASSERT_TRUE(r.sized) << r.status;
    // The size asked for includes the terminator: "ENGINEERING" needs 12 bytes, and the empty
    // string still needs 1.
    EXPECT_EQ(r.required, static_cast<int32_t>(c.narrow.size() + 1));
    ASSERT_TRUE(r.converted) << r.status;
    EXPECT_EQ(r.text, c.narrow);
  }
}

TEST(WideToNarrow, UnpairedSurrogateFailsTheSizing) {
  for (std::u16string bad :
       {std::u16string(u"ab") + char16_t(0xD800), std::u16string(1, char16_t(0xDC00)) + u"x",
        std::u16string(1, char16_t(0xD800)) + u"x"}) {
    ConversionStatus status;
    EXPECT_EQ(unicode::Utf16ToUtf8(bad.data(), int32_t(bad.size()), nullptr, 0, &status), -1);
    EXPECT_NE(status.code, 0);
    EXPECT_NE(std::string(status.text).find("surrogate"), std::string::npos) << status.text;
  }
}

// The source needs 5 bytes plus a terminator, but only 5 are offered. The call must fail without
// writing any byte, even those that would fit, so all 8 'Z' fillers survive.
TEST(WideToNarrow, NeverWritesPastASmallDestination) {
  const std::u16string source = u"caf\u00e9";
  char buffer[8];
  std::memset(buffer, 'Z', sizeof(buffer));
  ConversionStatus status;
  EXPECT_EQ(unicode::Utf16ToUtf8(source.data(), 4, buffer, 5, &status), -1);
  EXPECT_NE(status.code, 0);
  for (char c : buffer) EXPECT_EQ(c, 'Z');
}

TEST(NarrowToWide, ConvertsAndTerminates) {
  const std::string source = "caf\xc3\xa9 \xf0\x9f\x98\x80";
  char16_t buffer[16];
  std::fill(std::begin(buffer), std::end(buffer), u'Z');
  ConversionStatus status;
  // sizeof(buffer) is 32 bytes for 16 units. The character above the Basic Multilingual Plane
  // takes a surrogate pair, so the text comes to 7 units, terminator not counted.
  const int32_t units =
      unicode::Utf8ToUtf16(source.data(), int32_t(source.size()), buffer, sizeof(buffer), &status);
  ASSERT_EQ(units, 7) << status.text;
  EXPECT_EQ(std::u16string(buffer), u"caf\u00e9 \U0001F600");
  EXPECT_EQ(buffer[7], u'\0');
}

TEST(NarrowToWide, RejectsInvalidUtf8) {
  const char* cases[] = {"\xff", "ab\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80"};
  for (const char* bad : cases) {
    SCOPED_TRACE(bad);
    char16_t buffer[16];
    ConversionStatus status;
    EXPECT_EQ(unicode::Utf8ToUtf16(bad, int32_t(std::strlen(bad)), buffer, sizeof(buffer), &status),
              -1);
    EXPECT_NE(status.code, 0);
    EXPECT_STRNE(status.text, "");
  }
}

TEST(NarrowToWide, DestinationSizeBoundsTheResult) {
  // 102 bytes hold 50 units and the terminator; 51 units do not fit.
  char16_t buffer[52];
  std::fill(std::begin(buffer), std::end(buffer), u'Z');
  ConversionStatus status;
  const std::string fifty(50, 'a');
  EXPECT_EQ(unicode::Utf8ToUtf16(fifty.data(), 50, buffer, 102, &status), 50);
  // Re-marks the unit just past the 102-byte limit, since 51 units plus a terminator would need
  // 104 bytes and the failing call must not reach it.
  buffer[51] = u'Z';
  const std::string fiftyOne(51, 'a');
  EXPECT_EQ(unicode::Utf8ToUtf16(fiftyOne.data(), 51, buffer, 102, &status), -1);
  EXPECT_NE(status.code, 0);
  EXPECT_EQ(buffer[51], u'Z');
}

TEST(Md5, MatchesKnownDigestsInLowerCaseHex) {
  struct Case {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char output[33];
    EXPECT_STREQ(Md5Hex(c.text.c_str(), int32_t(c.text.size()), output), c.digest);
  }
}

}  // namespace
}  // namespace zqgroups

/*
 * Byte-level helpers for the library's text: integer parsing, UTF-8-aware truncation, ASCII case
 * mapping and comparison, tokenising, and taking a DN's first value. The case helpers change only
 * ASCII letters, so multi-byte sequences pass through untouched. The returned string_views point
 * into the caller's text and live only as long as it does.
 */
#include "directory/narrow_text.h"

#include <algorithm>
#include <cstdint>

namespace zqgroups {
namespace {

template <typename Char>
long ParseLeadingInteger(std::basic_string_view<Char> text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    // Each step is clamped at INT32_MAX, so "99999999999" gives 2147483647, and with a minus sign
    // -2147483647.
    value = std::min<long>(value * 10 + (text[at] - '0'), INT32_MAX);
  }
  return negative ? -value : value;
}

}  // namespace

long LeadingInteger(std::string_view text) { return ParseLeadingInteger(text); }

long LeadingInteger(std::u16string_view text) { return ParseLeadingInteger(text); }

std::string_view CutUtf8(std::string_view text, size_t maxBytes) {
  // For example, with `maxBytes` 2 on "aé" (61 C3 A9), `text[2]` is a continuation byte, so the
  // cut moves to 1 and keeps "a".
  if (text.size() <= maxBytes) return text;
  size_t cut = maxBytes;
  // Back off over continuation bytes so the cut lands on a sequence start.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::u16string AsciiUpper(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Only a-z are folded, using the 32 gap between the ASCII cases; bytes that are equal as they
  // stand are accepted first.
  const auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::vector<std::string_view> NonEmptyTokens(std::string_view text, char separator) {
  std::vector<std::string_view> tokens;
  size_t at = 0;
  while (at < text.size()) {
    // find returns npos after the last separator, and min turns that into the end of the text.
    const size_t end = std::min(text.find(separator, at), text.size());
    // Empty pieces between adjacent separators are skipped: "a::b" gives "a" and "b".
    if (end > at) tokens.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return tokens;
}

std::u16string FromUtf16Units(const unsigned short* units) {
  std::u16string out;
  if (units == nullptr) return out;
  // Each unit is copied as it stands, up to the first 0.
  for (; *units != 0; ++units) out.push_back(static_cast<char16_t>(*units));
  return out;
}

std::string_view FirstRdnValue(std::string_view dn) {
  const size_t equals = dn.find('=');
  if (equals == std::string_view::npos) return {};
  const std::string_view rest = dn.substr(equals + 1);
  // Without a comma, find gives npos and substr keeps the rest: "cn=a,o=b" and "cn=a" both give
  // "a".
  return rest.substr(0, rest.find(','));
}

}  // namespace zqgroups

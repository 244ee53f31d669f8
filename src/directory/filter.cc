/*
 * Builds RFC 4515 filter strings. Values pass byte by byte through AppendLiteral, so a value
 * cannot open or close a parenthesis or add a wildcard. And and Or wrap their operands through
 * Join, and OfClass and Group are built from Equals and And.
 */
#include "directory/filter.h"

namespace zqgroups::filter {
namespace {

void AppendLiteral(char c, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Each special byte becomes a backslash and two lower-case hex digits; for example '(' (0x28)
  // becomes `\28`.
  switch (c) {
    case '*':
    case '(':
    case ')':
    case '\\':
    case '\0':
      *out += '\\';
      *out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xf];
      *out += kHex[static_cast<unsigned char>(c) & 0xf];
      break;
    default:
      *out += c;
  }
}

std::string Join(char op, const std::string* begin, const std::string* end) {
  // A single filter comes back unwrapped; And of no filters gives "(&)".
  if (end - begin == 1) return *begin;
  std::string out = std::string("(") + op;
  for (const std::string* f = begin; f != end; ++f) out += *f;
  return out + ")";
}

}  // namespace

std::string Escape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) AppendLiteral(c, &out);
  return out;
}

std::string EscapePattern(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  for (char c : pattern) {
    if (c != '*') {
      AppendLiteral(c, &out);
    } else if (out.empty() || out.back() != '*') {
      out += '*';
    }
  }
  return out;
}

std::string Equals(std::string_view attribute, std::string_view value) {
  return "(" + std::string(attribute) + "=" + Escape(value) + ")";
}

std::string Matches(std::string_view attribute, std::string_view pattern) {
  return "(" + std::string(attribute) + "=" + EscapePattern(pattern) + ")";
}

std::string Present(std::string_view attribute) { return "(" + std::string(attribute) + "=*)"; }

std::string And(std::initializer_list<std::string> filters) {
  return Join('&', filters.begin(), filters.end());
}

std::string Or(const std::vector<std::string>& filters) {
  // An empty list gives "(|)", an OR with no operands.
  if (filters.empty()) return "(|)";
  return Join('|', filters.data(), filters.data() + filters.size());
}

std::string Not(const std::string& filter) { return "(!" + filter + ")"; }

std::string Group(std::string_view name) { return OfClass("groupOfUniqueNames", "cn", name); }

std::string OfClass(std::string_view objectClass, std::string_view attribute,
                    std::string_view value) {
  return And({Equals("objectclass", objectClass), Equals(attribute, value)});
}

}  // namespace zqgroups::filter

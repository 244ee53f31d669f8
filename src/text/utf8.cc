/*
 * Public UTF-8 conversions that forward to the unicode helpers. The value-returning forms give an
 * empty string when the input is not valid, because the helpers leave `out` unchanged on failure.
 */
#include <zqgroups/utf8.h>

#include "text/conversion.h"

namespace zqgroups {

bool FromUtf8(std::string_view utf8, WString* out) { return unicode::ToUtf16(utf8, out); }

bool ToUtf8(std::u16string_view text, std::string* out) { return unicode::ToUtf8(text, out); }

WString FromUtf8(std::string_view utf8) {
  WString out;
  FromUtf8(utf8, &out);
  return out;
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  ToUtf8(text, &out);
  return out;
}

}  // namespace zqgroups

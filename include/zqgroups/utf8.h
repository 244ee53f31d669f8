// Text at the interface is UTF-16 (WString); programs mostly hold UTF-8.
// These convert between the two exactly: invalid input is reported, never
// replaced by '?'.
#ifndef ZQGROUPS_UTF8_H_
#define ZQGROUPS_UTF8_H_

#include <zqgroups/export.h>
#include <zqgroups/types.h>

#include <string>
#include <string_view>

namespace zqgroups {

// `utf8` as UTF-16 in `*out`. False, with `*out` unchanged, when `utf8` is
// not valid UTF-8 (a malformed, overlong or surrogate sequence).
ZQGROUPS_EXPORT bool FromUtf8(std::string_view utf8, WString* out);
// `text` as UTF-8 in `*out`. False, with `*out` unchanged, when `text` holds
// an unpaired surrogate.
ZQGROUPS_EXPORT bool ToUtf8(std::u16string_view text, std::string* out);

// The same, for text known to be valid; invalid input gives "".
ZQGROUPS_EXPORT WString FromUtf8(std::string_view utf8);
ZQGROUPS_EXPORT std::string ToUtf8(std::u16string_view text);

}  // namespace zqgroups

#endif  // ZQGROUPS_UTF8_H_

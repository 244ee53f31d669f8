// Helpers for the library's narrow (UTF-8) text.
#ifndef ZQGROUPS_DIRECTORY_NARROW_TEXT_H_
#define ZQGROUPS_DIRECTORY_NARROW_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zqgroups {

// The longest prefix of `text` of at most `maxBytes` bytes that does not end
// inside a UTF-8 sequence.
std::string_view CutUtf8(std::string_view text, size_t maxBytes);

// `text` with the ASCII letters a-z upper-cased; every other byte unchanged,
// so UTF-8 sequences stay intact.
std::string AsciiUpper(std::string_view text);

// `text` with the ASCII letters A-Z lower-cased.
std::string AsciiLower(std::string_view text);

// `text` with the ASCII letters a-z upper-cased.
std::u16string AsciiUpper(std::u16string_view text);

// True when `a` and `b` are equal ignoring the case of ASCII letters.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

// The non-empty pieces of `text` between `separator`s (strtok rules: a run
// of separators is one separator).
std::vector<std::string_view> NonEmptyTokens(std::string_view text, char separator);

// The value of the first component of a DN: the text after its first "="
// up to the next ",". Empty when there is no "=".
std::string_view FirstRdnValue(std::string_view dn);

// The integer at the start of `text` read as atoi does: leading blanks,
// an optional sign, then digits up to the first non-digit; 0 when there are
// none. Saturates at the 32-bit limits instead of overflowing.
long LeadingInteger(std::string_view text);
long LeadingInteger(std::u16string_view text);

// The NUL-terminated string of 16-bit units at `units` (null: empty).
std::u16string FromUtf16Units(const unsigned short* units);

}  // namespace zqgroups

#endif  // ZQGROUPS_DIRECTORY_NARROW_TEXT_H_

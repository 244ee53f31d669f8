// Conversion and digest services: UTF-16 <-> UTF-8 with a two-call sizing
// protocol, and MD5.
#ifndef ZQGROUPS_TEXT_CONVERSION_H_
#define ZQGROUPS_TEXT_CONVERSION_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace zqgroups {
namespace unicode {

// Outcome of a conversion call. `code` is 0 on success; on failure `text`
// holds a NUL-terminated description. `requiredSize` is set by a sizing call.
struct ConversionStatus {
  int32_t code = 0;
  char text[256] = {};
  int32_t requiredSize = 0;
};

// UTF-16 to UTF-8. `source` holds `sourceLength` code units.
// Sizing call: `destination` null and `destinationSize` 0; returns -1 with
// code 0 and `requiredSize` = bytes needed including the terminating NUL, or
// -1 with a nonzero code when the source cannot be converted.
// Conversion call: writes the NUL-terminated text into `destination` and
// returns the number of bytes written without the NUL, or -1 on failure
// (invalid source, or a destination too small). Never writes past
// `destinationSize` bytes.
int32_t Utf16ToUtf8(const char16_t* source, int32_t sourceLength, char* destination,
                    int32_t destinationSize, ConversionStatus* status);

// UTF-8 to UTF-16. `source` holds `sourceLength` bytes; `destinationSize` is
// the destination's size in bytes. Writes the text and a terminating NUL unit
// and returns the number of units without the NUL, or -1 on failure (invalid
// UTF-8, or a result that does not fit). Never writes past the destination.
int32_t Utf8ToUtf16(const char* source, int32_t sourceLength, char16_t* destination,
                    int32_t destinationSize, ConversionStatus* status);


// Whole-string conversions over the calls above, for callers that need no
// failure detail. False (and `out` unchanged) when the text is not valid.
bool ToUtf8(std::u16string_view text, std::string* out);
bool ToUtf16(std::string_view text, std::u16string* out);

}  // namespace unicode

// MD5 of `length` bytes of `text` as 32 lower-case hex digits and a NUL,
// written to the caller's 33-byte `output`, which is returned.
char* Md5Hex(const char* text, int32_t length, char* output);

}  // namespace zqgroups

#endif  // ZQGROUPS_TEXT_CONVERSION_H_

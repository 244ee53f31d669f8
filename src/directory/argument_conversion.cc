/*
 * Converts between the interface's UTF-16 text and UTF-8 by calling the unicode conversion
 * functions, and puts any failure into an ErrorStatus. Arguments go wide to narrow in two passes:
 * one to size the result, one to fill it. Results go narrow to wide in one pass into a buffer of
 * fixed size. Both build their failure text from the same prefix and cut its detail to 255 bytes.
 */
#include "directory/argument_conversion.h"

#include <algorithm>
#include <new>

#include "directory/narrow_text.h"
#include "text/conversion.h"

namespace zqgroups {
namespace {

// Longest conversion detail kept in a status text.
constexpr size_t kDetailLimit = 255;
constexpr char kConversionPrefix[] = "Error encountered in wide-character conversion: ";

}  // namespace

bool ConvertArgument(const WString& argument, const char* parameterName, long failureCode,
                     std::string* narrow, ErrorStatus* status, size_t characterLimit) {
  // Building the view from c_str() stops at the first NUL, so units after an embedded NUL are
  // never converted.
  std::u16string_view source(argument.c_str());  // up to the first NUL
  if (source.size() > characterLimit) {
    size_t cut = characterLimit;
    // When the cut would leave a high surrogate without its low half, one more unit goes: with the
    // limit 255 and a high surrogate at index 254, only 254 units are converted.
    if (cut > 0 && source[cut - 1] >= 0xD800 && source[cut - 1] <= 0xDBFF) --cut;
    source = source.substr(0, cut);
  }
  const int32_t length = static_cast<int32_t>(source.size());
  std::string detail;
  unicode::ConversionStatus conversion;
  // The sizing pass has no buffer, so it is expected to return -1 with code 0 and the size it
  // needs; any other outcome is taken as a sizing failure.
  if (unicode::Utf16ToUtf8(source.data(), length, nullptr, 0, &conversion) != -1 || conversion.code != 0 ||
      conversion.requiredSize < 0) {
    detail = std::string("WCtoMB Sizing Failed: ") + parameterName + "; " + conversion.text;
  } else {
    std::string buffer;
    try {
      buffer.assign(static_cast<size_t>(conversion.requiredSize), '\0');
    } catch (const std::bad_alloc&) {
      detail = std::string("WCtoMB calloc Failed: ") + parameterName + "; " +
               "Calloc has failed to secure necessary memory";
    }
    if (detail.empty()) {
      const int32_t size = conversion.requiredSize;
      if (unicode::Utf16ToUtf8(source.data(), length, buffer.data(), size, &conversion) == -1) {
        detail = std::string("WCtoMB convert Failed: ") + parameterName + "; " + conversion.text;
      } else {
        // The required size counts a terminating NUL, which is dropped: "abc" reports 4 and leaves
        // 3 bytes.
        buffer.resize(static_cast<size_t>(size) - 1);
        *narrow = std::move(buffer);
        return true;
      }
    }
  }
  status->Set(failureCode, kConversionPrefix + std::string(CutUtf8(detail, kDetailLimit)));
  return false;
}

bool ConvertResult(std::string_view narrow, const char* valueName, long failureCode, WString* wide,
                   ErrorStatus* status, size_t narrowBufferBytes, size_t wideBufferBytes) {
  // find returns npos when there is no NUL, so the minimum keeps the whole text.
  std::string_view source(narrow.data(), std::min(narrow.size(), narrow.find('\0')));
  // With the default 256-byte buffer the text is cut to 255 bytes; a buffer size of 0 leaves
  // nothing.
  source = CutUtf8(source, narrowBufferBytes > 0 ? narrowBufferBytes - 1 : 0);
  std::u16string buffer(wideBufferBytes / 2, u'\0');
  unicode::ConversionStatus conversion;
  const int32_t units =
      unicode::Utf8ToUtf16(source.data(), static_cast<int32_t>(source.size()), buffer.data(),
                          static_cast<int32_t>(wideBufferBytes), &conversion);
  if (units == -1) {
    std::string detail = std::string("MBtoWC convert Failed: ") + valueName + "; " + conversion.text;
    status->Set(failureCode, kConversionPrefix + std::string(CutUtf8(detail, kDetailLimit)));
    return false;
  }
  buffer.resize(static_cast<size_t>(units));
  *wide = std::move(buffer);
  return true;
}

}  // namespace zqgroups

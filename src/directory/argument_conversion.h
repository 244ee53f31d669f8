// The conversions between the interface's wide text and the narrow (UTF-8)
// text of the directory and the records, with the statuses their failures
// leave.
#ifndef ZQGROUPS_DIRECTORY_ARGUMENT_CONVERSION_H_
#define ZQGROUPS_DIRECTORY_ARGUMENT_CONVERSION_H_

#include <zqgroups/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "directory/error_status.h"

namespace zqgroups {

// At most `characterLimit` UTF-16 units of `argument` (up to its first NUL,
// never splitting a surrogate pair) to UTF-8. On failure sets `failureCode`
// and the conversion message naming `parameterName` in `status`, leaves
// `narrow` unchanged and returns false.
bool ConvertArgument(const WString& argument, const char* parameterName, long failureCode,
                     std::string* narrow, ErrorStatus* status, size_t characterLimit = 255);

// `narrow` (up to its first NUL) cut to `narrowBufferBytes` - 1 bytes, then
// converted into a wide buffer of `wideBufferBytes` bytes. On failure sets
// `failureCode` and the conversion message naming `valueName` in `status`,
// leaves `wide` unchanged and returns false.
bool ConvertResult(std::string_view narrow, const char* valueName, long failureCode, WString* wide,
                   ErrorStatus* status, size_t narrowBufferBytes = 256,
                   size_t wideBufferBytes = 512);

}  // namespace zqgroups

#endif  // ZQGROUPS_DIRECTORY_ARGUMENT_CONVERSION_H_

// Building distinguished names from values.
#ifndef ZQGROUPS_DIRECTORY_DN_H_
#define ZQGROUPS_DIRECTORY_DN_H_

#include <string>
#include <string_view>

namespace zqgroups {

// `value` made literal as an attribute value of a DN (RFC 4514): `,`, `+`,
// `"`, `\`, `<`, `>`, `;`, `=`, a leading `#` or blank and a trailing blank
// are escaped with a backslash, NUL as `\00`.
std::string EscapeDnValue(std::string_view value);

}  // namespace zqgroups

#endif  // ZQGROUPS_DIRECTORY_DN_H_

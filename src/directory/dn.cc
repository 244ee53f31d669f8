/*
 * Escapes each character of one DN attribute value, putting a backslash before the special
 * characters and writing NUL as `\00`.
 */
#include "directory/dn.h"

namespace zqgroups {

std::string EscapeDnValue(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // A blank is escaped only at either end, so a value of one blank gets escaped too.
    const bool edgeBlank = c == ' ' && (i == 0 || i + 1 == value.size());
    if (c == '\0') {
      out += "\\00";
      continue;
    }
    if (c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' ||
        c == '=' || edgeBlank || (c == '#' && i == 0)) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

}  // namespace zqgroups

// DN values: the first RDN's value lies inside the DN; an escaped value
// never holds an unescaped separator.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "directory/dn.h"
#include "directory/narrow_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view value = zqgroups::FirstRdnValue(text);
  if (!value.empty() && (value.data() < text.data() || value.data() + value.size() > text.data() + text.size())) {
    __builtin_trap();
  }
  const std::string escaped = zqgroups::EscapeDnValue(text);
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\') {
      ++i;  // the escaped character
    } else if (escaped[i] == ',' || escaped[i] == '+' || escaped[i] == ';' || escaped[i] == '\0') {
      __builtin_trap();
    }
  }
  return 0;
}

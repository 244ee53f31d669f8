// UTF-8 and UTF-16 conversions and cuts: valid text goes round unchanged,
// cuts never split a sequence, upper-casing keeps multibyte sequences.
#include <zqgroups/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "directory/narrow_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view narrow(reinterpret_cast<const char*>(data), size);
  WString wide;
  if (zqgroups::FromUtf8(narrow, &wide)) {
    std::string back;
    if (!zqgroups::ToUtf8(wide, &back) || back != narrow) __builtin_trap();
  }
  for (size_t limit : {size_t{0}, size_t{1}, size_t{50}, size_t{80}, size / 2}) {
    const std::string_view cut = zqgroups::CutUtf8(narrow, limit);
    if (cut.size() > limit || cut != narrow.substr(0, cut.size())) __builtin_trap();
    WString ignored;
    if (zqgroups::FromUtf8(narrow, &ignored) && !zqgroups::FromUtf8(cut, &ignored)) {
      __builtin_trap();  // a cut of valid text is valid
    }
  }
  if (zqgroups::AsciiUpper(narrow).size() != narrow.size()) __builtin_trap();
  // The same bytes read as UTF-16 units.
  const std::u16string_view units(reinterpret_cast<const char16_t*>(data), size / 2);
  std::string utf8;
  if (zqgroups::ToUtf8(units, &utf8)) {
    WString again;
    if (!zqgroups::FromUtf8(utf8, &again) || again != units) __builtin_trap();
  }
  return 0;
}

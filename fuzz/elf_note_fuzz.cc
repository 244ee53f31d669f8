// The ELF note reader over arbitrary bytes: never reads outside the module.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/elf_note.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zqgroups::MemoryByteSource module(
      std::string_view(reinterpret_cast<const char*>(data), size));
  std::string version;
  zqgroups::ReadPackageVersion(module, &version);
  return 0;
}

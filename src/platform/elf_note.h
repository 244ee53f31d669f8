// Reading the package metadata note of an ELF module.
#ifndef ZQGROUPS_PLATFORM_ELF_NOTE_H_
#define ZQGROUPS_PLATFORM_ELF_NOTE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace zqgroups {

// Random access to the bytes of a module.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies `length` bytes at `offset` into `out`; false when they are not
  // all there.
  virtual bool Read(uint64_t offset, uint64_t length, void* out) const = 0;
};

// A ByteSource over bytes in memory; `bytes` must outlive it.
class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::string_view bytes) : bytes_(bytes) {}
  bool Read(uint64_t offset, uint64_t length, void* out) const override;

 private:
  std::string_view bytes_;
};

// Finds the package metadata note (owner "FDO", type 0xcafe1a7e, a JSON
// object) of the ELF module in `module` and returns its "version" field.
// False when the module is not ELF, is damaged, or has no such note or
// field. Reads only the headers and the note sections.
bool ReadPackageVersion(const ByteSource& module, std::string* version);

}  // namespace zqgroups

#endif  // ZQGROUPS_PLATFORM_ELF_NOTE_H_

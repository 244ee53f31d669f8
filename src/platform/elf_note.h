// Reading the package metadata note of an ELF module.
#ifndef ZQGROUPS_PLATFORM_ELF_NOTE_H_
#define ZQGROUPS_PLATFORM_ELF_NOTE_H_

#include <string>
#include <string_view>

namespace zqgroups {

// Finds the package metadata note (owner "FDO", type 0xcafe1a7e, a JSON
// object) in the ELF image `image` and returns its "version" field. False
// when the image is not ELF, is damaged, or has no such note or field.
// Never reads outside `image`.
bool ReadPackageVersion(std::string_view image, std::string* version);

}  // namespace zqgroups

#endif  // ZQGROUPS_PLATFORM_ELF_NOTE_H_

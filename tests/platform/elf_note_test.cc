/*
 * Tests ReadPackageVersion against two built modules, one carrying the package-version note and
 * one without it. Each test also checks that Env::Default()->ReadModuleVersion agrees, including
 * for a path that does not exist. A third test feeds empty, non-ELF, truncated and header-damaged
 * images to the reader: it must not crash on any of them, and it must return false where the test
 * checks the result.
 */
#include "platform/elf_note.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/env.h"

namespace zqgroups {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The file is read in binary mode; a missing file gives an empty string, which the assertions
  // that follow reject.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ElfNote, ReadsTheLibrarysPackageVersion) {
  std::string version;
  const std::string image = ReadAll(ZQ_VERSIONED_MODULE);
  ASSERT_TRUE(ReadPackageVersion(MemoryByteSource(image), &version));
  EXPECT_EQ(version, ZQ_PROJECT_VERSION);
  EXPECT_EQ(Env::Default()->ReadModuleVersion(ZQ_VERSIONED_MODULE, &version),
            ModuleVersion::kFound);
}

TEST(ElfNote, ModuleWithoutTheNoteHasNoVersion) {
  std::string version = "unchanged";
  const std::string image = ReadAll(ZQ_UNVERSIONED_MODULE);
  EXPECT_FALSE(ReadPackageVersion(MemoryByteSource(image), &version));
  // A failed read must leave the output string as it was.
  EXPECT_EQ(version, "unchanged");
  EXPECT_EQ(Env::Default()->ReadModuleVersion(ZQ_UNVERSIONED_MODULE, &version),
            ModuleVersion::kNotFound);
  EXPECT_EQ(Env::Default()->ReadModuleVersion("/nonexistent/module.so", &version),
            ModuleVersion::kUnreadable);
}

TEST(ElfNote, DamagedImagesAreRejectedSafely) {
  const std::string image = ReadAll(ZQ_VERSIONED_MODULE);
  ASSERT_GT(image.size(), 4096u);
  std::string version;
  EXPECT_FALSE(ReadPackageVersion(MemoryByteSource(""), &version));
  EXPECT_FALSE(ReadPackageVersion(MemoryByteSource("not an ELF file at all"), &version));
  // Every prefix of the file, and the file with its section table damaged.
  for (size_t length = 0; length < image.size(); length += 97) {
    // The results for prefixes are not checked: each truncated image, of length 0, 97, 194 and so
    // on, only has to be read without a crash.
    ReadPackageVersion(MemoryByteSource(std::string_view(image).substr(0, length)), &version);
  }
  std::string damaged = image;
  // Bytes 0x20 through 0x3f are set to 0xff, and the reader must reject the result.
  for (size_t at = 0x20; at < 0x40; ++at) damaged[at] = '\xff';
  EXPECT_FALSE(ReadPackageVersion(MemoryByteSource(damaged), &version));
}

}  // namespace
}  // namespace zqgroups

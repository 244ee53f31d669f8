/*
 * Finds a package version in the note sections of an ELF module read through a ByteSource.
 * ReadPackageVersion checks the identification bytes and picks the 32- or 64-bit header types.
 * VersionInSections walks the section headers and loads each note section of at most 64 KiB.
 * VersionInNotes scans that section's note records for the package owner and type, and JsonVersion
 * pulls the string out of the note's JSON text.
 */
#include "platform/elf_note.h"

#include <elf.h>

#include <cstdint>
#include <cstring>

namespace zqgroups {
namespace {

constexpr uint32_t kPackageNoteType = 0xcafe1a7e;
constexpr char kPackageNoteOwner[] = "FDO";
// Package notes are small; a larger note section is not read.
constexpr uint64_t kNoteSectionLimit = 64 * 1024;
constexpr uint64_t kSectionCountLimit = 65535;

// Reads a T at `offset` of `image`; false when it would not fit.
template <typename T>
bool ReadAt(std::string_view image, uint64_t offset, T* out) {
  // Written so that offset + sizeof(T) is never computed and cannot overflow.
  if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
  std::memcpy(out, image.data() + offset, sizeof(T));
  return true;
}

template <typename T>
bool ReadAt(const ByteSource& module, uint64_t offset, T* out) {
  return module.Read(offset, sizeof(T), out);
}

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8.
uint64_t Align4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// The "version" string of a flat JSON object. Escaped quotes and
// backslashes are unescaped; other escapes are kept as written.
bool JsonVersion(std::string_view json, std::string* version) {
  const std::string_view key = "\"version\"";
  // Takes the first occurrence of the quoted key anywhere in the text.
  size_t at = json.find(key);
  if (at == std::string_view::npos) return false;
  at += key.size();
  while (at < json.size() && (json[at] == ' ' || json[at] == '\t' || json[at] == '\n')) ++at;
  if (at >= json.size() || json[at] != ':') return false;
  ++at;
  while (at < json.size() && (json[at] == ' ' || json[at] == '\t' || json[at] == '\n')) ++at;
  if (at >= json.size() || json[at] != '"') return false;
  std::string value;
  // Example: the text "1.2\"a" gives 1.2"a, and \n stays as a backslash and n. A string with no
  // closing quote gives false.
  for (++at; at < json.size(); ++at) {
    char c = json[at];
    if (c == '"') {
      *version = std::move(value);
      return true;
    }
    if (c == '\\' && at + 1 < json.size() && (json[at + 1] == '"' || json[at + 1] == '\\')) {
      c = json[++at];
    }
    value += c;
  }
  return false;
}

// Walks the notes of one note section.
bool VersionInNotes(std::string_view notes, std::string* version) {
  uint64_t at = 0;
  // 12 bytes hold the name size, description size and type. Fewer remaining bytes, such as
  // trailing padding, end the walk.
  while (at + 12 <= notes.size()) {
    uint32_t nameSize = 0, descSize = 0, type = 0;
    ReadAt(notes, at, &nameSize);
    ReadAt(notes, at + 4, &descSize);
    ReadAt(notes, at + 8, &type);
    const uint64_t nameAt = at + 12;
    const uint64_t descAt = nameAt + Align4(nameSize);
    const uint64_t next = descAt + Align4(descSize);
    // The description must lie wholly inside the section. `next` may pass the end by up to 3
    // bytes, so a last note without final padding is accepted.
    if (descAt > notes.size() || next > notes.size() + 3 || descAt + descSize > notes.size()) {
      return false;
    }
    const std::string_view name = notes.substr(nameAt, nameSize);
    // Compares 4 bytes, the owner text plus its terminating NUL, so only a name size of 4 matches.
    if (type == kPackageNoteType && name == std::string_view(kPackageNoteOwner, 4)) {
      std::string_view desc = notes.substr(descAt, descSize);
      // Drops any NUL padding after the JSON.
      if (const size_t nul = desc.find('\0'); nul != std::string_view::npos) {
        desc = desc.substr(0, nul);
      }
      // The first matching note decides; a match without a version field ends the search with
      // false.
      return JsonVersion(desc, version);
    }
    at = next;
  }
  return false;
}

template <typename Ehdr, typename Shdr>
bool VersionInSections(const ByteSource& module, std::string* version) {
  Ehdr header;
  // A different entry size means a layout this code cannot read.
  if (!ReadAt(module, 0, &header) || header.e_shentsize != sizeof(Shdr) ||
      header.e_shnum > kSectionCountLimit) {
    return false;
  }
  for (uint64_t i = 0; i < header.e_shnum; ++i) {
    Shdr section;
    if (!ReadAt(module, header.e_shoff + i * sizeof(Shdr), &section)) return false;
    // Non-note sections and oversized note sections are skipped, not treated as damage.
    if (section.sh_type != SHT_NOTE || section.sh_size > kNoteSectionLimit) continue;
    std::string notes(static_cast<size_t>(section.sh_size), '\0');
    // A note section that cannot be read is skipped, and the walk goes on to the next section.
    if (!module.Read(section.sh_offset, section.sh_size, notes.data())) continue;
    if (VersionInNotes(notes, version)) return true;
  }
  return false;
}

}  // namespace

bool MemoryByteSource::Read(uint64_t offset, uint64_t length, void* out) const {
  if (offset > bytes_.size() || bytes_.size() - offset < length) return false;
  std::memcpy(out, bytes_.data() + offset, static_cast<size_t>(length));
  return true;
}

bool ReadPackageVersion(const ByteSource& module, std::string* version) {
  unsigned char ident[EI_NIDENT];
  // Header fields are copied as raw bytes, so only the little-endian data encoding is accepted.
  if (!module.Read(0, EI_NIDENT, ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 ||
      ident[EI_DATA] != ELFDATA2LSB) {
    return false;
  }
  if (ident[EI_CLASS] == ELFCLASS64) {
    return VersionInSections<Elf64_Ehdr, Elf64_Shdr>(module, version);
  }
  if (ident[EI_CLASS] == ELFCLASS32) {
    return VersionInSections<Elf32_Ehdr, Elf32_Shdr>(module, version);
  }
  return false;
}

}  // namespace zqgroups

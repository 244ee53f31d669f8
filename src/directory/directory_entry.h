// One entry of a search result.
#ifndef ZQGROUPS_DIRECTORY_DIRECTORY_ENTRY_H_
#define ZQGROUPS_DIRECTORY_DIRECTORY_ENTRY_H_

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zqgroups {

// An entry's DN and the values of each attribute returned, in the server's
// order.
struct DirectoryEntry {
  std::string dn;
  std::vector<std::pair<std::string, std::vector<std::string>>> attributes;
};

// An entry as it arrives, read in place: everything it shows lives in the
// result message it was read from and is valid only until the next entry is
// read into it. Reading one entry after another into the same view costs no
// allocation once the view has grown to the largest entry.
class EntryView {
 public:
  struct Attribute {
    std::string_view name;
    std::span<const std::string_view> values;
  };

  std::string_view dn() const { return dn_; }
  size_t attribute_count() const { return attributes_.size(); }
  Attribute attribute(size_t i) const;
  // The values of `attribute` (its name compared without regard to ASCII
  // case); none when the entry came without it.
  std::span<const std::string_view> Values(std::string_view attribute) const;

  // For the reader.
  void Start(std::string_view dn);
  void AddAttribute(std::string_view name);
  void AddValue(std::string_view value);

 private:
  struct Range {
    std::string_view name;
    size_t begin = 0;
    size_t end = 0;
  };
  std::string_view dn_;
  std::vector<Range> attributes_;
  std::vector<std::string_view> values_;
};

}  // namespace zqgroups

#endif  // ZQGROUPS_DIRECTORY_DIRECTORY_ENTRY_H_

// One entry of a search result.
#ifndef ZQGROUPS_DIRECTORY_DIRECTORY_ENTRY_H_
#define ZQGROUPS_DIRECTORY_DIRECTORY_ENTRY_H_

#include <string>
#include <utility>
#include <vector>

namespace zqgroups {

// An entry's DN and the values of each attribute returned, in the server's
// order.
struct DirectoryEntry {
  std::string dn;
  std::vector<std::pair<std::string, std::vector<std::string>>> attributes;
};

}  // namespace zqgroups

#endif  // ZQGROUPS_DIRECTORY_DIRECTORY_ENTRY_H_

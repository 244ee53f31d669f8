// Checks the rule the administration server keeps: the eventual members of a
// group are the direct members of the group and of all its eventual
// sub-groups. Read through the library, as any client sees it.
#ifndef ZQGROUPS_TESTS_SERVER_CONSISTENCY_H_
#define ZQGROUPS_TESTS_SERVER_CONSISTENCY_H_

#include <zqgroups/zqgroups.h>

#include <set>
#include <string>
#include <vector>

namespace zqtest {

inline std::string Utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// One line per group (matching one of `patterns`) whose eventual members
// break the rule; empty when every group keeps it.
inline std::vector<std::string> EventualMemberMismatches(
    const std::vector<std::u16string>& patterns) {
  std::vector<std::string> mismatches;
  CZQGroupUM finder;
  std::set<std::u16string> names;
  for (const std::u16string& pattern : patterns) {
    for (const CZQGroupUM& g : finder.FindGroups(pattern)) names.insert(g.GetGroupName());
  }
  for (const std::u16string& name : names) {
    CZQGroupUM group(name);
    std::set<std::string> expected, actual, seen;
    std::vector<std::u16string> pending = {name};
    while (!pending.empty()) {
      CZQGroupUM g(pending.back());
      pending.pop_back();
      if (!seen.insert(Utf8(g.GetGroupName())).second) continue;
      for (const CZQWorkerUM& w : g.GetDirectMembers()) expected.insert(Utf8(w.GetUserNameA()));
      for (const CZQGroupUM& sub : g.GetSubGroups()) pending.push_back(sub.GetGroupName());
    }
    for (const CZQWorkerUM& w : group.GetEventualMembers()) actual.insert(Utf8(w.GetUserNameA()));
    if (expected != actual) {
      std::string line = Utf8(name) + ": expected";
      for (const std::string& e : expected) line += " " + e;
      line += "; has";
      for (const std::string& a : actual) line += " " + a;
      mismatches.push_back(line);
    }
  }
  return mismatches;
}

}  // namespace zqtest

#endif  // ZQGROUPS_TESTS_SERVER_CONSISTENCY_H_

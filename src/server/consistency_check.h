// ConsistencyCheck: reads the whole directory once and reports where its
// derived data disagrees with the facts, and repairs what has one right
// answer (zqadmind --check [--repair]).
//
// Findings, one line each, naming the groups:
//   - eventual members (uniqueMember) that are not the direct members of
//     the group and of every group below it, or are more;
//   - links recorded on one side only (SubGroup without the SuperGroup, or
//     the other way round);
//   - cycles of links, every group in them;
//   - member, owner, contact and link DNs that name no entry;
//   - requests left pending past their lease.
// Repairs go through the server's own writes (eventual members under their
// stamp), each one logged; people and groups are never deleted, and cycles
// and DNs that name no entry are left to a person.
#ifndef ZQGROUPS_SERVER_CONSISTENCY_CHECK_H_
#define ZQGROUPS_SERVER_CONSISTENCY_CHECK_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "server/change_log.h"
#include "server/group_store.h"

namespace zqgroups::server {

class ConsistencyCheck {
 public:
  using Log = std::function<void(const std::string& line)>;

  // None is owned; all outlive the check. `now`: seconds since 1970; a
  // request pending for longer than `leaseSeconds` has lost its server.
  // `entries`, when given, is a second connection to the same directory:
  // the DNs of every entry are read over it while the groups are read.
  ConsistencyCheck(GroupStore* store, ChangeLog* log, int64_t now, int64_t leaseSeconds,
                   DirectorySession* entries = nullptr);

  // Reads the directory and finds what disagrees. 0 or the directory's code.
  int Run();
  const std::vector<std::string>& findings() const { return findings_; }

  // Repairs what Run found that has one right answer, logging each repair.
  // 0 or the directory's code; run the check again to see what is left.
  int Repair(const Log& log);

 private:
  struct Group {
    std::string dn;
    std::string name;
    std::vector<std::string> explicitMembers, eventualMembers, subGroups, superGroups, owners, contacts;
    // Resolved once read: the member DNs as numbers (sorted, each once; the
    // empty DN left out) and the groups below that exist.
    std::vector<uint32_t> explicitNumbers, eventualNumbers;
    std::vector<const Group*> below;
    size_t index = 0;  // in the order of groups_
  };
  // DNs as numbers, equal when the DNs are equal without regard to ASCII case.
  class DnNumbers {
   public:
    uint32_t Of(const std::string& dn);
    const std::string& Dn(uint32_t number) const { return dns_[number]; }
    void Reserve(size_t count) { numbers_.reserve(count); }
    void Clear();

   private:
    struct FoldedHash {
      size_t operator()(std::string_view dn) const;
    };
    struct FoldedEqual {
      bool operator()(std::string_view a, std::string_view b) const;
    };
    // Keys view the DNs in dns_, whose elements never move.
    std::unordered_map<std::string_view, uint32_t, FoldedHash, FoldedEqual> numbers_;
    std::deque<std::string> dns_;
  };
  struct OneSided {
    std::string parentDN, childDN;
    bool parentLists;  // the parent lists the child; else only the child lists the parent
  };

  int ReadGroups();
  // `dns` as numbers, sorted, each once, the empty DN left out.
  std::vector<uint32_t> Numbers(const std::vector<std::string>& dns);
  void CheckMembers();
  void CheckLinks();
  void CheckCycles();
  void CheckDangling();
  void CheckPending();
  const Group* Find(const std::string& dn) const;
  std::string NameOf(const std::string& dn) const;
  // Whether the last logged request that named both groups unlinked them.
  int LastUnlinked(const OneSided& link, bool* unlinked);

  GroupStore* store_;
  ChangeLog* log_;
  DirectorySession* entries_;
  int64_t now_;
  int64_t leaseSeconds_;
  std::map<std::string, Group, DnLess> groups_;
  // Every entry of the directory is numbered first; a value numbered later
  // names no entry.
  DnNumbers numbers_;
  uint32_t entryCount_ = 0;
  std::vector<std::string> findings_;
  DnSet disagreeing_;
  std::vector<OneSided> oneSided_;
  std::vector<LogEntry> expired_;
};

}  // namespace zqgroups::server

#endif  // ZQGROUPS_SERVER_CONSISTENCY_CHECK_H_

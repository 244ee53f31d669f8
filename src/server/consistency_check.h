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
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/change_log.h"
#include "server/dn_table.h"
#include "server/group_store.h"

namespace zqgroups::server {

class ConsistencyCheck {
 public:
  using Log = std::function<void(const std::string& line)>;

  // None is owned; all outlive the check. `now`: seconds since 1970; a
  // request pending for longer than `leaseSeconds` has lost its server.
  // `entries`, when given, is a second connection to the same directory:
  // Run reads the DNs of every entry over it, on a thread of its own, while
  // it reads and checks the groups; neither connection is used by anyone
  // else meanwhile.
  ConsistencyCheck(GroupStore* store, ChangeLog* log, int64_t now, int64_t leaseSeconds,
                   DirectorySession* entries = nullptr);

  // The kind of a finding, as metrics count it: "eventual_members",
  // "one_sided_link", "cycle", "dangling_dn" or "pending_request".
  static std::string KindOf(const std::string& finding);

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
    uint32_t number = 0;  // of its DN in numbers_
    // The DNs it lists, as numbers in numbers_, as listed, the empty DN
    // left out.
    std::vector<uint32_t> explicitNumbers, subNumbers, superNumbers, ownerNumbers, contactNumbers;
    // The eventual members as read, the empty DN left out: how many, and
    // the sum of their FoldedDnHash. The values themselves are read again
    // only for a group whose sum or count is not that of the facts.
    uint64_t eventualCount = 0;
    uint64_t eventualSum = 0;
    // The existing groups it lists as sub-groups, by index in groups_.
    std::vector<size_t> below;
  };
  static constexpr size_t kNoGroup = SIZE_MAX;
  struct OneSided {
    std::string parentDN, childDN;
    bool parentLists;  // the parent lists the child; else only the child lists the parent
  };

  // The facts of one group: its members' numbers, each once, and the sum
  // of their hashes.
  struct Wanted {
    std::vector<uint32_t> numbers;
    uint64_t sum = 0;
  };

  // Reads into entryDns_, over `session`, the DN of every entry but the
  // groups (known from their own read) and the change log's entries.
  int ReadEntryDns(DirectorySession* session);
  // Reads the groups and the pending requests, and finds the findings that
  // need no entry DNs.
  int CheckGroups();
  int ReadGroups();
  // Adds the group `entry` (cn and the values the check asks for).
  void AddGroup(const EntryView& entry);
  // Links each group to the groups below it.
  void IndexGroups();
  // `dns` as numbers, in order, the empty DN left out.
  std::vector<uint32_t> Numbers(std::span<const std::string_view> dns);
  // Whether the eventual members of `group` are exactly `wanted`; when not,
  // `*missing` and `*extra` say how they differ (sorted by DN).
  int CompareEventual(const Group& group, const Wanted& wanted, bool* same, std::vector<std::string>* missing,
                      std::vector<std::string>* extra);
  int CheckMembers();
  void CheckLinks();
  void CheckCycles();
  void CheckDangling();
  void CheckPending();
  const Group* Find(std::string_view dn) const;
  // The index in groups_ of the group numbered `number`, or kNoGroup.
  size_t GroupOf(uint32_t number) const;
  // Sorts the findings from `first` on, so that each kind reads in order.
  void SortFindings(size_t first);
  std::string NameOf(const std::string& dn) const;
  // Whether the last logged request that named both groups left them
  // unlinked. One answered 1 left them as it asked; one that failed after
  // its checks (30102) left them as it found them, which its checks say (an
  // add found no link, a remove found one); refusals say nothing. `failed`:
  // that request failed. With no such request, the link stays.
  int LastUnlinked(const OneSided& link, bool* unlinked, bool* failed);

  GroupStore* store_;
  ChangeLog* log_;
  DirectorySession* entries_;
  int64_t now_;
  int64_t leaseSeconds_;
  // Every group, in the order the directory gave them.
  std::vector<Group> groups_;
  // Group DNs and the DNs the groups list, as numbers; groupOf_[n] is the
  // index in groups_ of the group numbered n (kNoGroup: none).
  DnTable numbers_;
  std::vector<size_t> groupOf_;
  // The DN of every entry below the base.
  DnTable entryDns_;
  std::vector<std::string> findings_;
  DnSet disagreeing_;
  // The groups of every cycle: never recomputed, left to a person.
  DnSet cyclic_;
  std::vector<OneSided> oneSided_;
  std::vector<LogEntry> expired_;
};

}  // namespace zqgroups::server

#endif  // ZQGROUPS_SERVER_CONSISTENCY_CHECK_H_

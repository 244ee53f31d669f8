// GroupStore: the administration server's reads and writes of group and
// worker entries, and the upkeep of each group's eventual members.
//
// Eventual members (uniqueMember) are derived data: the direct members
// (ExplicitMember) of a group and of all its eventual sub-groups. They are
// always computed from those facts, never from another group's derived
// list, and written under an optimistic lock: every write of a group's
// eventual members raises its zqMembershipStamp and is made only while the
// stamp read before the facts is still there (LDAP assertion control). A
// change that lands between the read and the write makes the write fail,
// and it is computed again, so concurrent changes from any number of
// servers never lose an update.
#ifndef ZQGROUPS_SERVER_GROUP_STORE_H_
#define ZQGROUPS_SERVER_GROUP_STORE_H_

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "changerules/change_rules.h"
#include "directory/directory_session.h"

namespace zqgroups::server {

// Attributes of a group entry.
inline constexpr char kSubGroup[] = "SubGroup";
inline constexpr char kSuperGroup[] = "SuperGroup";
inline constexpr char kExplicitMember[] = "ExplicitMember";
inline constexpr char kEventualMember[] = "uniqueMember";

// The attribute of a group entry that lists the people of `relation`.
inline const char* RelationAttribute(PersonRelation relation) {
  switch (relation) {
    case PersonRelation::kContact:
      return "contactusername";
    case PersonRelation::kDirectMember:
      return kExplicitMember;
    case PersonRelation::kEventualMember:
      return kEventualMember;
    case PersonRelation::kOwner:
      break;
  }
  return "owner";
}
inline constexpr char kStamp[] = "zqMembershipStamp";
// The auxiliary class of the attributes above. Groups are found by their
// structural class, groupOfUniqueNames, whether they carry it or not (a
// group made before zqgroups gets it with the first write that needs it).
inline constexpr char kGroupClass[] = "zqGroup";
// The end of a direct membership: "TIME DN", TIME in generalized time (UTC).
inline constexpr char kMemberUntil[] = "zqMemberUntil";

// The zqMemberUntil value of `memberDN`'s membership ending at `time`.
std::string MemberEndValue(const std::string& time, const std::string& memberDN);
// Splits a zqMemberUntil value; false when it is not one.
bool SplitMemberEnd(const std::string& value, std::string* time, std::string* memberDN);

// DNs compared without regard to ASCII case.
struct DnLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using DnSet = std::set<std::string, DnLess>;
// Whether `a` and `b` hold the same DNs, without regard to ASCII case.
bool SameDns(const DnSet& a, const DnSet& b);

class GroupStore {
 public:
  GroupStore(DirectorySession* session, std::string baseDN);

  // Every call returns 0 or the directory's code; session().message() says
  // more. The DN of the group whose cn is `name` (empty: none).
  int FindGroup(const std::string& name, std::string* dn);
  // The DN of the worker whose uid is `name` (empty: none).
  int FindWorker(const std::string& name, std::string* dn);
  // The values of `attribute` of the entry `dn`.
  int ReadValues(const std::string& dn, const char* attribute, std::vector<std::string>* values);

  // The zqMemberUntil values of `groupDN` that end `memberDN`'s membership.
  int MemberEnds(const std::string& groupDN, const std::string& memberDN, std::vector<std::string>* ends);

  // The groups reached from `start` through `link` (SuperGroup: the
  // eventual super-groups; SubGroup: the eventual sub-groups), one search per
  // level; `start` itself is not included unless a cycle leads back to it.
  int Closure(const DnSet& start, const char* link, DnSet* reached);

  // Adds `dn` and its eventual super-groups to `groups`.
  int WithAncestors(const std::string& dn, DnSet* groups);

  // Modifies the group entry `dn`. A group left without eventual members
  // gets the empty DN, which keeps the entry valid and names nobody; a
  // group without the class of the attributes written gets it.
  int ModifyGroup(const std::string& dn, std::vector<Modification> changes,
                  const WriteOptions& options = WriteOptions{"", true, {}, nullptr});

  // Writes `changes` to the group `dn` under its stamp, raising it: a
  // write fenced off by repair (Fence) fails instead of landing after it.
  // A stamp raised meanwhile by another writer is read again and the write
  // tried again. kLdapNoSuchObject when the group is gone.
  int WriteFenced(const std::string& dn, const std::vector<Modification>& changes);

  // A change of one worker's direct membership of one group, written with
  // the eventual members it makes: `changes` to the entry `dn`.
  struct MemberFact {
    std::string dn;
    std::vector<Modification> changes;
    bool adding = true;  // the worker becomes a direct member (else leaves)
  };
  // Brings the eventual members of `groups` up to date for the one worker
  // `memberDN`, after a change of that worker's direct memberships - or
  // with `fact`, making that change: its group is written first, its fact
  // and eventual members in one write, and `*factWritten` says whether that
  // write was made (a failure after it leaves the change applied but not
  // settled). Each group gets one write, under its stamp.
  // Once its writes are made, the worker's facts are read again; when they
  // changed meanwhile (another server's change of the same worker in
  // another group), every group is settled once more from them.
  int SettleMember(const DnSet& groups, const std::string& memberDN, const MemberFact* fact = nullptr,
                   bool* factWritten = nullptr);
  // Computes the eventual members of each of `groups` afresh and writes
  // the difference, after a change of links; a group whose facts below
  // changed while it was computed is computed again.
  int Recompute(const DnSet& groups);
  // The groups of `groups` whose eventual members are not the direct
  // members of the group and of every group below it, added to
  // `disagreeing`. Reads only; a group gone is passed over.
  int Verify(const DnSet& groups, DnSet* disagreeing);
  // Raises the stamp of each of `groups`, so that a write made under an
  // earlier stamp - one a stopped server sent just before it stopped, which
  // the directory may still be applying - fails instead of landing after
  // the repair that follows. A group gone is passed over.
  int Fence(const DnSet& groups);

  // For tests only: runs once a settle of one worker, or a computation of
  // one group, has read the facts, before it writes.
  void set_after_facts_read(std::function<void()> hook) { afterFactsRead_ = std::move(hook); }
  // For tests only: makes the write of a settle's fact (passed in) and
  // returns what the writer is told of it, as a directory that times out
  // before or after applying it would.
  using FactWrite = std::function<int(const std::function<int()>& write)>;
  void set_fact_write(FactWrite hook) { factWrite_ = std::move(hook); }

  DirectorySession& session() { return *session_; }
  const std::string& base_dn() const { return baseDN_; }

 private:
  struct Stamped {
    std::string dn;
    std::string stamp;  // empty when the group has none yet
  };
  // Reads the stamp of each group.
  int ReadStamps(const DnSet& groups, std::vector<Stamped>* out);
  // The stamp of each of `groups`, and which of them list `memberDN` and
  // which the empty DN as an eventual member.
  int ReadMembership(const DnSet& groups, const std::string& memberDN, std::vector<Stamped>* stamps,
                     DnSet* listing, DnSet* empty);
  // Writes `changes` and the raised stamp under the lock of `group`.
  int WriteLocked(const Stamped& group, std::vector<Modification> changes);
  // The groups that list `memberDN` as a direct member.
  int ListingGroups(const std::string& memberDN, DnSet* groups);
  // The eventual members of `dn` from the facts, and the stamps of the
  // groups below it, read before their facts.
  int ComputeMembers(const std::string& dn, DnSet* members, std::vector<Stamped>* below);
  // Whether every group of `read` still has the stamp read.
  int StampsKept(const std::vector<Stamped>& read, bool* kept);
  // Computes and writes the eventual members of `dn`; `*done` is false
  // when it must be done again (a write or a fact below came between).
  int RecomputeOne(const std::string& dn, bool* done);

  DirectorySession* session_;
  std::string baseDN_;
  std::function<void()> afterFactsRead_;
  FactWrite factWrite_;
};

}  // namespace zqgroups::server

#endif  // ZQGROUPS_SERVER_GROUP_STORE_H_

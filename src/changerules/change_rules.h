// The rules a change must pass before it is made: the requester's
// privileges and what must and must not exist, in the order they are asked,
// with the system's own codes and texts. They work on narrow (UTF-8) text
// over DirectoryReads, which the caller plugs in: the library its per-call
// connection, before it sends a record; zqadmind its own session, below its
// base, before it writes.
#ifndef ZQGROUPS_CHANGERULES_CHANGE_RULES_H_
#define ZQGROUPS_CHANGERULES_CHANGE_RULES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "changerequest/request_table.h"

namespace zqgroups {

// The organisational unit anyone may create groups in.
inline constexpr char kDefaultUnit[] = "zqgroups";

// The group whose eventual members are the administrators.
inline constexpr char kAdministratorsGroup[] = "ZQ_GROUPS_ADMINISTRATORS";

// The relations between a group and people.
enum class PersonRelation { kContact, kDirectMember, kEventualMember, kOwner };
// The relations between a group and other groups.
enum class GroupLink { kSubGroup, kSuperGroup };

// The relation a person request of the request table changes.
PersonRelation RelationOf(RequestPerson person);

// Whether `upper` (a name in upper case) is made only of the characters a
// new group's name may hold: A-Z, 0-9, '.' and '_'.
bool IsWellFormedGroupName(std::string_view upper);

// The status that says `user` is not a `relation` of `group`.
std::pair<long, std::string> NotRelatedStatus(PersonRelation relation, std::string_view user,
                                             std::string_view group);

// What the rules ask of the directory. Every question answers 1 (yes) or
// anything else (no, or it could not be asked), leaving the status that
// says why; the status is the reads' to keep and the caller's to report.
class DirectoryReads {
 public:
  virtual ~DirectoryReads() = default;

  virtual void SetStatus(long code, const std::string& text) = 0;
  virtual void ResetStatus() = 0;

  // `user` a worker of the domain.
  virtual long IsValidWorker(const std::string& user) = 0;
  // `group` names a group.
  virtual long IsValidGroup(const std::string& group) = 0;
  // `user` is a `relation` of `group`.
  virtual long IsRelated(PersonRelation relation, const std::string& group, const std::string& user) = 0;
  virtual long IsAdministrator(const std::string& user) = 0;
  // `group` has no contacts.
  virtual long IsPublicGroup(const std::string& group) = 0;
  // The DN of the group named `name`; empty, with the status, for none.
  virtual std::string GroupDN(const std::string& name) = 0;
  // `group` lists `dn` as a `link`.
  virtual long IsLinked(GroupLink link, const std::string& group, const std::string& dn) = 0;
  // The group `dn` is a direct or eventual super-group of `group`.
  virtual long IsEventualSuperGroup(const std::string& group, const std::string& dn) = 0;
  // How many super-groups `group` has.
  virtual size_t SuperGroupCount(const std::string& group) = 0;
  // `name` may name a new group: well formed and not taken.
  virtual long IsValidNewGroupName(const std::string& name) = 0;
  virtual long IsValidCompanyNumber(const std::string& number) = 0;
  // The answer to a change asked without access (kStatusNoAccess, or why
  // the question could not be asked); `checkDomain`: the domain is asked
  // for first.
  virtual long NoAccess(bool resetStatus, bool checkDomain) = 0;
  virtual int64_t NowSeconds() = 0;
};

// The rules of the changes of one group, for one requester. Each check
// returns 1 when the change may be made, with `record` holding its values
// as the record carries them (names upper case, an end as generalized
// time); otherwise 0, or kStatusNoAccess, with the status on the reads.
class ChangeRules {
 public:
  // `group`: the group's name as stored (upper case, at most 80 bytes; may
  // be empty where a change names no group); `requester` upper case;
  // `accessGranted`: the requester has proved who it is.
  ChangeRules(DirectoryReads* reads, std::string group, std::string requester, bool accessGranted);

  // Arguments are narrow text as the caller gave them.
  long AddMember(PersonRelation relation, const std::string& user, std::vector<std::string>* record);
  long AddMemberUntil(const std::string& user, const std::string& until, std::vector<std::string>* record);
  long DeleteMember(PersonRelation relation, const std::string& user, std::vector<std::string>* record);
  long AddSubGroup(const std::string& name, std::vector<std::string>* record);
  long RemoveSubGroup(const std::string& name, std::vector<std::string>* record);
  long DeleteSubGroup(const std::string& name, std::vector<std::string>* record);
  long CreateSubGroup(const std::string& name, const std::string& unit, std::vector<std::string>* record);
  long ModifyGroup(const std::string& newName, const std::string& displayName, const std::string& companyNumber,
                   const std::string& unit, std::vector<std::string>* record);
  long SetDescription(const std::string& description, std::vector<std::string>* record);
  long SetGenericAttribute(const std::string& attribute, const std::string& value,
                           std::vector<std::string>* record);
  // The flags: kSetMailAliased, kClearMailAliased, kSetExchangeSync,
  // kClearExchangeSync. `resetStatus`: a refusal for want of access leaves
  // no earlier status.
  long SetFlag(RequestKind kind, bool resetStatus, std::vector<std::string>* record);

  // The check of a record's request: `values` as the record carries them
  // (the first the group, already given to the constructor).
  long Check(RequestKind kind, const std::vector<std::string>& values, std::vector<std::string>* record);

 private:
  // The group must exist and the requester hold one of the rights of
  // request `kind`; with `refuse`, a refusal says so (30035).
  long Allowed(RequestKind kind, bool refuse = true);
  // 1 when the requester has one of `rights`, asked in order; otherwise the
  // last answer, with status 30035 when `refuse` is set.
  long HasRight(std::span<const Right> rights, bool refuse);

  DirectoryReads* reads_;
  std::string group_;
  std::string requester_;
  bool accessGranted_;
};

}  // namespace zqgroups

#endif  // ZQGROUPS_CHANGERULES_CHANGE_RULES_H_

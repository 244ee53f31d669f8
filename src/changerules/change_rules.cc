/*
 * Decides whether a requested group change may be made by asking DirectoryReads questions in a
 * fixed order, leaving a status there whenever it refuses. Most checks first validate the named
 * user or group, then answer through NoAccess when the requester has no access, then require one
 * of the request's rights through Allowed and HasRight. Only on success do they fill `record` with
 * cut, upper-cased fields. Check sends a record's values to the matching check by the request
 * table's family. Words ties each person relation to its status codes, texts and request kinds.
 */
#include "changerules/change_rules.h"

#include <algorithm>

#include "directory/narrow_text.h"
#include "directory/status_codes.h"
#include "text/utc_time.h"

namespace zqgroups {
namespace {

// Byte limit for the organisational unit text in CreateSubGroup.
constexpr size_t kTextLimit = 255;
constexpr char kNoPrivilege[] = "Insufficient privilege or group protection violation.";

// Per-relation data: the not-related code and word used by NotRelatedStatus, the already-related
// code and text used by AddMember, and the request kinds whose rights AddMember and DeleteMember
// check.
struct RelationWords {
  long notRelatedCode;
  const char* word;
  long alreadyCode;
  const char* alreadyText;
  RequestKind add;
  RequestKind remove;
};

const RelationWords& Words(PersonRelation relation) {
  // Rows follow the order of PersonRelation's enumerators, because the array is indexed by the
  // enum's value; reordering either one breaks the mapping. The eventual-member row has no
  // already-related code and borrows the member request kinds.
  static const RelationWords kWords[] = {
      {kStatusNotContact, "contact", kStatusAlreadyContact, " is already a contact of ", RequestKind::kAddContact,
       RequestKind::kDeleteContact},
      {kStatusNotDirectMember, "direct member", kStatusAlreadyDirectMember, " is already a direct member of ",
       RequestKind::kAddMember, RequestKind::kDeleteMember},
      {kStatusNotEventualMember, "eventual member", 0, "", RequestKind::kAddMember, RequestKind::kDeleteMember},
      {kStatusNotOwner, "owner", kStatusAlreadyOwner, " is already an owner of ", RequestKind::kAddOwner,
       RequestKind::kDeleteOwner},
  };
  return kWords[static_cast<int>(relation)];
}

// Record fields are cut by CutUtf8 to the name limits, then upper-cased by AsciiUpper, so names in
// records compare with the upper-case group_ and requester_.
std::string UserField(const std::string& user) { return AsciiUpper(CutUtf8(user, kUserNameLimit)); }
std::string GroupField(const std::string& name) { return AsciiUpper(CutUtf8(name, kGroupNameLimit)); }

}  // namespace

// Any person other than a contact or an owner maps to a direct member.
PersonRelation RelationOf(RequestPerson person) {
  if (person == RequestPerson::kContact) return PersonRelation::kContact;
  if (person == RequestPerson::kOwner) return PersonRelation::kOwner;
  return PersonRelation::kDirectMember;
}

// An empty name passes, because all_of over nothing is true; lower-case letters fail, so callers
// upper-case first.
bool IsWellFormedGroupName(std::string_view upper) {
  return std::all_of(upper.begin(), upper.end(), [](char c) {
    return c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
  });
}

// For example, kOwner with user JSMITH and group ENG gives kStatusNotOwner and "JSMITH is not a
// valid owner of group ENG."
std::pair<long, std::string> NotRelatedStatus(PersonRelation relation, std::string_view user,
                                             std::string_view group) {
  const RelationWords& words = Words(relation);
  return {words.notRelatedCode,
          std::string(user) + " is not a valid " + words.word + " of group " + std::string(group) + "."};
}

ChangeRules::ChangeRules(DirectoryReads* reads, std::string group, std::string requester, bool accessGranted)
    : reads_(reads), group_(std::move(group)), requester_(std::move(requester)), accessGranted_(accessGranted) {}

// Asks each right in order and stops at the first answer of 1. Otherwise it returns the last
// answer, which may be an error rather than 0, or 0 for an empty list. With `refuse` set, the
// no-privilege status overwrites whatever status the failed questions left.
long ChangeRules::HasRight(std::span<const Right> rights, bool refuse) {
  long result = 0;
  for (Right right : rights) {
    switch (right) {
      case Right::kAdministrator:
        result = reads_->IsAdministrator(requester_);
        break;
      case Right::kOwner:
        result = reads_->IsRelated(PersonRelation::kOwner, group_, requester_);
        break;
      case Right::kContact:
        result = reads_->IsRelated(PersonRelation::kContact, group_, requester_);
        break;
      case Right::kPublic:
        result = reads_->IsPublicGroup(group_);
        break;
    }
    if (result == 1) return 1;
  }
  if (refuse) reads_->SetStatus(kStatusNoPrivilege, kNoPrivilege);
  return result;
}

// A group that does not exist, or cannot be asked about, returns IsValidGroup's own answer and
// status before any right is asked.
long ChangeRules::Allowed(RequestKind kind, bool refuse) {
  if (const long valid = reads_->IsValidGroup(group_); valid != 1) return valid;
  return HasRight(Row(kind).rights, refuse);
}

// Order matters: an invalid user is reported first, then an existing relation, even to a requester
// without access; the privilege check comes last.
long ChangeRules::AddMember(PersonRelation relation, const std::string& user, std::vector<std::string>* record) {
  const RelationWords& words = Words(relation);
  const std::string field = UserField(user);
  if (const long worker = reads_->IsValidWorker(user); worker != 1) return worker;
  // Only an answer of exactly 1 counts as related; any other answer, including an error, lets the
  // add go on.
  if (reads_->IsRelated(relation, group_, user) == 1) {
    reads_->SetStatus(words.alreadyCode, field + words.alreadyText + group_ + ".");
    return 0;
  }
  // With checkDomain false, the domain is not asked for first.
  if (!accessGranted_) return reads_->NoAccess(true, false);
  if (const long allowed = Allowed(words.add); allowed != 1) return allowed;
  *record = {group_, field};
  return 1;
}

// The end is checked before the user or the requester: text that does not parse, or any time at or
// before NowSeconds, is refused with kStatusEndNotValid. An end equal to the current second counts
// as passed. Unlike AddMember, an existing membership is not checked.
long ChangeRules::AddMemberUntil(const std::string& user, const std::string& until,
                                 std::vector<std::string>* record) {
  int64_t end = 0;
  if (!ParseEndTime(until, &end)) {
    reads_->SetStatus(kStatusEndNotValid, until +
                                              " is not a valid end of membership: give "
                                              "YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC).");
    return 0;
  }
  if (end <= reads_->NowSeconds()) {
    reads_->SetStatus(kStatusEndNotValid, IsoTime(end) + " has passed.");
    return 0;
  }
  if (const long worker = reads_->IsValidWorker(user); worker != 1) return worker;
  if (!accessGranted_) return reads_->NoAccess(true, false);
  if (const long allowed = Allowed(RequestKind::kAddMemberUntil); allowed != 1) return allowed;
  *record = {group_, UserField(user), GeneralizedTime(end)};
  return 1;
}

// The user must be valid and already related; when either fails, that answer and its status are
// returned before access is checked.
long ChangeRules::DeleteMember(PersonRelation relation, const std::string& user,
                               std::vector<std::string>* record) {
  if (const long worker = reads_->IsValidWorker(user); worker != 1) return worker;
  if (const long member = reads_->IsRelated(relation, group_, user); member != 1) return member;
  if (!accessGranted_) return reads_->NoAccess(true, false);
  if (const long allowed = Allowed(Words(relation).remove); allowed != 1) return allowed;
  *record = {group_, UserField(user)};
  return 1;
}

// A group cannot be its own subgroup (names are compared after upper-casing). It also cannot take
// a group that is above it, which would make a cycle, or one already linked. GroupDN leaves its
// own status when the name is unknown.
long ChangeRules::AddSubGroup(const std::string& name, std::vector<std::string>* record) {
  const std::string subGroup = GroupField(name);
  if (subGroup == group_) {
    reads_->SetStatus(kStatusOwnSubGroup, subGroup + " can't be a subgroup.");
    return 0;
  }
  const std::string dn = reads_->GroupDN(name);
  if (dn.empty()) return 0;
  if (reads_->IsEventualSuperGroup(group_, dn) == 1) {
    reads_->SetStatus(kStatusIsSuperGroup, subGroup + " is a supergroup of " + group_ + " .");
    return 0;
  }
  if (reads_->IsLinked(GroupLink::kSubGroup, group_, dn) == 1) {
    reads_->SetStatus(kStatusAlreadySubGroup, subGroup + " is already a subgroup of " + group_ + " .");
    return 0;
  }
  // Only this check asks NoAccess to ask for the domain first.
  if (!accessGranted_) return reads_->NoAccess(true, true);
  if (const long allowed = Allowed(RequestKind::kAddSubGroup); allowed != 1) return allowed;
  *record = {group_, subGroup};
  return 1;
}

// Only a name that is already a direct subgroup may be unlinked; the record carries the subgroup's
// name in upper case.
long ChangeRules::RemoveSubGroup(const std::string& name, std::vector<std::string>* record) {
  const std::string subGroup = GroupField(name);
  const std::string dn = reads_->GroupDN(name);
  if (dn.empty()) return 0;
  if (reads_->IsLinked(GroupLink::kSubGroup, group_, dn) != 1) {
    reads_->SetStatus(kStatusNotSubGroup, subGroup + " is not a subgroup of " + group_ + " .");
    return 0;
  }
  if (!accessGranted_) return reads_->NoAccess(true, false);
  if (const long allowed = Allowed(RequestKind::kRemoveSubGroup); allowed != 1) return allowed;
  *record = {group_, subGroup};
  return 1;
}

// Access is checked before the empty DN, unlike the other link checks, so a requester without
// access gets NoAccess even for an unknown name.
long ChangeRules::DeleteSubGroup(const std::string& name, std::vector<std::string>* record) {
  const std::string subGroup = GroupField(name);
  const std::string dn = reads_->GroupDN(name);
  if (!accessGranted_) return reads_->NoAccess(true, false);
  if (dn.empty()) return 0;
  // Whether the requester owns the group to delete; with
  // `fewerThanTwoParents`, also whether it has fewer than two super-groups.
  // The answers leave no status.
  const auto ownsSubGroup = [&](bool* fewerThanTwoParents) {
    // The parent count is asked only when the requester does not own the subgroup. ResetStatus
    // then clears whatever status these questions left, so a later refusal starts clean.
    const bool owns = reads_->IsRelated(PersonRelation::kOwner, subGroup, requester_) == 1;
    if (!owns && fewerThanTwoParents != nullptr) *fewerThanTwoParents = reads_->SuperGroupCount(subGroup) < 2;
    reads_->ResetStatus();
    return owns;
  };
  // With no parent group, the subgroup is deleted outright: only an administrator or the
  // subgroup's owner may do it, and the record's first field is empty.
  if (group_.empty()) {
    if (reads_->IsAdministrator(requester_) != 1 && !ownsSubGroup(nullptr)) {
      reads_->SetStatus(kStatusNoPrivilege, kNoPrivilege);
      return 0;
    }
    *record = {"", subGroup};
    return 1;
  }
  if (reads_->IsLinked(GroupLink::kSubGroup, group_, dn) != 1) {
    reads_->SetStatus(kStatusNotSubGroup, name + " is not a subgroup of " + group_ + " .");
    return 0;
  }
  // The parent's validity is asked after the link, so an unlinked name is reported first.
  if (const long valid = reads_->IsValidGroup(group_); valid != 1) return valid;
  // Administrators pass with no further question. For anyone else, a non-owner of the subgroup is
  // refused when the subgroup has fewer than two parents, so a subgroup with one parent can be
  // deleted only by its owner or an administrator. Otherwise the requester must own the parent,
  // own the subgroup, or be a contact of the parent.
  if (reads_->IsAdministrator(requester_) != 1) {
    bool fewerThanTwoParents = false;
    const bool ownsSub = ownsSubGroup(&fewerThanTwoParents);
    if (!ownsSub && fewerThanTwoParents) {
      reads_->SetStatus(kStatusNoPrivilege, kNoPrivilege);
      return 0;
    }
    if (reads_->IsRelated(PersonRelation::kOwner, group_, requester_) != 1 && !ownsSub) {
      const long contact = reads_->IsRelated(PersonRelation::kContact, group_, requester_);
      // The contact answer is returned as it is, with its own status rather than the no-privilege
      // one.
      if (contact != 1) return contact;
    }
  }
  *record = {group_, subGroup};
  return 1;
}

// The new name is checked before access, so a taken or malformed name is reported even without
// access. A unit other than the default, compared ignoring ASCII case, requires the requester to
// be an eventual member of the administrators group. With no parent, anyone with access may
// create; with a parent, it must exist and the requester must hold a create right.
long ChangeRules::CreateSubGroup(const std::string& name, const std::string& unit,
                                 std::vector<std::string>* record) {
  if (const long valid = reads_->IsValidNewGroupName(name); valid != 1) return valid;
  const std::string narrowUnit(CutUtf8(unit, kTextLimit));
  if (!accessGranted_) return reads_->NoAccess(true, false);
  if (!EqualsIgnoreAsciiCase(narrowUnit, kDefaultUnit) &&
      reads_->IsRelated(PersonRelation::kEventualMember, kAdministratorsGroup, requester_) != 1) {
    reads_->SetStatus(kStatusUnitNotValid, narrowUnit + " is an invalid organizational unit.");
    return 0;
  }
  if (!group_.empty()) {
    if (const long valid = reads_->IsValidGroup(group_); valid != 1) return valid;
    if (const long allowed = HasRight(Row(RequestKind::kCreateGroup).rights, true); allowed != 1) return allowed;
  }
  *record = {group_, GroupField(name), narrowUnit};
  return 1;
}

// Empty fields are not checked and go into the record empty, and a non-empty unit other than the
// default requires an administrator. The new name goes into the record upper-cased; the other
// fields go in as given.
long ChangeRules::ModifyGroup(const std::string& newName, const std::string& displayName,
                              const std::string& companyNumber, const std::string& unit,
                              std::vector<std::string>* record) {
  const std::string name = GroupField(newName);
  // GroupField of an empty name is empty, so an empty newName skips validation.
  if (!name.empty()) {
    if (const long valid = reads_->IsValidNewGroupName(newName); valid != 1) return valid;
  }
  if (!companyNumber.empty()) {
    if (const long valid = reads_->IsValidCompanyNumber(companyNumber); valid != 1) return valid;
  }
  if (!accessGranted_) return reads_->NoAccess(false, false);
  if (!unit.empty() && !EqualsIgnoreAsciiCase(unit, kDefaultUnit) && reads_->IsAdministrator(requester_) != 1) {
    reads_->SetStatus(kStatusUnitNotValid, unit + " is an invalid organizational unit.");
    return 0;
  }
  if (const long allowed = Allowed(RequestKind::kModifyGroup); allowed != 1) return allowed;
  *record = {group_, name, displayName, companyNumber, unit};
  return 1;
}

// The description is neither checked nor cut; only access and the right are asked.
long ChangeRules::SetDescription(const std::string& description, std::vector<std::string>* record) {
  if (!accessGranted_) return reads_->NoAccess(true, false);
  if (const long allowed = Allowed(RequestKind::kSetDescription); allowed != 1) return allowed;
  *record = {group_, description};
  return 1;
}

long ChangeRules::SetGenericAttribute(const std::string& attribute, const std::string& value,
                                      std::vector<std::string>* record) {
  if (!accessGranted_) return reads_->NoAccess(false, false);
  // A refusal here keeps the owner check's own status.
  if (const long allowed = Allowed(RequestKind::kSetGenericAttribute, false); allowed != 1) return allowed;
  *record = {group_, attribute, value};
  return 1;
}

// ResetStatus runs first only when asked, and the same flag is passed on to NoAccess.
long ChangeRules::SetFlag(RequestKind kind, bool resetStatus, std::vector<std::string>* record) {
  if (resetStatus) reads_->ResetStatus();
  if (!accessGranted_) return reads_->NoAccess(resetStatus, false);
  if (const long allowed = Allowed(kind); allowed != 1) return allowed;
  *record = {group_};
  return 1;
}

// values[0] is the group, so each branch reads from index 1. The vector must hold as many values
// as the chosen check reads, for example five for ModifyGroup.
long ChangeRules::Check(RequestKind kind, const std::vector<std::string>& v, std::vector<std::string>* record) {
  const RequestRow& row = Row(kind);
  switch (row.family) {
    case RequestFamily::kPerson:
      // Adding a member with an end is an adding person request, but it needs its own check for
      // the end time.
      if (kind == RequestKind::kAddMemberUntil) return AddMemberUntil(v[1], v[2], record);
      return row.adds ? AddMember(RelationOf(row.person), v[1], record)
                      : DeleteMember(RelationOf(row.person), v[1], record);
    case RequestFamily::kLink:
      if (kind == RequestKind::kAddSubGroup) return AddSubGroup(v[1], record);
      if (kind == RequestKind::kRemoveSubGroup) return RemoveSubGroup(v[1], record);
      // Any other link kind is handled as a delete.
      return DeleteSubGroup(v[1], record);
    case RequestFamily::kCreate:
      return CreateSubGroup(v[1], v[2], record);
    case RequestFamily::kModify:
      return ModifyGroup(v[1], v[2], v[3], v[4], record);
    case RequestFamily::kAttribute:
      if (kind == RequestKind::kSetDescription) return SetDescription(v[1], record);
      if (kind == RequestKind::kSetGenericAttribute) return SetGenericAttribute(v[1], v[2], record);
      // Clearing Exchange synchronisation is the only flag whose check does not reset the status
      // first.
      return SetFlag(kind, kind != RequestKind::kClearExchangeSync, record);
    case RequestFamily::kQuery:
      // Queries change nothing, so they are never allowed here: the answer is 0 and no status is
      // set.
      break;
  }
  return 0;
}

}  // namespace zqgroups

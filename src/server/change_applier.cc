/*
 * Checks and applies group change requests against a directory store. Check confirms that every
 * field is UTF-8, that a generic attribute may be set and that the requester name is usable, runs
 * the change rule for the request's kind and fills in a canonical record. Apply then sends the
 * record through a table indexed by kind to the writer for that kind. Writers find DNs with Group
 * and write through GroupStore. Writes that span entries go through WriteTogether, partial writes
 * are undone with TakeBack, and NotWritten reports a failed undo. Link changes are serialized on
 * the shared linkChanges mutex and membership changes on a per-worker lock, and recomputation runs
 * through Settled once the link lock is released.
 */
#include "server/change_applier.h"

#include <algorithm>
#include <functional>

#include "directory/dn.h"
#include "directory/filter.h"
#include "directory/ldap_status.h"
#include "directory/narrow_text.h"
#include "directory/status_codes.h"
#include "changerequest/records.h"
#include "changerules/change_rules.h"
#include "text/conversion.h"

namespace zqgroups::server {
namespace {

// Attributes that only the server's own operations change.
constexpr const char* kNeverGeneric[] = {
    "cn",        "objectClass",  "uniqueMember", "ExplicitMember", "owner",
    "SubGroup",  "SuperGroup",   "contactusername", "member",      "zqMembershipStamp",
    "entryDN",   "structuralObjectClass",
};

// A blank field names no group.
std::string GroupField(const std::string& value) { return value == " " ? std::string() : value; }

// The never-list is checked first, so a name on it is refused even when the configured list allows
// it. Both comparisons ignore ASCII case, and an empty allowed list refuses every attribute.
bool IsAllowedGeneric(const std::string& attribute, const std::vector<std::string>& allowed) {
  for (const char* never : kNeverGeneric) {
    if (EqualsIgnoreAsciiCase(attribute, never)) return false;
  }
  return std::any_of(allowed.begin(), allowed.end(),
                     [&](const std::string& a) { return EqualsIgnoreAsciiCase(a, attribute); });
}

// Result 0 marks failure; Apply passes such an outcome through unchanged.
Outcome Refusal(long code, std::string text) { return Outcome{0, code, std::move(text)}; }


// `values` as a record carries them and its reader gives them back: a group
// left empty is a single blank.
std::vector<std::string> RecordValues(const RequestRow& row, std::vector<std::string> values) {
  // Only empty fields that the row marks as naming a group are changed.
  for (size_t i = 0; i < values.size(); ++i) {
    // For a blankEnded row, the inner positions stay empty: with row.values of 4, indexes 1 and 2
    // keep "", while 0 and 3 become " ".
    const bool blankEnded = row.blankEnded && i > 0 && i + 1 < row.values;
    if (values[i].empty() && row.names_group(i) && !blankEnded) values[i] = " ";
  }
  return values;
}

}  // namespace

// Each request's writes, in the order of RequestKind; queries have none.
// Its check is the change rule of its kind (ChangeRules::Check).
struct ChangeApplier::Handling {
  // The kind that this entry's position in the table must match.
  RequestKind kind;
  // The writer for this kind; it is null for the three query kinds.
  Outcome (ChangeApplier::*apply)(const ParsedRecord& r);
};

// Lookup is a plain array index, which holds only because the asserts below pin the table's size
// and order to RequestKind.
const ChangeApplier::Handling& ChangeApplier::HandlingOf(RequestKind kind) {
  using K = RequestKind;
  static constexpr Handling kHandlings[] = {
      {K::kAddContact, &ChangeApplier::ApplyPerson},
      {K::kAddMember, &ChangeApplier::ApplyPerson},
      {K::kAddOwner, &ChangeApplier::ApplyPerson},
      {K::kAddSubGroup, &ChangeApplier::ApplyLink},
      {K::kAddMemberUntil, &ChangeApplier::ApplyPerson},
      {K::kDeleteContact, &ChangeApplier::ApplyPerson},
      {K::kDeleteMember, &ChangeApplier::ApplyPerson},
      {K::kDeleteOwner, &ChangeApplier::ApplyPerson},
      {K::kDeleteGroup, &ChangeApplier::ApplyLink},
      {K::kRemoveSubGroup, &ChangeApplier::ApplyLink},
      {K::kCreateGroup, &ChangeApplier::ApplyCreate},
      {K::kModifyGroup, &ChangeApplier::ApplyModify},
      {K::kSetMailAliased, &ChangeApplier::ApplyAttribute},
      {K::kClearMailAliased, &ChangeApplier::ApplyAttribute},
      {K::kSetExchangeSync, &ChangeApplier::ApplyAttribute},
      {K::kClearExchangeSync, &ChangeApplier::ApplyAttribute},
      {K::kSetGenericAttribute, &ChangeApplier::ApplyAttribute},
      {K::kSetDescription, &ChangeApplier::ApplyAttribute},
      {K::kGetChangeLogEntry, nullptr},
      {K::kGetChangeStatus, nullptr},
      {K::kGetGroupChangeLog, nullptr},
  };
  // The table has one entry for each kind.
  static_assert(std::size(kHandlings) == kRequestKinds);
  // Evaluated at compile time: entry i must carry the kind whose value is i, so a reordered enum
  // fails the build.
  static_assert([] {
    for (size_t i = 0; i < std::size(kHandlings); ++i) {
      if (static_cast<size_t>(kHandlings[i].kind) != i) return false;
    }
    return true;
  }(), "handlings are in the order of RequestKind");
  return kHandlings[static_cast<size_t>(kind)];
}

// Fault hooks are installed on the store only when shared supplies them; otherwise the store keeps
// its own behaviour.
ChangeApplier::ChangeApplier(GroupStore* store, ApplierShared* shared)
    : store_(store), shared_(shared) {
  if (shared_->faultAfterFacts) store_->set_after_facts_read(shared_->faultAfterFacts);
  if (shared_->faultFactWrite) store_->set_fact_write(shared_->faultFactWrite);
}

// A null row yields no groups. For example, values {" ", "sales"} with both fields naming groups
// give {"", "SALES"}.
std::vector<std::string> ChangeApplier::NamedGroups(const ParsedRecord& r) {
  std::vector<std::string> groups;
  for (size_t i = 0; r.row != nullptr && i < r.values.size(); ++i) {
    if (r.row->names_group(i)) groups.push_back(AsciiUpper(GroupField(r.values[i])));
  }
  return groups;
}

// A fresh ServerReads on every call, so the remembered groups and status that Group and the
// refusal below use come from this check only.
Outcome ChangeApplier::Check(const ParsedRecord& record, ParsedRecord* canonical) {
  reads_ = std::make_unique<ServerReads>(store_, shared_->env);
  // Text the library sends is UTF-8; anything else is not a record of its.
  WString ignored;
  for (const std::string& field : record.values) {
    if (!unicode::ToUtf16(field, &ignored)) {
      return Refusal(kStatusMalformedRecord, "Malformed request: a field is not UTF-8 text.");
    }
  }
  // For a generic attribute request, field 1 is the attribute's name.
  if (record.row->kind == RequestKind::kSetGenericAttribute &&
      !IsAllowedGeneric(record.values[1], shared_->GenericAttributes())) {
    return Refusal(kStatusNoPrivilege, record.values[1] + " may not be set through this server.");
  }
  // The name is cut to kUserNameLimit before it is uppercased.
  const std::string requester = AsciiUpper(CutUtf8(record.requester, kUserNameLimit));
  if (requester.empty() || !IsRecordSafeName(requester)) {
    return Refusal(kStatusUserNotValid, "Specified username is not valid. ");
  }
  // The group is field 0, with a blank treated as no group, cut to kGroupNameLimit and uppercased.
  ChangeRules rules(reads_.get(), AsciiUpper(CutUtf8(GroupField(record.values[0]), kGroupNameLimit)), requester,
                    true);
  std::vector<std::string> values;
  // Any result other than 1 is a refusal. A success status here means the rule refused without a
  // directory error, so it is reported as no privilege.
  if (rules.Check(record.row->kind, record.values, &values) != 1) {
    const long status = reads_->status_code();
    std::string text = reads_->status_text();
    if (text.empty()) text = "Insufficient privilege or group protection violation.";
    return Refusal(status == kStatusSuccess ? kStatusNoPrivilege : status, text);
  }
  *canonical = record;
  canonical->requester = requester;
  canonical->values = RecordValues(*record.row, std::move(values));
  return Outcome{1, kStatusSuccess, ""};
}

Outcome ChangeApplier::Settled(const std::function<int()>& settle) {
  // The request still succeeds, but settled is false. When faultSettle is set, settle is never
  // called at all.
  if (shared_->faultSettle || settle() != 0) return Outcome{1, kStatusSuccess, "", false};
  return Outcome{1, kStatusSuccess, ""};
}

// The text includes the numeric code and the session's message, and unknown is set from
// OutcomeUnknown for that code.
Outcome ChangeApplier::DirectoryFailure(int code) {
  Outcome failure = Refusal(kStatusDirectoryNotWritten, "The directory could not be written: " +
                                                            std::to_string(code) + " " +
                                                            store_->session().message() + ".");
  failure.unknown = OutcomeUnknown(code);
  return failure;
}

bool ChangeApplier::Group(const std::string& name, std::string* dn, Outcome* failure) {
  // A group remembered by the last Check's reads is used without asking the store.
  if (reads_ != nullptr && reads_->RememberedGroup(AsciiUpper(name), dn)) return true;
  if (const int code = store_->FindGroup(name, dn); code != 0) {
    *failure = DirectoryFailure(code);
    return false;
  }
  // A successful lookup that finds no DN is a refusal rather than a directory failure.
  if (dn->empty()) *failure = Refusal(kStatusGroupNotValid, name + " is not a valid group.");
  return !dn->empty();
}

// Writes the parent's SubGroup value, then the child's SuperGroup value.
int ChangeApplier::Link(const std::string& parentDN, const std::string& childDN, bool linked,
                        bool firstSideOnly) {
  const auto op = linked ? Modification::Op::kAdd : Modification::Op::kDelete;
  const auto done = [&](int code) {
    // When adding, a value already present counts as done; when removing, a missing value does. A
    // missing entry counts as done either way.
    return code == 0 || code == kLdapNoSuchObject || code == (linked ? kLdapTypeOrValueExists : kLdapNoSuchAttribute);
  };
  // Each side under its group's stamp: a link write of a server that
  // stopped cannot land after the repair that fenced its groups.
  int code = store_->WriteFenced(parentDN, {{op, kSubGroup, {childDN}}});
  if (!done(code)) return code;
  // Stops after the parent side and reports unavailable, so callers meet a failure with half a
  // link written.
  if (firstSideOnly) return kLdapUnavailable;
  code = store_->WriteFenced(childDN, {{op, kSuperGroup, {parentDN}}});
  return done(code) ? 0 : code;
}

int ChangeApplier::TakeBack(const std::function<int()>& writes) {
  // Under faultUndo the undo fails without writing anything; otherwise the undo writes go through
  // WriteTogether like the change itself.
  return shared_->faultUndo ? kLdapUnavailable : WriteTogether(writes);
}

// The first code gives the failure; unknown also becomes true if the undo's code calls for it.
Outcome ChangeApplier::NotWritten(int code, int takenBack, const std::string& mayBeLeft) {
  Outcome failure = DirectoryFailure(code);
  failure.unknown = failure.unknown || OutcomeUnknown(takenBack);
  if (takenBack != 0) {
    // Example: "...: 51 msg." becomes "...: 51 msg; the link A -> B may be recorded on one side
    // only."
    failure.text.pop_back();  // its full stop
    failure.text += "; " + mayBeLeft + ".";
  }
  return failure;
}

// The writes may run twice: first inside a transaction, then step by step. Every caller's lambda
// therefore resets its own bookkeeping at the start.
int ChangeApplier::WriteTogether(const std::function<int()>& writes) {
  if (shared_->transactions) {
    DirectoryTransaction transaction(&store_->session());
    if (transaction.begun() == 0) {
      int code = writes();
      // A commit is attempted only when every write succeeded.
      if (code == 0) code = transaction.Commit();
      // Step by step, a link already undone or an entry already gone is no
      // reason to stop; in a transaction it fails the whole.
      const bool tolerated =
          code == kLdapNoSuchObject || code == kLdapNoSuchAttribute || code == kLdapTypeOrValueExists;
      // Any other code, including 0, is returned. Only the tolerated codes fall through and rerun
      // the writes without a transaction.
      if (!tolerated) return code;
    }
  }
  // Also reached when transactions are off or the transaction could not begin.
  return writes();
}

// Only for kinds with a writer; the query kinds have a null entry.
Outcome ChangeApplier::Apply(const ParsedRecord& r, long number) {
  Outcome outcome = (this->*HandlingOf(r.row->kind).apply)(r);
  if (outcome.result == 1) {
    // A success's text is replaced with the completion message, and its settled flag is kept.
    outcome = Outcome{1, kStatusSuccess, "Change request " + std::to_string(number) + " completed.", outcome.settled};
  }
  return outcome;
}

Outcome ChangeApplier::ApplyPerson(const ParsedRecord& r) {
  Outcome failure;
  std::string groupDN, workerDN;
  // The group must be found first; a directory error or an unknown group returns before any person
  // lookup.
  if (!Group(r.values[0], &groupDN, &failure)) return failure;
  if (const int code = store_->FindWorker(r.values[1], &workerDN); code != 0) {
    return DirectoryFailure(code);
  }
  // Field 1 names the person; no DN means no such user.
  if (workerDN.empty()) return Refusal(kStatusUserNotValid, r.values[1] + " is not a valid username.");
  const RequestRow& row = *r.row;
  const bool member = row.person == RequestPerson::kMember;
  const bool until = row.kind == RequestKind::kAddMemberUntil;
  const auto op = row.adds ? Modification::Op::kAdd : Modification::Op::kDelete;
  // Only membership changes take the per-worker lock, so two membership changes for the same
  // person cannot interleave their reads of end dates with their writes.
  std::unique_lock<std::mutex> memberLock(shared_->MemberLock(workerDN), std::defer_lock);
  if (member) memberLock.lock();
  std::vector<Modification> changes = {{op, RelationAttribute(RelationOf(row.person)), {workerDN}}};
  if (member) {
    // A membership has at most one end: the old one goes with the member,
    // or makes way for the new one.
    std::vector<std::string> ends;
    if (const int code = store_->MemberEnds(groupDN, workerDN, &ends); code != 0) return DirectoryFailure(code);
    // Existing end dates are removed in the same change: on delete they go with the member, and on
    // an add-until they make way for the new end.
    if (!ends.empty()) changes.push_back({Modification::Op::kDelete, kMemberUntil, ends});
    if (until) {
      // Field 2 holds the end, turned into a stored value for this worker by MemberEndValue.
      changes.push_back({Modification::Op::kAdd, kMemberUntil, {MemberEndValue(r.values[2], workerDN)}});
    }
  }
  const auto takenOff = [&] {
    // Another request took the person off since the checks ran.
    auto [status, text] = NotRelatedStatus(RelationOf(row.person), r.values[1], r.values[0]);
    return Refusal(status, std::move(text));
  };
  // Contacts and owners are a single modify of the group entry. A missing value means the relation
  // is already gone.
  if (!member) {
    const int code = store_->ModifyGroup(groupDN, changes);
    if (code == kLdapNoSuchAttribute) return takenOff();
    return code == 0 ? Outcome{1, kStatusSuccess, ""} : DirectoryFailure(code);
  }
  // The member and the group's eventual members in one write, then each
  // group above in one write of its own.
  DnSet affected;
  if (const int code = store_->WithAncestors(groupDN, &affected); code != 0) return DirectoryFailure(code);
  // Only the group itself is written; its ancestors are left to repair.
  if (shared_->faultSettle) affected = {groupDN};  // the groups above are left to repair
  const GroupStore::MemberFact fact{groupDN, changes, row.adds};
  bool written = false;
  const int code = store_->SettleMember(affected, workerDN, &fact, &written);
  // When nothing was written, a missing attribute means the member was already taken off. When the
  // fact was written but settling failed, the request still succeeds but is not settled.
  if (!written) return code == kLdapNoSuchAttribute ? takenOff() : DirectoryFailure(code);
  return Outcome{1, kStatusSuccess, "", code == 0 && !shared_->faultSettle};
}

Outcome ChangeApplier::ApplyLink(const ParsedRecord& r) {
  // Held from the first lookup through the cycle recheck, so no other link change runs on this
  // server between the check and the write.
  std::unique_lock<std::mutex> lock(shared_->linkChanges);
  const RequestKind kind = r.row->kind;
  Outcome failure;
  std::string parentDN, childDN;
  const std::string parent = GroupField(r.values[0]);
  // A blank parent leaves parentDN empty, which a group delete reads as removing every super-group
  // link.
  if (!parent.empty() && !Group(parent, &parentDN, &failure)) return failure;
  if (!Group(r.values[1], &childDN, &failure)) return failure;
  // The delete path takes over the lock and releases it itself.
  if (kind == RequestKind::kDeleteGroup) return ApplyDelete(parentDN, childDN, &lock);

  DnSet affected;
  // affected is the parent and all its ancestors: the groups whose eventual members change, and
  // the set used for the cycle check.
  if (int code = store_->WithAncestors(parentDN, &affected); code != 0) return DirectoryFailure(code);
  const bool linking = kind == RequestKind::kAddSubGroup;
  // Linking a group under one of its own descendants, or under itself, would close a cycle.
  if (linking && affected.count(childDN) != 0) {
    return Refusal(kStatusIsSuperGroup, r.values[1] + " is a supergroup of " + parent + " .");
  }
  if (linking && shared_->faultBeforeLink) shared_->faultBeforeLink();
  const int linked = WriteTogether([&] { return Link(parentDN, childDN, linking, shared_->faultLinkHalf); });
  if (linked != 0) {
    // The undo writes the opposite direction over both sides. Its code decides only whether the
    // text warns of a one-sided link.
    return NotWritten(linked, TakeBack([&] { return Link(parentDN, childDN, !linking); }),
                      "the link " + parent + " -> " + r.values[1] + " may be recorded on one side only");
  }
  if (linking) {
    // Another server may have linked the other way at the same moment.
    DnSet below;
    if (int code = store_->Closure({childDN}, kSubGroup, &below); code != 0) {
      return DirectoryFailure(code);
    }
    // The parent is now below the child, so a concurrent link elsewhere has closed a cycle.
    if (below.count(parentDN) != 0) {
      // Undone, or the request fails saying so (and the check reports the
      // cycle): never refused while the link stays.
      if (const int undone = TakeBack([&] { return Link(parentDN, childDN, false); }); undone != 0) {
        Outcome failure = Refusal(kStatusDirectoryNotWritten,
                                  "The directory could not be written: " + std::to_string(undone) + " " +
                                      store_->session().message() + "; the link " + parent + " -> " +
                                      r.values[1] + " closes a cycle and could not be undone.");
        failure.unknown = OutcomeUnknown(undone);
        return failure;
      }
      return Refusal(kStatusIsSuperGroup, r.values[1] + " is a supergroup of " + parent + " .");
    }
  }
  // Recomputation runs without the link lock, so other link changes are not held up by it.
  lock.unlock();
  return Settled([&] { return store_->Recompute(affected); });
}

Outcome ChangeApplier::ApplyDelete(const std::string& parentDN, const std::string& groupDN,
                                   std::unique_lock<std::mutex>* linkLock) {
  std::vector<std::string> parents, children;
  // All current super-groups of the group.
  if (int code = store_->ReadValues(groupDN, kSuperGroup, &parents); code != 0) {
    return DirectoryFailure(code);
  }
  DnSet remaining(parents.begin(), parents.end());
  // With a named parent, only that link is removed; otherwise every super-group link is.
  if (!parentDN.empty()) parents = {parentDN};
  DnSet affected;
  for (const std::string& p : parents) {
    if (int code = store_->WithAncestors(p, &affected); code != 0) return DirectoryFailure(code);
    // Example: super-groups {A, B} with parent A leave remaining {B}, so the group stays and only
    // the A link goes.
    remaining.erase(p);
  }
  // A group left without a super-group goes, with its links downwards.
  const bool deleted = remaining.empty();
  // Only a group being deleted loses its links to its children.
  if (deleted) {
    if (int code = store_->ReadValues(groupDN, kSubGroup, &children); code != 0) {
      return DirectoryFailure(code);
    }
  }
  // The links touched so far (the last perhaps on one side only), to be
  // put back if the change fails part-way.
  std::vector<std::pair<std::string, std::string>> touched;
  const int written = WriteTogether([&] {
    // Cleared because WriteTogether may run this lambda a second time.
    touched.clear();
    for (const std::string& p : parents) {
      touched.emplace_back(p, groupDN);
      if (int code = Link(p, groupDN, false, shared_->faultLinkHalf); code != 0) return code;
    }
    if (!deleted) return 0;
    for (const std::string& c : children) {
      touched.emplace_back(groupDN, c);
      if (int code = Link(groupDN, c, false); code != 0) return code;
    }
    const int code = store_->session().Delete(groupDN);
    // An entry that is already gone counts as deleted. The delete is the last step, so any earlier
    // failure leaves the entry in place.
    return code == kLdapNoSuchObject ? 0 : code;
  });
  if (written != 0) {
    // Links in touched are written back in order. A link that was never removed counts as already
    // present, so replaying it is harmless.
    const int restored = TakeBack([&] {
      for (const auto& [p, c] : touched) {
        if (int code = Link(p, c, true); code != 0) return code;
      }
      return 0;
    });
    return NotWritten(written, restored,
                      "links of " + std::string(FirstRdnValue(groupDN)) + " may be recorded on one side only");
  }
  linkLock->unlock();
  return Settled([&] { return store_->Recompute(affected); });
}

Outcome ChangeApplier::ApplyCreate(const ParsedRecord& r) {
  const std::string parent = GroupField(r.values[0]);
  const std::string& name = r.values[1];
  // An empty unit field places the group in kDefaultUnit.
  const std::string unit = r.values[2].empty() ? kDefaultUnit : r.values[2];
  Outcome failure;
  std::string parentDN, ownerDN;
  if (!parent.empty() && !Group(parent, &parentDN, &failure)) return failure;
  if (int code = store_->FindWorker(r.requester, &ownerDN); code != 0) return DirectoryFailure(code);
  const std::string unitDN = "ou=" + EscapeDnValue(unit) + "," + store_->base_dn();
  // The unit's organizational unit is created on demand, and one that already exists is fine.
  int code = store_->session().Add(unitDN, {{"objectClass", {"organizationalUnit"}}, {"ou", {unit}}});
  if (code != 0 && code != kLdapAlreadyExists) return DirectoryFailure(code);
  std::vector<std::pair<std::string, std::vector<std::string>>> entry = {
      {"objectClass", {"groupOfUniqueNames", kGroupClass}},
      {"cn", {name}},
      {kEventualMember, {""}},
  };
  // An owner is set only when the requester has a worker entry.
  if (!ownerDN.empty()) entry.push_back({"owner", {ownerDN}});
  const std::string dn = "cn=" + EscapeDnValue(name) + "," + unitDN;
  if (!parentDN.empty()) entry.push_back({kSuperGroup, {parentDN}});
  // The link lock is taken only when the new group gets a parent link.
  std::unique_lock<std::mutex> lock(shared_->linkChanges, std::defer_lock);
  if (!parentDN.empty()) lock.lock();
  // The entry and its parent's link to it, together; a new entry whose
  // parent could not be linked is taken away again.
  bool added = false;
  code = WriteTogether([&] {
    const int result = store_->session().Add(dn, entry);
    added = result == 0;
    if (result != 0 || parentDN.empty()) return result;
    if (shared_->faultLinkHalf) return kLdapUnavailable;
    return store_->ModifyGroup(parentDN, {{Modification::Op::kAdd, kSubGroup, {dn}}});
  });
  // An existing entry refuses the name, with nothing to undo.
  if (code == kLdapAlreadyExists) {
    return Refusal(kStatusNewNameNotValid, name + " is not a valid new group name.");
  }
  if (code != 0) {
    // The entry is removed only if this request added it; an entry already gone counts as removed.
    const int removed = !added ? 0 : TakeBack([&] {
      const int deleted = store_->session().Delete(dn);
      return deleted == kLdapNoSuchObject ? 0 : deleted;
    });
    return NotWritten(code, removed, "the new group " + name + " may be left without its link from " + parent);
  }
  return Outcome{1, kStatusSuccess, ""};
}

int ChangeApplier::Move(const std::string& dn, const std::string& newName, const std::string& unit,
                        const std::vector<Modification>& changes, int* takenBack) {
  // With no new name, the current first RDN value is kept.
  const std::string name = newName.empty() ? std::string(FirstRdnValue(dn)) : newName;
  const std::string rdn = "cn=" + EscapeDnValue(name);
  std::string superior;
  if (!unit.empty()) {
    superior = "ou=" + EscapeDnValue(unit) + "," + store_->base_dn();
    const int code =
        store_->session().Add(superior, {{"objectClass", {"organizationalUnit"}}, {"ou", {unit}}});
    if (code != 0 && code != kLdapAlreadyExists) return code;
  }
  const size_t comma = dn.find(',');
  // With no unit, the entry keeps its parent: substr(comma) keeps the leading comma. Example:
  // "cn=A,ou=X,dc=e" renamed to B becomes "cn=B,ou=X,dc=e".
  const std::string newDN = rdn + (superior.empty() ? dn.substr(comma) : "," + superior);
  // Links name entries by DN: every one that named the old DN follows.
  std::vector<std::pair<const char*, std::vector<DirectoryEntry>>> linked;
  // Entries that name the old DN in either link attribute are found before any write, so they can
  // be repointed after the rename.
  for (const char* link : {kSubGroup, kSuperGroup}) {
    auto& entries = linked.emplace_back(link, std::vector<DirectoryEntry>()).second;
    const int code = store_->session().Search(store_->base_dn(), filter::Equals(link, dn), {"cn"},
                                              &entries);
    if (code != 0) return code;
  }
  // The new attributes, the rename and every link that follows it, together.
  bool renamed = false;
  std::vector<std::pair<const char*, std::string>> followed;  // links that name the new DN
  const int written = WriteTogether([&] {
    renamed = false;
    followed.clear();
    if (!changes.empty()) {
      if (const int code = store_->ModifyGroup(dn, changes); code != 0) return code;
    }
    // An empty superior renames the entry in place.
    if (const int code = store_->session().Rename(dn, rdn, superior); code != 0) return code;
    renamed = true;
    if (shared_->faultLinkHalf) return kLdapUnavailable;
    for (const auto& [link, entries] : linked) {
      for (const DirectoryEntry& e : entries) {
        const int code = store_->ModifyGroup(e.dn, {{Modification::Op::kDelete, link, {dn}},
                                                    {Modification::Op::kAdd, link, {newDN}}});
        if (code != 0) return code;
        // Recorded only after each repoint succeeds, so the undo reverses exactly the links that
        // moved.
        followed.emplace_back(link, e.dn);
      }
    }
    return 0;
  });
  // No rename took place, so there is nothing to put back.
  if (written == 0 || !renamed) {
    *takenBack = 0;
    return written;
  }
  // Failed after the rename: the old name, and every link that followed
  // it, put back, so that no link names a DN that is gone.
  *takenBack = TakeBack([&] {
    for (const auto& [link, groupDN] : followed) {
      const int code = store_->ModifyGroup(groupDN, {{Modification::Op::kDelete, link, {newDN}},
                                                     {Modification::Op::kAdd, link, {dn}}});
      if (code != 0) return code;
    }
    const size_t at = dn.find(',');
    return store_->session().Rename(newDN, dn.substr(0, at), unit.empty() ? std::string() : dn.substr(at + 1));
  });
  return written;
}

Outcome ChangeApplier::ApplyModify(const ParsedRecord& r) {
  Outcome failure;
  std::string dn;
  if (!Group(r.values[0], &dn, &failure)) return failure;
  std::vector<Modification> changes;
  // Fields 2 and 3 replace displayName and companynumber only when they are non-empty.
  if (!r.values[2].empty()) changes.push_back({Modification::Op::kReplace, "displayName", {r.values[2]}});
  if (!r.values[3].empty()) changes.push_back({Modification::Op::kReplace, "companynumber", {r.values[3]}});
  int code = 0;
  // A new name (field 1) or unit (field 4) means a move, which is serialized with link changes
  // because links name groups by DN.
  if (!r.values[1].empty() || !r.values[4].empty()) {
    std::lock_guard<std::mutex> lock(shared_->linkChanges);
    int takenBack = 0;
    code = Move(dn, AsciiUpper(r.values[1]), r.values[4], changes, &takenBack);
    if (code == kLdapAlreadyExists) {
      return Refusal(kStatusNewNameNotValid, r.values[1] + " is not a valid new group name.");
    }
    if (code != 0) {
      return NotWritten(code, takenBack,
                        "links may name " + std::string(FirstRdnValue(dn)) + " by a DN that is gone");
    }
  } else if (!changes.empty()) {
    // Attribute-only changes need no lock and no undo.
    code = store_->ModifyGroup(dn, changes);
  }
  return code == 0 ? Outcome{1, kStatusSuccess, ""} : DirectoryFailure(code);
}

Outcome ChangeApplier::ApplyAttribute(const ParsedRecord& r) {
  Outcome failure;
  std::string dn;
  if (!Group(r.values[0], &dn, &failure)) return failure;
  Modification change{Modification::Op::kReplace, "", {}};
  const RequestKind kind = r.row->kind;
  // Set kinds write "1" and clear kinds write "0", according to the row's adds flag.
  const char* flag = r.row->adds ? "1" : "0";
  if (kind == RequestKind::kSetMailAliased || kind == RequestKind::kClearMailAliased) {
    change = {Modification::Op::kReplace, "mailaliased", {flag}};
  } else if (kind == RequestKind::kSetExchangeSync || kind == RequestKind::kClearExchangeSync) {
    change = {Modification::Op::kReplace, "exchangesync", {flag}};
  } else if (kind == RequestKind::kSetDescription) {
    change.attribute = "description";
    // An empty value leaves the replace with no values, which in LDAP removes the attribute.
    if (!r.values[1].empty()) change.values.push_back(r.values[1]);
  } else {
    // For a generic attribute, field 1 is the name that Check allowed and field 2 is its value.
    change.attribute = r.values[1];
    if (!r.values[2].empty()) change.values.push_back(r.values[2]);
  }
  const int code = store_->ModifyGroup(dn, {change});
  return code == 0 ? Outcome{1, kStatusSuccess, ""} : DirectoryFailure(code);
}

}  // namespace zqgroups::server

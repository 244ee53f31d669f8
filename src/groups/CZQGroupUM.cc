/*
 * Implements the public group class as a thin front over GroupImpl. The object owns a GroupState
 * through impl_. Each method opens a ScopedCall on the state's GroupImpl with In() and forwards to
 * one GroupImpl or directory method, choosing the PersonRelation or GroupLink that names the list,
 * count, check or change asked for. Methods are const yet change state, because a const unique_ptr
 * still gives mutable access to what it owns. Copying and assigning replace the state with the
 * other's Clone().
 */
#include <zqgroups/CZQGroupUM.h>

#include "directory/listed_handles.h"
#include "directory/narrow_text.h"
#include "groups/group_impl.h"
#include "platform/env.h"

using zqgroups::GroupImpl;
using zqgroups::GroupLink;
using zqgroups::PersonRelation;

namespace {

// Every public call runs inside one call scope: its searches share one
// directory connection.
zqgroups::ScopedCall<GroupImpl> In(const std::unique_ptr<zqgroups::GroupState>& state) {
  // The returned scope is a temporary that lasts only to the end of the full expression it appears
  // in, so two In() calls in one method are two scopes.
  return zqgroups::ScopedCall<GroupImpl>(state->impl());
}

}  // namespace

// Wraps a GroupState made from a name alone, through the constructor that adopts an existing
// state; ListedGroup below is the same call.
CZQGroupUM zqgroups::GroupState::Listed(WString name) {
  return CZQGroupUM(std::make_unique<GroupState>(std::move(name)));
}

CZQGroupUM zqgroups::ListedGroup(WString name) { return GroupState::Listed(std::move(name)); }

// A default object has a GroupState around a fresh GroupImpl bound to the process's default
// environment, with no group name yet.
CZQGroupUM::CZQGroupUM()
    : impl_(std::make_unique<zqgroups::GroupState>(std::make_unique<GroupImpl>(zqgroups::Env::Default()))) {}

CZQGroupUM::CZQGroupUM(std::unique_ptr<zqgroups::GroupState> state) : impl_(std::move(state)) {}

// Delegates to the default constructor first, so the state exists before the name is set inside
// its own call scope.
CZQGroupUM::CZQGroupUM(const WString& groupName) : CZQGroupUM() { In(impl_)->SetGroupName(groupName); }

CZQGroupUM::CZQGroupUM(const CZQGroupUM& other) : impl_(other.impl_->Clone()) {}

CZQGroupUM& CZQGroupUM::operator=(const CZQGroupUM& other) {
  // Self-assignment is skipped; otherwise the old state is released when impl_ takes the clone.
  if (this != &other) impl_ = other.impl_->Clone();
  return *this;
}

CZQGroupUM::~CZQGroupUM() = default;

const WString& CZQGroupUM::GetGroupName() const { return In(impl_)->GetGroupName(); }

void CZQGroupUM::SetGroupName(const WString& groupName) const { In(impl_)->SetGroupName(groupName); }

void CZQGroupUM::SetGroupNameOnly(const WString& groupName) const {
  In(impl_)->SetGroupNameOnly(groupName);
}

// Time-outs are stored on the GroupImpl's directory object; the seconds and microseconds halves
// are set together and read back separately.
void CZQGroupUM::SetConnectTimeOut(long seconds, long microSeconds) const {
  In(impl_)->directory().SetConnectTimeOut(seconds, microSeconds);
}

long CZQGroupUM::GetConnectTimeOutSeconds() const { return In(impl_)->directory().GetConnectTimeOutSeconds(); }

long CZQGroupUM::GetConnectTimeOutMicroSeconds() const {
  return In(impl_)->directory().GetConnectTimeOutMicroSeconds();
}

void CZQGroupUM::SetSearchTimeOut(long seconds, long microSeconds) const {
  In(impl_)->directory().SetSearchTimeOut(seconds, microSeconds);
}

long CZQGroupUM::GetSearchTimeOutSeconds() const { return In(impl_)->directory().GetSearchTimeOutSeconds(); }

long CZQGroupUM::GetSearchTimeOutMicroSeconds() const {
  return In(impl_)->directory().GetSearchTimeOutMicroSeconds();
}

// SetTimeOut and GetTimeOut take whole seconds only, beside the connect and search pairs.
void CZQGroupUM::SetTimeOut(long seconds) const { In(impl_)->directory().SetTimeOut(seconds); }

long CZQGroupUM::GetTimeOut() const { return In(impl_)->directory().GetTimeOut(); }

// The code and text of the last call's outcome, as recorded on the directory object; the overloads
// taking a request number ask the server instead.
long CZQGroupUM::GetErrorStatusCode() const { return In(impl_)->directory().GetErrorStatusCode(); }

const WString& CZQGroupUM::GetErrorStatusText() const { return In(impl_)->directory().GetErrorStatusText(); }

long CZQGroupUM::SetDomain(const WString& domain) const { return In(impl_)->SetDomain(domain); }

const WString& CZQGroupUM::GetDomain() const { return In(impl_)->directory().GetDomain(); }

// The domain arrives as a raw array of UTF-16 code units and is turned into a WString before the
// check.
long CZQGroupUM::IsValidDomain(const unsigned short* domain) const {
  return In(impl_)->IsValidDomain(zqgroups::FromUtf16Units(domain));
}

const WString& CZQGroupUM::GetCompanyNumber() const { return In(impl_)->GetCompanyNumber(); }

const WString& CZQGroupUM::GetDescription() const { return In(impl_)->GetDescription(); }

const WString& CZQGroupUM::GetGenericAttributeValue(const WString& attribute) const {
  return In(impl_)->GetGenericAttributeValue(attribute);
}

long CZQGroupUM::GetMailAliasedFlag() const { return In(impl_)->GetMailAliasedFlag(); }

const WString& CZQGroupUM::GetOrganizationalUnit() const { return In(impl_)->GetOrganizationalUnit(); }

const WStringList& CZQGroupUM::GetOrganizationalUnits() const {
  return In(impl_)->GetOrganizationalUnits();
}

const WStringList& CZQGroupUM::GetActiveCompanies() const { return In(impl_)->GetActiveCompanies(); }

const WStringList& CZQGroupUM::GetDomains() const { return In(impl_)->GetDomains(); }

// The four person lists and counts share GetPersons and GetPersonsCount, differing only in the
// relation passed.
const WorkerList& CZQGroupUM::GetContacts() const {
  return In(impl_)->GetPersons(PersonRelation::kContact);
}

const MemberEndList& CZQGroupUM::GetMemberEnds() const { return In(impl_)->GetMemberEnds(); }

const WorkerList& CZQGroupUM::GetDirectMembers() const {
  return In(impl_)->GetPersons(PersonRelation::kDirectMember);
}

const WorkerList& CZQGroupUM::GetEventualMembers() const {
  return In(impl_)->GetPersons(PersonRelation::kEventualMember);
}

const WorkerList& CZQGroupUM::GetOwners() const {
  return In(impl_)->GetPersons(PersonRelation::kOwner);
}

long CZQGroupUM::GetContactsCount() const {
  return In(impl_)->GetPersonsCount(PersonRelation::kContact);
}

long CZQGroupUM::GetDirectMembersCount() const {
  return In(impl_)->GetPersonsCount(PersonRelation::kDirectMember);
}

long CZQGroupUM::GetEventualMembersCount() const {
  return In(impl_)->GetPersonsCount(PersonRelation::kEventualMember);
}

long CZQGroupUM::GetOwnersCount() const { return In(impl_)->GetPersonsCount(PersonRelation::kOwner); }

// Sub- and super-groups share the linked-group calls, differing only in the GroupLink passed.
const GroupList& CZQGroupUM::GetSubGroups() const {
  return In(impl_)->GetLinkedGroups(GroupLink::kSubGroup);
}

const GroupList& CZQGroupUM::GetSuperGroups() const {
  return In(impl_)->GetLinkedGroups(GroupLink::kSuperGroup);
}

long CZQGroupUM::GetSubGroupsCount() const {
  return In(impl_)->GetLinkedGroupsCount(GroupLink::kSubGroup);
}

long CZQGroupUM::GetSuperGroupsCount() const {
  return In(impl_)->GetLinkedGroupsCount(GroupLink::kSuperGroup);
}

const GroupList& CZQGroupUM::FindGroups(const WString& searchString) const {
  return In(impl_)->FindGroups(searchString);
}

const GroupList& CZQGroupUM::GetTopGroups() const { return In(impl_)->GetTopGroups(); }

long CZQGroupUM::GetTopGroupsCount() const { return In(impl_)->GetTopGroupsCount(); }

const GroupList& CZQGroupUM::GetEventualSuperGroups() const {
  return In(impl_)->GetEventualSuperGroups();
}

long CZQGroupUM::GetEventualSuperGroupsCount() const {
  return In(impl_)->GetEventualSuperGroupsCount();
}

long CZQGroupUM::IsValidGroupEventualSuperGroup(const WString& groupName) const {
  return In(impl_)->IsValidGroupEventualSuperGroup(groupName);
}

long CZQGroupUM::IsValidGroupSubGroup(const WString& groupName) const {
  return In(impl_)->IsValidGroupSubGroup(groupName);
}

long CZQGroupUM::IsValidGroupSuperGroup(const WString& groupName) const {
  return In(impl_)->IsValidGroupSuperGroup(groupName);
}

long CZQGroupUM::IsValidGroup() const { return In(impl_)->IsValidGroup(); }

long CZQGroupUM::IsValidGroupContact(const WString& userName) const {
  return In(impl_)->IsValidGroupMember(PersonRelation::kContact, userName);
}

long CZQGroupUM::IsValidGroupDirectMember(const WString& userName) const {
  return In(impl_)->IsValidGroupMember(PersonRelation::kDirectMember, userName);
}

// The group given here becomes the object's group and stays so after the check; it is set and
// checked in two separate call scopes.
long CZQGroupUM::IsValidGroupDirectMember(const WString& groupName, const WString& userName) const {
  In(impl_)->SetGroupName(groupName);
  return In(impl_)->IsValidGroupMember(PersonRelation::kDirectMember, userName);
}

long CZQGroupUM::IsValidGroupEventualMember(const WString& userName) const {
  return In(impl_)->IsValidGroupMember(PersonRelation::kEventualMember, userName);
}

long CZQGroupUM::IsValidGroupEventualMember(const WString& groupName,
                                            const WString& userName) const {
  In(impl_)->SetGroupName(groupName);
  return In(impl_)->IsValidGroupMember(PersonRelation::kEventualMember, userName);
}

long CZQGroupUM::IsValidGroupOwner(const WString& userName) const {
  return In(impl_)->IsValidGroupMember(PersonRelation::kOwner, userName);
}

long CZQGroupUM::IsValidNewGroupName(const WString& name) const {
  return In(impl_)->IsValidNewGroupName(name);
}

// Unlike the no-argument overload, these ask the default administration server for the state of
// change request requestNumber, one query per call, so a code and a text read in turn come from
// two replies.
long CZQGroupUM::GetErrorStatusCode(long requestNumber) const {
  return In(impl_)->GetChangeRequestStatusCode(requestNumber);
}

const WString& CZQGroupUM::GetErrorStatusText(long requestNumber) const {
  return In(impl_)->GetChangeRequestStatusText(requestNumber);
}

// Sets the requester and grants access on a matching integrity key or directory password; later
// changes are judged with that requester.
long CZQGroupUM::SetAccess(const WString& userName, const WString& key) const {
  return In(impl_)->SetAccess(userName, key);
}

// Adding, deleting and linking calls return 0 when an argument cannot be converted, the rules'
// code when they refuse, 1 when the change is only prepared in dry-run mode, and otherwise what
// sending the request returned.
long CZQGroupUM::AddContact(const WString& userName) const {
  return In(impl_)->AddMember(PersonRelation::kContact, userName);
}

long CZQGroupUM::AddDirectMember(const WString& userName) const {
  return In(impl_)->AddMember(PersonRelation::kDirectMember, userName);
}

// With an end, the direct membership goes through AddMemberUntil, and until is passed on as text.
long CZQGroupUM::AddDirectMember(const WString& userName, const WString& until) const {
  return In(impl_)->AddMemberUntil(userName, until);
}

long CZQGroupUM::AddOwner(const WString& userName) const {
  return In(impl_)->AddMember(PersonRelation::kOwner, userName);
}

long CZQGroupUM::DeleteContact(const WString& userName) const {
  return In(impl_)->DeleteMember(PersonRelation::kContact, userName);
}

long CZQGroupUM::DeleteDirectMember(const WString& userName) const {
  return In(impl_)->DeleteMember(PersonRelation::kDirectMember, userName);
}

long CZQGroupUM::DeleteOwner(const WString& userName) const {
  return In(impl_)->DeleteMember(PersonRelation::kOwner, userName);
}

long CZQGroupUM::AddSubGroup(const WString& groupName) const {
  return In(impl_)->AddSubGroup(groupName);
}

long CZQGroupUM::RemoveSubGroup(const WString& groupName) const {
  return In(impl_)->RemoveSubGroup(groupName);
}

// RemoveSubGroup sends a remove-sub-group request, while DeleteSubGroup sends a delete-group
// request for the named group.
long CZQGroupUM::DeleteSubGroup(const WString& groupName) const {
  return In(impl_)->DeleteSubGroup(groupName);
}

long CZQGroupUM::CreateSubGroup(const WString& groupName, const WString& organizationalUnit) const {
  return In(impl_)->CreateSubGroup(groupName, organizationalUnit);
}

// ModifyGroup takes new name, display name, company number and unit in that order; each of these
// callers fills one and passes empty strings for the rest.
long CZQGroupUM::SetNewGroupName(const WString& newGroupName) const {
  return In(impl_)->ModifyGroup(newGroupName, WString(), WString(), WString());
}

long CZQGroupUM::SetCompanyNumber(const WString& companyNumber) const {
  return In(impl_)->ModifyGroup(WString(), WString(), companyNumber, WString());
}

long CZQGroupUM::SetDescription(const WString& description) const {
  return In(impl_)->SetDescription(description);
}

long CZQGroupUM::SetGenericAttributeValue(const WString& attribute, const WString& value) const {
  return In(impl_)->SetGenericAttributeValue(attribute, value);
}

long CZQGroupUM::SetMailAliasedFlag() const { return In(impl_)->SetMailAliasedFlag(); }

long CZQGroupUM::ClearMailAliasedFlag() const { return In(impl_)->ClearMailAliasedFlag(); }

long CZQGroupUM::SetExchangeSynchronization() const { return In(impl_)->SetExchangeSynchronization(); }

long CZQGroupUM::ClearExchangeSynchronization() const {
  return In(impl_)->ClearExchangeSynchronization();
}

const WString& CZQGroupUM::GetChangeLogEntry(long number) const {
  return In(impl_)->GetChangeLogEntry(number);
}

const WStringList& CZQGroupUM::GetGroupChangeLogs() const { return In(impl_)->GetGroupChangeLogs(); }

// In dry-run mode a change is checked and its record kept instead of sent; GetDryRunRecord returns
// that record, which the next change to pass the rules clears or replaces.
void CZQGroupUM::SetDryRun(bool dryRun) const { In(impl_)->SetCheckOnly(dryRun); }

const WString& CZQGroupUM::GetDryRunRecord() const { return In(impl_)->GetPreparedRecord(); }

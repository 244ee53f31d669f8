// CZQGroupUM: one group of the organisation's directory, named by its cn.
//
// Every operation is const and never throws; its outcome is read afterwards
// with GetErrorStatusCode() (1 = success) and GetErrorStatusText(). Results
// are returned by reference to storage inside the handle: a reference stays
// valid for the handle's life and shows the result of the latest call that
// fills the same storage. A handle is used by one thread at a time.
#ifndef ZQGROUPS_CZQGROUPUM_H_
#define ZQGROUPS_CZQGROUPUM_H_

#include <zqgroups/export.h>
#include <zqgroups/types.h>

#include <memory>

namespace zqgroups {
class GroupState;
}  // namespace zqgroups

class ZQGROUPS_EXPORT CZQGroupUM {
 public:
  CZQGroupUM();
  // Names the group and looks it up in the directory (see SetGroupName).
  CZQGroupUM(const WString& groupName);
  // A copy carries the group data but not the domain, time-outs, access or
  // status: it starts in the local domain with the default time-outs.
  CZQGroupUM(const CZQGroupUM& other);
  CZQGroupUM& operator=(const CZQGroupUM& other);
  ~CZQGroupUM();

  // The group's name, upper case, at most 80 characters.
  const WString& GetGroupName() const;
  // Names the group (upper-cased, cut to 80 characters) and looks it up: the
  // status is 1 when the group exists, 30004 when it does not, 30016 for an
  // empty name, or the directory's failure.
  void SetGroupName(const WString& groupName) const;
  // Names the group without asking the directory.
  void SetGroupNameOnly(const WString& groupName) const;

  // Seconds and microseconds to wait for a directory server's bind answer
  // (default 5 s) and for each search (default 120 s).
  void SetConnectTimeOut(long seconds, long microSeconds) const;
  long GetConnectTimeOutSeconds() const;
  long GetConnectTimeOutMicroSeconds() const;
  void SetSearchTimeOut(long seconds, long microSeconds) const;
  long GetSearchTimeOutSeconds() const;
  long GetSearchTimeOutMicroSeconds() const;
  // The seconds of the search time-out.
  void SetTimeOut(long seconds) const;
  long GetTimeOut() const;

  long GetErrorStatusCode() const;
  // At most 255 characters.
  const WString& GetErrorStatusText() const;

  // The status code and text of change request `requestNumber`, asked of
  // the default administration server.
  long GetErrorStatusCode(long requestNumber) const;
  const WString& GetErrorStatusText(long requestNumber) const;

  // Selects a domain listed in the directory's Domains catalogue ("" or
  // "LOCAL" for the local one): 1, or 0 with the status set and the previous
  // domain kept.
  long SetDomain(const WString& domain) const;
  // The selected domain; empty for the local one.
  const WString& GetDomain() const;
  // `domain` is a NUL-terminated UTF-16 string (null counts as empty). 1 when
  // it is empty or listed; 0 otherwise, with status 30044.
  long IsValidDomain(const unsigned short* domain) const;

  // Attributes of the group; "" when the group lacks one. The description
  // and the generic value keep their previous value when the group is
  // unnamed.
  const WString& GetCompanyNumber() const;
  const WString& GetDescription() const;
  const WString& GetGenericAttributeValue(const WString& attribute) const;
  // The first byte of the "mailaliased" value as a character code (49 for
  // "1", 48 for "0"); 0 when there is none.
  long GetMailAliasedFlag() const;
  // The unit that holds the group: the value of the second component of its
  // DN.
  const WString& GetOrganizationalUnit() const;
  // Directory-wide catalogues, as stored.
  const WStringList& GetOrganizationalUnits() const;
  const WStringList& GetActiveCompanies() const;
  const WStringList& GetDomains() const;

  // People attached to the group, sorted by user name; each listed worker
  // holds only its name and loads when asked. The four share one result.
  const WorkerList& GetContacts() const;
  const WorkerList& GetDirectMembers() const;
  const WorkerList& GetEventualMembers() const;
  const WorkerList& GetOwners() const;
  // The number of values of the relation on the group entry.
  long GetContactsCount() const;
  long GetDirectMembersCount() const;
  long GetEventualMembersCount() const;
  long GetOwnersCount() const;
  // The direct memberships that end, sorted by user name, each with its end.
  const MemberEndList& GetMemberEnds() const;

  // Groups, sorted by name; each listed group holds only its name. The
  // group listings share one result.
  const GroupList& GetSubGroups() const;
  const GroupList& GetSuperGroups() const;
  long GetSubGroupsCount() const;
  long GetSuperGroupsCount() const;
  // Groups whose name matches `searchString`; directory wildcards such as *
  // work.
  const GroupList& FindGroups(const WString& searchString) const;
  // Entries with a name and no super-group; needs no group name.
  const GroupList& GetTopGroups() const;
  long GetTopGroupsCount() const;
  // Every direct or indirect super-group, once each.
  const GroupList& GetEventualSuperGroups() const;
  long GetEventualSuperGroupsCount() const;

  // 1 when the named group is an eventual (direct or indirect) super-group,
  // a direct sub-group or a direct super-group of this group.
  long IsValidGroupEventualSuperGroup(const WString& groupName) const;
  long IsValidGroupSubGroup(const WString& groupName) const;
  long IsValidGroupSuperGroup(const WString& groupName) const;

  // 1 when the group exists.
  long IsValidGroup() const;
  // 1 when the user (a uid) is a contact, direct member, eventual member or
  // owner of the group. The two-argument forms name the handle after
  // `groupName` first (as SetGroupName) and keep that name.
  long IsValidGroupContact(const WString& userName) const;
  long IsValidGroupDirectMember(const WString& userName) const;
  long IsValidGroupDirectMember(const WString& groupName, const WString& userName) const;
  long IsValidGroupEventualMember(const WString& userName) const;
  long IsValidGroupEventualMember(const WString& groupName, const WString& userName) const;
  long IsValidGroupOwner(const WString& userName) const;
  // 1 when `name` is well-formed (".", "_", digits and letters, at most 80)
  // and no group has it yet.
  long IsValidNewGroupName(const WString& name) const;

  // Establishes who requests changes: 1 when `key` is the user's integrity
  // key or directory password. Until then every change returns 30000.
  long SetAccess(const WString& userName, const WString& key) const;

  // Change requests, sent to the domain's administration server after the
  // requester's rights are checked. Each returns the server's result (1 for
  // success, with its status and text in the ErrorStatus), 0 when a check or
  // the transport failed, or 30000 without access.
  long AddContact(const WString& userName) const;
  long AddDirectMember(const WString& userName) const;
  // Adds a direct member whose membership ends at `until` ("YYYY-MM-DD": the
  // end of that day, UTC; or "YYYY-MM-DDTHH:MM:SSZ"), or sets the end of one
  // who is a member already. The administration server removes the member
  // once the end has come. 30049 when `until` cannot be read or has passed.
  long AddDirectMember(const WString& userName, const WString& until) const;
  long AddOwner(const WString& userName) const;
  long DeleteContact(const WString& userName) const;
  long DeleteDirectMember(const WString& userName) const;
  long DeleteOwner(const WString& userName) const;
  long AddSubGroup(const WString& groupName) const;
  long RemoveSubGroup(const WString& groupName) const;
  // Deletes the named group (a sub-group of this one, or any group when this
  // handle names none).
  long DeleteSubGroup(const WString& groupName) const;
  // Creates a group under this one (a top-level group when this handle names
  // none) in `organizationalUnit`.
  long CreateSubGroup(const WString& groupName, const WString& organizationalUnit) const;
  long SetNewGroupName(const WString& newGroupName) const;
  long SetCompanyNumber(const WString& companyNumber) const;
  long SetDescription(const WString& description) const;
  long SetGenericAttributeValue(const WString& attribute, const WString& value) const;
  long SetMailAliasedFlag() const;
  long ClearMailAliasedFlag() const;
  long SetExchangeSynchronization() const;
  long ClearExchangeSynchronization() const;

  // The administration server's change log: one entry by number, and every
  // line of this group.
  const WString& GetChangeLogEntry(long number) const;
  const WStringList& GetGroupChangeLogs() const;

  // With dry run on, every change runs all its checks and then, instead of
  // sending its record, keeps it and returns 1: nothing is sent. Off by
  // default; a copy starts with it off.
  void SetDryRun(bool dryRun) const;
  // The record the last change under dry run would have sent (empty when
  // none got that far).
  const WString& GetDryRunRecord() const;

 private:
  friend class zqgroups::GroupState;
  explicit CZQGroupUM(std::unique_ptr<zqgroups::GroupState> state);

  std::unique_ptr<zqgroups::GroupState> impl_;
};

#endif  // ZQGROUPS_CZQGROUPUM_H_

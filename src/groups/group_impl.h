// GroupImpl: the state and operations behind one CZQGroupUM handle.
#ifndef ZQGROUPS_GROUPS_GROUP_IMPL_H_
#define ZQGROUPS_GROUPS_GROUP_IMPL_H_

#include <zqgroups/CZQGroupUM.h>
#include <zqgroups/CZQWorkerUM.h>

#include <memory>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "changerequest/request_table.h"
#include "changerules/change_rules.h"
#include "directory/directory_context.h"
#include "directory/handle_state.h"
#include "directory/domain_catalogue.h"
#include "usage/usage_report.h"

namespace zqgroups {

// The group class keeps this many bytes of a domain it checks.
inline constexpr size_t kGroupDomainCheckLimit = 51;

class GroupImpl {
 public:
  // `env` is not owned and outlives the object.
  explicit GroupImpl(Env* env) : directory_(env), catalogue_(&directory_), usage_(env) {}

  // The domain, time-outs, status and directory access of this object.
  DirectoryContext& directory() { return directory_; }
  const DirectoryContext& directory() const { return directory_; }

  // A new object with this one's group data and a context in its initial
  // state (local domain, default time-outs, status 1, nothing reported).
  std::unique_ptr<GroupImpl> Clone() const;

  // Names the group and looks it up; the lookup's outcome is the status.
  void SetGroupName(const WString& name);
  // Names the group without asking the directory.
  void SetGroupNameOnly(const WString& name);
  const WString& GetGroupName() const { return wideGroupName_; }
  const std::string& group_name() const { return groupName_; }

  // DN of the group whose cn is `name`; empty with the status set when the
  // name is not valid, the group does not exist or the directory fails.
  const WString& LookupGroupDN(const WString& name);

  // Fails the operation (status set, false) when the group is unnamed or its
  // name is too long.
  bool CheckGroupName();

  long SetDomain(const WString& domain);
  long IsValidDomain(const WString& domain);

  // Attributes of the group and the directory's catalogues.
  const WString& GetCompanyNumber();
  const WString& GetDescription();
  const WString& GetGenericAttributeValue(const WString& attribute);
  long GetMailAliasedFlag();
  const WString& GetOrganizationalUnit();
  const WStringList& GetActiveCompanies();
  const WStringList& GetDomains();
  const WStringList& GetOrganizationalUnits();

  // Membership listings, sorted by name; listed values hold only a name.
  const WorkerList& GetPersons(PersonRelation relation);
  long GetPersonsCount(PersonRelation relation);
  const GroupList& GetLinkedGroups(GroupLink link);
  long GetLinkedGroupsCount(GroupLink link);
  const GroupList& FindGroups(const WString& searchString);
  const GroupList& GetTopGroups();
  long GetTopGroupsCount();

  // The direct and eventual super-groups, each once, sorted by name.
  const GroupList& GetEventualSuperGroups();
  long GetEventualSuperGroupsCount();
  // Whether the group named `name` is a direct super-group, a direct
  // sub-group, or a direct or eventual super-group of this group.
  long IsValidGroupSuperGroup(const WString& name);
  long IsValidGroupSubGroup(const WString& name);
  long IsValidGroupEventualSuperGroup(const WString& name);
  // The same questions for the group entry `groupDN`.
  long IsValidGroupSuperGroupDN(const WString& groupDN);
  long IsValidGroupSubGroupDN(const WString& groupDN);
  long IsValidEventualSuperGroupDN(const WString& groupDN);

  // The direct memberships that end, by user name.
  const MemberEndList& GetMemberEnds();

  // Validations and permission checks.
  long IsValidGroup();
  long IsValidGroupMember(PersonRelation relation, const WString& userName);
  long IsValidNewGroupName(const WString& name);
  long IsValidCompanyNumber(const WString& companyNumber);
  long IsAdministrator(const WString& userName);
  long IsPublicGroup();
  // The DN of the person whose uid is `userName`: false when the name cannot
  // be converted; otherwise true, with `dn` empty when there is no such person.
  bool LookupUserDN(const WString& userName, std::string* dn);

  // Establishes the requesting user: 1 when `key` is the user's integrity
  // key or directory password, which grants the right to make changes.
  long SetAccess(const WString& userName, const WString& key);

  // Change requests. Each checks its arguments and the requester's rights,
  // sends one record and returns the reply's result (1 for success), 0 after
  // a failed check or transport, or 30000 without access.
  long AddMember(PersonRelation relation, const WString& userName);
  // A direct membership that ends at `until` (see CZQGroupUM).
  long AddMemberUntil(const WString& userName, const WString& until);
  long DeleteMember(PersonRelation relation, const WString& userName);
  long AddSubGroup(const WString& name);
  long RemoveSubGroup(const WString& name);
  long DeleteSubGroup(const WString& name);
  long CreateSubGroup(const WString& name, const WString& unit);
  long ModifyGroup(const WString& newName, const WString& displayName, const WString& companyNumber,
                   const WString& unit);
  long SetDescription(const WString& description);
  long SetGenericAttributeValue(const WString& attribute, const WString& value);
  long SetMailAliasedFlag();
  long ClearMailAliasedFlag();
  long SetExchangeSynchronization();
  long ClearExchangeSynchronization();

  // With `checkOnly` set (a dry run), a change runs every check it makes
  // and, where it would send its record, keeps it and returns 1 instead:
  // nothing is sent and no usage is reported.
  void SetCheckOnly(bool checkOnly) { checkOnly_ = checkOnly; }
  // The record a dry run kept, as wide text.
  const WString& GetPreparedRecord();

  // Queries of the change log and of change-request status.
  const WString& GetChangeLogEntry(long number);
  const WStringList& GetGroupChangeLogs();
  long GetChangeRequestStatusCode(long number);
  const WString& GetChangeRequestStatusText(long number);

 private:
  friend class GroupReads;

  // Reports the use of `functionName` on the group `reportedName`, once per
  // name for this object, unless the site sends no reports.
  void ReportUsage(const char* className, const char* functionName, std::string_view reportedName);

  DirectoryContext directory_;
  DomainCatalogue catalogue_;
  UsageReporter usage_;
  long SetRequester(const WString& userName);
  long VerifyIntegrityKey(const WString& key);
  long VerifyPassword(const WString& password);
  // Validates `userName` as a worker of this group's domain; false with the
  // worker's status (and `*result`) when it is not one.
  bool CheckWorker(const WString& userName, long* result);
  // Whether this object may send changes; resets the status when not.
  bool HasAccess(bool resetStatus = true);
  // Sends a change record, takes the reply's status and reports usage.
  long SendChange(const std::string& record, const char* usageName,
                  const char* className = "ZQGroupUM");
  // Runs `rule` - one of the change rules, for this group and requester,
  // over this object's directory - and sends the record it makes as a
  // request of `kind`.
  template <typename Rule>
  long Propose(RequestKind kind, const char* usageName, const char* className, Rule rule);
  // Converts a group-name argument (80 characters) into `narrow` and its
  // stored form, upper case and at most 80 bytes, into `upper`.
  bool ConvertGroupName(const WString& name, const char* parameterName, long failureCode,
                        std::string* narrow, std::string* upper);
  std::string Token() const;
  void RunStatusQuery(long number);
  long SendFlag(RequestKind kind, const char* usageName, bool resetStatus);

  // Steps shared by both ways of naming: false when `name` cannot be converted.
  bool StoreGroupName(const WString& name);
  // Reads `attribute` of the group entry; the first value or "".
  std::string ReadGroupAttribute(const char* attribute);
  // The catalogue `filter`/`attribute` converted into `result`, once per call.
  const WStringList& ReadCatalogue(const std::string& query, const char* attribute, const char* valueName,
                                   long failureCode, WStringList* result);
  // Reads the first-RDN values of `attribute` of the entries matching
  // `filter` into nameScratch_, sorted. The search's result code.
  int ReadNameValues(const std::string& filter, const char* attribute);
  // Appends groups named by `names` to groupListResult_; false when a name
  // cannot be converted.
  bool AppendGroups(const std::vector<std::string>& names);
  // The group entries named by `names` (the cn and the super-groups of
  // each), one search per kNamesPerSearch names. The search's result code.
  int ReadLevel(const std::vector<std::string>& names, std::vector<DirectoryEntry>* entries);
  // The upper-case names of the super-groups `entry` lists.
  static std::vector<std::string> SuperGroupNames(const DirectoryEntry& entry);
  const GroupList& BuildEventualSuperGroups();
  long CheckGroupLinkDN(GroupLink link, const WString& groupDN);
  std::string GroupFilter() const;
  void Report(const char* functionName);

  std::vector<std::string> valueScratch_;
  std::vector<std::string> nameScratch_;
  GroupList groupListResult_;
  WorkerList workerListResult_;
  MemberEndList memberEndsResult_;
  std::string groupName_;
  std::string userDNResult_;
  WString companyNumberResult_;
  WString descriptionResult_;
  WString groupDNResult_;
  WString organizationalUnitResult_;
  WString wideGroupName_;
  WStringList activeCompaniesResult_;
  WStringList eventualSuperGroupNames_;
  WStringList domainsResult_;
  WStringList organizationalUnitsResult_;
  WString genericAttributeResult_;
  std::string requesterName_;
  WString requesterNameWide_;
  bool accessGranted_ = false;
  bool checkOnly_ = false;
  std::string preparedRecord_;
  WString preparedRecordResult_;
  long changeStatusCode_ = kStatusSuccess;
  std::string changeStatusText_;
  WString changeLogEntry_;
  WStringList groupChangeLogs_;
};

// What a CZQGroupUM owns (see HandleState).
class GroupState : public HandleState<GroupImpl, &GroupImpl::SetGroupNameOnly> {
 public:
  using HandleState::HandleState;
  std::unique_ptr<GroupState> Clone() const { return CloneAs<GroupState>(); }
  // A handle for a list: the group's name, nothing more until it is used.
  static CZQGroupUM Listed(WString name);
};

}  // namespace zqgroups


#endif  // ZQGROUPS_GROUPS_GROUP_IMPL_H_

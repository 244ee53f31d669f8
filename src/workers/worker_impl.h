// WorkerImpl: the state and operations behind one CZQWorkerUM handle.
//
// A worker is named by a user name (uid) or a worker number
// (employeenumber). Its values come from two sources, each loaded on first
// need and kept until the identity changes: the directory record and the
// employee data.
#ifndef ZQGROUPS_WORKERS_WORKER_IMPL_H_
#define ZQGROUPS_WORKERS_WORKER_IMPL_H_

#include <zqgroups/CZQGroupUM.h>
#include <zqgroups/CZQWorkerUM.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "directory/directory_context.h"
#include "directory/handle_state.h"
#include "directory/domain_catalogue.h"
#include "employeedata/employee_data_client.h"
#include "usage/usage_report.h"

namespace zqgroups {

// The worker's values, one per getter.
enum class WorkerValue {
  kActiveStatusCode,
  kBuildingNumber,
  kCity,
  kCompanyName,
  kCompanyNumber,
  kCompanyDescription,
  kCostCenter,
  kCostCenterDescription,
  kCountry,
  kDepartmentOrganizationalUnit,
  kEmailAddress,
  kEmployeeType,
  kEmployeeTypeCodeDesc,
  kEventualReportToCode,
  kFaxNumber,
  kFullName,
  kGivenName,
  kHireDate,
  kJobTitle,
  kLegalFirstName,
  kMailStop,
  kOstrelSupvrFlag,
  kOfficeLocation,
  kOrganizationalUnit,
  kPagerNumber,
  kPhoneNumber,
  kRoomNumber,
  kSeperationDate,
  kShiftCode,
  kShipToCity,
  kShipToCountry,
  kShipToState,
  kShipToStreet,
  kShipToZipCode,
  kSiteNumber,
  kState,
  kStreet,
  kSupervisorUserName,
  kSurName,
  kTemporarySupvrFlag,
  kZipCode,
};
inline constexpr size_t kWorkerValueCount = static_cast<size_t>(WorkerValue::kZipCode) + 1;

// The four relations between a worker and a group.
enum class GroupRelation { kContact, kDirectMember, kEventualMember, kOwner };

// The worker class keeps this many bytes of a domain it checks.
inline constexpr size_t kWorkerDomainCheckLimit = 255;

class WorkerImpl {
 public:
  // `env` is not owned and outlives the object.
  explicit WorkerImpl(Env* env) : directory_(env), catalogue_(&directory_), usage_(env) {}

  // The domain, time-outs, status and directory access of this object.
  DirectoryContext& directory() { return directory_; }
  const DirectoryContext& directory() const { return directory_; }

  // A new object with this one's worker data and a context in its initial
  // state (local domain, default time-outs, status 1, nothing reported).
  std::unique_ptr<WorkerImpl> Clone() const;

  // Identity. SetUserName and SetWorkerNumber load at once; SetUserNameOnly
  // loads nothing.
  void SetUserName(const WString& name);
  void SetUserNameOnly(const WString& name);
  void SetWorkerNumber(long number);
  // Selects `domain` and then names the worker (deferred with `deferred`);
  // a rejected domain leaves the worker unnamed.
  void SetDomainAndUserName(const WString& domain, const WString& name, bool deferred);
  void SetDomainAndWorkerNumber(const WString& domain, long number);

  // The loaders; each sets its flag only when it found the worker.
  void LoadWorkerRecord();
  // For a load in bulk: the uid whose record this worker needs (empty when
  // it is named by number, or its record is loaded), and the record taken
  // from `entries`, the answer to a search for many - as LoadWorkerRecord
  // would have taken it, 30005 included.
  std::string BulkKey();
  // `code` and `text`: the status the search left.
  void TakeRecord(const std::vector<DirectoryEntry>& entries, long code, const std::string& text);
  void LoadEmployeeData();
  void LookupWorkerDN();

  // A value, loading its source first when that has not been loaded.
  const WString& GetValue(WorkerValue value);
  long GetWorkerNumber();
  const WString& GetUserName();
  long GetSupervisorWorkerNumber();
  const WString& GetWorkerDN();
  const WString& GetWorkerDN(const WString& userName);
  long IsValidWorker(const WString& userName);
  void SetAllowGenericAuthentication(long allow) { allowGenericAuthentication_ = allow; }

  // Searches by user name, given name or surname; directory wildcards work.
  const WorkerList& FindWorkers(const char* attribute, const WString& searchString);

  // The groups to which the worker has `relation`, sorted by name.
  const GroupList& GetGroups(GroupRelation relation);
  // 1 when the group `groupName` has `relation` to the worker.
  long IsValidGroup(GroupRelation relation, const WString& groupName);

  // The Domains catalogue, once per call.
  const WStringList& GetDomains();

  long SetDomain(const WString& domain);
  long SetDomain(const char* domain);
  long IsValidDomain(const WString& domain);

  const std::string& user_name() const { return userName_; }
  bool record_loaded() const { return recordLoaded_; }
  bool employee_data_loaded() const { return employeeDataLoaded_; }

 private:
  // Reports the use of `functionName` for the worker `reportedName`, once
  // per name for this object, unless the site sends no reports.
  void ReportUsage(const char* className, const char* functionName, std::string_view reportedName);

  DirectoryContext directory_;
  DomainCatalogue catalogue_;
  UsageReporter usage_;
  WString& Value(WorkerValue value) { return values_[static_cast<size_t>(value)]; }
  // The identity steps shared by SetUserName and SetUserNameOnly: false when
  // `name` cannot be converted.
  bool StoreUserName(const WString& name);
  // Loads the record, falling back on the employee data.
  void LoadIdentity();
  // Whether the worker is named well enough to be looked up; otherwise the
  // status says why not.
  bool HasIdentity();
  // Whether the lookup goes by the user name (else by the worker number).
  bool IdentifiedByName() const;
  class RecordConverter;
  // Takes the worker's values from the directory entry `entry`.
  void StoreRecordEntry(const DirectoryEntry& entry, RecordConverter& convert);
  // Takes the worker's values from the employee data.
  void StoreEmployeeRecord(const EmployeeRecord& record);
  void SetUnknownUserNameStatus();
  void SetUnknownWorkerNumberStatus();

  std::vector<std::string> valueScratch_;
  GroupList groupListResult_;
  WorkerList workerListResult_;
  long allowGenericAuthentication_ = 1;
  bool workerDNKnown_ = false;
  bool recordLoaded_ = false;
  bool employeeDataLoaded_ = false;
  long workerNumber_ = 0;
  long supervisorWorkerNumber_ = 0;
  std::string userName_;
  std::string workerDN_;
  std::array<WString, kWorkerValueCount> values_;
  WString wideUserName_;
  WString workerDNResult_;
  WStringList domainsResult_;
};

// What a CZQWorkerUM owns (see HandleState).
class WorkerState : public HandleState<WorkerImpl, &WorkerImpl::SetUserNameOnly> {
 public:
  using HandleState::HandleState;
  std::unique_ptr<WorkerState> Clone() const { return CloneAs<WorkerState>(); }
  // A handle for a list: the worker's name, nothing more until it is used.
  static CZQWorkerUM Listed(WString name);
};

}  // namespace zqgroups


#endif  // ZQGROUPS_WORKERS_WORKER_IMPL_H_

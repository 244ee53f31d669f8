/*
 * Implements the public worker handle. Each CZQWorkerUM owns a WorkerState that holds a
 * WorkerImpl. Every member call goes through In, which wraps the impl in a ScopedCall for that one
 * call and then forwards to WorkerImpl or to its directory context. Constructors first build a
 * default state on Env::Default and then set the identity through the same kind of scope. A copy
 * holds a clone of the other handle's state. LoadWorkerRecords fetches the records of many handles
 * with batched directory searches and falls back to loading a handle alone.
 */
#include <zqgroups/CZQWorkerUM.h>

#include "directory/filter.h"
#include "directory/listed_handles.h"
#include "directory/narrow_text.h"
#include "workers/worker_impl.h"
#include "platform/env.h"

using zqgroups::GroupRelation;
using zqgroups::WorkerImpl;
using zqgroups::WorkerValue;

namespace {

// Every public call runs inside one call scope: its searches share one
// directory connection.
zqgroups::ScopedCall<WorkerImpl> In(const std::unique_ptr<zqgroups::WorkerState>& state) {
  // The scope is a temporary that lasts to the end of the caller's full expression. References
  // returned through it point into the WorkerImpl, which outlives the scope.
  return zqgroups::ScopedCall<WorkerImpl>(state->impl());
}

}  // namespace

// Used for list entries built from a name alone, such as the results of FindWorkers.
CZQWorkerUM zqgroups::WorkerState::Listed(WString name) {
  return CZQWorkerUM(std::make_unique<WorkerState>(std::move(name)));
}

CZQWorkerUM zqgroups::ListedWorker(WString name) { return WorkerState::Listed(std::move(name)); }

// Returns 1 when every load succeeds; otherwise it returns the first status other than 1, in list
// order. Workers that have a bulk key and are in the first worker's domain are searched 100 at a
// time, with one OR filter of uid terms, on one shared CallScope. The other workers that are not
// yet loaded are loaded one by one.
long zqgroups::LoadWorkerRecords(WorkerList& workers) {
  constexpr size_t kPerSearch = 100;
  long result = 1;
  auto note = [&](WorkerImpl& impl) {
    // Only the first failing code is kept; later failures do not replace it.
    if (result == 1 && impl.directory().GetErrorStatusCode() != 1) result = impl.directory().GetErrorStatusCode();
  };
  // The batches: workers named by user name, in the first worker's domain.
  std::vector<WorkerImpl*> batch;
  // The first worker of the list. Its directory runs every batch search and defines the domain
  // that batched workers must share.
  WorkerImpl* searcher = nullptr;
  std::unique_ptr<CallScope> call;
  auto flush = [&] {
    if (batch.empty()) return;
    std::vector<std::string> names;
    // Every batched impl has a non-empty key, because empty keys were sent to the single-load
    // path.
    for (WorkerImpl* impl : batch) names.push_back(filter::Equals("uid", impl->BulkKey()));
    std::vector<DirectoryEntry> entries;
    const int searched = searcher->directory().SearchEntries(
        filter::And({filter::Equals("objectclass", "organizationalPerson"), filter::Or(names)}), {}, &entries);
    // The status the search left, which each worker takes as its own.
    const long code = searcher->directory().GetErrorStatusCode();
    const std::string text = searcher->directory().error_status_text();
    for (WorkerImpl* impl : batch) {
      // On success, each worker picks its own entry out of the shared results by uid. On failure,
      // each worker takes the search's status, so its own GetErrorStatusCode reports it.
      if (searched == 0) {
        impl->TakeRecord(entries, code, text);
      } else {
        impl->directory().SetErrorStatus(code, text);
      }
      note(*impl);
    }
    batch.clear();
  };
  for (CZQWorkerUM& worker : workers) {
    WorkerImpl& impl = worker.impl_->impl();
    if (searcher == nullptr) {
      searcher = &impl;
      // Created once and kept until the function returns, so every flush and every single load
      // reuses the same connection.
      call = std::make_unique<CallScope>(searcher->directory());  // one connection for all
    }
    // An empty key means the worker is already loaded, is named by number, or has no usable name.
    // Workers already loaded are skipped without note, so their old status does not affect the
    // result.
    if (impl.BulkKey().empty() || impl.directory().GetDomain() != searcher->directory().GetDomain()) {
      if (!impl.record_loaded()) {
        ScopedCall<WorkerImpl>(impl)->LoadWorkerRecord();
        note(impl);
      }
      continue;
    }
    batch.push_back(&impl);
    // Example: 250 eligible workers give searches of 100 and 100 inside the loop, then 50 in the
    // final flush.
    if (batch.size() == kPerSearch) flush();
  }
  // Sends the last, partial batch; it does nothing when the batch is empty.
  flush();
  return result;
}

// Default handle. Every identity constructor delegates here, so the state exists before the
// identity is set.
CZQWorkerUM::CZQWorkerUM()
    : impl_(std::make_unique<zqgroups::WorkerState>(std::make_unique<WorkerImpl>(zqgroups::Env::Default()))) {}

CZQWorkerUM::CZQWorkerUM(std::unique_ptr<zqgroups::WorkerState> state) : impl_(std::move(state)) {}

// Stores the name and loads the worker's identity at once.
CZQWorkerUM::CZQWorkerUM(const WString& userName) : CZQWorkerUM() { In(impl_)->SetUserName(userName); }

// The flag's value is ignored. This overload only stores the name, so the first getter does the
// loading.
CZQWorkerUM::CZQWorkerUM(const WString& userName, bool /*deferred*/) : CZQWorkerUM() {
  In(impl_)->SetUserNameOnly(userName);
}

// When SetDomain rejects the domain, the name is not set.
CZQWorkerUM::CZQWorkerUM(const WString& userName, const WString& domain) : CZQWorkerUM() {
  In(impl_)->SetDomainAndUserName(domain, userName, false);
}

// A null domain becomes an empty string.
CZQWorkerUM::CZQWorkerUM(const WString& userName, const char16_t* domain)
    : CZQWorkerUM(userName, domain != nullptr ? WString(domain) : WString()) {}

CZQWorkerUM::CZQWorkerUM(const WString& userName, const WString& domain, bool /*deferred*/)
    : CZQWorkerUM() {
  In(impl_)->SetDomainAndUserName(domain, userName, true);
}

// Replaces any previous identity with the number and loads its record.
CZQWorkerUM::CZQWorkerUM(long workerNumber) : CZQWorkerUM() {
  In(impl_)->SetWorkerNumber(workerNumber);
}

CZQWorkerUM::CZQWorkerUM(long workerNumber, const WString& domain) : CZQWorkerUM() {
  In(impl_)->SetDomainAndWorkerNumber(domain, workerNumber);
}

// Copies clone the state, so a later change to one handle does not show in the other.
CZQWorkerUM::CZQWorkerUM(const CZQWorkerUM& other) : impl_(other.impl_->Clone()) {}

CZQWorkerUM& CZQWorkerUM::operator=(const CZQWorkerUM& other) {
  // Self-assignment leaves the state untouched.
  if (this != &other) impl_ = other.impl_->Clone();
  return *this;
}

CZQWorkerUM::~CZQWorkerUM() = default;

void CZQWorkerUM::SetUserName(const WString& userName) const { In(impl_)->SetUserName(userName); }

void CZQWorkerUM::SetUserNameOnly(const WString& userName) const {
  In(impl_)->SetUserNameOnly(userName);
}

long CZQWorkerUM::IsValidWorker(const WString& userName) const {
  return In(impl_)->IsValidWorker(userName);
}

// The reference points into the impl and is rebuilt by the next DN request.
const WString& CZQWorkerUM::GetWorkerDN() const { return In(impl_)->GetWorkerDN(); }

// Makes userName this handle's identity before looking up the DN, so later calls use that name.
const WString& CZQWorkerUM::GetWorkerDN(const WString& userName) const {
  return In(impl_)->GetWorkerDN(userName);
}

long CZQWorkerUM::GetWorkerNumber() const { return In(impl_)->GetWorkerNumber(); }

// GetUserNameA and GetOstrelUserName return the same value.
const WString& CZQWorkerUM::GetUserNameA() const { return In(impl_)->GetUserName(); }

const WString& CZQWorkerUM::GetOstrelUserName() const { return In(impl_)->GetUserName(); }

long CZQWorkerUM::GetSupervisorWorkerNumber() const { return In(impl_)->GetSupervisorWorkerNumber(); }

// GetValue loads the employee data or the directory record first when the value is not yet
// present.
const WString& CZQWorkerUM::GetActiveStatusCode() const {
  return In(impl_)->GetValue(WorkerValue::kActiveStatusCode);
}

const WString& CZQWorkerUM::GetBuildingNumber() const {
  return In(impl_)->GetValue(WorkerValue::kBuildingNumber);
}

const WString& CZQWorkerUM::GetCity() const { return In(impl_)->GetValue(WorkerValue::kCity); }

const WString& CZQWorkerUM::GetCompanyName() const {
  return In(impl_)->GetValue(WorkerValue::kCompanyName);
}

const WString& CZQWorkerUM::GetCompanyNumber() const {
  return In(impl_)->GetValue(WorkerValue::kCompanyNumber);
}

const WString& CZQWorkerUM::GetCompanyDescription() const {
  return In(impl_)->GetValue(WorkerValue::kCompanyDescription);
}

const WString& CZQWorkerUM::GetCostCenter() const {
  return In(impl_)->GetValue(WorkerValue::kCostCenter);
}

const WString& CZQWorkerUM::GetCostCenterDescription() const {
  return In(impl_)->GetValue(WorkerValue::kCostCenterDescription);
}

const WString& CZQWorkerUM::GetCountry() const { return In(impl_)->GetValue(WorkerValue::kCountry); }

const WString& CZQWorkerUM::GetDepartmentOrganizationalUnit() const {
  return In(impl_)->GetValue(WorkerValue::kDepartmentOrganizationalUnit);
}

const WString& CZQWorkerUM::GetEmailAddress() const {
  return In(impl_)->GetValue(WorkerValue::kEmailAddress);
}

const WString& CZQWorkerUM::GetEmployeeType() const {
  return In(impl_)->GetValue(WorkerValue::kEmployeeType);
}

const WString& CZQWorkerUM::GetEmployeeTypeCodeDesc() const {
  return In(impl_)->GetValue(WorkerValue::kEmployeeTypeCodeDesc);
}

const WString& CZQWorkerUM::GetEventualReportToCode() const {
  return In(impl_)->GetValue(WorkerValue::kEventualReportToCode);
}

const WString& CZQWorkerUM::GetFaxNumber() const {
  return In(impl_)->GetValue(WorkerValue::kFaxNumber);
}

const WString& CZQWorkerUM::GetFullName() const { return In(impl_)->GetValue(WorkerValue::kFullName); }

const WString& CZQWorkerUM::GetGivenName() const {
  return In(impl_)->GetValue(WorkerValue::kGivenName);
}

const WString& CZQWorkerUM::GetHireDate() const { return In(impl_)->GetValue(WorkerValue::kHireDate); }

const WString& CZQWorkerUM::GetJobTitle() const { return In(impl_)->GetValue(WorkerValue::kJobTitle); }

const WString& CZQWorkerUM::GetLegalFirstName() const {
  return In(impl_)->GetValue(WorkerValue::kLegalFirstName);
}

const WString& CZQWorkerUM::GetMailStop() const { return In(impl_)->GetValue(WorkerValue::kMailStop); }

const WString& CZQWorkerUM::GetOstrelSupvrFlag() const {
  return In(impl_)->GetValue(WorkerValue::kOstrelSupvrFlag);
}

const WString& CZQWorkerUM::GetOfficeLocation() const {
  return In(impl_)->GetValue(WorkerValue::kOfficeLocation);
}

const WString& CZQWorkerUM::GetOrganizationalUnit() const {
  return In(impl_)->GetValue(WorkerValue::kOrganizationalUnit);
}

const WString& CZQWorkerUM::GetPagerNumber() const {
  return In(impl_)->GetValue(WorkerValue::kPagerNumber);
}

const WString& CZQWorkerUM::GetPhoneNumber() const {
  return In(impl_)->GetValue(WorkerValue::kPhoneNumber);
}

const WString& CZQWorkerUM::GetRoomNumber() const {
  return In(impl_)->GetValue(WorkerValue::kRoomNumber);
}

const WString& CZQWorkerUM::GetSeperationDate() const {
  return In(impl_)->GetValue(WorkerValue::kSeperationDate);
}

const WString& CZQWorkerUM::GetShiftCode() const {
  return In(impl_)->GetValue(WorkerValue::kShiftCode);
}

const WString& CZQWorkerUM::GetShipToCity() const {
  return In(impl_)->GetValue(WorkerValue::kShipToCity);
}

const WString& CZQWorkerUM::GetShipToCountry() const {
  return In(impl_)->GetValue(WorkerValue::kShipToCountry);
}

const WString& CZQWorkerUM::GetShipToState() const {
  return In(impl_)->GetValue(WorkerValue::kShipToState);
}

const WString& CZQWorkerUM::GetShipToStreet() const {
  return In(impl_)->GetValue(WorkerValue::kShipToStreet);
}

const WString& CZQWorkerUM::GetShipToZipCode() const {
  return In(impl_)->GetValue(WorkerValue::kShipToZipCode);
}

const WString& CZQWorkerUM::GetSiteNumber() const {
  return In(impl_)->GetValue(WorkerValue::kSiteNumber);
}

const WString& CZQWorkerUM::GetState() const { return In(impl_)->GetValue(WorkerValue::kState); }

const WString& CZQWorkerUM::GetStreet() const { return In(impl_)->GetValue(WorkerValue::kStreet); }

const WString& CZQWorkerUM::GetSupervisorUserName() const {
  return In(impl_)->GetValue(WorkerValue::kSupervisorUserName);
}

const WString& CZQWorkerUM::GetSurName() const { return In(impl_)->GetValue(WorkerValue::kSurName); }

const WString& CZQWorkerUM::GetTemporarySupvrFlag() const {
  return In(impl_)->GetValue(WorkerValue::kTemporarySupvrFlag);
}

const WString& CZQWorkerUM::GetZipCode() const { return In(impl_)->GetValue(WorkerValue::kZipCode); }

// Returns the cost-center value, the same one GetCostCenter returns.
const WString& CZQWorkerUM::GetDepartment() const {
  return In(impl_)->GetValue(WorkerValue::kCostCenter);
}

// The three finders search uid, givenName and sn. The returned list belongs to the impl and is
// replaced by the next search on this handle.
const WorkerList& CZQWorkerUM::FindWorkers(const WString& searchString) const {
  return In(impl_)->FindWorkers("uid", searchString);
}

const WorkerList& CZQWorkerUM::FindWorkersByFirstName(const WString& searchString) const {
  return In(impl_)->FindWorkers("givenName", searchString);
}

const WorkerList& CZQWorkerUM::FindWorkersByLastName(const WString& searchString) const {
  return In(impl_)->FindWorkers("sn", searchString);
}

// The four group getters and the four IsValid checks differ only in the relation passed.
const GroupList& CZQWorkerUM::GetContactGroups() const {
  return In(impl_)->GetGroups(GroupRelation::kContact);
}

const GroupList& CZQWorkerUM::GetDirectGroups() const {
  return In(impl_)->GetGroups(GroupRelation::kDirectMember);
}

const GroupList& CZQWorkerUM::GetEventualGroups() const {
  return In(impl_)->GetGroups(GroupRelation::kEventualMember);
}

const GroupList& CZQWorkerUM::GetOwnerGroups() const {
  return In(impl_)->GetGroups(GroupRelation::kOwner);
}

long CZQWorkerUM::IsValidContactGroup(const WString& groupName) const {
  return In(impl_)->IsValidGroup(GroupRelation::kContact, groupName);
}

long CZQWorkerUM::IsValidDirectGroup(const WString& groupName) const {
  return In(impl_)->IsValidGroup(GroupRelation::kDirectMember, groupName);
}

long CZQWorkerUM::IsValidEventualGroup(const WString& groupName) const {
  return In(impl_)->IsValidGroup(GroupRelation::kEventualMember, groupName);
}

long CZQWorkerUM::IsValidOwnerGroup(const WString& groupName) const {
  return In(impl_)->IsValidGroup(GroupRelation::kOwner, groupName);
}

const WStringList& CZQWorkerUM::GetDomains() const { return In(impl_)->GetDomains(); }

// The domain arrives as raw 16-bit units and is turned into a WString before validation.
long CZQWorkerUM::IsValidDomain(const unsigned short* domain) const {
  return In(impl_)->IsValidDomain(zqgroups::FromUtf16Units(domain));
}

const WString& CZQWorkerUM::GetDomain() const { return In(impl_)->directory().GetDomain(); }

long CZQWorkerUM::SetDomain(const WString& domain) const { return In(impl_)->SetDomain(domain); }

long CZQWorkerUM::SetDomain(const char* domain) const { return In(impl_)->SetDomain(domain); }

// The status and text left by the most recent operation on this handle.
long CZQWorkerUM::GetErrorStatusCode() const { return In(impl_)->directory().GetErrorStatusCode(); }

const WString& CZQWorkerUM::GetErrorStatusText() const { return In(impl_)->directory().GetErrorStatusText(); }

// The timeouts are stored on the directory context and apply to later connections and searches of
// this handle.
void CZQWorkerUM::SetConnectTimeOut(long seconds, long microSeconds) const {
  In(impl_)->directory().SetConnectTimeOut(seconds, microSeconds);
}

void CZQWorkerUM::SetSearchTimeOut(long seconds, long microSeconds) const {
  In(impl_)->directory().SetSearchTimeOut(seconds, microSeconds);
}

void CZQWorkerUM::SetTimeOut(long seconds) const { In(impl_)->directory().SetTimeOut(seconds); }

long CZQWorkerUM::GetConnectTimeOutSeconds() const { return In(impl_)->directory().GetConnectTimeOutSeconds(); }

long CZQWorkerUM::GetConnectTimeOutMicroSeconds() const {
  return In(impl_)->directory().GetConnectTimeOutMicroSeconds();
}

long CZQWorkerUM::GetSearchTimeOutSeconds() const { return In(impl_)->directory().GetSearchTimeOutSeconds(); }

long CZQWorkerUM::GetSearchTimeOutMicroSeconds() const {
  return In(impl_)->directory().GetSearchTimeOutMicroSeconds();
}

long CZQWorkerUM::GetTimeOut() const { return In(impl_)->directory().GetTimeOut(); }

void CZQWorkerUM::SetAllowGenericAuthentication(long allow) const {
  In(impl_)->SetAllowGenericAuthentication(allow);
}

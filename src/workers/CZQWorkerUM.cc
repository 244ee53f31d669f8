#include <zqgroups/CZQWorkerUM.h>

#include "directory/narrow_text.h"
#include "workers/worker_impl.h"

using zqgroups::GroupRelation;
using zqgroups::WorkerImpl;
using zqgroups::WorkerValue;

CZQWorkerUM::CZQWorkerUM() : impl_(std::make_unique<WorkerImpl>()) {}

CZQWorkerUM::CZQWorkerUM(const WString& userName) : CZQWorkerUM() { impl_->SetUserName(userName); }

CZQWorkerUM::CZQWorkerUM(const WString& userName, bool /*deferred*/) : CZQWorkerUM() {
  impl_->SetUserNameOnly(userName);
}

CZQWorkerUM::CZQWorkerUM(const WString& userName, const WString& domain) : CZQWorkerUM() {
  impl_->SetDomainAndUserName(domain, userName, false);
}

CZQWorkerUM::CZQWorkerUM(const WString& userName, const char16_t* domain)
    : CZQWorkerUM(userName, domain != nullptr ? WString(domain) : WString()) {}

CZQWorkerUM::CZQWorkerUM(const WString& userName, const WString& domain, bool /*deferred*/)
    : CZQWorkerUM() {
  impl_->SetDomainAndUserName(domain, userName, true);
}

CZQWorkerUM::CZQWorkerUM(long workerNumber) : CZQWorkerUM() {
  impl_->SetWorkerNumber(workerNumber);
}

CZQWorkerUM::CZQWorkerUM(long workerNumber, const WString& domain) : CZQWorkerUM() {
  impl_->SetDomainAndWorkerNumber(domain, workerNumber);
}

CZQWorkerUM::CZQWorkerUM(const CZQWorkerUM& other) : impl_(other.impl_->Clone()) {}

CZQWorkerUM& CZQWorkerUM::operator=(const CZQWorkerUM& other) {
  if (this != &other) impl_ = other.impl_->Clone();
  return *this;
}

CZQWorkerUM::~CZQWorkerUM() = default;

void CZQWorkerUM::SetUserName(const WString& userName) const { impl_->SetUserName(userName); }

void CZQWorkerUM::SetUserNameOnly(const WString& userName) const {
  impl_->SetUserNameOnly(userName);
}

long CZQWorkerUM::IsValidWorker(const WString& userName) const {
  return impl_->IsValidWorker(userName);
}

const WString& CZQWorkerUM::GetWorkerDN() const { return impl_->GetWorkerDN(); }

const WString& CZQWorkerUM::GetWorkerDN(const WString& userName) const {
  return impl_->GetWorkerDN(userName);
}

long CZQWorkerUM::GetWorkerNumber() const { return impl_->GetWorkerNumber(); }

const WString& CZQWorkerUM::GetUserNameA() const { return impl_->GetUserName(); }

const WString& CZQWorkerUM::GetOstrelUserName() const { return impl_->GetUserName(); }

long CZQWorkerUM::GetSupervisorWorkerNumber() const { return impl_->GetSupervisorWorkerNumber(); }

const WString& CZQWorkerUM::GetActiveStatusCode() const {
  return impl_->GetValue(WorkerValue::kActiveStatusCode);
}

const WString& CZQWorkerUM::GetBuildingNumber() const {
  return impl_->GetValue(WorkerValue::kBuildingNumber);
}

const WString& CZQWorkerUM::GetCity() const { return impl_->GetValue(WorkerValue::kCity); }

const WString& CZQWorkerUM::GetCompanyName() const {
  return impl_->GetValue(WorkerValue::kCompanyName);
}

const WString& CZQWorkerUM::GetCompanyNumber() const {
  return impl_->GetValue(WorkerValue::kCompanyNumber);
}

const WString& CZQWorkerUM::GetCompanyDescription() const {
  return impl_->GetValue(WorkerValue::kCompanyDescription);
}

const WString& CZQWorkerUM::GetCostCenter() const {
  return impl_->GetValue(WorkerValue::kCostCenter);
}

const WString& CZQWorkerUM::GetCostCenterDescription() const {
  return impl_->GetValue(WorkerValue::kCostCenterDescription);
}

const WString& CZQWorkerUM::GetCountry() const { return impl_->GetValue(WorkerValue::kCountry); }

const WString& CZQWorkerUM::GetDepartmentOrganizationalUnit() const {
  return impl_->GetValue(WorkerValue::kDepartmentOrganizationalUnit);
}

const WString& CZQWorkerUM::GetEmailAddress() const {
  return impl_->GetValue(WorkerValue::kEmailAddress);
}

const WString& CZQWorkerUM::GetEmployeeType() const {
  return impl_->GetValue(WorkerValue::kEmployeeType);
}

const WString& CZQWorkerUM::GetEmployeeTypeCodeDesc() const {
  return impl_->GetValue(WorkerValue::kEmployeeTypeCodeDesc);
}

const WString& CZQWorkerUM::GetEventualReportToCode() const {
  return impl_->GetValue(WorkerValue::kEventualReportToCode);
}

const WString& CZQWorkerUM::GetFaxNumber() const {
  return impl_->GetValue(WorkerValue::kFaxNumber);
}

const WString& CZQWorkerUM::GetFullName() const { return impl_->GetValue(WorkerValue::kFullName); }

const WString& CZQWorkerUM::GetGivenName() const {
  return impl_->GetValue(WorkerValue::kGivenName);
}

const WString& CZQWorkerUM::GetHireDate() const { return impl_->GetValue(WorkerValue::kHireDate); }

const WString& CZQWorkerUM::GetJobTitle() const { return impl_->GetValue(WorkerValue::kJobTitle); }

const WString& CZQWorkerUM::GetLegalFirstName() const {
  return impl_->GetValue(WorkerValue::kLegalFirstName);
}

const WString& CZQWorkerUM::GetMailStop() const { return impl_->GetValue(WorkerValue::kMailStop); }

const WString& CZQWorkerUM::GetOstrelSupvrFlag() const {
  return impl_->GetValue(WorkerValue::kOstrelSupvrFlag);
}

const WString& CZQWorkerUM::GetOfficeLocation() const {
  return impl_->GetValue(WorkerValue::kOfficeLocation);
}

const WString& CZQWorkerUM::GetOrganizationalUnit() const {
  return impl_->GetValue(WorkerValue::kOrganizationalUnit);
}

const WString& CZQWorkerUM::GetPagerNumber() const {
  return impl_->GetValue(WorkerValue::kPagerNumber);
}

const WString& CZQWorkerUM::GetPhoneNumber() const {
  return impl_->GetValue(WorkerValue::kPhoneNumber);
}

const WString& CZQWorkerUM::GetRoomNumber() const {
  return impl_->GetValue(WorkerValue::kRoomNumber);
}

const WString& CZQWorkerUM::GetSeperationDate() const {
  return impl_->GetValue(WorkerValue::kSeperationDate);
}

const WString& CZQWorkerUM::GetShiftCode() const {
  return impl_->GetValue(WorkerValue::kShiftCode);
}

const WString& CZQWorkerUM::GetShipToCity() const {
  return impl_->GetValue(WorkerValue::kShipToCity);
}

const WString& CZQWorkerUM::GetShipToCountry() const {
  return impl_->GetValue(WorkerValue::kShipToCountry);
}

const WString& CZQWorkerUM::GetShipToState() const {
  return impl_->GetValue(WorkerValue::kShipToState);
}

const WString& CZQWorkerUM::GetShipToStreet() const {
  return impl_->GetValue(WorkerValue::kShipToStreet);
}

const WString& CZQWorkerUM::GetShipToZipCode() const {
  return impl_->GetValue(WorkerValue::kShipToZipCode);
}

const WString& CZQWorkerUM::GetSiteNumber() const {
  return impl_->GetValue(WorkerValue::kSiteNumber);
}

const WString& CZQWorkerUM::GetState() const { return impl_->GetValue(WorkerValue::kState); }

const WString& CZQWorkerUM::GetStreet() const { return impl_->GetValue(WorkerValue::kStreet); }

const WString& CZQWorkerUM::GetSupervisorUserName() const {
  return impl_->GetValue(WorkerValue::kSupervisorUserName);
}

const WString& CZQWorkerUM::GetSurName() const { return impl_->GetValue(WorkerValue::kSurName); }

const WString& CZQWorkerUM::GetTemporarySupvrFlag() const {
  return impl_->GetValue(WorkerValue::kTemporarySupvrFlag);
}

const WString& CZQWorkerUM::GetZipCode() const { return impl_->GetValue(WorkerValue::kZipCode); }

const WString& CZQWorkerUM::GetDepartment() const {
  return impl_->GetValue(WorkerValue::kCostCenter);
}

const WorkerList& CZQWorkerUM::FindWorkers(const WString& searchString) const {
  return impl_->FindWorkers("uid", searchString);
}

const WorkerList& CZQWorkerUM::FindWorkersByFirstName(const WString& searchString) const {
  return impl_->FindWorkers("givenName", searchString);
}

const WorkerList& CZQWorkerUM::FindWorkersByLastName(const WString& searchString) const {
  return impl_->FindWorkers("sn", searchString);
}

const GroupList& CZQWorkerUM::GetContactGroups() const {
  return impl_->GetGroups(GroupRelation::kContact);
}

const GroupList& CZQWorkerUM::GetDirectGroups() const {
  return impl_->GetGroups(GroupRelation::kDirectMember);
}

const GroupList& CZQWorkerUM::GetEventualGroups() const {
  return impl_->GetGroups(GroupRelation::kEventualMember);
}

const GroupList& CZQWorkerUM::GetOwnerGroups() const {
  return impl_->GetGroups(GroupRelation::kOwner);
}

long CZQWorkerUM::IsValidContactGroup(const WString& groupName) const {
  return impl_->IsValidGroup(GroupRelation::kContact, groupName);
}

long CZQWorkerUM::IsValidDirectGroup(const WString& groupName) const {
  return impl_->IsValidGroup(GroupRelation::kDirectMember, groupName);
}

long CZQWorkerUM::IsValidEventualGroup(const WString& groupName) const {
  return impl_->IsValidGroup(GroupRelation::kEventualMember, groupName);
}

long CZQWorkerUM::IsValidOwnerGroup(const WString& groupName) const {
  return impl_->IsValidGroup(GroupRelation::kOwner, groupName);
}

const WStringList& CZQWorkerUM::GetDomains() const { return impl_->GetDomains(); }

long CZQWorkerUM::IsValidDomain(const unsigned short* domain) const {
  return impl_->IsValidDomain(zqgroups::FromUtf16Units(domain));
}

const WString& CZQWorkerUM::GetDomain() const { return impl_->GetDomain(); }

long CZQWorkerUM::SetDomain(const WString& domain) const { return impl_->SetDomain(domain); }

long CZQWorkerUM::SetDomain(const char* domain) const { return impl_->SetDomain(domain); }

long CZQWorkerUM::GetErrorStatusCode() const { return impl_->GetErrorStatusCode(); }

const WString& CZQWorkerUM::GetErrorStatusText() const { return impl_->GetErrorStatusText(); }

void CZQWorkerUM::SetConnectTimeOut(long seconds, long microSeconds) const {
  impl_->SetConnectTimeOut(seconds, microSeconds);
}

void CZQWorkerUM::SetSearchTimeOut(long seconds, long microSeconds) const {
  impl_->SetSearchTimeOut(seconds, microSeconds);
}

void CZQWorkerUM::SetTimeOut(long seconds) const { impl_->SetTimeOut(seconds); }

long CZQWorkerUM::GetConnectTimeOutSeconds() const { return impl_->GetConnectTimeOutSeconds(); }

long CZQWorkerUM::GetConnectTimeOutMicroSeconds() const {
  return impl_->GetConnectTimeOutMicroSeconds();
}

long CZQWorkerUM::GetSearchTimeOutSeconds() const { return impl_->GetSearchTimeOutSeconds(); }

long CZQWorkerUM::GetSearchTimeOutMicroSeconds() const {
  return impl_->GetSearchTimeOutMicroSeconds();
}

long CZQWorkerUM::GetTimeOut() const { return impl_->GetTimeOut(); }

void CZQWorkerUM::SetAllowGenericAuthentication(long allow) const {
  impl_->SetAllowGenericAuthentication(allow);
}

/*
 * Keeps one worker's identity, either a user name or a worker number, and fills its values lazily
 * from two sources. The directory record supplies the values in kDirectoryAttributes, and the
 * employee-data client supplies kEmployeeOnlyValues plus some overlapping ones. The flags
 * recordLoaded_, employeeDataLoaded_ and workerDNKnown_ tell the getters whether to load, and
 * setting a new identity clears them. Every operation leaves its status in directory_, where
 * callers read it afterwards. Worker, group and domain lookups convert narrow directory values
 * into wide lists held as members and returned by reference.
 */
#include "workers/worker_impl.h"

#include <algorithm>
#include <utility>

#include "directory/filter.h"
#include "directory/listed_handles.h"
#include "directory/narrow_text.h"
#include "employeedata/employee_data_client.h"
#include "text/conversion.h"

namespace zqgroups {
namespace {

constexpr size_t kFullNameLimit = 255;

// Directory attributes of the worker record and the values they fill.
constexpr std::pair<const char*, WorkerValue> kDirectoryAttributes[] = {
    {"l", WorkerValue::kCity},
    {"companyname", WorkerValue::kCompanyName},
    {"companynumber", WorkerValue::kCompanyNumber},
    {"c", WorkerValue::kCountry},
    {"departmentnumber", WorkerValue::kCostCenter},
    {"businesscategory", WorkerValue::kCostCenterDescription},
    {"mail", WorkerValue::kEmailAddress},
    {"employeetype", WorkerValue::kEmployeeType},
    {"facsimiletelephonenumber", WorkerValue::kFaxNumber},
    {"cn", WorkerValue::kFullName},
    {"givenname", WorkerValue::kGivenName},
    {"title", WorkerValue::kJobTitle},
    {"mailstop", WorkerValue::kMailStop},
    {"roomnumber", WorkerValue::kOfficeLocation},
    {"pager", WorkerValue::kPagerNumber},
    {"telephonenumber", WorkerValue::kPhoneNumber},
    {"shiftcode", WorkerValue::kShiftCode},
    {"shiptolocality", WorkerValue::kShipToCity},
    {"shiptocountryname", WorkerValue::kShipToCountry},
    {"shiptostate", WorkerValue::kShipToState},
    {"shiptostreet", WorkerValue::kShipToStreet},
    {"shiptopostalcode", WorkerValue::kShipToZipCode},
    {"st", WorkerValue::kState},
    {"street", WorkerValue::kStreet},
    {"manager", WorkerValue::kSupervisorUserName},
    {"sn", WorkerValue::kSurName},
    {"postalcode", WorkerValue::kZipCode},
};

// Values that only the employee data supplies.
constexpr WorkerValue kEmployeeOnlyValues[] = {
    WorkerValue::kActiveStatusCode,
    WorkerValue::kBuildingNumber,
    WorkerValue::kCompanyDescription,
    WorkerValue::kDepartmentOrganizationalUnit,
    WorkerValue::kEmployeeTypeCodeDesc,
    WorkerValue::kEventualReportToCode,
    WorkerValue::kHireDate,
    WorkerValue::kLegalFirstName,
    WorkerValue::kOstrelSupvrFlag,
    WorkerValue::kOrganizationalUnit,
    WorkerValue::kRoomNumber,
    WorkerValue::kSeperationDate,
    WorkerValue::kSiteNumber,
    WorkerValue::kTemporarySupvrFlag,
};

// Linear search over the 14 employee-only values.
bool IsEmployeeOnly(WorkerValue value) {
  return std::find(std::begin(kEmployeeOnlyValues), std::end(kEmployeeOnlyValues), value) !=
         std::end(kEmployeeOnlyValues);
}

struct RelationInfo {
  const char* attribute;
  const char* parameterName;
  const char* checkName;
  long failureCode;
  const char* word;
};

// Indexed by the numeric value of the relation, so the row order must follow GroupRelation's
// values. The rows are contact, direct, eventual and owner.
const RelationInfo& Info(GroupRelation relation) {
  static const RelationInfo kInfo[] = {
      {"contactusername", "InContactGroupName", "IsValidContactGroup", kStatusNotContactGroup, "contact"},
      {"explicitmember", "InDirectGroupName", "IsValidDirectGroup", kStatusNotDirectGroup, "direct"},
      {"uniquemember", "InEventualGroupName", "IsValidEventualGroup", kStatusNotEventualGroup, "eventual"},
      {"owner", "InOwnerGroupName", "IsValidOwnerGroup", kStatusNotOwnerGroup, "owner"},
  };
  return kInfo[static_cast<int>(relation)];
}

// Empty text also returns true. Callers pair this test with LeadingInteger > 0, so "" never counts
// as a number, while "12 34" passes this test.
bool DigitsAndSpacesOnly(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || (c >= '0' && c <= '9'); });
}

}  // namespace

void WorkerImpl::ReportUsage(const char* className, const char* functionName,
                        std::string_view reportedName) {
  usage_.Report(className, functionName, reportedName, directory_.domain_name());
}

// Builds a fresh impl on the same env and copies the identity, the cached values and the result
// lists. The usage reporter, directory context and catalogue are not assigned, so the copy has
// those from its own construction.
std::unique_ptr<WorkerImpl> WorkerImpl::Clone() const {
  auto copy = std::make_unique<WorkerImpl>(directory_.env());
  copy->valueScratch_ = valueScratch_;
  copy->groupListResult_ = groupListResult_;
  copy->workerListResult_ = workerListResult_;
  copy->allowGenericAuthentication_ = allowGenericAuthentication_;
  copy->workerDNKnown_ = workerDNKnown_;
  copy->recordLoaded_ = recordLoaded_;
  copy->employeeDataLoaded_ = employeeDataLoaded_;
  copy->workerNumber_ = workerNumber_;
  copy->supervisorWorkerNumber_ = supervisorWorkerNumber_;
  copy->userName_ = userName_;
  copy->workerDN_ = workerDN_;
  copy->values_ = values_;
  copy->wideUserName_ = wideUserName_;
  copy->workerDNResult_ = workerDNResult_;
  copy->domainsResult_ = domainsResult_;
  return copy;
}

// All load flags and the old name are cleared before conversion, so a name that fails to convert
// leaves no identity by name. workerNumber_ is not touched. Returns false after ConvertArgument
// has set the failure status.
bool WorkerImpl::StoreUserName(const WString& name) {
  workerDNKnown_ = false;
  recordLoaded_ = false;
  employeeDataLoaded_ = false;
  userName_.clear();
  std::string narrow;
  if (!directory_.ConvertArgument(name, "InUserNameText", kStatusResultConversion, &narrow, kUserNameLimit)) {
    return false;
  }
  // The wide name is made from the stored narrow one, so both hold the same
  // name even when a multibyte name is cut to 50 bytes.
  userName_ = AsciiUpper(CutUtf8(narrow, kUserNameLimit));
  unicode::ToUtf16(userName_, &wideUserName_);
  return true;
}

// Loads the directory record first and falls back to employee data. Success there also sets
// recordLoaded_, so the directory getters do not retry.
void WorkerImpl::LoadIdentity() {
  LoadWorkerRecord();
  if (directory_.GetErrorStatusCode() != kStatusSuccess) {
    LoadEmployeeData();
    if (directory_.GetErrorStatusCode() == kStatusSuccess) recordLoaded_ = true;
  }
}

void WorkerImpl::SetUserName(const WString& name) {
  if (StoreUserName(name)) LoadIdentity();
}

void WorkerImpl::SetUserNameOnly(const WString& name) { StoreUserName(name); }

void WorkerImpl::SetWorkerNumber(long number) {
  // The DN belongs to the previous identity too; it is found again by the
  // record load.
  workerDNKnown_ = false;
  recordLoaded_ = false;
  employeeDataLoaded_ = false;
  userName_.clear();
  workerNumber_ = number;
  LoadIdentity();
}

// SetDomain returns 0 for a rejected domain, and then nothing else changes.
void WorkerImpl::SetDomainAndUserName(const WString& domain, const WString& name, bool deferred) {
  if (SetDomain(domain) == 0) return;
  if (deferred) {
    SetUserNameOnly(name);
  } else {
    SetUserName(name);
  }
}

void WorkerImpl::SetDomainAndWorkerNumber(const WString& domain, long number) {
  // Only a domain that SetDomain accepts is followed by the number's lookup.
  if (SetDomain(domain) != 0) SetWorkerNumber(number);
}

void WorkerImpl::SetUnknownUserNameStatus() {
  directory_.SetErrorStatus(kStatusUserNotValid, userName_ + " is not a valid username.");
}

void WorkerImpl::SetUnknownWorkerNumberStatus() {
  directory_.SetErrorStatus(kStatusWorkerNumberNotValid,
                 std::to_string(workerNumber_) + " is not a valid worker number.");
}

// True for a non-empty name within kUserNameLimit or for a positive number. Otherwise it sets the
// no-name status when the name is empty, or the invalid-name status when it is too long.
bool WorkerImpl::HasIdentity() {
  if ((!userName_.empty() && userName_.size() <= kUserNameLimit) || workerNumber_ > 0) return true;
  if (userName_.empty()) {
    directory_.SetErrorStatus(kStatusNoUserName, "No username or worker number specified.");
  } else {
    directory_.SetErrorStatus(kStatusUserNotValid, "Specified username is not valid.");
  }
  return false;
}

bool WorkerImpl::IdentifiedByName() const {
  return !userName_.empty() && userName_.size() <= kUserNameLimit;
}

// Converts the values of one load. After one value fails to convert, the
// rest of the load stores empty values and keeps reporting that failure.
class WorkerImpl::RecordConverter {
 public:
  explicit RecordConverter(DirectoryContext* directory) : directory_(directory) {}

  // wideBytes caps the converted size. After the first failure, each later call stores its failure
  // text again, so the status after the whole load still names it.
  WString operator()(std::string_view narrow, const char* name, size_t wideBytes) {
    WString wide;
    if (!failure_.empty()) {
      directory_->SetErrorStatus(kStatusArgumentConversion, failure_);
    } else if (!directory_->ConvertResult(narrow, name, kStatusArgumentConversion, &wide, 256,
                                          wideBytes)) {
      failure_ = directory_->error_status_text();
    }
    return wide;
  }

 private:
  DirectoryContext* directory_;
  std::string failure_;
};

// Clears the directory values but saves the full name, company name and supervisor. A failed
// search restores those three, which employee data may also have filled. Example: the name "00123"
// is all digits with a positive value, so the search uses employeenumber with the key "00123".
// When several entries match, each is stored in turn and later ones overwrite earlier ones.
void WorkerImpl::LoadWorkerRecord() {
  directory_.ResetErrorStatus();
  const WString savedFullName = Value(WorkerValue::kFullName);
  const WString savedCompanyName = Value(WorkerValue::kCompanyName);
  const WString savedSupervisor = Value(WorkerValue::kSupervisorUserName);
  for (const auto& [attribute, value] : kDirectoryAttributes) Value(value).clear();
  recordLoaded_ = false;
  if (!HasIdentity()) return;

  const bool byNumber = !IdentifiedByName() ||
                        (DigitsAndSpacesOnly(userName_) && LeadingInteger(userName_) > 0);
  const std::string key = IdentifiedByName() ? userName_ : std::to_string(workerNumber_);
  std::vector<DirectoryEntry> entries;
  if (directory_.SearchEntries(
          filter::OfClass("organizationalPerson", byNumber ? "employeenumber" : "uid", key), {},
          &entries) != 0) {
    Value(WorkerValue::kFullName) = savedFullName;
    Value(WorkerValue::kCompanyName) = savedCompanyName;
    Value(WorkerValue::kSupervisorUserName) = savedSupervisor;
    return;
  }
  RecordConverter convert(&directory_);
  for (const DirectoryEntry& entry : entries) {
    StoreRecordEntry(entry, convert);
    recordLoaded_ = true;
  }
  // A search that succeeds but matches nothing sets the status for whichever identity was used.
  if (!recordLoaded_) {
    if (!userName_.empty()) {
      SetUnknownUserNameStatus();
    } else {
      SetUnknownWorkerNumberStatus();
    }
  }
}

// An empty result marks the worker as not batchable: it is already loaded, has no usable name, or
// has a name that is looked up by number.
std::string WorkerImpl::BulkKey() {
  if (recordLoaded_ || !IdentifiedByName() || userName_.empty()) return "";
  if (DigitsAndSpacesOnly(userName_) && LeadingInteger(userName_) > 0) return "";  // looked up by number
  return userName_;
}

// The shared search's status is set first; a conversion failure or an unknown-user status can
// replace it. Only entries whose first uid equals userName_, ignoring ASCII case, are stored.
void WorkerImpl::TakeRecord(const std::vector<DirectoryEntry>& entries, long code, const std::string& text) {
  directory_.SetErrorStatus(code, text);
  for (const auto& [attribute, value] : kDirectoryAttributes) Value(value).clear();
  recordLoaded_ = false;
  RecordConverter convert(&directory_);
  for (const DirectoryEntry& entry : entries) {
    for (const auto& [attribute, values] : entry.attributes) {
      if (EqualsIgnoreAsciiCase(attribute, "uid") && !values.empty() &&
          EqualsIgnoreAsciiCase(values.front(), userName_)) {
        StoreRecordEntry(entry, convert);
        recordLoaded_ = true;
      }
    }
  }
  if (!recordLoaded_) SetUnknownUserNameStatus();
}

// The DN, employeenumber, uid and manager are handled specially; every other attribute goes
// through the table. The manager branch comes first, so its table row is never reached. For the
// manager, the first RDN value is cut to the user-name limit and converted with a 102-byte cap.
// The uid replaces userName_ with the directory's spelling.
void WorkerImpl::StoreRecordEntry(const DirectoryEntry& entry, RecordConverter& convert) {
  if (!entry.dn.empty()) {
    workerDN_ = entry.dn;
    workerDNKnown_ = true;
  }
  for (const auto& [attribute, values] : entry.attributes) {
    if (values.empty()) continue;
    const std::string& first = values.front();
    if (EqualsIgnoreAsciiCase(attribute, "employeenumber")) {
      workerNumber_ = LeadingInteger(first);
    } else if (EqualsIgnoreAsciiCase(attribute, "uid")) {
      wideUserName_ = convert(first, "Attribute", 512);
      userName_ = first;
    } else if (EqualsIgnoreAsciiCase(attribute, "manager")) {
      Value(WorkerValue::kSupervisorUserName) =
          convert(CutUtf8(FirstRdnValue(first), kUserNameLimit), "SupervisorUserName", 102);
    } else {
      for (const auto& [name, value] : kDirectoryAttributes) {
        if (EqualsIgnoreAsciiCase(attribute, name)) Value(value) = convert(first, "Attribute", 512);
      }
    }
  }
}

// The lookup key is the wide name cut to the name limit, or the number in decimal. With no
// employee data, it falls back to the directory record. If that fallback also fails, its status is
// replaced by the no-username status. Only the first employee record is used.
void WorkerImpl::LoadEmployeeData() {
  directory_.ResetErrorStatus();
  for (WorkerValue value : kEmployeeOnlyValues) Value(value).clear();
  employeeDataLoaded_ = false;
  if (!HasIdentity()) return;

  WString key;
  if (IdentifiedByName()) {
    key = wideUserName_.substr(0, kUserNameLimit);
  } else {
    const std::string number = std::to_string(workerNumber_);
    key.assign(number.begin(), number.end());
  }
  EmployeeDataClient client(directory_.env());
  std::vector<EmployeeRecord> records;
  if (!client.GetEmpData(key, records, WString()) || records.empty()) {
    LoadWorkerRecord();
    if (directory_.GetErrorStatusCode() != kStatusSuccess) {
      directory_.SetErrorStatus(kStatusNoUserName, "No username specified.");
    } else {
      recordLoaded_ = true;
    }
    return;
  }
  StoreEmployeeRecord(records.front());
  employeeDataLoaded_ = true;
}

// The company name and company description both come from companyDescription. supervisorNumber
// fills both kSupervisorUserName and supervisorWorkerNumber_. Only the wide user name is updated;
// userName_ keeps its value.
void WorkerImpl::StoreEmployeeRecord(const EmployeeRecord& record) {
  // The values the employee data gives, field by field.
  static constexpr std::pair<WorkerValue, WString EmployeeRecord::*> kFields[] = {
      {WorkerValue::kGivenName, &EmployeeRecord::givenName},
      {WorkerValue::kSurName, &EmployeeRecord::surName},
      {WorkerValue::kLegalFirstName, &EmployeeRecord::legalFirstName},
      {WorkerValue::kJobTitle, &EmployeeRecord::jobTitle},
      {WorkerValue::kSupervisorUserName, &EmployeeRecord::supervisorNumber},
      {WorkerValue::kActiveStatusCode, &EmployeeRecord::activeStatusCode},
      {WorkerValue::kShiftCode, &EmployeeRecord::shiftCode},
      {WorkerValue::kEmployeeType, &EmployeeRecord::employeeType},
      {WorkerValue::kMailStop, &EmployeeRecord::mailStop},
      {WorkerValue::kOstrelSupvrFlag, &EmployeeRecord::supervisorFlag},
      {WorkerValue::kTemporarySupvrFlag, &EmployeeRecord::temporarySupervisorFlag},
      {WorkerValue::kEmployeeTypeCodeDesc, &EmployeeRecord::employeeTypeCodeDesc},
      {WorkerValue::kHireDate, &EmployeeRecord::hireDate},
      {WorkerValue::kSeperationDate, &EmployeeRecord::separationDate},
      {WorkerValue::kEventualReportToCode, &EmployeeRecord::eventualReportToCode},
      {WorkerValue::kPhoneNumber, &EmployeeRecord::phoneNumber},
      {WorkerValue::kSiteNumber, &EmployeeRecord::siteNumber},
      {WorkerValue::kBuildingNumber, &EmployeeRecord::buildingNumber},
      {WorkerValue::kRoomNumber, &EmployeeRecord::roomNumber},
      {WorkerValue::kCostCenter, &EmployeeRecord::costCenter},
      {WorkerValue::kOrganizationalUnit, &EmployeeRecord::organizationalUnit},
      {WorkerValue::kDepartmentOrganizationalUnit, &EmployeeRecord::departmentOrganizationalUnit},
      {WorkerValue::kCompanyNumber, &EmployeeRecord::companyNumber},
      {WorkerValue::kCompanyDescription, &EmployeeRecord::companyDescription},
      {WorkerValue::kCompanyName, &EmployeeRecord::companyDescription},
  };
  workerNumber_ = LeadingInteger(record.workerNumber);
  supervisorWorkerNumber_ = LeadingInteger(record.supervisorNumber);
  wideUserName_ = record.userName;
  for (const auto& [value, field] : kFields) Value(value) = record.*field;
  // Example: legal first name "Ann" and surname "Lee" give "Ann Lee", cut to 255 units.
  Value(WorkerValue::kFullName) =
      (record.legalFirstName + u" " + record.surName).substr(0, kFullNameLimit);
}

// The lookup is by uid only, so an identity given only by number gets the no-username status. The
// unknown-name status is set before the loop and cleared by any matching entry; the last entry's
// DN wins.
void WorkerImpl::LookupWorkerDN() {
  if (workerDNKnown_) return;
  workerDN_.clear();
  if (userName_.empty()) {
    directory_.SetErrorStatus(kStatusNoUserName, "No username specified.");
    return;
  }
  if (userName_.size() > kUserNameCheckLimit) {
    directory_.SetErrorStatus(kStatusUserNotValid, "Specified username is not valid.");
    return;
  }
  std::vector<DirectoryEntry> entries;
  if (directory_.SearchEntries(filter::OfClass("organizationalPerson", "uid", userName_), {"uid"}, &entries) !=
      0) {
    return;
  }
  SetUnknownUserNameStatus();
  for (const DirectoryEntry& entry : entries) {
    workerDN_ = entry.dn;
    workerDNKnown_ = true;
    directory_.ResetErrorStatus();
  }
}

const WString& WorkerImpl::GetValue(WorkerValue value) {
  // Employee-only values load employee data; all others load the directory record. Each load
  // happens only while its flag is unset.
  if (IsEmployeeOnly(value)) {
    if (!employeeDataLoaded_) LoadEmployeeData();
  } else if (!recordLoaded_) {
    LoadWorkerRecord();
  }
  return Value(value);
}

long WorkerImpl::GetWorkerNumber() {
  if (!recordLoaded_) LoadWorkerRecord();
  // After a failed load, this second check sets the unknown-user-name status whenever no record is
  // loaded.
  if (!recordLoaded_) SetUnknownUserNameStatus();
  return workerNumber_;
}

const WString& WorkerImpl::GetUserName() {
  if (!recordLoaded_) LoadWorkerRecord();
  if (!recordLoaded_) SetUnknownWorkerNumberStatus();
  return wideUserName_;
}

long WorkerImpl::GetSupervisorWorkerNumber() {
  if (!employeeDataLoaded_) LoadEmployeeData();
  // Likewise sets the unknown-user-name status when no employee data could be loaded.
  if (!employeeDataLoaded_) SetUnknownUserNameStatus();
  return supervisorWorkerNumber_;
}

const WString& WorkerImpl::GetWorkerDN() {
  if (!workerDNKnown_) LookupWorkerDN();
  // Converted again on every call into workerDNResult_, so the returned reference always reflects
  // the current workerDN_.
  directory_.ConvertResult(workerDN_, "WorkerDN", kStatusArgumentConversion, &workerDNResult_);
  return workerDNResult_;
}

const WString& WorkerImpl::GetWorkerDN(const WString& userName) {
  SetUserName(userName);
  return GetWorkerDN();
}

long WorkerImpl::IsValidWorker(const WString& userName) {
  // A name that cannot be converted names nobody: the previous identity is
  // not validated in its place.
  if (!StoreUserName(userName)) return 0;
  // LoadWorkerRecord then runs again and resets recordLoaded_, so the result is 1 only when the
  // directory itself holds the record.
  LoadIdentity();
  LoadWorkerRecord();
  if (recordLoaded_) return 1;
  // When the last search itself succeeded, the unknown status is set. Otherwise the search's error
  // status is kept.
  if (directory_.last_ldap_result() == 0) {
    if (!userName_.empty()) {
      SetUnknownUserNameStatus();
    } else {
      SetUnknownWorkerNumberStatus();
    }
  }
  return 0;
}

const WorkerList& WorkerImpl::FindWorkers(const char* attribute, const WString& searchString) {
  std::string narrow;
  // A conversion failure returns the previous list unchanged, because clearing happens only
  // afterwards.
  if (!directory_.ConvertArgument(searchString, "InUserNameSearchString", kStatusArgumentConversion, &narrow,
                       kUserNameLimit)) {
    return workerListResult_;
  }
  workerListResult_.clear();
  if (narrow.empty()) {
    directory_.SetErrorStatus(kStatusNoUserName, "No username search string specified.");
    return workerListResult_;
  }
  if (narrow.size() > kUserNameCheckLimit) {
    directory_.SetErrorStatus(kStatusUserNotValid, "Specified username search string is not valid.");
    return workerListResult_;
  }
  // Wildcards in the search string work; nothing else in it is special.
  directory_.ReadAttributeValues(
      filter::And({filter::Equals("objectclass", "person"), filter::Matches(attribute, narrow)}),
      {"uid"}, &valueScratch_);
  // Names are sorted bytewise. A conversion failure stops the list at that point and keeps the
  // names added before it.
  std::sort(valueScratch_.begin(), valueScratch_.end());
  for (const std::string& name : valueScratch_) {
    WString wide;
    if (!directory_.ConvertResult(CutUtf8(name, kUserNameLimit), "UserName", kStatusConversion, &wide, 256,
                       102)) {
      break;
    }
    workerListResult_.push_back(ListedWorker(std::move(wide)));
  }
  return workerListResult_;
}

const GroupList& WorkerImpl::GetGroups(GroupRelation relation) {
  groupListResult_.clear();
  LookupWorkerDN();
  // Without a DN the list stays empty, and the status comes from LookupWorkerDN.
  if (workerDN_.empty()) return groupListResult_;
  directory_.ReadAttributeValues(filter::Equals(Info(relation).attribute, workerDN_), {"cn"}, &valueScratch_);
  std::sort(valueScratch_.begin(), valueScratch_.end());
  groupListResult_.reserve(valueScratch_.size());  // no copies while it grows
  for (const std::string& name : valueScratch_) {
    WString wide;
    // Group names are cut to 80 bytes before conversion with a 162-byte cap.
    if (!directory_.ConvertResult(CutUtf8(name, 80), "CommonName", kStatusConversion, &wide, 256, 162)) {
      break;
    }
    groupListResult_.push_back(ListedGroup(std::move(wide)));
  }
  return groupListResult_;
}

long WorkerImpl::IsValidGroup(GroupRelation relation, const WString& groupName) {
  const RelationInfo& info = Info(relation);
  std::string narrow;
  if (!directory_.ConvertArgument(groupName, info.parameterName, kStatusArgumentConversion, &narrow, 80)) {
    return 0;
  }
  // The name is compared in upper case and cut to 80 bytes, on UTF-8 boundaries.
  const std::string name = AsciiUpper(CutUtf8(narrow, 80));
  if (name.empty()) {
    directory_.SetErrorStatus(kStatusNoGroupName, "No group name specified.");
    return 0;
  }
  LookupWorkerDN();
  if (workerDN_.empty()) return 0;
  const int result = directory_.ReadAttributeValues(
      filter::And({filter::Group(name), filter::Equals(info.attribute, workerDN_)}), {"cn"},
      &valueScratch_);
  // Usage is reported after the search, whether or not the worker belongs to the group.
  ReportUsage("ZQWorkerUM", info.checkName, name);
  if (valueScratch_.empty()) {
    // The search result is passed along so SetNotFound can set the status from it.
    directory_.SetNotFound(info.failureCode,
                name + " is not a valid " + info.word + " group for worker " + userName_ + ".",
                result);
    return 0;
  }
  return 1;
}

const WStringList& WorkerImpl::GetDomains() {
  domainsResult_.clear();
  // Domains are the member values of the groupOfNames entry whose cn is "Domains".
  directory_.ReadAttributeValues(filter::OfClass("groupOfNames", "cn", "Domains"), {"member"}, &valueScratch_);
  for (const std::string& domain : valueScratch_) {
    WString wide;
    if (!directory_.ConvertResult(domain, "Domains", kStatusArgumentConversion, &wide)) break;
    domainsResult_.push_back(std::move(wide));
  }
  return domainsResult_;
}

long WorkerImpl::SetDomain(const WString& domain) {
  return catalogue_.Select(domain, "InDomain", kWorkerDomainCheckLimit);
}

long WorkerImpl::SetDomain(const char* domain) {
  // A null domain becomes an empty string.
  const std::string narrow = domain != nullptr ? domain : "";
  WString wide;
  // The narrow form must convert to wide before the catalogue receives both.
  if (!directory_.ConvertResult(narrow, "Domain", kStatusConversion, &wide)) return 0;
  return catalogue_.SelectListed(wide, narrow, kWorkerDomainCheckLimit);
}

long WorkerImpl::IsValidDomain(const WString& domain) {
  return catalogue_.IsListed(domain, kWorkerDomainCheckLimit);
}

}  // namespace zqgroups

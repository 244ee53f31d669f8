/*
 * Performs the employee lookup through a DirectorySession. GetEmpData builds the session from
 * fixed options plus the site configuration read through env_. It searches for zqEmployeeDatum
 * entries whose uid or employeeNumber equals the key, then copies the first entry found into an
 * EmployeeRecord. kFields pairs each attribute with the record member it fills and also supplies
 * the attribute list of the search.
 */
#include "employeedata/employee_data_client.h"

#include <string>
#include <utility>

#include "config/site_config.h"
#include "directory/directory_session.h"
#include "directory/filter.h"
#include "directory/narrow_text.h"
#include "text/conversion.h"

namespace zqgroups {
namespace {

constexpr char kServiceUri[] = "ldap://ldapdat:389";
constexpr char kBaseDN[] = "o=KESTRA";
// Milliseconds here: 5000 is 5 s to connect and 120000 is 120 s for the search.
constexpr long kConnectMilliseconds = 5000;
constexpr long kSearchMilliseconds = 120000;

// The record fields with the attributes that hold them.
constexpr std::pair<const char*, WString EmployeeRecord::*> kFields[] = {
    {"employeeNumber", &EmployeeRecord::workerNumber},
    {"givenName", &EmployeeRecord::givenName},
    {"sn", &EmployeeRecord::surName},
    {"zqLegalFirstName", &EmployeeRecord::legalFirstName},
    {"uid", &EmployeeRecord::userName},
    {"title", &EmployeeRecord::jobTitle},
    {"zqSupervisorNumber", &EmployeeRecord::supervisorNumber},
    {"zqActiveStatusCode", &EmployeeRecord::activeStatusCode},
    {"zqShiftCode", &EmployeeRecord::shiftCode},
    {"employeeType", &EmployeeRecord::employeeType},
    {"zqMailStop", &EmployeeRecord::mailStop},
    {"zqSupervisorFlag", &EmployeeRecord::supervisorFlag},
    {"zqTemporarySupervisorFlag", &EmployeeRecord::temporarySupervisorFlag},
    {"zqEmployeeTypeCodeDesc", &EmployeeRecord::employeeTypeCodeDesc},
    {"zqHireDate", &EmployeeRecord::hireDate},
    {"zqSeparationDate", &EmployeeRecord::separationDate},
    {"zqEventualReportToCode", &EmployeeRecord::eventualReportToCode},
    {"telephoneNumber", &EmployeeRecord::phoneNumber},
    {"zqSiteNumber", &EmployeeRecord::siteNumber},
    {"zqBuildingNumber", &EmployeeRecord::buildingNumber},
    {"roomNumber", &EmployeeRecord::roomNumber},
    {"zqCostCenter", &EmployeeRecord::costCenter},
    {"ou", &EmployeeRecord::organizationalUnit},
    {"zqDepartmentOrganizationalUnit", &EmployeeRecord::departmentOrganizationalUnit},
    {"zqCompanyNumber", &EmployeeRecord::companyNumber},
    {"zqCompanyDescription", &EmployeeRecord::companyDescription},
};

}  // namespace

// Only keeps the pointer; the site configuration is read again on each lookup.
EmployeeDataClient::EmployeeDataClient(Env* env) : env_(env) {}

bool EmployeeDataClient::GetEmpData(const WString& key, std::vector<EmployeeRecord>& records,
                                    const WString& /*option*/) {
  std::string narrowKey;
  // An empty key, or one that cannot be converted to UTF-8, fails before any connection is made.
  if (key.empty() || !unicode::ToUtf8(key, &narrowKey)) return false;
  DirectorySession::Options options;
  options.uris = {kServiceUri};
  options.connectTimeoutMs = kConnectMilliseconds;
  options.timeoutMs = kSearchMilliseconds;
  options.site = LoadSiteConfig(env_);
  DirectorySession session(std::move(options));
  std::vector<std::string> attributes;
  for (const auto& field : kFields) attributes.push_back(field.first);
  std::vector<DirectoryEntry> found;
  const std::string query =
      filter::And({filter::Equals("objectclass", "zqEmployeeDatum"),
                   filter::Or({filter::Equals("uid", narrowKey),
                               filter::Equals("employeeNumber", narrowKey)})});
  // A nonzero return from Search is a failure; an empty result means no such employee, and in both
  // cases records is untouched.
  if (session.Search(kBaseDN, query, attributes, &found) != 0 || found.empty()) return false;
  EmployeeRecord record;
  // For each field, the returned attributes are scanned in order and compared ignoring ASCII case,
  // since directory attribute names are case-insensitive. The first match holding a value is
  // taken, and a field with no match stays empty.
  for (const auto& [attribute, field] : kFields) {
    // The first value; a field that is not valid UTF-8 stays empty.
    for (const auto& [name, values] : found.front().attributes) {
      if (EqualsIgnoreAsciiCase(name, attribute) && !values.empty()) {
        unicode::ToUtf16(values.front(), &(record.*field));
        break;
      }
    }
  }
  records.push_back(std::move(record));
  return true;
}

}  // namespace zqgroups

// Client of the organisation's employee-data service.
//
// The service is a directory reached as host "ldapdat", port 389, with an
// anonymous bind; each employee record is a zqEmployeeDatum entry under
// o=KESTRA, found by its uid or its employeeNumber.
#ifndef ZQGROUPS_EMPLOYEEDATA_EMPLOYEE_DATA_CLIENT_H_
#define ZQGROUPS_EMPLOYEEDATA_EMPLOYEE_DATA_CLIENT_H_

#include <zqgroups/types.h>

#include <vector>

namespace zqgroups {

class Env;

// One employee record; a field the service does not hold is empty.
struct EmployeeRecord {
  WString workerNumber;
  WString givenName;
  WString surName;
  WString legalFirstName;
  WString userName;
  WString jobTitle;
  WString supervisorNumber;
  WString activeStatusCode;
  WString shiftCode;
  WString employeeType;
  WString mailStop;
  WString supervisorFlag;
  WString temporarySupervisorFlag;
  WString employeeTypeCodeDesc;
  WString hireDate;
  WString separationDate;
  WString eventualReportToCode;
  WString phoneNumber;
  WString siteNumber;
  WString buildingNumber;
  WString roomNumber;
  WString costCenter;
  WString organizationalUnit;
  WString departmentOrganizationalUnit;
  WString companyNumber;
  WString companyDescription;
};

class EmployeeDataClient {
 public:
  // `env` gives the site configuration; not owned, outlives the client.
  explicit EmployeeDataClient(Env* env);

  // Appends the record of the employee whose user name or worker number is
  // `key` to `records`. False when there is no such record or the service
  // cannot be asked (unreachable, slow, failing); `records` is then
  // unchanged. `option` is reserved and ignored. Connecting is bounded by
  // 5 s and the search by 120 s.
  bool GetEmpData(const WString& key, std::vector<EmployeeRecord>& records,
                  const WString& option);

 private:
  Env* env_;
};

}  // namespace zqgroups

#endif  // ZQGROUPS_EMPLOYEEDATA_EMPLOYEE_DATA_CLIENT_H_

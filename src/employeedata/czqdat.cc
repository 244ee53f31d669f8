/*
 * Looks up one employee record in the employee-data directory by user name or worker number and
 * appends it to the caller's list. GetEmpData turns the key into UTF-8, builds an equality filter
 * on uid or employeeNumber within zqEmployeeDatum entries, and hands it to a Session. The Session
 * opens one connection, binds anonymously and searches the whole subtree for just the attributes
 * in kFields. First must run after a successful Search, since it reads the result Search stored.
 * Each record field takes the first value of its attribute, converted from UTF-8.
 */
#include "employeedata/czqdat.h"

#include <ldap.h>

#include <string>

#include "config/site_config.h"
#include "directory/filter.h"
#include "directory/ldap_options.h"
#include "directory/ldap_status.h"
#include "directory/narrow_text.h"
#include "platform/env.h"
#include "text/ostrel.h"

namespace {

constexpr char kServiceUri[] = "ldap://ldapdat:389";
constexpr char kBaseDN[] = "o=KESTRA";
// kConnectSeconds is passed as both time values OpenConnection takes; kSearchSeconds limits the
// search itself.
constexpr long kConnectSeconds = 5;
constexpr long kSearchSeconds = 120;

// The record fields with the attributes that hold them.
constexpr std::pair<const char*, WString _CZQDATWorkerDatum::*> kFields[] = {
    {"employeeNumber", &_CZQDATWorkerDatum::workerNumber},
    {"givenName", &_CZQDATWorkerDatum::givenName},
    {"sn", &_CZQDATWorkerDatum::surName},
    {"zqLegalFirstName", &_CZQDATWorkerDatum::legalFirstName},
    {"uid", &_CZQDATWorkerDatum::userName},
    {"title", &_CZQDATWorkerDatum::jobTitle},
    {"zqSupervisorNumber", &_CZQDATWorkerDatum::supervisorNumber},
    {"zqActiveStatusCode", &_CZQDATWorkerDatum::activeStatusCode},
    {"zqShiftCode", &_CZQDATWorkerDatum::shiftCode},
    {"employeeType", &_CZQDATWorkerDatum::employeeType},
    {"zqMailStop", &_CZQDATWorkerDatum::mailStop},
    {"zqSupervisorFlag", &_CZQDATWorkerDatum::supervisorFlag},
    {"zqTemporarySupervisorFlag", &_CZQDATWorkerDatum::temporarySupervisorFlag},
    {"zqEmployeeTypeCodeDesc", &_CZQDATWorkerDatum::employeeTypeCodeDesc},
    {"zqHireDate", &_CZQDATWorkerDatum::hireDate},
    {"zqSeparationDate", &_CZQDATWorkerDatum::separationDate},
    {"zqEventualReportToCode", &_CZQDATWorkerDatum::eventualReportToCode},
    {"telephoneNumber", &_CZQDATWorkerDatum::phoneNumber},
    {"zqSiteNumber", &_CZQDATWorkerDatum::siteNumber},
    {"zqBuildingNumber", &_CZQDATWorkerDatum::buildingNumber},
    {"roomNumber", &_CZQDATWorkerDatum::roomNumber},
    {"zqCostCenter", &_CZQDATWorkerDatum::costCenter},
    {"ou", &_CZQDATWorkerDatum::organizationalUnit},
    {"zqDepartmentOrganizationalUnit", &_CZQDATWorkerDatum::departmentOrganizationalUnit},
    {"zqCompanyNumber", &_CZQDATWorkerDatum::companyNumber},
    {"zqCompanyDescription", &_CZQDATWorkerDatum::companyDescription},
};

// The field text, or empty when it is not valid UTF-8.
WString FieldText(const berval& value) {
  WString text;
  ostrel::ToUtf16(std::string_view(value.bv_val, value.bv_len), &text);
  return text;
}

// Owns one connection to the service.
class Session {
 public:
  // Frees the search result kept for First; when no search stored one, the pointer is still null
  // and nothing is freed.
  ~Session() {
    if (result_ != nullptr) ldap_msgfree(result_);
  }

  // Returns false when connecting, the anonymous bind (a simple bind with an empty berval as
  // password) or the search fails; only after true can First read a result.
  bool Search(const std::string& filter) {
    const timeval connect = zqgroups::ToTimeval(kConnectSeconds, 0);
    timeval search = zqgroups::ToTimeval(kSearchSeconds, 0);
    std::string refusal;
    berval anonymous{0, nullptr};
    if (zqgroups::OpenConnection(kServiceUri, connect, connect,
                                 zqgroups::LoadSiteConfig(zqgroups::Env::Default()), &ld_,
                                 &refusal) != zqgroups::kLdapSuccess ||
        ldap_sasl_bind_s(ld_.get(), nullptr, LDAP_SASL_SIMPLE, &anonymous, nullptr, nullptr,
                         nullptr) != LDAP_SUCCESS) {
      return false;
    }
    // libldap takes the attribute list as a null-terminated array of non-const char pointers,
    // hence the const_cast and the trailing nullptr that ends the list.
    std::vector<char*> attributes;
    for (const auto& field : kFields) attributes.push_back(const_cast<char*>(field.first));
    attributes.push_back(nullptr);
    return ldap_search_ext_s(ld_.get(), kBaseDN, LDAP_SCOPE_SUBTREE, filter.c_str(),
                             attributes.data(), 0, nullptr, nullptr, &search, LDAP_NO_LIMIT,
                             &result_) == LDAP_SUCCESS;
  }

  // Fills `datum` from the first entry found; false when there is none.
  bool First(_CZQDATWorkerDatum* datum) {
    // Only the first entry is used; a further match, such as one entry whose uid and another whose
    // employeeNumber equal the key, is ignored.
    LDAPMessage* entry = ldap_first_entry(ld_.get(), result_);
    if (entry == nullptr) return false;
    for (const auto& [attribute, field] : kFields) {
      berval** values = ldap_get_values_len(ld_.get(), entry, attribute);
      // An attribute the entry lacks leaves its field as it was, empty for a fresh datum; of
      // several values only the first is taken.
      if (values == nullptr) continue;
      if (values[0] != nullptr) datum->*field = FieldText(*values[0]);
      ldap_value_free_len(values);
    }
    return true;
  }

 private:
  zqgroups::LdapHandle ld_;
  LDAPMessage* result_ = nullptr;
};

}  // namespace

// Fails with records unchanged on an empty key, a key that cannot be turned into UTF-8, a failed
// search or no entry found; on success exactly one record is appended. For key 12345 the filter
// matches an employee datum whose uid or employeeNumber is 12345.
bool CZQDATClient::GetEmpData(const WString& key, std::vector<_CZQDATWorkerDatum>& records,
                              const WString& /*option*/) {
  std::string narrowKey;
  if (key.empty() || !ostrel::ToUtf8(key, &narrowKey)) return false;
  namespace filter = zqgroups::filter;
  Session session;
  if (!session.Search(filter::And({filter::Equals("objectclass", "zqEmployeeDatum"),
                                   filter::Or({filter::Equals("uid", narrowKey),
                                               filter::Equals("employeeNumber", narrowKey)})}))) {
    return false;
  }
  _CZQDATWorkerDatum datum;
  if (!session.First(&datum)) return false;
  records.push_back(std::move(datum));
  return true;
}

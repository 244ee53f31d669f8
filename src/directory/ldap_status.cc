#include "directory/ldap_status.h"

#include <ldap.h>

namespace zqgroups {
namespace {

// libldap's client-side codes run from -1 down to this value.
constexpr int kLowestClientCode = LDAP_REFERRAL_LIMIT_EXCEEDED;

}  // namespace

int FromLibldap(int libldapCode) {
  if (libldapCode < 0) return 80 - libldapCode;
  return libldapCode;
}

std::string LdapMessage(int code) {
  int libldapCode = code;
  if (code > 80 && code <= 80 - kLowestClientCode) libldapCode = 80 - code;
  const char* message = ldap_err2string(libldapCode);
  return message != nullptr ? message : "Unknown error";
}

bool IsUnreachable(int code) {
  return code == kLdapTimeout || code == kLdapServerDown || code == kLdapConnectError ||
         code == kLdapLocalError || code == kLdapUnavailable;
}

}  // namespace zqgroups

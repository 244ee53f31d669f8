/*
 * Translates between libldap return codes and the codes callers see, and words a few of them for
 * callers.
 */
#include "directory/ldap_status.h"

#include <ldap.h>

#include "directory/ldap_options.h"

namespace zqgroups {
namespace {

// libldap's client-side codes run from -1 down to this value.
constexpr int kLowestClientCode = LDAP_REFERRAL_LIMIT_EXCEEDED;

}  // namespace

int FromLibldap(int libldapCode) {
  // Only negative codes shift, so server codes keep their value.
  if (libldapCode < 0) return 80 - libldapCode;
  return libldapCode;
}

std::string LdapMessage(int code) {
  int libldapCode = code;
  // Only codes from 81 up to 80 minus the lowest client code map back to negatives; anything else
  // goes to libldap as it is.
  if (code > 80 && code <= 80 - kLowestClientCode) libldapCode = 80 - code;
  const char* message = ldap_err2string(libldapCode);
  // ldap_err2string may return null, and "Unknown error" is used then.
  return message != nullptr ? message : "Unknown error";
}

std::string LimitExplanation(int code, size_t entries) {
  if (code == kLdapSizeLimitExceeded) {
    return "the directory ended the read after " + std::to_string(entries) +
           " entries: its limit on the entries of one paged search for this account is too low "
           "(slapd: size.prtotal)";
  }
  if (code == kLdapAdminLimitExceeded) {
    return "the directory refuses this account paged searches of " + std::to_string(kPageSize) +
           " entries a page (slapd: size.pr below " + std::to_string(kPageSize) + " or size.prtotal disabled)";
  }
  return std::string();
}

bool IsUnreachable(int code) {
  return code == kLdapTimeout || code == kLdapServerDown || code == kLdapConnectError ||
         code == kLdapLocalError || code == kLdapUnavailable;
}

}  // namespace zqgroups

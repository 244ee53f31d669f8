// The one place where libldap's result codes become the codes callers see.
#ifndef ZQGROUPS_DIRECTORY_LDAP_STATUS_H_
#define ZQGROUPS_DIRECTORY_LDAP_STATUS_H_

#include <cstddef>
#include <string>

namespace zqgroups {

// Directory result codes with a meaning of their own to the library.
inline constexpr int kLdapSuccess = 0;
inline constexpr int kLdapSizeLimitExceeded = 4;
inline constexpr int kLdapAdminLimitExceeded = 11;
inline constexpr int kLdapInvalidCredentials = 49;
inline constexpr int kLdapUnavailable = 52;
inline constexpr int kLdapServerDown = 81;
inline constexpr int kLdapLocalError = 82;
inline constexpr int kLdapTimeout = 85;
inline constexpr int kLdapFilterError = 87;
inline constexpr int kLdapConnectError = 91;

// Maps a libldap return code to the caller-visible code: server result codes
// stay as they are; libldap's client-side codes -n become 80 + n (server
// down -1 -> 81, time-out -5 -> 85, connect error -11 -> 91, ...).
int FromLibldap(int libldapCode);

// libldap's own message for a caller-visible code (the inverse mapping of
// FromLibldap is applied first), e.g. 81 -> "Can't contact LDAP server".
std::string LdapMessage(int code);

// True for the codes after which another server is tried.
bool IsUnreachable(int code);

// For a search the directory ended with one of its limits (`code` 4 or 11),
// after `entries` entries, which limit stopped it and what would let it
// through, without a comma; empty for any other code.
std::string LimitExplanation(int code, size_t entries);

}  // namespace zqgroups

#endif  // ZQGROUPS_DIRECTORY_LDAP_STATUS_H_

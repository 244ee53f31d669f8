// Connection options every libldap handle of the library gets.
#ifndef ZQGROUPS_DIRECTORY_LDAP_OPTIONS_H_
#define ZQGROUPS_DIRECTORY_LDAP_OPTIONS_H_

#include <sys/time.h>

#include <memory>
#include <string>

#include "config/site_config.h"
#include "directory/directory_entry.h"

typedef struct ldap LDAP;
typedef struct ldapmsg LDAPMessage;

namespace zqgroups {

// Sets on `ld` every option that the machine's ldap.conf or a user's .ldaprc
// could otherwise change: no size or time limit, no alias dereferencing, no
// referral chasing, synchronous connects bounded by `connect`, synchronous
// operations bounded by `operation`.
void ApplyClientOptions(LDAP* ld, const timeval& connect, const timeval& operation);

// Unbinds (and so frees) a libldap handle.
struct LdapUnbind {
  void operator()(LDAP* ld) const;
};
// The one owner of a libldap handle.
using LdapHandle = std::unique_ptr<LDAP, LdapUnbind>;

// A connected LDAPv3 handle for `uri` with the client options, protected as
// `site` asks (see TlsMode), ready for a bind. Returns 0 with `*handle` set,
// or a caller-visible code with `*handle` empty; when the connection was
// refused for want of protection (tls = demand, or an unusable site file),
// `*refusal` says why, and nothing at all was sent in clear after the
// StartTLS request.
int OpenConnection(const std::string& uri, const timeval& connect, const timeval& operation,
                   const SiteConfig& site, LdapHandle* handle, std::string* refusal);

// ldap_initialize for `uri`. libldap sets up its process-wide state on first
// use without a lock; this does that once, on one thread, before the first
// handle, so handles may be made on any thread.
int InitializeHandle(LDAP** ld, const char* uri);

// The DN and every value of the search result entry `entry` of `ld`.
DirectoryEntry ReadEntry(LDAP* ld, LDAPMessage* entry);
// The same, in place into `*view` (see EntryView); false when the entry
// could not be decoded (what was read stays in the view).
bool ReadEntry(LDAP* ld, LDAPMessage* entry, EntryView* view);
// An owning copy of `view`.
DirectoryEntry Copy(const EntryView& view);

// `seconds` and `microSeconds` as a timeval.
timeval ToTimeval(long seconds, long microSeconds);

}  // namespace zqgroups

#endif  // ZQGROUPS_DIRECTORY_LDAP_OPTIONS_H_

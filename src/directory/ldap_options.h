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
typedef struct ldapcontrol LDAPControl;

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

// The owner of a result message (with the messages chained to it).
struct LdapMessageFree {
  void operator()(LDAPMessage* message) const;
};
using LdapMessagePtr = std::unique_ptr<LDAPMessage, LdapMessageFree>;

// The owner of one control.
struct LdapControlFree {
  void operator()(LDAPControl* control) const;
};
using LdapControlPtr = std::unique_ptr<LDAPControl, LdapControlFree>;

// The owner of a null-terminated control array libldap allocated.
struct LdapControlsFree {
  void operator()(LDAPControl** controls) const;
};
using LdapControlsPtr = std::unique_ptr<LDAPControl*, LdapControlsFree>;

// Entries asked for in one page of a paged search. Each page costs the
// directory a new look-up of the search's candidates and the client a round
// trip, so pages are large; slapd bounds a page's size only where `size.pr`
// says so.
inline constexpr int kPageSize = 1000;

// The paged results (RFC 2696) of one search, page after page: every search
// that may find many entries asks for them a page at a time, so that the
// directory's size limit on one answer does not cut the list.
class PagedResults {
 public:
  // The control that asks `ld` for the next page (the first before any
  // answer); null when libldap cannot make it.
  LdapControlPtr Request(LDAP* ld) const;
  // Takes the answer's page control from the controls of a search result
  // that succeeded (null when it had none) and sets `*more` when another
  // page is to be asked for; false when the control cannot be read. A
  // directory that answers without the control (it does not page) has sent
  // every entry at once.
  bool Answered(LDAP* ld, LDAPControl** resultControls, bool* more);

 private:
  std::string cookie_;
};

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

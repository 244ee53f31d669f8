// DirectorySession: one libldap connection, bound, used for any number of
// reads and writes, and released when the session is destroyed.
#ifndef ZQGROUPS_DIRECTORY_DIRECTORY_SESSION_H_
#define ZQGROUPS_DIRECTORY_DIRECTORY_SESSION_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/site_config.h"
#include "directory/directory_context.h"
#include "directory/ldap_options.h"

namespace zqgroups {

// One change of one attribute.
struct Modification {
  enum class Op { kAdd, kDelete, kReplace, kIncrement };
  Op op;
  std::string attribute;
  std::vector<std::string> values;
};

// Conditions and extras of one write.
struct WriteOptions {
  // The write is made only while the entry matches this filter (assertion
  // control); otherwise it fails with kLdapAssertionFailed.
  std::string assertion;
  // Adding a value that is there, or deleting one that is not, succeeds.
  bool permissive = false;
  // The entry's values of these attributes after the write (post-read
  // control) go to `postRead`.
  std::vector<std::string> postReadAttributes;
  DirectoryEntry* postRead = nullptr;
};

inline constexpr int kLdapOperationsError = 1;
inline constexpr int kLdapNoSuchAttribute = 16;
inline constexpr int kLdapTypeOrValueExists = 20;
inline constexpr int kLdapNoSuchObject = 32;
inline constexpr int kLdapAlreadyExists = 68;
inline constexpr int kLdapObjectClassViolation = 65;
inline constexpr int kLdapOther = 80;
inline constexpr int kLdapAssertionFailed = 122;

// Not copyable; used by one thread at a time. Every call returns 0 or a
// caller-visible LDAP code (see FromLibldap); message() then says what
// happened, with the server's diagnostic when it sent one. A call that finds
// no usable connection connects first, trying the URIs in order; a search
// that finds the connection lost connects again once.
class DirectorySession {
 public:
  struct Options {
    std::vector<std::string> uris;
    std::string bindDN;
    std::string password;
    // Bounds every operation, and the connect unless connectTimeoutMs is set.
    long timeoutMs = 10000;
    long connectTimeoutMs = 0;
    // How connections are protected (StartTLS).
    SiteConfig site;
  };

  explicit DirectorySession(Options options);
  DirectorySession(const DirectorySession&) = delete;
  DirectorySession& operator=(const DirectorySession&) = delete;
  ~DirectorySession();

  int Connect();
  bool connected() const { return handle_ != nullptr; }
  // The URI of the connection in use; empty when there is none.
  const std::string& uri() const { return uri_; }
  const std::string& message() const { return message_; }

  // Subtree search under `base`. An empty `attributes` asks for all. With
  // `matchedValues` ("((attribute=value)...)", RFC 3876), only the values
  // that match it are returned of each attribute it names. Subtree searches
  // (here and in SearchEach) ask for their entries a page at a time (RFC
  // 2696), so the directory's limit on one answer does not cut them; one
  // that a limit of the directory still ends fails (4 or 11) with
  // message() naming the limit, and Search then gives no entries.
  int Search(const std::string& base, const std::string& filter,
             const std::vector<std::string>& attributes, std::vector<DirectoryEntry>* entries,
             const std::string& matchedValues = std::string());
  // A subtree search that hands each entry to `visit` as it arrives (see
  // EntryView) and keeps none: memory stays that of one entry, and the
  // caller works while the rest is on its way. `visit` returns 0 to go on;
  // any other value abandons the search and is returned as it is. On a
  // failure the entries visited so far were all there was; a connection
  // found lost before the first entry is opened again, once.
  using EntryVisitor = std::function<int(const EntryView&)>;
  int SearchEach(const std::string& base, const std::string& filter,
                 const std::vector<std::string>& attributes, const EntryVisitor& visit);
  // Reads the entry `dn` itself; kLdapNoSuchObject when it is not there.
  int Read(const std::string& dn, const std::vector<std::string>& attributes,
           DirectoryEntry* entry);

  int Modify(const std::string& dn, const std::vector<Modification>& changes,
             const WriteOptions& options = {});
  int Add(const std::string& dn,
          const std::vector<std::pair<std::string, std::vector<std::string>>>& attributes);
  int Delete(const std::string& dn);
  // Renames `dn` to `newRdn`, below `newSuperior` when that is not empty.
  int Rename(const std::string& dn, const std::string& newRdn, const std::string& newSuperior);

  // An LDAP transaction (RFC 5805) on this connection. While one is open,
  // every write is only queued by the server (and answers 0); the writes are
  // applied when the transaction ends with `commit`, all of them or none,
  // and reads see none of them before. BeginTransaction returns 0, or the
  // code of a server that offers no transactions (write without one then).
  // EndTransaction returns 0 when every write was applied; otherwise the
  // code of the write that failed, and nothing was applied. A connection
  // lost in between loses the transaction, and nothing is applied. Ending
  // without `commit` closes the connection (the next call connects again).
  int BeginTransaction();
  int EndTransaction(bool commit);
  bool in_transaction() const { return transaction_.has_value(); }

 private:
  struct SearchRequest {
    const std::string& base;
    int scope;
    const std::string& filter;
    const std::vector<std::string>& attributes;
    const std::string& matchedValues;
  };
  // Searches, connecting again once when the connection was lost.
  int SearchOnce(const std::string& base, int scope, const std::string& filter,
                 const std::vector<std::string>& attributes, std::vector<DirectoryEntry>* entries,
                 const std::string& matchedValues = std::string());
  // One search on the connection there is (made if there is none), page
  // after page; `*visited` tells whether any entry reached `visit`.
  int Stream(const SearchRequest& request, const EntryVisitor& visit, bool* visited);
  // The answer to the search (or page) `id`: its entries, each read into
  // `*entry`, counted in `*entries` and handed to `visit`, and its result.
  // `*more` says whether `pages` asks for another page.
  int Page(const SearchRequest& request, int id, std::chrono::steady_clock::time_point deadline,
           const EntryVisitor& visit, bool* visited, EntryView* entry, size_t* entries, PagedResults* pages,
           bool* more);
  // The outcome of a search whose `result` message has come after
  // `entries` entries; a limit of the directory that ended it is named.
  int Finished(LDAPMessage* result, int scope, size_t entries, PagedResults* pages, bool* more);
  int Fail(int libldapCode);
  // Waits for the answer to the write `*messageId` that `libldapCode` started.
  int Finish(int libldapCode, int messageId, DirectoryEntry* postRead);
  void Disconnect();

  Options options_;
  LdapHandle handle_;
  // The open transaction's identifier.
  std::optional<std::string> transaction_;
  std::string uri_;
  std::string message_;
};

// Ends the transaction it began, uncommitted, unless Commit() was called.
class DirectoryTransaction {
 public:
  explicit DirectoryTransaction(DirectorySession* session);
  DirectoryTransaction(const DirectoryTransaction&) = delete;
  DirectoryTransaction& operator=(const DirectoryTransaction&) = delete;
  ~DirectoryTransaction();

  // 0 when the transaction is open; else the writes are made one by one.
  int begun() const { return begun_; }
  // See DirectorySession::EndTransaction; 0 at once when none was begun.
  int Commit();

 private:
  DirectorySession* session_;
  int begun_;
};

}  // namespace zqgroups

#endif  // ZQGROUPS_DIRECTORY_DIRECTORY_SESSION_H_

// DirectoryContext: the directory access a group or worker object owns - the
// selected domain and its administration port, the time-outs, connecting to
// and searching the directory servers of the domain (one connection per
// public call), and the ErrorStatus those leave.
#ifndef ZQGROUPS_DIRECTORY_DIRECTORY_CONTEXT_H_
#define ZQGROUPS_DIRECTORY_DIRECTORY_CONTEXT_H_

#include <zqgroups/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "directory/directory_entry.h"
#include "directory/error_status.h"
#include "directory/ldap_options.h"
#include "directory/status_codes.h"

typedef struct ldap LDAP;

namespace zqgroups {

class Env;

// Every search of the library runs under this entry.
inline constexpr const char kOrganizationBaseDN[] = "o=KESTRA";

inline constexpr long kDefaultAdminPort = 60660;

struct CallConnection;

// Not copyable: a copied group or worker starts with a fresh context.
// Used by one thread at a time. Outside a CallScope every search opens and
// closes its own connection; inside one, the searches of the call (and of
// the temporary objects that share the context's directory) reuse one
// connection, closed when the outermost scope ends.
class DirectoryContext {
 public:
  using AttributeList = std::initializer_list<const char*>;

  // `env` is not owned and outlives the context. `initialDomain` null
  // selects the local domain and keeps the default port.
  explicit DirectoryContext(Env* env, const char* initialDomain = nullptr);
  DirectoryContext(const DirectoryContext&) = delete;
  DirectoryContext& operator=(const DirectoryContext&) = delete;
  ~DirectoryContext();

  // Time-outs. Negative parts are taken as 0; a zero wait polls once.
  void SetConnectTimeOut(long seconds, long microSeconds);
  long GetConnectTimeOutSeconds() const { return connectTimeOut_.seconds; }
  long GetConnectTimeOutMicroSeconds() const { return connectTimeOut_.microSeconds; }
  void SetSearchTimeOut(long seconds, long microSeconds);
  long GetSearchTimeOutSeconds() const { return searchTimeOut_.seconds; }
  long GetSearchTimeOutMicroSeconds() const { return searchTimeOut_.microSeconds; }
  void SetTimeOut(long seconds);
  long GetTimeOut() const { return searchTimeOut_.seconds; }
  // The search time-out in milliseconds: the bound of each wait of a request
  // to the administration server.
  long RequestTimeOutMilliseconds() const {
    return searchTimeOut_.seconds * 1000L + searchTimeOut_.microSeconds / 1000;
  }

  // ErrorStatus of the last operation.
  long GetErrorStatusCode() const { return status_.code(); }
  // The status text as wide text, at most 255 characters; on a conversion
  // failure the previous result is returned and the status becomes 4.
  const WString& GetErrorStatusText();
  const std::string& error_status_text() const { return status_.text(); }
  // The wide text last returned by GetErrorStatusText(), as it stands.
  const WString& error_text_result() const { return errorTextResult_; }
  // With `replace` the text becomes `text`; otherwise `text` is joined to a
  // non-empty text with "; ".
  void AppendErrorStatusText(std::string_view text, bool replace = true) {
    status_.Append(text, replace);
  }
  // Code 1 and an empty text.
  void ResetErrorStatus() { status_.Reset(); }
  // Sets both halves of the status, replacing the text.
  void SetErrorStatus(long code, std::string_view text) { status_.Set(code, text); }
  // Sets the status of a "no" answer. When the search that should have
  // answered failed (`searchResult` not 0), the directory's own failure, as
  // the status text holds it, follows the text after "; ": the code stays
  // the one callers test, and the text says why.
  void SetNotFound(long code, const std::string& text, int searchResult) {
    status_.SetNotFound(code, text, searchResult != 0);
  }

  // Selects `domain` ("LOCAL" in any case and "" select the local domain) and
  // its administration port. With `domain` null only the local domain is
  // selected and the port is kept. Always 1.
  long SelectDomain(const char* domain, long port);
  const std::string& domain_name() const { return domainName_; }
  long admin_port() const { return adminPort_; }
  int last_ldap_result() const { return lastLdapResult_; }

  const WString& GetDomain();

  // Argument conversion: at most `characterLimit` UTF-16 units of `argument`
  // (up to its first NUL, never splitting a surrogate pair) to UTF-8. On
  // failure sets `failureCode` and the conversion message naming
  // `parameterName`, leaves `narrow` unchanged and returns false.
  bool ConvertArgument(const WString& argument, const char* parameterName, long failureCode,
                       std::string* narrow, size_t characterLimit = 255);
  // Result conversion: `narrow` cut to `narrowBufferBytes` - 1 bytes, then
  // converted into a wide buffer of `wideBufferBytes` bytes. On failure sets
  // `failureCode` and the conversion message naming `valueName`, leaves
  // `wide` unchanged and returns false.
  bool ConvertResult(std::string_view narrow, const char* valueName, long failureCode,
                     WString* wide, size_t narrowBufferBytes = 256, size_t wideBufferBytes = 512);

  Env* env() const { return env_; }
  // Makes a temporary object of an operation use, inside `other`'s call,
  // its connection.
  void ShareDirectory(DirectoryContext& other);

  // Directory host `hostNumber` of the selected domain: "ldap" + domain +
  // ("-" when the domain ends in a digit) + number. Empty when the name would
  // not fit in 255 characters.
  std::string FormatHostName(long hostNumber) const;

  // Opens a connection to `hostName` and binds (anonymously when `bindDN` is
  // null). Returns the handle also when the bind failed, null when no
  // connection could be made; `last_ldap_result()` tells the outcome and the
  // status text holds libldap's message for it.
  LdapHandle BindToHost(const std::string& hostName, const char* bindDN, const char* password);
  // Tries hosts 5 down to 1 with the credentials until one is reachable.
  LdapHandle ConnectAs(const char* bindDN, const char* password);
  // Tries hosts from `*hostNumber` down to 1, lowering the counter; binds
  // anonymously.
  LdapHandle ConnectForReads(long* hostNumber);

  // 1 when the directory accepts `password` for `userDN` (as typed, or with
  // its capitals lower-cased); 0 otherwise, with the status set: 30005 for an
  // empty DN, 30007 for an empty or over-long (127 bytes) password, 30000
  // for a wrong password, 30042 for another directory answer. When no server
  // can be reached the code is left as it was and the text is libldap's.
  long VerifyCredentials(const std::string& userDN, const std::string& password);

  // Searches under the organisation, failing over to the next host, and
  // returns every entry found, read a page at a time. 0 on success;
  // otherwise the failure code with the status set (naming the directory's
  // limit when one ended the read) and no entries.
  int SearchEntries(const std::string& filter, AttributeList attributes,
                    std::vector<DirectoryEntry>* entries);
  // Resets the status, empties `values`, searches and appends every value of
  // every attribute of every entry, in the order returned. 0 on success.
  int ReadAttributeValues(const std::string& filter, AttributeList attributes,
                          std::vector<std::string>* values);
  // Resets the status, searches and returns the number of non-empty values
  // of the last attribute of the last entry found; 0 when nothing was found.
  long CountAttributeValues(const std::string& filter, AttributeList attributes);
  // Resets the status, searches and returns the first byte (as a signed
  // 8-bit value) of the last value found; 0 when nothing was found.
  long ReadFirstCharacter(const std::string& filter, AttributeList attributes);

 private:
  struct TimeOut {
    int32_t seconds;
    int32_t microSeconds;
  };

  friend class CallScope;

  int ReadErrorNumber(LDAP* ld) const;
  // Whether searches now may reuse the call's connection.
  bool InCall() const;
  // Sets the status of a search that failed with `result` after
  // `entriesRead` entries.
  void SetSearchFailure(int result, size_t entriesRead);
  // Every page of one search on `ld`, each entry appended to `entries`;
  // the entries read stay also when it fails.
  int ReadPages(LDAP* ld, const std::string& filter, AttributeList attributes,
                std::vector<DirectoryEntry>* entries);
  // ReadPages, tried again on `ld` up to five times unless the connection
  // failed, the search timed out or a limit of the directory ended it.
  int SearchOnce(LDAP* ld, const std::string& filter, AttributeList attributes,
                 std::vector<DirectoryEntry>* entries);
  // Searches on the call's connection; kLdapSuccess, or the failure with
  // the connection released, no entries and `*nextHost` the host to try
  // next.
  int SearchOnCallConnection(const std::string& filter, AttributeList attributes,
                             std::vector<DirectoryEntry>* entries, long* nextHost);
  // Hosts are tried from HostCount() down to 1.
  long HostCount() const;
  // The URI of host `hostNumber`; empty when it has no usable name.
  std::string HostUri(long hostNumber) const;
  // BindToHost for a host given by URI. A connection the site's TLS
  // setting refuses gives no handle and no bind.
  LdapHandle BindToUri(const std::string& uri, const char* bindDN, const char* password);
  // A simple bind on `ld`, its answer waited for as the bind rules say;
  // the outcome as a caller-visible code.
  int Bind(LDAP* ld, const char* bindDN, const char* password);

  Env* const env_;
  TimeOut connectTimeOut_{5, 0};
  TimeOut searchTimeOut_{120, 0};
  int lastLdapResult_ = 0;
  ErrorStatus status_;
  std::string domainName_;
  long adminPort_ = kDefaultAdminPort;
  WString errorTextResult_;
  WString domainResult_;
  std::shared_ptr<CallConnection> call_;
};

// Marks one public call on `context`: its searches share one connection,
// opened by the first and closed when the outermost scope ends.
class CallScope {
 public:
  explicit CallScope(DirectoryContext& context);
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  ~CallScope();

 private:
  std::shared_ptr<CallConnection> call_;
};

// `impl` for the length of one expression, inside a CallScope: the public
// classes forward every call through it.
template <typename Impl>
class ScopedCall {
 public:
  explicit ScopedCall(Impl& impl) : impl_(impl), scope_(impl.directory()) {}
  Impl* operator->() const { return &impl_; }

 private:
  Impl& impl_;
  CallScope scope_;
};

}  // namespace zqgroups

#endif  // ZQGROUPS_DIRECTORY_DIRECTORY_CONTEXT_H_

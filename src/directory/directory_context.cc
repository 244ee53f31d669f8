/*
 * Connects to the numbered directory hosts of the selected domain, binds, and runs paged subtree
 * searches under the organisation, turning libldap outcomes into ErrorStatus codes and texts.
 * SearchEntries tries hosts from 5 down to 1: ConnectForReads binds, SearchOnce retries ReadPages
 * on the same connection, and SetSearchFailure records each failure. A shared CallConnection,
 * counted by CallScope and shared through ShareDirectory, lets the searches of one call reuse one
 * open connection. The read helpers reset the status and then reduce the entries to values, a
 * count or one byte.
 */
#include "directory/directory_context.h"

#include <ldap.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <new>

#include "directory/argument_conversion.h"
#include "directory/filter.h"
#include "directory/ldap_options.h"
#include "directory/ldap_status.h"
#include "directory/narrow_text.h"
#include "platform/env.h"
#include "text/conversion.h"

namespace zqgroups {
namespace {

constexpr int kLdapPort = 389;
constexpr int kSearchTries = 5;
// Hosts are numbered from this value down to 1, so at most five hosts are tried.
constexpr long kFirstHostNumber = 5;
constexpr size_t kHostNameLimit = 255;

constexpr char kNoConnection[] = "No connection available to an LDAP server.";

// Clamping keeps the value within int32_t: -3 becomes 0, and values above INT32_MAX become
// INT32_MAX.
long ClampNonNegative(long value) { return std::clamp<long>(value, 0, INT32_MAX); }

// A host name with any other character gets no URI, so a domain holding ':' or '/' can never be
// connected to.
bool IsHostNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// A null-terminated attribute array for libldap.
std::vector<char*> ToAttributeArray(DirectoryContext::AttributeList attributes) {
  std::vector<char*> array;
  array.reserve(attributes.size() + 1);
  // The pointers are borrowed from the list, so the list must outlive the search; the const_cast
  // is there only because libldap takes char**.
  for (const char* name : attributes) array.push_back(const_cast<char*>(name));
  array.push_back(nullptr);
  return array;
}

}  // namespace

// The connection one public call reuses for its searches.
struct CallConnection {
  void Release() { handle.reset(); }

  LdapHandle handle;
  long hostNumber = 0;  // the host it is connected to
  std::string domain;
  int depth = 0;  // open scopes
};

// The connection record is made on first use and then kept, so later scopes reuse the record,
// though its handle is gone.
CallScope::CallScope(DirectoryContext& context) {
  if (context.call_ == nullptr) context.call_ = std::make_shared<CallConnection>();
  call_ = context.call_;
  ++call_->depth;
}

CallScope::~CallScope() {
  // Only the outermost scope closes the handle; the record stays, with no handle, for the next
  // call.
  if (--call_->depth == 0) call_->Release();
}

void DirectoryContext::ShareDirectory(DirectoryContext& other) {
  // Afterwards InCall() on this context reflects the scopes opened on `other`, because both point
  // to the same record.
  if (other.call_ == nullptr) other.call_ = std::make_shared<CallConnection>();
  call_ = other.call_;
}

bool DirectoryContext::InCall() const { return call_ != nullptr && call_->depth > 0; }

DirectoryContext::DirectoryContext(Env* env, const char* initialDomain) : env_(env) {
  SelectDomain(initialDomain, kDefaultAdminPort);
}

DirectoryContext::~DirectoryContext() = default;

void DirectoryContext::SetConnectTimeOut(long seconds, long microSeconds) {
  connectTimeOut_ = {static_cast<int32_t>(ClampNonNegative(seconds)),
                     static_cast<int32_t>(ClampNonNegative(microSeconds))};
}

void DirectoryContext::SetSearchTimeOut(long seconds, long microSeconds) {
  searchTimeOut_ = {static_cast<int32_t>(ClampNonNegative(seconds)),
                    static_cast<int32_t>(ClampNonNegative(microSeconds))};
}

void DirectoryContext::SetTimeOut(long seconds) {
  searchTimeOut_.seconds = static_cast<int32_t>(ClampNonNegative(seconds));
}

const WString& DirectoryContext::GetErrorStatusText() {
  const std::string text = status_.text();
  // On a conversion failure the previous wide text stays, and ConvertResult sets the status to
  // kStatusConversion with its own message.
  ConvertResult(text, "ErrorStatusText", kStatusConversion, &errorTextResult_);
  return errorTextResult_;
}

long DirectoryContext::SelectDomain(const char* domain, long port) {
  // Clearing first means that null, "", and "LOCAL" all leave the local domain (an empty name);
  // the port changes only when `domain` is not null.
  domainName_.clear();
  if (domain != nullptr) {
    if (!EqualsIgnoreAsciiCase(domain, "LOCAL")) domainName_ = domain;
    adminPort_ = port;
  }
  return 1;
}

bool DirectoryContext::ConvertArgument(const WString& argument, const char* parameterName,
                                       long failureCode, std::string* narrow,
                                       size_t characterLimit) {
  return zqgroups::ConvertArgument(argument, parameterName, failureCode, narrow, &status_,
                                   characterLimit);
}

bool DirectoryContext::ConvertResult(std::string_view narrow, const char* valueName,
                                     long failureCode, WString* wide, size_t narrowBufferBytes,
                                     size_t wideBufferBytes) {
  return zqgroups::ConvertResult(narrow, valueName, failureCode, wide, &status_, narrowBufferBytes,
                                 wideBufferBytes);
}

std::string DirectoryContext::FormatHostName(long hostNumber) const {
  std::string name = "ldap" + domainName_;
  // Without the hyphen the digits would run together: domain "site2" and host 3 give
  // "ldapsite2-3", domain "corp" gives "ldapcorp3", and the local domain gives "ldap3".
  if (!domainName_.empty() && domainName_.back() >= '0' && domainName_.back() <= '9') name += "-";
  name += std::to_string(hostNumber);
  if (name.size() > kHostNameLimit) return std::string();
  return name;
}

int DirectoryContext::ReadErrorNumber(LDAP* ld) const {
  int number = 0;
  // When the code cannot be read, 1 is returned; a recorded code of 0 after a failed call is
  // reported as unavailable.
  if (ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &number) != LDAP_OPT_SUCCESS) return 1;
  if (number == 0) return kLdapUnavailable;
  return FromLibldap(number);
}

long DirectoryContext::HostCount() const {
  return kFirstHostNumber;
}

std::string DirectoryContext::HostUri(long hostNumber) const {
  const std::string hostName = FormatHostName(hostNumber);
  const bool nameUsable =
      !hostName.empty() && std::all_of(hostName.begin(), hostName.end(), IsHostNameCharacter);
  if (!nameUsable) return std::string();
  return "ldap://" + hostName + ":" + std::to_string(kLdapPort);
}

LdapHandle DirectoryContext::BindToHost(const std::string& hostName, const char* bindDN,
                                        const char* password) {
  const bool nameUsable =
      !hostName.empty() && std::all_of(hostName.begin(), hostName.end(), IsHostNameCharacter);
  return BindToUri(nameUsable ? "ldap://" + hostName + ":" + std::to_string(kLdapPort) : "",
                   bindDN, password);
}

LdapHandle DirectoryContext::BindToUri(const std::string& uri, const char* bindDN,
                                       const char* password) {
  LdapHandle handle;
  std::string refusal;
  // An empty URI is not tried at all and counts as unavailable.
  const int opened =
      uri.empty() ? kLdapUnavailable
                  : OpenConnection(uri, ToTimeval(connectTimeOut_.seconds, connectTimeOut_.microSeconds),
                                   ToTimeval(searchTimeOut_.seconds, searchTimeOut_.microSeconds),
                                   LoadSiteConfig(env_), &handle, &refusal);
  // A refusal because of the TLS setting gives no handle, and the status text names the reason in
  // parentheses after libldap's message.
  if (!refusal.empty()) {
    lastLdapResult_ = opened;
    AppendErrorStatusText(LdapMessage(lastLdapResult_) + " (" + refusal + ")", true);
    return nullptr;
  }
  if (handle == nullptr) {
    lastLdapResult_ = kLdapUnavailable;
  } else {
    lastLdapResult_ = Bind(handle.get(), bindDN, password);
  }
  // The text is replaced even on success, so each bind leaves libldap's message for its own
  // outcome.
  AppendErrorStatusText(LdapMessage(lastLdapResult_), true);
  return handle;
}

int DirectoryContext::Bind(LDAP* ld, const char* bindDN, const char* password) {
  int messageId = 0;
  berval credentials{0, nullptr};
  // A null password sends empty credentials; with a null DN this is an anonymous simple bind.
  if (password != nullptr) {
    credentials.bv_val = const_cast<char*>(password);
    credentials.bv_len = std::char_traits<char>::length(password);
  }
  if (ldap_sasl_bind(ld, bindDN, LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, &messageId) !=
      LDAP_SUCCESS) {
    return ReadErrorNumber(ld);
  }
  LDAPMessage* answer = nullptr;
  timeval wait = ToTimeval(connectTimeOut_.seconds, connectTimeOut_.microSeconds);
  int rc = ldap_result(ld, messageId, LDAP_MSG_ALL, &wait, &answer);
  // A result of 0 means the wait ran out. After sleeping for the connect time-out's seconds, the
  // bind gets one more wait, and only then is it abandoned.
  if (rc == 0) {
    env_->SleepForMilliseconds(connectTimeOut_.seconds * 1000L);
    wait = ToTimeval(connectTimeOut_.seconds, connectTimeOut_.microSeconds);
    rc = ldap_result(ld, messageId, LDAP_MSG_ALL, &wait, &answer);
  }
  if (rc == 0) {
    ldap_abandon_ext(ld, messageId, nullptr, nullptr);
    return kLdapUnavailable;
  }
  if (rc == -1) return ReadErrorNumber(ld);
  int code = LDAP_SUCCESS;
  // The final 1 frees the answer. If the answer cannot be parsed, the parse error is returned
  // instead of the server's code.
  const int parsed = ldap_parse_result(ld, answer, &code, nullptr, nullptr, nullptr, nullptr, 1);
  return FromLibldap(parsed == LDAP_SUCCESS ? code : parsed);
}

LdapHandle DirectoryContext::ConnectAs(const char* bindDN, const char* password) {
  LdapHandle ld;
  for (long host = HostCount(); host > 0; --host) {
    ld = BindToUri(HostUri(host), bindDN, password);
    // A handle with an answer that shows the host was reachable ends the loop, even when the bind
    // was refused, so a wrong password is not tried on the other hosts.
    if (ld != nullptr && !IsUnreachable(lastLdapResult_)) break;
  }
  return ld;
}

LdapHandle DirectoryContext::ConnectForReads(long* hostNumber) {
  LdapHandle ld;
  while (*hostNumber > 0) {
    ld = BindToUri(HostUri(*hostNumber), nullptr, nullptr);
    // The counter drops after each try, so after a success it is one below the host in use.
    --*hostNumber;
    if (ld != nullptr && !IsUnreachable(lastLdapResult_)) break;
  }
  return ld;
}

int DirectoryContext::ReadPages(LDAP* ld, const std::string& filter, AttributeList attributes,
                                std::vector<DirectoryEntry>* entries) {
  std::vector<char*> attributeArray = ToAttributeArray(attributes);
  // One time-out bounds the whole read, every page of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(searchTimeOut_.seconds) +
                        std::chrono::microseconds(searchTimeOut_.microSeconds);
  PagedResults pages;
  for (;;) {
    const LdapControlPtr page = pages.Request(ld);
    if (page == nullptr) return FromLibldap(LDAP_NO_MEMORY);
    LDAPControl* controls[] = {page.get(), nullptr};
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    // A zero time limit would mean "no limit" to libldap; the smallest wait
    // keeps the caller's bound instead.
    timeval limit = ToTimeval(0, std::max<long>(1, static_cast<long>(left.count())));
    LDAPMessage* raw = nullptr;
    const int searched = ldap_search_ext_s(ld, kOrganizationBaseDN, LDAP_SCOPE_SUBTREE, filter.c_str(),
                                           attributeArray.data(), 0, controls, nullptr, &limit, LDAP_NO_LIMIT, &raw);
    const LdapMessagePtr result(raw);
    for (LDAPMessage* entry = raw == nullptr ? nullptr : ldap_first_entry(ld, raw); entry != nullptr;
         entry = ldap_next_entry(ld, entry)) {
      // Entries are taken before the result code is checked, so a search that hits a limit still
      // leaves the entries it read, which SetSearchFailure needs.
      entries->push_back(ReadEntry(ld, entry));
    }
    if (searched != LDAP_SUCCESS) return FromLibldap(searched);
    int code = LDAP_SUCCESS;
    LDAPControl** answered = nullptr;
    // The last argument is 0 because LdapMessagePtr owns the result and frees it.
    const int parsed = ldap_parse_result(ld, raw, &code, nullptr, nullptr, nullptr, &answered, 0);
    const LdapControlsPtr answer(answered);
    if (parsed != LDAP_SUCCESS) return FromLibldap(parsed);
    if (code != LDAP_SUCCESS) return FromLibldap(code);
    bool more = false;
    // The server's answer control decides whether another page follows; a control that cannot be
    // read ends the read as a decoding error.
    if (!pages.Answered(ld, answer.get(), &more)) return FromLibldap(LDAP_DECODING_ERROR);
    if (!more) return kLdapSuccess;
  }
}

int DirectoryContext::SearchOnce(LDAP* ld, const std::string& filter, AttributeList attributes,
                                 std::vector<DirectoryEntry>* entries) {
  int result = 1;
  for (int tries = 1;; ++tries) {
    // Clearing on each try means only the entries of the last try are kept.
    entries->clear();
    result = ReadPages(ld, filter, attributes, entries);
    // A limit of the directory stops every try alike.
    if (result == kLdapSuccess || result == kLdapTimeout || result == kLdapServerDown ||
        result == kLdapLocalError || result == kLdapUnavailable || result == kLdapSizeLimitExceeded ||
        result == kLdapAdminLimitExceeded || tries >= kSearchTries) {
      return result;
    }
  }
}

void DirectoryContext::SetSearchFailure(int result, size_t entriesRead) {
  if (result == kLdapTimeout) {
    SetErrorStatus(kStatusTimeout, "Timeout encountered.");
    return;
  }
  std::string text = "LDAP error " + std::to_string(result) + " encountered";
  // The explanation is given the number of entries read, so a size limit can be reported along
  // with how far the read got.
  if (const std::string limit = LimitExplanation(result, entriesRead); !limit.empty()) text += ": " + limit;
  SetErrorStatus(kStatusLdapError, text + ".");
}

int DirectoryContext::SearchOnCallConnection(const std::string& filter, AttributeList attributes,
                                             std::vector<DirectoryEntry>* entries, long* nextHost) {
  // The status reads as it would after binding to the host again.
  lastLdapResult_ = kLdapSuccess;
  AppendErrorStatusText(LdapMessage(kLdapSuccess), true);
  const int result = SearchOnce(call_->handle.get(), filter, attributes, entries);
  if (result == kLdapSuccess) {
    status_.set_code(kStatusSuccess);
    return result;
  }
  // A lost or failing connection: the host is left for the next one.
  SetSearchFailure(result, entries->size());
  entries->clear();
  *nextHost = call_->hostNumber - 1;
  call_->Release();
  return result;
}

int DirectoryContext::SearchEntries(const std::string& filter, AttributeList attributes,
                                    std::vector<DirectoryEntry>* entries) {
  entries->clear();
  // When no host can be connected to and no search has run, 1 is returned.
  int result = 1;
  long hostNumber = HostCount();
  if (InCall() && call_->handle != nullptr) {
    if (call_->domain == domainName_) {
      result = SearchOnCallConnection(filter, attributes, entries, &hostNumber);
      // When the call's connection was host 1, no host is left, and its failure is returned.
      if (result == kLdapSuccess || hostNumber <= 0) return result;
    } else {
      // A connection to another domain cannot serve this search, so it is closed and the failover
      // below starts from host 5.
      call_->Release();
    }
  }
  LdapHandle own;
  do {
    own = ConnectForReads(&hostNumber);
    if (own == nullptr) {
      status_.set_code(kStatusNoConnection);
      // The no-connection text is joined after the last bind's message rather than replacing it.
      AppendErrorStatusText(kNoConnection, false);
      return result;
    }
    result = SearchOnce(own.get(), filter, attributes, entries);
    if (result != kLdapSuccess) {
      SetSearchFailure(result, entries->size());
      entries->clear();
      own.reset();
    }
  } while (hostNumber > 0 && result != kLdapSuccess);
  // A host that answered clears what the hosts before it failed with.
  if (result == kLdapSuccess) {
    status_.set_code(kStatusSuccess);
    if (InCall()) {
      call_->handle = std::move(own);
      // Adding 1 undoes the decrement made by ConnectForReads, so the record names the host
      // actually in use.
      call_->hostNumber = hostNumber + 1;
      call_->domain = domainName_;
    }
  }
  return result;
}

int DirectoryContext::ReadAttributeValues(const std::string& filter, AttributeList attributes,
                                          std::vector<std::string>* values) {
  ResetErrorStatus();
  values->clear();
  std::vector<DirectoryEntry> entries;
  const int result = SearchEntries(filter, attributes, &entries);
  for (const DirectoryEntry& entry : entries) {
    for (const auto& attribute : entry.attributes) {
      // Values are appended in the order the entries and their attributes hold them; after a
      // failed search there are no entries, so `values` stays empty.
      values->insert(values->end(), attribute.second.begin(), attribute.second.end());
    }
  }
  return result;
}

long DirectoryContext::CountAttributeValues(const std::string& filter, AttributeList attributes) {
  ResetErrorStatus();
  std::vector<DirectoryEntry> entries;
  long count = 0;
  // A failed search returns 0, just as an empty result does; only the status tells them apart.
  if (SearchEntries(filter, attributes, &entries) != 0) return 0;
  // An empty value (the empty DN that keeps a group without members valid)
  // names nobody and is not counted.
  for (const DirectoryEntry& entry : entries) {
    for (const auto& attribute : entry.attributes) {
      count = static_cast<long>(std::count_if(attribute.second.begin(), attribute.second.end(),
                                              [](const std::string& v) { return !v.empty(); }));
    }
  }
  return count;
}

long DirectoryContext::ReadFirstCharacter(const std::string& filter, AttributeList attributes) {
  ResetErrorStatus();
  std::vector<DirectoryEntry> entries;
  long first = 0;
  if (SearchEntries(filter, attributes, &entries) != 0) return 0;
  for (const DirectoryEntry& entry : entries) {
    for (const auto& attribute : entry.attributes) {
      for (const std::string& value : attribute.second) {
        // The cast makes bytes above 127 negative: a value starting with byte 0xC3 gives -61.
        first = value.empty() ? 0 : static_cast<signed char>(value.front());
      }
    }
  }
  return first;
}

long DirectoryContext::VerifyCredentials(const std::string& userDN, const std::string& password) {
  constexpr size_t kPasswordLimit = 127;
  if (userDN.empty()) {
    SetErrorStatus(kStatusUserNotValid, "Specified username is not valid.");
    return 0;
  }
  if (password.empty() || password.size() > kPasswordLimit) {
    SetErrorStatus(kStatusPasswordNotValid, "Specified password is not valid.");
    return 0;
  }
  long result = 0;
  LdapHandle ld = ConnectAs(userDN.c_str(), password.c_str());
  if (ld != nullptr) {
    // Only a refused password leads to the second try; any other answer from the directory ends
    // the check.
    if (lastLdapResult_ == kLdapSuccess) {
      result = 1;
    } else if (lastLdapResult_ == kLdapInvalidCredentials) {
      // The second try sends the password with its ASCII capitals lower-cased, so a password typed
      // in the wrong case can still match.
      ld = ConnectAs(userDN.c_str(), AsciiLower(password).c_str());
      if (ld != nullptr) {
        if (lastLdapResult_ == kLdapSuccess) {
          result = 1;
        } else if (lastLdapResult_ == kLdapInvalidCredentials) {
          SetErrorStatus(kStatusCredentialsNotValid, "Username/Password combination is not valid.");
        } else {
          status_.set_code(kStatusLdapError);
        }
      }
    } else {
      status_.set_code(kStatusLdapError);
    }
  }
  return result;
}

const WString& DirectoryContext::GetDomain() {
  // The local domain's empty name gives empty wide text; on a conversion failure the previous
  // result is returned.
  ConvertResult(domainName_, "Domain", kStatusConversion, &domainResult_);
  return domainResult_;
}

}  // namespace zqgroups

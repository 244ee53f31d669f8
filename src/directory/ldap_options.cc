/*
 * Wraps libldap for the directory layer: opening connections, paging search results, and decoding
 * result entries. OpenConnection is the entry point; it refuses early on a bad site configuration,
 * then Connect initializes through InitializeHandle, applies ApplyClientOptions and connects, and
 * StartTls follows according to the site's TLS mode. PagedResults carries the server's cookie from
 * one Answered call to the next Request. ReadEntry walks an entry's attributes with a BER cursor
 * that is freed on every path and fills an EntryView, which Copy turns into an owning
 * DirectoryEntry.
 */
#include "directory/ldap_options.h"

#include <ldap.h>

#include "directory/ldap_status.h"

namespace zqgroups {
namespace {

// Frees what libber allocated.
struct BerFree {
  void operator()(char* memory) const { ber_memfree(memory); }
};

// StartTLS on the connected `ld`, the server's certificate verified against
// the site's CA certificates and the host name of the URI.
int StartTls(LDAP* ld, const SiteConfig& site) {
  const int demand = LDAP_OPT_X_TLS_DEMAND;
  const int clientContext = 0;
  // With demand, the handshake fails unless the server's certificate verifies.
  ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
  if (!site.caFile.empty()) ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, site.caFile.c_str());
  // A new client TLS context (0 is not a server) is what makes the options set above apply to this
  // handle; failing to make it counts as a connect error.
  const int made = ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &clientContext);
  if (made != LDAP_OPT_SUCCESS) return LDAP_CONNECT_ERROR;
  return ldap_start_tls_s(ld, nullptr, nullptr);
}

int Connect(const std::string& uri, const timeval& connect, const timeval& operation,
            LdapHandle* handle) {
  LDAP* ld = nullptr;
  // A failed initialize or a null handle is reported as unavailable (52).
  if (InitializeHandle(&ld, uri.c_str()) != LDAP_SUCCESS || ld == nullptr) return kLdapUnavailable;
  // The handle owns `ld` before any option is set, so every return below frees it through the
  // handle.
  handle->reset(ld);
  const int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ApplyClientOptions(ld, connect, operation);
  // libldap connects lazily; a host counts as opened only once connected.
  const int connected = ldap_connect(ld);
  // On a failed connect the handle is emptied, as OpenConnection promises for every failure.
  if (connected != LDAP_SUCCESS) handle->reset();
  return FromLibldap(connected);
}

}  // namespace

void LdapUnbind::operator()(LDAP* ld) const { ldap_unbind_ext(ld, nullptr, nullptr); }

void LdapMessageFree::operator()(LDAPMessage* message) const { ldap_msgfree(message); }

void LdapControlFree::operator()(LDAPControl* control) const { ldap_control_free(control); }

void LdapControlsFree::operator()(LDAPControl** controls) const { ldap_controls_free(controls); }

LdapControlPtr PagedResults::Request(LDAP* ld) const {
  // The stored cookie is empty before the first answer, which asks for the first page.
  berval cookie{cookie_.size(), const_cast<char*>(cookie_.data())};
  LDAPControl* control = nullptr;
  // The control is created with criticality 0, so a directory that does not page may answer
  // without it.
  if (ldap_create_page_control(ld, kPageSize, &cookie, 0, &control) != LDAP_SUCCESS) return nullptr;
  return LdapControlPtr(control);
}

bool PagedResults::Answered(LDAP* ld, LDAPControl** resultControls, bool* more) {
  // Cleared first, so every return leaves either the new cookie or none.
  cookie_.clear();
  *more = false;
  LDAPControl* page = resultControls == nullptr
                          ? nullptr
                          : ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, resultControls, nullptr);
  if (page == nullptr) return true;
  ber_int_t estimate = 0;
  berval cookie{0, nullptr};
  const int parsed = ldap_parse_pageresponse_control(ld, page, &estimate, &cookie);
  // The cookie libber allocated is freed on every path, parse failure included.
  const std::unique_ptr<char, BerFree> owned(cookie.bv_val);
  if (parsed != LDAP_SUCCESS) return false;
  if (owned != nullptr) cookie_.assign(owned.get(), cookie.bv_len);
  *more = !cookie_.empty();
  return true;
}

int OpenConnection(const std::string& uri, const timeval& connect, const timeval& operation,
                   const SiteConfig& site, LdapHandle* handle, std::string* refusal) {
  handle->reset();
  // An unusable site configuration is refused before anything is sent, with connect error 91.
  if (!site.error.empty()) {
    *refusal = site.error;
    return kLdapConnectError;
  }
  const int connected = Connect(uri, connect, operation, handle);
  // Without TLS, or when connecting failed, the connect result is final.
  if (connected != kLdapSuccess || site.tls == TlsMode::kOff) return connected;
  const int started = StartTls(handle->get(), site);
  if (started == LDAP_SUCCESS) return kLdapSuccess;
  // The failure text is libldap's message for the StartTLS code, followed by the handle's
  // diagnostic when it is non-empty.
  std::string reason = LdapMessage(FromLibldap(started));
  char* diagnostic = nullptr;
  if (ldap_get_option(handle->get(), LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) ==
          LDAP_OPT_SUCCESS &&
      diagnostic != nullptr) {
    if (*diagnostic != '\0') reason += ": " + std::string(diagnostic);
    ldap_memfree(diagnostic);
  }
  // The handle on which StartTLS failed is dropped; under tls = try a fresh connection is made in
  // clear.
  handle->reset();
  if (site.tls == TlsMode::kTry) return Connect(uri, connect, operation, handle);
  *refusal = "StartTLS with " + uri + " failed (" + reason + "); tls = demand: nothing was sent";
  return FromLibldap(started);
}

void ApplyClientOptions(LDAP* ld, const timeval& connect, const timeval& operation) {
  const int noLimit = LDAP_NO_LIMIT;
  const int derefNever = LDAP_DEREF_NEVER;
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &connect);
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &operation);
  ldap_set_option(ld, LDAP_OPT_SIZELIMIT, &noLimit);
  ldap_set_option(ld, LDAP_OPT_TIMELIMIT, &noLimit);
  ldap_set_option(ld, LDAP_OPT_DEREF, &derefNever);
  // Boolean options take LDAP_OPT_ON/OFF directly as the value pointer, as libldap expects.
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  ldap_set_option(ld, LDAP_OPT_RESTART, LDAP_OPT_ON);
  ldap_set_option(ld, LDAP_OPT_CONNECT_ASYNC, LDAP_OPT_OFF);
}

int InitializeHandle(LDAP** ld, const char* uri) {
  // C++ runs this initializer once even with concurrent callers; reading an option with a null
  // handle makes libldap set up its global state.
  static const bool initialized = [] {
    int version = 0;
    ldap_get_option(nullptr, LDAP_OPT_PROTOCOL_VERSION, &version);
    return true;
  }();
  (void)initialized;
  return ldap_initialize(ld, uri);
}

bool ReadEntry(LDAP* ld, LDAPMessage* entry, EntryView* view) {
  BerElement* ber = nullptr;
  berval dn{};
  // The BER cursor can be allocated even when reading the DN fails, so it is freed here.
  if (ldap_get_dn_ber(ld, entry, &ber, &dn) != LDAP_SUCCESS) {
    if (ber != nullptr) ber_free(ber, 0);
    return false;
  }
  view->Start(std::string_view(dn.bv_val, dn.bv_len));
  bool read = true;
  // Attributes are read until libldap returns a null name; an error ends the loop with `read`
  // false, and what was already added stays in the view.
  for (;;) {
    berval name{};
    BerVarray values = nullptr;  // one array; the values point into the message
    if (ldap_get_attribute_ber(ld, entry, ber, &name, &values) != LDAP_SUCCESS) {
      read = false;
      break;
    }
    if (name.bv_val == nullptr) break;
    view->AddAttribute(std::string_view(name.bv_val, name.bv_len));
    for (BerVarray v = values; v != nullptr && v->bv_val != nullptr; ++v) {
      view->AddValue(std::string_view(v->bv_val, v->bv_len));
    }
    ber_memfree(values);
  }
  // The 0 leaves the buffer alone, since it belongs to the message.
  ber_free(ber, 0);
  return read;
}

DirectoryEntry ReadEntry(LDAP* ld, LDAPMessage* entry) {
  EntryView view;
  // A decode failure is not reported here; whatever was read is still copied.
  ReadEntry(ld, entry, &view);
  return Copy(view);
}

DirectoryEntry Copy(const EntryView& view) {
  DirectoryEntry out;
  out.dn = view.dn();
  out.attributes.reserve(view.attribute_count());
  for (size_t i = 0; i < view.attribute_count(); ++i) {
    const EntryView::Attribute a = view.attribute(i);
    out.attributes.emplace_back(std::string(a.name), std::vector<std::string>(a.values.begin(), a.values.end()));
  }
  return out;
}

timeval ToTimeval(long seconds, long microSeconds) {
  timeval tv{};
  // Whole seconds in `microSeconds` carry over: (2, 1500000) gives 3 s and 500000 µs.
  tv.tv_sec = seconds + microSeconds / 1000000;
  tv.tv_usec = microSeconds % 1000000;
  return tv;
}

}  // namespace zqgroups

/*
 * Runs directory operations over one bound libldap handle that Connect opens when needed, trying
 * each configured URI until a bind succeeds. Searches go through Stream, which sends one request
 * per page, and Page, which reads entries into a reused EntryView and hands them to the visitor
 * until Finished parses the final result and paging control. Writes build null-terminated LDAPMod
 * and control arrays, send the request and wait for its answer in Finish. Failures pass through
 * Fail, which sets message_ and drops the handle when the server is unreachable. While a
 * transaction is open, its identifier in transaction_ is attached to every write as a control.
 */
#include "directory/directory_session.h"

#include <lber.h>
#include <ldap.h>

#include <algorithm>
#include <chrono>

#include "directory/ldap_options.h"
#include "directory/ldap_status.h"

namespace zqgroups {
namespace {

// Owns the controls of one request.
class Controls {
 public:
  // array_ always ends in nullptr, as libldap expects, and inserting before that last slot keeps
  // the terminator in place; owned_ holds each control for as long as Controls lives.
  void Add(LdapControlPtr control) {
    owned_.push_back(std::move(control));
    array_.insert(array_.end() - 1, owned_.back().get());
  }
  // The control that places a write in the open transaction, if any.
  bool AddTransaction(const std::optional<std::string>& transaction) {
    // With no open transaction there is nothing to add, and that counts as success.
    if (!transaction.has_value()) return true;
    berval id{transaction->size(), const_cast<char*>(transaction->data())};
    LDAPControl* control = nullptr;
    // The control is marked critical, so a server that cannot honour it must reject the write
    // rather than apply it outside the transaction.
    if (ldap_control_create(LDAP_CONTROL_TXN_SPEC, 1, &id, 1, &control) != LDAP_SUCCESS) {
      return false;
    }
    Add(LdapControlPtr(control));
    return true;
  }
  LDAPControl** get() { return array_.data(); }

 private:
  std::vector<LdapControlPtr> owned_;
  std::vector<LDAPControl*> array_{nullptr};
};

// Null-terminated char* arrays for libldap, pointing into `strings`.
std::vector<char*> CArray(const std::vector<std::string>& strings) {
  // The pointers borrow each string's buffer, so `strings` must outlive the array and stay
  // unchanged while it is used.
  std::vector<char*> array;
  for (const std::string& s : strings) array.push_back(const_cast<char*>(s.c_str()));
  array.push_back(nullptr);
  return array;
}

// The berval arrays of one attribute's values, kept alive with the mod.
struct ModStorage {
  std::vector<berval> values;
  std::vector<berval*> pointers;
  LDAPMod mod{};
};

void FillMod(int op, const std::string& attribute, const std::vector<std::string>& values,
             ModStorage* storage) {
  storage->values.reserve(values.size());
  for (const std::string& v : values) {
    storage->values.push_back(berval{v.size(), const_cast<char*>(v.data())});
  }
  // The pointers are taken only once values is complete; the reserve above also keeps the bervals
  // from moving while they are added.
  for (berval& v : storage->values) storage->pointers.push_back(&v);
  storage->pointers.push_back(nullptr);
  // LDAP_MOD_BVALUES makes libldap read mod_bvalues as bervals, so values may hold any bytes. An
  // empty list leaves only the terminator, which for a delete removes the whole attribute.
  storage->mod.mod_op = op | LDAP_MOD_BVALUES;
  storage->mod.mod_type = const_cast<char*>(attribute.c_str());
  storage->mod.mod_bvalues = storage->pointers.data();
}

int ModOp(Modification::Op op) {
  switch (op) {
    case Modification::Op::kAdd:
      return LDAP_MOD_ADD;
    case Modification::Op::kDelete:
      return LDAP_MOD_DELETE;
    case Modification::Op::kReplace:
      return LDAP_MOD_REPLACE;
    case Modification::Op::kIncrement:
      return LDAP_MOD_INCREMENT;
  }
  // Reached only for a value outside the enum; replace is then the fallback.
  return LDAP_MOD_REPLACE;
}

// Reads one entry's DN and values from `ber` (the layout of a search result
// entry: DN, then a sequence of attributes with their value sets).
bool DecodeEntry(BerElement* ber, DirectoryEntry* entry) {
  berval dn{};
  // "{m{" opens the entry, takes the DN in place from ber's buffer, then opens the attribute list.
  if (ber_scanf(ber, "{m{", &dn) == LBER_ERROR) return false;
  entry->dn.assign(dn.bv_val, dn.bv_len);
  berval name{};
  // Each pass reads one attribute name; the loop ends when no further sequence can be opened,
  // which marks the end of the list. "[W]" allocates the value array that is freed below.
  while (ber_scanf(ber, "{m", &name) != LBER_ERROR) {
    BerVarray values = nullptr;
    if (ber_scanf(ber, "[W]}", &values) == LBER_ERROR) break;
    auto& attribute = entry->attributes.emplace_back(std::string(name.bv_val, name.bv_len),
                                                     std::vector<std::string>());
    for (int i = 0; values != nullptr && values[i].bv_val != nullptr; ++i) {
      attribute.second.emplace_back(values[i].bv_val, values[i].bv_len);
    }
    ber_bvarray_free(values);
  }
  return true;
}

// Encodes the attribute names as a sequence of strings, which becomes the post-read control's
// value; any encoding or creation failure yields null.
LdapControlPtr PostReadControl(const std::vector<std::string>& attributes) {
  BerElement* ber = ber_alloc_t(LBER_USE_DER);
  if (ber == nullptr) return nullptr;
  std::vector<char*> names = CArray(attributes);
  LDAPControl* control = nullptr;
  berval value{};
  // ber_flatten2 with 0 makes value point into ber's buffer, so the control is created with dupval
  // 1, which copies the value before ber_free.
  if (ber_printf(ber, "{v}", names.data()) != -1 && ber_flatten2(ber, &value, 0) == 0) {
    if (ldap_control_create(LDAP_CONTROL_POST_READ, 1, &value, 1, &control) != LDAP_SUCCESS) {
      control = nullptr;
    }
  }
  ber_free(ber, 1);
  return LdapControlPtr(control);
}

// The matched values control (RFC 3876): of the attributes asked for, only
// the values that match `valuesFilter` are returned.
LdapControlPtr MatchedValuesControl(const std::string& valuesFilter) {
  BerElement* ber = ber_alloc_t(LBER_USE_DER);
  if (ber == nullptr) return nullptr;
  LDAPControl* control = nullptr;
  berval value{};
  // A filter that ldap_put_vrFilter cannot parse gives -1, and the caller reports a filter error.
  if (ldap_put_vrFilter(ber, valuesFilter.c_str()) != -1 && ber_flatten2(ber, &value, 0) == 0) {
    if (ldap_control_create(LDAP_CONTROL_VALUESRETURNFILTER, 1, &value, 1, &control) !=
        LDAP_SUCCESS) {
      control = nullptr;
    }
  }
  ber_free(ber, 1);
  return LdapControlPtr(control);
}

// What is left of the time until `deadline`; zero once it has passed.
timeval TimeLeft(std::chrono::steady_clock::time_point deadline) {
  // Example: a deadline 1.5 s away gives 1500000 microseconds. A deadline that has passed gives a
  // negative count, which is clamped to 0.
  const auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
  return ToTimeval(0, std::max<long>(0, static_cast<long>(left)));
}

}  // namespace

DirectorySession::DirectorySession(Options options) : options_(std::move(options)) {}

DirectorySession::~DirectorySession() = default;

void DirectorySession::Disconnect() {
  // Dropping the handle is what marks the session as unconnected; the next operation opens a new
  // connection through Connect.
  handle_.reset();
  uri_.clear();
}

int DirectorySession::Fail(int libldapCode) {
  // The code is mapped first; message_ and the unreachable check both use the mapped value.
  const int code = FromLibldap(libldapCode);
  message_ = LdapMessage(code);
  if (handle_ != nullptr) {
    char* diagnostic = nullptr;
    // The server's diagnostic text, when there is one, is appended in parentheses, and the copy
    // libldap returned is released.
    if (ldap_get_option(handle_.get(), LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS &&
        diagnostic != nullptr) {
      if (*diagnostic != '\0') message_ += std::string(" (") + diagnostic + ")";
      ldap_memfree(diagnostic);
    }
  }
  // An unreachable server leaves the handle useless. EndTransaction then finds no handle and
  // reports the transaction as lost.
  if (IsUnreachable(code)) Disconnect();
  return code;
}

int DirectorySession::Connect() {
  // An existing handle is reused without being checked; a lost connection shows up later as an
  // unreachable code from the operation itself.
  if (handle_ != nullptr) return 0;
  int last = kLdapServerDown;
  std::string refusal;
  // Example: connectTimeoutMs 0 and timeoutMs 2500 make both connect and bound equal to
  // ToTimeval(2, 500000).
  const long connectMs = options_.connectTimeoutMs > 0 ? options_.connectTimeoutMs : options_.timeoutMs;
  const timeval connect = ToTimeval(connectMs / 1000, (connectMs % 1000) * 1000);
  const timeval bound = ToTimeval(options_.timeoutMs / 1000, (options_.timeoutMs % 1000) * 1000);
  for (const std::string& uri : options_.uris) {
    // Each URI gets its own handle, which becomes handle_ only after the bind succeeds; with no
    // URIs at all, last stays kLdapServerDown.
    LdapHandle ld;
    refusal.clear();
    // Connecting, StartTLS and the bind are bounded by the connect time-out.
    last = OpenConnection(uri, connect, connect, options_.site, &ld, &refusal);
    if (last != kLdapSuccess) continue;
    berval credentials{options_.password.size(), const_cast<char*>(options_.password.data())};
    last = FromLibldap(ldap_sasl_bind_s(ld.get(),
                                        options_.bindDN.empty() ? nullptr : options_.bindDN.c_str(),
                                        LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr));
    if (last == kLdapSuccess) {
      // Once the bind succeeds, the operation time-out replaces the connect bound as the handle's
      // default.
      ldap_set_option(ld.get(), LDAP_OPT_TIMEOUT, &bound);
      handle_ = std::move(ld);
      uri_ = uri;
      message_.clear();
      return 0;
    }
    if (!IsUnreachable(last)) break;  // refused credentials: no use elsewhere
  }
  Fail(last);
  // refusal holds only what the last attempt reported, because it is cleared before each URI is
  // tried.
  if (!refusal.empty()) message_ += " (" + refusal + ")";
  return last;
}

int DirectorySession::Search(const std::string& base, const std::string& filter,
                             const std::vector<std::string>& attributes,
                             std::vector<DirectoryEntry>* entries,
                             const std::string& matchedValues) {
  return SearchOnce(base, LDAP_SCOPE_SUBTREE, filter, attributes, entries, matchedValues);
}

int DirectorySession::SearchEach(const std::string& base, const std::string& filter,
                                 const std::vector<std::string>& attributes, const EntryVisitor& visit) {
  bool visited = false;
  const int code = Stream({base, LDAP_SCOPE_SUBTREE, filter, attributes, {}}, visit, &visited);
  // The search is retried only when it failed unreachable before any entry reached visit; retrying
  // after that would hand the visitor the same entries twice.
  if (!IsUnreachable(code) || visited) return code;
  return Stream({base, LDAP_SCOPE_SUBTREE, filter, attributes, {}}, visit, &visited);
}

int DirectorySession::Read(const std::string& dn, const std::vector<std::string>& attributes,
                           DirectoryEntry* entry) {
  std::vector<DirectoryEntry> entries;
  // A base-scope search with a filter every entry matches reads only `dn`. Finished returns
  // kLdapNoSuchObject for a missing entry without touching message_.
  const int code = SearchOnce(dn, LDAP_SCOPE_BASE, "(objectClass=*)", attributes, &entries);
  if (code != 0) return code;
  // A success that carried no entry is also reported as a missing entry.
  if (entries.empty()) return kLdapNoSuchObject;
  *entry = std::move(entries.front());
  return 0;
}

int DirectorySession::SearchOnce(const std::string& base, int scope, const std::string& filter,
                                 const std::vector<std::string>& attributes,
                                 std::vector<DirectoryEntry>* entries,
                                 const std::string& matchedValues) {
  const SearchRequest request{base, scope, filter, attributes, matchedValues};
  const auto keep = [&](const EntryView& entry) {
    // Each view is copied into owned strings, because its contents stay valid only until the next
    // entry is read.
    entries->push_back(Copy(entry));
    return 0;
  };
  // A connection found lost is opened again, once.
  bool visited = false;
  entries->clear();
  int code = Stream(request, keep, &visited);
  // Unlike SearchEach, this retries even after entries arrived, because the list is cleared first
  // and nothing has reached the caller yet.
  if (IsUnreachable(code)) {
    entries->clear();
    code = Stream(request, keep, &visited);
  }
  // Any failure leaves entries empty, so a caller never sees a partial result.
  if (code != 0) entries->clear();
  return code;
}

int DirectorySession::Stream(const SearchRequest& request, const EntryVisitor& visit, bool* visited) {
  *visited = false;
  if (const int code = Connect(); code != 0) return code;
  // A search under an entry asks for its entries a page at a time; the
  // read of one entry needs no pages.
  std::optional<PagedResults> pages;
  // A base read gets no paging control; pages stays empty and Page receives null.
  if (request.scope != LDAP_SCOPE_BASE) pages.emplace();
  std::vector<char*> names = CArray(request.attributes);
  // One deadline covers every page together, not each page on its own.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.timeoutMs);
  // The view and the entry count carry over from page to page; the count feeds the limit
  // explanation in Finished.
  EntryView entry;
  size_t entries = 0;
  for (;;) {
    // Controls are built anew for each request, because pages supplies a new paging control every
    // time.
    Controls controls;
    if (!request.matchedValues.empty()) {
      LdapControlPtr control = MatchedValuesControl(request.matchedValues);
      if (control == nullptr) return Fail(LDAP_FILTER_ERROR);
      controls.Add(std::move(control));
    }
    if (pages.has_value()) {
      LdapControlPtr page = pages->Request(handle_.get());
      if (page == nullptr) return Fail(LDAP_NO_MEMORY);
      controls.Add(std::move(page));
    }
    // libldap takes a zero time limit for none at all.
    timeval limit = TimeLeft(deadline);
    // Because of that, a deadline already reached is reported as a time-out before anything is
    // sent.
    if (limit.tv_sec == 0 && limit.tv_usec == 0) return Fail(LDAP_TIMEOUT);
    int id = 0;
    const int started = ldap_search_ext(handle_.get(), request.base.c_str(), request.scope, request.filter.c_str(),
                                        request.attributes.empty() ? nullptr : names.data(), 0, controls.get(),
                                        nullptr, &limit, LDAP_NO_LIMIT, &id);
    if (started != LDAP_SUCCESS) return Fail(started);
    bool more = false;
    const int code = Page(request, id, deadline, visit, visited, &entry, &entries,
                          pages.has_value() ? &*pages : nullptr, &more);
    // more becomes true only in Finished, when paging asks for another page. Any nonzero code,
    // including one from the visitor, ends the loop.
    if (code != 0 || !more) return code;
  }
}

int DirectorySession::Page(const SearchRequest& request, int id, std::chrono::steady_clock::time_point deadline,
                           const EntryVisitor& visit, bool* visited, EntryView* entry, size_t* entries,
                           PagedResults* pages, bool* more) {
  for (;;) {
    // The wait is recomputed on every pass, so all waits of a search together stay within the
    // deadline.
    timeval wait = TimeLeft(deadline);
    // Every answer that has come so far, at least one: a chain of messages.
    LDAPMessage* raw = nullptr;
    // LDAP_MSG_RECEIVED returns whatever has arrived for id so far, so entries are handled while
    // later ones are still on their way; 0 means the wait ran out.
    const int got = ldap_result(handle_.get(), id, LDAP_MSG_RECEIVED, &wait, &raw);
    LdapMessagePtr chain(raw);
    if (got == 0) {
      // The timed-out search is abandoned so the server stops sending it.
      ldap_abandon_ext(handle_.get(), id, nullptr, nullptr);
      return Fail(LDAP_TIMEOUT);
    }
    if (got < 0) return Fail(LDAP_SERVER_DOWN);
    for (LDAPMessage* m = ldap_first_message(handle_.get(), raw); m != nullptr;
         m = ldap_next_message(handle_.get(), m)) {
      const int type = ldap_msgtype(m);
      if (type == LDAP_RES_SEARCH_ENTRY) {
        // ReadEntry overwrites *entry, so the previous entry's view is no longer valid from here
        // on.
        if (!ReadEntry(handle_.get(), m, entry)) {
          ldap_abandon_ext(handle_.get(), id, nullptr, nullptr);
          return Fail(LDAP_DECODING_ERROR);
        }
        *visited = true;
        ++*entries;
        if (const int stop = visit(*entry); stop != 0) {
          ldap_abandon_ext(handle_.get(), id, nullptr, nullptr);
          // The visitor's own code is returned unchanged, without Fail, so message_ and the
          // connection stay as they were.
          return stop;
        }
      } else if (type == LDAP_RES_SEARCH_RESULT) {
        // The result message ends this request; anything after it in the chain is ignored.
        return Finished(m, request.scope, *entries, pages, more);
      }
      // References are not followed (the client options say so).
    }
  }
}

int DirectorySession::Finished(LDAPMessage* result, int scope, size_t entries, PagedResults* pages, bool* more) {
  *more = false;
  int code = LDAP_SUCCESS;
  LDAPControl** raw = nullptr;
  const int parsed =
      ldap_parse_result(handle_.get(), result, &code, nullptr, nullptr, nullptr, pages != nullptr ? &raw : nullptr, 0);
  const LdapControlsPtr controls(raw);
  if (parsed != LDAP_SUCCESS) return Fail(parsed);
  // For a base read, a missing entry is an expected answer and is returned without Fail, so
  // neither message_ nor the connection is touched.
  if (code == LDAP_NO_SUCH_OBJECT && scope == LDAP_SCOPE_BASE) return kLdapNoSuchObject;
  if (code != LDAP_SUCCESS) {
    const int failed = Fail(code);
    if (const std::string limit = LimitExplanation(failed, entries); !limit.empty()) message_ += "; " + limit;
    return failed;
  }
  // pages->Answered reads the response controls and sets *more; when it returns false, the search
  // fails as a decoding error.
  if (pages != nullptr && !pages->Answered(handle_.get(), controls.get(), more)) return Fail(LDAP_DECODING_ERROR);
  message_.clear();
  return 0;
}

int DirectorySession::Finish(int rc, int id, DirectoryEntry* postRead) {
  if (rc != LDAP_SUCCESS) return Fail(rc);
  // Each write waits a full timeoutMs of its own, separate from any search deadline.
  timeval limit = ToTimeval(options_.timeoutMs / 1000, (options_.timeoutMs % 1000) * 1000);
  LDAPMessage* raw = nullptr;
  const int got = ldap_result(handle_.get(), id, LDAP_MSG_ALL, &limit, &raw);
  LdapMessagePtr result(raw);
  if (got == 0) {
    ldap_abandon_ext(handle_.get(), id, nullptr, nullptr);
    return Fail(LDAP_TIMEOUT);
  }
  if (got < 0) return Fail(LDAP_SERVER_DOWN);
  int code = LDAP_SUCCESS;
  LDAPControl** controls = nullptr;
  // Controls are parsed only when the caller asked for the post-read entry.
  const int parsed = ldap_parse_result(handle_.get(), raw, &code, nullptr, nullptr, nullptr,
                                       postRead != nullptr ? &controls : nullptr, 0);
  if (parsed != LDAP_SUCCESS) return Fail(parsed);
  if (code != LDAP_SUCCESS) {
    // On a failed write the response controls are released before the failure is reported, and
    // postRead is left unfilled.
    if (controls != nullptr) ldap_controls_free(controls);
    return Fail(code);
  }
  if (controls != nullptr) {
    if (LDAPControl* c = ldap_control_find(LDAP_CONTROL_POST_READ, controls, nullptr);
        c != nullptr) {
      // The post-read value carries an entry in search-result-entry layout; the write counts as
      // successful whether or not it decodes.
      if (BerElement* ber = ber_init(&c->ldctl_value); ber != nullptr) {
        DecodeEntry(ber, postRead);
        ber_free(ber, 1);
      }
    }
    ldap_controls_free(controls);
  }
  message_.clear();
  return 0;
}

int DirectorySession::Modify(const std::string& dn, const std::vector<Modification>& changes,
                             const WriteOptions& options) {
  if (const int code = Connect(); code != 0) return code;
  // storage is sized once and never resized, because mods holds the address of each element's mod.
  std::vector<ModStorage> storage(changes.size());
  std::vector<LDAPMod*> mods;
  for (size_t i = 0; i < changes.size(); ++i) {
    FillMod(ModOp(changes[i].op), changes[i].attribute, changes[i].values, &storage[i]);
    mods.push_back(&storage[i].mod);
  }
  mods.push_back(nullptr);
  Controls controls;
  if (!options.assertion.empty()) {
    LDAPControl* assertion = nullptr;
    if (ldap_create_assertion_control(handle_.get(), const_cast<char*>(options.assertion.c_str()), 1,
                                      &assertion) != LDAP_SUCCESS) {
      // Failing to build the assertion control is reported as a filter error, and nothing is sent.
      return Fail(LDAP_FILTER_ERROR);
    }
    controls.Add(LdapControlPtr(assertion));
  }
  if (options.permissive) {
    LDAPControl* permissive = nullptr;
    // If the permissive control cannot be created, the write goes ahead without it.
    if (ldap_control_create(LDAP_CONTROL_X_PERMISSIVE_MODIFY, 1, nullptr, 0, &permissive) ==
        LDAP_SUCCESS) {
      controls.Add(LdapControlPtr(permissive));
    }
  }
  if (options.postRead != nullptr) {
    LdapControlPtr read = PostReadControl(options.postReadAttributes);
    if (read == nullptr) return Fail(LDAP_NO_MEMORY);
    controls.Add(std::move(read));
  }
  // The transaction control comes last; with no open transaction it adds nothing.
  if (!controls.AddTransaction(transaction_)) return Fail(LDAP_NO_MEMORY);
  int id = 0;
  const int rc = ldap_modify_ext(handle_.get(), dn.c_str(), mods.data(), controls.get(), nullptr, &id);
  return Finish(rc, id, options.postRead);
}

int DirectorySession::Add(
    const std::string& dn,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& attributes) {
  if (const int code = Connect(); code != 0) return code;
  std::vector<ModStorage> storage(attributes.size());
  std::vector<LDAPMod*> mods;
  for (size_t i = 0; i < attributes.size(); ++i) {
    FillMod(LDAP_MOD_ADD, attributes[i].first, attributes[i].second, &storage[i]);
    mods.push_back(&storage[i].mod);
  }
  mods.push_back(nullptr);
  Controls controls;
  if (!controls.AddTransaction(transaction_)) return Fail(LDAP_NO_MEMORY);
  int id = 0;
  const int rc = ldap_add_ext(handle_.get(), dn.c_str(), mods.data(), controls.get(), nullptr, &id);
  return Finish(rc, id, nullptr);
}

int DirectorySession::Delete(const std::string& dn) {
  if (const int code = Connect(); code != 0) return code;
  Controls controls;
  if (!controls.AddTransaction(transaction_)) return Fail(LDAP_NO_MEMORY);
  int id = 0;
  const int rc = ldap_delete_ext(handle_.get(), dn.c_str(), controls.get(), nullptr, &id);
  return Finish(rc, id, nullptr);
}

int DirectorySession::Rename(const std::string& dn, const std::string& newRdn,
                             const std::string& newSuperior) {
  if (const int code = Connect(); code != 0) return code;
  Controls controls;
  if (!controls.AddTransaction(transaction_)) return Fail(LDAP_NO_MEMORY);
  int id = 0;
  // The 1 removes the old RDN value from the entry.
  const int rc = ldap_rename(handle_.get(), dn.c_str(), newRdn.c_str(),
                             newSuperior.empty() ? nullptr : newSuperior.c_str(), 1,
                             controls.get(), nullptr, &id);
  return Finish(rc, id, nullptr);
}

int DirectorySession::BeginTransaction() {
  // Only one transaction can be open at a time; a second begin is refused before any connection is
  // made.
  if (transaction_.has_value()) return kLdapOperationsError;
  if (const int code = Connect(); code != 0) return code;
  berval* id = nullptr;
  const int rc = ldap_txn_start_s(handle_.get(), nullptr, nullptr, &id);
  if (rc != LDAP_SUCCESS) {
    if (id != nullptr) ber_bvfree(id);
    return Fail(rc);
  }
  // The server's identifier is copied before the returned berval is freed; a missing identifier
  // becomes an empty string.
  transaction_.emplace(id != nullptr ? std::string(id->bv_val, id->bv_len) : std::string());
  if (id != nullptr) ber_bvfree(id);
  message_.clear();
  return 0;
}

int DirectorySession::EndTransaction(bool commit) {
  if (!transaction_.has_value()) return kLdapOperationsError;
  const std::string id = std::move(*transaction_);
  // transaction_ is cleared before anything is sent, so whatever happens next the session is out
  // of the transaction.
  transaction_.reset();
  if (handle_ == nullptr) return Fail(LDAP_SERVER_DOWN);  // lost with its connection
  if (!commit) {
    // Dropped with its connection, which the directory discards it for:
    // slapd 2.5's own abort has crashed the server.
    Disconnect();
    message_.clear();
    return 0;
  }
  // The end request is sent as a plain extended operation: libldap's own
  // helper misreads the answer to a transaction that failed.
  BerElement* ber = ber_alloc_t(LBER_USE_DER);
  if (ber == nullptr) return Fail(LDAP_NO_MEMORY);
  berval request{};
  berval identifier{id.size(), const_cast<char*>(id.data())};
  // "{bO}" encodes a sequence holding the commit flag (true) and the identifier as an octet
  // string.
  const bool encoded = ber_printf(ber, "{bO}", static_cast<ber_int_t>(1), &identifier) != -1 &&
                       ber_flatten2(ber, &request, 0) == 0;
  int rc = LDAP_ENCODING_ERROR;
  if (encoded) {
    char* oid = nullptr;
    berval* answer = nullptr;
    rc = ldap_extended_operation_s(handle_.get(), LDAP_EXOP_TXN_END, &request, nullptr, nullptr,
                                   &oid, &answer);
    // The answer and its OID are released unread; the outcome is taken from rc alone.
    if (oid != nullptr) ldap_memfree(oid);
    if (answer != nullptr) ber_bvfree(answer);
  }
  ber_free(ber, 1);
  if (rc != LDAP_SUCCESS) return Fail(rc);
  message_.clear();
  return 0;
}

DirectoryTransaction::DirectoryTransaction(DirectorySession* session)
    : session_(session), begun_(session->BeginTransaction()) {}

DirectoryTransaction::~DirectoryTransaction() {
  // After Commit this does nothing, because EndTransaction has already cleared transaction_.
  if (begun_ == 0 && session_->in_transaction()) session_->EndTransaction(false);
}

int DirectoryTransaction::Commit() {
  // When no transaction was begun, the writes were already applied one by one, so there is nothing
  // to commit.
  return begun_ == 0 && session_->in_transaction() ? session_->EndTransaction(true) : 0;
}

}  // namespace zqgroups

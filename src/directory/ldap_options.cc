#include "directory/ldap_options.h"

#include <ldap.h>

namespace zqgroups {

void ApplyClientOptions(LDAP* ld, const timeval& connect, const timeval& operation) {
  const int noLimit = LDAP_NO_LIMIT;
  const int derefNever = LDAP_DEREF_NEVER;
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &connect);
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &operation);
  ldap_set_option(ld, LDAP_OPT_SIZELIMIT, &noLimit);
  ldap_set_option(ld, LDAP_OPT_TIMELIMIT, &noLimit);
  ldap_set_option(ld, LDAP_OPT_DEREF, &derefNever);
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  ldap_set_option(ld, LDAP_OPT_RESTART, LDAP_OPT_ON);
  ldap_set_option(ld, LDAP_OPT_CONNECT_ASYNC, LDAP_OPT_OFF);
}

int InitializeHandle(LDAP** ld, const char* uri) {
  static const bool initialized = [] {
    int version = 0;
    ldap_get_option(nullptr, LDAP_OPT_PROTOCOL_VERSION, &version);
    return true;
  }();
  (void)initialized;
  return ldap_initialize(ld, uri);
}

DirectoryEntry ReadEntry(LDAP* ld, LDAPMessage* entry) {
  DirectoryEntry out;
  if (char* dn = ldap_get_dn(ld, entry); dn != nullptr) {
    out.dn = dn;
    ldap_memfree(dn);
  }
  BerElement* position = nullptr;
  for (char* name = ldap_first_attribute(ld, entry, &position); name != nullptr;
       name = ldap_next_attribute(ld, entry, position)) {
    auto& attribute = out.attributes.emplace_back(name, std::vector<std::string>());
    ldap_memfree(name);
    if (berval** values = ldap_get_values_len(ld, entry, attribute.first.c_str());
        values != nullptr) {
      for (berval** value = values; *value != nullptr; ++value) {
        attribute.second.emplace_back((*value)->bv_val, (*value)->bv_len);
      }
      ldap_value_free_len(values);
    }
  }
  if (position != nullptr) ber_free(position, 0);
  return out;
}

timeval ToTimeval(long seconds, long microSeconds) {
  timeval tv{};
  tv.tv_sec = seconds + microSeconds / 1000000;
  tv.tv_usec = microSeconds % 1000000;
  return tv;
}

}  // namespace zqgroups

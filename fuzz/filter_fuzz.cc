// The filter builder: whatever the value, libldap reads the filter back as
// the one assertion meant, with the value unchanged.
#include <lber.h>
#include <ldap.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "directory/filter.h"

namespace {

LDAP* Handle() {
  static LDAP* ld = [] {
    LDAP* h = nullptr;
    ldap_initialize(&h, "ldap://localhost");
    return h;
  }();
  return ld;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  const std::string text = zqgroups::filter::Equals("cn", value);
  // libldap's filter parser, through the assertion control's encoding.
  berval encoded{};
  if (ldap_create_assertion_control_value(Handle(), const_cast<char*>(text.c_str()), &encoded) !=
      LDAP_SUCCESS) {
    if (value.find('\0') == std::string::npos) __builtin_trap();  // a C string stops at NUL
    return 0;
  }
  // equalityMatch [3] { attribute, value }: one assertion, the value as given.
  BerElement* ber = ber_init(&encoded);
  ber_len_t length = 0;
  const ber_tag_t tag = ber_peek_tag(ber, &length);
  berval attribute{}, assertion{};
  if (tag != 0xa3 || ber_scanf(ber, "{mm}", &attribute, &assertion) == LBER_ERROR ||
      std::string(attribute.bv_val, attribute.bv_len) != "cn" ||
      std::string(assertion.bv_val, assertion.bv_len) != value) {
    __builtin_trap();
  }
  ber_free(ber, 1);
  ber_memfree(encoded.bv_val);
  return 0;
}

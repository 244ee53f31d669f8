/*
 * Tests the mapping from libldap result codes to the codes shown to callers. Server codes pass
 * through. libldap's negative client-side codes become 80 plus their magnitude, so -1 becomes 81.
 * Messages always come from ldap_err2string on the original code. The tests also cover which codes
 * count as an unreachable server, and the text that names a directory limit ending a read.
 */
#include "directory/ldap_status.h"

#include <gtest/gtest.h>
#include <ldap.h>

namespace zqgroups {
namespace {

TEST(LdapStatus, ClientCodesBecomeEightyPlusN) {
  struct Case {
    int libldap;
    int visible;
  } cases[] = {
      {LDAP_SUCCESS, 0},       {LDAP_INVALID_CREDENTIALS, 49}, {LDAP_UNAVAILABLE, 52},
      {LDAP_SERVER_DOWN, 81},  {LDAP_LOCAL_ERROR, 82},         {LDAP_TIMEOUT, 85},
      {LDAP_FILTER_ERROR, 87}, {LDAP_CONNECT_ERROR, 91},       {LDAP_OTHER, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.libldap);
    EXPECT_EQ(FromLibldap(c.libldap), c.visible);
    EXPECT_EQ(LdapMessage(c.visible), ldap_err2string(c.libldap));
  }
}

TEST(LdapStatus, MessagesAreLibldapsOwn) {
  EXPECT_EQ(LdapMessage(81), "Can't contact LDAP server");
  EXPECT_EQ(LdapMessage(0), "Success");
}

TEST(LdapStatus, UnreachableSet) {
  // A time-out, server down, connect error, local error and unavailable all count as unreachable.
  // Answers such as invalid credentials or unwilling to perform do not.
  for (int code : {85, 81, 91, 82, 52}) EXPECT_TRUE(IsUnreachable(code)) << code;
  for (int code : {0, 1, 32, 49, 53, 87}) EXPECT_FALSE(IsUnreachable(code)) << code;
}

TEST(LdapStatus, ALimitThatEndedAReadIsNamed) {
  const struct {
    int code;
    const char* explanation;
  } cases[] = {
      {4,
       "the directory ended the read after 500 entries: its limit on the entries of one paged search for this "
       "account is too low (slapd: size.prtotal)"},
      {11,
       "the directory refuses this account paged searches of 1000 entries a page (slapd: size.pr below 1000 or "
       "size.prtotal disabled)"},
      {0, ""},
      {32, ""},
      {81, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Only codes 4 and 11 get an explanation, with the given entry count written into it. No text
    // holds a comma.
    EXPECT_EQ(LimitExplanation(c.code, 500), c.explanation);
    EXPECT_EQ(LimitExplanation(c.code, 500).find(','), std::string::npos);
  }
}

}  // namespace
}  // namespace zqgroups

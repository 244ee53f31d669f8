/*
 * Calls GroupImpl directly, using the default environment's test directory. Each lookup or check
 * returns its answer and leaves a code and text in directory(), which the tests read right after
 * the call. A success leaves code 1 and empty text. The tests cover group-DN lookup, byte limits
 * on names and domains, domain selection and what Clone carries, then the administrator, user-DN,
 * public-group and company-number checks.
 */
#include "groups/group_impl.h"

#include <gtest/gtest.h>

#include "platform/env.h"

namespace zqgroups {
namespace {

TEST(GroupImplTest, LookupGroupDNFindsTheEntry) {
  GroupImpl group{zqgroups::Env::Default()};
  // Lookup upper-cases the name. The DN has a unit part only when the entry sits under one; a
  // top-level group sits right under the organization.
  EXPECT_EQ(group.LookupGroupDN(u"engineering"), u"cn=ENGINEERING,ou=Engineering,o=KESTRA");
  EXPECT_EQ(group.directory().GetErrorStatusCode(), 1);
  EXPECT_EQ(group.directory().error_status_text(), "");
  EXPECT_EQ(group.LookupGroupDN(u"TOPLEVEL"), u"cn=TOPLEVEL,o=KESTRA");
}

TEST(GroupImplTest, LookupGroupDNFailures) {
  struct Case {
    std::u16string name;
    long code;
    std::string text;
  } cases[] = {
      {u"", 30016, "No group name specified."},
      {u"nosuch", 30004, "NOSUCH is not a valid group name."},
      // Filter characters are literal: no wildcard, no injected term.
      {u"*", 30004, "* is not a valid group name."},
      {u"ENG*", 30004, "ENG* is not a valid group name."},
      {u"x)(cn=ENGINEERING", 30004, "X)(CN=ENGINEERING is not a valid group name."},
      {std::u16string(41, u'\u00e9'), 30004, "Specified group name is not valid."},
  };
  // A new GroupImpl per case, so each status comes from that case alone. The 41 two-byte
  // characters make 82 bytes and get the generic invalid-name text instead of an echo of the name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GroupImpl group{zqgroups::Env::Default()};
    EXPECT_EQ(group.LookupGroupDN(c.name), u"");
    EXPECT_EQ(group.directory().GetErrorStatusCode(), c.code);
    EXPECT_EQ(group.directory().error_status_text(), c.text);
  }
}

TEST(GroupImplTest, GroupNameCheck) {
  GroupImpl group{zqgroups::Env::Default()};
  // With no name set, the check fails with 30016. Once "whatever" is set it passes, though no such
  // group exists, so the check needs only a name.
  EXPECT_FALSE(group.CheckGroupName());
  EXPECT_EQ(group.directory().GetErrorStatusCode(), 30016);
  EXPECT_EQ(group.directory().error_status_text(), "No group name specified.");
  group.SetGroupNameOnly(u"whatever");
  EXPECT_TRUE(group.CheckGroupName());
}

TEST(GroupImplTest, NamesStayConsistentWhenAMultibyteNameIsCut) {
  GroupImpl group{zqgroups::Env::Default()};
  // group_name() keeps all 80 units. GetGroupName returns 40 whole characters, which is 80 UTF-8
  // bytes, with no half character left at the cut.
  group.SetGroupNameOnly(std::u16string(80, u'\u00e9'));
  EXPECT_EQ(group.group_name().size(), 80u);
  EXPECT_EQ(group.GetGroupName(), std::u16string(40, u'\u00e9'));
}

TEST(GroupImplTest, SetDomainChecksTheFirst51Bytes) {
  GroupImpl group{zqgroups::Env::Default()};
  // 3 + 60 = 63 characters. The error text echoes only the first 51, that is 3 + 48.
  const std::u16string longName = u"kes" + std::u16string(60, u'x');
  EXPECT_EQ(group.IsValidDomain(longName), 0);
  EXPECT_EQ(group.directory().error_status_text(), "kes" + std::string(48, 'x') + " is not a valid domain.");
  EXPECT_EQ(group.SetDomain(u"ziz9"), 1);
  EXPECT_EQ(group.directory().domain_name(), "ziz9");
  // Selecting "ziz9" sets admin port 60662 and host names of the form "ldap" + domain + "-" +
  // number.
  EXPECT_EQ(group.directory().admin_port(), 60662);
  EXPECT_EQ(group.directory().FormatHostName(5), "ldapziz9-5");
}

TEST(GroupImplTest, CloneCarriesGroupDataOnly) {
  GroupImpl group{zqgroups::Env::Default()};
  group.SetDomain(u"kes");
  group.directory().SetConnectTimeOut(1, 2);
  group.SetGroupName(u"engineering");
  // The source set a domain and called SetConnectTimeOut(1, 2). The clone keeps only the group
  // name: it has an empty domain, port 60660 and a 5-second timeout.
  auto copy = group.Clone();
  EXPECT_EQ(copy->GetGroupName(), u"ENGINEERING");
  EXPECT_EQ(copy->directory().domain_name(), "");
  EXPECT_EQ(copy->directory().admin_port(), 60660);
  EXPECT_EQ(copy->directory().GetConnectTimeOutSeconds(), 5);
}

}  // namespace
}  // namespace zqgroups

namespace zqgroups {
namespace {

TEST(GroupPermissionsTest, Administrators) {
  GroupImpl group{zqgroups::Env::Default()};
  // A known non-administrator gets 30036 with its name in the text, and an unknown user gets
  // 30005. A lone high surrogate, which has no UTF-8 form, gives code 4.
  EXPECT_EQ(group.IsAdministrator(u"jsmith"), 1);
  EXPECT_EQ(group.IsAdministrator(u"bjones"), 0);
  EXPECT_EQ(group.directory().GetErrorStatusCode(), 30036);
  EXPECT_EQ(group.directory().error_status_text(), "bjones is not an administrator.");
  EXPECT_EQ(group.IsAdministrator(u"nobody"), 0);
  EXPECT_EQ(group.directory().GetErrorStatusCode(), 30005);
  EXPECT_EQ(group.IsAdministrator(std::u16string(1, char16_t(0xD800))), 0);
  EXPECT_EQ(group.directory().GetErrorStatusCode(), 4);
}

TEST(GroupPermissionsTest, LookupUserDN) {
  GroupImpl group{zqgroups::Env::Default()};
  std::string dn;
  // LookupUserDN returns true even when no user is found; the empty dn and the status carry that
  // outcome, and the "*" is taken as a literal.
  EXPECT_TRUE(group.LookupUserDN(u"jsmith", &dn));
  EXPECT_EQ(dn, "uid=JSMITH,ou=People,o=KESTRA");
  EXPECT_TRUE(group.LookupUserDN(u"j*", &dn));
  EXPECT_EQ(dn, "");
  EXPECT_EQ(group.directory().error_status_text(), "j* is not a valid username.");
  // 50 characters of two bytes each: more than 51 bytes.
  EXPECT_TRUE(group.LookupUserDN(std::u16string(50, u'\u00e9'), &dn));
  EXPECT_EQ(group.directory().GetErrorStatusCode(), 30005);
  EXPECT_EQ(group.directory().error_status_text(), "Specified username is not valid.");
}

TEST(GroupPermissionsTest, PublicGroupsAreAskedEveryTime) {
  GroupImpl group{zqgroups::Env::Default()};
  group.SetGroupName(u"engineering");
  // An earlier person listing does not decide the answer.
  EXPECT_FALSE(group.GetPersons(PersonRelation::kOwner).empty());
  EXPECT_EQ(group.IsPublicGroup(), 1);
  EXPECT_EQ(group.directory().GetErrorStatusCode(), 1);
  EXPECT_EQ(group.directory().error_status_text(), "");

  group.SetGroupName(u"platform");
  // A group that is not public gives 30017, with its upper-cased name in the text.
  EXPECT_EQ(group.IsPublicGroup(), 0);
  EXPECT_EQ(group.directory().GetErrorStatusCode(), 30017);
  EXPECT_EQ(group.directory().error_status_text(), "PLATFORM is not a public group.");

  // A group whose contacts cannot be read is not public.
  group.directory().SelectDomain("down", 60660);
  group.SetGroupNameOnly(u"engineering");
  EXPECT_EQ(group.IsPublicGroup(), 0);
  EXPECT_EQ(group.directory().GetErrorStatusCode(), 30006);
}

TEST(GroupPermissionsTest, CompanyNumbers) {
  struct Case {
    std::u16string number;
    long expected;
  } cases[] = {
      {u"12", 1}, {u"0012", 1}, {u"1", 1}, {u"42", 1}, {u"12345", 0}, {u"", 0}, {u"7", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.number.begin(), c.number.end()));
    // A new GroupImpl per case, so the status read is from this call alone.
    GroupImpl group{zqgroups::Env::Default()};
    EXPECT_EQ(group.IsValidCompanyNumber(c.number), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(group.directory().GetErrorStatusCode(), 30032);
      EXPECT_EQ(group.directory().error_status_text(), "Specified SAP Company Number is invalid.");
    } else {
      EXPECT_EQ(group.directory().GetErrorStatusCode(), 1);
    }
  }
}

}  // namespace
}  // namespace zqgroups

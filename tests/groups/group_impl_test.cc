#include "groups/group_impl.h"

#include <gtest/gtest.h>

namespace zqgroups {
namespace {

TEST(GroupImplTest, LookupGroupDNFindsTheEntry) {
  GroupImpl group;
  EXPECT_EQ(group.LookupGroupDN(u"engineering"), u"cn=ENGINEERING,ou=Engineering,o=KESTRA");
  EXPECT_EQ(group.GetErrorStatusCode(), 1);
  EXPECT_EQ(group.error_status_text(), "");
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GroupImpl group;
    EXPECT_EQ(group.LookupGroupDN(c.name), u"");
    EXPECT_EQ(group.GetErrorStatusCode(), c.code);
    EXPECT_EQ(group.error_status_text(), c.text);
  }
}

TEST(GroupImplTest, GroupNameCheck) {
  GroupImpl group;
  EXPECT_FALSE(group.CheckGroupName());
  EXPECT_EQ(group.GetErrorStatusCode(), 30016);
  EXPECT_EQ(group.error_status_text(), "No group name specified.");
  group.SetGroupNameOnly(u"whatever");
  EXPECT_TRUE(group.CheckGroupName());
}

TEST(GroupImplTest, NamesStayConsistentWhenAMultibyteNameIsCut) {
  GroupImpl group;
  group.SetGroupNameOnly(std::u16string(80, u'\u00e9'));
  EXPECT_EQ(group.group_name().size(), 80u);
  EXPECT_EQ(group.GetGroupName(), std::u16string(40, u'\u00e9'));
}

TEST(GroupImplTest, SetDomainChecksTheFirst51Bytes) {
  GroupImpl group;
  const std::u16string longName = u"kes" + std::u16string(60, u'x');
  EXPECT_EQ(group.IsValidDomain(longName), 0);
  EXPECT_EQ(group.error_status_text(), "kes" + std::string(48, 'x') + " is not a valid domain.");
  EXPECT_EQ(group.SetDomain(u"ziz9"), 1);
  EXPECT_EQ(group.domain_name(), "ziz9");
  EXPECT_EQ(group.admin_port(), 60662);
  EXPECT_EQ(group.FormatHostName(5), "ldapziz9-5");
}

TEST(GroupImplTest, CloneCarriesGroupDataOnly) {
  GroupImpl group;
  group.SetDomain(u"kes");
  group.SetConnectTimeOut(1, 2);
  group.SetGroupName(u"engineering");
  auto copy = group.Clone();
  EXPECT_EQ(copy->GetGroupName(), u"ENGINEERING");
  EXPECT_EQ(copy->domain_name(), "");
  EXPECT_EQ(copy->admin_port(), 60660);
  EXPECT_EQ(copy->GetConnectTimeOutSeconds(), 5);
}

}  // namespace
}  // namespace zqgroups

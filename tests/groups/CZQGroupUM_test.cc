#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zqgroups/zqgroups.h>

#include <string>

namespace {

std::u16string Long(size_t n) {
  std::u16string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char16_t>(u'a' + i % 26);
  return s;
}

std::u16string AsciiUpper(std::u16string s) {
  for (char16_t& ch : s) ch = (ch >= u'a' && ch <= u'z') ? ch - 32 : ch;
  return s;
}

TEST(CZQGroupUMTest, NewHandleDefaults) {
  CZQGroupUM group;
  EXPECT_EQ(group.GetErrorStatusCode(), 1);
  EXPECT_EQ(group.GetErrorStatusText(), u"");
  EXPECT_EQ(group.GetGroupName(), u"");
  EXPECT_EQ(group.GetConnectTimeOutSeconds(), 5);
  EXPECT_EQ(group.GetConnectTimeOutMicroSeconds(), 0);
  EXPECT_EQ(group.GetSearchTimeOutSeconds(), 120);
  EXPECT_EQ(group.GetSearchTimeOutMicroSeconds(), 0);
  EXPECT_EQ(group.GetTimeOut(), 120);
  EXPECT_EQ(group.GetDomain(), u"");
}

TEST(CZQGroupUMTest, TimeOutSetters) {
  CZQGroupUM group;
  group.SetConnectTimeOut(2, 250);
  group.SetSearchTimeOut(10, 500);
  group.SetTimeOut(30);
  EXPECT_EQ(group.GetConnectTimeOutSeconds(), 2);
  EXPECT_EQ(group.GetConnectTimeOutMicroSeconds(), 250);
  EXPECT_EQ(group.GetSearchTimeOutSeconds(), 30);
  EXPECT_EQ(group.GetSearchTimeOutMicroSeconds(), 500);
  EXPECT_EQ(group.GetTimeOut(), 30);
}

TEST(CZQGroupUMTest, SetGroupNameOutcomes) {
  struct Case {
    std::u16string name;
    std::u16string storedName;
    long code;
    std::u16string text;
  } cases[] = {
      {u"engineering", u"ENGINEERING", 1, u""},
      {u"Empty", u"EMPTY", 1, u""},
      {u"nosuch", u"NOSUCH", 30004, u"NOSUCH is not a valid group name."},
      {u"", u"", 30016, u"No group name specified."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.storedName.begin(), c.storedName.end()));
    CZQGroupUM group;
    group.SetGroupName(c.name);
    EXPECT_EQ(group.GetGroupName(), c.storedName);
    EXPECT_EQ(group.GetErrorStatusCode(), c.code);
    EXPECT_EQ(group.GetErrorStatusText(), c.text);
  }
}

TEST(CZQGroupUMTest, OverLongNameIsCutTo80AndNotFound) {
  CZQGroupUM group(Long(100));
  EXPECT_EQ(group.GetGroupName().size(), 80u);
  EXPECT_EQ(group.GetErrorStatusCode(), 30004);
  const std::u16string text = group.GetErrorStatusText();
  EXPECT_EQ(text, AsciiUpper(Long(80)) + u" is not a valid group name.");
}

TEST(CZQGroupUMTest, ConstructorWithNameLooksTheGroupUp) {
  CZQGroupUM found(u"platform");
  EXPECT_EQ(found.GetGroupName(), u"PLATFORM");
  EXPECT_EQ(found.GetErrorStatusCode(), 1);
  CZQGroupUM missing(u"absent");
  EXPECT_EQ(missing.GetErrorStatusCode(), 30004);
}

TEST(CZQGroupUMTest, UnconvertibleNameLeavesTheHandleUnnamed) {
  CZQGroupUM group(u"engineering");
  group.SetGroupName(std::u16string(u"x") + char16_t(0xDFFF));
  EXPECT_EQ(group.GetGroupName(), u"");
  EXPECT_EQ(group.GetErrorStatusCode(), 30046);
  EXPECT_EQ(group.GetErrorStatusText(),
            u"Error encountered in wide-character conversion: WCtoMB Sizing Failed: "
            u"InGroupName; Unpaired UTF-16 surrogate at position 1");
}

TEST(CZQGroupUMTest, SetGroupNameOnlyDoesNotAskTheDirectory) {
  CZQGroupUM group;
  group.SetGroupNameOnly(u"nosuch");
  EXPECT_EQ(group.GetGroupName(), u"NOSUCH");
  EXPECT_EQ(group.GetErrorStatusCode(), 1);
  EXPECT_EQ(group.GetErrorStatusText(), u"");
}

TEST(CZQGroupUMTest, CopiesCarryTheNameButNotTheContext) {
  CZQGroupUM group(u"engineering");
  ASSERT_EQ(group.SetDomain(u"kes"), 1);
  group.SetSearchTimeOut(7, 8);
  group.SetConnectTimeOut(3, 4);
  group.SetGroupName(u"nosuch");  // leaves status 30004 behind
  group.SetGroupNameOnly(u"engineering");

  CZQGroupUM copy(group);
  EXPECT_EQ(copy.GetGroupName(), u"ENGINEERING");
  EXPECT_EQ(copy.GetDomain(), u"");
  EXPECT_EQ(copy.GetSearchTimeOutSeconds(), 120);
  EXPECT_EQ(copy.GetConnectTimeOutSeconds(), 5);
  EXPECT_EQ(copy.GetErrorStatusCode(), 1);

  CZQGroupUM assigned(u"platform");
  assigned.SetTimeOut(9);
  assigned = group;
  EXPECT_EQ(assigned.GetGroupName(), u"ENGINEERING");
  EXPECT_EQ(assigned.GetTimeOut(), 120);
  EXPECT_EQ(assigned.GetDomain(), u"");

  // The source is untouched.
  EXPECT_EQ(group.GetDomain(), u"kes");
  EXPECT_EQ(group.GetTimeOut(), 7);
}

TEST(CZQGroupUMTest, SelfAssignmentKeepsEverything) {
  CZQGroupUM group(u"engineering");
  ASSERT_EQ(group.SetDomain(u"ziz9"), 1);
  group.SetTimeOut(42);
  CZQGroupUM& alias = group;
  group = alias;
  EXPECT_EQ(group.GetGroupName(), u"ENGINEERING");
  EXPECT_EQ(group.GetDomain(), u"ziz9");
  EXPECT_EQ(group.GetTimeOut(), 42);
}

TEST(CZQGroupUMTest, DomainSelection) {
  CZQGroupUM group;
  const unsigned short empty[] = {0};
  const unsigned short kes[] = {'k', 'e', 's', 0};
  const unsigned short nosuch[] = {'n', 'o', 0};
  EXPECT_EQ(group.IsValidDomain(empty), 1);
  EXPECT_EQ(group.IsValidDomain(nullptr), 1);
  EXPECT_EQ(group.IsValidDomain(kes), 1);
  EXPECT_EQ(group.IsValidDomain(nosuch), 0);
  EXPECT_EQ(group.GetErrorStatusCode(), 30044);
  EXPECT_EQ(group.GetErrorStatusText(), u"no is not a valid domain.");

  EXPECT_EQ(group.SetDomain(u"kes"), 1);
  EXPECT_EQ(group.GetDomain(), u"kes");
  EXPECT_EQ(group.SetDomain(u"elsewhere"), 0);
  EXPECT_EQ(group.GetErrorStatusCode(), 30044);
  EXPECT_EQ(group.GetDomain(), u"kes");
  EXPECT_EQ(group.SetDomain(u"local"), 1);
  EXPECT_EQ(group.GetDomain(), u"");
}

TEST(CZQGroupUMTest, ReadsFollowTheSelectedDomain) {
  CZQGroupUM group;
  ASSERT_EQ(group.SetDomain(u"down"), 1);
  group.SetGroupName(u"engineering");
  EXPECT_EQ(group.GetErrorStatusCode(), 30006);
  EXPECT_EQ(group.GetErrorStatusText(),
            u"Server is unavailable; No connection available to an LDAP server.");
  // The Domains catalogue is read in the selected domain too: while it cannot
  // be reached no other domain can be confirmed, only the local one chosen.
  EXPECT_EQ(group.SetDomain(u"ziz9"), 0);
  EXPECT_EQ(group.GetErrorStatusCode(), 30044);
  EXPECT_EQ(group.GetErrorStatusText(), u"ziz9 is not a valid domain.");
  EXPECT_EQ(group.SetDomain(u""), 1);
  group.SetGroupName(u"engineering");
  EXPECT_EQ(group.GetErrorStatusCode(), 1);
}

}  // namespace

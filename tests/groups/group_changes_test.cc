/*
 * Runs each CZQGroupUM change against a fake administration server and a test directory, checking
 * the value it returns, the status it leaves and the record the server gets. A change works only
 * after SetAccess has succeeded on that same handle. Without it, every listed change returns 30000
 * and sends nothing. Directory checks refuse a bad change before anything is sent. A sent record
 * starts with a kind, the upper-cased requester and its requester token, then comma-joined change
 * fields. Replies scripted on the fake server decide the outcome of changes and of the change-log
 * and change-request-status queries.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>
#include <zqgroups/zqgroups.h>

#include <functional>
#include <string>
#include <vector>

#include "changerequest/requester_token.h"
#include "directory_environment.h"
#include "fake_admin_server.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using zqtest::AdminReply;

// Integrity keys: the MD5 of `Integrity Username="NAME" key="kestra.example"`.
constexpr char16_t kJSmithKey[] = u"71e25bd78f2ad4023b56c502f5f6e611";
// The second integrity key. In the SetAccess cases it is refused for the other user and accepted
// for its own, so a key is bound to one username.
constexpr char16_t kBJonesKey[] = u"aff14780256c279fa01921797708e302";

// Cuts each UTF-16 unit down to one char, so only ASCII text keeps its form; the tests use it just
// for SCOPED_TRACE labels.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Each test gets its own fake server as a member, started in SetUp, so Records holds only what
// that fixture's server received.
class GroupChangesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // ASSERT in SetUp stops the test if the address cannot be bound, and the error string gives
    // the reason. This address and port take requests whenever no domain is set.
    ASSERT_TRUE(admin_.Start("127.0.0.7", 60660, &error)) << error;
  }

  // A handle on `group` whose requester is `user` with `key`.
  static CZQGroupUM As(const std::u16string& group, const std::u16string& user,
                       const std::u16string& key) {
    // An empty group leaves the handle unnamed; its records then carry a single space in the group
    // field, as in "DELETE,GROUP, ,PLATFORM".
    CZQGroupUM handle;
    if (!group.empty()) handle.SetGroupName(group);
    // EXPECT and not ASSERT, because gtest's ASSERT macros only work in functions that return
    // void. If SetAccess fails, the handle is still returned and its later changes give 30000.
    EXPECT_EQ(handle.SetAccess(user, key), 1);
    return handle;
  }

  // Builds the head of a record: kind, requester, requester token, then a trailing comma. Callers
  // pass the requester upper-cased, since that is how the library writes it; for example
  // Prefix("00001", "X") gives "00001,X,<token of X>,".
  static std::string Prefix(const char* kind, const std::string& requester) {
    return std::string(kind) + "," + requester + "," + zqgroups::MakeRequesterToken(requester) +
           ",";
  }

  // The server for the default domain. Tests script its replies and read the records it got, in
  // order.
  zqtest::FakeAdminServer admin_;
};

TEST_F(GroupChangesTest, WithoutAccessNothingIsSent) {
  CZQGroupUM engineering(u"engineering");
  CZQGroupUM platform(u"platform");
  // Each case pairs a label for the trace with a change made through a handle that never called
  // SetAccess.
  struct Case {
    const char* name;
    std::function<long()> change;
  } cases[] = {
      {"AddContact", [&] { return engineering.AddContact(u"ajones"); }},
      {"AddDirectMember", [&] { return engineering.AddDirectMember(u"ajones"); }},
      {"AddOwner", [&] { return engineering.AddOwner(u"ajones"); }},
      {"DeleteContact", [&] { return platform.DeleteContact(u"jsmith"); }},
      {"DeleteDirectMember", [&] { return engineering.DeleteDirectMember(u"bjones"); }},
      {"DeleteOwner", [&] { return engineering.DeleteOwner(u"jsmith"); }},
      {"AddSubGroup", [&] { return engineering.AddSubGroup(u"empty"); }},
      {"RemoveSubGroup", [&] { return engineering.RemoveSubGroup(u"platform"); }},
      {"DeleteSubGroup", [&] { return engineering.DeleteSubGroup(u"platform"); }},
      {"CreateSubGroup", [&] { return engineering.CreateSubGroup(u"new.group", u"zqgroups"); }},
      {"SetNewGroupName", [&] { return engineering.SetNewGroupName(u"renamed"); }},
      {"SetCompanyNumber", [&] { return engineering.SetCompanyNumber(u"12"); }},
      {"SetDescription", [&] { return engineering.SetDescription(u"text"); }},
      {"SetGenericAttributeValue",
       [&] { return engineering.SetGenericAttributeValue(u"mail", u"x"); }},
      {"SetMailAliasedFlag", [&] { return engineering.SetMailAliasedFlag(); }},
      {"ClearMailAliasedFlag", [&] { return engineering.ClearMailAliasedFlag(); }},
      {"SetExchangeSynchronization", [&] { return engineering.SetExchangeSynchronization(); }},
      {"ClearExchangeSynchronization", [&] { return engineering.ClearExchangeSynchronization(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 30000 is also the code a bad username/password pair gets in SetAccess. Here it is the return
    // value itself, not a 0/1 result.
    EXPECT_EQ(c.change(), 30000);
  }
  // A refused change leaves the status alone: code 1 and empty text. The refusal is seen only in
  // the return value.
  EXPECT_EQ(engineering.SetDescription(u"text"), 30000);
  EXPECT_EQ(engineering.GetErrorStatusCode(), 1);
  EXPECT_EQ(engineering.GetErrorStatusText(), u"");
  EXPECT_THAT(admin_.Records(), IsEmpty());

  // A failed SetAccess grants nothing either.
  EXPECT_EQ(engineering.SetAccess(u"jsmith", u"not the key"), 0);
  // Access is still missing after the failed attempt, so this change is refused as well.
  EXPECT_EQ(engineering.SetMailAliasedFlag(), 30000);
  EXPECT_THAT(admin_.Records(), IsEmpty());
}

TEST_F(GroupChangesTest, SetAccess) {
  CZQGroupUM group(u"engineering");
  struct Case {
    std::u16string user;
    std::u16string key;
    // result is what SetAccess returns; code and text are the status it leaves behind.
    long result;
    long code;
    std::u16string text;
  } cases[] = {
      {u"jsmith", kJSmithKey, 1, 1, u""},
      {u"jsmith", u"jsmith-secret", 1, 1, u"Success"},
      {u"JSmith", u"JSMITH-SECRET", 1, 1, u"Success"},  // the lower-cased password
      {u"jsmith", kBJonesKey, 0, 30000, u"Username/Password combination is not valid."},
      {u"jsmith", u"wrong", 0, 30000, u"Username/Password combination is not valid."},
      {u"nobody", u"secret", 0, 30005, u"Specified username is not valid. "},
      {u"a,b", kJSmithKey, 0, 30005, u"Specified username is not valid. "},
      {u"bjones", kBJonesKey, 1, 1, u""},
  };
  // All cases run in order on one handle, so each row overrides the one before. A key login leaves
  // empty text, a password login says "Success", and a comma in the username makes it an invalid
  // username, even with a valid key.
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.user) + " " + Narrow(c.key));
    EXPECT_EQ(group.SetAccess(c.user, c.key), c.result);
    EXPECT_EQ(group.GetErrorStatusCode(), c.code);
    EXPECT_EQ(group.GetErrorStatusText(), c.text);
  }
  // Access belongs to the handle: a copy has none.
  CZQGroupUM copy(group);
  // The handle had just been granted access by the last case, yet its copy is refused.
  EXPECT_EQ(copy.SetMailAliasedFlag(), 30000);
}

TEST_F(GroupChangesTest, TheProcessUserIsNotVerifiedByItsName) {
  // getpwuid returns null when the user id has no passwd entry, so the test stops there.
  const passwd* self = getpwuid(geteuid());
  ASSERT_NE(self, nullptr);
  CZQGroupUM group(u"engineering");
  const std::string name = self->pw_name;
  // The account name is widened byte by byte, which holds for ASCII names. A wrong password for
  // the process's own account is refused like any other.
  EXPECT_EQ(group.SetAccess(std::u16string(name.begin(), name.end()), u"anything"), 0);
  EXPECT_EQ(group.GetErrorStatusCode(), 30000);
  EXPECT_EQ(group.SetMailAliasedFlag(), 30000);
}

TEST_F(GroupChangesTest, EachChangeSendsItsRecord) {
  // Kind 00001 heads every change except SetDescription, which uses 00003.
  const std::string j = Prefix("00001", "JSMITH");
  CZQGroupUM engineering = As(u"engineering", u"jsmith", kJSmithKey);
  CZQGroupUM platform = As(u"platform", u"jsmith", kJSmithKey);
  // An unnamed handle can still delete or create subgroups; a space stands for its group.
  CZQGroupUM unnamed = As(u"", u"jsmith", kJSmithKey);
  struct Case {
    std::function<long()> change;
    std::string record;
  } cases[] = {
      {[&] { return engineering.AddContact(u"ajones"); }, j + "ADD,CONTACT,ENGINEERING,AJONES"},
      {[&] { return engineering.AddDirectMember(u"ajones"); }, j + "ADD,MEMBER,ENGINEERING,AJONES"},
      {[&] { return engineering.AddOwner(u"ajones"); }, j + "ADD,OWNER,ENGINEERING,AJONES"},
      {[&] { return platform.DeleteContact(u"jsmith"); }, j + "DELETE,CONTACT,PLATFORM,JSMITH"},
      {[&] { return engineering.DeleteDirectMember(u"bjones"); },
       j + "DELETE,MEMBER,ENGINEERING,BJONES"},
      {[&] { return engineering.DeleteOwner(u"jsmith"); }, j + "DELETE,OWNER,ENGINEERING,JSMITH"},
      {[&] { return engineering.AddSubGroup(u"empty"); }, j + "ADD,GROUP,ENGINEERING,EMPTY"},
      {[&] { return engineering.RemoveSubGroup(u"platform"); },
       j + "REMOVE,GROUP,ENGINEERING,PLATFORM"},
      {[&] { return engineering.DeleteSubGroup(u"platform"); },
       j + "DELETE,GROUP,ENGINEERING,PLATFORM"},
      {[&] { return unnamed.DeleteSubGroup(u"platform"); }, j + "DELETE,GROUP, ,PLATFORM"},
      {[&] { return engineering.CreateSubGroup(u"new.group", u"ZQGroups"); },
       j + "CREATE,GROUP,ENGINEERING,NEW.GROUP,ZQGroups"},
      {[&] { return unnamed.CreateSubGroup(u"top", u"Research"); },
       j + "CREATE,GROUP, ,TOP,Research"},
      {[&] { return engineering.SetNewGroupName(u"renamed"); },
       j + "MODIFY,GROUP,ENGINEERING,RENAMED , , ,"},
      {[&] { return engineering.SetCompanyNumber(u"12"); },
       j + "MODIFY,GROUP,ENGINEERING, , ,12 ,"},
      {[&] { return engineering.SetDescription(u"New, text"); },
       Prefix("00003", "JSMITH") + "SET,DESCRIPTION,ENGINEERING,New, text"},
      {[&] { return engineering.SetGenericAttributeValue(u"mail", u"x@y"); },
       j + "SET,GENERIC_ATTRIBUTE,ENGINEERING,mail,x@y"},
      {[&] { return engineering.SetMailAliasedFlag(); }, j + "SET,MAIL_ALIASED,ENGINEERING"},
      {[&] { return engineering.ClearMailAliasedFlag(); }, j + "CLEAR,MAIL_ALIASED,ENGINEERING"},
      {[&] { return engineering.SetExchangeSynchronization(); }, j + "SET,EXCH_SYNCH,ENGINEERING"},
      {[&] { return engineering.ClearExchangeSynchronization(); },
       j + "CLEAR,EXCH_SYNCH,ENGINEERING"},
  };
  // For each case: count the records, let the directory go quiet, note its connection count, make
  // the change, then wait for exactly one more connection.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    const size_t before = admin_.Records().size();
    // Waiting first makes the baseline count include every connection from earlier cases.
    ASSERT_TRUE(zqtest::TestDirectory()->WaitUntilQuiet());
    const size_t connections = zqtest::TestDirectory()->Connections();
    EXPECT_EQ(c.change(), 1);
    // Every check of one change shares one directory connection.
    ASSERT_TRUE(zqtest::TestDirectory()->WaitForConnections(connections + 1));
    EXPECT_EQ(zqtest::TestDirectory()->Connections() - connections, 1u);
    const auto records = admin_.Records();
    // Compared against the count taken before this change, not the case index, so each row checks
    // just one new record.
    ASSERT_EQ(records.size(), before + 1);
    // Names are upper-cased. The organizational unit, the description and the generic attribute
    // pass as given, even a comma in "New, text". SetNewGroupName and SetCompanyNumber fill one
    // slot of four and leave the rest as spaces.
    EXPECT_EQ(records.back(), c.record);
  }
  // This status is from the last change made through engineering, ClearExchangeSynchronization.
  EXPECT_EQ(engineering.GetErrorStatusCode(), 1);
  EXPECT_EQ(engineering.GetErrorStatusText(), u"Request accepted.");
}

TEST_F(GroupChangesTest, ChecksRefuseBeforeAnythingIsSent) {
  CZQGroupUM engineering = As(u"engineering", u"jsmith", kJSmithKey);
  CZQGroupUM platform = As(u"platform", u"jsmith", kJSmithKey);
  CZQGroupUM asBJones = As(u"engineering", u"bjones", kBJonesKey);
  struct Case {
    std::function<long()> change;
    // The status is read from the handle that made the call, because each handle keeps its own.
    const CZQGroupUM* handle;
    long code;
    std::u16string text;
  } cases[] = {
      {[&] { return platform.AddContact(u"jsmith"); }, &platform, 30024,
       u"JSMITH is already a contact of PLATFORM."},
      {[&] { return engineering.AddOwner(u"jsmith"); }, &engineering, 30025,
       u"JSMITH is already an owner of ENGINEERING."},
      {[&] { return engineering.AddDirectMember(u"bjones"); }, &engineering, 30026,
       u"BJONES is already a direct member of ENGINEERING."},
      {[&] { return engineering.AddContact(u"nobody"); }, &engineering, 30005,
       u"NOBODY is not a valid username."},
      {[&] { return engineering.AddSubGroup(u"engineering"); }, &engineering, 30027,
       u"ENGINEERING can't be a subgroup."},
      {[&] { return platform.AddSubGroup(u"engineering"); }, &platform, 30028,
       u"ENGINEERING is a supergroup of PLATFORM ."},
      {[&] { return engineering.AddSubGroup(u"platform"); }, &engineering, 30029,
       u"PLATFORM is already a subgroup of ENGINEERING ."},
      {[&] { return engineering.RemoveSubGroup(u"empty"); }, &engineering, 30034,
       u"EMPTY is not a subgroup of ENGINEERING ."},
      {[&] { return engineering.DeleteSubGroup(u"Empty"); }, &engineering, 30034,
       u"Empty is not a subgroup of ENGINEERING ."},
      {[&] { return engineering.SetNewGroupName(u"my-group"); }, &engineering, 30030,
       u"MY-GROUP is not a valid new group name."},
      {[&] { return engineering.SetCompanyNumber(u"7"); }, &engineering, 30032,
       u"Specified SAP Company Number is invalid."},
      {[&] { return asBJones.SetDescription(u"text"); }, &asBJones, 30035,
       u"Insufficient privilege or group protection violation."},
      {[&] { return asBJones.AddDirectMember(u"ajones"); }, &asBJones, 30035,
       u"Insufficient privilege or group protection violation."},
      {[&] { return asBJones.CreateSubGroup(u"x", u"Research"); }, &asBJones, 30031,
       u"Research is an invalid organizational unit."},
      {[&] { return asBJones.DeleteSubGroup(u"platform"); }, &asBJones, 30035,
       u"Insufficient privilege or group protection violation."},
  };
  // Texts echo names upper-cased, except DeleteSubGroup, which echoes "Empty" as passed. The
  // subgroup texts keep a space before the period.
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    // A refusal returns 0, not the 30000 returned when access is missing.
    EXPECT_EQ(c.change(), 0);
    EXPECT_EQ(c.handle->GetErrorStatusCode(), c.code);
    EXPECT_EQ(c.handle->GetErrorStatusText(), c.text);
  }
  // No refusal reached the administration server.
  EXPECT_THAT(admin_.Records(), IsEmpty());
  // The group name survives the sub-group owner check.
  EXPECT_EQ(asBJones.GetGroupName(), u"ENGINEERING");
}

TEST_F(GroupChangesTest, TheDefaultUnitNeedsNoAdministrator) {
  // This requester lacks privilege on engineering and had its Research unit refused. Even so, it
  // may create a top-level group in the zqgroups unit.
  CZQGroupUM unnamed = As(u"", u"bjones", kBJonesKey);
  EXPECT_EQ(unnamed.CreateSubGroup(u"team.b", u"zqgroups"), 1);
  EXPECT_THAT(admin_.Records(),
              ElementsAre(Prefix("00001", "BJONES") + "CREATE,GROUP, ,TEAM.B,zqgroups"));
}

TEST_F(GroupChangesTest, TheReplyDecidesTheOutcome) {
  CZQGroupUM group = As(u"engineering", u"jsmith", kJSmithKey);
  // The replies are used in order: the first answers the first change, and for the second the
  // server closes without a reply.
  admin_.Script({AdminReply::Line("0,30099,Server says no"), AdminReply::CloseWithoutReply()});
  // A reply of the form flag,code,text with flag 0 fails the change; its code and text become the
  // status.
  EXPECT_EQ(group.SetMailAliasedFlag(), 0);
  EXPECT_EQ(group.GetErrorStatusCode(), 30099);
  EXPECT_EQ(group.GetErrorStatusText(), u"Server says no");
  EXPECT_EQ(group.SetMailAliasedFlag(), 0);
  // A connection closed without a reply gives 30042 and a fixed text.
  EXPECT_EQ(group.GetErrorStatusCode(), 30042);
  EXPECT_EQ(group.GetErrorStatusText(), u"Incomplete reply from the administration server.");
}

TEST_F(GroupChangesTest, RequestsGoToTheDomainsServer) {
  zqtest::FakeAdminServer kes;
  std::string error;
  // A second fake server, bound where requests for domain "kes" arrive.
  ASSERT_TRUE(kes.Start("127.0.0.8", 60661, &error)) << error;
  CZQGroupUM group(u"engineering");
  ASSERT_EQ(group.SetDomain(u"kes"), 1);
  ASSERT_EQ(group.SetAccess(u"jsmith", kJSmithKey), 1);
  // The change goes to the "kes" server, and the default server's records stay empty until the
  // status queries below.
  EXPECT_EQ(group.SetMailAliasedFlag(), 1);
  EXPECT_THAT(kes.Records(),
              ElementsAre(Prefix("00001", "JSMITH") + "SET,MAIL_ALIASED,ENGINEERING"));

  // Change-request status is always asked of the default server.
  admin_.Script({AdminReply::Line("1,3,Applied"), AdminReply::Line("1,3,Applied")});
  // With an id, GetErrorStatusCode asks about that change request and returns the code from the
  // reply (3). The handle's own status becomes 1 and a fixed text.
  EXPECT_EQ(group.GetErrorStatusCode(5L), 3);
  EXPECT_EQ(group.GetErrorStatusCode(), 1);
  EXPECT_EQ(group.GetErrorStatusText(), u"Successfully retrieve change request status.");
  // The text form returns the reply's text, "Applied", and uses the second scripted reply.
  EXPECT_EQ(group.GetErrorStatusText(5L), u"Applied");
  // Both queries send the same record: kind 00002, then GET,CHANGE and the id, with no requester
  // fields.
  EXPECT_THAT(admin_.Records(), ElementsAre("00002,GET,CHANGE,5", "00002,GET,CHANGE,5"));

  ASSERT_EQ(group.SetDomain(u"ziz9"), 1);
  ASSERT_EQ(group.SetAccess(u"jsmith", kJSmithKey), 1);
  // Nothing listens for domain "ziz9", so the change fails and the connect error's code and text
  // become the status.
  EXPECT_EQ(group.SetMailAliasedFlag(), 0);
  EXPECT_EQ(group.GetErrorStatusCode(), 10061);
  EXPECT_EQ(group.GetErrorStatusText(), u"Sockets connect error.");
}

TEST_F(GroupChangesTest, ChangeLogAndRequestStatusQueries) {
  // No SetAccess here: the queries carry no requester.
  CZQGroupUM group(u"engineering");
  // Five replies, used in order: two change-log entries, two group-log listings and one change
  // status.
  admin_.Script({AdminReply::Line("1,7,Entry text"), AdminReply::Line("0,30050,No entry"),
                 AdminReply::Line("L1]*L2]*End-Of-Data]"), AdminReply::Line("End-Of-Data]"),
                 AdminReply::Line("0,0,x")});
  EXPECT_EQ(group.GetChangeLogEntry(42), u"Entry text");
  EXPECT_EQ(group.GetErrorStatusCode(), 1);
  EXPECT_EQ(group.GetErrorStatusText(), u"Successfully retrieve change log entry.");
  // A failed entry query returns empty text and takes the reply's code and text.
  EXPECT_EQ(group.GetChangeLogEntry(43), u"");
  EXPECT_EQ(group.GetErrorStatusCode(), 30050);
  EXPECT_EQ(group.GetErrorStatusText(), u"No entry");

  // A listing reply is a series of entries, each ending in "]*", closed by "End-Of-Data]", which
  // is left out.
  const WStringList& lines = group.GetGroupChangeLogs();
  EXPECT_THAT(lines, ElementsAre(u"L1", u"L2"));
  EXPECT_EQ(group.GetErrorStatusCode(), 1);
  // A successful listing leaves empty text, unlike the entry query's fixed success text.
  EXPECT_EQ(group.GetErrorStatusText(), u"");
  // A reply holding only the end marker gives an empty list, and the status is still 1.
  EXPECT_THAT(group.GetGroupChangeLogs(), IsEmpty());
  EXPECT_EQ(group.GetErrorStatusCode(), 1);

  // The reply "0,0,x" makes the returned code 0, and the handle's own status is set to 0 as well.
  EXPECT_EQ(group.GetErrorStatusCode(9L), 0);
  EXPECT_EQ(group.GetErrorStatusCode(), 0);
  EXPECT_THAT(admin_.Records(), ElementsAre("00002,GET,CHANGELOG,42", "00002,GET,CHANGELOG,43",
                                            "00002,GET,GROUP,ENGINEERING",
                                            "00002,GET,GROUP,ENGINEERING", "00002,GET,CHANGE,9"));
  admin_.Script({AdminReply::Line("0,0,x")});
  // On a failed reply the text query returns a fixed failure text, not the reply's "x".
  EXPECT_EQ(group.GetErrorStatusText(9L), u"Failed to retrieve change request status.");

  CZQGroupUM unnamed;
  EXPECT_THAT(unnamed.GetGroupChangeLogs(), IsEmpty());
  // With no group named, the listing is empty and the status is 30016, the no-group-name code.
  EXPECT_EQ(unnamed.GetErrorStatusCode(), 30016);

  ASSERT_EQ(group.SetDomain(u"ziz9"), 1);
  EXPECT_EQ(group.GetChangeLogEntry(1), u"");
  // The queries fail with the same connect error as changes when the domain cannot be reached.
  EXPECT_EQ(group.GetErrorStatusCode(), 10061);
}

}  // namespace

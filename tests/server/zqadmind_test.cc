// The library against the real administration server and a real directory:
// every change lands, shows in the library's own reads and in the log; what
// anyone can write to the server's socket is checked there again.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zqgroups/zqgroups.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "admin_client.h"
#include "admin_server_process.h"
#include "changerequest/requester_token.h"
#include "consistency.h"
#include "directory_environment.h"

namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::Not;

// The requester and password that As uses when none is given; every handle made through As or
// Create acts as this administrator.
constexpr char16_t kAdmin[] = u"JSMITH";
constexpr char16_t kAdminPassword[] = u"jsmith-secret";

// Each UTF-16 code unit becomes one char, so the comparisons in this file hold for plain ASCII
// names and messages.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Collects the user names of a worker list, in list order, for comparison with gmock matchers.
std::vector<std::string> Names(const WorkerList& workers) {
  std::vector<std::string> names;
  // Names as the directory spells them; compared in upper case.
  for (const CZQWorkerUM& w : workers) {
    std::string name = Narrow(w.GetUserNameA());
    // The cast to unsigned char keeps std::toupper defined for every byte value, including
    // negative chars.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    names.push_back(name);
  }
  return names;
}

// Unlike the worker overload, group names are not case-folded, so expectations such as
// "E2E_MIDDLE" depend on the names exactly as the library returns them.
std::vector<std::string> Names(const GroupList& groups) {
  std::vector<std::string> names;
  for (const CZQGroupUM& g : groups) names.push_back(Narrow(g.GetGroupName()));
  return names;
}

// The request number in "Change request N completed.".
long RequestNumber(const CZQGroupUM& group) {
  // Skips the fixed prefix and lets atol read digits up to the first non-digit, so "Change request
  // 17 completed." gives 17.
  const std::string text = Narrow(group.GetErrorStatusText());
  return std::atol(text.c_str() + std::string("Change request ").size());
}

// Builds a raw record of kind 00001 with the requester, its token and the change fields, so tests
// can write to the socket without the library's own checks; Change("BJONES",
// "ADD,MEMBER,ENGINEERING,AJONES") yields "00001,BJONES,<token>,ADD,MEMBER,ENGINEERING,AJONES".
std::string Change(const std::string& requester, const std::string& rest) {
  return "00001," + requester + "," + zqgroups::MakeRequesterToken(requester) + "," + rest;
}

// All tests share one server process, started once per suite, and one directory, so each test must
// leave the groups it touches consistent for the next.
class ZqadmindTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // businessCategory is configured here, which is why AttributesAndFlags can set it while the
    // forged "not configured attribute" case, which uses mail, is refused.
    std::vector<std::string> arguments = {"--generic-attribute", "businessCategory"};
#ifdef ZQ_LDAP_TRANSACTIONS
    // The same tests, with changes of several entries as LDAP transactions.
    arguments.push_back("--ldap-transactions");
#endif
    server_ = new zqtest::AdminServerProcess({"127.0.0.7:60660", "ldap://127.0.0.1:389/", arguments});
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  static void TearDownTestSuite() {
#ifdef ZQ_LDAP_TRANSACTIONS
    // With transactions on, at least one must have ended in the directory, which proves the flag
    // took effect; without it, none may.
    EXPECT_GT(zqtest::TestDirectory()->TransactionsEnded(), 0u);
#else
    EXPECT_EQ(zqtest::TestDirectory()->TransactionsEnded(), 0u);
#endif
    EXPECT_EQ(server_->Stop(), 0);
    delete server_;
    server_ = nullptr;
  }
  void TearDown() override {
    // Runs after every test, so a test that leaves an E2E_ group or PLATFORM with wrong eventual
    // members fails even when its own checks passed.
    EXPECT_THAT(zqtest::EventualMemberMismatches({u"E2E_*", u"PLATFORM"}), testing::IsEmpty());
  }

  // A handle on `group` whose requester is `user`.
  static CZQGroupUM As(const std::u16string& group, const std::u16string& user = kAdmin,
                       const std::u16string& password = kAdminPassword) {
    CZQGroupUM handle;
    if (!group.empty()) handle.SetGroupName(group);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_EQ(handle.SetAccess(user, password), 1);
    return handle;
  }

  // Creates `name` below `parent` (none: top level) as the administrator.
  static void Create(const std::u16string& name, const std::u16string& parent = u"") {
    // With an empty parent, As leaves the handle without a group name, and the new group is
    // created at the top level.
    CZQGroupUM creator = As(parent);
    ASSERT_EQ(creator.CreateSubGroup(name, u"zqgroups"), 1) << Narrow(creator.GetErrorStatusText());
  }

  static zqtest::AdminServerProcess* server_;
};

zqtest::AdminServerProcess* ZqadmindTest::server_ = nullptr;

TEST_F(ZqadmindTest, MemberChangesReachEveryEventualSuperGroupAndTheLog) {
  CZQGroupUM platform = As(u"platform");
  ASSERT_EQ(platform.AddDirectMember(u"ajones"), 1) << Narrow(platform.GetErrorStatusText());
  // The number is read from the status text and reused below to look up the log entry and the
  // logged outcome of this very request.
  const long number = RequestNumber(platform);
  EXPECT_EQ(Narrow(platform.GetErrorStatusText()),
            "Change request " + std::to_string(number) + " completed.");
  EXPECT_THAT(Names(platform.GetDirectMembers()), Contains("AJONES"));
  EXPECT_THAT(Names(platform.GetEventualMembers()), Contains("AJONES"));
  CZQGroupUM engineering(u"engineering");
  // engineering gains AJONES only eventually, through a group below it, here platform, and not as
  // a direct member.
  EXPECT_THAT(Names(engineering.GetEventualMembers()), Contains("AJONES"));
  EXPECT_THAT(Names(engineering.GetDirectMembers()), Not(Contains("AJONES")));

  // Asking for the status of a request number returns its logged outcome, so 1 means the log
  // records the change as done.
  EXPECT_EQ(platform.GetErrorStatusCode(number), 1);
  EXPECT_THAT(Narrow(platform.GetChangeLogEntry(number)),
              HasSubstr("JSMITH ADD MEMBER PLATFORM AJONES -> 1"));
  std::vector<std::string> lines;
  for (const WString& line : platform.GetGroupChangeLogs()) lines.push_back(Narrow(line));
  ASSERT_FALSE(lines.empty());
  // The newest line of the group's own change log carries this request's number.
  EXPECT_THAT(lines.back(), HasSubstr("#" + std::to_string(number) + " "));

  ASSERT_EQ(platform.DeleteDirectMember(u"ajones"), 1) << Narrow(platform.GetErrorStatusText());
  EXPECT_THAT(Names(platform.GetDirectMembers()), Not(Contains("AJONES")));
  EXPECT_THAT(Names(engineering.GetEventualMembers()), Not(Contains("AJONES")));
  // Still a member through another path: BJONES is listed on both.
  ASSERT_EQ(platform.DeleteDirectMember(u"bjones"), 1);
  EXPECT_THAT(Names(engineering.GetEventualMembers()), Contains("BJONES"));
  EXPECT_THAT(Names(platform.GetEventualMembers()), Not(Contains("BJONES")));
  // Restores the starting membership, because later tests and TearDown check PLATFORM again.
  ASSERT_EQ(platform.AddDirectMember(u"bjones"), 1);
}

TEST_F(ZqadmindTest, OwnersAndContacts) {
  Create(u"E2E_PEOPLE");
  CZQGroupUM group = As(u"e2e_people");
  EXPECT_THAT(Names(group.GetOwners()), Contains("JSMITH"));  // the creator
  struct Case {
    const char* name;
    // The lambdas capture group by reference, so every case acts on and reads the same handle in
    // turn.
    std::function<long()> change;
    std::function<const WorkerList&()> read;
    const char* user;
    bool listed;
  } cases[] = {
      {"AddOwner", [&] { return group.AddOwner(u"bjones"); },
       [&]() -> const WorkerList& { return group.GetOwners(); }, "BJONES", true},
      {"AddContact", [&] { return group.AddContact(u"ajones"); },
       [&]() -> const WorkerList& { return group.GetContacts(); }, "AJONES", true},
      {"DeleteContact", [&] { return group.DeleteContact(u"ajones"); },
       [&]() -> const WorkerList& { return group.GetContacts(); }, "AJONES", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.change(), 1) << Narrow(group.GetErrorStatusText());
    const std::vector<std::string> names = Names(c.read());
    // Passes when the user appears exactly when listed is true, covering both adding and deleting.
    EXPECT_EQ(std::find(names.begin(), names.end(), c.user) != names.end(), c.listed);
  }
  // The new owner may now change the group.
  CZQGroupUM asOwner = As(u"e2e_people", u"BJONES", u"bjones-secret");
  // The comma in the value must survive, even though commas separate the fields of a record.
  EXPECT_EQ(asOwner.SetDescription(u"Owned by two, with a comma"), 1);
  EXPECT_EQ(Narrow(group.GetDescription()), "Owned by two, with a comma");
  ASSERT_EQ(group.DeleteOwner(u"bjones"), 1);
  EXPECT_THAT(Names(group.GetOwners()), Not(Contains("BJONES")));
  // Once no longer an owner, the same handle is refused with 30035, the same code the forged "not
  // an owner" record receives.
  EXPECT_EQ(asOwner.SetDescription(u"no longer"), 0);
  EXPECT_EQ(asOwner.GetErrorStatusCode(), 30035);
}

TEST_F(ZqadmindTest, LinksCreateRenameAndDelete) {
  Create(u"E2E_TOP");
  Create(u"E2E_MID", u"e2e_top");
  Create(u"E2E_LEAF");
  CZQGroupUM top = As(u"e2e_top"), mid = As(u"e2e_mid"), leaf = As(u"e2e_leaf");
  EXPECT_THAT(Names(mid.GetSuperGroups()), testing::ElementsAre("E2E_TOP"));
  ASSERT_EQ(leaf.AddDirectMember(u"ajones"), 1);
  ASSERT_EQ(mid.AddSubGroup(u"e2e_leaf"), 1) << Narrow(mid.GetErrorStatusText());
  EXPECT_THAT(Names(leaf.GetSuperGroups()), testing::ElementsAre("E2E_MID"));
  EXPECT_THAT(Names(top.GetEventualMembers()), Contains("AJONES"));
  // Eventual super-groups are expected in this order: the direct parent first, then its parent.
  EXPECT_THAT(Names(leaf.GetEventualSuperGroups()), testing::ElementsAre("E2E_MID", "E2E_TOP"));

  // A cycle is refused by the checks.
  EXPECT_EQ(leaf.AddSubGroup(u"e2e_top"), 0);
  EXPECT_EQ(leaf.GetErrorStatusCode(), 30028);

  // The rename must show through the other handles' reads, both from the parent and from the
  // child.
  ASSERT_EQ(mid.SetNewGroupName(u"e2e_middle"), 1) << Narrow(mid.GetErrorStatusText());
  EXPECT_THAT(Names(top.GetSubGroups()), testing::ElementsAre("E2E_MIDDLE"));
  EXPECT_THAT(Names(leaf.GetSuperGroups()), testing::ElementsAre("E2E_MIDDLE"));
  CZQGroupUM middle = As(u"e2e_middle");
  EXPECT_EQ(middle.IsValidGroup(), 1);

  ASSERT_EQ(middle.RemoveSubGroup(u"e2e_leaf"), 1) << Narrow(middle.GetErrorStatusText());
  EXPECT_THAT(Names(top.GetEventualMembers()), Not(Contains("AJONES")));
  EXPECT_THAT(Names(leaf.GetSuperGroups()), testing::IsEmpty());

  // Deleting a sub-group from its only parent deletes it.
  ASSERT_EQ(top.DeleteSubGroup(u"e2e_middle"), 1) << Narrow(top.GetErrorStatusText());
  // A fresh lookup of the deleted name gives 30004, the same code as the forged "no such group"
  // case.
  EXPECT_EQ(CZQGroupUM(u"e2e_middle").GetErrorStatusCode(), 30004);
  EXPECT_THAT(Names(top.GetSubGroups()), testing::IsEmpty());
  // And with no group named, the group itself goes.
  CZQGroupUM unnamed = As(u"");
  ASSERT_EQ(unnamed.DeleteSubGroup(u"e2e_leaf"), 1) << Narrow(unnamed.GetErrorStatusText());
  EXPECT_EQ(leaf.IsValidGroup(), 0);
}

TEST_F(ZqadmindTest, AttributesAndFlags) {
  Create(u"E2E_FLAGS");
  CZQGroupUM group = As(u"e2e_flags");
  ASSERT_EQ(group.SetMailAliasedFlag(), 1);
  // The flag reads back as the character '1' or '0', not as a number.
  EXPECT_EQ(group.GetMailAliasedFlag(), '1');
  ASSERT_EQ(group.ClearMailAliasedFlag(), 1);
  EXPECT_EQ(group.GetMailAliasedFlag(), '0');
  ASSERT_EQ(group.SetExchangeSynchronization(), 1);
  EXPECT_EQ(Narrow(group.GetGenericAttributeValue(u"exchangesync")), "1");
  ASSERT_EQ(group.ClearExchangeSynchronization(), 1);
  EXPECT_EQ(Narrow(group.GetGenericAttributeValue(u"exchangesync")), "0");
  ASSERT_EQ(group.SetCompanyNumber(u"42"), 1) << Narrow(group.GetErrorStatusText());
  EXPECT_EQ(Narrow(group.GetCompanyNumber()), "42");
  ASSERT_EQ(group.SetGenericAttributeValue(u"businessCategory", u"Research"), 1)
      << Narrow(group.GetErrorStatusText());
  EXPECT_EQ(Narrow(group.GetGenericAttributeValue(u"businessCategory")), "Research");
  // A generic attribute that was not configured, here owner, is refused with 30035.
  EXPECT_EQ(group.SetGenericAttributeValue(u"owner", u"uid=x"), 0);
  EXPECT_EQ(group.GetErrorStatusCode(), 30035);
  EXPECT_EQ(group.SetDescription(u"Flags, and more"), 1);
  EXPECT_EQ(Narrow(group.GetDescription()), "Flags, and more");
}

TEST_F(ZqadmindTest, ForgedRecordsAreCheckedAgain) {
  struct Case {
    const char* name;
    std::vector<std::string> segments;
    std::string reply;  // its start
  } cases[] = {
      {"wrong token", {"00001,JSMITH,0123456789abcdef0123456789abcdef00,ADD,MEMBER,ENGINEERING,AJONES"},
       "0,30100,"},
      {"not an owner", {Change("BJONES", "ADD,MEMBER,ENGINEERING,AJONES")}, "0,30035,"},
      {"cycle", {Change("JSMITH", "ADD,GROUP,PLATFORM,ENGINEERING")}, "0,30028,"},
      {"own sub-group", {Change("JSMITH", "ADD,GROUP,PLATFORM,PLATFORM")}, "0,30027,"},
      {"forbidden attribute", {Change("JSMITH", "SET,GENERIC_ATTRIBUTE,ENGINEERING,cn,X")}, "0,30035,"},
      {"not configured attribute", {Change("JSMITH", "SET,GENERIC_ATTRIBUTE,ENGINEERING,mail,x@y")},
       "0,30035,"},
      {"unknown kind", {"hello"}, "0,30101,"},
      {"unknown verb", {Change("JSMITH", "FLY,MEMBER,ENGINEERING,AJONES")}, "0,30101,"},
      {"too few fields", {Change("JSMITH", "ADD,MEMBER,ENGINEERING")}, "0,30101,"},
      {"oversized", {Change("JSMITH", "SET,DESCRIPTION,ENGINEERING," + std::string(3000, 'x'))},
       "0,30101,"},
      {"no such group", {Change("JSMITH", "SET,MAIL_ALIASED,NOSUCHGROUP")}, "0,30004,"},
      {"no such request", {"00002,GET,CHANGE,999999"}, "0,30103,"},
  };
  CZQGroupUM engineering(u"engineering");
  // Snapshots taken before the forged records are sent, so the checks after the loop prove that
  // none of them changed engineering.
  const auto eventual = Names(engineering.GetEventualMembers());
  const auto subGroups = Names(engineering.GetSubGroups());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = zqtest::SendRecord(c.segments);
    EXPECT_EQ(reply.substr(0, c.reply.size()), c.reply) << reply;
    // Every reply, refused ones included, ends with a comma.
    EXPECT_EQ(reply.back(), ',');
  }
  EXPECT_EQ(Names(engineering.GetEventualMembers()), eventual);
  EXPECT_EQ(Names(engineering.GetSubGroups()), subGroups);
  EXPECT_NE(Narrow(engineering.GetDescription()).size(), 3000u);
}

TEST_F(ZqadmindTest, FramingSplitSlowAndSilentClients) {
  // A record cut in two segments is read whole.
  Create(u"E2E_SPLIT");
  const std::string record = Change("JSMITH", "ADD,MEMBER,E2E_SPLIT,AJONES");
  // The same record split into pieces of 20, 30 and the rest must be read as one change, answered
  // "1,1,".
  EXPECT_EQ(zqtest::SendRecord({record.substr(0, 20), record.substr(20, 30), record.substr(50)}, 30).substr(0, 4),
            "1,1,");
  // The last field cut across two segments sent back to back.
  const std::string split = Change("JSMITH", "ADD,MEMBER,E2E_SPLIT,BJO");
  // The member name is cut mid-field, "BJO" then "NES", so the server must join the segments into
  // BJONES rather than end the field at the first one.
  EXPECT_EQ(zqtest::SendRecord({split, "NES"}, 0).substr(0, 4), "1,1,");
  EXPECT_THAT(Names(CZQGroupUM(u"e2e_split").GetDirectMembers()),
              testing::ElementsAre("AJONES", "BJONES"));

  // Silent clients hold nothing: others are served meanwhile.
  std::vector<int> silent;
  // Fifty connections are opened and never written to.
  for (int i = 0; i < 50; ++i) {
    const int fd = zqtest::ConnectToAdminServer();
    silent.push_back(fd);
  }
  // The server still answers a new client while all fifty sit idle.
  EXPECT_EQ(zqtest::SendRecord("00002,GET,CHANGELOG,1").substr(0, 4), "1,1,");
  for (int fd : silent) close(fd);
}

}  // namespace

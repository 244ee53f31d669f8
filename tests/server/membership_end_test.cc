// Memberships that end: the library's request, the end kept in the
// directory, and its removal by the running servers - once, logged as a
// request of its own, with the eventual members settled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zqgroups/zqgroups.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "admin_client.h"
#include "admin_server_process.h"
#include "changerequest/requester_token.h"
#include "consistency.h"
#include "shell_command.h"
#include "slapd_server.h"

namespace {

using testing::HasSubstr;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

std::string IsoIn(int seconds) {
  const std::time_t t = std::time(nullptr) + seconds;
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

bool ListsWorker(const WorkerList& workers, const std::u16string& name) {
  for (const CZQWorkerUM& w : workers) {
    if (w.GetUserNameA() == name) return true;
  }
  return false;
}

// Waits, up to 60 s, until the log of `group` holds the server's removal of
// `user`, done: a removal is logged done once the eventual members are
// settled too.
bool RemovalLogged(const std::string& group, const std::string& user) {
  const std::string done = "ZQADMIND DELETE MEMBER " + group + " " + user + " -> 1 ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const CZQGroupUM log(Wide(group));
    for (const std::u16string& line : log.GetGroupChangeLogs()) {
      if (Narrow(line).find(done) != std::string::npos) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Two servers on one directory, each looking for ended memberships twice a
// second.
class MembershipEndTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    first_ = new zqtest::AdminServerProcess({"127.0.0.7:60660", "ldap://127.0.0.1:389/", {"--repair-interval", "0.5"}});
    second_ = new zqtest::AdminServerProcess({"127.0.0.8:60661", "ldap://127.0.0.1:389/", {"--repair-interval", "0.5"}});
    std::string error;
    ASSERT_TRUE(first_->Start(&error)) << error;
    ASSERT_TRUE(second_->Start(&error)) << error;
  }
  static void TearDownTestSuite() {
    delete first_;
    delete second_;
  }

  static CZQGroupUM Administered(const std::u16string& name) {
    CZQGroupUM group(name);
    EXPECT_EQ(group.SetAccess(u"JSMITH", u"jsmith-secret"), 1);
    return group;
  }

  static zqtest::AdminServerProcess* first_;
  static zqtest::AdminServerProcess* second_;
};

zqtest::AdminServerProcess* MembershipEndTest::first_ = nullptr;
zqtest::AdminServerProcess* MembershipEndTest::second_ = nullptr;

TEST_F(MembershipEndTest, EndsThatCannotBeUsedAreRefused) {
  const CZQGroupUM platform = Administered(u"platform");
  struct Case {
    std::string until;
    std::string text;
  } cases[] = {
      {"2020-01-01", "2020-01-01T23:59:59Z has passed."},
      {"tomorrow", "tomorrow is not a valid end of membership"},
      {"2027-02-30", "is not a valid end of membership"},
      {"2027-01-01T25:00:00Z", "is not a valid end of membership"},
      {"2027-01-01T10:00:00+02:00", "is not a valid end of membership"},
      {"2027-01-01,ADD", "is not a valid end of membership"},
      {"", "is not a valid end of membership"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.until);
    EXPECT_EQ(platform.AddDirectMember(u"ajones", Wide(c.until)), 0);
    EXPECT_EQ(platform.GetErrorStatusCode(), 30049);
    EXPECT_THAT(Narrow(platform.GetErrorStatusText()), HasSubstr(c.text));
  }
  // The server checks again: a record whose end has passed is refused.
  const std::string reply = zqtest::SendRecord(
      "00001,JSMITH," + zqgroups::MakeRequesterToken("JSMITH") + ",ADD,MEMBER_UNTIL,PLATFORM,AJONES,20200101000000Z");
  EXPECT_THAT(reply, testing::StartsWith("0,30049,"));
  EXPECT_FALSE(ListsWorker(CZQGroupUM(u"platform").GetDirectMembers(), u"AJONES"));
}

TEST_F(MembershipEndTest, AnEndIsKeptChangedAndClearedWithTheMember) {
  const CZQGroupUM lists = Administered(u"empty");
  ASSERT_EQ(lists.AddDirectMember(u"bjones", u"2099-06-30"), 1) << Narrow(lists.GetErrorStatusText());
  CZQGroupUM reader(u"empty");
  ASSERT_EQ(reader.GetMemberEnds().size(), 1u);
  EXPECT_EQ(reader.GetMemberEnds()[0].userName, u"BJONES");
  EXPECT_EQ(reader.GetMemberEnds()[0].until, u"2099-06-30T23:59:59Z");
  EXPECT_TRUE(ListsWorker(reader.GetDirectMembers(), u"BJONES"));

  // A member already: the end moves; there is only ever one.
  ASSERT_EQ(lists.AddDirectMember(u"bjones", u"2098-01-01T08:30:00Z"), 1);
  ASSERT_EQ(reader.GetMemberEnds().size(), 1u);
  EXPECT_EQ(reader.GetMemberEnds()[0].until, u"2098-01-01T08:30:00Z");

  // Taken off by hand: the end goes with the member; back without one, the
  // membership is for good.
  ASSERT_EQ(lists.DeleteDirectMember(u"bjones"), 1);
  EXPECT_TRUE(reader.GetMemberEnds().empty());
  ASSERT_EQ(lists.AddDirectMember(u"bjones"), 1);
  EXPECT_TRUE(reader.GetMemberEnds().empty());
  ASSERT_EQ(lists.DeleteDirectMember(u"bjones"), 1);
}

TEST_F(MembershipEndTest, TheServersRemoveAnEndedMemberOnce) {
  const CZQGroupUM platform = Administered(u"platform");
  ASSERT_EQ(platform.AddDirectMember(u"ajones", Wide(IsoIn(2))), 1) << Narrow(platform.GetErrorStatusText());
  EXPECT_TRUE(ListsWorker(CZQGroupUM(u"engineering").GetEventualMembers(), u"AJONES"));

  ASSERT_TRUE(RemovalLogged("PLATFORM", "AJONES"));
  EXPECT_FALSE(ListsWorker(CZQGroupUM(u"platform").GetDirectMembers(), u"AJONES"));
  EXPECT_FALSE(ListsWorker(CZQGroupUM(u"engineering").GetEventualMembers(), u"AJONES"));
  EXPECT_TRUE(CZQGroupUM(u"platform").GetMemberEnds().empty());
  EXPECT_THAT(zqtest::EventualMemberMismatches({u"PLATFORM"}), testing::IsEmpty());

  // One request of its own, by the server, done: not two, though two
  // servers were looking.
  CZQGroupUM log(u"platform");
  int removals = 0;
  for (const std::u16string& line : log.GetGroupChangeLogs()) {
    const std::string text = Narrow(line);
    if (text.find("ZQADMIND DELETE MEMBER PLATFORM AJONES") == std::string::npos) continue;
    ++removals;
    EXPECT_THAT(text, HasSubstr("-> 1 Change request "));
  }
  EXPECT_EQ(removals, 1);
}

// Adds the group `name` below ou=Groups with only `classes` (and the empty
// DN as its one eventual member), as the directory's administrator: a group
// made before zqgroups. 0 when added.
int AddOldGroup(const std::string& name, const std::vector<std::string>& classes) {
  const std::string ldif = (std::filesystem::temp_directory_path() / ("zq-old-" + name + ".ldif")).string();
  {
    std::ofstream out(ldif);
    out << "dn: cn=" << name << ",ou=Groups,o=KESTRA\n";
    for (const std::string& c : classes) out << "objectClass: " << c << "\n";
    out << "cn: " << name << "\nuniqueMember:\n";
  }
  const zqtest::CommandRun added = zqtest::RunCommand(
      "ldapadd -x -H ldap://127.0.0.1:389/ -D " + std::string(zqtest::SlapdServer::kRootDN) + " -w " +
      zqtest::SlapdServer::kRootPassword + " -f " + ldif + " >/dev/null 2>&1");
  std::remove(ldif.c_str());
  return added.exit;
}

TEST_F(MembershipEndTest, AnEndOnAGroupMadeBeforeZqgroupsIsApplied) {
  const struct {
    const char* name;
    std::vector<std::string> classes;
  } cases[] = {
      {"OLD_OPEN", {"groupOfUniqueNames", "extensibleObject"}},
      {"OLD_PLAIN", {"groupOfUniqueNames"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(AddOldGroup(c.name, c.classes), 0);
    const CZQGroupUM old = Administered(Wide(c.name));
    ASSERT_EQ(old.AddDirectMember(u"ajones", Wide(IsoIn(2))), 1) << Narrow(old.GetErrorStatusText());
    EXPECT_TRUE(ListsWorker(CZQGroupUM(Wide(c.name)).GetEventualMembers(), u"AJONES"));

    ASSERT_TRUE(RemovalLogged(c.name, "AJONES"));
    EXPECT_FALSE(ListsWorker(CZQGroupUM(Wide(c.name)).GetDirectMembers(), u"AJONES"));
    EXPECT_FALSE(ListsWorker(CZQGroupUM(Wide(c.name)).GetEventualMembers(), u"AJONES"));
    EXPECT_TRUE(CZQGroupUM(Wide(c.name)).GetMemberEnds().empty());
  }
}

}  // namespace

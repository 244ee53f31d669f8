// One table of hostile inputs, through the library and straight at the
// server: no widened filter, no injected record field, no crash, the
// documented status every time.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zqgroups/utf8.h>
#include <zqgroups/zqgroups.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "admin_client.h"
#include "admin_server_process.h"
#include "changerequest/requester_token.h"
#include "directory_environment.h"
#include "hostile_inputs.h"

namespace {

// The statuses a read may end with on bad input: success (nothing found),
// conversion failures, names missing, not valid, too long.
const std::set<long> kReadStatuses = {1, 4, 30004, 30005, 30016, 30021, 30046, 30047};

class HostileInputTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new zqtest::AdminServerProcess();
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static zqtest::AdminServerProcess* server_;
};

zqtest::AdminServerProcess* HostileInputTest::server_ = nullptr;

TEST_F(HostileInputTest, LibraryReadsFindNothingAndSayWhy) {
  CZQGroupUM engineering(u"engineering");
  const size_t members = engineering.GetEventualMembers().size();
  for (const zqtest::HostileInput& input : zqtest::HostileInputs()) {
    SCOPED_TRACE(input.name);
    // Arguments end at their first NUL: "ENGINEERING\0x" names ENGINEERING.
    const bool endsAtNul = input.text.find(u'\0') != std::u16string::npos;
    CZQGroupUM group;
    const GroupList found = group.FindGroups(input.text);
    EXPECT_EQ(found.size(), endsAtNul ? 1u : 0u);
    EXPECT_TRUE(kReadStatuses.count(group.GetErrorStatusCode())) << group.GetErrorStatusCode();
    group.SetGroupName(input.text);
    EXPECT_TRUE(kReadStatuses.count(group.GetErrorStatusCode())) << group.GetErrorStatusCode();
    EXPECT_EQ(group.IsValidGroup(), endsAtNul ? 1 : 0);
    CZQWorkerUM finder;
    EXPECT_THAT(finder.FindWorkers(input.text), testing::IsEmpty());
    EXPECT_TRUE(kReadStatuses.count(finder.GetErrorStatusCode())) << finder.GetErrorStatusCode();
    EXPECT_EQ(finder.IsValidWorker(input.text), 0);
    EXPECT_EQ(engineering.IsValidGroupDirectMember(input.text), 0);
    EXPECT_EQ(engineering.IsValidGroupSubGroup(input.text), 0);
  }
  EXPECT_EQ(engineering.GetEventualMembers().size(), members);
}

TEST_F(HostileInputTest, LibraryChangesAreRefusedBeforeTheyAreSent) {
  CZQGroupUM group(u"engineering");
  ASSERT_EQ(group.SetAccess(u"jsmith", u"jsmith-secret"), 1);
  group.SetDryRun(true);
  for (const zqtest::HostileInput& input : zqtest::HostileInputs()) {
    SCOPED_TRACE(input.name);
    EXPECT_NE(group.AddDirectMember(input.text), 1);
    EXPECT_NE(group.AddSubGroup(input.text), 1);
    // A new name passes only when it is a valid name; its record still has
    // its ten fields.
    if (group.SetNewGroupName(input.text) == 1) {
      const std::string record = zqgroups::ToUtf8(group.GetDryRunRecord());
      EXPECT_EQ(std::count(record.begin(), record.end(), ','), 9) << record;
    }
    // A description is free text: whatever it holds stays inside its field.
    if (group.SetDescription(input.text) == 1) {
      const std::string record = zqgroups::ToUtf8(group.GetDryRunRecord());
      EXPECT_EQ(record.rfind("00003,JSMITH,", 0), 0u) << record;
      EXPECT_NE(record.find(",SET,DESCRIPTION,ENGINEERING,"), std::string::npos);
    }
  }
}

TEST_F(HostileInputTest, EveryRecordFieldAtTheServer) {
  const std::string token = zqgroups::MakeRequesterToken("JSMITH");
  struct Template {
    std::string record;  // "@" stands for the hostile value
    std::string request;  // what the log says was asked, when it is applied
    bool refused;         // the value stands where nothing hostile can pass
  };
  const std::vector<Template> templates = {
      {"00001,JSMITH," + token + ",ADD,MEMBER,@,AJONES", " ADD MEMBER ", false},
      {"00001,JSMITH," + token + ",ADD,MEMBER,PLATFORM,@", " ADD MEMBER PLATFORM ", false},
      {"00001,@," + token + ",ADD,MEMBER,PLATFORM,AJONES", "", true},
      {"00001,JSMITH,@,ADD,MEMBER,PLATFORM,AJONES", "", true},
      {"00001,JSMITH," + token + ",@,MEMBER,PLATFORM,AJONES", "", true},
      {"00001,JSMITH," + token + ",ADD,GROUP,PLATFORM,@", " ADD GROUP PLATFORM ", false},
      {"00001,JSMITH," + token + ",CREATE,GROUP, ,@,zqgroups", " CREATE GROUP   ", false},
      {"00001,JSMITH," + token + ",MODIFY,GROUP,PLATFORM,@ , , ,", " MODIFY GROUP PLATFORM ", false},
      {"00001,JSMITH," + token + ",SET,GENERIC_ATTRIBUTE,PLATFORM,@,x", "", true},
      {"00002,GET,CHANGE,@", "", true},
  };
  CZQGroupUM platform(u"platform");
  const auto owners = platform.GetOwners().size();
  for (const zqtest::HostileInput& input : zqtest::HostileInputs()) {
    std::string value;
    if (!zqgroups::ToUtf8(input.text, &value)) value = "\xed\xa0\x80";  // the raw bytes
    for (const Template& t : templates) {
      std::string record = t.record;
      record.replace(record.find('@'), 1, value);
      SCOPED_TRACE(std::string(input.name) + ": " + record.substr(0, 100));
      const std::string reply = zqtest::SendRecord(record);
      // One well-formed line: three fields and the closing comma.
      ASSERT_GE(reply.size(), 5u);
      EXPECT_EQ(reply.back(), ',') << reply;
      EXPECT_EQ(std::count(reply.begin(), reply.end(), ','), 3) << reply;
      if (t.refused || reply.rfind("0,", 0) == 0) {
        EXPECT_EQ(reply.substr(0, 2), "0,") << reply;
        continue;
      }
      // Applied: only ever as the request the template makes.
      ASSERT_EQ(reply.rfind("1,1,Change request ", 0), 0u) << reply;
      const long number = std::atol(reply.c_str() + std::string("1,1,Change request ").size());
      const std::string line = zqtest::SendRecord("00002,GET,CHANGELOG," + std::to_string(number));
      EXPECT_NE(line.find(t.request), std::string::npos) << line;
    }
  }
  EXPECT_EQ(platform.GetOwners().size(), owners);
  std::string groupLog = zqtest::SendRecord("00002,GET,GROUP,PLATFORM");
  EXPECT_EQ(groupLog.substr(groupLog.size() - 12), "End-Of-Data]");
}

}  // namespace

/*
 * Tests ChangeRequestClient against a fake administration server on a loopback port. Each case
 * scripts one reply, sends a record, and checks the returned result along with the status code and
 * text the client keeps afterwards. One-line requests go through SendRequest and list requests
 * through SendListRequest. Transport failures are driven by domains whose connects are refused,
 * never complete or name no host, and by an Env whose socket creation always fails. The fixture
 * starts the server before each TEST_F, while the plain TEST cases build their own listener or
 * env.
 */
#include "changerequest/change_request_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "fake_admin_server.h"
#include "forwarding_env.h"
#include "platform/env.h"

namespace zqgroups {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using zqtest::AdminReply;

// The fake server listens on this address and port. The clients are given only the port and a
// domain, never this address.
constexpr char kAdminAddress[] = "127.0.0.7";
constexpr int kAdminPort = 60660;
// The receive time-out handed to each client, which bounds how long the NeverAnswer cases wait
// before ending with 10060.
constexpr long kTimeoutMs = 1000;

class ChangeRequestClientTest : public testing::Test {
 protected:
  // Starting the server here makes each TEST_F fail at once, with the server's own error text,
  // when the port cannot be bound.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(kAdminAddress, kAdminPort, &error)) << error;
  }

  zqtest::FakeAdminServer server_;
};

// A null domain and an empty domain give the same default host name, and a given domain is
// inserted between "ldap" and "adm".
TEST_F(ChangeRequestClientTest, HostNames) {
  EXPECT_EQ(ChangeRequestClient(zqgroups::Env::Default(), nullptr, 60660, 0).HostName(), "ldapadm");
  EXPECT_EQ(ChangeRequestClient(zqgroups::Env::Default(), "", 60660, 0).HostName(), "ldapadm");
  EXPECT_EQ(ChangeRequestClient(zqgroups::Env::Default(), "kes", 60661, 0).HostName(), "ldapkesadm");
}

// A reply is read as result, status code and status text, and the text stops at the next comma
// ("Refused, really" keeps "Refused"). A reply split into three segments is joined before parsing.
// Fewer than three fields, or a closed connection, gives result 0 with status 30042; silence gives
// 10060.
TEST_F(ChangeRequestClientTest, OneLineReplies) {
  struct Case {
    AdminReply reply;
    long result;
    long status;
    std::string text;
  } cases[] = {
      {AdminReply::Line("1,1,Request accepted."), 1, 1, "Request accepted."},
      {AdminReply::Line("0,30035,Refused, really"), 0, 30035, "Refused"},
      {AdminReply::Chunks({"1,", "7,Split ", "reply\r\n"}), 1, 7, "Split reply"},
      {AdminReply::Line("1,1"), 0, 30042, "Incomplete reply from the administration server."},
      {AdminReply::CloseWithoutReply(), 0, 30042,
       "Incomplete reply from the administration server."},
      {AdminReply::NeverAnswer(), 0, 10060, "TCP/IP Sockets Receive data error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Scripting a single reply on each pass gives each new client only the reply of its own case.
    server_.Script({c.reply});
    ChangeRequestClient client(zqgroups::Env::Default(), nullptr, kAdminPort, kTimeoutMs);
    EXPECT_EQ(client.SendRequest("00002,GET,CHANGE,5"), c.result);
    EXPECT_EQ(client.GetStatusCode(), c.status);
    EXPECT_EQ(client.GetStatusText(), c.text);
  }
  // Each record went out exactly as given, without a line end.
  for (const std::string& record : server_.Records()) EXPECT_EQ(record, "00002,GET,CHANGE,5");
}

// Entries each end with ']' and are separated by '*', and the list closes with the End-Of-Data
// marker. A clean end leaves status 1 with empty text. A reply cut short keeps only the entries
// completed before the cut, so "A]*B" yields just "A".
TEST_F(ChangeRequestClientTest, ListReplies) {
  struct Case {
    const char* name;
    AdminReply reply;
    std::vector<std::string> lines;
    long status;
    std::string text;
  } cases[] = {
      {"complete", AdminReply::Line("A]*B]*End-Of-Data]"), {"A", "B"}, 1, ""},
      {"split", AdminReply::Chunks({"A]*Lo", "ng]*End-Of", "-Data]"}), {"A", "Long"}, 1, ""},
      {"empty", AdminReply::Line("End-Of-Data]"), {}, 1, ""},
      {"closed early",
       AdminReply::Line("A]*B"),
       {"A"},
       10101,
       "TCP/IP Sockets Receive data error."},
      {"silent", AdminReply::NeverAnswer(), {}, 10060, "TCP/IP Sockets Receive data error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Script({c.reply});
    ChangeRequestClient client(zqgroups::Env::Default(), nullptr, kAdminPort, kTimeoutMs);
    EXPECT_EQ(client.SendListRequest("00002,GET,GROUP,G1"), c.lines);
    EXPECT_EQ(client.GetStatusCode(), c.status);
    EXPECT_EQ(client.GetStatusText(), c.text);
  }
}

TEST(ChangeRequestClientTransport, Failures) {
  std::string error;
  zqtest::UnansweredListener unanswered;
  ASSERT_TRUE(unanswered.Start("127.0.0.11", kAdminPort, &error)) << error;
  struct Case {
    const char* domain;
    long status;
    std::string text;
  } cases[] = {
      {"ziz9", 10061, "Sockets connect error."},  // refused, eight times
      {"slow", 10060, "Sockets connect error."},  // never completed, eight times
      {"lost", 0, "TCP/IP Sockets Bind error."},  // no such host
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    // The 50 ms time-out keeps the short-lived failing connects, eight tries by the cases' own
    // count, from slowing the test.
    ChangeRequestClient client(zqgroups::Env::Default(), c.domain, kAdminPort, 50);
    EXPECT_EQ(client.SendRequest("00002,GET,CHANGE,5"), 0);
    EXPECT_THAT(client.SendListRequest("00002,GET,GROUP,G1"), IsEmpty());
    // The unknown host has no single expected code, so any code from 11001 to 11004 is accepted.
    if (c.status != 0) {
      EXPECT_EQ(client.GetStatusCode(), c.status);
    } else {
      EXPECT_GE(client.GetStatusCode(), 11001);
      EXPECT_LE(client.GetStatusCode(), 11004);
    }
    EXPECT_EQ(client.GetStatusText(), c.text);
  }
}

// Because CreateTcpSocket always fails in this env, the request stops before any connect, with
// result 0 and the failed call's code as status.
TEST(ChangeRequestClientTransport, NoSocketToBeHad) {
  struct NoSockets : zqtest::ForwardingEnv {
    int CreateTcpSocket(int*) override { return WindowsSocketsError(EMFILE); }
  } env;
  ChangeRequestClient client(&env, nullptr, kAdminPort, 50);
  const long result = client.SendRequest("00002,GET,CHANGE,5");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(client.GetStatusCode(), 10024);  // too many open sockets
  EXPECT_EQ(client.GetStatusText(), "TCP/IP Scokets Create failure.");
}

}  // namespace
}  // namespace zqgroups

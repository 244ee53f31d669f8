// Faults of real processes while the library and the server work: every
// call ends within its bound and says what happened.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zqgroups/utf8.h>
#include <zqgroups/zqgroups.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "admin_client.h"
#include "admin_server_process.h"
#include "slapd_server.h"
#include "unread_request.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `call` up to a deadline far past any bound the call itself
// keeps: false means it hung.
template <typename T>
bool EndsWithoutHanging(const std::future<T>& call) {
  return call.wait_for(std::chrono::seconds(90)) == std::future_status::ready;
}

class FaultMatrixTest : public testing::Test {
 protected:
  void SetUp() override {
    slapd_ = std::make_unique<zqtest::SlapdServer>(
        zqtest::SlapdOptions{"127.0.0.1", 389, {zqtest::FixturePath("organisation.ldif")}});
    std::string error;
    ASSERT_TRUE(slapd_->Start(&error)) << error;
  }
  void TearDown() override {
    if (slapd_->pid() > 0) kill(slapd_->pid(), SIGCONT);
  }

  // A handle with short, known bounds.
  static CZQGroupUM Bounded() {
    CZQGroupUM group;
    group.SetConnectTimeOut(1, 0);
    group.SetSearchTimeOut(1, 0);
    return group;
  }

  std::unique_ptr<zqtest::SlapdServer> slapd_;
};

TEST_F(FaultMatrixTest, DirectoryKilledInTheMiddleOfASearchThenRestarted) {
  // Frozen first, so that the search is surely in flight when it dies.
  // The search time-out is past the deadline for a hang: a call that waited
  // for it would count as hung.
  CZQGroupUM group = Bounded();
  group.SetSearchTimeOut(600, 0);
  kill(slapd_->pid(), SIGSTOP);
  auto call = std::async(std::launch::async, [&] {
    group.SetGroupName(u"engineering");
    return group.GetErrorStatusCode();
  });
  EXPECT_TRUE(zqtest::WaitForUnreadRequest(389));
  slapd_->Kill();
  // Every host of the domain is this directory: nothing is left to fail
  // over to, and the call says so without waiting for its search time-out.
  ASSERT_TRUE(EndsWithoutHanging(call));
  const long code = call.get();
  EXPECT_TRUE(code == 30006 || code == 30042) << code;
  std::string error;
  ASSERT_TRUE(slapd_->Restart(&error)) << error;
  CZQGroupUM next(u"engineering");
  EXPECT_EQ(next.GetErrorStatusCode(), 1);
}

TEST_F(FaultMatrixTest, DirectoryFrozenCallsEndAtTheirTimeOuts) {
  kill(slapd_->pid(), SIGSTOP);
  // Five hosts, each: the bind answer waited for, a pause, and waited for
  // again, each the connect time-out (1 s); no search starts on an unbound
  // connection. A host whose bind is answered late may still take its
  // search time-out (1 s). The deadline for a hang is over four times that
  // sum.
  CZQGroupUM group = Bounded();
  auto call = std::async(std::launch::async, [&] {
    group.SetGroupName(u"engineering");
    return group.GetErrorStatusCode();
  });
  const bool ended = EndsWithoutHanging(call);
  kill(slapd_->pid(), SIGCONT);
  ASSERT_TRUE(ended);
  const long code = call.get();
  EXPECT_TRUE(code == 30006 || code == 30041) << code;
  CZQGroupUM next(u"engineering");
  EXPECT_EQ(next.GetErrorStatusCode(), 1);
}

TEST_F(FaultMatrixTest, AdministrationServerFrozenKilledAndRestarted) {
  zqtest::AdminServerProcess server;
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  CZQGroupUM group = Bounded();
  group.SetGroupName(u"platform");
  ASSERT_EQ(group.SetAccess(u"jsmith", u"jsmith-secret"), 1);

  kill(server.pid(), SIGSTOP);
  // Each wait of the request is bounded by the search time-out (1 s): the
  // frozen server, which never answers, does not hang the call.
  auto frozen = std::async(std::launch::async, [&] { return group.SetMailAliasedFlag(); });
  if (!EndsWithoutHanging(frozen)) {
    server.Kill();
    FAIL() << "a call to the frozen server hung";
  }
  EXPECT_EQ(frozen.get(), 0);
  EXPECT_EQ(group.GetErrorStatusCode(), 10060);  // timed out

  server.Kill();  // its queued request dies with it
  EXPECT_EQ(group.SetMailAliasedFlag(), 0);
  EXPECT_EQ(group.GetErrorStatusCode(), 10061);  // refused

  ASSERT_TRUE(server.Start(&error)) << error;
  EXPECT_EQ(group.SetMailAliasedFlag(), 1) << zqgroups::ToUtf8(group.GetErrorStatusText());
}

TEST_F(FaultMatrixTest, DirectoryUnreachableFromTheServer) {
  // The server's directory is a port where nothing listens.
  zqtest::AdminServerProcess server({"127.0.0.7:60660", "ldap://127.0.0.1:3999/", {}});
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  CZQGroupUM group(u"platform");
  ASSERT_EQ(group.SetAccess(u"jsmith", u"jsmith-secret"), 1);
  const long before = group.GetMailAliasedFlag();
  EXPECT_EQ(group.SetMailAliasedFlag(), 0);
  EXPECT_EQ(group.GetErrorStatusCode(), 30102);
  EXPECT_EQ(group.GetMailAliasedFlag(), before);  // nothing written
  // The server logs each request once its reply is sent.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (server.Log().find("-> 30102") == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(server.Log().find("-> 30102"), std::string::npos) << server.Log();
}

TEST_F(FaultMatrixTest, AServerStartedWhileTheDirectoryIsDownServesOnceItIsBack) {
  slapd_->Kill();
  zqtest::AdminServerProcess server;
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  ASSERT_TRUE(slapd_->Restart(&error)) << error;
  CZQGroupUM group(u"platform");
  ASSERT_EQ(group.SetAccess(u"jsmith", u"jsmith-secret"), 1);
  EXPECT_EQ(group.SetMailAliasedFlag(), 1) << zqgroups::ToUtf8(group.GetErrorStatusText());
}

TEST_F(FaultMatrixTest, SlowAndSilentClientsDoNotHoldOthersUp) {
  // 500 silent connections from this one host: past the limit a peer has
  // by default, which is not what this case is about.
  zqtest::AdminServerProcess server({"127.0.0.7:60660",
                                     "ldap://127.0.0.1:389/",
                                     {"--client-timeout", "30", "--max-connections-per-peer", "1000"}});
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  std::vector<int> silent;
  for (int i = 0; i < 500; ++i) {
    const int fd = zqtest::ConnectToAdminServer();
    if (fd >= 0) silent.push_back(fd);
  }
  EXPECT_EQ(silent.size(), 500u);
  // A slow client sends its record a byte a second (18 s in all).
  const std::string record = "00002,GET,CHANGE,1";
  std::atomic<bool> stop{false};
  std::atomic<size_t> sent{0};
  std::thread slow([&] {
    const int fd = zqtest::ConnectToAdminServer();
    for (size_t i = 0; i < record.size() && !stop; ++i) {
      if (send(fd, &record[i], 1, MSG_NOSIGNAL) == 1) ++sent;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    close(fd);
  });
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (sent < 2 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(sent, 2u);
  EXPECT_EQ(zqtest::SendRecord("00002,GET,CHANGE,999").substr(0, 8), "0,30103,");
  CZQGroupUM group(u"platform");
  ASSERT_EQ(group.SetAccess(u"jsmith", u"jsmith-secret"), 1);
  EXPECT_EQ(group.SetExchangeSynchronization(), 1);
  // Answered while the slow record is still arriving and the silent
  // connections are still held (--client-timeout 30).
  EXPECT_LT(sent, record.size());
  stop = true;
  slow.join();
  for (int fd : silent) close(fd);
}

}  // namespace

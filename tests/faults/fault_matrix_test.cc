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

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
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
  CZQGroupUM group = Bounded();
  group.SetSearchTimeOut(10, 0);
  kill(slapd_->pid(), SIGSTOP);
  const auto start = Clock::now();
  auto call = std::async(std::launch::async, [&] {
    group.SetGroupName(u"engineering");
    return group.GetErrorStatusCode();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  slapd_->Kill();
  const long code = call.get();
  // Every host of the domain is this directory: nothing is left to fail
  // over to, and the call says so well before its search time-out.
  EXPECT_TRUE(code == 30006 || code == 30042) << code;
  EXPECT_LT(SecondsSince(start), 8.0);
  std::string error;
  ASSERT_TRUE(slapd_->Restart(&error)) << error;
  CZQGroupUM next(u"engineering");
  EXPECT_EQ(next.GetErrorStatusCode(), 1);
}

TEST_F(FaultMatrixTest, DirectoryFrozenCallsEndAtTheirTimeOuts) {
  kill(slapd_->pid(), SIGSTOP);
  CZQGroupUM group = Bounded();
  const auto start = Clock::now();
  group.SetGroupName(u"engineering");
  const double took = SecondsSince(start);
  // Five hosts, each: the bind answer waited for, a pause, and waited for
  // again, each the connect time-out (1 s); no search starts on an unbound
  // connection.
  // A host whose bind is answered late may still take its search time-out.
  EXPECT_LE(took, 5 * (3 * 1.0 + 1.0) + 2.0);
  EXPECT_TRUE(group.GetErrorStatusCode() == 30006 || group.GetErrorStatusCode() == 30041)
      << group.GetErrorStatusCode();
  kill(slapd_->pid(), SIGCONT);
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
  const auto start = Clock::now();
  EXPECT_EQ(group.SetMailAliasedFlag(), 0);
  EXPECT_EQ(group.GetErrorStatusCode(), 10060);  // timed out
  // Each wait of the request is bounded by the search time-out (1 s).
  EXPECT_LT(SecondsSince(start), 4.0);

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
  std::atomic<bool> stop{false};
  std::thread slow([&] {
    const int fd = zqtest::ConnectToAdminServer();
    const std::string record = "00002,GET,CHANGE,1";
    for (size_t i = 0; i < record.size() && !stop; ++i) {
      send(fd, &record[i], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    close(fd);
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto start = Clock::now();
  EXPECT_EQ(zqtest::SendRecord("00002,GET,CHANGE,999").substr(0, 8), "0,30103,");
  CZQGroupUM group(u"platform");
  ASSERT_EQ(group.SetAccess(u"jsmith", u"jsmith-secret"), 1);
  EXPECT_EQ(group.SetExchangeSynchronization(), 1);
  EXPECT_LT(SecondsSince(start), 5.0);
  stop = true;
  slow.join();
  for (int fd : silent) close(fd);
}

}  // namespace

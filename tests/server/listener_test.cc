// The listener, in this process: the short deadline of a new connection for
// its TLS handshake and first byte, and what it does when the process has
// no descriptor left - each waiting connection closed at once with the
// descriptor held in reserve and counted, so none is left to wake the loop
// again and again; with descriptors again it serves as before.
#include "server/listener.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peer_client.h"
#include "server/metrics.h"
#include "server/request_handler.h"
#include "test_certificates.h"

namespace zqgroups::server {
namespace {

using Clock = std::chrono::steady_clock;
using testing::HasSubstr;

constexpr char kHost[] = "127.0.0.9";
constexpr int kPort = 60670;

// What the listener answers `fd` until it closes.
std::string ReplyOn(int fd) {
  timeval wait{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  std::string reply;
  char buffer[512];
  for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  return reply;
}

// A listener on kHost:kPort with `settings` (every address allowed), served
// on a thread of the test; its log kept. The directory its handlers would
// use does not exist: records here get answers that need none (malformed),
// or a failure.
class ServedListener {
 public:
  explicit ServedListener(ListenerSettings settings) {
    config_.listenAddress = kHost;
    config_.listenPort = kPort;
    config_.workers = 1;
    shared_.serverName = "listener-test";
    settings.allow = {Network{0, 0}};
    const DirectorySession::Options nowhere{{"ldap://127.0.0.1:9/"}, "", "", 1000, 0, {}};
    listener_ = std::make_unique<Listener>(
        config_, std::move(settings),
        [this, nowhere] { return std::make_unique<RequestHandler>(nowhere, "o=KESTRA", &shared_); },
        [this](const std::string& line) {
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.push_back(line);
        },
        &metrics_);
    std::string error;
    EXPECT_TRUE(listener_->Open(&error)) << error;
    thread_ = std::thread([this] { listener_->Run(); });
  }
  ~ServedListener() {
    listener_->Stop();
    thread_.join();
  }
  std::string Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const std::string& line : lines_) text += line + "\n";
    return text;
  }
  Metrics& metrics() { return metrics_; }

 private:
  ServerConfig config_;
  ApplierShared shared_;
  Metrics metrics_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
};

// A malformed record's answer, once the listener has closed its socket (a
// byte sent after that is refused).
std::string MalformedAnswer() {
  const int fd = zqtest::ConnectFrom("127.0.0.1", kHost, kPort);
  send(fd, "x", 1, MSG_NOSIGNAL);
  const std::string reply = ReplyOn(fd);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (send(fd, "y", 1, MSG_NOSIGNAL) == 1 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(fd);
  return reply;
}

TEST(ListenerTest, ANewConnectionHasAShortDeadlineForItsFirstByteOnly) {
  ListenerSettings settings;
  settings.firstByteTimeoutMs = 200;
  ServedListener served(settings);
  // Silent: dropped at the first byte's deadline.
  const int silent = zqtest::ConnectFrom("127.0.0.1", kHost, kPort);
  EXPECT_EQ(ReplyOn(silent), "");
  close(silent);
  // Begun at once, finished later: the record's own deadline holds.
  const int slow = zqtest::ConnectFrom("127.0.0.1", kHost, kPort);
  send(slow, "00002,", 6, MSG_NOSIGNAL);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  send(slow, "GET,CHANGE,1", 12, MSG_NOSIGNAL);
  shutdown(slow, SHUT_WR);
  EXPECT_THAT(ReplyOn(slow), testing::StartsWith("0,"));
  close(slow);
  EXPECT_THAT(served.Log(), HasSubstr("dropped: nothing sent in time"));
  EXPECT_THAT(served.metrics().Render(-1), HasSubstr("zqadmind_connections_closed_total{reason=\"timeout\"} 1\n"));
}

// Whether the listener closed `fd` unanswered, waiting at most 1 s (an
// open connection is told apart by the wait running out).
bool ClosedAtOnce(int fd) {
  timeval wait{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  char byte;
  return recv(fd, &byte, 1, 0) == 0;
}

TEST(ListenerTest, ConnectionsPastALimitAreClosedAtOnce) {
  ListenerSettings settings;
  settings.maxConnections = 3;
  settings.maxConnectionsPerPeer = 2;
  settings.firstByteTimeoutMs = settings.clientTimeoutMs = 60000;
  ServedListener served(settings);
  struct Case {
    std::string source;
    bool closed;
    std::string reason;
  } cases[] = {
      {"127.0.0.1", false, ""},
      {"127.0.0.1", false, ""},
      {"127.0.0.1", true, "peer limit"},
      {"127.0.0.2", false, ""},
      {"127.0.0.3", true, "limit"},
  };
  std::vector<int> held;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const int fd = zqtest::ConnectFrom(c.source, kHost, kPort);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
    EXPECT_EQ(ClosedAtOnce(fd), c.closed);
    if (c.closed) {
      EXPECT_THAT(served.metrics().Render(-1),
                  HasSubstr("zqadmind_connections_closed_total{reason=\"" + c.reason + "\"} 1\n"));
    }
  }
  for (int fd : held) close(fd);
}

TEST(ListenerTest, AHandshakeNeverFinishedIsDroppedAtTheFirstByteDeadline) {
  const std::string dir = std::string(ZQ_TEST_WORK_DIR) + "/listener_test-files";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  zqtest::TestCertificates ca;
  std::string error;
  ASSERT_TRUE(zqtest::MakeTestCertificates(dir, "admin", {"ldapadm"}, &ca, &error)) << error;
  ListenerSettings settings;
  settings.firstByteTimeoutMs = 200;
  settings.tls = tls::ServerContext(ca.certificate, ca.key, "", &error);
  ASSERT_TRUE(settings.tls) << error;
  {
    ServedListener served(settings);
    const int halfway = zqtest::ConnectFrom("127.0.0.1", kHost, kPort);
    send(halfway, "\x16\x03\x01\x02\x00\x01", 6, MSG_NOSIGNAL);  // a ClientHello begun
    EXPECT_EQ(ReplyOn(halfway), "");
    close(halfway);
    EXPECT_THAT(served.Log(), HasSubstr("dropped: no TLS handshake in time"));
  }
  std::filesystem::remove_all(dir);
}

TEST(ListenerTest, NoDescriptorLeftClosesEachWaitingConnection) {
  ServedListener served(ListenerSettings{});
  // Served, and its threads running, before the descriptors run out.
  ASSERT_THAT(MalformedAnswer(), testing::StartsWith("0,30101,Malformed request"));

  // The clients' sockets first; then no descriptor is left to accept with.
  constexpr int kClients = 20;
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit exhausted = saved;
  exhausted.rlim_cur = static_cast<rlim_t>(lowestFree + 8);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &exhausted), 0);
  std::vector<int> fillers;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(kPort);
  inet_pton(AF_INET, kHost, &server.sin_addr);
  int closedUnanswered = 0;
  for (int fd : clients) {
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)), 0);
    send(fd, "x", 1, MSG_NOSIGNAL);
    if (ReplyOn(fd).empty()) ++closedUnanswered;
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (int fd : fillers) close(fd);
  for (int fd : clients) close(fd);
  EXPECT_EQ(closedUnanswered, kClients);
  EXPECT_THAT(served.metrics().Render(-1),
              HasSubstr("zqadmind_connections_closed_total{reason=\"descriptors\"} 20\n"));

  // Descriptors again: served as before.
  EXPECT_THAT(MalformedAnswer(), testing::StartsWith("0,30101,Malformed request"));
  EXPECT_THAT(served.Log(), HasSubstr("refused: no descriptor left"));
}

}  // namespace
}  // namespace zqgroups::server

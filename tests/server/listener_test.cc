// The listener when the process has no descriptor left: each waiting
// connection is closed at once with the descriptor held in reserve and
// counted, so none is left to wake the loop again and again; with
// descriptors again it serves as before.
#include "server/listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peer_client.h"
#include "server/metrics.h"
#include "server/request_handler.h"

namespace zqgroups::server {
namespace {

using Clock = std::chrono::steady_clock;

// What the listener answers `fd` (connected, the record sent), until it
// closes.
std::string ReplyOn(int fd) {
  timeval wait{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  std::string reply;
  char buffer[512];
  for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  return reply;
}

TEST(ListenerTest, NoDescriptorLeftClosesEachWaitingConnection) {
  ServerConfig config;
  config.listenAddress = "127.0.0.9";
  config.listenPort = 60670;
  config.workers = 1;
  ApplierShared shared;
  shared.serverName = "listener-test";
    // Records here are malformed: the handler never reaches a directory.
  const DirectorySession::Options nowhere{{"ldap://127.0.0.1:9/"}, "", "", 1000, 0, {}};
  ListenerSettings settings;
  settings.allow = {Network{0, 0}};
  Metrics metrics;
  std::mutex logMutex;
  std::vector<std::string> lines;
  Listener listener(
      config, settings, [&] { return std::make_unique<RequestHandler>(nowhere, "o=KESTRA", &shared); },
      [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        lines.push_back(line);
      },
      &metrics);
  std::string error;
  ASSERT_TRUE(listener.Open(&error)) << error;
  std::thread serving([&] { listener.Run(); });
  // A malformed record's answer, once the listener has closed its socket
  // (a byte sent after that is refused).
  const auto malformedAnswer = [] {
    const int fd = zqtest::ConnectFrom("127.0.0.1", "127.0.0.9", 60670);
    send(fd, "x", 1, MSG_NOSIGNAL);
    const std::string reply = ReplyOn(fd);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (send(fd, "y", 1, MSG_NOSIGNAL) == 1 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(fd);
    return reply;
  };
  // Served, and its threads running, before the descriptors run out.
  ASSERT_THAT(malformedAnswer(), testing::StartsWith("0,30101,Malformed request"));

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
  server.sin_port = htons(60670);
  inet_pton(AF_INET, "127.0.0.9", &server.sin_addr);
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
  EXPECT_THAT(metrics.Render(-1), testing::HasSubstr("zqadmind_connections_closed_total{reason=\"descriptors\"} 20\n"));

  // Descriptors again: served as before.
  EXPECT_THAT(malformedAnswer(), testing::StartsWith("0,30101,Malformed request"));
  listener.Stop();
  serving.join();
  std::lock_guard<std::mutex> lock(logMutex);
  EXPECT_THAT(lines, testing::Contains(testing::HasSubstr("refused: no descriptor left")));
}

}  // namespace
}  // namespace zqgroups::server

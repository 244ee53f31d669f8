// No host can lock the server: 1,500 idle connections from one host and 200
// TLS handshakes left half-way from another, both opened again as the server
// closes them, while a client on a third host sends changes. Every change is
// answered 1; the latencies and the server's CPU time are printed for the
// record (speed goals belong to the benchmarks, not here).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admin_server_process.h"
#include "changerequest/requester_token.h"
#include "peer_client.h"
#include "test_certificates.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps `count` connections from `source` to the server open: each sends
// `firstBytes` (may be empty) once connected and nothing more; those the
// server closes are opened again once a second. Runs until destroyed.
class Flooder {
 public:
  Flooder(std::string source, int count, std::string firstBytes)
      : source_(std::move(source)), firstBytes_(std::move(firstBytes)), slots_(count), thread_([this] { Run(); }) {}
  Flooder(const Flooder&) = delete;
  Flooder& operator=(const Flooder&) = delete;
  ~Flooder() {
    stop_ = true;
    thread_.join();
    for (Slot& s : slots_) {
      if (s.fd >= 0) close(s.fd);
    }
  }
  long opened() const { return opened_; }

 private:
  struct Slot {
    int fd = -1;
    bool sent = false;
  };

  void Open(Slot* s) {
    s->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source_.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(60660);
    inet_pton(AF_INET, "127.0.0.7", &remote.sin_addr);
    if (s->fd < 0 || bind(s->fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        (connect(s->fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0 && errno != EINPROGRESS)) {
      if (s->fd >= 0) close(s->fd);
      s->fd = -1;
      return;
    }
    s->sent = firstBytes_.empty();
    ++opened_;
  }

  void Run() {
    auto refill = Clock::now();
    while (!stop_) {
      if (Clock::now() >= refill) {
        for (Slot& s : slots_) {
          if (s.fd < 0) Open(&s);
        }
        refill = Clock::now() + std::chrono::seconds(1);
      }
      std::vector<pollfd> fds;
      for (const Slot& s : slots_) fds.push_back({s.fd, static_cast<short>(s.sent ? POLLIN : POLLOUT), 0});
      poll(fds.data(), fds.size(), 100);
      for (size_t i = 0; i < slots_.size(); ++i) {
        Slot& s = slots_[i];
        if (s.fd < 0 || fds[i].revents == 0) continue;
        char byte;
        const bool gone = (fds[i].revents & (POLLHUP | POLLERR)) != 0 ||
                          ((fds[i].revents & POLLIN) != 0 && recv(s.fd, &byte, 1, MSG_DONTWAIT) <= 0);
        if (gone) {
          close(s.fd);
          s.fd = -1;
        } else if (!s.sent) {
          send(s.fd, firstBytes_.data(), firstBytes_.size(), MSG_NOSIGNAL);
          s.sent = true;
        }
      }
    }
  }

  const std::string source_;
  const std::string firstBytes_;
  std::vector<Slot> slots_;
  std::atomic<bool> stop_{false};
  std::atomic<long> opened_{0};
  std::thread thread_;
};

// The first bytes of a TLS ClientHello: a record header and the start of
// the handshake, never finished.
std::string HalfAHandshake() {
  std::string hello = {'\x16', '\x03', '\x01', '\x02', '\x00', '\x01', '\x00', '\x01', '\xfc', '\x03', '\x03'};
  hello += std::string(32, '\x5a');
  return hello;
}

// CPU seconds (user and system) the process `pid` has used.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Round {
  std::vector<double> latenciesMs;
  int answered = 0;
  double cpuPerSecond = 0;
};

class FloodTest : public testing::Test {
 protected:
  void SetUp() override {
    // The floods hold 1,700 descriptors of this process.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_GE(limit.rlim_cur, 4096u) << "the descriptor limit is too low for the floods";
    dir_ = std::string(ZQ_TEST_WORK_DIR) + "/flood_test-files";
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::string error, cert, key;
    zqtest::TestCertificates ca;
    ASSERT_TRUE(zqtest::MakeTestCertificates(dir_, "admin", {"ldapadm"}, &ca, &error)) << error;
    ASSERT_TRUE(zqtest::MakeSignedCertificate(dir_, "admin", "app1", 2, &cert, &key, &error)) << error;
    client_ = zqgroups::tls::ClientContext(ca.caFile, cert, key, &error);
    ASSERT_TRUE(client_) << error;
    server_ = std::make_unique<zqtest::AdminServerProcess>(zqtest::AdminServerOptions{
        "127.0.0.7:60660",
        "ldap://127.0.0.1:389/",
        {"--tls-cert", ca.certificate, "--tls-key", ca.key, "--client-ca", ca.caFile, "--metrics-listen",
         "127.0.0.7:9464"}});
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  void TearDown() override {
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Changes from 127.0.0.1, one after the other, for `span` - longer than
  // the server's deadline for a first byte, so that the floods' connections
  // are dropped and opened again meanwhile.
  Round Changes(const std::string& name, Clock::duration span) {
    Round round;
    const double cpuBefore = CpuSeconds(server_->pid());
    const auto start = Clock::now();
    for (int i = 0; Clock::now() - start < span; ++i) {
      const std::string record = "00003,JSMITH," + zqgroups::MakeRequesterToken("JSMITH") +
                                 ",SET,DESCRIPTION,PLATFORM," + name + "-" + std::to_string(i);
      const auto sent = Clock::now();
      const std::string reply = zqtest::SendFrom("127.0.0.1", "127.0.0.7", 60660, record, client_);
      round.latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      EXPECT_THAT(reply, testing::StartsWith("1,1,Change request ")) << name << " " << i;
      if (reply.rfind("1,1,", 0) == 0) ++round.answered;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    round.cpuPerSecond = (CpuSeconds(server_->pid()) - cpuBefore) / seconds;
    return round;
  }

  static void Print(const std::string& name, Round round) {
    std::sort(round.latenciesMs.begin(), round.latenciesMs.end());
    const auto at = [&](double q) { return round.latenciesMs[static_cast<size_t>(q * (round.latenciesMs.size() - 1))]; };
    std::printf("%s: %d of %zu changes answered 1; latency ms min %.1f median %.1f p90 %.1f max %.1f; "
                "server CPU %.2f s per s\n",
                name.c_str(), round.answered, round.latenciesMs.size(), at(0), at(0.5), at(0.9), at(1),
                round.cpuPerSecond);
  }

  // Waits, up to 60 s, until the server holds `count` connections.
  bool Holds(long count) {
    httplib::Client http("127.0.0.7", 9464);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      const auto metrics = http.Get("/metrics");
      const size_t at = metrics ? metrics->body.find("\nzqadmind_connections ") : std::string::npos;
      if (at != std::string::npos && std::atol(metrics->body.c_str() + at + 22) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string dir_;
  zqgroups::tls::Context client_;
  std::unique_ptr<zqtest::AdminServerProcess> server_;
};

TEST_F(FloodTest, ChangesAreAnsweredWhileTwoHostsFloodTheServer) {
  constexpr auto kSpan = std::chrono::seconds(8);
  const Round quiet = Changes("flood-quiet", kSpan);
  EXPECT_EQ(quiet.answered, static_cast<int>(quiet.latenciesMs.size()));
  {
    Flooder idle("127.0.0.2", 1500, "");
    Flooder halfOpen("127.0.0.3", 200, HalfAHandshake());
    // Both hosts at their limit of 64 connections each.
    ASSERT_TRUE(Holds(128)) << server_->Log().substr(0, 4000);
    const Round flooded = Changes("flood", kSpan);
    EXPECT_EQ(flooded.answered, static_cast<int>(flooded.latenciesMs.size()));
    Print("without a flood", quiet);
    Print("under the floods", flooded);
    std::printf("connections opened by the floods: %ld idle, %ld half-open handshakes\n", idle.opened(),
                halfOpen.opened());
  }
  httplib::Client http("127.0.0.7", 9464);
  const auto metrics = http.Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_THAT(metrics->body, testing::ContainsRegex("zqadmind_connections_closed_total\\{reason=\"peer limit\"\\} [1-9]"));
  std::istringstream lines(metrics->body);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("zqadmind_connections_closed_total{", 0) == 0) std::printf("%s\n", line.c_str());
  }
  // At most a line a second per flooding host, not one per connection.
  std::istringstream log(server_->Log());
  long refusals = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find("127.0.0.2:") != std::string::npos) ++refusals;
  }
  std::printf("log lines naming 127.0.0.2: %ld\n", refusals);
  EXPECT_TRUE(server_->Stop() == 0);
}

}  // namespace

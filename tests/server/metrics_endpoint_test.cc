// The metrics endpoint serves only its own: allowed addresses, bounded
// requests, no body read, and an allowed scraper answered while many slow
// clients hold connections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "admin_server_process.h"
#include "directory_environment.h"
#include "peer_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing::StartsWith;

// The one port every metrics listener in this file uses; the suite's server and the
// frozen-directory test's own server share it and differ only by listening address.
constexpr int kMetricsPort = 9464;

// Sends `request` from `source` to `host` and returns all the server answers
// until it closes ("" when it closes unanswered).
std::string Http(const std::string& source, const std::string& request, const std::string& host = "127.0.0.7") {
  // On a failed connection the marker text differs from both "" and any status line, so an
  // unreachable server cannot pass as closed unanswered or as answered.
  const int fd = zqtest::ConnectFrom(source, host, kMetricsPort);
  if (fd < 0) return "connect failed";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Each recv waits at most 15 s, so a server that neither answers nor closes ends the read with
  // what it sent so far instead of hanging the test.
  timeval wait{15, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  std::string answer;
  char buffer[4096];
  // Reads until recv returns 0 (the server closed) or below 0 (timeout or error), so the whole
  // answer is what arrived on this one connection.
  for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  close(fd);
  return answer;
}

// The resident memory of process `pid`, in MB.
double ResidentMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // A line such as "VmRSS:   12345 kB": atof skips the blanks after the prefix and stops at "
    // kB", giving 12345 / 1024, about 12.1 MB.
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  // -1 when the status file cannot be read or lacks the line, as when the process has exited.
  return -1;
}

class MetricsEndpointTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new zqtest::AdminServerProcess(
        {"127.0.0.7:60660",
         "ldap://127.0.0.1:389/",
         {"--metrics-listen", "127.0.0.7:" + std::to_string(kMetricsPort), "--metrics-allow", "127.0.0.1/32",
          "127.0.1.0/24"}});
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  static void TearDownTestSuite() { delete server_; }

  static zqtest::AdminServerProcess* server_;
};

zqtest::AdminServerProcess* MetricsEndpointTest::server_ = nullptr;

TEST_F(MetricsEndpointTest, OnlyAllowedAddressesAreAnswered) {
  struct Case {
    std::string source;
    bool answered;
  } cases[] = {{"127.0.0.1", true}, {"127.0.1.9", true}, {"127.0.0.2", false}, {"127.0.2.1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string answer = Http(c.source, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    if (c.answered) {
      EXPECT_THAT(answer, StartsWith("HTTP/1.1 200 OK\r\n"));
    } else {
      // A refused address gets no 403, just a close with nothing sent.
      EXPECT_EQ(answer, "");
    }
  }
}

TEST_F(MetricsEndpointTest, RequestsAreBounded) {
  // The 413 cases send bodies on GET, in any header case or chunked, and the 431 cases overrun the
  // head with one long line or with bare newlines.
  struct Case {
    std::string request;
    std::string status;  // "": closed unanswered
  } cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "200 OK"},
      {"GET /metrics?name=x HTTP/1.1\r\n\r\n", "200 OK"},
      {"GET /healthz HTTP/1.0\r\n\r\n", "200 OK"},
      {"GET /nothing HTTP/1.1\r\n\r\n", "404 Not Found"},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "405 Method Not Allowed"},
      {"\r\n\r\n", "405 Method Not Allowed"},
      {"GET /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "413 Payload Too Large"},
      {"GET /metrics HTTP/1.1\r\ncontent-length:5\r\n\r\nhello", "413 Payload Too Large"},
      {"GET /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "413 Payload Too Large"},
      {"GET /metrics HTTP/1.1\r\nX-Long: " + std::string(9000, 'a') + "\r\n\r\n", "431 Request Header Fields Too Large"},
      {"GET /metrics HTTP/1.1\r\n" + std::string(20000, '\n'), "431 Request Header Fields Too Large"},
      // A head never finished: dropped at its deadline.
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n", ""},
  };
  for (const Case& c : cases) {
    // Truncated so the 9000- and 20000-character requests do not flood a failure's trace.
    SCOPED_TRACE(c.request.substr(0, 60));
    const std::string answer = Http("127.0.0.1", c.request);
    if (c.status.empty()) {
      EXPECT_EQ(answer, "");
    } else {
      EXPECT_THAT(answer, StartsWith("HTTP/1.1 " + c.status + "\r\n"));
    }
  }
}

TEST_F(MetricsEndpointTest, AGigabyteBodyLeavesMemoryFlat) {
  // Taken before connecting, so the limit below measures growth from this request alone; peak is
  // read only after join.
  const double before = ResidentMb(server_->pid());
  std::atomic<bool> done{false};
  double peak = before;
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak, ResidentMb(server_->pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const int fd = zqtest::ConnectFrom("127.0.0.1", "127.0.0.7", kMetricsPort);
  ASSERT_GE(fd, 0);
  // 1 << 30 is 1073741824 bytes, announced in Content-Length; sending it whole takes 16384 chunks
  // of 64 KiB.
  constexpr long long kBody = 1LL << 30;
  const std::string head = "GET /metrics HTTP/1.1\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
  send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  timeval wait{10, 0};
  // Once the server stops reading and the buffers fill, send waits at most 10 s and then fails,
  // ending the loop with sent short of kBody.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  const std::string chunk(64 * 1024, 'b');
  long long sent = 0;
  for (ssize_t n; sent < kBody && (n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL)) > 0;) sent += n;
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  close(fd);
  done = true;
  sampler.join();
  const double after = ResidentMb(server_->pid());
  std::printf("a 1 GB body: %lld bytes taken by the socket before the server closed it; server memory %.1f MB "
              "before, %.1f MB at most, %.1f MB after\n",
              sent, before, peak, after);
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 413 Payload Too Large\r\n"));
  // Growth under 16 MB against a 1024 MB body shows the body was not buffered.
  EXPECT_LT(peak - before, 16.0);
}

TEST_F(MetricsEndpointTest, SlowClientsDoNotStopAnAllowedScraper) {
  // 100 clients, each from an address of its own, each sending a byte of
  // its head every half second, and opened again when dropped.
  constexpr int kSlow = 100;
  std::atomic<bool> stop{false};
  std::atomic<long> opened{0};
  std::thread slow([&] {
    std::vector<int> fds(kSlow, -1);
    while (!stop) {
      for (int i = 0; i < kSlow; ++i) {
        if (fds[i] < 0) {
          fds[i] = zqtest::ConnectFrom("127.0.1." + std::to_string(i + 1), "127.0.0.7", kMetricsPort);
          if (fds[i] >= 0) ++opened;
        }
        // MSG_DONTWAIT keeps one stalled socket from blocking the rest; a send that does not take
        // its byte closes the slot, and the next round reopens it and counts it in opened.
        if (fds[i] >= 0 && send(fds[i], "G", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
          close(fds[i]);
          fds[i] = -1;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  });
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (opened < kSlow && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // opened counts reopens too, so this asserts at least 100 connections were made, not that all
  // 100 are open at once.
  ASSERT_GE(opened, kSlow);
  // Scrapes for longer than a head's deadline.
  int scrapes = 0, answered = 0;
  const auto start = Clock::now();
  // Each round makes two requests 200 ms apart, hence 2 * scrapes in the printout and the
  // expectation.
  while (Clock::now() - start < std::chrono::seconds(7)) {
    ++scrapes;
    // rfind at position 0 is a prefix test: only an answer beginning with the 200 status line
    // counts.
    if (Http("127.0.0.1", "GET /metrics HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0) == 0) ++answered;
    if (Http("127.0.0.1", "GET /healthz HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0) == 0) ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  stop = true;
  slow.join();
  std::printf("%d scrapes of /metrics and /healthz, %d answered 200, beside %ld connections of slow clients\n",
              2 * scrapes, answered, opened.load());
  EXPECT_EQ(answered, 2 * scrapes);
}

TEST_F(MetricsEndpointTest, AFrozenDirectoryHoldsOnlyTheHealthCheck) {
  // A check at every request, on a server of its own.
  zqtest::AdminServerProcess server({"127.0.0.8:60661",
                                     "ldap://127.0.0.1:389/",
                                     {"--metrics-listen", "127.0.0.8:" + std::to_string(kMetricsPort),
                                      "--health-interval", "0"}});
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  // Healthy before the freeze, so the 503 below comes from the frozen directory.
  ASSERT_THAT(Http("127.0.0.1", "GET /healthz HTTP/1.1\r\n\r\n", "127.0.0.8"), StartsWith("HTTP/1.1 200 OK\r\n"));
  const pid_t directory = zqtest::TestDirectory()->pid();
  // SIGSTOP leaves the directory's connections open but unanswered, so the health check waits
  // rather than failing at once.
  kill(directory, SIGSTOP);
  const std::string health = Http("127.0.0.1", "GET /healthz HTTP/1.1\r\n\r\n", "127.0.0.8");
  const std::string metrics = Http("127.0.0.1", "GET /metrics HTTP/1.1\r\n\r\n", "127.0.0.8");
  // Resumed before any expectation, so a failed one cannot leave the directory stopped for later
  // tests.
  kill(directory, SIGCONT);
  EXPECT_THAT(health, StartsWith("HTTP/1.1 503 Service Unavailable\r\n"));
  EXPECT_THAT(health, testing::HasSubstr("the health check did not finish in time"));
  // The counters, without the pending requests the check did not count.
  EXPECT_THAT(metrics, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(metrics, testing::HasSubstr("zqadmind_requests_total"));
  EXPECT_THAT(metrics, testing::Not(testing::HasSubstr("zqadmind_requests_pending ")));
}

}  // namespace

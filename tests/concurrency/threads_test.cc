// Sixteen threads, each with its own handles, read, request changes and
// send usage reports at once against the real directory and server. Built
// with ThreadSanitizer (./run test-tsan) this shows that what the library
// shares between handles (the usage socket, its tables, Env) is safe to
// share; in the other builds it is a plain concurrency test.
#include <gtest/gtest.h>
#include <zqgroups/zqgroups.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "admin_server_process.h"
#include "usage_sink.h"

namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 10;

TEST(ThreadsTest, SixteenThreadsReadChangeAndReport) {
  zqtest::AdminServerProcess server;
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  zqtest::UsageSink sink;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < kRounds; ++round) {
        CZQGroupUM group(t % 2 ? u"engineering" : u"platform");
        if (group.GetErrorStatusCode() != 1) ++failures;
        group.GetDescription();
        group.GetEventualMembers();
        group.GetEventualSuperGroups();
        if (group.IsValidGroupOwner(u"jsmith") == 0 && t % 2 == 1) ++failures;
        CZQWorkerUM worker(u"bjones");
        worker.GetFullName();
        worker.GetDirectGroups();
        if (round % 5 == 0) {
          CZQGroupUM change(u"platform");
          if (change.SetAccess(u"jsmith", u"jsmith-secret") != 1) ++failures;
          const long result =
              (t + round) % 2 ? change.SetMailAliasedFlag() : change.ClearMailAliasedFlag();
          if (result != 1) ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(sink.Drain().empty());
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(server.Log().find("ThreadSanitizer"), std::string::npos) << server.Log();
}

}  // namespace

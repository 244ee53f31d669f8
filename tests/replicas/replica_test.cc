// The engine users already run, replicated: a provider and two consumers
// (syncrepl), the library reading from the consumers first and the server
// writing to the provider.
#include <gtest/gtest.h>
#include <ldap.h>
#include <zqgroups/utf8.h>
#include <zqgroups/zqgroups.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "admin_server_process.h"
#include "slapd_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a change may take to reach a consumer.
constexpr auto kReplicationBound = std::chrono::seconds(10);

// The consumers' URIs are what DescriptionAt and ReachesWithinBound poll; the provider's URI is
// where the admin server writes and what each consumer is told to replicate from.
constexpr char kConsumerA[] = "ldap://127.0.0.21:389/";
constexpr char kConsumerB[] = "ldap://127.0.0.22:389/";
constexpr char kProvider[] = "ldap://127.0.0.23:389/";

// The description of PLATFORM as the directory at `uri` has it: "" when
// it has none, "?" when the directory has no PLATFORM (yet).
std::string DescriptionAt(const char* uri) {
  // A fresh connection is opened on every call, and any failure before an entry is found leaves
  // the answer at "?", so a killed or not-yet-caught-up directory reads the same way.
  LDAP* ld = nullptr;
  if (ldap_initialize(&ld, uri) != LDAP_SUCCESS) return "?";
  const int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  char* attributes[] = {const_cast<char*>("description"), nullptr};
  LDAPMessage* result = nullptr;
  // The two-second limit bounds each single search, so one hung consumer uses up only part of the
  // ten-second replication bound per poll.
  timeval limit{2, 0};
  std::string value = "?";
  if (ldap_search_ext_s(ld, "o=KESTRA", LDAP_SCOPE_SUBTREE, "(cn=PLATFORM)", attributes, 0,
                        nullptr, nullptr, &limit, 0, &result) == LDAP_SUCCESS) {
    if (LDAPMessage* e = ldap_first_entry(ld, result); e != nullptr) {
      // An entry was found, so the answer drops from "?" to "" even when it has no description;
      // only the first description value is kept.
      value.clear();
      if (berval** v = ldap_get_values_len(ld, e, "description"); v != nullptr) {
        value.assign(v[0]->bv_val, v[0]->bv_len);
        ldap_value_free_len(v);
      }
    }
  }
  // The result and the connection are released on every path past a successful ldap_initialize,
  // whether or not the search succeeded.
  ldap_msgfree(result);
  ldap_unbind_ext(ld, nullptr, nullptr);
  return value;
}

// Polls every 50 ms until the directory at uri reports exactly value or kReplicationBound runs
// out, so at most about 200 polls in ten seconds, fewer when searches are slow.
bool ReachesWithinBound(const char* uri, const std::string& value) {
  const auto deadline = Clock::now() + kReplicationBound;
  while (Clock::now() < deadline) {
    if (DescriptionAt(uri) == value) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class ReplicaTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Only the provider is loaded with organisation.ldif and it is started first; the consumers
    // start empty, name it as consumerOf, and get the organisation only by replicating.
    zqtest::SlapdOptions provider{"127.0.0.23", 389, {zqtest::FixturePath("organisation.ldif")}};
    provider.provider = true;
    provider_ = std::make_unique<zqtest::SlapdServer>(provider);
    ASSERT_TRUE(provider_->Start(&error)) << error;
    for (const char* address : {"127.0.0.21", "127.0.0.22"}) {
      zqtest::SlapdOptions consumer{address, 389, {}};
      consumer.consumerOf = kProvider;
      consumers_.push_back(std::make_unique<zqtest::SlapdServer>(consumer));
      ASSERT_TRUE(consumers_.back()->Start(&error)) << error;
    }
    server_ = std::make_unique<zqtest::AdminServerProcess>(
        zqtest::AdminServerOptions{"127.0.0.7:60660", kProvider, {}});
    ASSERT_TRUE(server_->Start(&error)) << error;
    // The consumers hold the organisation once they have caught up.
    ASSERT_TRUE(ReachesWithinBound(kConsumerA, ""));
    ASSERT_TRUE(ReachesWithinBound(kConsumerB, ""));
  }

  // PLATFORM's description set through the library and the server.
  static void Describe(const std::u16string& text) {
    // An ASSERT inside this helper returns only from Describe, so the calling test carries on
    // after a failed bind or write.
    CZQGroupUM group(u"platform");
    ASSERT_EQ(group.SetAccess(u"jsmith", u"jsmith-secret"), 1);
    ASSERT_EQ(group.SetDescription(text), 1) << zqgroups::ToUtf8(group.GetErrorStatusText());
  }

  std::unique_ptr<zqtest::SlapdServer> provider_;
  std::vector<std::unique_ptr<zqtest::SlapdServer>> consumers_;
  std::unique_ptr<zqtest::AdminServerProcess> server_;
};

TEST_F(ReplicaTest, AChangeReachesEveryConsumer) {
  Describe(u"replicated");
  // The provider is read at once, while each consumer gets up to the bound to catch up.
  EXPECT_EQ(DescriptionAt(kProvider), "replicated");
  EXPECT_TRUE(ReachesWithinBound(kConsumerA, "replicated"));
  EXPECT_TRUE(ReachesWithinBound(kConsumerB, "replicated"));
}

TEST_F(ReplicaTest, LosingAConsumerFailsNoRead) {
  // Four reader threads share these counters and the stop flag, hence atomics; each loop builds a
  // new group object and counts one read.
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, failed{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        CZQGroupUM group(u"engineering");
        group.SetSearchTimeOut(5, 0);
        // A read counts as good only with status 1 and a non-empty list of eventual members.
        const bool ok = group.GetErrorStatusCode() == 1 && !group.GetEventualMembers().empty() &&
                        group.GetErrorStatusCode() == 1;
        ++reads;
        if (!ok) ++failed;
      }
    });
  }
  // Reads run for half a second before the kill and two seconds after it, so they span the
  // consumer's loss.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  consumers_[0]->Kill();  // ldap5: the host every read tries first
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop = true;
  for (std::thread& t : readers) t.join();
  // More than 20 reads guards against passing because the readers barely ran.
  EXPECT_GT(reads.load(), 20);
  EXPECT_EQ(failed.load(), 0) << "of " << reads.load() << " reads";
  std::printf("replica loss: %d reads, %d failed\n", reads.load(), failed.load());
}

TEST_F(ReplicaTest, ARestartedConsumerCatchesUp) {
  // B is killed before the change, so it can only learn the new value from the provider after
  // Restart.
  consumers_[1]->Kill();
  Describe(u"while B was down");
  EXPECT_TRUE(ReachesWithinBound(kConsumerA, "while B was down"));
  std::string error;
  ASSERT_TRUE(consumers_[1]->Restart(&error)) << error;
  EXPECT_TRUE(ReachesWithinBound(kConsumerB, "while B was down"));
}

}  // namespace

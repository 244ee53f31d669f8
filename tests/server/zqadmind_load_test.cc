// Many clients at once on overlapping groups, a server killed in the middle,
// two servers on one directory: no change answered 1 is lost, none is
// applied twice, numbers stay unique, eventual members end up right.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <zqgroups/zqgroups.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admin_server_process.h"
#include "consistency.h"
#include "directory_environment.h"
#include "shell_command.h"
#include "slapd_server.h"

#ifndef ZQ_LOAD_CHANGES
#define ZQ_LOAD_CHANGES 200
#endif

namespace {

const std::vector<std::u16string> kUsers = {u"AJONES", u"BJONES", u"JSMITH"};
// LOAD_ROOT <- LOAD_A, LOAD_B <- LOAD_C (below both) <- LOAD_D; LOAD_E is
// linked below LOAD_A and unlinked again by the clients.
const std::vector<std::u16string> kGroups = {u"LOAD_ROOT", u"LOAD_A", u"LOAD_B", u"LOAD_C",
                                             u"LOAD_D", u"LOAD_E"};

struct Answered {
  std::mutex mutex;
  std::vector<long> numbers;  // of every change answered 1
  int refused = 0;
  int failed = 0;  // not answered at all, or the server could not apply
  std::vector<std::string> failures;  // the first few, to say why
};

long NumberIn(const std::u16string& text) {
  const std::string narrow(text.begin(), text.end());
  const std::string prefix = "Change request ";
  if (narrow.rfind(prefix, 0) != 0) return 0;
  return std::atol(narrow.c_str() + prefix.size());
}

// One client: `count` random membership and link changes as the
// administrator, through the server of `domain`.
void Client(unsigned seed, int count, const std::u16string& domain, Answered* answered,
            const std::atomic<bool>* stop) {
  std::mt19937 random(seed);
  for (int i = 0; i < count && !stop->load(); ++i) {
    CZQGroupUM group;
    if (!domain.empty()) group.SetDomain(domain);
    group.SetGroupName(kGroups[random() % 5]);
    if (group.SetAccess(u"JSMITH", u"jsmith-secret") != 1) {
      std::lock_guard<std::mutex> lock(answered->mutex);
      ++answered->failed;
      continue;
    }
    const std::u16string& user = kUsers[random() % kUsers.size()];
    long result = 0;
    switch (random() % 5) {
      case 0:
      case 1:
        result = group.AddDirectMember(user);
        break;
      case 2:
      case 3:
        result = group.DeleteDirectMember(user);
        break;
      default:
        group.SetGroupName(u"LOAD_A");
        result = random() % 2 ? group.AddSubGroup(u"LOAD_E") : group.RemoveSubGroup(u"LOAD_E");
    }
    std::lock_guard<std::mutex> lock(answered->mutex);
    if (result == 1) {
      answered->numbers.push_back(NumberIn(group.GetErrorStatusText()));
    } else if (group.GetErrorStatusCode() >= 30000 && group.GetErrorStatusCode() < 30100) {
      ++answered->refused;  // a check said no: already a member, not a member, ...
    } else {
      ++answered->failed;
      if (answered->failures.size() < 20) {
        const std::u16string text = group.GetErrorStatusText();
        answered->failures.push_back(std::to_string(group.GetErrorStatusCode()) + " " +
                                     std::string(text.begin(), text.end()));
      }
    }
  }
}

void RunClients(int clients, int count, const std::vector<std::u16string>& domains,
                Answered* answered, const std::atomic<bool>* stop) {
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back(Client, 1000u + c, count, domains[c % domains.size()], answered, stop);
  }
  for (std::thread& t : threads) t.join();
}

class ZqadmindLoadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new zqtest::AdminServerProcess();
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    CZQGroupUM admin;
    ASSERT_EQ(admin.SetAccess(u"JSMITH", u"jsmith-secret"), 1);
    ASSERT_EQ(admin.CreateSubGroup(u"LOAD_ROOT", u"zqgroups"), 1);
    admin.SetGroupName(u"LOAD_ROOT");
    ASSERT_EQ(admin.CreateSubGroup(u"LOAD_A", u"zqgroups"), 1);
    ASSERT_EQ(admin.CreateSubGroup(u"LOAD_B", u"zqgroups"), 1);
    admin.SetGroupName(u"LOAD_A");
    ASSERT_EQ(admin.CreateSubGroup(u"LOAD_C", u"zqgroups"), 1);
    admin.SetGroupName(u"LOAD_B");
    ASSERT_EQ(admin.AddSubGroup(u"LOAD_C"), 1);
    admin.SetGroupName(u"LOAD_C");
    ASSERT_EQ(admin.CreateSubGroup(u"LOAD_D", u"zqgroups"), 1);
    CZQGroupUM top;
    ASSERT_EQ(top.SetAccess(u"JSMITH", u"jsmith-secret"), 1);
    ASSERT_EQ(top.CreateSubGroup(u"LOAD_E", u"zqgroups"), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Every number answered 1 is unique and logged as done with 1.
  static void ExpectAnsweredChangesLogged(const Answered& answered) {
    std::set<long> unique(answered.numbers.begin(), answered.numbers.end());
    EXPECT_EQ(unique.size(), answered.numbers.size());
    EXPECT_EQ(unique.count(0), 0u);
    CZQGroupUM query;
    for (long n : unique) {
      ASSERT_EQ(query.GetErrorStatusCode(n), 1) << "request " << n;
    }
  }

  static zqtest::AdminServerProcess* server_;
};

zqtest::AdminServerProcess* ZqadmindLoadTest::server_ = nullptr;

TEST_F(ZqadmindLoadTest, EightClientsOnOverlappingGroups) {
  Answered answered;
  std::atomic<bool> stop{false};
  RunClients(8, ZQ_LOAD_CHANGES, {u""}, &answered, &stop);
  EXPECT_EQ(answered.failed, 0) << testing::PrintToString(answered.failures);
  EXPECT_GT(answered.numbers.size(), 400u);
  ExpectAnsweredChangesLogged(answered);
  EXPECT_THAT(zqtest::EventualMemberMismatches({u"LOAD_*"}), testing::IsEmpty());
}

TEST_F(ZqadmindLoadTest, AServerKilledInTheMiddleLosesNothingAnswered) {
  Answered answered;
  std::atomic<bool> stop{false};
  std::thread load(RunClients, 8, 200, std::vector<std::u16string>{u""}, &answered, &stop);
  // Kill once some changes have been answered.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> lock(answered.mutex);
      if (answered.numbers.size() >= 40) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  server_->Kill();
  stop = true;
  load.join();
  std::string error;
  ASSERT_TRUE(server_->Start(&error)) << error;
  EXPECT_GE(answered.numbers.size(), 40u);
  ExpectAnsweredChangesLogged(answered);
  // The pass at start has finished what the killed server left pending.
  EXPECT_THAT(zqtest::EventualMemberMismatches({u"LOAD_*"}), testing::IsEmpty()) << server_->Log();
}

TEST_F(ZqadmindLoadTest, TwoServersOnOneDirectory) {
  // The second server answers for the domain kes (ldapkesadm, port 60661).
  zqtest::AdminServerProcess second({"127.0.0.8:60661", "ldap://127.0.0.1:389/", {}});
  std::string error;
  ASSERT_TRUE(second.Start(&error)) << error;
  Answered answered;
  std::atomic<bool> stop{false};
  RunClients(8, 100, {u"", u"kes"}, &answered, &stop);
  EXPECT_EQ(answered.failed, 0) << testing::PrintToString(answered.failures);
  ExpectAnsweredChangesLogged(answered);
  EXPECT_THAT(zqtest::EventualMemberMismatches({u"LOAD_*"}), testing::IsEmpty());
  EXPECT_EQ(second.Stop(), 0);
}

// Workers LOADW0 ... of their own, made once as the directory's
// administrator, and the chain P_TOP <- P_MID <- P_LEAF.
void MakeLeafChain(int workers) {
  const std::string ldif = (std::filesystem::temp_directory_path() / "zq-load-workers.ldif").string();
  {
    std::ofstream out(ldif);
    for (int i = 0; i < workers; ++i) {
      out << "dn: uid=LOADW" << i << ",ou=People,o=KESTRA\nobjectClass: inetOrgPerson\nuid: LOADW" << i
          << "\ncn: Load Worker " << i << "\nsn: Worker\nemployeeNumber: " << 7000 + i << "\n\n";
    }
  }
  const zqtest::CommandRun added = zqtest::RunCommand(
      "ldapadd -c -x -H ldap://127.0.0.1:389/ -D " + std::string(zqtest::SlapdServer::kRootDN) + " -w " +
      zqtest::SlapdServer::kRootPassword + " -f " + ldif + " >/dev/null 2>&1");
  std::remove(ldif.c_str());
  ASSERT_NE(added.exit, -1);
  CZQGroupUM admin;
  ASSERT_EQ(admin.SetAccess(u"JSMITH", u"jsmith-secret"), 1);
  ASSERT_EQ(admin.CreateSubGroup(u"P_TOP", u"zqgroups"), 1);
  admin.SetGroupName(u"P_TOP");
  ASSERT_EQ(admin.CreateSubGroup(u"P_MID", u"zqgroups"), 1);
  admin.SetGroupName(u"P_MID");
  ASSERT_EQ(admin.CreateSubGroup(u"P_LEAF", u"zqgroups"), 1);
}

TEST_F(ZqadmindLoadTest, ClientsEachChangingTheirOwnWorkerInOneLeaf) {
  // Each client adds its own worker to P_LEAF and removes it again, four
  // rounds, all at once: on one server, then on two. The writes to P_LEAF
  // race each other on its stamp all the time; the groups above must end
  // up with exactly the leaf's members.
  constexpr int kClients = 8;
  MakeLeafChain(kClients);
  zqtest::AdminServerProcess second({"127.0.0.8:60661", "ldap://127.0.0.1:389/", {}});
  std::string error;
  ASSERT_TRUE(second.Start(&error)) << error;
  const struct {
    const char* name;
    std::vector<std::u16string> domains;
  } cases[] = {{"one server", {u""}}, {"two servers", {u"", u"kes"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        const std::u16string worker = u"LOADW" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        CZQGroupUM leaf(u"P_LEAF");
        const std::u16string& domain = c.domains[i % c.domains.size()];
        if (!domain.empty()) leaf.SetDomain(domain);
        if (leaf.SetAccess(u"JSMITH", u"jsmith-secret") != 1) ++failed;
        for (int round = 0; round < 4; ++round) {
          if (leaf.AddDirectMember(worker) != 1) ++failed;
          if (leaf.DeleteDirectMember(worker) != 1) ++failed;
        }
      });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_THAT(zqtest::EventualMemberMismatches({u"P_*"}), testing::IsEmpty());
  }
  EXPECT_EQ(second.Stop(), 0);
}

// The findings of `zqadmind --check` on the test directory that name a
// group of this test (the test directory holds damaged groups of its own).
std::vector<std::string> LoadFindings() {
  const std::string password = (std::filesystem::temp_directory_path() / "zq-load-check-password").string();
  {
    std::ofstream out(password);
    out << zqtest::SlapdServer::kServicePassword << "\n";
  }
  chmod(password.c_str(), 0600);
  const std::string command = zqtest::AdminServerBinary() + " --check --ldap-uri ldap://127.0.0.1:389/ --bind-dn " +
                              zqtest::SlapdServer::kServiceDN + " --bind-password-file " + password + " 2>/dev/null";
  std::istringstream lines(zqtest::RunCommand(command).output);
  std::vector<std::string> findings;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("LOAD_") != std::string::npos) findings.push_back(line);
  }
  std::remove(password.c_str());
  return findings;
}

TEST_F(ZqadmindLoadTest, ServersKilledAndRestartedUnderLoadAgreeWithinAMinute) {
  // Eight clients through two servers (the second answers for the domain
  // kes, ldapkesadm, port 60661); the first - and, with three, a third that
  // only repairs - killed with -9 and restarted in quick succession, three
  // rounds. Every change answered 1 is logged done, and the running servers
  // alone make the directory agree with itself within 60 s of the last
  // restart.
  const struct {
    const char* name;
    bool third;
  } cases[] = {{"two servers", false}, {"three servers", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zqtest::AdminServerProcess second({"127.0.0.8:60661", "ldap://127.0.0.1:389/", {"--repair-interval", "1"}});
    std::string error;
    ASSERT_TRUE(second.Start(&error)) << error;
    std::unique_ptr<zqtest::AdminServerProcess> third;
    if (c.third) {
      third = std::make_unique<zqtest::AdminServerProcess>(
          zqtest::AdminServerOptions{"127.0.0.9:60663", "ldap://127.0.0.1:389/", {"--repair-interval", "1"}});
      ASSERT_TRUE(third->Start(&error)) << error;
    }
    Answered answered;
    for (int round = 0; round < 3; ++round) {
      std::atomic<bool> stop{false};
      std::thread load(RunClients, 8, 60, std::vector<std::u16string>{u"", u"kes"}, &answered, &stop);
      std::this_thread::sleep_for(std::chrono::milliseconds(300 + 200 * round));
      server_->Kill();  // kill -9, requests in flight
      if (third) third->Kill();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ASSERT_TRUE(server_->Start(&error)) << error;
      if (third) {
        ASSERT_TRUE(third->Start(&error)) << error;
      }
      load.join();
    }
    EXPECT_GE(answered.numbers.size(), 100u);
    ExpectAnsweredChangesLogged(answered);
    const auto restarted = std::chrono::steady_clock::now();
    const auto deadline = restarted + std::chrono::seconds(60);
    std::vector<std::string> findings = LoadFindings();
    while (!findings.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      findings = LoadFindings();
    }
    EXPECT_THAT(findings, testing::IsEmpty());
    std::printf("%s: %zu changes answered 1; the directory agreed with itself %.1f s after the last restart\n",
                c.name, answered.numbers.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count());
    EXPECT_THAT(zqtest::EventualMemberMismatches({u"LOAD_*"}), testing::IsEmpty());
    EXPECT_EQ(second.Stop(), 0);
  }
}

// The log lines of the load groups' changes that are not finished: pending,
// or applied with their eventual members still to settle.
std::vector<std::string> UnfinishedLoadRequests() {
  std::set<std::string> lines;
  for (const std::u16string& name : kGroups) {
    CZQGroupUM group(name);
    for (const std::u16string& line : group.GetGroupChangeLogs()) {
      const std::string narrow(line.begin(), line.end());
      if (narrow.find("-> pending") != std::string::npos || narrow.find("being settled") != std::string::npos) {
        lines.insert(narrow);
      }
    }
  }
  return {lines.begin(), lines.end()};
}

TEST_F(ZqadmindLoadTest, TheDirectoryKilledAndFrozenUnderLoad) {
  // kill -9 of slapd and a restart, then slapd stopped (SIGSTOP) for two
  // seconds, each while eight clients change groups; the server is not
  // restarted and repairs at its own interval (15 s).
  zqtest::SlapdServer* directory = zqtest::TestDirectory();
  Answered answered;
  for (int round = 0; round < 2; ++round) {
    std::atomic<bool> stop{false};
    std::thread load(RunClients, 8, 40, std::vector<std::u16string>{u""}, &answered, &stop);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    if (round == 0) {
      directory->Kill();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      std::string error;
      ASSERT_TRUE(directory->Restart(&error)) << error;
    } else {
      kill(directory->pid(), SIGSTOP);
      std::this_thread::sleep_for(std::chrono::seconds(2));
      kill(directory->pid(), SIGCONT);
    }
    load.join();
  }
  const auto recovered = std::chrono::steady_clock::now();
  EXPECT_GE(answered.numbers.size(), 50u);
  // Within 60 s every request is finished and the groups agree with
  // themselves again. (A change answered 1 whose log entry could not be
  // closed while the directory was away is closed by repair.)
  const auto deadline = recovered + std::chrono::seconds(60);
  std::vector<std::string> findings = LoadFindings(), unfinished = UnfinishedLoadRequests();
  while ((!findings.empty() || !unfinished.empty()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    findings = LoadFindings();
    unfinished = UnfinishedLoadRequests();
  }
  EXPECT_THAT(findings, testing::IsEmpty());
  EXPECT_THAT(unfinished, testing::IsEmpty());
  ExpectAnsweredChangesLogged(answered);
  std::printf("%zu changes answered 1, %d failed; all finished and agreeing %.1f s after the directory was back\n",
              answered.numbers.size(), answered.failed,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - recovered).count());
  EXPECT_THAT(zqtest::EventualMemberMismatches({u"LOAD_*"}), testing::IsEmpty());
}

}  // namespace

// The big reads, against slapd's default limits (500 entries a search) and
// the README's access rules and limits: the library's lists and the
// server's reads, bound as the README's readers and service account, each
// many times what one search without pages may return. And where the
// directory's own limit stops a read, the caller is told which.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zqgroups/CZQGroupUM.h>
#include <zqgroups/CZQWorkerUM.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "admin_client.h"
#include "admin_server_process.h"
#include "shell_command.h"
#include "slapd_server.h"

namespace {

constexpr int kWorkers = 10000;
constexpr int kGroups = 20000;
constexpr int kGroupsOfTheFirstWorker = 5000;
constexpr int kLogEntries = 10000;
constexpr int kPending = 520;

std::string Numbered(const char* prefix, int n) {
  char name[16];
  std::snprintf(name, sizeof(name), "%s%05d", prefix, n);
  return name;
}

std::string WorkerDN(int n) { return "uid=" + Numbered("W", n) + ",ou=People,o=KESTRA"; }

// The fixture beside consistent.ldif: `workers` workers W00000...,
// `groups` groups G00000... of which the first `groupsOfTheFirst` hold
// W00000 (directly and eventually), and `logEntries` finished changes that
// name G00000, then `pending` requests naming G00001 that a server stopped
// long ago left pending. With `firstEndsAt` (generalized time), W00000's
// membership of each group that holds him ends then. Its derived data
// agrees with its facts.
std::string BigLdif(int workers, int groups, int groupsOfTheFirst, int logEntries, int pending,
                    const std::string& firstEndsAt = std::string()) {
  std::string ldif;
  for (int i = 0; i < workers; ++i) {
    ldif += "dn: " + WorkerDN(i) + "\nobjectClass: inetOrgPerson\nobjectClass: zqWorker\nuid: " + Numbered("W", i) +
            "\ncn: Big Worker " + std::to_string(i) + "\ngivenName: Big\nsn: Worker\n\n";
  }
  for (int i = 0; i < groups; ++i) {
    ldif += "dn: cn=" + Numbered("G", i) + ",ou=Groups,o=KESTRA\nobjectClass: groupOfUniqueNames\n" +
            "objectClass: zqGroup\ncn: " + Numbered("G", i) + "\n";
    if (i < groupsOfTheFirst && !firstEndsAt.empty()) ldif += "zqMemberUntil: " + firstEndsAt + " " + WorkerDN(0) + "\n";
    ldif += i < groupsOfTheFirst ? "ExplicitMember: " + WorkerDN(0) + "\nuniqueMember: " + WorkerDN(0) + "\n\n"
                                 : "uniqueMember:\n\n";
  }
  ldif += "dn: ou=ChangeLog,o=KESTRA\nobjectClass: organizationalUnit\nou: ChangeLog\n\n";
  ldif += "dn: zqRequestNumber=0,ou=ChangeLog,o=KESTRA\nobjectClass: zqRequestCounter\nzqRequestNumber: 0\n"
          "zqLastRequestNumber: " + std::to_string(logEntries + pending) + "\n\n";
  for (int n = 1; n <= logEntries; ++n) {
    const std::string number = std::to_string(n);
    ldif += "dn: zqRequestNumber=" + number + ",ou=ChangeLog,o=KESTRA\nobjectClass: zqChangeRequest\n" +
            "zqRequestNumber: " + number + "\nzqRequestTime: 20261213000000Z\nzqRequester: ANN\n" +
            "zqRecord: 00001,ANN,SET,DESCRIPTION," + Numbered("G", 0) + ",take " + number +
            "\nzqRequestState: done\nzqOutcomeCode: 1\nzqOutcomeText: Change request " + number +
            " completed.\nzqGroupName: " + Numbered("G", 0) + "\n\n";
  }
  for (int n = logEntries + 1; n <= logEntries + pending; ++n) {
    const std::string number = std::to_string(n);
    ldif += "dn: zqRequestNumber=" + number + ",ou=ChangeLog,o=KESTRA\nobjectClass: zqChangeRequest\n" +
            "zqRequestNumber: " + number + "\nzqRequestTime: 20261201000000Z\nzqRequester: ANN\n" +
            "zqRecord: 00001,ANN,SET,DESCRIPTION," + Numbered("G", 1) + ",take " + number +
            "\nzqRequestState: pending\nzqServer: elsewhere:60660\nzqGroupName: " + Numbered("G", 1) + "\n\n";
  }
  return ldif;
}

std::string Narrow(const WString& wide) { return std::string(wide.begin(), wide.end()); }

// The entries of a GET GROUP answer ("line]*line]*...*End-Of-Data]").
int LogLines(const std::string& answer) {
  int lines = 0;
  for (size_t at = answer.find("]*"); at != std::string::npos; at = answer.find("]*", at + 2)) ++lines;
  return lines;
}

struct Outcome {
  bool ok = false;       // the whole list came
  std::string detail;    // what came instead
};

// One slapd with consistent.ldif and a generated fixture, zqadmind bound as
// the service account, and a scratch directory for the files they need.
class BigDirectory {
 public:
  bool Start(const std::string& ldif, const std::string& limitsFirst, std::string* error,
             std::vector<std::string> serverArguments = {}) {
    dir_ = (std::filesystem::temp_directory_path() / "zq-big-XXXXXX").string();
    if (mkdtemp(dir_.data()) == nullptr) {
      *error = "cannot make a scratch directory";
      return false;
    }
    std::ofstream(dir_ + "/big.ldif") << ldif;
    zqtest::SlapdOptions options{"127.0.0.1", 389,
                                 {zqtest::FixturePath("consistent.ldif"), dir_ + "/big.ldif"}};
    options.limitsFirst = limitsFirst;
    slapd_ = std::make_unique<zqtest::SlapdServer>(options);
    if (!slapd_->Start(error)) return false;
    const int fd = open((dir_ + "/password").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string secret = std::string(zqtest::SlapdServer::kServicePassword) + "\n";
    const bool written = fd >= 0 && write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
    if (fd >= 0) close(fd);
    if (!written) {
      *error = "cannot write the password file";
      return false;
    }
    server_ = std::make_unique<zqtest::AdminServerProcess>(
        zqtest::AdminServerOptions{"127.0.0.7:60660", "ldap://127.0.0.1:389/", std::move(serverArguments)});
    return server_->Start(error);
  }
  ~BigDirectory() {
    server_.reset();
    slapd_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // `zqadmind --check` as the service account: its exit status, and its
  // stderr after its stdout.
  zqtest::CommandRun Check() const {
    zqtest::CommandRun run = zqtest::RunCommand(
        zqtest::AdminServerBinary() + " --check --ldap-uri ldap://127.0.0.1:389/ --bind-dn " +
        zqtest::SlapdServer::kServiceDN + " --bind-password-file " + dir_ + "/password 2>" + dir_ + "/stderr");
    std::ifstream err(dir_ + "/stderr");
    run.output.append(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return run;
  }

 private:
  std::string dir_;
  std::unique_ptr<zqtest::SlapdServer> slapd_;
  std::unique_ptr<zqtest::AdminServerProcess> server_;
};

Outcome WorkersGroups(size_t expected) {
  CZQWorkerUM worker(WString(u"W00000"));
  const size_t found = worker.GetEventualGroups().size();
  return {found == expected && worker.GetErrorStatusCode() == 1,
          std::to_string(found) + " groups, status " + std::to_string(worker.GetErrorStatusCode()) + " " +
              Narrow(worker.GetErrorStatusText())};
}

// The top groups: every generated group, and those of consistent.ldif.
Outcome TopGroups(size_t atLeast) {
  CZQGroupUM group;
  const size_t found = group.GetTopGroups().size();
  return {found >= atLeast && group.GetErrorStatusCode() == 1,
          std::to_string(found) + " groups, status " + std::to_string(group.GetErrorStatusCode()) + " " +
              Narrow(group.GetErrorStatusText())};
}

Outcome FoundWorkers(size_t expected) {
  CZQWorkerUM searcher;
  const size_t found = searcher.FindWorkers(u"W*").size();
  return {found == expected && searcher.GetErrorStatusCode() == 1,
          std::to_string(found) + " workers, status " + std::to_string(searcher.GetErrorStatusCode()) + " " +
              Narrow(searcher.GetErrorStatusText())};
}

Outcome GroupLog(int expected) {
  const std::string answer = zqtest::SendRecord("00002,GET,GROUP," + Numbered("G", 0));
  const bool whole = LogLines(answer) == expected && answer.ends_with("*End-Of-Data]");
  return {whole, std::to_string(LogLines(answer)) + " lines: " + answer.substr(0, 300)};
}

// The requests a stopped server left pending, from `first` to `last`, as the
// server's pass at start finished them: interrupted.
Outcome PendingFinished(int first, int last) {
  std::string answers;
  bool finished = true;
  for (const int n : {first, (first + last) / 2, last}) {
    const std::string answer = zqtest::SendRecord("00002,GET,CHANGE," + std::to_string(n));
    finished = finished && answer.starts_with("1,30102,");
    answers += answer + " ";
  }
  return {finished, answers};
}

Outcome CheckOf(const BigDirectory& directory) {
  const zqtest::CommandRun run = directory.Check();
  return {run.exit == 0, "exit " + std::to_string(run.exit) + ": " + run.output.substr(0, 600)};
}

TEST(BigReadsTest, EachReadGetsTheWholeListAgainstDefaultLimits) {
  std::string error;
  BigDirectory directory;
  const auto loading = std::chrono::steady_clock::now();
  ASSERT_TRUE(directory.Start(BigLdif(kWorkers, kGroups, kGroupsOfTheFirstWorker, kLogEntries, kPending), "", &error))
      << error;
  std::printf("fixture generated and loaded, servers started: %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - loading).count());
  const struct {
    const char* name;
    std::function<Outcome()> read;
  } cases[] = {
      {"a worker in 5,000 groups (GetEventualGroups)", [] { return WorkersGroups(kGroupsOfTheFirstWorker); }},
      {"10,000 workers found (FindWorkers)", [] { return FoundWorkers(kWorkers); }},
      {"20,000 top groups (GetTopGroups)", [] { return TopGroups(kGroups); }},
      {"a group with 10,000 log entries (GET GROUP)", [] { return GroupLog(kLogEntries); }},
      {"520 requests left pending, finished by the pass at start",
       [] { return PendingFinished(kLogEntries + 1, kLogEntries + kPending); }},
      {"zqadmind --check of 20,000 groups", [&] { return CheckOf(directory); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = c.read();
    std::printf("%s: %.0f ms\n", c.name,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    EXPECT_TRUE(outcome.ok) << outcome.detail;
  }
}

TEST(BigReadsTest, AReadTheDirectoryStillStopsFailsNamingTheLimit) {
  // Directories whose limits win over the README's, each stopping the
  // readers and the service account one of slapd's two ways: a total for a
  // paged search (here 200 entries), or no pages of 1000.
  const std::string total = "size.prtotal=200";
  const std::string pages = "size.pr=100";
  const std::string totalText =
      "after 200 entries: its limit on the entries of one paged search for this account is too low (slapd: "
      "size.prtotal)";
  const std::string pagesText =
      "refuses this account paged searches of 1000 entries a page (slapd: size.pr below 1000 or size.prtotal "
      "disabled)";
  const struct {
    const char* name;
    const std::string& service;
    const std::string& readers;
    const std::string& serviceText;
    const std::string& readersText;
  } directories[] = {
      {"the readers without pages of 1000, the service account 200 entries a search", total, pages, totalText,
       pagesText},
      {"the readers 200 entries a search, the service account without pages of 1000", pages, total, pagesText,
       totalText},
  };
  for (const auto& d : directories) {
    SCOPED_TRACE(d.name);
    std::string error;
    BigDirectory directory;
    ASSERT_TRUE(directory.Start(BigLdif(300, 300, 300, 300, 0),
                                "limits dn.regex=\"^" + std::string(zqtest::SlapdServer::kServiceDN) + "$\" " +
                                    d.service + "\nlimits * " + d.readers + "\n",
                                &error))
        << error;
    const struct {
      const char* name;
      std::function<Outcome()> read;
      const std::string& text;  // what the caller's text says of the limit
    } cases[] = {
        {"a worker's groups", [] { return WorkersGroups(300); }, d.readersText},
        {"workers found", [] { return FoundWorkers(300); }, d.readersText},
        {"a group's log", [] { return GroupLog(300); }, d.serviceText},
        {"zqadmind --check", [&] { return CheckOf(directory); }, d.serviceText},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const Outcome outcome = c.read();
      EXPECT_FALSE(outcome.ok) << outcome.detail;
      EXPECT_NE(outcome.detail.find(c.text), std::string::npos) << outcome.detail;
    }
    // What each caller gets instead of a part of the list.
    CZQWorkerUM searcher;
    EXPECT_TRUE(searcher.FindWorkers(u"W*").empty());
    EXPECT_EQ(searcher.GetErrorStatusCode(), 30042);
    EXPECT_TRUE(zqtest::SendRecord("00002,GET,GROUP," + Numbered("G", 0)).starts_with("0,30102,"));
    EXPECT_EQ(directory.Check().exit, 4);
  }
}

TEST(BigReadsTest, EndsInManyGroupsAreAllApplied) {
  // W00000's membership of 520 groups (past slapd's 500) ends a few seconds
  // after the server has started: its passes, a second apart, find them all.
  constexpr int kEnding = 520;
  const std::time_t end = std::time(nullptr) + 5;
  std::tm utc{};
  gmtime_r(&end, &utc);
  char endsAt[32];
  std::strftime(endsAt, sizeof(endsAt), "%Y%m%d%H%M%SZ", &utc);
  std::string error;
  BigDirectory directory;
  ASSERT_TRUE(directory.Start(BigLdif(10, kEnding, kEnding, 0, 0, endsAt), "", &error, {"--repair-interval", "1"}))
      << error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  Outcome left = WorkersGroups(0);
  while (!left.ok && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    left = WorkersGroups(0);
  }
  EXPECT_TRUE(left.ok) << left.detail;
  for (const int g : {0, kEnding - 1}) {
    SCOPED_TRACE(g);
    EXPECT_EQ(LogLines(zqtest::SendRecord("00002,GET,GROUP," + Numbered("G", g))), 1);
  }
}

}  // namespace

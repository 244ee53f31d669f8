// The zqgroups tool end to end: a real directory, the real administration
// server, the tool run as a user runs it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zqgroups/zqgroups.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admin_server_process.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;

struct CliRun {
  int exit = -1;
  std::string out, err;
};

// Reads everything from `fd` until it closes.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
  return text;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Runs zqgroups with `args` (split at blanks) and extra environment.
CliRun Cli(const std::string& args, const std::vector<std::string>& env = {}) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    unsetenv("ZQGROUPS_PASSWORD");
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<std::string> words = Words(args);
    words.insert(words.begin(), ZQ_CLI_BINARY);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    setsid();  // no terminal: the tool must not prompt
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  CliRun run;
  std::thread errors([&] { run.err = ReadAll(err[0]); });
  run.out = ReadAll(out[0]);
  errors.join();
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class ZqgroupsCliTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new zqtest::AdminServerProcess();
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    std::ofstream(kPasswordFile) << "jsmith-secret\n";
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static constexpr char kPasswordFile[] = "/tmp/zq-cli-test-password";
  static zqtest::AdminServerProcess* server_;
};

zqtest::AdminServerProcess* ZqgroupsCliTest::server_ = nullptr;

TEST_F(ZqgroupsCliTest, CommandsAndExitCodes) {
  const std::string asJSmith = std::string(" --as JSMITH --password-file ") + kPasswordFile;
  struct Case {
    std::string args;
    std::vector<std::string> env;
    int exit;
    std::string out;  // a part of stdout
    std::string err;  // a part of stderr
  } cases[] = {
      {"group show ENGINEERING", {}, 0, "eventual members  2", ""},
      {"group show NOPE", {}, 1, "", "zqgroups: NOPE is not a valid group name. (code 30004)"},
      {"--domain down group show ENGINEERING", {}, 4, "", "(code 30006)"},
      {"--domain nowhere group show ENGINEERING", {}, 3, "", "nowhere is not a valid domain."},
      {"group members ENGINEERING", {}, 0, "BJONES\n", ""},
      {"group members ENGINEERING --eventual", {}, 0, "BJONES\nJSmith\n", ""},
      {"group owners ENGINEERING", {}, 0, "JSmith\n", ""},
      {"group contacts PLATFORM", {}, 0, "JSmith\n", ""},
      {"group subgroups ENGINEERING", {}, 0, "PLATFORM\n", ""},
      {"group supergroups DIAMOND_A --eventual", {}, 0, "DIAMOND_B\nDIAMOND_C\nDIAMOND_D\n", ""},
      {"group find DIAMOND_*", {}, 0, "DIAMOND_A\nDIAMOND_B\n", ""},
      {"group top", {}, 0, "ENGINEERING\n", ""},
      {"worker show BJONES", {}, 0, "Bob Jones", ""},
      {"worker show NOBODY", {}, 1, "", "(code 30005)"},
      {"worker groups BJONES --as member", {}, 0, "ENGINEERING\nPLATFORM\n", ""},
      {"worker groups JSMITH --as owner", {}, 0, "ENGINEERING\n", ""},
      {"worker find --last-name Jon*", {}, 0, "AJONES\nBJONES\n", ""},
      {"domains", {}, 0, "kes\nziz9\n", ""},
      {"why BJONES ENGINEERING", {}, 0,
       "ENGINEERING (lists BJONES directly)\nENGINEERING <- PLATFORM (lists BJONES directly)\n", ""},
      {"why AJONES DIAMOND_D", {}, 1, "AJONES is not a member of DIAMOND_D.", ""},
      {"no-such-command", {}, 2, "", ""},
      {"group", {}, 2, "", ""},
      {"member add PLATFORM AJONES", {}, 2, "", "--as USER"},
      {"member add PLATFORM AJONES --as JSMITH", {}, 2, "", "no password"},
      {"member add PLATFORM AJONES --as JSMITH", {"ZQGROUPS_PASSWORD=wrong"}, 3, "",
       "access refused for JSMITH"},
      {"owner add ENGINEERING BJONES --as BJONES", {"ZQGROUPS_PASSWORD=bjones-secret"}, 3, "",
       "Insufficient privilege or group protection violation. (code 30035)"},
      {"member add NOPE AJONES" + asJSmith, {}, 1, "", "(code 30004)"},
      {"--domain ziz9 group set ENGINEERING --mail-aliased on" + asJSmith, {}, 5, "", "(code 10061)"},
      {"group set ENGINEERING" + asJSmith, {}, 2, "", "give one of"},
      {"request 999999", {}, 1, "", "No such change request: 999999. (code 30103)"},
      {"log --entry 999999", {}, 1, "", "(code 30103)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun run = Cli(c.args, c.env);
    EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.out));
    EXPECT_THAT(run.err, HasSubstr(c.err));
  }
}

TEST_F(ZqgroupsCliTest, ChangesLandAndShowInTheLog) {
  const std::string as = std::string(" --as JSMITH --password-file ") + kPasswordFile;
  const CliRun add = Cli("--json member add PLATFORM AJONES" + as);
  ASSERT_EQ(add.exit, 0) << add.err;
  const auto doc = nlohmann::json::parse(add.out);
  EXPECT_EQ(doc["result"], 1);
  EXPECT_EQ(doc["status"]["code"], 1);
  const long number = doc["request"];
  EXPECT_GT(number, 0);
  EXPECT_THAT(Cli("group members ENGINEERING --eventual").out, HasSubstr("AJONES"));
  EXPECT_THAT(Cli("why AJONES ENGINEERING").out, HasSubstr("ENGINEERING <- PLATFORM"));
  EXPECT_THAT(Cli("log PLATFORM").out, HasSubstr("#" + std::to_string(number) + " "));
  EXPECT_THAT(Cli("log --entry " + std::to_string(number)).out, HasSubstr("ADD MEMBER PLATFORM AJONES"));
  const auto request = nlohmann::json::parse(Cli("--json request " + std::to_string(number)).out);
  EXPECT_EQ(request["outcome"]["code"], 1);

  // The password from the environment works as well as from a file.
  const CliRun remove = Cli("member remove PLATFORM AJONES --as JSMITH", {"ZQGROUPS_PASSWORD=jsmith-secret"});
  EXPECT_EQ(remove.exit, 0) << remove.err;

  const CliRun created = Cli("group create CLI_NEW --parent ENGINEERING" + as);
  ASSERT_EQ(created.exit, 0) << created.err;
  EXPECT_THAT(Cli("group subgroups ENGINEERING").out, HasSubstr("CLI_NEW"));
  EXPECT_EQ(Cli("group set CLI_NEW --description Made,by-the-tool" + as).exit, 0);
  EXPECT_THAT(Cli("group show CLI_NEW").out, HasSubstr("Made,by"));
  EXPECT_EQ(Cli("group set CLI_NEW --mail-aliased on" + as).exit, 0);
  EXPECT_EQ(Cli("group rename CLI_NEW CLI_RENAMED" + as).exit, 0);
  EXPECT_THAT(Cli("group subgroups ENGINEERING").out, HasSubstr("CLI_RENAMED"));
  const CliRun deleted = Cli("group delete CLI_RENAMED" + as);
  EXPECT_EQ(deleted.exit, 0) << deleted.out << deleted.err;
  EXPECT_EQ(Cli("group show CLI_RENAMED").exit, 1);
}

TEST_F(ZqgroupsCliTest, DryRunChecksAndSendsNothing) {
  const std::string as = std::string(" --as JSMITH --password-file ") + kPasswordFile;
  const size_t logged = Cli("log PLATFORM").out.size();
  const CliRun dry = Cli("--json member add PLATFORM AJONES --dry-run" + as);
  ASSERT_EQ(dry.exit, 0) << dry.err;
  const auto doc = nlohmann::json::parse(dry.out);
  EXPECT_EQ(doc["dry_run"], true);
  EXPECT_EQ(doc["record"], "00001,JSMITH,<token>,ADD,MEMBER,PLATFORM,AJONES");
  EXPECT_EQ(Cli("log PLATFORM").out.size(), logged);
  EXPECT_THAT(Cli("group members PLATFORM").out, testing::Not(HasSubstr("AJONES")));
  // A dry run still runs the checks.
  EXPECT_EQ(Cli("member add PLATFORM BJONES --dry-run" + as).exit, 3);
}

TEST_F(ZqgroupsCliTest, EverySubcommandHasAnExample) {
  for (const char* command :
       {"group show", "group members", "group owners", "group contacts", "group subgroups",
        "group supergroups", "group find", "group top", "group create", "group delete",
        "group rename", "group set", "worker show", "worker groups", "worker find", "domains",
        "why", "member add", "member remove", "owner add", "owner remove", "contact add",
        "contact remove", "subgroup add", "subgroup remove", "subgroup delete", "log", "request",
        "usage watch"}) {
    SCOPED_TRACE(command);
    const CliRun help = Cli(std::string(command) + " --help");
    EXPECT_EQ(help.exit, 0);
    EXPECT_THAT(help.out, HasSubstr("Example"));
  }
}

TEST_F(ZqgroupsCliTest, PasswordFromTheTerminalIsNotEchoed) {
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    unsetenv("ZQGROUPS_PASSWORD");
    execl(ZQ_CLI_BINARY, ZQ_CLI_BINARY, "group", "set", "PLATFORM", "--exchange-sync", "on",
          "--as", "JSMITH", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  auto readUntil = [&](const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buffer[256];
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{terminal, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = read(terminal, buffer, sizeof(buffer));
      if (n <= 0) break;
      seen.append(buffer, n);
    }
    return seen.find(text) != std::string::npos;
  };
  ASSERT_TRUE(readUntil("Password for JSMITH: ")) << seen;
  ASSERT_EQ(write(terminal, "jsmith-secret\n", 14), 14);
  EXPECT_TRUE(readUntil("completed.")) << seen;
  EXPECT_THAT(seen, testing::Not(HasSubstr("jsmith-secret")));
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);  // still waiting for input: fail, never hang
      waitpid(pid, &status, 0);
    }
  }
  close(terminal);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ZqgroupsCliTest, UsageWatchReceivesTheReportsOfThisMachine) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(ZQ_CLI_BINARY, ZQ_CLI_BINARY, "--json", "usage", "watch", "--count", "1",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Until the watcher has bound its socket, reports go nowhere: ask again
  // with fresh objects (each reports once per group) until one arrives.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    CZQGroupUM group(u"engineering");
    group.GetDescription();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n > 0) line.append(buffer, n);
  }
  int status = 0;
  if (line.find('\n') == std::string::npos) kill(pid, SIGKILL);  // never hang
  waitpid(pid, &status, 0);
  close(out[0]);
  ASSERT_NE(line.find('\n'), std::string::npos);
  const auto report = nlohmann::json::parse(line.substr(0, line.find('\n')));
  EXPECT_EQ(report["zqgroupname"], "ENGINEERING");
  EXPECT_EQ(report["class"], "ZQGroupUM");
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

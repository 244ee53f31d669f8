// The zqgroups tool end to end: a real directory, the real administration
// server, the tool run as a user runs it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zqgroups/zqgroups.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admin_server_process.h"
#include "fake_admin_server.h"
#include "shell_command.h"
#include "slapd_server.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;

// exit stays -1 when the tool did not exit normally, for instance when it was killed by a signal.
// out and err hold everything written to each stream.
struct CliRun {
  int exit = -1;
  std::string out, err;
};

// Reads everything from `fd` until it closes.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  // A read error ends the text just as end of file does.
  for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
  return text;
}

// Splits at any whitespace, so no argument passed through Cli can contain a blank. That is why the
// descriptions below use commas or hyphens instead of blanks.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Runs zqgroups with `args` (split at blanks), extra environment and
// `input` on its stdin (a pipe, never a terminal).
CliRun Cli(const std::string& args, const std::vector<std::string>& env = {},
           const std::string& input = "") {
  // Three pipes: the tool's stdin, written by the test, and its stdout and stderr, read by it.
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child keeps only its own ends. The tool then sees end of input once the feeder closes
    // in[1], and the parent's reads end when the tool exits.
    close(in[1]);
    close(out[0]);
    close(err[0]);
    // Cleared first so that a password in the test's own environment never reaches a case. The
    // case's entries are put afterwards, so a case can set it again.
    unsetenv("ZQGROUPS_PASSWORD");
    // putenv keeps the pointer itself, and env stays alive in the child until execv replaces the
    // image.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<std::string> words = Words(args);
    // argv[0] is the tool's path, which execv also uses to find the program.
    words.insert(words.begin(), ZQ_CLI_BINARY);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // After setsid the child has no controlling terminal at all, so it cannot even open one to
    // prompt on.
    setsid();  // no terminal: the tool must not prompt
    execv(argv[0], argv.data());
    // 127 reports a failed exec, as a shell does.
    _exit(127);
  }
  // The parent closes the child's ends, or its own reads would never see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Feeding input on its own thread stops a large input from blocking while the tool waits for its
  // stdout to be drained. Closing in[1] gives the tool end of input, and a failed write stops the
  // feeding early.
  std::thread feeder([&] {
    for (size_t sent = 0; sent < input.size();) {
      const ssize_t n = write(in[1], input.data() + sent, input.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    close(in[1]);
  });
  CliRun run;
  // stderr is drained on a second thread. If the tool filled one pipe while the test blocked on
  // the other, both would wait forever.
  std::thread errors([&] { run.err = ReadAll(err[0]); });
  run.out = ReadAll(out[0]);
  errors.join();
  feeder.join();
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A normal exit gives its status, and anything else gives -1.
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The suite shares one administration server and its directory, from SetUpTestSuite to
// TearDownTestSuite. Tests that change the directory work on groups they create, named CLI_, or
// undo their own changes.
class ZqgroupsCliTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new zqtest::AdminServerProcess();
    std::string error;
    // A server that does not start aborts the setup with its error text.
    ASSERT_TRUE(server_->Start(&error)) << error;
    // A secret: readable by its owner only, in the build tree, removed after.
    const int fd = mkstemp(kPasswordFile);
    ASSERT_GE(fd, 0);
    // 14 bytes: the password and its newline.
    ASSERT_EQ(write(fd, "jsmith-secret\n", 14), 14);
    close(fd);
  }
  static void TearDownTestSuite() {
    unlink(kPasswordFile);
    delete server_;
    server_ = nullptr;
  }
  // A mutable array, not a string literal, because mkstemp rewrites it. Being inline, it needs no
  // definition outside the class.
  static inline char kPasswordFile[] = "zq-cli-test-password.XXXXXX";
  static zqtest::AdminServerProcess* server_;
};

zqtest::AdminServerProcess* ZqgroupsCliTest::server_ = nullptr;

TEST_F(ZqgroupsCliTest, CommandsAndExitCodes) {
  // The leading blank lets it be appended to any argument string. The password comes from the file
  // made in SetUpTestSuite.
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
      {"--version", {}, 0, "zqgroups " ZQ_PROJECT_VERSION "\n", ""},
      {"gropu show ENGINEERING", {}, 2, "", "zqgroups: unknown command 'gropu'; did you mean 'group'?\n"},
      {"--json --domain kes gropu", {}, 2, "", "did you mean 'group'?"},
      {"group shwo ENGINEERING", {}, 2, "", "unknown command 'shwo'; did you mean 'show'?"},
      {"memebr add PLATFORM AJONES", {}, 2, "", "did you mean 'member'?"},
      {"frobnicate", {}, 2, "", "zqgroups: unknown command 'frobnicate'\n"},
      {"worker groups BJONES --relation eventual", {}, 0, "ENGINEERING\nPLATFORM\n", ""},
      {"worker groups JSMITH --relation owner", {}, 0, "ENGINEERING\n", ""},
      {"worker groups BJONES --relation nope", {}, 2, "", ""},
      {"group list --unit hierarchy", {}, 0, "CYCLE_1\nCYCLE_2\nDIAMOND_A\nDIAMOND_B\nDIAMOND_C\nDIAMOND_D\n", ""},
      {"group show ENGINEERING", {}, 0, "owners            1  (JSmith)\n", ""},
      {"group show PLATFORM", {}, 0, "contacts          1  (JSmith)\n", ""},
      {"member add ENGINEERING AJONES --as BJONES", {"ZQGROUPS_PASSWORD=bjones-secret"}, 3, "",
       "(code 30035)\nonly an owner, a contact or an administrator of ENGINEERING may add members\n"},
      {"owner remove ENGINEERING JSMITH --as BJONES", {"ZQGROUPS_PASSWORD=bjones-secret"}, 3, "",
       "only an owner or an administrator of ENGINEERING may remove owners\n"},
      {"group set ENGINEERING --description x --as BJONES", {"ZQGROUPS_PASSWORD=bjones-secret"}, 3,
       "", "only an owner or an administrator of ENGINEERING may change its settings\n"},
      {"log --entry 999999", {}, 1, "", "(code 30103)"},
  };
  // On a wrong exit code both streams are printed to show why.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun run = Cli(c.args, c.env);
    EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
    // HasSubstr with an empty string always matches, so an empty expectation leaves that stream
    // unchecked.
    EXPECT_THAT(run.out, HasSubstr(c.out));
    EXPECT_THAT(run.err, HasSubstr(c.err));
  }
}

TEST_F(ZqgroupsCliTest, ChangesLandAndShowInTheLog) {
  const std::string as = std::string(" --as JSMITH --password-file ") + kPasswordFile;
  // One change is followed from its JSON reply through membership, the why path, the log and the
  // request record. A group is then made, changed, renamed and deleted, and each step relies on
  // the one before.
  const CliRun add = Cli("--json member add PLATFORM AJONES" + as);
  ASSERT_EQ(add.exit, 0) << add.err;
  const auto doc = nlohmann::json::parse(add.out);
  EXPECT_EQ(doc["result"], 1);
  EXPECT_EQ(doc["status"]["code"], 1);
  // The request number is taken from the reply and used to find the change in the log and by the
  // request command.
  const long number = doc["request"];
  EXPECT_GT(number, 0);
  // AJONES was added to PLATFORM, a subgroup of ENGINEERING, so it shows in ENGINEERING only as an
  // eventual member.
  EXPECT_THAT(Cli("group members ENGINEERING --eventual").out, HasSubstr("AJONES"));
  EXPECT_THAT(Cli("why AJONES ENGINEERING").out, HasSubstr("ENGINEERING <- PLATFORM"));
  // The blank after the number keeps request 1 from matching #12.
  EXPECT_THAT(Cli("log PLATFORM").out, HasSubstr("#" + std::to_string(number) + " "));
  EXPECT_THAT(Cli("log --entry " + std::to_string(number)).out, HasSubstr("ADD MEMBER PLATFORM AJONES"));
  const auto request = nlohmann::json::parse(Cli("--json request " + std::to_string(number)).out);
  EXPECT_EQ(request["outcome"]["code"], 1);

  // The password from the environment works as well as from a file.
  const CliRun remove = Cli("member remove PLATFORM AJONES --as JSMITH", {"ZQGROUPS_PASSWORD=jsmith-secret"});
  // The member added above is removed here, so later tests see the fixture as before.
  EXPECT_EQ(remove.exit, 0) << remove.err;

  const CliRun created = Cli("group create CLI_NEW --parent ENGINEERING" + as);
  ASSERT_EQ(created.exit, 0) << created.err;
  EXPECT_THAT(Cli("group subgroups ENGINEERING").out, HasSubstr("CLI_NEW"));
  // The description has no blanks because Cli splits arguments at blanks.
  EXPECT_EQ(Cli("group set CLI_NEW --description Made,by-the-tool" + as).exit, 0);
  EXPECT_THAT(Cli("group show CLI_NEW").out, HasSubstr("Made,by"));
  EXPECT_EQ(Cli("group set CLI_NEW --mail-aliased on" + as).exit, 0);
  EXPECT_EQ(Cli("group rename CLI_NEW CLI_RENAMED" + as).exit, 0);
  EXPECT_THAT(Cli("group subgroups ENGINEERING").out, HasSubstr("CLI_RENAMED"));
  // --yes is given because the test runs without a terminal to confirm on.
  const CliRun deleted = Cli("group delete CLI_RENAMED --yes" + as);
  EXPECT_EQ(deleted.exit, 0) << deleted.out << deleted.err;
  // Exit 1 is the not-found code, so this shows the group is gone.
  EXPECT_EQ(Cli("group show CLI_RENAMED").exit, 1);
}

TEST_F(ZqgroupsCliTest, DryRunChecksAndSendsNothing) {
  const std::string as = std::string(" --as JSMITH --password-file ") + kPasswordFile;
  // The log's size is taken before the dry run and compared after, since any new entry would
  // lengthen it.
  const size_t logged = Cli("log PLATFORM").out.size();
  const CliRun dry = Cli("--json member add PLATFORM AJONES --dry-run" + as);
  ASSERT_EQ(dry.exit, 0) << dry.err;
  const auto doc = nlohmann::json::parse(dry.out);
  EXPECT_EQ(doc["dry_run"], true);
  // The record that would be sent is printed with its requester token shown as <token>.
  EXPECT_EQ(doc["record"], "00001,JSMITH,<token>,ADD,MEMBER,PLATFORM,AJONES");
  EXPECT_EQ(Cli("log PLATFORM").out.size(), logged);
  EXPECT_THAT(Cli("group members PLATFORM").out, testing::Not(HasSubstr("AJONES")));
  // A dry run still runs the checks.
  EXPECT_EQ(Cli("member add PLATFORM BJONES --dry-run" + as).exit, 3);
}

TEST_F(ZqgroupsCliTest, TheIntegrityKeyComesFromAFileOrTheEnvironmentNeverTheCommandLine) {
  // JSMITH's integrity key; each case is a dry run, so nothing is written.
  const std::string key = "71e25bd78f2ad4023b56c502f5f6e611";
  char keyFile[] = "zq-cli-test-key.XXXXXX";  // its owner's only, removed below
  const int fd = mkstemp(keyFile);
  ASSERT_GE(fd, 0);
  // The key and its newline are written in one call. The whole write must succeed, or the cases
  // would read a short key.
  ASSERT_EQ(write(fd, (key + "\n").data(), key.size() + 1), static_cast<ssize_t>(key.size() + 1));
  close(fd);
  const std::string add = "member add PLATFORM AJONES --as JSMITH --dry-run";
  const struct {
    std::string args;
    std::vector<std::string> env;
    int exit;
    std::string err;
  } cases[] = {
      {add + " --integrity-key " + key, {}, 2, "visible to every local user"},
      {add + " --integrity-key-file " + keyFile, {}, 0, ""},
      {add, {"ZQGROUPS_INTEGRITY_KEY=" + key}, 0, ""},
      {add, {"ZQGROUPS_INTEGRITY_KEY=00000000000000000000000000000000"}, 3, "access refused for JSMITH"},
      {add + " --integrity-key-file no-such-key-file", {}, 2, "cannot read the integrity key file no-such-key-file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun run = Cli(c.args, c.env);
    EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.err));
  }
  unlink(keyFile);
}

TEST_F(ZqgroupsCliTest, DryRunsAreRefusedAsTheChangeWouldBe) {
  // Every kind of change, refused for its credentials, its rights or what
  // it names: the dry run ends as the real command does, with the same
  // first line on stderr, and neither writes anything.
  const std::string asJSmith = std::string(" --as JSMITH --password-file ") + kPasswordFile;
  // Both environments set a password, so these cases reach the server's credential check without
  // prompting.
  const std::vector<std::string> wrongPassword{"ZQGROUPS_PASSWORD=wrong"};
  const std::vector<std::string> asBob{"ZQGROUPS_PASSWORD=bjones-secret"};
  struct Case {
    std::string args;
    std::vector<std::string> env;
    std::string input;  // the list of a sync
    int exit;
    std::string err;
  } cases[] = {
      {"member sync PLATFORM --file - --as JSMITH", wrongPassword, "AJONES\n", 3, "access refused for JSMITH"},
      {"member sync PLATFORM --file - --as JSMITH", wrongPassword, "BJONES\nJSmith\n", 3,
       "access refused for JSMITH"},
      {"member sync ENGINEERING --file - --as BJONES", asBob, "AJONES\nBJONES\nJSMITH\n", 3, "(code 30035)"},
      {"owner sync ENGINEERING --file - --as BJONES", asBob, "BJONES\n", 3, "(code 30035)"},
      {"contact sync PLATFORM --file -" + asJSmith, {}, "JSMITH\nNOBODY\n", 3,
       "NOBODY: NOBODY is not a valid username. (code 30005)"},
      {"member sync NOPE --file -" + asJSmith, {}, "AJONES\n", 1, "(code 30004)"},
      {"member sync PLATFORM --file -", {}, "AJONES\n", 2, "--as USER"},
      {"member add PLATFORM AJONES --as JSMITH", wrongPassword, "", 3, "access refused for JSMITH"},
      {"member add ENGINEERING AJONES BJONES --as BJONES", asBob, "", 3, "AJONES: Insufficient privilege"},
      {"member remove PLATFORM AJONES" + asJSmith, {}, "", 1, ""},
      {"owner add ENGINEERING NOBODY" + asJSmith, {}, "", 1, "(code 30005)"},
      {"owner add ENGINEERING BJONES --as BJONES", asBob, "", 3, "(code 30035)"},
      {"subgroup add ENGINEERING PLATFORM" + asJSmith, {}, "", 3, "(code 30029)"},
      {"subgroup remove ENGINEERING PLATFORM --as JSMITH", wrongPassword, "", 3, "access refused for JSMITH"},
      {"subgroup add NOPE EMPTY" + asJSmith, {}, "", 1, "(code 30004)"},
      {"group create CLI_NEVER --parent NOPE" + asJSmith, {}, "", 1, "(code 30004)"},
      {"group rename PLATFORM ENGINEERING" + asJSmith, {}, "", 3, "(code 30030)"},
      {"group rename PLATFORM CLI_NEVER --as JSMITH", wrongPassword, "", 3, "access refused for JSMITH"},
      {"group set ENGINEERING --description x --as BJONES", asBob, "", 3, "(code 30035)"},
      {"group set NOPE --description x" + asJSmith, {}, "", 1, "(code 30004)"},
      {"group delete ENGINEERING --as BJONES", asBob, "", 2, "not deleted (confirm on a terminal, or give --yes)"},
      {"group delete ENGINEERING --yes --as BJONES", asBob, "", 3, "(code 30035)"},
      {"group delete NOPE --yes --as JSMITH", wrongPassword, "", 3, "access refused for JSMITH"},
  };
  // Both logs are captured before the cases and compared after them. Every row is refused, so
  // neither the real runs nor the dry runs may add an entry.
  const std::string logged = Cli("log --json PLATFORM").out + Cli("log --json ENGINEERING").out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // The real command and its dry run get the same environment and the same input.
    const CliRun real = Cli(c.args, c.env, c.input);
    const CliRun dry = Cli(c.args + " --dry-run", c.env, c.input);
    EXPECT_EQ(real.exit, c.exit) << real.out << real.err;
    EXPECT_EQ(dry.exit, c.exit) << dry.out << dry.err;
    EXPECT_THAT(dry.err, HasSubstr(c.err));
    // Only the first line of stderr has to agree, since later lines may differ between the two.
    EXPECT_EQ(dry.err.substr(0, dry.err.find('\n')), real.err.substr(0, real.err.find('\n')));
  }
  EXPECT_EQ(Cli("log --json PLATFORM").out + Cli("log --json ENGINEERING").out, logged);
  // CLI_NEVER was named by one create and two renames, all refused, so it must not exist.
  EXPECT_EQ(Cli("group show CLI_NEVER").exit, 1);

  // A sync's dry run that passes every check prints the plan, as before.
  const CliRun plan = Cli("member sync PLATFORM --file - --dry-run" + asJSmith, {}, "BJONES\nJSMITH\n");
  EXPECT_EQ(plan.exit, 0) << plan.err;
  // PLATFORM lists only BJONES directly, so the list BJONES, JSMITH plans one add and no removal.
  EXPECT_EQ(plan.out, "+ JSMITH\ndry run: 1 to add, 0 to remove; nothing sent.\n");
  // One refused among several: the plan, the refusal, and the count.
  const CliRun partly = Cli("member sync PLATFORM --file - --dry-run" + asJSmith, {}, "BJONES\nNOBODY\n");
  EXPECT_EQ(partly.exit, 3);
  // NOBODY is planned as an add and then refused by the check with 30005. It counts once as an add
  // and once as refused, and the refusal makes the exit 3.
  EXPECT_EQ(partly.out, "+ NOBODY\ndry run: 1 to add, 0 to remove, 1 refused; nothing sent.\n");
  const auto doc = nlohmann::json::parse(
      Cli("--json member sync PLATFORM --file - --dry-run" + asJSmith, {}, "BJONES\nNOBODY\n").out);
  // changes[0] is the one planned add, and it carries the refusal's status.
  EXPECT_EQ(doc["changes"][0]["status"]["code"], 30005);
  EXPECT_EQ(doc["dry_run"], true);
}

TEST_F(ZqgroupsCliTest, ServerCodesPassThrough) {
  // Domain kes has its own administration server (ldapkesadm): a real one
  // that lets this machine name only BJONES, then one whose write had an
  // outcome it does not know yet.
  const std::string asJSmith = std::string(" --as JSMITH --password-file ") + kPasswordFile;
  char requesters[] = "zq-cli-requesters.XXXXXX";
  const int fd = mkstemp(requesters);
  ASSERT_GE(fd, 0);
  const std::string map = "127.0.0.0/8 BJONES\n";
  ASSERT_EQ(write(fd, map.data(), map.size()), static_cast<ssize_t>(map.size()));
  close(fd);
  {
    // Scoped to the braces, this server stops before the fake below listens on the same address
    // and port.
    zqtest::AdminServerProcess kes({"127.0.0.8:60661", "ldap://127.0.0.1:389/", {"--requesters", requesters}});
    std::string error;
    ASSERT_TRUE(kes.Start(&error)) << error;
    const CliRun refused = Cli("--domain kes member add PLATFORM AJONES" + asJSmith);
    EXPECT_EQ(refused.exit, 3) << refused.out << refused.err;
    // A requester outside the map is refused with exit 3, like any refusal, and the server's code
    // 30105 passes through unchanged.
    EXPECT_THAT(refused.err, HasSubstr("JSMITH may not be named by"));
    EXPECT_THAT(refused.err, HasSubstr("(code 30105)\n"));
    const auto doc = nlohmann::json::parse(Cli("--json --domain kes member add PLATFORM AJONES" + asJSmith).out);
    EXPECT_EQ(doc["status"]["code"], 30105);
  }
  unlink(requesters);

  // The fake answers with scripted lines, three of them for the three runs below.
  zqtest::FakeAdminServer unsettled;
  std::string error;
  ASSERT_TRUE(unsettled.Start("127.0.0.8", 60661, &error)) << error;
  const std::string reply = "0,30106,The outcome of change request 7 is not known yet; it will be settled.,";
  unsettled.Script({zqtest::AdminReply::Line(reply), zqtest::AdminReply::Line(reply),
                    zqtest::AdminReply::Line(reply)});
  const CliRun one = Cli("--domain kes member add PLATFORM AJONES" + asJSmith);
  // An outcome not known yet is neither a success nor a refusal, so it gets exit 5. The second
  // stderr line tells how to ask about it later.
  EXPECT_EQ(one.exit, 5) << one.out << one.err;
  EXPECT_EQ(one.err,
            "zqgroups: The outcome of change request 7 is not known yet; it will be settled. (code 30106)\n"
            "the server will settle it: ask again with 'zqgroups request 7'\n");
  const auto doc = nlohmann::json::parse(Cli("--json --domain kes member add PLATFORM AJONES" + asJSmith).out);
  EXPECT_EQ(doc["status"]["code"], 30106);
  // The JSON gives the request number, 7, as its own field.
  EXPECT_EQ(doc["request"], 7);
  // With a second name, the exit is still 5, and the message carries the name prefix that every
  // batch line has.
  const CliRun batch = Cli("--domain kes member add PLATFORM AJONES NOBODY" + asJSmith);
  EXPECT_EQ(batch.exit, 5) << batch.out << batch.err;
  EXPECT_THAT(batch.err, HasSubstr("zqgroups: AJONES: The outcome of change request 7 is not known yet"));
  EXPECT_THAT(batch.err, HasSubstr("ask again with 'zqgroups request 7'\n"));
}

TEST_F(ZqgroupsCliTest, SeveralPeopleOneRequestEach) {
  const std::string as = std::string(" --as JSMITH --password-file ") + kPasswordFile;
  // The owners listed at the end include JSmith, whom no row adds, so creating the group makes its
  // creator an owner.
  ASSERT_EQ(Cli("group create CLI_BULK" + as).exit, 0);
  struct Case {
    std::string args;
    std::string input;
    int exit;
    std::vector<std::string> out, err;
  } cases[] = {
      {"member add CLI_BULK AJONES BJONES NOBODY", "", 3,
       {"AJONES: Change request ", "BJONES: Change request ", "2 done, 1 refused.\n"},
       {"zqgroups: NOBODY: NOBODY is not a valid username. (code 30005)\n"}},
      {"member add CLI_BULK AJONES", "", 3, {}, {"AJONES is already a direct member of CLI_BULK. (code 30026)"}},
      {"member remove CLI_BULK --from-file -", "# who leaves\n\n  AJONES \nBJONES\n", 0,
       {"AJONES: Change request ", "2 done, 0 refused.\n"}, {}},
      {"member add CLI_BULK --from-file /nonexistent/list", "", 2, {}, {"cannot read /nonexistent/list"}},
      {"member add CLI_BULK", "", 2, {}, {"give at least one USER"}},
      {"owner add CLI_BULK BJONES --from-file -", "AJONES\n", 0, {"2 done, 0 refused.\n"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun run = Cli(c.args + as, {}, c.input);
    EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
    for (const std::string& o : c.out) EXPECT_THAT(run.out, HasSubstr(o));
    for (const std::string& e : c.err) EXPECT_THAT(run.err, HasSubstr(e));
  }
  // Empty, because the third row removed both members the first row added.
  EXPECT_EQ(Cli("group members CLI_BULK").out, "");
  // Sorted, with each name spelt as stored.
  EXPECT_EQ(Cli("group owners CLI_BULK").out, "AJONES\nBJONES\nJSmith\n");

  // A batch in JSON: one result a name.
  const CliRun json = Cli("--json member add CLI_BULK AJONES NOBODY" + as);
  EXPECT_EQ(json.exit, 3);
  const auto doc = nlohmann::json::parse(json.out);
  // results keep the order of the names, with one entry each. done and refused count them.
  ASSERT_EQ(doc["results"].size(), 2u);
  EXPECT_EQ(doc["results"][0]["name"], "AJONES");
  EXPECT_GT(doc["results"][0]["request"].get<long>(), 0);
  EXPECT_EQ(doc["results"][1]["status"]["code"], 30005);
  EXPECT_EQ(doc["done"], 1);
  EXPECT_EQ(doc["refused"], 1);

  // Names are shown as stored, in every command.
  EXPECT_EQ(Cli("member add CLI_BULK jsmith" + as).exit, 0);
  // The tool was given jsmith but prints JSmith, the stored spelling.
  EXPECT_EQ(Cli("why jsmith CLI_BULK").out, "CLI_BULK (lists JSmith directly)\n");
  // A server that cannot be reached is no refusal: its own exit code.
  EXPECT_EQ(Cli("--domain ziz9 member add ENGINEERING AJONES BJONES" + as).exit, 5);
}

TEST_F(ZqgroupsCliTest, SyncMakesTheListExactlyTheFile) {
  const std::string as = std::string(" --as JSMITH --password-file ") + kPasswordFile;
  ASSERT_EQ(Cli("group create CLI_SYNC" + as).exit, 0);
  ASSERT_EQ(Cli("member add CLI_SYNC JSMITH" + as).exit, 0);
  // A comment, a lowercase name, a blank line and a duplicate. The plan has each name once and
  // keeps bjones as typed. Against the one member JSmith, that is 2 to add and 1 to remove.
  const std::string list = "# the team\nAJONES\nbjones\n\nAJONES\n";
  const size_t logged = Cli("log CLI_SYNC").out.size();

  const CliRun dry = Cli("member sync CLI_SYNC --file - --dry-run" + as, {}, list);
  EXPECT_EQ(dry.exit, 0) << dry.err;
  EXPECT_EQ(dry.out, "+ AJONES\n+ bjones\n- JSmith\ndry run: 2 to add, 1 to remove; nothing sent.\n");
  // The dry run leaves the log and the members untouched.
  EXPECT_EQ(Cli("log CLI_SYNC").out.size(), logged);
  EXPECT_EQ(Cli("group members CLI_SYNC").out, "JSmith\n");

  const CliRun sync = Cli("member sync CLI_SYNC --file -" + as, {}, list);
  EXPECT_EQ(sync.exit, 0) << sync.err;
  EXPECT_THAT(sync.out, StartsWith("+ AJONES\n+ bjones\n- JSmith\n"));
  EXPECT_THAT(sync.out, HasSubstr("3 done, 0 refused."));
  // Adds go first.
  EXPECT_LT(sync.out.find("AJONES: Change request"), sync.out.find("JSmith: Change request"));
  // The stored spelling comes back as BJONES, though bjones was given.
  EXPECT_EQ(Cli("group members CLI_SYNC").out, "AJONES\nBJONES\n");

  const CliRun again = Cli("member sync CLI_SYNC --file -" + as, {}, list);
  EXPECT_EQ(again.exit, 0);
  // A second run finds nothing to change, and its count line has no dry-run wording.
  EXPECT_EQ(again.out, "0 to add, 0 to remove.\n");

  // Owners and contacts the same way; a refused add is reported, exit 3.
  const CliRun owners = Cli("owner sync CLI_SYNC --file -" + as, {}, "JSMITH\nNOBODY\n");
  EXPECT_EQ(owners.exit, 3);
  // JSMITH already owns the group as its creator, so only NOBODY is planned, and it is refused.
  EXPECT_THAT(owners.out, StartsWith("+ NOBODY\n0 done, 1 refused."));
  EXPECT_THAT(owners.err, HasSubstr("NOBODY is not a valid username."));
  const auto doc = nlohmann::json::parse(Cli("--json contact sync CLI_SYNC --file - --dry-run" + as, {}, "AJONES\n").out);
  EXPECT_EQ(doc["changes"][0]["name"], "AJONES");
  EXPECT_EQ(doc["changes"][0]["change"], "add");
  // An unreadable list file is a usage error, exit 2. An unknown group is exit 1.
  EXPECT_EQ(Cli("member sync CLI_SYNC --file /nonexistent" + as).exit, 2);
  EXPECT_EQ(Cli("member sync NOPE --file -" + as, {}, "AJONES\n").exit, 1);
}

TEST_F(ZqgroupsCliTest, MembershipsThatEnd) {
  const std::string as = std::string(" --as JSMITH --password-file ") + kPasswordFile;
  ASSERT_EQ(Cli("group create CLI_ENDS" + as).exit, 0);
  struct Case {
    std::string args;
    // A date on its own means the end of that day in UTC, so 2099-03-31 becomes
    // 2099-03-31T23:59:59Z. A past end or unreadable text gives exit 2, the past end with code
    // 30049. --until is refused for owners, and --expiring can't be combined with --eventual.
    int exit;
    std::string out, err;
  } cases[] = {
      {"member add CLI_ENDS AJONES --until 2099-03-31", 0, "Change request ", ""},
      {"member add CLI_ENDS BJONES JSMITH --until 2099-01-01T12:00:00Z", 0, "2 done, 0 refused.", ""},
      {"member add CLI_ENDS AJONES --until 2001-01-01", 2, "", "2001-01-01T23:59:59Z has passed. (code 30049)"},
      {"member add CLI_ENDS AJONES --until soon", 2, "", "soon is not a valid end of membership"},
      {"group members CLI_ENDS --expiring", 0,
       "AJONES 2099-03-31T23:59:59Z\nBJONES 2099-01-01T12:00:00Z\nJSmith 2099-01-01T12:00:00Z\n", ""},
      {"group members CLI_ENDS --expiring --eventual", 2, "", ""},
      {"owner add CLI_ENDS AJONES --until 2099-03-31", 2, "", "--until"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Rows that start with "group" are reads and get no credentials, and every other row gets them
    // appended. rfind from position 0 works as a prefix test.
    const CliRun run = Cli(c.args + (c.args.rfind("group", 0) == 0 ? "" : as));
    EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.out));
    EXPECT_THAT(run.err, HasSubstr(c.err));
  }
  // The log records the end in compact UTC form: the end of 2099-03-31 is written 20990331235959Z.
  EXPECT_EQ(Cli("log CLI_ENDS").out.find("MEMBER_UNTIL CLI_ENDS AJONES 20990331235959Z") != std::string::npos, true);
  const auto doc = nlohmann::json::parse(Cli("--json group members CLI_ENDS --expiring").out);
  ASSERT_EQ(doc["members"].size(), 3u);
  EXPECT_EQ(doc["members"][0]["name"], "AJONES");
  EXPECT_EQ(doc["members"][0]["until"], "2099-03-31T23:59:59Z");
}

TEST_F(ZqgroupsCliTest, DeletingAGroupInUseNeedsConfirmation) {
  const std::string as = std::string(" --as JSMITH --password-file ") + kPasswordFile;
  ASSERT_EQ(Cli("group create CLI_GONE" + as).exit, 0);
  ASSERT_EQ(Cli("member add CLI_GONE BJONES" + as).exit, 0);
  // Without a terminal, a group in use is not deleted. The exit is 2, and the message gives its
  // member and link counts.
  const CliRun refused = Cli("group delete CLI_GONE" + as);
  EXPECT_EQ(refused.exit, 2);
  EXPECT_THAT(refused.err, HasSubstr("CLI_GONE has 1 direct member(s) and 0 link(s); not deleted"));
  EXPECT_EQ(Cli("group show CLI_GONE").exit, 0);

  // On a terminal the tool asks; "n" keeps the group, "y" deletes it.
  for (const char* answer : {"n\n", "y\n"}) {
    SCOPED_TRACE(answer);
    int terminal = -1;
    // forkpty gives the child a terminal of its own, so the tool asks instead of refusing.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The password comes from the file, so the only prompt is the confirmation.
      execl(ZQ_CLI_BINARY, ZQ_CLI_BINARY, "group", "delete", "CLI_GONE", "--as", "JSMITH",
            "--password-file", kPasswordFile, static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool answered = false;
    char buffer[256];
    for (;;) {
      // Polls every 100 ms until the terminal closes, that is, until a read returns 0 or fails
      // after the tool ends, or until 20 s pass.
      pollfd p{terminal, POLLIN, 0};
      if (std::chrono::steady_clock::now() > deadline) break;
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = read(terminal, buffer, sizeof(buffer));
      if (n <= 0) break;
      seen.append(buffer, n);
      if (!answered && seen.find("[y/N]") != std::string::npos) {
        // Two bytes: the letter and its newline.
        ASSERT_EQ(write(terminal, answer, 2), 2);
        answered = true;
      }
    }
    int status = 0;
    // A child still running at the deadline is killed, so the test cannot hang.
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    close(terminal);
    EXPECT_TRUE(answered) << seen;
    // Answering y deletes with exit 0. Answering n keeps the group with exit 2, the same code as
    // the refusal without a terminal.
    EXPECT_EQ(WEXITSTATUS(status), answer[0] == 'y' ? 0 : 2) << seen;
    if (answer[0] == 'n') {
      // A "no" is taken as one: said plainly, without the advice for no terminal.
      EXPECT_THAT(seen, HasSubstr("zqgroups: CLI_GONE not deleted."));
      EXPECT_THAT(seen, testing::Not(HasSubstr("confirm on a terminal")));
    }
    // The n pass runs first and leaves the group in place, so the y pass has a group to delete.
    EXPECT_EQ(Cli("group show CLI_GONE").exit, answer[0] == 'y' ? 1 : 0);
  }

  // --yes deletes without asking; an empty group needs no confirmation.
  ASSERT_EQ(Cli("group create CLI_GONE" + as).exit, 0);
  // The group is made twice more: once to show --yes deleting a group in use, and once empty,
  // deleted with neither --yes nor a terminal.
  ASSERT_EQ(Cli("member add CLI_GONE BJONES" + as).exit, 0);
  EXPECT_EQ(Cli("group delete CLI_GONE --yes" + as).exit, 0);
  ASSERT_EQ(Cli("group create CLI_GONE" + as).exit, 0);
  EXPECT_EQ(Cli("group delete CLI_GONE" + as).exit, 0);
}

TEST_F(ZqgroupsCliTest, TreesOfTheHierarchy) {
  struct Case {
    std::string args;
    int exit;
    // Without --up the tree goes down to subgroups, and with --up it goes up to supergroups. A
    // group reached along two paths is shown under each. A group met again on its own path is
    // marked (loop) and not expanded. A lowercase name is printed as stored, and a negative depth
    // is exit 2.
    std::string out;
  } cases[] = {
      {"group tree ENGINEERING", 0, "ENGINEERING\n└── PLATFORM\n"},
      {"group tree DIAMOND_A --up", 0,
       "DIAMOND_A\n├── DIAMOND_B\n│   └── DIAMOND_D\n└── DIAMOND_C\n    └── DIAMOND_D\n"},
      {"group tree DIAMOND_A --up --depth 1", 0, "DIAMOND_A\n├── DIAMOND_B\n└── DIAMOND_C\n"},
      {"group tree CYCLE_1 --up", 0, "CYCLE_1\n└── CYCLE_2\n    └── CYCLE_1 (loop)\n"},
      {"group tree diamond_d --depth 1", 0, "DIAMOND_D\n├── DIAMOND_B\n└── DIAMOND_C\n"},
      {"group tree DIAMOND_A", 0, "DIAMOND_A\n"},
      {"group tree DIAMOND_A --up --dot", 0,
       "digraph \"DIAMOND_A\" {\n  node [shape=box];\n  \"DIAMOND_A\";\n"
       "  \"DIAMOND_B\" -> \"DIAMOND_A\";\n  \"DIAMOND_C\" -> \"DIAMOND_A\";\n"
       "  \"DIAMOND_D\" -> \"DIAMOND_B\";\n  \"DIAMOND_D\" -> \"DIAMOND_C\";\n}\n"},
      {"group tree NOPE", 1, ""},
      {"group tree ENGINEERING --depth -1", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun run = Cli(c.args);
    EXPECT_EQ(run.exit, c.exit) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
  const auto doc = nlohmann::json::parse(Cli("--json group tree DIAMOND_A --up").out);
  // children[1] is DIAMOND_C, and its one child is DIAMOND_D. There are 4 edges, one per link,
  // although DIAMOND_D is drawn twice.
  EXPECT_EQ(doc["tree"]["children"][1]["children"][0]["name"], "DIAMOND_D");
  EXPECT_EQ(doc["edges"].size(), 4u);
}

TEST_F(ZqgroupsCliTest, TheLogAsData) {
  const std::string as = std::string(" --as JSMITH --password-file ") + kPasswordFile;
  ASSERT_EQ(Cli("group create CLI_LOG" + as).exit, 0);
  ASSERT_EQ(Cli("group set CLI_LOG --description Two,words" + as).exit, 0);
  const auto add = nlohmann::json::parse(Cli("--json member add CLI_LOG AJONES" + as).out);
  // The request number from the reply is used to pick this change out of the log.
  const long number = add["request"];

  const auto entry = nlohmann::json::parse(Cli("log --entry " + std::to_string(number) + " --json").out);
  EXPECT_EQ(entry["request"], number);
  EXPECT_EQ(entry["requester"], "JSMITH");
  EXPECT_EQ(entry["verb"], "ADD");
  EXPECT_EQ(entry["object"], "MEMBER");
  EXPECT_EQ(entry["groups"], nlohmann::json::array({"CLI_LOG"}));
  EXPECT_EQ(entry["fields"], nlohmann::json::array({"CLI_LOG", "AJONES"}));
  EXPECT_EQ(entry["outcome"]["code"], 1);
  EXPECT_EQ(entry["outcome"]["text"], "Change request " + std::to_string(number) + " completed.");
  // The time is given in UTC, as the trailing Z shows.
  EXPECT_THAT(entry["time"].get<std::string>(), testing::MatchesRegex("[0-9-]+T[0-9:]+Z"));

  const auto log = nlohmann::json::parse(Cli("--json log CLI_LOG").out);
  // Three entries, oldest first: the create, the description and the add.
  ASSERT_EQ(log["entries"].size(), 3u);
  EXPECT_EQ(log["entries"][0]["verb"], "CREATE");
  EXPECT_EQ(log["entries"][0]["groups"], nlohmann::json::array({"CLI_LOG"}));
  EXPECT_EQ(log["entries"][1]["object"], "DESCRIPTION");
  // The description given as Two,words reads Two words in the log entry, because a comma separates
  // the record's fields.
  EXPECT_EQ(log["entries"][1]["fields"][1], "Two words");
  EXPECT_EQ(log["entries"][2]["request"], number);
}

TEST_F(ZqgroupsCliTest, FollowPrintsNewEntriesAsTheyAreLogged) {
  const std::string as = std::string(" --as JSMITH --password-file ") + kPasswordFile;
  ASSERT_EQ(Cli("group create CLI_FOLLOW" + as).exit, 0);
  // The first run follows the whole log and the second only CLI_FOLLOW. Either way, the last two
  // entries printed must be this test's add and remove.
  for (const char* args : {"--json log --follow --count 2 --interval 0.2",
                           "--json log CLI_FOLLOW --follow --count 3 --interval 0.2"}) {
    SCOPED_TRACE(args);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::vector<std::string> words = Words(args);
      words.insert(words.begin(), ZQ_CLI_BINARY);
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    // The follower must be looking before the changes are made; it looks
    // at least every 0.2 s, and each change is answered only once logged.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(Cli("member add CLI_FOLLOW AJONES" + as).exit, 0);
    ASSERT_EQ(Cli("member remove CLI_FOLLOW AJONES" + as).exit, 0);
    std::string text;
    // The pipe is made non-blocking so the loop can check between reads whether the follower has
    // exited.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
      char buffer[4096];
      const ssize_t n = read(out[0], buffer, sizeof(buffer));
      if (n > 0) text.append(buffer, n);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);  // never hang
      waitpid(pid, &status, 0);
    }
    char buffer[4096];
    // Whatever was still in the pipe after the exit is read too. With every write end closed, read
    // returns 0 and ends the loop.
    for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    std::vector<nlohmann::json> entries;
    std::istringstream lines(text);
    // The follower prints one JSON document per line.
    for (std::string line; std::getline(lines, line);) entries.push_back(nlohmann::json::parse(line));
    ASSERT_GE(entries.size(), 2u) << text;
    EXPECT_EQ(entries[entries.size() - 2]["verb"], "ADD");
    EXPECT_EQ(entries.back()["verb"], "DELETE");
    EXPECT_EQ(entries.back()["groups"], nlohmann::json::array({"CLI_FOLLOW"}));
  }
}

TEST_F(ZqgroupsCliTest, NamespacesThatCannotBeMadeAreExplained) {
  // An unshare that fails as it does in a chroot or a locked-down container:
  // its own error is shown, and the fix that applies.
  const bool root = getuid() == 0;
  struct Case {
    std::string error;  // what unshare says
    std::string fix;    // a part of the advice
  } cases[] = {
      {"unshare: cannot change root filesystem propagation: Invalid argument", "mount --rbind / /"},
      {"unshare: unshare failed: Operation not permitted",
       root ? "--cap-add SYS_ADMIN" : "allow unprivileged user namespaces"},
  };
  char dir[] = "zq-cli-no-unshare.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string stub = std::string(dir) + "/unshare";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // The stub prints the case's error and fails. It is first in PATH, so it is found before the
    // system's unshare.
    std::ofstream(stub) << "#!/bin/sh\necho '" << c.error << "' >&2\nexit 1\n";
    chmod(stub.c_str(), 0700);
    const std::string path = "PATH=" + std::string(dir) + ":/usr/sbin:/usr/bin:/sbin:/bin ";
    // Two modes must explain the failure: running a command, with ZQ_IN_NETNS removed from the
    // environment, and --check.
    for (const std::string& command : {"env -u ZQ_IN_NETNS " + path + ZQ_NETNS_RUN + " /etc/hosts true 2>&1",
                                       "env " + path + ZQ_NETNS_RUN + " --check 2>&1"}) {
      SCOPED_TRACE(command);
      const zqtest::CommandRun run = zqtest::RunCommand(command);
      EXPECT_EQ(run.exit, 1);
      EXPECT_THAT(run.output, HasSubstr("cannot make a private network and mount namespace"));
      // Only the text after the first ": " must appear, so the check does not depend on how the
      // wrapper prefixes unshare's message.
      EXPECT_THAT(run.output, HasSubstr(c.error.substr(c.error.find(": ") + 2)));
      EXPECT_THAT(run.output, HasSubstr(c.fix));
    }
  }
  unlink(stub.c_str());
  rmdir(dir);
  // With the normal PATH the check passes, so the failures above came from the stub.
  EXPECT_EQ(zqtest::RunCommand(std::string(ZQ_NETNS_RUN) + " --check").exit, 0);
}

TEST_F(ZqgroupsCliTest, BashCompletesCommandsOptionsAndGroups) {
  struct Case {
    std::string words;
    std::string completions;
  } cases[] = {
      {"zqgroups gr", "group"},
      {"zqgroups group tr", "tree"},
      {"zqgroups member s", "sync"},
      {"zqgroups member add PLATFORM AJONES --un", "--until"},
      {"zqgroups worker groups BJONES --relation ev", "eventual"},
      {"zqgroups --json group show DIAMOND_", "DIAMOND_A DIAMOND_B DIAMOND_C DIAMOND_D"},
      {"zqgroups group tree ENG", "ENGINEERING"},
      {"zqgroups group top --", "--json --domain --timeout --version --help"},
      {"zqgroups member sync PLATFORM --", "--file --as --password-file --integrity-key-file --dry-run "
                                           "--json --domain --timeout --version --help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    // The script sets COMP_WORDS, COMP_CWORD (the last word), COMP_LINE and COMP_POINT as bash
    // does on Tab, calls _zqgroups and prints COMPREPLY. The tool's directory is put first in
    // PATH.
    const std::string script =
        "source /usr/share/bash-completion/bash_completion; source " ZQ_COMPLETION_FILE "; "
        "PATH=" + std::filesystem::path(ZQ_CLI_BINARY).parent_path().string() + ":$PATH; "
        "COMP_WORDS=(" + c.words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
        "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}; _zqgroups; "
        "echo \"${COMPREPLY[*]}\"";
    // The whole script is wrapped in single quotes, so it must contain none.
    EXPECT_EQ(zqtest::RunCommand("bash -c '" + script + "' 2>&1").output, c.completions + "\n");
  }
}

// Every command of the tool.
const char* const kCommands[] = {
    "group show", "group members", "group owners", "group contacts", "group subgroups",
    "group supergroups", "group find", "group top", "group create", "group delete",
    "group rename", "group set", "worker show", "worker groups", "worker find", "domains",
    "why", "member add", "member remove", "owner add", "owner remove", "contact add",
    "contact remove", "subgroup add", "subgroup remove", "subgroup delete", "log", "request",
    "usage watch", "member sync", "owner sync", "contact sync", "group tree", "group list"};

// Runs zqgroups with `args` on a terminal of its own; everything it wrote
// there by the time it ended (or a 60 s deadline passed).
std::string OnTerminal(const std::vector<const char*>& args) {
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  // The failure comes back as text, so a caller's substring check fails and shows it.
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(ZQ_CLI_BINARY)};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{terminal, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(terminal, buffer, sizeof(buffer));
    if (n <= 0) break;  // the tool ended and the terminal closed
    seen.append(buffer, n);
  }
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);  // fail, never hang
    waitpid(pid, &status, 0);
  }
  close(terminal);
  return seen;
}

// Names alone, piped, are one a line, as the records spell them; the full
// names come in the table a terminal shows, with --full-names, and in JSON.
TEST_F(ZqgroupsCliTest, ListingsWithAndWithoutFullNames) {
  // The name column is as wide as the longest entry plus two blanks. Here the names are 6
  // characters wide, so FULL_NAME starts at column 8.
  const std::string engineering = "NAME    FULL_NAME\nBJONES  Bob Jones\nJSmith  Jane Smith\n";
  struct Case {
    std::string args;
    std::string out;  // all of stdout
  } cases[] = {
      {"group members ENGINEERING --eventual", "BJONES\nJSmith\n"},
      {"group members ENGINEERING --eventual --full-names", engineering},
      {"group members PLATFORM --full-names", "NAME    FULL_NAME\nBJONES  Bob Jones\n"},
      {"group owners ENGINEERING --full-names", "NAME    FULL_NAME\nJSmith  Jane Smith\n"},
      {"group contacts PLATFORM --full-names", "NAME    FULL_NAME\nJSmith  Jane Smith\n"},
      {"worker find --last-name Jon* --full-names", "NAME    FULL_NAME\nAJONES  Alice Jones\nBJONES  Bob Jones\n"},
      {"group members EMPTY", ""},
      {"group members EMPTY --full-names", ""},
      {"--json group members ENGINEERING --eventual",
       "{\n  \"members\": [\n    {\n      \"name\": \"BJONES\",\n      \"full_name\": \"Bob Jones\"\n    },\n"
       "    {\n      \"name\": \"JSmith\",\n      \"full_name\": \"Jane Smith\"\n    }\n  ],\n"
       "  \"status\": {\n    \"code\": 1,\n    \"text\": \"Success\"\n  }\n}\n"},
      {"--json group owners ENGINEERING --full-names",
       "{\n  \"owners\": [\n    {\n      \"name\": \"JSmith\",\n      \"full_name\": \"Jane Smith\"\n    }\n  ],\n"
       "  \"status\": {\n    \"code\": 1,\n    \"text\": \"Success\"\n  }\n}\n"},
      {"--json group members EMPTY",
       "{\n  \"members\": [],\n  \"status\": {\n    \"code\": 1,\n    \"text\": \"Success\"\n  }\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun run = Cli(c.args);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
  // --expiring and --full-names can't be combined: exit 2.
  EXPECT_EQ(Cli("group members ENGINEERING --expiring --full-names").exit, 2);
  // A terminal shows the table without being asked.
  std::string table = engineering;
  // The terminal turns each newline into \r\n, so an \r goes before every \n. at += 2 steps past
  // both the inserted \r and the \n.
  for (size_t at = 0; (at = table.find('\n', at)) != std::string::npos; at += 2) table.insert(at, "\r");
  EXPECT_THAT(OnTerminal({"group", "members", "ENGINEERING", "--eventual"}), HasSubstr(table));
}

// A list of thousands is read and written in parts: every member once, in
// order, names alone, in the table and in JSON.
TEST_F(ZqgroupsCliTest, LongListingsAreComplete) {
  // Indexes 999 and 1000 are checked below, on either side of the thousandth member.
  constexpr int kMany = 2345;
  const auto name = [](int i) {
    char text[16];
    // %05d pads to five digits, so CLIMANY00999 sorts before CLIMANY01000 as text and as a number.
    std::snprintf(text, sizeof(text), "CLIMANY%05d", i);
    return std::string(text);
  };
  std::string ldif, members, names, table = "NAME          FULL_NAME\n";
  for (int i = 0; i < kMany; ++i) {
    const std::string dn = "uid=" + name(i) + ",ou=People,o=KESTRA";
    ldif += "dn: " + dn + "\nobjectClass: inetOrgPerson\nobjectClass: zqWorker\nuid: " + name(i) +
            "\ncn: Many " + std::to_string(i) + "\ngivenName: Many\nsn: N" + std::to_string(i) + "\n\n";
    // Each person is listed under both ExplicitMember and uniqueMember.
    members += "ExplicitMember: " + dn + "\nuniqueMember: " + dn + "\n";
    names += name(i) + "\n";
    table += name(i) + "  Many " + std::to_string(i) + "\n";
  }
  ldif += "dn: cn=CLI_MANY,ou=Groups,o=KESTRA\nobjectClass: groupOfUniqueNames\nobjectClass: zqGroup\n"
          "cn: CLI_MANY\n" + members;
  char path[] = "zq-cli-many.XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, ldif.data(), ldif.size()), static_cast<ssize_t>(ldif.size()));
  close(fd);
  // The people are added directly to slapd as the root DN, not through the tool. With 2>&1
  // >/dev/null, stderr goes to the captured output and stdout is dropped.
  const zqtest::CommandRun added = zqtest::RunCommand(
      std::string("ldapadd -x -H ldap://127.0.0.1:389/ -D ") + zqtest::SlapdServer::kRootDN + " -w " +
      zqtest::SlapdServer::kRootPassword + " -f " + path + " 2>&1 >/dev/null");
  unlink(path);
  ASSERT_EQ(added.exit, 0) << added.output;

  EXPECT_EQ(Cli("group members CLI_MANY").out, names);
  // With --eventual and --full-names, each member still appears once, in order.
  EXPECT_EQ(Cli("group members CLI_MANY --eventual --full-names").out, table);
  const CliRun json = Cli("--json group members CLI_MANY");
  const nlohmann::ordered_json document = nlohmann::ordered_json::parse(json.out);
  // Serialising again in insertion order with indent 2 must reproduce stdout byte for byte, so
  // stdout holds this one document and nothing else.
  EXPECT_EQ(document.dump(2) + "\n", json.out);
  ASSERT_EQ(document["members"].size(), static_cast<size_t>(kMany));
  for (int i : {0, 999, 1000, kMany - 1}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(document["members"][i]["name"], name(i));
    EXPECT_EQ(document["members"][i]["full_name"], "Many " + std::to_string(i));
  }
}

TEST_F(ZqgroupsCliTest, EverySubcommandHasAnExample) {
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    const CliRun help = Cli(std::string(command) + " --help");
    EXPECT_EQ(help.exit, 0);
    EXPECT_THAT(help.out, HasSubstr("Example"));
  }
}

TEST_F(ZqgroupsCliTest, TheManualsCoverEveryCommandAndSetting) {
  char dir[] = "zq-cli-manual.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string source = ZQ_SOURCE_DIR;
  const std::string manual = source + "/cmake/manual.sh ";
  // Runs the manual script with its arguments and an output path in a temporary directory. It
  // returns the page's text and deletes the file.
  const auto page = [&](const std::string& arguments, const std::string& name) {
    const std::string path = std::string(dir) + "/" + name;
    const zqtest::CommandRun run = zqtest::RunCommand(manual + arguments + " " + path + " 2>&1");
    EXPECT_EQ(run.exit, 0) << run.output;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path.c_str());
    return text.str();
  };
  const std::string tool = page(std::string("tool ") + ZQ_CLI_BINARY + " " + source +
                                "/docs/man/zqgroups.1.h2m " ZQ_PROJECT_VERSION, "zqgroups.1");
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    const std::string heading = std::string(".SS \"zqgroups ") + command;
    // The heading is followed by a blank when arguments follow, or by the closing quote, so one
    // command's name can't match a longer one.
    EXPECT_TRUE(tool.find(heading + " ") != std::string::npos || tool.find(heading + "\"") != std::string::npos);
  }
  for (const char* part : {".SH ENVIRONMENT", "ZQGROUPS_PASSWORD", ".SH FILES", "zqgroups.conf",
                           ".SH \"EXIT STATUS\"", "30106", ".SH EXAMPLES", ".SH \"COMMON OPTIONS OF CHANGES\"",
                           "\\-\\-password\\-file", "\\-\\-until", "\\-\\-dry\\-run"}) {
    SCOPED_TRACE(part);
    EXPECT_THAT(tool, HasSubstr(part));
  }
  // The server's: a key for every option; examples set as examples.
  const std::string server = page("server " + zqtest::AdminServerBinary() + " " + source +
                                  "/docs/man/zqadmind.8.h2m " ZQ_PROJECT_VERSION, "zqadmind.8");
  for (const char* part : {".SH \"CONFIGURATION FILE\"", "\\fBlisten = TEXT\\fR", "\\fBldap\\-uri = TEXT\\fR",
                           "\\fBldap\\-transactions = on\\fR", ".SH EXAMPLES", "/etc/zqgroups/bind\\-password"}) {
    SCOPED_TRACE(part);
    EXPECT_THAT(server, HasSubstr(part));
  }
  EXPECT_THAT(server, testing::Not(HasSubstr("zqadmind.secret")));
  const std::string config = page("config " + source + "/packaging/zqgroups.conf.example " ZQ_PROJECT_VERSION,
                                  "zqgroups.conf.5");
  for (const char* key : {"tls", "ca_file", "admin_tls", "admin_ca_file", "admin_cert_file", "admin_key_file"}) {
    SCOPED_TRACE(key);
    // Each configuration key must open a .TP entry, bold and followed by " = ".
    EXPECT_THAT(config, HasSubstr(".TP\n\\fB" + std::string(key) + "\\fR = "));
  }
  rmdir(dir);
}

TEST_F(ZqgroupsCliTest, PasswordFromTheTerminalIsNotEchoed) {
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Without the environment variable or a password file, the terminal is the only source of the
    // password.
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
  // Had echo been on, the typed password would show in the terminal's output.
  EXPECT_THAT(seen, testing::Not(HasSubstr("jsmith-secret")));
  int status = 0;
  // The tool gets 2 s to exit after it prints completed.; if it is still waiting for input after
  // that, it is killed.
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

// The first usage report `zqgroups --json usage watch --count 1` prints,
// while `report` is run again until one arrives (until the watcher has
// bound its socket, reports go nowhere), within 20 s; `*exit` gets the
// watcher's exit status. Empty when none arrived.
std::string FirstUsageReport(const std::function<void()>& report, int* exit) {
  int out[2];
  if (pipe(out) != 0) return "";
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
  // Reads without blocking and calls report between reads, so reports repeat until the watcher's
  // first full line arrives. Each report takes some time, which paces the loop.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    report();
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n > 0) line.append(buffer, n);
  }
  int status = 0;
  // Without a full line the watcher is killed. With one, --count 1 lets it exit by itself, and
  // waitpid waits for that.
  if (line.find('\n') == std::string::npos) kill(pid, SIGKILL);  // never hang
  waitpid(pid, &status, 0);
  close(out[0]);
  *exit = WEXITSTATUS(status);
  // The first line without its newline, or empty when no full line came.
  return line.substr(0, line.find('\n') == std::string::npos ? 0 : line.find('\n'));
}

TEST_F(ZqgroupsCliTest, UsageWatchReceivesTheReportsOfThisMachine) {
  int exit = -1;
  // Fresh objects each time: each reports once per group.
  const std::string line = FirstUsageReport(
      [] {
        // The group is named in lowercase, and the report gives it as ENGINEERING.
        CZQGroupUM group(u"engineering");
        group.GetDescription();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      },
      &exit);
  ASSERT_FALSE(line.empty());
  const auto report = nlohmann::json::parse(line);
  EXPECT_EQ(report["zqgroupname"], "ENGINEERING");
  EXPECT_EQ(report["class"], "ZQGroupUM");
  EXPECT_EQ(exit, 0);
}

TEST_F(ZqgroupsCliTest, TheToolReportsItsOwnVersion) {
  int exit = -1;
  // Each run of the tool reports its read.
  const std::string line = FirstUsageReport([] { Cli("group show ENGINEERING"); }, &exit);
  ASSERT_FALSE(line.empty());
  const auto report = nlohmann::json::parse(line);
  // The tool names itself and the version it was built with in its usage report.
  EXPECT_EQ(report["appname"], "zqgroups");
  EXPECT_EQ(report["appversion"], ZQ_PROJECT_VERSION);
}

}  // namespace

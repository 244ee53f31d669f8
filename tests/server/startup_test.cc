// Start-up: a reload signal at any moment of it, the service account's
// bind, the modes of secret files and the other settings refused before
// the server starts, and the test-only fault hooks that only a test build
// has.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zqgroups/zqgroups.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admin_server_process.h"
#include "directory_environment.h"
#include "shell_command.h"
#include "slapd_server.h"
#include "test_certificates.h"
#include "unread_request.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing::HasSubstr;

// zqadmind started by the test itself, with the reload and stop signals
// blocked from before its first instruction (so that one sent at once
// waits for it), and
// with `descriptors` as its descriptor limit when given; killed when
// destroyed.
class Server {
 public:
  // The old log is removed first so Shows never finds text from an earlier run. The blocked mask
  // is inherited by the child and kept across execv, and the parent restores its own mask right
  // after fork.
  Server(const std::string& log, std::vector<std::string> arguments, rlim_t descriptors = 0) : log_(log) {
    std::filesystem::remove(log_);
    sigset_t signals, old;
    sigemptyset(&signals);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGTERM);
    // pthread_sigmask changes only the calling thread's mask; old keeps it for the restore below.
    pthread_sigmask(SIG_BLOCK, &signals, &old);
    pid_ = fork();
    if (pid_ == 0) {
      const rlimit limit{descriptors, descriptors};
      // A limit of 0 keeps the inherited limit; otherwise the soft and hard limits are set to the
      // same value.
      if (descriptors > 0) setrlimit(RLIMIT_NOFILE, &limit);
      const int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      // stdout and stderr share one appending descriptor, so Log reads both in the order written.
      dup2(fd, 1);
      dup2(fd, 2);
      arguments.insert(arguments.begin(), zqtest::AdminServerBinary());
      std::vector<char*> argv;
      for (std::string& a : arguments) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // _exit(127) is reached only if execv fails. It ends the forked copy without running the
      // test process's exit handlers.
      _exit(127);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // The child is killed and reaped so no zombie is left. pid_ is -1 once Running or Stop has
  // reaped it, so an ended server is not signalled again.
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Waits, up to 60 s, for `text` in the log after `after`; false at once
  // when the server has ended.
  bool Shows(const std::string& text, const std::string& after = "") {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      const std::string log = Log();
      // If `after` is not yet in the log, from is npos and the wait goes on. Text is searched from
      // the first occurrence of `after`, so for example "configuration reloaded" printed before
      // "listening on" does not count.
      const size_t from = after.empty() ? 0 : log.find(after);
      if (from != std::string::npos && log.find(text, from) != std::string::npos) return true;
      // Running is checked after the search, so text written just before the server exited still
      // counts.
      if (!Running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG returns 0 while the child runs, and an error also returns something other than pid_;
    // both count as still running. Once reaped, status_ keeps the raw wait status.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    status_ = status;
    pid_ = -1;
    return false;
  }
  // SIGTERM; the exit status, -1 for anything else.
  int Stop() {
    // A server already reaped by Running gives -1 here even if it exited 0; its status is then in
    // status().
    if (!Running()) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // A death by signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // This is the raw wait status, 0 until Running reaps the child; callers decode it with WIFEXITED
  // and WEXITSTATUS.
  int status() const { return status_; }

 private:
  std::string log_;
  pid_t pid_ = -1;
  int status_ = 0;
};

// It returns 1 when the add and the delete of a direct member of the platform group both succeed,
// -1 when SetAccess fails, and otherwise the library's error status code. The tests use it to show
// that requests get through.
long AddAndRemove() {
  CZQGroupUM group(u"platform");
  if (group.SetAccess(u"JSMITH", u"jsmith-secret") != 1) return -1;
  if (group.AddDirectMember(u"ajones") != 1) return group.GetErrorStatusCode();
  return group.DeleteDirectMember(u"ajones") == 1 ? 1 : group.GetErrorStatusCode();
}

class StartupTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::string(ZQ_TEST_WORK_DIR) + "/startup_test-files";
    // The work directory is emptied and recreated so each test starts without files from another.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // Its own only: the secrets written open to others, to be refused, are
    // not open to anyone here.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    // The service password, ended by a newline, is written with mode 0600 so it passes the mode
    // check that later cases break on purpose.
    password_ = Secret("password", std::string(zqtest::SlapdServer::kServicePassword) + "\n", 0600);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Secret(const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = dir_ + "/" + name;
    // The ofstream temporary is flushed and closed at the end of this statement, before chmod sets
    // the exact mode whatever the umask is.
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
    return path;
  }
  std::vector<std::string> Arguments(const std::string& uri = "ldap://127.0.0.1:389/") const {
    return {"--listen", "127.0.0.7:60660", "--ldap-uri", uri, "--bind-dn", zqtest::SlapdServer::kServiceDN,
            "--bind-password-file", password_};
  }
  // zqadmind with `arguments`, stdout and stderr together.
  static zqtest::CommandRun Zqadmind(const std::string& arguments, const std::string& environment = "") {
    // The environment text goes before the binary, so an assignment such as
    // CREDENTIALS_DIRECTORY=... applies to this one command. With no environment the line just
    // starts with a space.
    return zqtest::RunCommand(environment + " " + zqtest::AdminServerBinary() + " " + arguments + " 2>&1");
  }

  std::string dir_;
  std::string password_;
};

TEST_F(StartupTest, AReloadAtAnyMomentOfStartUpIsTakenOnceItEnds) {
  zqtest::SlapdServer* directory = zqtest::TestDirectory();
  // Each of the six runs pairs a healthy or frozen directory with a reload signal sent after 0, 5
  // or 50 ms.
  for (const bool frozen : {false, true}) {
    for (const int delayMs : {0, 5, 50}) {
      SCOPED_TRACE(std::string(frozen ? "frozen" : "healthy") + " directory, SIGHUP after " +
                   std::to_string(delayMs) + " ms");
      // SIGSTOP freezes the shared directory process before the server starts, so start-up stalls
      // on its first directory request.
      if (frozen) kill(directory->pid(), SIGSTOP);
      Server server(dir_ + "/zqadmind.log", Arguments());
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      // Even with no delay, the signal waits pending under the mask the child inherited instead of
      // reaching the server before it handles SIGHUP.
      kill(server.pid(), SIGHUP);
      if (frozen) {
        // Thawed once start-up waits on the directory.
        EXPECT_TRUE(zqtest::WaitForUnreadRequest(389));
        // SIGCONT comes only after the request is seen waiting, so the reload signal is known to
        // have landed during start-up.
        kill(directory->pid(), SIGCONT);
      }
      EXPECT_TRUE(server.Shows("listening on")) << server.Log() << " status " << server.status();
      // The reload must appear after "listening on": it is taken once start-up ends, not lost or
      // applied midway.
      EXPECT_TRUE(server.Shows("configuration reloaded", "listening on")) << server.Log();
      EXPECT_EQ(AddAndRemove(), 1);
      EXPECT_EQ(server.Stop(), 0) << server.Log();
    }
  }
}

TEST_F(StartupTest, AStopDuringStartUpEndsTheServerAtOnce) {
  zqtest::SlapdServer* directory = zqtest::TestDirectory();
  kill(directory->pid(), SIGSTOP);
  Server server(dir_ + "/zqadmind.log", Arguments());
  // Start-up waits on the frozen directory, which holds its request unread.
  EXPECT_TRUE(zqtest::WaitForUnreadRequest(389));
  kill(server.pid(), SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (server.Running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(directory->pid(), SIGCONT);
  ASSERT_FALSE(server.Running()) << server.Log();
  // SIGTERM during start-up must still end the server with exit status 0.
  EXPECT_TRUE(WIFEXITED(server.status()) && WEXITSTATUS(server.status()) == 0) << server.Log();
}

TEST_F(StartupTest, TheConnectionLimitIsFittedToTheDescriptorLimit) {
  // 1,024 descriptors: the queue (600), the workers and the rest leave 288.
  Server server(dir_ + "/zqadmind.log", Arguments(), 1024);
  ASSERT_TRUE(server.Shows("listening on")) << server.Log();
  EXPECT_THAT(server.Log(), HasSubstr("max-connections 2000 lowered to 288: the descriptor limit holds no more"));
}

TEST_F(StartupTest, ABindTheDirectoryRefusesIsAConfigurationError) {
  const std::string wrong = Secret("wrong", "not-the-password\n", 0600);
  struct Case {
    std::string bindDN, passwordFile;
  } cases[] = {{zqtest::SlapdServer::kServiceDN, wrong}, {"cn=nobody,o=KESTRA", password_}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bindDN + " " + c.passwordFile);
    const zqtest::CommandRun run = Zqadmind("--listen 127.0.0.7:60660 --ldap-uri ldap://127.0.0.1:389/ --bind-dn " +
                                            c.bindDN + " --bind-password-file " + c.passwordFile);
    EXPECT_EQ(run.exit, 2) << run.output;
    EXPECT_THAT(run.output, HasSubstr("the directory refused the bind as " + c.bindDN));
    EXPECT_THAT(run.output, HasSubstr("check bind-dn and the bind password file"));
  }
}

TEST_F(StartupTest, ADirectoryThatCannotBeReachedIsWaitedFor) {
  zqtest::SlapdServer* directory = zqtest::TestDirectory();
  directory->Kill();
  std::vector<std::string> arguments = Arguments();
  // The metrics listener serves /healthz; the health check runs with the interval this test gives.
  for (const char* a : {"--metrics-listen", "127.0.0.7:9464", "--health-interval", "0"}) arguments.push_back(a);
  Server server(dir_ + "/zqadmind.log", arguments);
  // Even though the directory is down, start-up must reach "listening on" and report the directory
  // unreachable instead of exiting.
  ASSERT_TRUE(server.Shows("listening on")) << server.Log();
  EXPECT_THAT(server.Log(), HasSubstr("the directory cannot be reached now"));
  httplib::Client http("127.0.0.7", 9464);
  const auto down = http.Get("/healthz");
  ASSERT_TRUE(down);
  EXPECT_EQ(down->status, 503);
  std::string error;
  // Restart brings the shared directory back for this health check and for later tests.
  ASSERT_TRUE(directory->Restart(&error)) << error;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (status != 200 && Clock::now() < deadline) {
    const auto health = http.Get("/healthz");
    // A failed request counts as status 0, so the loop keeps polling until 200 or the 30 s
    // deadline.
    status = health ? health->status : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 200);
  EXPECT_EQ(AddAndRemove(), 1);
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(StartupTest, SecretsOpenToOthersAndUnusableSettingsAreRefused) {
  std::string error;
  zqtest::TestCertificates ca;
  ASSERT_TRUE(zqtest::MakeTestCertificates(dir_, "admin", {"ldapadm"}, &ca, &error)) << error;
  std::ifstream keyText(ca.key);
  const std::string key((std::istreambuf_iterator<char>(keyText)), std::istreambuf_iterator<char>());
  const std::string credentials = dir_ + "/credentials";
  std::filesystem::create_directories(credentials);
  // With --check-config the binary only validates the settings and exits: 0 with "configuration is
  // valid", or 2 with the reason.
  const std::string base = "--check-config --listen 127.0.0.7:60660 --ldap-uri ldap://127.0.0.1:389/ --bind-dn " +
                           std::string(zqtest::SlapdServer::kServiceDN);
  const std::string withPassword = base + " --bind-password-file " + password_;
  const std::string badMap = Secret("bad-map", "/CN=app1 JSMITH\nsomewhere JSMITH\n", 0600);
  // The printed error must carry the control byte written as a backslash escape, not raw.
  const std::string controlMap = Secret("control-map", "/CN=app1 JS\x1b[2JMITH\n", 0600);
  struct Case {
    std::string arguments, environment;
    int exit;
    std::string output;
  } cases[] = {
      {withPassword, "", 0, "configuration is valid"},
      {base + " --bind-password-file " + Secret("p644", "x\n", 0644), "", 2,
       "the bind password file " + dir_ + "/p644 is open to its group or others (mode 0644): make it its owner's only"},
      {base + " --bind-password-file " + Secret("p640", "x\n", 0640), "", 2, "/p640 is open to its group or others (mode 0640)"},
      {base + " --bind-password-file " + Secret("p602", "x\n", 0602), "", 2, "(mode 0602)"},
      {base + " --bind-password-file " + Secret("p400", "x\n", 0400), "", 0, "configuration is valid"},
      {withPassword + " --tls-cert " + ca.certificate + " --tls-key " + Secret("k644", key, 0644), "", 2,
       "the TLS key " + dir_ + "/k644 is open to its group or others (mode 0644)"},
      {withPassword + " --tls-cert " + ca.certificate + " --tls-key " + Secret("k600", key, 0600), "", 0,
       "configuration is valid"},
      // Under the service manager the key may be a credential.
      {withPassword + " --tls-cert " + ca.certificate, "CREDENTIALS_DIRECTORY=" + credentials, 0,
       "configuration is valid"},
      {withPassword + " --tls-cert " + ca.certificate, "", 2, "--tls-cert and --tls-key go together"},
      {withPassword + " --requesters " + dir_ + "/none", "", 2, "cannot read the requester map " + dir_ + "/none"},
      {withPassword + " --requesters " + badMap, "", 2,
       badMap + ":2: not a certificate subject (/CN=...) or a network: somewhere"},
      // What the server prints has its control characters escaped.
      {withPassword + " --requesters " + controlMap, "", 2, controlMap + ":1: not a requester name: JS\\x1b[2JMITH"},
      {withPassword + " --max-connections 0", "", 2, "out of range"},
      {withPassword + " --max-connections-per-peer 0", "", 2, "out of range"},
      {withPassword + " --first-byte-timeout x", "", 2, "not a number"},
      {withPassword + " --metrics-allow everywhere", "", 2, "not a network: everywhere"},
      {withPassword + " --health-interval -1", "", 2, "out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment + " " + c.arguments);
    // The credential key is rewritten with mode 0400 before each case, so the
    // CREDENTIALS_DIRECTORY case finds one its owner only can read. The p400 case shows that owner
    // read-only passes; only group or other bits are refused.
    std::ofstream(credentials + "/tls-key") << key;
    chmod((credentials + "/tls-key").c_str(), 0400);
    const zqtest::CommandRun run = Zqadmind(c.arguments, c.environment);
    EXPECT_EQ(run.exit, c.exit) << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.output));
  }
  // A credential open to others is refused as well.
  chmod((credentials + "/tls-key").c_str(), 0644);
  const zqtest::CommandRun open = Zqadmind(withPassword + " --tls-cert " + ca.certificate,
                                           "CREDENTIALS_DIRECTORY=" + credentials);
  EXPECT_EQ(open.exit, 2);
  EXPECT_THAT(open.output, HasSubstr("the TLS key " + credentials + "/tls-key is open to its group or others"));
}

TEST_F(StartupTest, WithoutARequesterMapTheServerSaysSoOnce) {
  Server server(dir_ + "/zqadmind.log", Arguments());
  ASSERT_TRUE(server.Shows("listening on")) << server.Log();
  const std::string log = server.Log();
  const std::string line = "no requester map (--requesters): every allowed client may name every requester";
  EXPECT_THAT(log, HasSubstr(line));
  // The first and last positions coincide only if the line is written exactly once.
  EXPECT_EQ(log.find(line), log.rfind(line));
}

TEST_F(StartupTest, OnlyATestBuildMakesTheFaultsTheVariableNames) {
  struct Case {
    std::string binary;
    bool faults;
  } cases[] = {{zqtest::AdminServerBinary(), true}, {ZQ_ADMIND_WITHOUT_FAULT_HOOKS, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binary);
    // setenv comes before Start so the child inherits the variable. unsetenv runs before the
    // ASSERT, so a failed start does not leave it set for other tests.
    setenv("ZQADMIND_FAULT", "settle-pause=50", 1);
    zqtest::AdminServerProcess server({"127.0.0.7:60660", "ldap://127.0.0.1:389/", {}, c.binary});
    std::string error;
    const bool started = server.Start(&error);
    unsetenv("ZQADMIND_FAULT");
    ASSERT_TRUE(started) << error;
    EXPECT_EQ(AddAndRemove(), 1);
    // Both binaries get the same variable and must still serve requests; only the test build logs
    // the pause.
    EXPECT_EQ(server.Log().find("fault: pausing") != std::string::npos, c.faults) << server.Log();
    EXPECT_EQ(server.Stop(), 0);
  }
}

}  // namespace

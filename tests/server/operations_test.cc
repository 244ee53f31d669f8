// Running zqadmind: --check-config, metrics and health over HTTP, reload
// on SIGHUP, and the busy reply of a full queue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>
#include <zqgroups/utf8.h>
#include <zqgroups/zqgroups.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admin_client.h"
#include "admin_server_process.h"
#include "changerequest/requester_token.h"
#include "consistency.h"
#include "directory/directory_session.h"
#include "directory_environment.h"
#include "shell_command.h"
#include "slapd_server.h"
#include "unread_request.h"

namespace {

using testing::HasSubstr;

// zqadmind with `arguments` (split at blanks), stdout and stderr together.
zqtest::CommandRun Zqadmind(const std::string& arguments) {
  return zqtest::RunCommand(zqtest::AdminServerBinary() + " " + arguments + " 2>&1");
}

// Waits, up to 20 s, for `text` in the server's log.
bool LogShows(const zqtest::AdminServerProcess& server, const std::string& text, size_t from = 0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (server.Log().find(text, from) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

long AddAndRemove(const std::u16string& user) {
  CZQGroupUM group(u"platform");
  if (group.SetAccess(u"JSMITH", u"jsmith-secret") != 1) return -1;
  const long added = group.AddDirectMember(user);
  if (added != 1) return group.GetErrorStatusCode();
  return group.DeleteDirectMember(user) == 1 ? 1 : group.GetErrorStatusCode();
}

class OperationsTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = (std::filesystem::temp_directory_path() / "zq-operations-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    Write("password", std::string(zqtest::SlapdServer::kServicePassword) + "\n");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Every file its owner's only, as the server wants its secrets.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path;
  }
  // A configuration file with the settings every case needs, and `extra`.
  std::string Config(const std::string& name, const std::string& extra) {
    return Write(name, "listen = 127.0.0.7:60660\nldap-uri = ldap://127.0.0.1:389/\nbind-dn = " +
                           std::string(zqtest::SlapdServer::kServiceDN) + "\nbind-password-file = " + dir_ +
                           "/password\n" + extra);
  }

  // The options --check needs to reach the test's directory.
  std::string CheckOptions() const {
    return "--ldap-uri ldap://127.0.0.1:389/ --bind-dn " + std::string(zqtest::SlapdServer::kServiceDN) +
           " --bind-password-file " + dir_ + "/password";
  }

  std::string dir_;
};

TEST_F(OperationsTest, CheckConfigSaysWhetherTheSettingsWillDo) {
  const std::string good = Config("good.conf", "allow = 127.0.0.0/8\n");
  const std::string empty = Write("empty", "");
  const std::string unset = Write("unset.conf", "listen = 127.0.0.7:60660\n#ldap-uri = ldap://x\n");
  struct Case {
    std::string arguments;
    int exit;
    std::string output;
  } cases[] = {
      {"--check-config --config " + good, 0, "configuration is valid: " + good},
      {"--check-config --config " + unset, 2, "ldap-uri is not set: give --ldap-uri URI... or in " + unset},
      {"--check-config --config " + dir_ + "/missing.conf", 2, "cannot read the configuration file"},
      {"--check-config --config " + good + " --bind-password-file " + empty, 2,
       "the bind password file " + empty + " is empty"},
      {"--check-config --config " + good + " --bind-password-file " + dir_ + "/none", 2,
       "cannot read the bind password file"},
      {"--check-config --config " + good + " --tls-cert " + good + " --tls-key " + good, 2,
       "cannot use the certificate " + good},
      {"--check-config --config " + good + " --tls-cert " + good, 2, "--tls-cert and --tls-key go together"},
      {"--check-config --config " + good + " --metrics-listen nowhere", 2, "not an address and port"},
      {"--check-config --config " + good + " --queue-limit 0", 2, "out of range"},
      {"--check-config --config " + good + " --workers x", 2, "not a number"},
      {"--check-config --no-such-option", 2, ""},
      // The package's conffile, as installed: not filled in yet.
      {"--check-config --config " ZQ_PACKAGING_DIR "/zqadmind.conf --bind-password-file " + empty, 2,
       "ldap-uri is not set: give --ldap-uri URI... or in " ZQ_PACKAGING_DIR "/zqadmind.conf"},
      {"--config " ZQ_PACKAGING_DIR "/zqadmind.conf --ldap-uri ldap://127.0.0.1 --bind-dn cn=x "
       "--bind-password-file " + empty, 2, "is empty: write the service account's password into it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const zqtest::CommandRun run = Zqadmind(c.arguments);
    EXPECT_EQ(run.exit, c.exit) << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.output));
  }
}

TEST_F(OperationsTest, MetricsAndHealth) {
  // A check of health at every request.
  zqtest::AdminServerProcess server({"127.0.0.7:60660",
                                     "ldap://127.0.0.1:389/",
                                     {"--metrics-listen", "127.0.0.7:9464", "--health-interval", "0"}});
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  ASSERT_TRUE(LogShows(server, "metrics on 127.0.0.7:9464"));
  ASSERT_EQ(AddAndRemove(u"ajones"), 1);
  zqtest::SendRecord("00001,JSMITH,forged,ADD,MEMBER,PLATFORM,AJONES");

  httplib::Client http("127.0.0.7", 9464);
  const auto metrics = http.Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  for (const char* line : {"zqadmind_requests_total{request=\"ADD MEMBER\",code=\"1\"} 1\n",
                           "zqadmind_requests_total{request=\"DELETE MEMBER\",code=\"1\"} 1\n",
                           "zqadmind_requests_total{request=\"ADD MEMBER\",code=\"30100\"} 1\n",
                           "zqadmind_request_duration_seconds_count 3\n",
                           "zqadmind_request_duration_seconds_bucket{le=\"+Inf\"} 3\n",
                           "zqadmind_directory_errors_total 0\n", "zqadmind_queue_depth 0\n",
                           "zqadmind_busy_replies_total 0\n", "zqadmind_requests_pending 0\n",
                           "zqadmind_records_refused_total{code=\"30100\"} 1\n",
                           "# TYPE zqadmind_request_duration_seconds histogram\n"}) {
    EXPECT_THAT(metrics->body, HasSubstr(line));
  }
  const auto healthy = http.Get("/healthz");
  ASSERT_TRUE(healthy);
  EXPECT_EQ(healthy->status, 200);
  EXPECT_EQ(healthy->body, "ok\n");

  // The directory gone: unhealthy, with the reason; back: healthy again.
  zqtest::SlapdServer* directory = zqtest::TestDirectory();
  directory->Kill();
  const auto down = http.Get("/healthz");
  ASSERT_TRUE(down);
  EXPECT_EQ(down->status, 503);
  EXPECT_THAT(down->body, HasSubstr("the change log cannot be written"));
  ASSERT_TRUE(directory->Restart(&error)) << error;
  const auto back = http.Get("/healthz");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 200);
  EXPECT_EQ(http.Get("/nothing")->status, 404);
}

TEST_F(OperationsTest, HealthIsCheckedAtMostOncePerInterval) {
  // Every check writes to the directory: within the interval the answer is
  // the last check's, even with the directory gone meanwhile.
  zqtest::AdminServerProcess server({"127.0.0.7:60660",
                                     "ldap://127.0.0.1:389/",
                                     {"--metrics-listen", "127.0.0.7:9464", "--health-interval", "600"}});
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  httplib::Client http("127.0.0.7", 9464);
  const auto first = http.Get("/healthz");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  zqtest::SlapdServer* directory = zqtest::TestDirectory();
  directory->Kill();
  for (int i = 0; i < 20; ++i) {
    const auto again = http.Get("/healthz");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
  }
  ASSERT_TRUE(directory->Restart(&error)) << error;
}

TEST_F(OperationsTest, ReloadTakesNewSettingsAndRefusesBadOnes) {
  const std::string config = Config("zqadmind.conf", "allow = 127.0.0.0/8\n");
  zqtest::AdminServerProcess server({"127.0.0.7:60660", "ldap://127.0.0.1:389/", {"--config", config}});
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  ASSERT_EQ(AddAndRemove(u"ajones"), 1);

  // Loopback no longer allowed: clients are refused at once.
  Config("zqadmind.conf", "allow = 10.0.0.0/8\n");
  size_t mark = server.Log().size();
  kill(server.pid(), SIGHUP);
  ASSERT_TRUE(LogShows(server, "configuration reloaded", mark));
  EXPECT_NE(AddAndRemove(u"ajones"), 1);
  EXPECT_TRUE(LogShows(server, "refused: not an allowed network", mark));

  // A bad configuration is refused; the one in force stays.
  Config("zqadmind.conf", "allow = 127.0.0.0/8\nworkers = many\n");
  mark = server.Log().size();
  kill(server.pid(), SIGHUP);
  ASSERT_TRUE(LogShows(server, "configuration not reloaded, the old one stays: not a number", mark));
  EXPECT_NE(AddAndRemove(u"ajones"), 1);

  // Loopback again, and a setting that needs a restart is named.
  Config("zqadmind.conf", "allow = 127.0.0.0/8\nworkers = 2\n");
  mark = server.Log().size();
  kill(server.pid(), SIGHUP);
  ASSERT_TRUE(LogShows(server, "configuration reloaded; takes a restart: workers", mark));
  EXPECT_EQ(AddAndRemove(u"ajones"), 1);
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(OperationsTest, RequestsInFlightSurviveAReload) {
  zqtest::AdminServerProcess server({"127.0.0.7:60660", "ldap://127.0.0.1:389/", {"--config", Config("c.conf", "")}});
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  std::atomic<bool> done{false};
  std::atomic<int> failed{0};
  std::thread clients([&] {
    for (int i = 0; i < 20; ++i) {
      if (AddAndRemove(u"bjones") == 1 || AddAndRemove(u"ajones") != 1) ++failed;
    }
    done = true;
  });
  while (!done) {
    kill(server.pid(), SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  clients.join();
  EXPECT_EQ(failed, 0);
}

// A request as a server opens it, pending, `secondsAgo` old, taken by
// `server`, naming PLATFORM.
void OpenPendingRequest(long number, int secondsAgo, const std::string& server) {
  zqgroups::DirectorySession::Options options;
  options.uris = {"ldap://127.0.0.1:389/"};
  options.bindDN = zqtest::SlapdServer::kRootDN;
  options.password = zqtest::SlapdServer::kRootPassword;
  zqgroups::DirectorySession session(options);
  const std::time_t t = std::time(nullptr) - secondsAgo;
  std::tm utc{};
  gmtime_r(&t, &utc);
  char time[32];
  std::strftime(time, sizeof(time), "%Y%m%d%H%M%SZ", &utc);
  ASSERT_EQ(session.Add("zqRequestNumber=" + std::to_string(number) + ",ou=ChangeLog,o=KESTRA",
                        {{"objectClass", {"zqChangeRequest"}},
                         {"zqRequestNumber", {std::to_string(number)}},
                         {"zqRequestTime", {time}},
                         {"zqRequester", {"JSMITH"}},
                         {"zqRecord", {"00001,JSMITH,ADD,MEMBER,PLATFORM,AJONES"}},
                         {"zqGroupName", {"PLATFORM"}},
                         {"zqRequestState", {"pending"}},
                         {"zqServer", {server}}}),
            0)
      << session.message();
}

std::string RequestState(long number) {
  CZQGroupUM handle;
  return zqgroups::ToUtf8(handle.GetChangeLogEntry(number));
}

bool Finished(long number) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (RequestState(number).find("-> 30102 ") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST_F(OperationsTest, RequestsOfAStoppedServerAreFinishedWhileServersRun) {
  zqtest::AdminServerProcess server(
      {"127.0.0.7:60660", "ldap://127.0.0.1:389/", {"--repair-interval", "0.3", "--pending-lease", "4"}});
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  // Another server's, just opened: it may still be working on it.
  OpenPendingRequest(900001, 0, "elsewhere:60660");
  // One whose server stopped long ago: finished without any restart.
  OpenPendingRequest(900002, 600, "elsewhere:60660");
  EXPECT_TRUE(Finished(900002)) << RequestState(900002);
  EXPECT_THAT(RequestState(900001), HasSubstr("-> pending"));
  // ... until its lease has run out.
  EXPECT_TRUE(Finished(900001)) << RequestState(900001);
  EXPECT_TRUE(LogShows(server, "recovered: #900001 interrupted"));
}

TEST_F(OperationsTest, ARestartedServerFinishesItsOwnRequestsAtOnce) {
  char host[256] = "";
  gethostname(host, sizeof(host));
  OpenPendingRequest(900003, 0, std::string(host) + ":60660");  // this server's, before a restart
  OpenPendingRequest(900004, 0, std::string(host) + ":60661");  // a live peer's on this host
  zqtest::AdminServerProcess server({"127.0.0.7:60660", "ldap://127.0.0.1:389/", {"--pending-lease", "600"}});
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;  // the pass at start runs before it listens
  // Not settled from the facts: a later request (900004) names PLATFORM too.
  EXPECT_THAT(RequestState(900003), HasSubstr("-> 30102 The server stopped or lost the directory while applying this "
                                               "change and its facts cannot tell"));
  EXPECT_THAT(RequestState(900004), HasSubstr("-> pending"));
}

TEST_F(OperationsTest, ALiveServerKeepsItsRequestPastTheLease) {
  // A takes five seconds over each change (a fault made on purpose) with a
  // lease of one second, which it renews; B looks for run-out leases every
  // 0.3 s and must leave A's request alone.
  setenv("ZQADMIND_FAULT", "hold=5000", 1);
  zqtest::AdminServerProcess slow({"127.0.0.7:60660", "ldap://127.0.0.1:389/", {"--pending-lease", "1"}});
  std::string error;
  const bool started = slow.Start(&error);
  unsetenv("ZQADMIND_FAULT");
  ASSERT_TRUE(started) << error;
  zqtest::AdminServerProcess watcher(
      {"127.0.0.7:60661", "ldap://127.0.0.1:389/", {"--repair-interval", "0.3", "--pending-lease", "1"}});
  ASSERT_TRUE(watcher.Start(&error)) << error;
  const std::string record =
      "00003,JSMITH," + zqgroups::MakeRequesterToken("JSMITH") + ",SET,DESCRIPTION,PLATFORM,held";
  const std::string reply = zqtest::SendRecord(record);
  ASSERT_THAT(reply, testing::StartsWith("1,1,Change request ")) << reply;
  const long number = std::atol(reply.c_str() + std::string("1,1,Change request ").size());
  EXPECT_THAT(RequestState(number), HasSubstr("-> 1 Change request " + std::to_string(number) + " completed."));
  EXPECT_EQ(watcher.Log().find("#" + std::to_string(number) + " interrupted"), std::string::npos)
      << watcher.Log();
}

// Removes BJONES from `group` as JSMITH, through the server of `domain`
// (empty: the default one); 1 or the status.
long RemoveBjones(const std::u16string& group, const std::u16string& domain) {
  CZQGroupUM handle(group);
  if (!domain.empty()) handle.SetDomain(domain);
  if (handle.SetAccess(u"JSMITH", u"jsmith-secret") != 1) return -1;
  return handle.DeleteDirectMember(u"bjones") == 1 ? 1 : handle.GetErrorStatusCode();
}

TEST_F(OperationsTest, TwoServersChangingOneWorkerInOneChainLeaveItsEventualGroupsRight) {
  // BJONES is a direct member of ENGINEERING and of PLATFORM below it. A
  // (domain kes) removes him from ENGINEERING and, having read that
  // PLATFORM still lists him, pauses before writing; meanwhile B removes
  // him from PLATFORM, reading that ENGINEERING still lists him. Each kept
  // him in ENGINEERING's eventual members for the other's fact.
  setenv("ZQADMIND_FAULT", "settle-pause=1500", 1);
  zqtest::AdminServerProcess a({"127.0.0.8:60661", "ldap://127.0.0.1:389/", {}});
  std::string error;
  const bool started = a.Start(&error);
  unsetenv("ZQADMIND_FAULT");
  ASSERT_TRUE(started) << error;
  zqtest::AdminServerProcess b({"127.0.0.7:60660", "ldap://127.0.0.1:389/", {}});
  ASSERT_TRUE(b.Start(&error)) << error;

  std::future<long> fromEngineering = std::async(std::launch::async, [] { return RemoveBjones(u"engineering", u"kes"); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (a.Log().find("pausing") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(a.Log().find("pausing"), std::string::npos) << a.Log();
  EXPECT_EQ(RemoveBjones(u"platform", u""), 1);
  EXPECT_EQ(fromEngineering.get(), 1);
  EXPECT_THAT(zqtest::EventualMemberMismatches({u"ENGINEERING", u"PLATFORM"}), testing::IsEmpty());

  // As the fixture was.
  for (const char16_t* group : {u"engineering", u"platform"}) {
    CZQGroupUM handle(group);
    ASSERT_EQ(handle.SetAccess(u"JSMITH", u"jsmith-secret"), 1);
    EXPECT_EQ(handle.AddDirectMember(u"bjones"), 1) << handle.GetErrorStatusCode();
  }
}

TEST_F(OperationsTest, ALinkComputedFromFactsThatChangeMeanwhileIsComputedAgain) {
  // A (domain kes) links EMPTY, where AJONES is a direct member, below
  // ENGINEERING, and having read that EMPTY lists him pauses before it adds
  // him to ENGINEERING's eventual members; meanwhile B removes him from
  // EMPTY and, ENGINEERING not listing him yet, leaves it alone.
  zqtest::AdminServerProcess b({"127.0.0.7:60660", "ldap://127.0.0.1:389/", {}});
  std::string error;
  ASSERT_TRUE(b.Start(&error)) << error;
  const auto asJsmith = [](const std::u16string& name, const std::u16string& domain = u"") {
    CZQGroupUM group(name);
    if (!domain.empty()) group.SetDomain(domain);
    group.SetAccess(u"JSMITH", u"jsmith-secret");
    return group;
  };
  ASSERT_EQ(asJsmith(u"empty").AddDirectMember(u"ajones"), 1);
  setenv("ZQADMIND_FAULT", "settle-pause=1500", 1);
  zqtest::AdminServerProcess a({"127.0.0.8:60661", "ldap://127.0.0.1:389/", {}});
  const bool started = a.Start(&error);
  unsetenv("ZQADMIND_FAULT");
  ASSERT_TRUE(started) << error;

  std::future<long> link = std::async(std::launch::async, [&] {
    const CZQGroupUM engineering = asJsmith(u"engineering", u"kes");
    return engineering.AddSubGroup(u"EMPTY") == 1 ? 1L : engineering.GetErrorStatusCode();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (a.Log().find("pausing") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(a.Log().find("pausing"), std::string::npos) << a.Log();
  EXPECT_EQ(asJsmith(u"empty").DeleteDirectMember(u"ajones"), 1);
  EXPECT_EQ(link.get(), 1);
  EXPECT_THAT(zqtest::EventualMemberMismatches({u"ENGINEERING", u"EMPTY"}), testing::IsEmpty());

  // As the fixture was.
  EXPECT_EQ(asJsmith(u"engineering").RemoveSubGroup(u"EMPTY"), 1);
}

// Two servers on one directory: A (domain kes) started with `faults`, and B.
struct TwoServers {
  std::unique_ptr<zqtest::AdminServerProcess> a, b;
};

bool StartTwoServers(const std::string& faults, TwoServers* servers, std::string* error) {
  setenv("ZQADMIND_FAULT", faults.c_str(), 1);
  servers->a = std::make_unique<zqtest::AdminServerProcess>(
      zqtest::AdminServerOptions{"127.0.0.8:60661", "ldap://127.0.0.1:389/", {}});
  const bool started = servers->a->Start(error);
  unsetenv("ZQADMIND_FAULT");
  servers->b = std::make_unique<zqtest::AdminServerProcess>(
      zqtest::AdminServerOptions{"127.0.0.7:60660", "ldap://127.0.0.1:389/", {}});
  return started && servers->b->Start(error);
}

CZQGroupUM AsJsmith(const std::u16string& name) {
  CZQGroupUM group(name);
  group.SetAccess(u"JSMITH", u"jsmith-secret");
  return group;
}

// A links TOPLEVEL below EMPTY and, having found no cycle, pauses before it
// writes; meanwhile B links EMPTY below TOPLEVEL. A's answer: the code and
// the text.
std::pair<long, std::string> CloseACycle(const TwoServers& servers) {
  std::future<std::pair<long, std::string>> fromA = std::async(std::launch::async, [] {
    CZQGroupUM empty(u"empty");
    empty.SetDomain(u"kes");
    empty.SetAccess(u"JSMITH", u"jsmith-secret");
    if (empty.AddSubGroup(u"TOPLEVEL") == 1) return std::pair<long, std::string>(1, "");
    return std::pair<long, std::string>(empty.GetErrorStatusCode(), zqgroups::ToUtf8(empty.GetErrorStatusText()));
  });
  EXPECT_TRUE(LogShows(*servers.a, "before writing the link")) << servers.a->Log();
  const CZQGroupUM top = AsJsmith(u"toplevel");
  EXPECT_EQ(top.AddSubGroup(u"EMPTY"), 1) << zqgroups::ToUtf8(top.GetErrorStatusText());
  return fromA.get();
}

// The lines of a --check that name EMPTY or TOPLEVEL (the fixture has
// findings of its own elsewhere).
std::string FindingsOfTheTwo(const std::string& output) {
  std::stringstream lines(output);
  std::string found;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("EMPTY") != std::string::npos || line.find("TOPLEVEL") != std::string::npos) found += line + "\n";
  }
  return found;
}

TEST_F(OperationsTest, ACycleClosedByTwoServersIsUndone) {
  TwoServers servers;
  std::string error;
  ASSERT_TRUE(StartTwoServers("link-pause=1500", &servers, &error)) << error;
  const auto [code, text] = CloseACycle(servers);
  EXPECT_EQ(code, 30028) << text;
  EXPECT_EQ(FindingsOfTheTwo(Zqadmind("--check " + CheckOptions()).output), "");
  EXPECT_THAT(zqtest::EventualMemberMismatches({u"EMPTY", u"TOPLEVEL"}), testing::IsEmpty());

  // As the fixture was.
  EXPECT_EQ(AsJsmith(u"toplevel").RemoveSubGroup(u"EMPTY"), 1);
}

TEST_F(OperationsTest, ACycleThatCouldNotBeUndoneFailsItsRequestAndIsReported) {
  // The undo fails (a fault made on purpose): never refused as a cycle
  // while the cycle stays; the request is logged as failed and the check
  // names the cycle.
  TwoServers servers;
  std::string error;
  ASSERT_TRUE(StartTwoServers("link-pause=1500,undo-fails", &servers, &error)) << error;
  const auto [code, text] = CloseACycle(servers);
  EXPECT_EQ(code, 30102);
  EXPECT_THAT(text, HasSubstr("EMPTY -> TOPLEVEL closes a cycle and could not be undone"));
  const CZQGroupUM empty = AsJsmith(u"empty");
  std::string log;
  for (const std::u16string& line : empty.GetGroupChangeLogs()) log += zqgroups::ToUtf8(line) + "\n";
  EXPECT_THAT(log, HasSubstr("ADD GROUP EMPTY TOPLEVEL -> 30102 "));
  const zqtest::CommandRun check = Zqadmind("--check " + CheckOptions());
  EXPECT_EQ(check.exit, 1);
  EXPECT_THAT(FindingsOfTheTwo(check.output), testing::MatchesRegex("cycle: (EMPTY TOPLEVEL|TOPLEVEL EMPTY)\n"));

  // A person mends it; as the fixture was.
  EXPECT_EQ(empty.RemoveSubGroup(u"TOPLEVEL"), 1) << zqgroups::ToUtf8(empty.GetErrorStatusText());
  EXPECT_EQ(AsJsmith(u"toplevel").RemoveSubGroup(u"EMPTY"), 1);
  EXPECT_EQ(FindingsOfTheTwo(Zqadmind("--check " + CheckOptions()).output), "");
}

// EMPTY through A (domain kes), as JSMITH.
CZQGroupUM EmptyThroughA() {
  CZQGroupUM empty(u"empty");
  empty.SetDomain(u"kes");
  empty.SetAccess(u"JSMITH", u"jsmith-secret");
  return empty;
}

TEST_F(OperationsTest, AChangeOfLinksThatFailsHalfWayIsTakenBack) {
  // A fails every change of links after its first write (a fault made on
  // purpose); B works. A 30102 leaves the links as they were.
  TwoServers servers;
  std::string error;
  ASSERT_TRUE(StartTwoServers("link-half", &servers, &error)) << error;
  const CZQGroupUM empty = EmptyThroughA();
  EXPECT_EQ(empty.AddSubGroup(u"TOPLEVEL"), 0);
  EXPECT_EQ(empty.GetErrorStatusCode(), 30102);
  EXPECT_THAT(zqgroups::ToUtf8(empty.GetErrorStatusText()), testing::Not(HasSubstr("one side")));
  EXPECT_EQ(FindingsOfTheTwo(Zqadmind("--check " + CheckOptions()).output), "");
  EXPECT_NE(empty.IsValidGroupSubGroup(u"TOPLEVEL"), 1);

  ASSERT_EQ(AsJsmith(u"empty").AddSubGroup(u"TOPLEVEL"), 1);  // through B
  EXPECT_EQ(empty.RemoveSubGroup(u"TOPLEVEL"), 0);
  EXPECT_EQ(empty.GetErrorStatusCode(), 30102);
  EXPECT_EQ(FindingsOfTheTwo(Zqadmind("--check " + CheckOptions()).output), "");
  EXPECT_EQ(empty.IsValidGroupSubGroup(u"TOPLEVEL"), 1);
  EXPECT_EQ(AsJsmith(u"empty").RemoveSubGroup(u"TOPLEVEL"), 1);

  // A group created below EMPTY is taken away again; one deleted keeps
  // its links.
  EXPECT_EQ(empty.CreateSubGroup(u"HALF_NEW", u"zqgroups"), 0);
  EXPECT_EQ(empty.GetErrorStatusCode(), 30102);
  EXPECT_NE(CZQGroupUM(u"HALF_NEW").IsValidGroup(), 1);
  ASSERT_EQ(AsJsmith(u"empty").CreateSubGroup(u"HALF_GONE", u"zqgroups"), 1);
  EXPECT_EQ(empty.DeleteSubGroup(u"HALF_GONE"), 0);
  EXPECT_EQ(empty.GetErrorStatusCode(), 30102);
  EXPECT_EQ(empty.IsValidGroupSubGroup(u"HALF_GONE"), 1);
  EXPECT_EQ(FindingsOfTheTwo(Zqadmind("--check " + CheckOptions()).output), "");

  // A rename keeps its old name, and every link keeps naming it.
  CZQGroupUM renamed(u"half_gone");
  renamed.SetDomain(u"kes");
  renamed.SetAccess(u"JSMITH", u"jsmith-secret");
  EXPECT_EQ(renamed.SetNewGroupName(u"HALF_RENAMED"), 0);
  EXPECT_EQ(renamed.GetErrorStatusCode(), 30102);
  EXPECT_EQ(empty.IsValidGroupSubGroup(u"HALF_GONE"), 1);
  EXPECT_NE(CZQGroupUM(u"HALF_RENAMED").IsValidGroup(), 1);
  EXPECT_EQ(FindingsOfTheTwo(Zqadmind("--check " + CheckOptions()).output), "");

  // As the fixture was.
  EXPECT_EQ(AsJsmith(u"empty").DeleteSubGroup(u"HALF_GONE"), 1);
}

TEST_F(OperationsTest, AHalfWrittenLinkThatCannotBeTakenBackIsMendedByTheCheck) {
  // Taking the half back fails as well: the answer says so, the check
  // reports the one-sided link, and its repair removes it, the request
  // that wrote it having failed.
  TwoServers servers;
  std::string error;
  ASSERT_TRUE(StartTwoServers("link-half,undo-fails", &servers, &error)) << error;
  const CZQGroupUM empty = EmptyThroughA();
  EXPECT_EQ(empty.AddSubGroup(u"TOPLEVEL"), 0);
  EXPECT_EQ(empty.GetErrorStatusCode(), 30102);
  EXPECT_THAT(zqgroups::ToUtf8(empty.GetErrorStatusText()),
              HasSubstr("the link EMPTY -> TOPLEVEL may be recorded on one side only."));
  EXPECT_THAT(FindingsOfTheTwo(Zqadmind("--check " + CheckOptions()).output),
              HasSubstr("link recorded on one side only: EMPTY lists TOPLEVEL as a sub-group"));
  EXPECT_THAT(Zqadmind("--check --repair " + CheckOptions()).output,
              HasSubstr("repaired: link EMPTY -> TOPLEVEL removed (the last request failed and found them unlinked)"));
  EXPECT_EQ(FindingsOfTheTwo(Zqadmind("--check " + CheckOptions()).output), "");
  EXPECT_NE(empty.IsValidGroupSubGroup(u"TOPLEVEL"), 1);

  // So is a new group whose parent could not be linked and which could not
  // be taken away; the group itself stays (repair deletes none).
  EXPECT_EQ(empty.CreateSubGroup(u"HALF_NEW", u"zqgroups"), 0);
  EXPECT_THAT(zqgroups::ToUtf8(empty.GetErrorStatusText()),
              HasSubstr("the new group HALF_NEW may be left without its link from EMPTY."));
  EXPECT_THAT(FindingsOfTheTwo(Zqadmind("--check " + CheckOptions()).output),
              HasSubstr("link recorded on one side only: HALF_NEW lists EMPTY as a super-group"));
  EXPECT_THAT(Zqadmind("--check --repair " + CheckOptions()).output,
              HasSubstr("repaired: link EMPTY -> HALF_NEW removed (the last request failed and found them unlinked)"));
  EXPECT_EQ(FindingsOfTheTwo(Zqadmind("--check " + CheckOptions()).output), "");
  CZQGroupUM top;
  ASSERT_EQ(top.SetAccess(u"JSMITH", u"jsmith-secret"), 1);
  EXPECT_EQ(top.DeleteSubGroup(u"HALF_NEW"), 1) << zqgroups::ToUtf8(top.GetErrorStatusText());
}

TEST_F(OperationsTest, TheChecksReadOnlyBelowTheBaseDN) {
  // With the base at ou=Engineering, PLATFORM is there but its people are
  // not: the server's checks do not find AJONES, whatever the rest of the
  // directory holds. The README's access rules give the service account
  // the change log below o=KESTRA only: this server, whose log is below its
  // own base, binds as the root DN.
  zqtest::AdminServerOptions options{"127.0.0.7:60660", "ldap://127.0.0.1:389/", {"--base-dn", "ou=Engineering,o=KESTRA"}};
  options.bindDN = zqtest::SlapdServer::kRootDN;
  options.password = zqtest::SlapdServer::kRootPassword;
  zqtest::AdminServerProcess server(options);
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  const std::string token = zqgroups::MakeRequesterToken("JSMITH");
  EXPECT_EQ(zqtest::SendRecord("00001,JSMITH," + token + ",ADD,MEMBER,PLATFORM,AJONES"),
            "0,30005,AJONES is not a valid username.,");
  EXPECT_EQ(zqtest::SendRecord("00001,JSMITH," + token + ",SET,MAIL_ALIASED,ZQ_GROUPS_ADMINISTRATORS"),
            "0,30004,ZQ_GROUPS_ADMINISTRATORS is not a valid group.,");
}

TEST_F(OperationsTest, AWriteTheStoppedServerSentLastCannotLandAfterRepair) {
  // The stopped server's last membership write, made under the stamp it
  // read, may still be on its way to the directory when the restarted
  // server repairs its request: once the repair has run, it fails instead of
  // landing after the eventual members were settled. (The repair raises
  // every stamp before it reads a fact, which also turns such a write away
  // while it is settling the groups one by one; that moment is not made
  // here.)
  zqgroups::DirectorySession::Options options;
  options.uris = {"ldap://127.0.0.1:389/"};
  options.bindDN = zqtest::SlapdServer::kRootDN;
  options.password = zqtest::SlapdServer::kRootPassword;
  zqgroups::DirectorySession session(options);
  const std::string platform = "cn=PLATFORM,ou=Engineering,o=KESTRA";
  char host[256] = "";
  gethostname(host, sizeof(host));
  zqtest::AdminServerProcess server({"127.0.0.7:60660", "ldap://127.0.0.1:389/", {"--pending-lease", "600"}});
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  ASSERT_EQ(AddAndRemove(u"ajones"), 1);  // the change log is there, and PLATFORM's stamp
  server.Kill();
  zqgroups::DirectoryEntry before;
  ASSERT_EQ(session.Read(platform, {"zqMembershipStamp"}, &before), 0);
  std::string stamp;
  for (const auto& [attribute, values] : before.attributes) {
    if (!values.empty()) stamp = values.front();
  }
  ASSERT_FALSE(stamp.empty());
  OpenPendingRequest(900005, 0, std::string(host) + ":60660");
  ASSERT_TRUE(server.Start(&error)) << error;
  ASSERT_THAT(RequestState(900005), HasSubstr("-> 30102 "));
  zqgroups::WriteOptions late;
  late.assertion = "(zqMembershipStamp=" + stamp + ")";
  EXPECT_EQ(session.Modify(platform,
                           {{zqgroups::Modification::Op::kDelete, "ExplicitMember", {"uid=BJONES,ou=People,o=KESTRA"}},
                            {zqgroups::Modification::Op::kDelete, "uniqueMember", {"uid=BJONES,ou=People,o=KESTRA"}}},
                           late),
            zqgroups::kLdapAssertionFailed);
}

bool EngineeringLists(const std::u16string& user) {
  const CZQGroupUM engineering(u"engineering");
  for (const CZQWorkerUM& w : engineering.GetEventualMembers()) {
    if (w.GetUserNameA() == user) return true;
  }
  return false;
}

TEST_F(OperationsTest, AChangeWhoseMembersWereNotSettledIsSettledByRepair) {
  // The directory fails between a change's facts and its eventual members
  // (a fault made on purpose): the change is in the directory, answered 1,
  // and logged "applied"; repair settles it and closes it as done.
  setenv("ZQADMIND_FAULT", "settle", 1);
  zqtest::AdminServerProcess server({"127.0.0.7:60660", "ldap://127.0.0.1:389/", {"--repair-interval", "0.3"}});
  std::string error;
  const bool started = server.Start(&error);
  unsetenv("ZQADMIND_FAULT");
  ASSERT_TRUE(started) << error;
  CZQGroupUM platform(u"platform");
  ASSERT_EQ(platform.SetAccess(u"JSMITH", u"jsmith-secret"), 1);
  ASSERT_EQ(platform.AddDirectMember(u"ajones"), 1);
  const std::string text = zqgroups::ToUtf8(platform.GetErrorStatusText());
  const long number = std::atol(text.c_str() + std::string("Change request ").size());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!EngineeringLists(u"AJONES") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(EngineeringLists(u"AJONES"));
  EXPECT_TRUE(LogShows(server, "recovered: #" + std::to_string(number) + " settled"));
  EXPECT_THAT(RequestState(number), HasSubstr("-> 1 Change request " + std::to_string(number) + " completed."));
  EXPECT_THAT(RequestState(number), testing::Not(HasSubstr("being settled")));
  ASSERT_EQ(platform.DeleteDirectMember(u"ajones"), 1);
  while (EngineeringLists(u"AJONES") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(EngineeringLists(u"AJONES"));
}

TEST_F(OperationsTest, AFullQueueIsAnsweredBusyAtOnce) {
  zqtest::AdminServerProcess server(
      {"127.0.0.7:60660", "ldap://127.0.0.1:389/", {"--workers", "1", "--queue-limit", "1"}});
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  const std::string record =
      "00003,JSMITH," + zqgroups::MakeRequesterToken("JSMITH") + ",SET,DESCRIPTION,PLATFORM,busy";
  // The directory frozen: the one worker waits on the first request (the
  // directory holds its read unread), of the next two one waits in the
  // queue and the other finds it full. That one is answered while the
  // directory is still frozen: a reply that waited for room would hang.
  const pid_t directory = zqtest::TestDirectory()->pid();
  kill(directory, SIGSTOP);
  auto first = std::async(std::launch::async, [&] { return zqtest::SendRecord(record); });
  EXPECT_TRUE(zqtest::WaitForUnreadRequest(389));
  const auto send = [&] { return zqtest::SendRecord(record); };
  std::future<std::string> next[] = {std::async(std::launch::async, send),
                                     std::async(std::launch::async, send)};
  std::string busy;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (busy.empty() && std::chrono::steady_clock::now() < deadline) {
    for (std::future<std::string>& reply : next) {
      const bool answered =
          reply.valid() && reply.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready;
      if (busy.empty() && answered) busy = reply.get();
    }
  }
  kill(directory, SIGCONT);
  EXPECT_EQ(busy, "0,30104,Server busy: try again.,");
  first.get();
  for (std::future<std::string>& reply : next) {
    if (reply.valid()) reply.get();
  }
  EXPECT_TRUE(LogShows(server, "busy: the queue is full"));
}

}  // namespace

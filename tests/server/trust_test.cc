// Requesters bound to the clients that send them: a requester map on a
// server with client certificates and on one of plain TCP; what is refused
// (30105) writes nothing to the directory, is counted and is logged at most
// once a second per peer; the map is read again on SIGHUP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <zqgroups/utf8.h>
#include <zqgroups/zqgroups.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "admin_server_process.h"
#include "changerequest/requester_token.h"
#include "peer_client.h"
#include "test_certificates.h"

namespace {

using testing::HasSubstr;

constexpr char kTlsHost[] = "127.0.0.7";
constexpr int kTlsPort = 60660;
constexpr char kPlainHost[] = "127.0.0.8";
constexpr int kPlainPort = 60661;

// Waits, up to 20 s, for `text` in the server's log after `from`.
bool LogShows(const zqtest::AdminServerProcess& server, const std::string& text, size_t from = 0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (server.Log().find(text, from) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The token is made for the same requester, so a refusal of such a record can come from the map
// alone. AWrongTokenWritesNothing shows that a forged token is refused with 30100 instead.
std::string Record(const std::string& requester, const std::string& description) {
  return "00003," + requester + "," + zqgroups::MakeRequesterToken(requester) + ",SET,DESCRIPTION,PLATFORM," +
         description;
}

// Whether anything of a record that set `description` reached the
// directory: PLATFORM's description, or a line of its change log.
bool DirectoryHas(const std::string& description) {
  const CZQGroupUM platform(u"platform");
  if (zqgroups::ToUtf8(platform.GetDescription()) == description) return true;
  // Searching the change log too catches a record that was applied and later overwritten by
  // another description.
  for (const std::u16string& line : platform.GetGroupChangeLogs()) {
    if (zqgroups::ToUtf8(line).find(description) != std::string::npos) return true;
  }
  return false;
}

class TrustTest : public testing::Test {
 protected:
  // The servers and client contexts are made once for the whole suite. Changes made by one test,
  // such as a reloaded map, stay for the tests that run after it.
  static void SetUpTestSuite() {
    dir_ = new std::string(std::string(ZQ_TEST_WORK_DIR) + "/trust_test-files");
    std::filesystem::remove_all(*dir_);
    std::filesystem::create_directories(*dir_);
    std::string error;
    zqtest::TestCertificates ca;
    ASSERT_TRUE(zqtest::MakeTestCertificates(*dir_, "admin", {"ldapadm"}, &ca, &error)) << error;
    for (const char* name : {"app1", "app2", "portal"}) {
      std::string cert, key;
      ASSERT_TRUE(zqtest::MakeSignedCertificate(*dir_, "admin", name, 2, &cert, &key, &error)) << error;
      (*Clients())[name] = zqgroups::tls::ClientContext(ca.caFile, cert, key, &error);
      ASSERT_TRUE((*Clients())[name]) << error;
    }
    WriteMap(
        "# who may name whom\n"
        "/CN=app1 jsmith   # case does not count\n"
        "/CN=portal *\n"
        "\n"
        "127.0.0.2 JSMITH\n"
        "127.0.0.3/32 BJONES\n"
        "::1 JSMITH\n");
    const std::string map = *dir_ + "/requesters";
    tls_ = new zqtest::AdminServerProcess({std::string(kTlsHost) + ":" + std::to_string(kTlsPort),
                                           "ldap://127.0.0.1:389/",
                                           {"--tls-cert", ca.certificate, "--tls-key", ca.key, "--client-ca",
                                            ca.caFile, "--requesters", map}});
    plain_ = new zqtest::AdminServerProcess({std::string(kPlainHost) + ":" + std::to_string(kPlainPort),
                                             "ldap://127.0.0.1:389/",
                                             {"--requesters", map, "--metrics-listen", "127.0.0.8:9464"}});
    ASSERT_TRUE(tls_->Start(&error)) << error;
    ASSERT_TRUE(plain_->Start(&error)) << error;
  }
  static void TearDownTestSuite() {
    delete tls_;
    delete plain_;
    delete Clients();
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }

  static std::map<std::string, zqgroups::tls::Context>* Clients() {
    // The map is allocated once, on first use, and deleted in TearDownTestSuite.
    static auto* clients = new std::map<std::string, zqgroups::tls::Context>;
    return clients;
  }
  static void WriteMap(const std::string& text) {
    const std::string path = *dir_ + "/requesters";
    // The text is written to a .new file and renamed over the map, so a reload never reads a
    // half-written file.
    std::ofstream(path + ".new") << text;
    std::filesystem::rename(path + ".new", path);
  }
  static std::string SendPlain(const std::string& source, const std::string& record) {
    // The server sees the client at `source`, as the refusal texts show, so each 127.0.0.x address
    // stands for a different client.
    return zqtest::SendFrom(source, kPlainHost, kPlainPort, record);
  }
  static std::string SendTls(const std::string& source, const std::string& client, const std::string& record) {
    return zqtest::SendFrom(source, kTlsHost, kTlsPort, record, (*Clients())[client]);
  }

  static std::string* dir_;
  static zqtest::AdminServerProcess* tls_;
  static zqtest::AdminServerProcess* plain_;
};

std::string* TrustTest::dir_ = nullptr;
zqtest::AdminServerProcess* TrustTest::tls_ = nullptr;
zqtest::AdminServerProcess* TrustTest::plain_ = nullptr;

TEST_F(TrustTest, EachClientNamesOnlyItsRequesters) {
  struct Case {
    std::string source, certificate, requester;
    std::string refusal;  // empty: applied
  } cases[] = {
      // Without a certificate: by the network of the address.
      {"127.0.0.2", "", "JSMITH", ""},
      {"127.0.0.3", "", "JSMITH", "0,30105,JSMITH may not be named by 127.0.0.3.,"},
      {"127.0.0.4", "", "JSMITH", "0,30105,JSMITH may not be named by 127.0.0.4.,"},
      // With one: by its subject, wherever it comes from.
      {"127.0.0.2", "app1", "JSMITH", ""},
      {"127.0.0.4", "app1", "JSMITH", ""},
      {"127.0.0.2", "app1", "BJONES", "0,30105,BJONES may not be named by /CN=app1.,"},
      {"127.0.0.2", "app2", "JSMITH", "0,30105,JSMITH may not be named by /CN=app2.,"},
      {"127.0.0.4", "portal", "JSMITH", ""},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " [" + c.certificate + "] " + c.requester);
    // Each case gets its own description, so DirectoryHas tells one case's write from an earlier
    // one's.
    const std::string description = "trust-case-" + std::to_string(++number);
    const std::string record = Record(c.requester, description);
    const std::string reply = c.certificate.empty() ? SendPlain(c.source, record) : SendTls(c.source, c.certificate, record);
    if (c.refusal.empty()) {
      // An applied record gets a reply starting "1,1,Change request "; a refused one gets the
      // exact refusal text and must leave no trace.
      EXPECT_THAT(reply, testing::StartsWith("1,1,Change request "));
      EXPECT_TRUE(DirectoryHas(description));
    } else {
      EXPECT_EQ(reply, c.refusal);
      EXPECT_FALSE(DirectoryHas(description));
    }
  }
}

TEST_F(TrustTest, ARecordTakenFromOneClientIsRefusedFromAnother) {
  const std::string record = Record("JSMITH", "trust-replayed");
  ASSERT_THAT(SendTls("127.0.0.2", "app1", record), testing::StartsWith("1,1,"));
  // A second applied record changes the description, so if the replays below wrote anything the
  // final check would show "trust-replayed".
  ASSERT_THAT(SendPlain("127.0.0.2", Record("JSMITH", "trust-other")), testing::StartsWith("1,1,"));
  EXPECT_EQ(SendTls("127.0.0.2", "app2", record), "0,30105,JSMITH may not be named by /CN=app2.,");
  EXPECT_EQ(SendPlain("127.0.0.3", record), "0,30105,JSMITH may not be named by 127.0.0.3.,");
  EXPECT_EQ(zqgroups::ToUtf8(CZQGroupUM(u"platform").GetDescription()), "trust-other");
}

TEST_F(TrustTest, AWrongTokenWritesNothing) {
  EXPECT_EQ(SendPlain("127.0.0.2", "00003,JSMITH,forged,SET,DESCRIPTION,PLATFORM,trust-forged"),
            "0,30100,Requester token is not valid.,");
  EXPECT_FALSE(DirectoryHas("trust-forged"));
}

TEST_F(TrustTest, RefusalsAreCountedAndLoggedAtMostOnceASecondPerPeer) {
  const size_t mark = plain_->Log().size();
  constexpr int kRefused = 50;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRefused; ++i) {
    ASSERT_EQ(SendPlain("127.0.0.5", Record("JSMITH", "trust-flood")), "0,30105,JSMITH may not be named by 127.0.0.5.,");
  }
  // The duration is truncated to whole seconds; the bound below allows for that.
  const long seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  // Every refusal is in a line of its own or in the count of a line.
  int logged = 0, counted = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The log is re-read until all 50 refusals are accounted for, since a line counting refusals
  // that were not logged may be written after the flood.
  while (counted != kRefused && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::istringstream lines(plain_->Log().substr(mark));
    logged = counted = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("127.0.0.5") == std::string::npos) continue;
      ++logged;
      if (line.find("30105") != std::string::npos) ++counted;
      const size_t more = line.find(" more like it not logged");
      if (more == std::string::npos) continue;
      // Walks back from " more like it not logged" over the digits before it; "... 23 more like it
      // not logged" adds 23 to counted.
      size_t digits = more;
      while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1]))) --digits;
      counted += std::atoi(line.c_str() + digits);
    }
  }
  EXPECT_EQ(counted, kRefused) << plain_->Log().substr(mark);
  // At most two lines per second of flood plus two seconds of slack: a one-second flood may log 6
  // lines.
  EXPECT_LE(logged, 2 * (seconds + 2));
  httplib::Client http("127.0.0.8", 9464);
  const auto metrics = http.Get("/metrics");
  ASSERT_TRUE(metrics);
  // Only that the 30105 counter exists with some value is checked, not that it equals 50.
  EXPECT_THAT(metrics->body, testing::ContainsRegex("zqadmind_records_refused_total\\{code=\"30105\"\\} [0-9]+\n"));
}

TEST_F(TrustTest, ControlCharactersReachTheLogEscaped) {
  const size_t mark = plain_->Log().size();
  SendPlain("127.0.0.6", Record("JS\x1b[2JMITH", "trust-escape"));
  ASSERT_TRUE(LogShows(*plain_, "JS\\x1b[2JMITH may not be named by 127.0.0.6", mark)) << plain_->Log().substr(mark);
  // The whole log is searched, not just the part after mark, so no raw escape byte may appear
  // anywhere.
  EXPECT_EQ(plain_->Log().find('\x1b'), std::string::npos);
}

TEST_F(TrustTest, TheMapIsReadAgainOnReloadAndABadOneIsRefused) {
  // Sending SIGHUP to the plain server alone leaves the TLS server on the map it read at start.
  WriteMap("127.0.0.3 BJONES JSMITH\n");
  size_t mark = plain_->Log().size();
  kill(plain_->pid(), SIGHUP);
  ASSERT_TRUE(LogShows(*plain_, "configuration reloaded", mark));
  EXPECT_THAT(SendPlain("127.0.0.3", Record("JSMITH", "trust-reloaded")), testing::StartsWith("1,1,"));
  EXPECT_EQ(SendPlain("127.0.0.2", Record("JSMITH", "trust-gone")), "0,30105,JSMITH may not be named by 127.0.0.2.,");

  // The /40 prefix is too long for IPv4, so this reload is refused and the previous map stays in
  // force.
  WriteMap("127.0.0.3 JSMITH\n10.0.0.0/40 JSMITH\n");
  mark = plain_->Log().size();
  kill(plain_->pid(), SIGHUP);
  ASSERT_TRUE(LogShows(*plain_, "configuration not reloaded, the old one stays: " + *dir_ +
                                    "/requesters:2: not a certificate subject (/CN=...) or a network: 10.0.0.0/40",
                       mark));
  EXPECT_THAT(SendPlain("127.0.0.3", Record("BJONES", "trust-kept")), testing::Not(HasSubstr("30105")));

  // With the map file gone the reload is refused as well, and the server keeps running with the
  // map it had.
  std::filesystem::remove(*dir_ + "/requesters");
  mark = plain_->Log().size();
  kill(plain_->pid(), SIGHUP);
  ASSERT_TRUE(LogShows(*plain_, "configuration not reloaded, the old one stays: cannot read the requester map", mark));
}

}  // namespace

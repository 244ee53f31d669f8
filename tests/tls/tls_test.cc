// Directory connections protected with StartTLS as the site file asks, for
// the library and for zqadmind, against slapd with certificates of a CA made
// for this run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zqgroups/utf8.h>
#include <zqgroups/zqgroups.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "admin_server_process.h"
#include "slapd_server.h"
#include "test_certificates.h"

namespace {

// The DN the directory must see bound, upper-case even though SetAccess is given "jsmith".
constexpr char kJsmithDN[] = "uid=JSMITH,ou=People,o=KESTRA";

class TlsTest : public testing::Test {
 protected:
  // Certificates are made once per suite in a fresh temporary directory; dir_ is heap-allocated so
  // TearDownTestSuite can remove the directory and free the string.
  static void SetUpTestSuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zq-tls-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = new std::string(pattern);
    std::string error;
    // The directory's certificate names every host name the library uses
    // for it, and the address zqadmind is given.
    ASSERT_TRUE(zqtest::MakeTestCertificates(
        *dir_, "zq-test", {"ldap5", "ldap4", "ldap3", "ldap2", "ldap1", "127.0.0.1"},
        &good_, &error))
        << error;
    // A second, separate CA, used where a demand site file trusts the wrong CA.
    ASSERT_TRUE(zqtest::MakeTestCertificates(*dir_, "zq-other", {"ldap5"}, &other_, &error))
        << error;
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  // Unsets the variable so no later test picks up this test's site file.
  void TearDown() override { unsetenv("ZQGROUPS_CONFIG"); }

  // Starts a slapd offering StartTLS with the good certificate (`tls`), and
  // refusing every other operation without it (`required`).
  void StartDirectory(bool tls, bool required) {
    zqtest::SlapdOptions options{"127.0.0.1", 389, {zqtest::FixturePath("organisation.ldif")}};
    if (tls) {
      options.tlsCertificate = good_.certificate;
      options.tlsKey = good_.key;
      options.tlsRequired = required;
    }
    // Assigning to slapd_ destroys any server an earlier call left, so each case has exactly one
    // directory with its own TLS settings.
    slapd_ = std::make_unique<zqtest::SlapdServer>(options);
    std::string error;
    ASSERT_TRUE(slapd_->Start(&error)) << error;
  }

  // Writes a site file with `text` and makes it this process's.
  static std::string UseSite(const std::string& name, const std::string& text) {
    const std::string path = *dir_ + "/" + name + ".conf";
    std::ofstream(path) << text;
    setenv("ZQGROUPS_CONFIG", path.c_str(), 1);
    return path;
  }

  static std::string Demand(const zqtest::TestCertificates& ca) {
    return "# the site's directory is reached with StartTLS only\ntls = demand\nca_file = " +
           ca.caFile + "\n";
  }

  // True only if some bind on this directory used exactly dn.
  bool SentBindOf(const std::string& dn) const {
    const std::vector<std::string> binds = slapd_->BindDNs();
    return std::find(binds.begin(), binds.end(), dn) != binds.end();
  }

  static std::string* dir_;
  static zqtest::TestCertificates good_;
  static zqtest::TestCertificates other_;
  std::unique_ptr<zqtest::SlapdServer> slapd_;
};

std::string* TlsTest::dir_ = nullptr;
zqtest::TestCertificates TlsTest::good_;
zqtest::TestCertificates TlsTest::other_;

TEST_F(TlsTest, DemandProtectsTheLibraryAndTheServer) {
  StartDirectory(/*tls=*/true, /*required=*/true);
  const std::string site = UseSite("demand", Demand(good_));
  CZQGroupUM group(u"platform");
  ASSERT_EQ(group.GetErrorStatusCode(), 1) << zqgroups::ToUtf8(group.GetErrorStatusText());
  ASSERT_EQ(group.SetAccess(u"jsmith", u"jsmith-secret"), 1)
      << zqgroups::ToUtf8(group.GetErrorStatusText());

  // zqadmind reads the same site file.
  zqtest::AdminServerProcess server;
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  // The change is read back through a fresh handle, which loads the group again and must see the
  // flag as '1'.
  EXPECT_EQ(group.SetMailAliasedFlag(), 1) << zqgroups::ToUtf8(group.GetErrorStatusText());
  CZQGroupUM reread(u"platform");
  EXPECT_EQ(reread.GetMailAliasedFlag(), '1');

  // Together these show the password went over StartTLS: the JSMITH bind happened, StartTLS was
  // requested at least once, and no bind was made in clear.
  EXPECT_TRUE(SentBindOf(kJsmithDN));
  EXPECT_GT(slapd_->StartTlsRequests(), 0u);
  EXPECT_EQ(slapd_->BindsInClear(), 0u);
}

TEST_F(TlsTest, EachSettingAgainstEachDirectory) {
  struct Case {
    const char* name;
    bool directoryTls;
    bool directoryRequiresTls;
    std::string site;
    bool readWorks;
  };
  // try uses the same CA file as demand, yet the cases expect it to fall back to plain when the
  // directory offers no TLS.
  const std::string tryTls = "tls = try\nca_file = " + good_.caFile + "\n";
  const Case cases[] = {
      // Today's behaviour stays the default.
      {"off, plain directory", false, false, "", true},
      {"off, directory requires TLS", true, true, "tls = off\n", false},
      {"try, plain directory: falls back to plain", false, false, tryTls, true},
      {"try, directory requires TLS", true, true, tryTls, true},
      {"demand, directory without TLS", false, false, Demand(good_), false},
      {"demand, certificate of another CA", true, false, Demand(other_), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartDirectory(c.directoryTls, c.directoryRequiresTls);
    // The case's index in the array names its site file, case-0 to case-5, so no two cases share a
    // path.
    UseSite(std::string("case-") + std::to_string(&c - cases), c.site);
    CZQGroupUM group(u"platform");
    const std::string text = zqgroups::ToUtf8(group.GetErrorStatusText());
    const long readCode = group.GetErrorStatusCode();
    EXPECT_EQ(readCode == 1, c.readWorks) << text;
    const long access = group.SetAccess(u"jsmith", u"jsmith-secret");
    EXPECT_EQ(access == 1, c.readWorks) << zqgroups::ToUtf8(group.GetErrorStatusText());
    // Only demand failures are held to this: they stop before any bind, with 30006 and a text
    // naming StartTLS. off against a directory requiring TLS fails too, but by another route.
    if (c.site.find("demand") != std::string::npos && !c.readWorks) {
      // Refused before any bind: the password never left the machine.
      EXPECT_EQ(readCode, 30006) << text;
      EXPECT_NE(text.find("StartTLS"), std::string::npos) << text;
      EXPECT_TRUE(slapd_->BindDNs().empty());
    }
    // Destroys this case's directory before the next case starts another on the same address and
    // port.
    slapd_.reset();
  }
}

TEST_F(TlsTest, UnusableSiteFileRefusesEveryConnection) {
  StartDirectory(/*tls=*/true, /*required=*/false);
  const std::string site = UseSite("typo", "tls = sometimes\n");
  CZQGroupUM group(u"platform");
  const std::string text = zqgroups::ToUtf8(group.GetErrorStatusText());
  // An unknown tls value makes the whole site file unusable: status 30006, with the site file's
  // path leading the message.
  EXPECT_EQ(group.GetErrorStatusCode(), 30006);
  EXPECT_NE(text.find(site + ": tls must be off, try or demand"), std::string::npos) << text;
  // Not a bind, not a search: nothing reached the directory.
  EXPECT_TRUE(slapd_->BindDNs().empty());
  EXPECT_TRUE(slapd_->SearchFilters().empty());

  zqtest::AdminServerProcess server;
  std::string error;
  // zqadmind reads the same file and refuses to start, logging the same message.
  EXPECT_FALSE(server.Start(&error));
  EXPECT_NE(server.Log().find("tls must be off, try or demand"), std::string::npos)
      << server.Log();
}

}  // namespace

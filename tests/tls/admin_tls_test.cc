// The administration channel over TLS: zqadmind with a certificate, asking
// for client certificates of a CA made for this run; the library as the
// site file's admin_* settings say.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zqgroups/utf8.h>
#include <zqgroups/zqgroups.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "admin_client.h"
#include "admin_server_process.h"
#include "test_certificates.h"

namespace {

using testing::HasSubstr;

class AdminTlsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zq-admin-tls-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = new std::string(pattern);
    std::string error;
    ASSERT_TRUE(zqtest::MakeTestCertificates(*dir_, "admin", {"ldapadm", "ldapkesadm"}, &ca_, &error)) << error;
    ASSERT_TRUE(zqtest::MakeSignedCertificate(*dir_, "admin", "app1", 2, &client_, &clientKey_, &error)) << error;
    ASSERT_TRUE(zqtest::MakeSignedCertificate(*dir_, "admin", "app2", -1, &expired_, &expiredKey_, &error))
        << error;
    ASSERT_TRUE(zqtest::MakeTestCertificates(*dir_, "other", {"ldapadm"}, &other_, &error)) << error;
    ASSERT_TRUE(zqtest::MakeSignedCertificate(*dir_, "other", "stranger", 2, &stranger_, &strangerKey_, &error))
        << error;
    // ldapadm: TLS, client certificates of the run's CA only. ldapkesadm
    // (the domain kes): plain TCP, as peers that do not use TLS rely on.
    tlsServer_ = new zqtest::AdminServerProcess(
        {"127.0.0.7:60660", "ldap://127.0.0.1:389/",
         {"--tls-cert", ca_.certificate, "--tls-key", ca_.key, "--client-ca", ca_.caFile}});
    plainServer_ = new zqtest::AdminServerProcess({"127.0.0.8:60661", "ldap://127.0.0.1:389/", {}});
    ASSERT_TRUE(tlsServer_->Start(&error)) << error;
    ASSERT_TRUE(plainServer_->Start(&error)) << error;
  }
  static void TearDownTestSuite() {
    delete tlsServer_;
    delete plainServer_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  void TearDown() override { unsetenv("ZQGROUPS_CONFIG"); }

  // Makes a site file with `text` this process's (each is read once per
  // path, so every case has its own).
  static void UseSite(const std::string& text) {
    static int sites = 0;
    const std::string path = *dir_ + "/site-" + std::to_string(++sites) + ".conf";
    std::ofstream(path) << text;
    setenv("ZQGROUPS_CONFIG", path.c_str(), 1);
  }

  static std::string Demand(const std::string& ca, const std::string& cert, const std::string& key) {
    std::string text = "admin_tls = demand\nadmin_ca_file = " + ca + "\n";
    if (!cert.empty()) text += "admin_cert_file = " + cert + "\nadmin_key_file = " + key + "\n";
    return text;
  }

  // Adds and takes off AJONES in PLATFORM of `domain`; the add's result,
  // code and text.
  static long AddMember(const std::u16string& domain, long* code, std::string* text) {
    CZQGroupUM group(u"platform");
    if (!domain.empty()) group.SetDomain(domain);
    // A site file that cannot be used fails the directory connection first.
    const long result = group.SetAccess(u"JSMITH", u"jsmith-secret") == 1 ? group.AddDirectMember(u"ajones") : 0;
    *code = group.GetErrorStatusCode();
    *text = zqgroups::ToUtf8(group.GetErrorStatusText());
    if (result == 1) {
      EXPECT_EQ(group.DeleteDirectMember(u"ajones"), 1);
    }
    return result;
  }

  static bool PlatformListsAjones() {
    const CZQGroupUM platform(u"platform");
    for (const CZQWorkerUM& w : platform.GetDirectMembers()) {
      if (w.GetUserNameA() == u"AJONES") return true;
    }
    return false;
  }

  static std::string* dir_;
  static zqtest::TestCertificates ca_, other_;
  static std::string client_, clientKey_, expired_, expiredKey_, stranger_, strangerKey_;
  static zqtest::AdminServerProcess* tlsServer_;
  static zqtest::AdminServerProcess* plainServer_;
};

std::string* AdminTlsTest::dir_ = nullptr;
zqtest::TestCertificates AdminTlsTest::ca_, AdminTlsTest::other_;
std::string AdminTlsTest::client_, AdminTlsTest::clientKey_, AdminTlsTest::expired_,
    AdminTlsTest::expiredKey_, AdminTlsTest::stranger_, AdminTlsTest::strangerKey_;
zqtest::AdminServerProcess* AdminTlsTest::tlsServer_ = nullptr;
zqtest::AdminServerProcess* AdminTlsTest::plainServer_ = nullptr;

TEST_F(AdminTlsTest, EachSettingOnEachSide) {
  struct Case {
    const char* name;
    std::string site;
    std::u16string domain;  // "": the TLS server; kes: the plain one
    long result;
    long code;
    std::string text;  // a part of the status text
  } cases[] = {
      {"demand, with a client certificate", Demand(ca_.caFile, client_, clientKey_), u"", 1, 1, "completed"},
      {"off, to a plain server", "admin_tls = off\n", u"kes", 1, 1, "completed"},
      {"no file, to a plain server", "", u"kes", 1, 1, "completed"},
      {"demand, to a plain server", Demand(ca_.caFile, client_, clientKey_), u"kes", 0, 30042,
       "TLS with ldapkesadm:60661 failed"},
      {"demand, a server of another CA", Demand(other_.caFile, client_, clientKey_), u"", 0, 30042,
       "certificate verify failed"},
      {"demand, no client certificate", Demand(ca_.caFile, "", ""), u"", 0, 30042, "TLS"},
      {"demand, an expired client certificate", Demand(ca_.caFile, expired_, expiredKey_), u"", 0, 30042,
       "TLS"},
      {"demand, a client certificate of another CA", Demand(ca_.caFile, stranger_, strangerKey_), u"", 0,
       30042, "TLS"},
      {"off, to a TLS server", "admin_tls = off\n", u"", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseSite(c.site);
    long code = 0;
    std::string text;
    EXPECT_EQ(AddMember(c.domain, &code, &text), c.result) << text;
    if (c.code != 0) {
      EXPECT_EQ(code, c.code) << text;
    }
    EXPECT_THAT(text, HasSubstr(c.text));
    // Whatever failed, nothing was applied.
    EXPECT_FALSE(PlatformListsAjones());
  }
}

TEST_F(AdminTlsTest, TheServerLogsWhoTheClientIs) {
  UseSite(Demand(ca_.caFile, client_, clientKey_));
  long code = 0;
  std::string text;
  ASSERT_EQ(AddMember(u"", &code, &text), 1) << text;
  EXPECT_THAT(tlsServer_->Log(), HasSubstr("[/CN=app1] #"));
  EXPECT_THAT(tlsServer_->Log(), HasSubstr("dropped: TLS handshake failed"));
}

TEST_F(AdminTlsTest, ARecordInClearToTheTlsServerIsNotRead) {
  const std::string reply =
      zqtest::SendRecord("00001,JSMITH,x,ADD,MEMBER,PLATFORM,AJONES");
  EXPECT_EQ(reply.find(",30100,"), std::string::npos) << reply;  // not even checked
  EXPECT_FALSE(PlatformListsAjones());
  EXPECT_THAT(tlsServer_->Log(), HasSubstr("dropped: TLS handshake failed"));
}

}  // namespace

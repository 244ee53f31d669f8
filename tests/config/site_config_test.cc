/*
 * Checks how site configuration text becomes a SiteConfig and how LoadSiteConfig finds its file
 * through an environment variable. Table-driven cases feed text through a string stream to
 * ParseSiteConfig under the name "site.conf", then compare either a fragment of the error text or
 * the parsed tls, caFile and admin fields. A last test checks how SettingsReader::KeyOf folds
 * keys.
 */
#include "config/site_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/settings_file.h"
#include "platform/env.h"

namespace zqgroups {
namespace {

TEST(SiteConfigTest, ParsesTheSettings) {
  struct Case {
    const char* text;
    TlsMode tls;
    const char* caFile;
    const char* error;  // part of the error text; "" for none
  };
  // The case "tls = demand\ntls = off" expects kOff, so a repeated key takes its last value rather
  // than causing an error.
  const Case cases[] = {
      {"", TlsMode::kOff, "", ""},
      {"# comment only\n\n", TlsMode::kOff, "", ""},
      {"tls = demand\nca_file = /etc/ssl/site-ca.pem\n", TlsMode::kDemand, "/etc/ssl/site-ca.pem",
       ""},
      {"  TLS=Try  \r\n", TlsMode::kTry, "", ""},
      {"tls = off\nca-file = \"/path with space.pem\"\n", TlsMode::kOff, "/path with space.pem",
       ""},
      {"tls = demand\ntls = off\n", TlsMode::kOff, "", ""},  // the last line wins
      {"tls = sometimes\n", TlsMode::kOff, "", "site.conf: tls must be off, try or demand"},
      {"tls =\n", TlsMode::kOff, "", "tls must be off, try or demand"},
      {"tsl = demand\n", TlsMode::kOff, "", "site.conf: unknown setting \"tsl\""},
      {"tls = demand\nstarttls\n", TlsMode::kOff, "", "site.conf:2: expected key = value"},
      {"= demand\n", TlsMode::kOff, "", "site.conf:1: expected key = value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    const SiteConfig config = ParseSiteConfig(in, "site.conf");
    // When an error fragment is given, only its presence in config.error is checked, and tls and
    // caFile are not compared.
    if (*c.error != '\0') {
      EXPECT_NE(config.error.find(c.error), std::string::npos) << config.error;
      continue;
    }
    EXPECT_EQ(config.error, "");
    EXPECT_EQ(config.tls, c.tls);
    EXPECT_EQ(config.caFile, c.caFile);
  }
}

TEST(SiteConfigTest, TheAdministrationChannel) {
  struct Case {
    const char* text;
    bool tls;
    const char* error;  // a part of it; "" for none
  } cases[] = {
      {"", false, ""},
      {"admin_tls = off\n", false, ""},
      {"admin_tls = demand\nadmin_ca_file = /ca.pem\nadmin_cert_file = /c.pem\nadmin_key_file = /c.key\n",
       true, ""},
      {"admin_tls = demand\n", true, ""},
      {"admin_tls = try\n", false, "site.conf: admin_tls must be off or demand, not \"try\""},
      {"admin_tls = demand\nadmin_cert_file = /c.pem\n", true, "admin_cert_file and admin_key_file go together"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    const SiteConfig config = ParseSiteConfig(in, "site.conf");
    // find("") returns 0, so for cases with no expected error this check always passes, and the
    // exact empty-error check comes after it.
    EXPECT_NE(config.error.find(c.error), std::string::npos) << config.error;
    if (*c.error != '\0') continue;
    EXPECT_EQ(config.error, "");
    EXPECT_EQ(config.adminTls, c.tls);
  }
  // The full admin setup is parsed again to check the three file paths, which the table does not
  // compare.
  std::istringstream full("admin_tls = demand\nadmin_ca_file = /ca.pem\nadmin_cert_file = /c.pem\nadmin_key_file = /c.key\n");
  const SiteConfig config = ParseSiteConfig(full, "site.conf");
  EXPECT_EQ(config.adminCaFile, "/ca.pem");
  EXPECT_EQ(config.adminCertFile, "/c.pem");
  EXPECT_EQ(config.adminKeyFile, "/c.key");
}

TEST(SiteConfigTest, LoadsTheFileTheVariableNames) {
  const std::string dir = testing::TempDir() + "site_config_test";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/demand.conf") << "tls = demand\n";
  Env* env = Env::Default();

  // setenv with overwrite set to 1 replaces the earlier value, so each step points the variable at
  // a new path.
  setenv(kSiteConfigVariable, (dir + "/demand.conf").c_str(), 1);
  EXPECT_EQ(LoadSiteConfig(env).tls, TlsMode::kDemand);
  // No file: the defaults.
  setenv(kSiteConfigVariable, (dir + "/missing.conf").c_str(), 1);
  EXPECT_EQ(LoadSiteConfig(env).error, "");
  EXPECT_EQ(LoadSiteConfig(env).tls, TlsMode::kOff);
  // A file that is there but cannot be read protects nothing: an error.
  setenv(kSiteConfigVariable, dir.c_str(), 1);
  EXPECT_EQ(LoadSiteConfig(env).error, "cannot read the configuration file " + dir);
  unsetenv(kSiteConfigVariable);
  std::filesystem::remove_all(dir);
}

TEST(SettingsReaderTest, FoldsKeys) {
  // KeyOf lowercases the key and drops underscores and hyphens, so "CA_File" and "ca-file" both
  // give "cafile".
  EXPECT_EQ(SettingsReader::KeyOf("CA_File"), "cafile");
  EXPECT_EQ(SettingsReader::KeyOf("bind-password-file"), "bindpasswordfile");
}

}  // namespace
}  // namespace zqgroups

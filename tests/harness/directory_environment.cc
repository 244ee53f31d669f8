/*
 * Starts one slapd for the whole test binary, serving both fixture LDIF files, and publishes it
 * through TestDirectory for as long as the environment is set up.
 */
#include "directory_environment.h"

#include <cstdlib>
#include <string>

namespace zqtest {
namespace {

// Set only after slapd has started, and cleared before it is destroyed.
SlapdServer* current = nullptr;

}  // namespace

SlapdServer* TestDirectory() { return current; }

void DirectoryEnvironment::SetUp() {
  const char* inNamespace = std::getenv("ZQ_IN_NETNS");
  // A failed assertion returns from SetUp, so no slapd is started and current stays null.
  ASSERT_TRUE(inNamespace != nullptr && std::string(inNamespace) == "1")
      << "run this binary through tests/harness/netns-run (ctest does)";
  slapd_ = std::make_unique<SlapdServer>(
      SlapdOptions{kDirectoryAddress, kLdapPort, {FixturePath("organisation.ldif"), FixturePath("damaged.ldif")}});
  std::string error;
  ASSERT_TRUE(slapd_->Start(&error)) << error;
  current = slapd_.get();
}

void DirectoryEnvironment::TearDown() {
  current = nullptr;
  slapd_.reset();
}

}  // namespace zqtest

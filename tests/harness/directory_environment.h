// The test directory for one test binary: a slapd serving the fixture
// organisation at the addresses that the fixture hosts file gives the
// library's host names. Test binaries that use it run under netns-run.
#ifndef ZQGROUPS_TESTS_HARNESS_DIRECTORY_ENVIRONMENT_H_
#define ZQGROUPS_TESTS_HARNESS_DIRECTORY_ENVIRONMENT_H_

#include <gtest/gtest.h>

#include <memory>

#include "slapd_server.h"

namespace zqtest {

// Addresses of the fixture hosts file.
inline constexpr char kDirectoryAddress[] = "127.0.0.1";
inline constexpr char kRefusingAddress[] = "127.0.0.2";
inline constexpr char kBlackHoleAddress[] = "127.0.0.3";
inline constexpr char kSilentSearchAddress[] = "127.0.0.4";
inline constexpr char kFailingSearchAddress[] = "127.0.0.5";
inline constexpr int kLdapPort = 389;

// The slapd of the running test binary; null outside DirectoryEnvironment.
SlapdServer* TestDirectory();

class DirectoryEnvironment : public testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

 private:
  std::unique_ptr<SlapdServer> slapd_;
};

}  // namespace zqtest

#endif  // ZQGROUPS_TESTS_HARNESS_DIRECTORY_ENVIRONMENT_H_

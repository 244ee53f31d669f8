// The change log's leases on a real directory: a pending request is its
// server's while the lease runs, is renewed only by that server, and is
// claimed by exactly one of the servers that find the lease run out.
#include "server/change_log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "directory/directory_session.h"
#include "slapd_server.h"

namespace zqgroups::server {
namespace {

DirectorySession::Options Options() {
  DirectorySession::Options options;
  options.uris = {"ldap://127.0.0.1:389/"};
  options.bindDN = zqtest::SlapdServer::kServiceDN;
  options.password = zqtest::SlapdServer::kServicePassword;
  return options;
}

ParsedRecord Record() {
  ParsedRecord record;
  record.kind = "00001";
  record.requester = "JSMITH";
  record.verb = "ADD";
  record.object = "MEMBER";
  record.values = {"PLATFORM", "AJONES"};
  return record;
}

class ChangeLogTest : public testing::Test {
 protected:
  ChangeLogTest()
      : sessionA_(Options()), sessionB_(Options()), sessionC_(Options()),
        a_(&sessionA_, "o=KESTRA", "a:60660"), b_(&sessionB_, "o=KESTRA", "b:60660"),
        c_(&sessionC_, "o=KESTRA", "c:60660") {}

  // A request opened by server A with a lease of `leaseSeconds`.
  long Open(int64_t leaseSeconds) {
    a_.SetLeaseSeconds(leaseSeconds);
    EXPECT_EQ(a_.Prepare(), 0) << sessionA_.message();
    long number = 0;
    EXPECT_EQ(a_.Allocate(&number), 0) << sessionA_.message();
    EXPECT_EQ(a_.Open(number, Record(), {"PLATFORM"}), 0) << sessionA_.message();
    return number;
  }
  LogEntry Read(long number) {
    LogEntry entry;
    EXPECT_EQ(a_.Get(number, &entry), 0);
    return entry;
  }

  DirectorySession sessionA_, sessionB_, sessionC_;
  ChangeLog a_, b_, c_;
};

TEST_F(ChangeLogTest, APendingRequestCarriesItsServersLease) {
  const int64_t now = std::time(nullptr);
  const LogEntry entry = Read(Open(30));
  EXPECT_EQ(entry.server, "a:60660");
  ASSERT_FALSE(entry.leaseUntil.empty());
  EXPECT_FALSE(entry.LeaseExpired(now + 25, 30));
  EXPECT_TRUE(entry.LeaseExpired(now + 40, 30));
}

TEST_F(ChangeLogTest, OnlyTheHoldingServerRenewsAndOnlyWhilePending) {
  const long number = Open(30);
  const int64_t later = std::time(nullptr) + 100;
  EXPECT_EQ(a_.Renew(number, later), 0) << sessionA_.message();
  EXPECT_FALSE(Read(number).LeaseExpired(later + 20, 30));
  EXPECT_EQ(b_.Renew(number, later + 1000), kLdapAssertionFailed);
  ASSERT_EQ(a_.Close(number, Outcome{1, 1, "done"}), 0);
  EXPECT_EQ(a_.Renew(number, later), kLdapAssertionFailed);
}

TEST_F(ChangeLogTest, ARunOutLeaseIsClaimedByExactlyOneServer) {
  const long number = Open(1);
  // Both read the request before either claims it.
  const LogEntry seenByB = Read(number), seenByC = Read(number);
  const int64_t now = std::time(nullptr) + 5;
  ASSERT_TRUE(seenByB.LeaseExpired(now, 1));
  EXPECT_EQ(b_.Claim(seenByB, now), 0) << sessionB_.message();
  EXPECT_EQ(c_.Claim(seenByC, now), kLdapAssertionFailed);
  const LogEntry claimed = Read(number);
  EXPECT_EQ(claimed.server, "b:60660");
  EXPECT_FALSE(claimed.LeaseExpired(now, 1));
  // The server that lost it cannot renew it either; the new holder can.
  EXPECT_EQ(a_.Renew(number, now), kLdapAssertionFailed);
  EXPECT_EQ(b_.Renew(number, now), 0);
}

TEST_F(ChangeLogTest, AnEntryOfAnOlderServerWithoutLeaseIsClaimedOnce) {
  const long number = Open(30);
  ASSERT_EQ(sessionA_.Modify("zqRequestNumber=" + std::to_string(number) + ",ou=ChangeLog,o=KESTRA",
                             {{Modification::Op::kDelete, "zqLeaseUntil", {}}}),
            0);
  const LogEntry entry = Read(number);
  ASSERT_TRUE(entry.leaseUntil.empty());
  const int64_t now = std::time(nullptr) + 60;
  ASSERT_TRUE(entry.LeaseExpired(now, 30));
  EXPECT_EQ(b_.Claim(entry, now), 0) << sessionB_.message();
  EXPECT_EQ(c_.Claim(entry, now), kLdapAssertionFailed);
}

TEST_F(ChangeLogTest, AClosedRequestIsNotClaimed) {
  const long number = Open(1);
  const LogEntry entry = Read(number);
  ASSERT_EQ(a_.Close(number, Outcome{1, 1, "done"}), 0);
  EXPECT_EQ(b_.Claim(entry, std::time(nullptr) + 5), kLdapAssertionFailed);
}

}  // namespace
}  // namespace zqgroups::server

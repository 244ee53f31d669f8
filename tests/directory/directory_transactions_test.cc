// LDAP transactions of the directory session against the test directory:
// all applied or none. Debian 12's slapd (2.5.13) crashes now and then under
// transactions, so these run with `./run test-transactions`, not in CI.
#include "directory/directory_session.h"

#include <gtest/gtest.h>

#include <string>

#include "directory_environment.h"
#include "session_fixture.h"

namespace zqgroups {
namespace {

TEST(DirectoryTransactionTest, TransactionsApplyEverythingOrNothing) {
  struct Case {
    const char* name;
    bool failingWrite;  // a write to an entry that does not exist
    bool commit;
    int expected;       // of the end
  };
  const Case cases[] = {
      {"committed", false, true, 0},
      {"a failing write undoes the others", true, true, kLdapNoSuchObject},
      {"ended without commit", false, false, 0},
  };
  DirectorySession session(AsAdministrator());
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = Description(session, kPlatform);
    const std::string text = "round " + std::to_string(++round);
    ASSERT_EQ(session.BeginTransaction(), 0) << session.message();
    EXPECT_TRUE(session.in_transaction());
    // Queued: answered at once, and not seen before the end.
    EXPECT_EQ(session.Modify(kPlatform, {Describe(text)}), 0);
    EXPECT_EQ(session.Modify(kEngineering, {Describe(text)}), 0);
    if (c.failingWrite) {
      EXPECT_EQ(session.Modify(kMissing, {Describe(text)}), 0);
    }
    EXPECT_EQ(Description(session, kPlatform), before);
    EXPECT_EQ(session.EndTransaction(c.commit), c.expected) << session.message();
    EXPECT_FALSE(session.in_transaction());
    const bool applied = c.commit && !c.failingWrite;
    EXPECT_EQ(Description(session, kPlatform), applied ? text : before);
    EXPECT_EQ(Description(session, kEngineering) == text, applied);
  }
}

TEST(DirectoryTransactionTest, ATransactionNotCommittedIsUndone) {
  DirectorySession session(AsAdministrator());
  const std::string before = Description(session, kPlatform);
  {
    DirectoryTransaction transaction(&session);
    ASSERT_EQ(transaction.begun(), 0);
    EXPECT_EQ(session.Modify(kPlatform, {Describe("never")}), 0);
  }
  EXPECT_FALSE(session.in_transaction());
  EXPECT_EQ(Description(session, kPlatform), before);
  // Writes after it are plain again.
  EXPECT_EQ(session.Modify(kPlatform, {Describe("plain")}), 0);
  EXPECT_EQ(Description(session, kPlatform), "plain");
  EXPECT_EQ(session.EndTransaction(true), kLdapOperationsError);  // none open
}

TEST(DirectoryTransactionTest, ATransactionDiesWithItsConnection) {
  DirectorySession session(AsAdministrator());
  const std::string before = Description(session, kPlatform);
  ASSERT_EQ(session.BeginTransaction(), 0);
  EXPECT_EQ(session.Modify(kPlatform, {Describe("lost")}), 0);
  zqtest::TestDirectory()->Kill();
  std::string error;
  ASSERT_TRUE(zqtest::TestDirectory()->Restart(&error)) << error;
  // The write after the restart carries the transaction's identifier to a
  // server that never heard of it: nothing of it may be applied.
  session.Modify(kEngineering, {Describe("lost")});
  EXPECT_NE(session.EndTransaction(true), 0);
  DirectorySession reader(AsAdministrator());
  EXPECT_EQ(Description(reader, kPlatform), before);
  EXPECT_NE(Description(reader, kEngineering), "lost");
}

}  // namespace
}  // namespace zqgroups

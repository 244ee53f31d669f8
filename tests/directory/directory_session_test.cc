// The server's directory session against the test directory: connecting,
// failover, and reading only the values asked for.
#include "directory/directory_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory/filter.h"
#include "directory_environment.h"
#include "session_fixture.h"

namespace zqgroups {
namespace {

TEST(DirectorySessionTest, FailsOverToTheNextUri) {
  DirectorySession session(AsAdministrator({"ldap://127.0.0.2:389/", "ldap://127.0.0.1:389/"}));
  ASSERT_EQ(session.Connect(), 0) << session.message();
  EXPECT_EQ(session.uri(), "ldap://127.0.0.1:389/");
  DirectorySession nowhere(AsAdministrator({"ldap://127.0.0.2:389/"}));
  EXPECT_EQ(nowhere.Connect(), 81);
  EXPECT_EQ(nowhere.message(), "Can't contact LDAP server");
}

TEST(DirectorySessionTest, MatchedValuesReturnOnlyTheValuesAskedFor) {
  DirectorySession session(AsAdministrator());
  const std::string member = "uid=BJONES,ou=People,o=KESTRA";
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(session.Search("o=KESTRA", filter::Equals("cn", "ENGINEERING"), {"cn", "uniqueMember"},
                           &entries,
                           "(" + filter::Equals("uniqueMember", member) + filter::Present("cn") + ")"),
            0)
      << session.message();
  ASSERT_EQ(entries.size(), 1u);
  for (const auto& [name, values] : entries.front().attributes) {
    SCOPED_TRACE(name);
    EXPECT_EQ(values, std::vector<std::string>{name == "cn" ? "ENGINEERING" : member});
  }
  EXPECT_NE(session.Search("o=KESTRA", "(cn=*)", {"cn"}, &entries, "((cn=*)"), 0);
}

}  // namespace
}  // namespace zqgroups

// The server's directory session against the test directory: connecting,
// failover, reading only the values asked for, and entries handed over as
// they arrive.
#include "directory/directory_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory/filter.h"
#include "directory/ldap_options.h"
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

TEST(DirectorySessionTest, SearchEachHandsOverTheEntriesTheSearchFinds) {
  DirectorySession session(AsAdministrator());
  std::vector<DirectoryEntry> kept;
  ASSERT_EQ(session.Search("o=KESTRA", "(objectClass=groupOfUniqueNames)", {"cn", "uniqueMember"}, &kept), 0)
      << session.message();
  ASSERT_GT(kept.size(), 2u);
  std::vector<DirectoryEntry> streamed;
  ASSERT_EQ(session.SearchEach("o=KESTRA", "(objectClass=groupOfUniqueNames)", {"cn", "uniqueMember"},
                               [&](const EntryView& entry) {
                                 streamed.push_back(Copy(entry));
                                 EXPECT_EQ(entry.Values("CN").size(), 1u);
                                 EXPECT_TRUE(entry.Values("description").empty());
                                 return 0;
                               }),
            0)
      << session.message();
  ASSERT_EQ(streamed.size(), kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    SCOPED_TRACE(kept[i].dn);
    EXPECT_EQ(streamed[i].dn, kept[i].dn);
    EXPECT_EQ(streamed[i].attributes, kept[i].attributes);
  }
}

TEST(DirectorySessionTest, SearchEachStopsWhenTheVisitorSaysSo) {
  DirectorySession session(AsAdministrator());
  int seen = 0;
  EXPECT_EQ(session.SearchEach("o=KESTRA", "(objectClass=*)", {"1.1"},
                               [&](const EntryView& entry) {
                                 EXPECT_EQ(entry.attribute_count(), 0u);
                                 return ++seen == 2 ? 7 : 0;
                               }),
            7);
  EXPECT_EQ(seen, 2);
  // The connection is still good for the next search.
  std::vector<DirectoryEntry> entries;
  EXPECT_EQ(session.Search("o=KESTRA", filter::Equals("cn", "ENGINEERING"), {"cn"}, &entries), 0);
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(session.SearchEach("o=NOWHERE", "(objectClass=*)", {"1.1"}, [](const EntryView&) { return 0; }), 32);
}

}  // namespace
}  // namespace zqgroups

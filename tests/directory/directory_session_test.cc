// The server's directory session against the test directory: connecting,
// failover, reading only the values asked for, and entries handed over as
// they arrive, a page at a time.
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
  // The last argument is a matched-values filter. The entry is still found by the first filter,
  // but only the values matching the second one are returned.
  ASSERT_EQ(session.Search("o=KESTRA", filter::Equals("cn", "ENGINEERING"), {"cn", "uniqueMember"},
                           &entries,
                           "(" + filter::Equals("uniqueMember", member) + filter::Present("cn") + ")"),
            0)
      << session.message();
  ASSERT_EQ(entries.size(), 1u);
  for (const auto& [name, values] : entries.front().attributes) {
    SCOPED_TRACE(name);
    // Each returned attribute holds exactly one value: the group's name, or the one member that
    // was asked for.
    EXPECT_EQ(values, std::vector<std::string>{name == "cn" ? "ENGINEERING" : member});
  }
  // A malformed matched-values filter makes the whole search fail.
  EXPECT_NE(session.Search("o=KESTRA", "(cn=*)", {"cn"}, &entries, "((cn=*)"), 0);
}

TEST(DirectorySessionTest, SearchEachHandsOverTheEntriesTheSearchFinds) {
  DirectorySession session(AsAdministrator());
  std::vector<DirectoryEntry> kept;
  ASSERT_EQ(session.Search("o=KESTRA", "(objectClass=groupOfUniqueNames)", {"cn", "uniqueMember"}, &kept), 0)
      << session.message();
  ASSERT_GT(kept.size(), 2u);
  std::vector<DirectoryEntry> streamed;
  // The visitor gets a view of each entry as it arrives; Copy turns the view into a DirectoryEntry
  // that can be kept after the call.
  ASSERT_EQ(session.SearchEach("o=KESTRA", "(objectClass=groupOfUniqueNames)", {"cn", "uniqueMember"},
                               [&](const EntryView& entry) {
                                 streamed.push_back(Copy(entry));
                                 // Attribute names are looked up regardless of letter case, and an
                                 // attribute that wasn't requested yields an empty list.
                                 EXPECT_EQ(entry.Values("CN").size(), 1u);
                                 EXPECT_TRUE(entry.Values("description").empty());
                                 return 0;
                               }),
            0)
      << session.message();
  // Streaming yields the same entries, in the same order and with the same values, as the
  // collecting Search.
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
  // "1.1" asks for no attributes, so every view is empty. A nonzero return from the visitor stops
  // the search and becomes SearchEach's result.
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
  // A base that doesn't exist gives 32 (no such object).
  EXPECT_EQ(session.SearchEach("o=NOWHERE", "(objectClass=*)", {"1.1"}, [](const EntryView&) { return 0; }), 32);
}

// More entries than slapd's default limit gives one search (500): the
// service account, under the README's limits, reads them all a page at a
// time; a worker, left at the default limits, is told which limit stopped
// the read, and gets no part of the list from Search.
TEST(DirectorySessionTest, SearchesPastTheSizeLimitPageByPage) {
  constexpr int kEntries = 1200;
  const std::string base = "ou=Many,o=KESTRA";
  DirectorySession root(AsAdministrator());
  // The entries are added as administrator before either account reads them.
  ASSERT_EQ(root.Add(base, {{"objectClass", {"organizationalUnit"}}, {"ou", {"Many"}}}), 0) << root.message();
  for (int i = 0; i < kEntries; ++i) {
    const std::string name = "E" + std::to_string(i);
    ASSERT_EQ(root.Add("cn=" + name + "," + base, {{"objectClass", {"organizationalRole"}}, {"cn", {name}}}), 0)
        << root.message();
  }
  const struct {
    const char* name;
    const char* bindDN;
    const char* password;
    int code;
    size_t visited;
    const char* text;
  } cases[] = {
      {"the service account", zqtest::SlapdServer::kServiceDN, zqtest::SlapdServer::kServicePassword, 0, kEntries,
       ""},
      {"a worker at the default limits", "uid=JSMITH,ou=People,o=KESTRA", "jsmith-secret", 4, 500,
       "Size limit exceeded; the directory ended the read after 500 entries: its limit on the entries of one paged "
       "search for this account is too low (slapd: size.prtotal)"},
  };
  // Each case binds as a different account and checks both the streaming and the collecting
  // search. The worker's visitor still sees the first 500 entries before code 4 arrives.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DirectorySession::Options options = AsAdministrator();
    options.bindDN = c.bindDN;
    options.password = c.password;
    DirectorySession session(options);
    size_t visited = 0;
    EXPECT_EQ(session.SearchEach(base, "(objectClass=organizationalRole)", {"cn"},
                                 [&](const EntryView&) {
                                   ++visited;
                                   return 0;
                                 }),
              c.code);
    EXPECT_EQ(visited, c.visited);
    EXPECT_EQ(session.message(), c.text);
    std::vector<DirectoryEntry> kept;
    EXPECT_EQ(session.Search(base, "(objectClass=organizationalRole)", {"cn"}, &kept), c.code);
    // On a limit error the collecting Search keeps nothing, not the 500 entries it was given.
    EXPECT_EQ(kept.size(), c.code == 0 ? size_t{kEntries} : 0u);
  }
  // A search left in its second page leaves the connection ready for the
  // next search, from its start.
  DirectorySession::Options options = AsAdministrator();
  options.bindDN = zqtest::SlapdServer::kServiceDN;
  options.password = zqtest::SlapdServer::kServicePassword;
  DirectorySession session(options);
  int seen = 0;
  // Stopping after 700 entries still lets the full search that follows return all 1200.
  EXPECT_EQ(session.SearchEach(base, "(objectClass=organizationalRole)", {"1.1"},
                               [&](const EntryView&) { return ++seen == 700 ? 7 : 0; }),
            7);
  std::vector<DirectoryEntry> kept;
  EXPECT_EQ(session.Search(base, "(objectClass=organizationalRole)", {"cn"}, &kept), 0) << session.message();
  EXPECT_EQ(kept.size(), size_t{kEntries});
}

}  // namespace
}  // namespace zqgroups

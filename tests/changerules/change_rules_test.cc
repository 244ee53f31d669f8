// The change rules give the same answer - result, code, text and record -
// whether the library's group object answers their reads over its per-call
// connection or zqadmind's reads answer them over its own session, on the
// fixture organisation.
#include "changerules/change_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory/directory_session.h"
#include "groups/group_impl.h"
#include "groups/group_reads.h"
#include "platform/env.h"
#include "server/group_store.h"
#include "server/server_reads.h"
#include "slapd_server.h"

namespace zqgroups {
namespace {

struct Answer {
  long result = 0;
  long code = 0;
  std::string text;
  std::vector<std::string> record;
};

std::u16string Wide(const std::string& narrow) { return std::u16string(narrow.begin(), narrow.end()); }

// The first value names the group. A single blank stands for no group and is handed to both paths
// as an empty name. values must hold at least one entry.
std::string GroupOf(const std::vector<std::string>& values) { return values[0] == " " ? "" : values[0]; }

// The library path names a group object without loading it and answers the reads over that
// object's own directory connection. The CallScope is declared before the reads and lives to the
// return, so it spans both the check and the status read-out.
Answer ThroughLibrary(const std::string& requester, RequestKind kind, const std::vector<std::string>& values) {
  GroupImpl group(Env::Default());
  group.SetGroupNameOnly(Wide(GroupOf(values)));
  const CallScope call(group.directory());
  GroupReads reads(&group);
  ChangeRules rules(&reads, group.group_name(), requester, true);
  Answer answer;
  answer.result = rules.Check(kind, values, &answer.record);
  // Code and text are read from the group's connection after Check, so they hold whatever the last
  // read left there.
  answer.code = group.directory().GetErrorStatusCode();
  answer.text = group.directory().error_status_text();
  return answer;
}

// The server path binds one session as the test directory's service account and roots a GroupStore
// at the fixture organisation. The server's reads run over that store, and status comes from the
// reads object, not from a connection.
Answer ThroughServer(const std::string& requester, RequestKind kind, const std::vector<std::string>& values) {
  DirectorySession::Options options;
  options.uris = {"ldap://127.0.0.1:389/"};
  options.bindDN = zqtest::SlapdServer::kServiceDN;
  options.password = zqtest::SlapdServer::kServicePassword;
  DirectorySession session(options);
  server::GroupStore store(&session, "o=KESTRA");
  server::ServerReads reads(&store, Env::Default());
  // Here the group name is passed as plain text, where the library path passes the wide name the
  // group object holds.
  ChangeRules rules(&reads, GroupOf(values), requester, true);
  Answer answer;
  answer.result = rules.Check(kind, values, &answer.record);
  answer.code = reads.status_code();
  answer.text = reads.status_text();
  return answer;
}

TEST(ChangeRules, TheLibraryAndTheServerAnswerAlike) {
  using K = RequestKind;
  struct Case {
    const char* requester;
    RequestKind kind;
    std::vector<std::string> values;
    long code;  // what both answer
  } cases[] = {
      {"JSMITH", K::kAddMember, {"PLATFORM", "AJONES"}, 1},
      {"BJONES", K::kAddMember, {"ENGINEERING", "AJONES"}, 30035},
      {"JSMITH", K::kAddMember, {"NOSUCH", "AJONES"}, 30004},
      {"JSMITH", K::kAddMember, {"PLATFORM", "NOBODY"}, 30005},
      {"JSMITH", K::kAddMember, {"PLATFORM", "bjones"}, 30026},
      {"JSMITH", K::kAddOwner, {"ENGINEERING", "JSMITH"}, 30025},
      {"JSMITH", K::kDeleteOwner, {"PLATFORM", "AJONES"}, 30015},
      {"JSMITH", K::kDeleteContact, {"PLATFORM", "JSMITH"}, 1},
      {"JSMITH", K::kAddMemberUntil, {"PLATFORM", "AJONES", "someday"}, 30049},
      {"JSMITH", K::kAddMemberUntil, {"PLATFORM", "AJONES", "2001-01-01"}, 30049},
      {"JSMITH", K::kAddMemberUntil, {"PLATFORM", "AJONES", "2999-12-31"}, 1},
      {"JSMITH", K::kAddSubGroup, {"PLATFORM", "platform"}, 30027},
      {"JSMITH", K::kAddSubGroup, {"PLATFORM", "ENGINEERING"}, 30028},
      {"JSMITH", K::kAddSubGroup, {"ENGINEERING", "PLATFORM"}, 30029},
      {"JSMITH", K::kAddSubGroup, {"PLATFORM", "NOSUCH"}, 30004},
      {"AJONES", K::kAddSubGroup, {"EMPTY", "TOPLEVEL"}, 1},
      {"BJONES", K::kAddSubGroup, {"PLATFORM", "EMPTY"}, 30035},
      {"JSMITH", K::kRemoveSubGroup, {"PLATFORM", "EMPTY"}, 30034},
      {"JSMITH", K::kDeleteGroup, {"PLATFORM", "empty"}, 30034},
      {"BJONES", K::kDeleteGroup, {" ", "EMPTY"}, 30035},
      {"JSMITH", K::kDeleteGroup, {" ", "EMPTY"}, 1},
      {"JSMITH", K::kCreateGroup, {" ", "BAD NAME", "zqgroups"}, 30030},
      {"JSMITH", K::kCreateGroup, {" ", "platform", "zqgroups"}, 30030},
      {"BJONES", K::kCreateGroup, {" ", "NEW_ONE", "Secret"}, 30031},
      {"BJONES", K::kCreateGroup, {"ENGINEERING", "NEW_ONE", "zqgroups"}, 1},  // a public group
      {"BJONES", K::kCreateGroup, {"PLATFORM", "NEW_ONE", "zqgroups"}, 30035},
      {"JSMITH", K::kCreateGroup, {"ENGINEERING", "new_one", "Research"}, 1},
      {"JSMITH", K::kModifyGroup, {"PLATFORM", "", "", "9999", ""}, 30032},
      {"JSMITH", K::kModifyGroup, {"PLATFORM", "", "", "42", ""}, 1},
      {"BJONES", K::kModifyGroup, {"PLATFORM", "", "", "", "Elsewhere"}, 30031},
      {"JSMITH", K::kModifyGroup, {"PLATFORM", "ENGINEERING", "Name, with comma", "", ""}, 30030},
      {"BJONES", K::kSetDescription, {"PLATFORM", "text"}, 30035},
      {"JSMITH", K::kSetGenericAttribute, {"PLATFORM", "mail", "x@y"}, 1},
      {"BJONES", K::kSetGenericAttribute, {"PLATFORM", "mail", "x@y"}, 30015},
      {"BJONES", K::kClearExchangeSync, {"PLATFORM"}, 30035},
      {"JSMITH", K::kSetMailAliased, {"NOSUCH"}, 30004},
  };
  // Each row runs both paths from scratch, so no state carries from the library run into the
  // server run.
  for (const Case& c : cases) {
    // The trace joins requester, verb, object and the first and last values, so a failing row can
    // be told apart among the many.
    SCOPED_TRACE(std::string(c.requester) + " " + std::string(Row(c.kind).verb) + " " +
                 std::string(Row(c.kind).object) + " " + c.values[0] + " " + c.values.back());
    const Answer library = ThroughLibrary(c.requester, c.kind, c.values);
    const Answer server = ThroughServer(c.requester, c.kind, c.values);
    // An allowed check is compared as 1 whatever code the connection holds, and a refused one is
    // compared by its code. Example: the first row is allowed and compared as 1, while the second,
    // a requester adding to ENGINEERING without rights, must carry 30035. The status text is
    // printed on a mismatch.
    EXPECT_EQ(library.result == 1 ? 1 : library.code, c.code) << library.text;
    // Result and record must agree on every row, allowed or refused.
    EXPECT_EQ(server.result, library.result);
    EXPECT_EQ(server.record, library.record);
    // A change allowed leaves its status to the send.
    if (library.result == 1) continue;
    // Code and text are compared only for refusals.
    EXPECT_EQ(server.code, library.code);
    EXPECT_EQ(server.text, library.text);
  }
}

}  // namespace
}  // namespace zqgroups

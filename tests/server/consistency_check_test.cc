// zqadmind --check [--repair] on a directory broken by hand: each kind of
// finding, the repairs, and a clean check after them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <strings.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "admin_client.h"
#include "admin_server_process.h"
#include "changerequest/requester_token.h"
#include "directory/directory_session.h"
#include "shell_command.h"
#include "slapd_server.h"

namespace {

using testing::HasSubstr;
using zqgroups::DirectorySession;
using zqgroups::Modification;

// DNs in consistent.ldif that the tests damage and check; GHOST names no entry there.
constexpr char kTop[] = "cn=TOP,ou=Groups,o=KESTRA";
constexpr char kMid[] = "cn=MID,ou=Groups,o=KESTRA";
constexpr char kLeaf[] = "cn=LEAF,ou=Groups,o=KESTRA";
constexpr char kOther[] = "cn=OTHER,ou=Groups,o=KESTRA";
constexpr char kAnn[] = "uid=ANN,ou=People,o=KESTRA";
constexpr char kBen[] = "uid=BEN,ou=People,o=KESTRA";
constexpr char kAdmin[] = "uid=ADMIN,ou=People,o=KESTRA";
constexpr char kGhost[] = "uid=GHOST,ou=People,o=KESTRA";

// One run of zqadmind, with stdout (findings) and stderr (repairs and errors) kept apart so each
// can be checked on its own.
struct Check {
  int exit = -1;
  std::string out, err;
};

class ConsistencyCheckTest : public testing::Test {
 protected:
  // Sets up a scratch directory holding the service account's password file, a slapd loaded from
  // consistent.ldif, and a session bound as the root DN for damaging the directory by hand.
  void SetUp() override {
    dir_ = (std::filesystem::temp_directory_path() / "zq-check-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    std::ofstream(dir_ + "/password") << zqtest::SlapdServer::kServicePassword << "\n";
    std::filesystem::permissions(dir_ + "/password",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    slapd_ = std::make_unique<zqtest::SlapdServer>(
        zqtest::SlapdOptions{"127.0.0.1", 389, {std::string(ZQ_FIXTURES_DIR) + "/consistent.ldif"}});
    std::string error;
    ASSERT_TRUE(slapd_->Start(&error)) << error;
    DirectorySession::Options options;
    options.uris = {"ldap://127.0.0.1:389/"};
    options.bindDN = zqtest::SlapdServer::kRootDN;
    options.password = zqtest::SlapdServer::kRootPassword;
    session_ = std::make_unique<DirectorySession>(options);
  }
  // The session and slapd are dropped before the scratch directory they may use is removed.
  void TearDown() override {
    session_.reset();
    slapd_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Runs zqadmind as the service account against uri with the given arguments; stderr goes to a
  // file in the scratch directory and is read back once the command has returned.
  Check Run(const std::string& arguments, const std::string& uri = "ldap://127.0.0.1:389/") {
    const std::string command = zqtest::AdminServerBinary() + " --ldap-uri " + uri + " --bind-dn " +
                                zqtest::SlapdServer::kServiceDN + " --bind-password-file " + dir_ +
                                "/password " + arguments + " 2> " + dir_ + "/stderr";
    const zqtest::CommandRun run = zqtest::RunCommand(command);
    Check check;
    check.exit = run.exit;
    check.out = run.output;
    std::ifstream err(dir_ + "/stderr");
    check.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return check;
  }

  // Asserting here means a failed damage step stops the calling test body and prints the
  // directory's message.
  void Modify(const std::string& dn, const std::vector<Modification>& changes) {
    ASSERT_EQ(session_->Modify(dn, changes), 0) << dn << ": " << session_->message();
  }
  // C1 and C2, each below the other, without members, stamped 7.
  void AddCycle() {
    // Each group names the other as both SubGroup and SuperGroup, so the link itself is recorded
    // on both sides; uniqueMember holds one empty value.
    for (const char* name : {"C1", "C2"}) {
      const std::string other = std::string(name) == "C1" ? "C2" : "C1";
      ASSERT_EQ(session_->Add(std::string("cn=") + name + ",ou=Groups,o=KESTRA",
                              {{"objectClass", {"groupOfUniqueNames", "zqGroup"}},
                               {"cn", {name}},
                               {"uniqueMember", {""}},
                               {"zqMembershipStamp", {"7"}},
                               {"SubGroup", {"cn=" + other + ",ou=Groups,o=KESTRA"}},
                               {"SuperGroup", {"cn=" + other + ",ou=Groups,o=KESTRA"}}}),
                0)
          << session_->message();
    }
  }
  // Returns every value of one attribute of dn, matching its name without regard to case; an entry
  // without the attribute gives an empty list.
  std::vector<std::string> Values(const std::string& dn, const char* attribute) {
    zqgroups::DirectoryEntry entry;
    EXPECT_EQ(session_->Read(dn, {attribute}, &entry), 0);
    for (const auto& [name, values] : entry.attributes) {
      if (strcasecmp(name.c_str(), attribute) == 0) return values;
    }
    return {};
  }

  std::string dir_;
  std::unique_ptr<zqtest::SlapdServer> slapd_;
  std::unique_ptr<DirectorySession> session_;
};

TEST_F(ConsistencyCheckTest, FindsEachKindRepairsWhatHasOneAnswerAndLeavesTheRest) {
  // The untouched fixture checks clean: exit 0 and nothing on stdout.
  EXPECT_EQ(Run("--check").exit, 0);
  EXPECT_EQ(Run("--check").out, "");

  // A logged request unlinks MID from TOP; then TOP lists MID again, by
  // hand: the log says which way the one-sided link is mended.
  {
    // The server lives only inside this block, so its REMOVE is logged and the server has stopped
    // before the hand edits below.
    zqtest::AdminServerProcess server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const std::string reply = zqtest::SendRecord("00001,ADMIN," + zqgroups::MakeRequesterToken("ADMIN") +
                                                 ",REMOVE,GROUP,TOP,MID");
    ASSERT_THAT(reply, testing::StartsWith("1,1,")) << reply << server.Log();
  }
  // Re-adding MID under TOP after the logged removal leaves a one-sided link that the log can
  // explain.
  Modify(kTop, {{Modification::Op::kAdd, "SubGroup", {kMid}}});
  // Eventual members wrong both ways; a link on one side only, never
  // logged; a member who is no entry; a cycle; a request pending for years.
  Modify(kMid, {{Modification::Op::kDelete, "uniqueMember", {kAnn}}, {Modification::Op::kAdd, "uniqueMember", {kAdmin}}});
  Modify(kLeaf, {{Modification::Op::kDelete, "SuperGroup", {kMid}}});
  Modify(kOther, {{Modification::Op::kAdd, "ExplicitMember", {kGhost}}});
  AddCycle();
  // Request 999 carries no lease and a 2020 time, so the check finds it pending past the 30 s
  // lease.
  ASSERT_EQ(session_->Add("zqRequestNumber=999,ou=ChangeLog,o=KESTRA",
                          {{"objectClass", {"zqChangeRequest"}},
                           {"zqRequestNumber", {"999"}},
                           {"zqRequestTime", {"20200101000000Z"}},
                           {"zqRequester", {"ADMIN"}},
                           {"zqRecord", {"00001,ADMIN,ADD,MEMBER,LEAF,BEN"}},
                           {"zqGroupName", {"LEAF"}},
                           {"zqRequestState", {"pending"}}}),
            0)
      << session_->message();

  const Check found = Run("--check");
  // Exit 1 means findings; stderr is shown if the exit differs.
  EXPECT_EQ(found.exit, 1) << found.err;
  for (const char* finding :
       {"eventual members of MID disagree with the facts: missing uid=ANN,ou=People,o=KESTRA; extra "
        "uid=ADMIN,ou=People,o=KESTRA\n",
        "eventual members of OTHER disagree with the facts: missing uid=GHOST,ou=People,o=KESTRA\n",
        "link recorded on one side only: MID lists LEAF as a sub-group; LEAF does not list MID as a "
        "super-group\n",
        "link recorded on one side only: TOP lists MID as a sub-group; MID does not list TOP as a "
        "super-group\n",
        "cycle: C1 C2\n", "ExplicitMember of OTHER names no entry: uid=GHOST,ou=People,o=KESTRA\n",
        "request 999 left pending since 20200101000000Z, past its lease of 30 s\n"}) {
    EXPECT_THAT(found.out, HasSubstr(finding));
  }

  // With --repair the exit is still 1, and stdout keeps only the findings it did not repair.
  const Check repaired = Run("--check --repair");
  EXPECT_EQ(repaired.exit, 1) << repaired.err;
  // Cycles and DNs that name no entry are a person's to mend.
  EXPECT_EQ(repaired.out,
            "cycle: C1 C2\nExplicitMember of OTHER names no entry: uid=GHOST,ou=People,o=KESTRA\n");
  for (const char* repair : {"repaired: link MID -> LEAF made two-sided",
                             "repaired: link TOP -> MID removed (the last request unlinked them)",
                             "repaired: eventual members of MID computed from the facts",
                             "repaired: request 999 closed as interrupted"}) {
    EXPECT_THAT(repaired.err, HasSubstr(repair));
  }
  // After repair, LEAF lists MID again, TOP no longer lists MID because the logged removal wins,
  // MID's eventual members are ANN and BEN, and request 999 is done.
  EXPECT_THAT(Values(kLeaf, "SuperGroup"), testing::ElementsAre(kMid));
  EXPECT_THAT(Values(kTop, "SubGroup"), testing::IsEmpty());
  EXPECT_THAT(Values(kMid, "uniqueMember"), testing::UnorderedElementsAre(kAnn, kBen));
  EXPECT_THAT(Values("zqRequestNumber=999,ou=ChangeLog,o=KESTRA", "zqRequestState"), testing::ElementsAre("done"));

  // Once a person has mended those, the directory is consistent.
  Modify(kOther, {{Modification::Op::kDelete, "ExplicitMember", {kGhost}}});
  // Deleting SubGroup from C1 and SuperGroup from C2 with no values removes all of them, leaving
  // only C1 below C2, recorded on both sides, so the cycle is gone.
  Modify("cn=C1,ou=Groups,o=KESTRA", {{Modification::Op::kDelete, "SubGroup", {}}});
  Modify("cn=C2,ou=Groups,o=KESTRA", {{Modification::Op::kDelete, "SuperGroup", {}}});
  // With those mended, repair finds nothing left: exit 0, and a plain check agrees.
  const Check clean = Run("--check --repair");
  EXPECT_EQ(clean.exit, 0) << clean.out << clean.err;
  EXPECT_EQ(Run("--check").exit, 0);
}

TEST_F(ConsistencyCheckTest, ACycleIsReportedAndLeftNeverRecomputed) {
  // C1 and C2 below each other, and ANN a direct member of C1 whom neither
  // lists as an eventual member: no one right answer, and no write.
  AddCycle();
  Modify("cn=C1,ou=Groups,o=KESTRA", {{Modification::Op::kAdd, "ExplicitMember", {kAnn}}});
  // ANN is a direct member of C1 that no eventual-member list includes, so a recompute would have
  // had something to write.
  const Check repaired = Run("--check --repair");
  EXPECT_EQ(repaired.exit, 1) << repaired.out << repaired.err;
  EXPECT_THAT(repaired.out, HasSubstr("cycle: C1 C2\n"));
  EXPECT_THAT(repaired.err, testing::Not(HasSubstr("eventual members of C1 computed")));
  for (const char* name : {"C1", "C2"}) {
    SCOPED_TRACE(name);
    const std::string dn = std::string("cn=") + name + ",ou=Groups,o=KESTRA";
    // Both groups keep stamp 7 and the single empty uniqueMember, showing nothing was written to
    // them.
    EXPECT_THAT(Values(dn, "zqMembershipStamp"), testing::ElementsAre("7"));
    EXPECT_THAT(Values(dn, "uniqueMember"), testing::ElementsAre(""));
  }
}

TEST_F(ConsistencyCheckTest, ARunningServerChecksTheWholeDirectoryAndRepairsIt) {
  // Damage no request explains: only the full check finds it. The server
  // runs it at the first pass an interval after its start.
  Modify(kMid, {{Modification::Op::kDelete, "uniqueMember", {kAnn}}});
  // Repair passes run every 0.3 s and a full check every second, well within the 30 s deadline
  // below.
  zqtest::AdminServerProcess server(
      {"127.0.0.7:60660", "ldap://127.0.0.1:389/", {"--repair-interval", "0.3", "--full-check-interval", "1"}});
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls until MID has two eventual members again or 30 s pass; the expectations below then say
  // which.
  while (Values(kMid, "uniqueMember").size() != 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_THAT(Values(kMid, "uniqueMember"), testing::UnorderedElementsAre(kAnn, kBen));
  EXPECT_THAT(server.Log(), HasSubstr("repaired: eventual members of MID computed from the facts"));
  // The lease says which server took the check, and until when.
  EXPECT_THAT(Values("zqRequestNumber=-1,ou=ChangeLog,o=KESTRA", "zqServer"), testing::SizeIs(1));
  EXPECT_EQ(Run("--check").exit, 0);
}

// A link change that failed after its checks (30102) left the link as it
// found it: the side it wrote before failing is taken back, and the side a
// failed removal took away is put back.
TEST_F(ConsistencyCheckTest, AOneSidedLinkLeftByAFailedRequestIsMendedToHowTheRequestFoundIt) {
  ASSERT_EQ(session_->Add("ou=ChangeLog,o=KESTRA", {{"objectClass", {"organizationalUnit"}}, {"ou", {"ChangeLog"}}}), 0)
      << session_->message();
  // A logged request's record, state and outcome code, the one edit that leaves the link
  // one-sided, the repair line expected on stderr, and OTHER's SubGroup values after repair.
  struct Case {
    const char* record;
    const char* state;  // of the request
    long code;
    const char* halfDoneDN;  // the link as the request left it, one-sided
    std::vector<Modification> halfDone;
    const char* repair;
    std::vector<std::string> subGroupsOfOther;
  };
  // A failed ADD found OTHER and LEAF unlinked, so OTHER's written side is removed; a failed
  // REMOVE found them linked, so OTHER's lost side is put back; the refusal (30028) defers to
  // request 502, which found them linked.
  const Case cases[] = {
      {"00001,ADMIN,ADD,GROUP,OTHER,LEAF", "done", 30102, kOther, {{Modification::Op::kAdd, "SubGroup", {kLeaf}}},
       "repaired: link OTHER -> LEAF removed (the last request failed and found them unlinked)", {}},
      {"00001,ADMIN,REMOVE,GROUP,OTHER,LEAF", "done", 30102, kLeaf,
       {{Modification::Op::kAdd, "SuperGroup", {kOther}}},
       "repaired: link OTHER -> LEAF made two-sided (the last request failed and found them linked)", {kLeaf}},
      // A refusal says nothing of the link: the last request before it counts.
      {"00001,ADMIN,ADD,GROUP,OTHER,LEAF", "done", 30028, kOther,
       {{Modification::Op::kDelete, "SubGroup", {kLeaf}}},
       "repaired: link OTHER -> LEAF made two-sided (the last request failed and found them linked)", {kLeaf}},
  };
  // Requests are numbered 501, 502 and 503 in turn; the cases run in order on one directory, so
  // each starts from the link the previous repair left.
  int number = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.record) + " -> " + std::to_string(c.code));
    ++number;
    ASSERT_EQ(session_->Add("zqRequestNumber=" + std::to_string(number) + ",ou=ChangeLog,o=KESTRA",
                            {{"objectClass", {"zqChangeRequest"}},
                             {"zqRequestNumber", {std::to_string(number)}},
                             {"zqRequestTime", {"20260101000000Z"}},
                             {"zqRequester", {"ADMIN"}},
                             {"zqRecord", {c.record}},
                             {"zqGroupName", {"OTHER", "LEAF"}},
                             {"zqRequestState", {c.state}},
                             {"zqOutcomeCode", {std::to_string(c.code)}},
                             {"zqOutcomeText", {"The directory could not be written: 52 ."}}}),
              0)
        << session_->message();
    Modify(c.halfDoneDN, c.halfDone);
    EXPECT_THAT(Run("--check").out, HasSubstr("link recorded on one side only: "));
    const Check repaired = Run("--check --repair");
    EXPECT_EQ(repaired.exit, 0) << repaired.out << repaired.err;
    EXPECT_THAT(repaired.err, HasSubstr(c.repair));
    EXPECT_THAT(Values(kOther, "SubGroup"), testing::ElementsAreArray(c.subGroupsOfOther));
    // LEAF keeps its fixture super-group MID, plus OTHER when linked, hence 1 plus the count of
    // OTHER's sub-groups.
    EXPECT_EQ(Values(kLeaf, "SuperGroup").size(), 1 + c.subGroupsOfOther.size());
  }
}

// Eventual members are compared as DNs, without regard to case: another
// spelling of the same members agrees; the same count of other members
// does not.
TEST_F(ConsistencyCheckTest, EventualMembersAgreeInAnySpellingOfTheSameDns) {
  Modify(kMid, {{Modification::Op::kDelete, "uniqueMember", {kAnn}},
                {Modification::Op::kAdd, "uniqueMember", {"UID=ann,OU=PEOPLE,o=kestra"}}});
  // The check is run a second time only to print its findings when the first exit is not 0.
  EXPECT_EQ(Run("--check").exit, 0) << Run("--check").out;
  // Deleting kAnn also matches the value spelt in other case, since LDAP compares DN values by
  // their equality rule, so MID ends with ADMIN in ANN's place.
  Modify(kMid, {{Modification::Op::kDelete, "uniqueMember", {kAnn}},
                {Modification::Op::kAdd, "uniqueMember", {kAdmin}}});
  const Check found = Run("--check");
  EXPECT_EQ(found.exit, 1);
  EXPECT_EQ(found.out,
            "eventual members of MID disagree with the facts: missing uid=ANN,ou=People,o=KESTRA; extra "
            "uid=ADMIN,ou=People,o=KESTRA\n");
}

TEST_F(ConsistencyCheckTest, ExitCodes) {
  // Exit 2 is for misuse: --repair without --check, or an unknown option.
  EXPECT_EQ(Run("--repair").exit, 2);
  EXPECT_EQ(Run("--check --no-such-option").exit, 2);
  // No slapd is started at this address in the fixture, so the check cannot read the directory and
  // exits 4.
  const Check unreachable = Run("--check", "ldap://127.0.0.2:389/");
  EXPECT_EQ(unreachable.exit, 4);
  EXPECT_THAT(unreachable.err, HasSubstr("the directory cannot be read"));
}

}  // namespace

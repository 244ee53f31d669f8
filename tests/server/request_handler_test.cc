// One record in, one reply out, on a real directory: a record that is not
// trusted writes nothing, and a change whose write's answer never came is
// answered 30106 and settled by repair from the facts.
#include "server/request_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "changerequest/requester_token.h"
#include "directory/ldap_status.h"
#include "platform/env.h"
#include "../directory/session_fixture.h"
#include "slapd_server.h"

namespace zqgroups::server {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// EMPTY is a group that starts without AJONES; each test and TearDown bring it back to that state.
constexpr char kBase[] = "o=KESTRA";
constexpr char kEmpty[] = "cn=EMPTY,ou=Groups,o=KESTRA";
constexpr char kAjones[] = "uid=AJONES,ou=People,o=KESTRA";

// Builds a comma-separated record in which the token comes before the verb, e.g.
// Record("JSMITH","ADD","EMPTY","AJONES","t") gives "00001,JSMITH,t,ADD,MEMBER,EMPTY,AJONES".
std::string Record(const std::string& requester, const std::string& verb, const std::string& group,
                   const std::string& user, const std::string& token) {
  return "00001," + requester + "," + token + "," + verb + ",MEMBER," + group + "," + user;
}

// The default token is JSMITH's own, so a record built this way passes the token check; tests pass
// another token to have it refused.
std::string AddAjones(const std::string& token = MakeRequesterToken("JSMITH")) {
  return Record("JSMITH", "ADD", "EMPTY", "AJONES", token);
}

// Skips the 15 characters of "change request " and reads the digits after them, so "0,30106,The
// outcome of change request 42 is…" gives 42. With no match it gives 0, which makes the callers'
// ASSERT_GT fail.
long NumberIn(const std::string& reply) {
  const size_t at = reply.find("change request ");
  return at == std::string::npos ? 0 : std::atol(reply.c_str() + at + 15);
}

class RequestHandlerTest : public testing::Test {
 protected:
  // The store and the log both write through session_. session_ is declared before them, so it
  // already exists when its address is taken here.
  RequestHandlerTest() : session_(AsAdministrator()), store_(&session_, kBase), log_(&session_, kBase, "test:1") {
    shared_.env = Env::Default();
    shared_.serverName = "test:60660";
  }
  void SetUp() override { ASSERT_EQ(log_.Prepare(), 0) << session_.message(); }
  // The delete's result is ignored because AJONES may not be a member. The recompute that follows
  // is what makes EMPTY's derived members match its explicit ones again.
  void TearDown() override {
    (void)session_.Modify(kEmpty, {{Modification::Op::kDelete, kExplicitMember, {kAjones}}},
                          WriteOptions{"", true, {}, nullptr});
    ASSERT_EQ(store_.Recompute({kEmpty}), 0) << session_.message();
  }

  // Each record gets a fresh handler, but all of them share shared_, so a fault hook or metrics
  // set on shared_ reaches this call. The summary is dropped.
  std::string Handle(const std::string& record, const RequesterGate& gate = {}) {
    RequestHandler handler(AsAdministrator(), kBase, &shared_);
    std::string summary;
    return handler.Handle(record, &summary, nullptr, gate);
  }
  // The number of log entries that name EMPTY.
  size_t LogEntries() {
    std::vector<LogEntry> entries;
    // EXPECT rather than ASSERT, so the count is still returned when the read fails.
    EXPECT_EQ(log_.ForGroup("EMPTY", &entries), 0) << session_.message();
    return entries.size();
  }
  // True only when a value of `attribute` on EMPTY equals AJONES's DN exactly.
  bool Lists(const char* attribute) {
    std::vector<std::string> values;
    EXPECT_EQ(store_.ReadValues(kEmpty, attribute, &values), 0) << session_.message();
    for (const std::string& v : values) {
      if (v == kAjones) return true;
    }
    return false;
  }

  ApplierShared shared_;
  DirectorySession session_;
  GroupStore store_;
  ChangeLog log_;
};

TEST_F(RequestHandlerTest, ARecordNotTrustedWritesNothing) {
  // Names the client /CN=app1 and admits only BJONES, so every JSMITH record is refused with
  // 30105, whatever its token.
  const RequesterGate onlyBjones = [](const std::string& requester, std::string* client) {
    *client = "/CN=app1";
    return requester == "BJONES";
  };
  const struct {
    const char* name;
    std::string record;
    RequesterGate gate;
    std::string reply;
  } cases[] = {
      {"a token that is not the requester's", AddAjones("0000000000000000"), {},
       "0,30100,Requester token is not valid.,"},
      {"a requester the client may not name", AddAjones(), onlyBjones, "0,30105,JSMITH may not be named by /CN=app1.,"},
      {"a requester not allowed, whatever its token", AddAjones("x"), onlyBjones,
       "0,30105,JSMITH may not be named by /CN=app1.,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    long before = 0, after = 0;
    ASSERT_EQ(log_.Allocate(&before), 0);
    const size_t entries = LogEntries();
    EXPECT_EQ(Handle(c.record, c.gate), c.reply);
    ASSERT_EQ(log_.Allocate(&after), 0);
    // The two Allocate calls in this case are before and after. A gap of exactly one shows the
    // refused record took no request number of its own.
    EXPECT_EQ(after, before + 1) << "a request number was taken";
    EXPECT_EQ(LogEntries(), entries);
    EXPECT_FALSE(Lists(kExplicitMember));
  }
}

TEST_F(RequestHandlerTest, AWriteWhoseAnswerNeverCameIsSettledFromTheFacts) {
  const struct {
    const char* name;
    bool landed;  // the directory applied the write before its answer was lost
    bool later;   // another change of the group followed before repair
    std::string settled;
  } cases[] = {
      {"the write landed", true, false, "1,1,Change request {N} completed.,"},
      {"the write was lost", false, false,
       "1,30102,The directory could not be written: change request {N} is not in the directory; nothing of it was "
       "applied.,"},
      {"a later change of the group followed", true, true,
       "1,30102,The server stopped or lost the directory while applying this change and its facts cannot tell; "
       "the change may be partly applied.,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The hook stands in for the fact write. When the case says it landed, the real write runs and
    // must succeed. Either way the handler is told kLdapTimeout, so it never learns the outcome.
    shared_.faultFactWrite = [&](const std::function<int()>& write) {
      if (c.landed) {
        EXPECT_EQ(write(), 0);
      }
      return kLdapTimeout;
    };
    const std::string reply = Handle(AddAjones());
    // Cleared before the query and the repair pass so that their writes reach the directory.
    shared_.faultFactWrite = nullptr;
    const long number = NumberIn(reply);
    ASSERT_GT(number, 0) << reply;
    const std::string n = std::to_string(number);
    EXPECT_EQ(reply, "0,30106,The outcome of change request " + n + " is not known yet; it will be settled.,");
    // A GET on the change number reports "in progress" until a repair pass settles it.
    const std::string query = "00002,GET,CHANGE," + n;
    EXPECT_EQ(Handle(query), "1,0,Change request " + n + " is in progress.,");
    // A second change to EMPTY, made after the one whose outcome is unknown, leaves repair unable
    // to tell from the facts. That is why this case settles as "may be partly applied".
    if (c.later) {
      EXPECT_THAT(Handle(Record("JSMITH", "ADD", "EMPTY", "BJONES", MakeRequesterToken("JSMITH"))), StartsWith("1,1,"));
    }

    // The next repair pass claims it at once (it was given up), lease or not.
    RequestHandler repair(AsAdministrator(), kBase, &shared_);
    std::string report;
    ASSERT_EQ(repair.Recover(std::time(nullptr), 600, false, &report), 0) << report;
    EXPECT_THAT(report, HasSubstr("#" + n + " interrupted"));
    std::string settled = c.settled;
    // Puts the real request number in place of the {N} placeholder in the expected reply.
    if (const size_t at = settled.find("{N}"); at != std::string::npos) settled.replace(at, 3, n);
    EXPECT_EQ(Handle(query), settled);
    // Both explicit and eventual membership must follow whether the write actually landed.
    EXPECT_EQ(Lists(kExplicitMember), c.landed);
    EXPECT_EQ(Lists(kEventualMember), c.landed);
    // Removes BJONES again so that only AJONES is left for TearDown to clear.
    if (c.later) {
      EXPECT_THAT(Handle(Record("JSMITH", "DELETE", "EMPTY", "BJONES", MakeRequesterToken("JSMITH"))),
                  StartsWith("1,1,"));
    }
    // Resets EMPTY between cases. The framework calls TearDown once more after the test, which is
    // harmless because the delete's result is ignored.
    TearDown();
  }
}

TEST_F(RequestHandlerTest, ARepairPassMendsAGroupAboveARecentRequestThatDisagrees) {
  // AJONES joins PLATFORM; then ENGINEERING above loses him, as when a
  // settle was lost. The next pass finds it from the request and mends it;
  // a pass after that has nothing new to verify.
  RequestHandler repair(AsAdministrator(), kBase, &shared_);
  std::string report;
  // A pass before the request, so the pass checked below reports only on what follows.
  ASSERT_EQ(repair.Recover(std::time(nullptr), 600, false, &report), 0) << report;
  ASSERT_THAT(Handle(Record("JSMITH", "ADD", "PLATFORM", "AJONES", MakeRequesterToken("JSMITH"))),
              StartsWith("1,1,"));
  // Takes AJONES out of ENGINEERING's eventual members directly, behind the handler, so that group
  // disagrees with the facts.
  ASSERT_EQ(session_.Modify(kEngineering, {{Modification::Op::kDelete, kEventualMember, {kAjones}}}), 0);

  long mended = 0;
  Metrics metrics;
  // Metrics are attached only for this pass, so the counter of 1 counts just the one mend.
  shared_.metrics = &metrics;
  ASSERT_EQ(repair.Recover(std::time(nullptr), 600, false, &report, &mended), 0) << report;
  shared_.metrics = nullptr;
  EXPECT_THAT(report, HasSubstr("eventual members of ENGINEERING disagreed with the facts, computed afresh"));
  EXPECT_THAT(report, testing::Not(HasSubstr("PLATFORM disagreed")));
  EXPECT_EQ(mended, 1);
  EXPECT_THAT(metrics.Render(-1), HasSubstr("zqadmind_inconsistencies_total{kind=\"eventual_members\"} 1\n"));
  std::vector<std::string> values;
  ASSERT_EQ(store_.ReadValues(kEngineering, kEventualMember, &values), 0);
  EXPECT_THAT(values, testing::Contains(kAjones));

  // The same damage again. The next pass must not mention ENGINEERING, since the request that led
  // to it was already verified.
  ASSERT_EQ(session_.Modify(kEngineering, {{Modification::Op::kDelete, kEventualMember, {kAjones}}}), 0);
  ASSERT_EQ(repair.Recover(std::time(nullptr), 600, false, &report), 0) << report;
  EXPECT_THAT(report, testing::Not(HasSubstr("ENGINEERING")));

  // As the fixture was.
  ASSERT_EQ(session_.Modify(kPlatform, {{Modification::Op::kDelete, kExplicitMember, {kAjones}}}), 0);
  // Recomputes both groups from their explicit members, after AJONES's removal from PLATFORM.
  ASSERT_EQ(store_.Recompute({kPlatform, kEngineering}), 0);
}

}  // namespace
}  // namespace zqgroups::server

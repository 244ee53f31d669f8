/*
 * Tests DirectoryContext, which holds the error status, the time-outs and the selected domain
 * shared by the directory code, and reads attribute values from LDAP hosts whose names follow that
 * domain. The tests cover defaults and setters, error-text joining and cutting, and UTF-16 to
 * UTF-8 conversion in both directions with byte limits. They also cover domain selection, host
 * names and reads against the test directory. In those reads, hosts that are down, never answer,
 * fail or drop the connection are tried in turn, and each kind of failure maps to its own status
 * code. Each test gets a fresh context built from the default environment.
 */
#include "directory/directory_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ldap.h>

#include <string>
#include <vector>

#include "directory_environment.h"
#include "fake_ldap_server.h"
#include "platform/env.h"

namespace zqgroups {
namespace {

using testing::ElementsAre;

class DirectoryContextTest : public testing::Test {
 protected:
  // Reads the members of the Domains group. It keeps the raw LDAP result in lastResult_, so a test
  // can check that result apart from the context's own status code.
  std::vector<std::string> ReadDomains() {
    std::vector<std::string> values;
    lastResult_ = context_.ReadAttributeValues("(&(objectclass=groupOfNames)(cn=Domains))",
                                               {"member"}, &values);
    return values;
  }

  DirectoryContext context_{zqgroups::Env::Default()};
  // Stays -1 until a read has run.
  int lastResult_ = -1;
};

// A fresh context reports success with empty text, a 5 s connect time-out, a 120 s search
// time-out, no domain and administration port 60660.
TEST_F(DirectoryContextTest, NewContextDefaults) {
  EXPECT_EQ(context_.GetErrorStatusCode(), 1);
  EXPECT_EQ(context_.GetErrorStatusText(), u"");
  EXPECT_EQ(context_.GetConnectTimeOutSeconds(), 5);
  EXPECT_EQ(context_.GetConnectTimeOutMicroSeconds(), 0);
  EXPECT_EQ(context_.GetSearchTimeOutSeconds(), 120);
  EXPECT_EQ(context_.GetSearchTimeOutMicroSeconds(), 0);
  EXPECT_EQ(context_.GetTimeOut(), 120);
  EXPECT_EQ(context_.domain_name(), "");
  EXPECT_EQ(context_.admin_port(), 60660);
}

TEST_F(DirectoryContextTest, TimeOutSetters) {
  // SetTimeOut replaces only the seconds of the search time-out: 10 s and 500 µs followed by 30
  // gives 30 s and 500 µs.
  context_.SetSearchTimeOut(10, 500);
  context_.SetTimeOut(30);
  EXPECT_EQ(context_.GetSearchTimeOutSeconds(), 30);
  EXPECT_EQ(context_.GetSearchTimeOutMicroSeconds(), 500);
  // Negative time-outs are stored as zero.
  context_.SetConnectTimeOut(-3, -1);
  EXPECT_EQ(context_.GetConnectTimeOutSeconds(), 0);
  EXPECT_EQ(context_.GetConnectTimeOutMicroSeconds(), 0);
}

TEST_F(DirectoryContextTest, ErrorTextComposition) {
  // With false the text is joined to what is there with "; "; with true it starts afresh. So the
  // text goes "B", then "A", then "A; B".
  context_.AppendErrorStatusText("B", false);
  EXPECT_EQ(context_.error_status_text(), "B");
  context_.AppendErrorStatusText("A", true);
  context_.AppendErrorStatusText("B", false);
  EXPECT_EQ(context_.error_status_text(), "A; B");
  EXPECT_EQ(context_.GetErrorStatusText(), u"A; B");
}

TEST_F(DirectoryContextTest, ErrorTextIsReturnedCutTo255Characters) {
  // The cut applies to the text as it is returned, in UTF-8 bytes: 300 ASCII bytes come back as
  // 255 characters.
  context_.SetErrorStatus(30042, std::string(300, 'x'));
  EXPECT_EQ(context_.GetErrorStatusText(), std::u16string(255, u'x'));
  // Cutting never splits a multibyte character.
  std::string accents;
  // 200 two-byte characters make 400 bytes. The cut at 255 keeps 127 whole characters (254 bytes)
  // rather than 127 and a half.
  for (int i = 0; i < 200; ++i) accents += "\xc3\xa9";
  context_.SetErrorStatus(30042, accents);
  EXPECT_EQ(context_.GetErrorStatusText(), std::u16string(127, u'\u00e9'));
  EXPECT_EQ(context_.GetErrorStatusCode(), 30042);
}

TEST_F(DirectoryContextTest, SelectDomain) {
  // A port given with a domain becomes the administration port. "local" in any letter case and the
  // empty name leave the domain name empty.
  struct Case {
    const char* domain;
    long port;
    std::string expectedDomain;
    long expectedPort;
  } cases[] = {
      {"kes", 60661, "kes", 60661},
      {"local", 9, "", 9},
      {"LoCaL", 60663, "", 60663},
      {"", 60660, "", 60660},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(context_.SelectDomain(c.domain, c.port), 1);
    EXPECT_EQ(context_.domain_name(), c.expectedDomain);
    EXPECT_EQ(context_.admin_port(), c.expectedPort);
  }
  // A null domain clears the name but keeps the earlier port, so the result is 7 rather than 8.
  context_.SelectDomain("kes", 7);
  context_.SelectDomain(nullptr, 8);
  EXPECT_EQ(context_.domain_name(), "");
  EXPECT_EQ(context_.admin_port(), 7);
}

TEST_F(DirectoryContextTest, HostNamesFollowTheDomain) {
  struct Case {
    const char* domain;
    long host;
    std::string name;
  } cases[] = {
      {"", 5, "ldap5"},       {"", 1, "ldap1"},          {"kes", 5, "ldapkes5"},
      {"kes", 1, "ldapkes1"}, {"ziz9", 5, "ldapziz9-5"}, {"ziz9", 1, "ldapziz9-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + std::to_string(c.host));
    context_.SelectDomain(c.domain, 60660);
    EXPECT_EQ(context_.FormatHostName(c.host), c.name);
  }
  // "ldap" plus 252 letters plus a digit would be 257 characters; the formatter returns an empty
  // string instead.
  const std::string longDomain(252, 'a');
  context_.SelectDomain(longDomain.c_str(), 60660);
  EXPECT_EQ(context_.FormatHostName(5), "");
}

TEST_F(DirectoryContextTest, ArgumentConversion) {
  std::string narrow = "previous";
  // The last argument receives the UTF-8 form: é becomes two bytes. The name and code are used
  // only if conversion fails.
  EXPECT_TRUE(context_.ConvertArgument(u"caf\u00e9", "InGroupName", 30046, &narrow));
  EXPECT_EQ(narrow, "caf\xc3\xa9");
  // With no limit given, the result is cut to 255 bytes.
  EXPECT_TRUE(context_.ConvertArgument(std::u16string(300, u'a'), "InGroupName", 30046, &narrow));
  EXPECT_EQ(narrow.size(), 255u);
  EXPECT_TRUE(context_.ConvertArgument(u"abcdef", "InGroupName", 30046, &narrow, 4));
  EXPECT_EQ(narrow, "abcd");
  // A cut never leaves half of a surrogate pair behind.
  EXPECT_TRUE(context_.ConvertArgument(u"ab\U0001F600", "InGroupName", 30046, &narrow, 3));
  EXPECT_EQ(narrow, "ab");
  // Cutting to a limit counts as success, so the status code stays 1.
  EXPECT_EQ(context_.GetErrorStatusCode(), 1);
}

TEST_F(DirectoryContextTest, ArgumentConversionFailure) {
  std::string narrow = "previous";
  // A lone low surrogate at index 2.
  const std::u16string bad = std::u16string(u"ab") + char16_t(0xDC00);
  // On failure the output keeps its old value. The given code becomes the status, and the text
  // names the argument and the position.
  EXPECT_FALSE(context_.ConvertArgument(bad, "InGroupName", 30046, &narrow));
  EXPECT_EQ(narrow, "previous");
  EXPECT_EQ(context_.GetErrorStatusCode(), 30046);
  EXPECT_EQ(context_.error_status_text(),
            "Error encountered in wide-character conversion: WCtoMB Sizing Failed: InGroupName; "
            "Unpaired UTF-16 surrogate at position 2");
}

TEST_F(DirectoryContextTest, ResultConversion) {
  WString wide = u"previous";
  // Converting the other way: 300 UTF-8 bytes come back as 255 UTF-16 characters.
  EXPECT_TRUE(context_.ConvertResult(std::string(300, 'v'), "Description", 4, &wide));
  EXPECT_EQ(wide, std::u16string(255, u'v'));
  // 0xff can't start a UTF-8 sequence. The earlier output is left in place and the caller's code 4
  // is set.
  EXPECT_FALSE(context_.ConvertResult("ok\xff", "Description", 4, &wide));
  EXPECT_EQ(wide, std::u16string(255, u'v'));
  EXPECT_EQ(context_.GetErrorStatusCode(), 4);
  EXPECT_EQ(context_.error_status_text(),
            "Error encountered in wide-character conversion: MBtoWC convert Failed: Description; "
            "Invalid UTF-8 sequence at byte 2");
  // A wide buffer of 102 bytes holds 50 characters.
  EXPECT_FALSE(context_.ConvertResult(std::string(51, 'w'), "UserName", 4, &wide, 256, 102));
  EXPECT_TRUE(context_.ConvertResult(std::string(50, 'w'), "UserName", 4, &wide, 256, 102));
}

TEST_F(DirectoryContextTest, SuccessfulReadLeavesLibraryMessageForSuccess) {
  // After a successful read the code is 1 but the text holds the library's message, not an empty
  // string.
  EXPECT_THAT(ReadDomains(), testing::Contains("kes"));
  EXPECT_EQ(lastResult_, 0);
  EXPECT_EQ(context_.GetErrorStatusCode(), 1);
  EXPECT_EQ(context_.error_status_text(), "Success");
}

TEST_F(DirectoryContextTest, NoReachableHostGives30006WithJoinedText) {
  // No host of the "down" domain can be reached. The read returns a nonzero result, the status is
  // 30006, and the last LDAP result is 52.
  context_.SelectDomain("down", 60660);
  EXPECT_THAT(ReadDomains(), testing::IsEmpty());
  EXPECT_NE(lastResult_, 0);
  EXPECT_EQ(context_.GetErrorStatusCode(), 30006);
  EXPECT_EQ(context_.error_status_text(),
            "Server is unavailable; No connection available to an LDAP server.");
  EXPECT_EQ(context_.last_ldap_result(), 52);
}

TEST_F(DirectoryContextTest, HostThatNeverAnswersTheBindIsAbandoned) {
  std::string error;
  // The listener accepts the connection but never answers the bind. With a 200 ms connect time-out
  // that host is dropped and the read still succeeds through another host.
  zqtest::BlackHoleListener blackHole;
  ASSERT_TRUE(blackHole.Start(zqtest::kBlackHoleAddress, zqtest::kLdapPort, &error)) << error;
  context_.SelectDomain("bh", 60660);
  context_.SetConnectTimeOut(0, 200000);
  EXPECT_THAT(ReadDomains(), testing::Contains("kes"));
  EXPECT_EQ(lastResult_, 0);
  EXPECT_EQ(context_.GetErrorStatusCode(), 1);
}

TEST_F(DirectoryContextTest, FailedSearchMovesToTheNextHost) {
  std::string error;
  // This server answers every search with "unwilling to perform".
  zqtest::FakeLdapServer failing(LDAP_UNWILLING_TO_PERFORM);
  ASSERT_TRUE(failing.Start(zqtest::kFailingSearchAddress, zqtest::kLdapPort, &error)) << error;
  context_.SelectDomain("flaky", 60660);
  EXPECT_THAT(ReadDomains(), testing::Contains("kes"));
  EXPECT_EQ(lastResult_, 0);
  EXPECT_EQ(context_.GetErrorStatusCode(), 1);
  // The failing host had five tries before host 4 was asked.
  EXPECT_EQ(failing.search_requests(), 5);
}

TEST_F(DirectoryContextTest, ServerThatDropsTheConnectionIsLeftBehind) {
  // Closing the connection in the middle of a request must not hurt the
  // process (no broken-pipe signal) and counts as a server that is down.
  std::string error;
  // This server closes the connection on a search. It sees one request only, so a dropped
  // connection is not retried on the same host.
  zqtest::FakeLdapServer dropping(zqtest::FakeLdapServer::kDropConnection);
  ASSERT_TRUE(dropping.Start(zqtest::kFailingSearchAddress, zqtest::kLdapPort, &error)) << error;
  context_.SelectDomain("flaky", 60660);
  EXPECT_THAT(ReadDomains(), testing::Contains("kes"));
  EXPECT_EQ(context_.GetErrorStatusCode(), 1);
  EXPECT_EQ(dropping.search_requests(), 1);
}

TEST_F(DirectoryContextTest, SearchFailingOnEveryHostGives30042) {
  std::string error;
  zqtest::FakeLdapServer failing(LDAP_UNWILLING_TO_PERFORM);
  ASSERT_TRUE(failing.Start(zqtest::kFailingSearchAddress, zqtest::kLdapPort, &error)) << error;
  // Every host of "busy" leads to the failing server. It sees 25 searches, and the last refusal,
  // 53, is reported as 30042 with the number in the text.
  context_.SelectDomain("busy", 60660);
  EXPECT_THAT(ReadDomains(), testing::IsEmpty());
  EXPECT_EQ(lastResult_, 53);
  EXPECT_EQ(context_.GetErrorStatusCode(), 30042);
  EXPECT_EQ(context_.error_status_text(), "LDAP error 53 encountered.");
  EXPECT_EQ(failing.search_requests(), 25);
}

TEST_F(DirectoryContextTest, RejectedFilterGives30042With87) {
  std::vector<std::string> values;
  // A malformed filter makes the read return 87 (filter error). That result is reported as 30042
  // like any other LDAP error.
  EXPECT_EQ(context_.ReadAttributeValues("(cn=", {"cn"}, &values), 87);
  EXPECT_EQ(context_.GetErrorStatusCode(), 30042);
  EXPECT_EQ(context_.error_status_text(), "LDAP error 87 encountered.");
}

TEST_F(DirectoryContextTest, SearchTimeOutGives30041) {
  std::string error;
  // The server never answers. With a 200 ms search time-out each host gives result 85 and status
  // 30041.
  zqtest::FakeLdapServer silent(zqtest::FakeLdapServer::kNeverAnswer);
  ASSERT_TRUE(silent.Start(zqtest::kSilentSearchAddress, zqtest::kLdapPort, &error)) << error;
  context_.SelectDomain("slow", 60660);
  context_.SetSearchTimeOut(0, 200000);
  EXPECT_THAT(ReadDomains(), testing::IsEmpty());
  EXPECT_EQ(lastResult_, 85);
  EXPECT_EQ(context_.GetErrorStatusCode(), 30041);
  EXPECT_EQ(context_.error_status_text(), "Timeout encountered.");
  // A time-out is not retried on the same host.
  EXPECT_EQ(silent.search_requests(), 5);
}

TEST_F(DirectoryContextTest, BindToHostOutcomes) {
  // A refused connection and a host name that can't be resolved both return a null handle with
  // last result 52.
  LdapHandle refused = context_.BindToHost("ldapdown5", nullptr, nullptr);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(context_.last_ldap_result(), 52);
  EXPECT_EQ(context_.error_status_text(), "Server is unavailable");

  EXPECT_EQ(context_.BindToHost("no such host!", nullptr, nullptr), nullptr);
  EXPECT_EQ(context_.last_ldap_result(), 52);

  // ConnectAs binds with a DN and password through the selected domain's hosts and returns the
  // bound handle.
  LdapHandle good = context_.ConnectAs("uid=JSMITH,ou=People,o=KESTRA", "jsmith-secret");
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(context_.last_ldap_result(), 0);
  EXPECT_EQ(context_.error_status_text(), "Success");

  // Wrong credentials are an answer, not an unreachable server: the first
  // host's handle comes back.
  LdapHandle wrong = context_.ConnectAs("uid=JSMITH,ou=People,o=KESTRA", "wrong");
  ASSERT_NE(wrong, nullptr);
  EXPECT_EQ(context_.last_ldap_result(), 49);
  EXPECT_EQ(context_.error_status_text(), "Invalid credentials");
  EXPECT_EQ(context_.GetErrorStatusCode(), 1);
}

// VerifyCredentials returns 1 or 0 and sets its own status code. A password of 128 characters or
// an empty one is rejected as invalid (30007) rather than as a wrong combination. An unknown user
// gets the same 30000 as a wrong password.
TEST_F(DirectoryContextTest, VerifyCredentials) {
  const std::string dn = "uid=JSMITH,ou=People,o=KESTRA";
  struct Case {
    std::string dn;
    std::string password;
    long result;
    long code;
    std::string text;
  } cases[] = {
      {dn, "jsmith-secret", 1, 1, "Success"},
      {dn, "JSmith-Secret", 1, 1, "Success"},  // accepted in lower case
      {dn, "wrong", 0, 30000, "Username/Password combination is not valid."},
      {dn, std::string(127, 'p'), 0, 30000, "Username/Password combination is not valid."},
      {dn, std::string(128, 'p'), 0, 30007, "Specified password is not valid."},
      {dn, "", 0, 30007, "Specified password is not valid."},
      {"", "", 0, 30005, "Specified username is not valid."},
      {"uid=NOBODY,ou=People,o=KESTRA", "x", 0, 30000,
       "Username/Password combination is not valid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    // Cleared each round so that one case's status can't show up in the next.
    context_.ResetErrorStatus();
    EXPECT_EQ(context_.VerifyCredentials(c.dn, c.password), c.result);
    EXPECT_EQ(context_.GetErrorStatusCode(), c.code);
    EXPECT_EQ(context_.error_status_text(), c.text);
  }
  // With no server to ask, the check fails and leaves the code as it was.
  context_.SelectDomain("down", 60660);
  // A marker code, so the test can show that an unreachable server leaves the code alone and
  // changes only the text.
  context_.SetErrorStatus(7, "before");
  EXPECT_EQ(context_.VerifyCredentials(dn, "jsmith-secret"), 0);
  EXPECT_EQ(context_.GetErrorStatusCode(), 7);
  EXPECT_EQ(context_.error_status_text(), "Server is unavailable");
}

}  // namespace
}  // namespace zqgroups

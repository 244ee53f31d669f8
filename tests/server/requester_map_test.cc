// The requester map: its file read line by line, and which client may name
// which requester.
#include "server/requester_map.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace zqgroups::server {
namespace {

// Tests RequesterMap: Parsed and Address turn text into a map and an IpAddress and fail the test
// on bad input. The cases then check Parse's exact error text, Load on paths that cannot be read,
// and Allows. Parse's errors carry the name given to it and the line number, so a bad network
// after one comment line is reported as "map:2:". Allows matches a client that has a certificate
// subject by that subject alone and any other client by the network of its address. Requester
// names compare without case, '*' admits any name, and an empty map admits nobody.
RequesterMap Parsed(const std::string& text) {
  std::istringstream in(text);
  RequesterMap map;
  std::string error;
  // Parse returns false and fills error on failure; streaming error into the expectation shows
  // why. The map is returned either way.
  EXPECT_TRUE(RequesterMap::Parse(in, "map", &map, &error)) << error;
  return map;
}

// The address stays zero-initialised if ParseIpAddress rejects the text; the test fails but still
// gets a value to pass on.
IpAddress Address(const std::string& text) {
  IpAddress address{};
  EXPECT_TRUE(ParseIpAddress(text, &address)) << text;
  return address;
}

TEST(RequesterMapTest, LinesThatCannotBeParsedAreNamedWithTheirNumber) {
  struct Case {
    std::string text;
    std::string error;  // empty: parses
  } cases[] = {
      {"", ""},
      {"# comments only\n\n   \n", ""},
      {"/CN=app1 JSMITH bjones\n10.0.0.0/8 *\n::1 JSMITH\nfd00::/8 A B\n", ""},
      {"127.0.0.1/32 JSMITH # the rest of a line may be a comment\n", ""},
      {"127.0.0.1 JSMITH\r\n/CN=app1 *\r\n", ""},
      {"127.0.0.1/32 # nobody\n", "map:1: 127.0.0.1/32 names no requester"},
      {"/CN=app1\n", "map:1: /CN=app1 names no requester"},
      {"# one\n10.0.0.0/33 JSMITH\n", "map:2: not a certificate subject (/CN=...) or a network: 10.0.0.0/33"},
      {"CN=app1 JSMITH\n", "map:1: not a certificate subject (/CN=...) or a network: CN=app1"},
      {"10.0.0.0/x JSMITH\n", "map:1: not a certificate subject (/CN=...) or a network: 10.0.0.0/x"},
      {"::1/129 JSMITH\n", "map:1: not a certificate subject (/CN=...) or a network: ::1/129"},
      {"10.0.0.0/ JSMITH\n", "map:1: not a certificate subject (/CN=...) or a network: 10.0.0.0/"},
      {"app1.example.org JSMITH\n", "map:1: not a certificate subject (/CN=...) or a network: app1.example.org"},
      {"/CN=app1 JS,MITH\n", "map:1: not a requester name: JS,MITH"},
      {"/CN=app1 JS\x01MITH\n", "map:1: not a requester name: JS\x01MITH"},
  };
  // Parse's result must agree with whether an error is expected, and error must equal it exactly,
  // so a successful parse leaves it empty. CRLF endings and a trailing '#' comment parse. A prefix
  // past 32 for IPv4 or 128 for IPv6, a bare '/', a subject without its leading '/', or a host
  // name are refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    RequesterMap map;
    std::string error;
    EXPECT_EQ(RequesterMap::Parse(in, "map", &map, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
  }
}

TEST(RequesterMapTest, AFileThatCannotBeReadIsAnError) {
  RequesterMap map;
  std::string error;
  // Both a missing path and a directory make Load fail; only the first message is checked.
  EXPECT_FALSE(RequesterMap::Load("/nonexistent/requesters", &map, &error));
  EXPECT_EQ(error, "cannot read the requester map /nonexistent/requesters");
  EXPECT_FALSE(RequesterMap::Load("/", &map, &error));  // a directory
}

TEST(RequesterMapTest, SubjectsForCertificatesAndNetworksForTheOthers) {
  const RequesterMap map = Parsed(
      "/CN=app1 jsmith BJONES\n"
      "/CN=portal *\n"
      "127.0.0.2 JSMITH\n"
      "10.1.0.0/16 AJONES\n"
      "2001:db8::/32 JSMITH\n"
      "::ffff:192.168.0.0/120 BJONES\n");
  struct Case {
    std::string subject, address, requester;
    bool allowed;
  } cases[] = {
      {"/CN=app1", "127.0.0.9", "JSMITH", true},
      {"/CN=app1", "127.0.0.9", "jsmith", true},
      {"/CN=app1", "127.0.0.9", "bJones", true},
      {"/CN=app1", "127.0.0.9", "AJONES", false},
      {"/CN=app1", "127.0.0.2", "AJONES", false},
      // A certificate is matched by its subject only, never by its address.
      {"/CN=app2", "127.0.0.2", "JSMITH", false},
      {"/CN=APP1", "127.0.0.9", "JSMITH", false},
      {"/CN=app1/O=Kestra", "127.0.0.9", "JSMITH", false},
      {"/CN=portal", "10.9.9.9", "ANYONE", true},
      {"", "127.0.0.2", "JSMITH", true},
      {"", "127.0.0.2", "BJONES", false},
      {"", "127.0.0.3", "JSMITH", false},
      {"", "10.1.255.255", "AJONES", true},
      {"", "10.2.0.1", "AJONES", false},
      {"", "2001:db8:1::5", "JSMITH", true},
      {"", "2001:db9::5", "JSMITH", false},
      {"", "192.168.0.77", "BJONES", true},
      {"", "192.168.1.77", "BJONES", false},
      // A network never stands for a client with a certificate.
      {"/CN=stranger", "127.0.0.2", "JSMITH", false},
      {"", "127.0.0.2", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject + " " + c.address + " " + c.requester);
    // Address fails the test for a case whose address text does not parse, so every case here must
    // use a valid address.
    EXPECT_EQ(map.Allows(c.subject, Address(c.address), c.requester), c.allowed);
  }
}

// No line of the map names anyone, so both the certificate path and the network path refuse.
TEST(RequesterMapTest, AnEmptyMapAllowsNobody) {
  const RequesterMap map = Parsed("# nobody yet\n");
  EXPECT_FALSE(map.Allows("", Address("127.0.0.1"), "JSMITH"));
  EXPECT_FALSE(map.Allows("/CN=app1", Address("127.0.0.1"), "JSMITH"));
}

}  // namespace
}  // namespace zqgroups::server

// What the directory session tests share: a session as the directory's
// administrator, and reading and writing a group's description.
#ifndef ZQGROUPS_TESTS_DIRECTORY_SESSION_FIXTURE_H_
#define ZQGROUPS_TESTS_DIRECTORY_SESSION_FIXTURE_H_

#include <string>
#include <utility>
#include <vector>

#include "directory/directory_session.h"
#include "slapd_server.h"

namespace zqgroups {

// Distinguished names of two groups the tests read and write, and of one the directory does not
// hold, for the failure cases.
inline constexpr char kPlatform[] = "cn=PLATFORM,ou=Engineering,o=KESTRA";
inline constexpr char kEngineering[] = "cn=ENGINEERING,ou=Engineering,o=KESTRA";
inline constexpr char kMissing[] = "cn=NO_SUCH_GROUP,ou=Engineering,o=KESTRA";

// Binds as the test server's root account with a 2000 ms time-out; a caller may pass other URIs,
// such as several hosts, in place of the local one.
inline DirectorySession::Options AsAdministrator(std::vector<std::string> uris = {
                                              "ldap://127.0.0.1:389/"}) {
  DirectorySession::Options options;
  options.uris = std::move(uris);
  options.bindDN = zqtest::SlapdServer::kRootDN;
  options.password = zqtest::SlapdServer::kRootPassword;
  options.timeoutMs = 2000;
  return options;
}

// Only description is asked for, so the first attribute with a value holds it; "(unreadable)"
// marks a failed read so a test can tell it apart from an empty description, which gives "".
inline std::string Description(DirectorySession& session, const std::string& dn) {
  DirectoryEntry entry;
  if (session.Read(dn, {"description"}, &entry) != 0) return "(unreadable)";
  for (const auto& [name, values] : entry.attributes) {
    if (!values.empty()) return values.front();
  }
  return "";
}

// A replace leaves exactly this one value, dropping any the entry had.
inline Modification Describe(const std::string& text) {
  return {Modification::Op::kReplace, "description", {text}};
}

}  // namespace zqgroups

#endif  // ZQGROUPS_TESTS_DIRECTORY_SESSION_FIXTURE_H_

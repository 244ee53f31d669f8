// Checks an installed zqgroups from the outside: names groups in the sandbox
// directory, selects domains and copies handles. Exits 1 on any mismatch.
#include <zqgroups/zqgroups.h>

#include <cstdio>
#include <string>

namespace {

// Number of failed checks; main's exit status is 0 only while this stays at zero.
int failures = 0;

// Prints one line per check and counts a failure instead of stopping, so a single run reports
// every mismatch.
void Expect(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

}  // namespace

int main() {
  // The group is looked up as it is constructed; status code 1 with empty text is this library's
  // success.
  CZQGroupUM group(u"engineering");
  Expect(group.GetGroupName() == u"ENGINEERING", "a group is named in upper case");
  Expect(group.GetErrorStatusCode() == 1 && group.GetErrorStatusText().empty(),
         "an existing group is found");

  // A group not in the directory gives 30004, and the text names it in upper case.
  CZQGroupUM missing(u"nosuch");
  Expect(missing.GetErrorStatusCode() == 30004 &&
             missing.GetErrorStatusText() == u"NOSUCH is not a valid group name.",
         "a missing group gives 30004");

  // SetDomain returns 1 when the domain is on the list of domains.
  Expect(group.SetDomain(u"kes") == 1 && group.GetDomain() == u"kes",
         "a listed domain is selected");
  group.SetTimeOut(30);
  // The copy gets the name but not the domain, and its time-out is back at 120 even though the
  // source was set to 30.
  CZQGroupUM copy(group);
  Expect(
      copy.GetGroupName() == u"ENGINEERING" && copy.GetDomain().empty() && copy.GetTimeOut() == 120,
      "a copy keeps the name, not the domain or time-outs");

  // The lookup runs when the name is set, so it goes to the domain chosen just before and fails
  // there with 30006.
  CZQGroupUM down;
  down.SetDomain(u"down");
  down.SetGroupName(u"engineering");
  Expect(down.GetErrorStatusCode() == 30006, "an unreachable domain gives 30006");

  CZQWorkerUM worker;
  Expect(worker.GetErrorStatusCode() == 1 && worker.GetTimeOut() == 120, "a worker has defaults");

  CZQWorkerUM byName(u"jsmith");
  Expect(byName.GetErrorStatusCode() == 1 && byName.GetCity() == u"Springfield" &&
             byName.GetHireDate() == u"2001-02-03" && byName.GetWorkerNumber() == 1001,
         "a worker named by user name reads directory and employee values");
  // The second argument defers the read; asking for the supervisor is what loads the worker.
  CZQWorkerUM deferred(u"bjones", true);
  Expect(deferred.GetSupervisorUserName() == u"JSMITH", "a deferred worker loads when asked");
  CZQWorkerUM inDomain(u"jsmith", u"kes");
  CZQWorkerUM inDomainDeferred(u"jsmith", WString(u"kes"), true);
  Expect(inDomain.GetDomain() == u"kes" && inDomainDeferred.GetSurName() == u"Smith",
         "a worker is named in a domain");
  // The long literal picks the constructor that takes a worker number, not a user name.
  CZQWorkerUM byNumber(1002L);
  CZQWorkerUM byNumberInDomain(1002L, u"ziz9");
  Expect(byNumber.GetUserNameA() == u"BJONES" && byNumberInDomain.GetDomain() == u"ziz9",
         "a worker is named by number");
  Expect(byName.FindWorkers(u"*jones").size() == 2, "workers are found with wildcards");
  Expect(byName.IsValidOwnerGroup(u"engineering") == 1 && byName.GetOwnerGroups().size() == 1,
         "a worker's groups are listed and checked");

  // Changes go to the sandbox's administration server, which accepts them.
  CZQGroupUM change(u"engineering");
  // Until SetAccess has succeeded, a change returns 30000.
  Expect(change.SetMailAliasedFlag() == 30000, "a change without access is refused");
  Expect(change.SetAccess(u"jsmith", u"jsmith-secret") == 1, "access by directory password");
  Expect(change.SetMailAliasedFlag() == 1 && change.GetErrorStatusCode() == 1 &&
             change.AddDirectMember(u"ajones") == 1,
         "changes are requested");
  Expect(change.GetChangeLogEntry(1).find(u"SET MAIL_ALIASED ENGINEERING -> 1") != WString::npos,
         "the change is in the administration server's log");
  // Exit status 1 lets a build script see any FAIL line.
  return failures == 0 ? 0 : 1;
}

// zqgroups-demo: names a group, reads its status and walks the domains.
//
// usage: zqgroups-demo [GROUP...]   (default: ENGINEERING NOSUCH)
#include <zqgroups/utf8.h>
#include <zqgroups/zqgroups.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The library's text is UTF-16; the terminal's is UTF-8.
std::string Narrow(const WString& text) { return zqgroups::ToUtf8(text); }
// FromUtf8 without an out-parameter returns "" for invalid UTF-8, so a malformed argument becomes
// an empty group name, which SetGroupName reports as status 30016.
WString Wide(const std::string& text) { return zqgroups::FromUtf8(text); }

void ShowGroup(const std::string& name) {
  // Constructing with a name runs the lookup at once: status 1 when the group exists, 30004 when
  // it does not.
  CZQGroupUM group(Wide(name));
  std::printf("group %-14s -> name %-14s status %ld \"%s\"\n", name.c_str(),
              Narrow(group.GetGroupName()).c_str(), group.GetErrorStatusCode(),
              Narrow(group.GetErrorStatusText()).c_str());
}

void ShowDomain(const std::string& domain) {
  CZQGroupUM group;
  // SetDomain returns 1, or 0 and keeps the previous domain; "" and "LOCAL" both select the local
  // domain, so GetDomain then prints "".
  const long selected = group.SetDomain(Wide(domain));
  std::printf("domain %-10s -> SetDomain %ld, GetDomain \"%s\", status %ld \"%s\"\n",
              ("\"" + domain + "\"").c_str(), selected, Narrow(group.GetDomain()).c_str(),
              group.GetErrorStatusCode(), Narrow(group.GetErrorStatusText()).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> groups(argv + 1, argv + argc);
  // Names are upper-cased by SetGroupName, so "engineering" prints as ENGINEERING and "nosuch"
  // should give 30004.
  if (groups.empty()) groups = {"engineering", "nosuch"};
  for (const std::string& name : groups) ShowGroup(name);
  for (const char* domain : {"", "kes", "ziz9", "LOCAL", "elsewhere"}) ShowDomain(domain);

  CZQGroupUM engineering(u"engineering");
  std::printf("ENGINEERING: description \"%s\", unit \"%s\", owners",
              Narrow(engineering.GetDescription()).c_str(),
              Narrow(engineering.GetOrganizationalUnit()).c_str());
  // Each listed owner holds only its user name, so GetFullName loads that owner's record on first
  // use.
  for (const CZQWorkerUM& owner : engineering.GetOwners()) {
    std::printf(" %s (%s)", Narrow(owner.GetUserNameA()).c_str(),
                Narrow(owner.GetFullName()).c_str());
  }
  std::printf(", sub-groups");
  for (const CZQGroupUM& sub : engineering.GetSubGroups()) {
    std::printf(" %s", Narrow(sub.GetGroupName()).c_str());
  }
  std::printf("\n");

  // The one-argument constructor loads the worker's record immediately rather than on first use.
  CZQWorkerUM worker(u"jsmith");
  std::printf("worker JSMITH: %s, %s, hired %s, owner of ENGINEERING: %ld\n",
              Narrow(worker.GetFullName()).c_str(), Narrow(worker.GetJobTitle()).c_str(),
              Narrow(worker.GetHireDate()).c_str(), worker.IsValidOwnerGroup(u"engineering"));

  // No SetAccess has succeeded yet, so this change returns 30000 and nothing is sent.
  std::printf("change without access -> %ld\n", engineering.SetMailAliasedFlag());
  std::printf("SetAccess(jsmith, password) -> %ld\n",
              engineering.SetAccess(u"jsmith", u"jsmith-secret"));
  // With access granted, the request goes to the domain's administration server; the result is the
  // server's, or 0 when a check or the transport failed.
  const long changed = engineering.SetMailAliasedFlag();
  std::printf("SetMailAliasedFlag -> %ld, status %ld \"%s\"\n", changed,
              engineering.GetErrorStatusCode(), Narrow(engineering.GetErrorStatusText()).c_str());

  CZQGroupUM unreachable;
  // The return value is ignored: if "down" is rejected, the local domain stays selected, and
  // SetGroupName below replaces the status with its own lookup result.
  unreachable.SetDomain(u"down");
  unreachable.SetGroupName(u"engineering");
  std::printf("group ENGINEERING in domain down -> status %ld \"%s\"\n",
              unreachable.GetErrorStatusCode(), Narrow(unreachable.GetErrorStatusText()).c_str());
  return 0;
}

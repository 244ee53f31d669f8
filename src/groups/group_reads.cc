/*
 * Implements the change rules' directory reads on top of one GroupImpl, converting each UTF-8
 * argument to UTF-16 with Wide and passing it to the matching GroupImpl query. Questions about
 * this object's own group go straight to it. Questions about any other group go to a temporary
 * GroupImpl that shares the same directory connection and is named without a lookup. Statuses are
 * always set on this object's directory context.
 */
#include "groups/group_reads.h"

#include "groups/group_impl.h"
#include "platform/env.h"
#include "text/conversion.h"
#include "workers/worker_impl.h"

namespace zqgroups {
namespace {

// Conversion failures are not reported, so the result may be empty or partial.
WString Wide(const std::string& narrow) {
  WString wide;
  unicode::ToUtf16(narrow, &wide);
  return wide;
}

}  // namespace

template <typename Question>
auto GroupReads::Ask(const std::string& group, Question question) {
  // Exact byte comparison with the stored narrow name; any other spelling takes the
  // temporary-object path.
  if (group == group_->group_name()) return question(*group_);
  GroupImpl other(group_->directory().env());
  // Reuses this object's connection instead of opening a new one.
  other.directory().ShareDirectory(group_->directory());
  // Names the group without asking the directory; the question itself does any lookup.
  other.SetGroupNameOnly(Wide(group));
  return question(other);
}

void GroupReads::SetStatus(long code, const std::string& text) { group_->directory().SetErrorStatus(code, text); }

void GroupReads::ResetStatus() { group_->directory().ResetErrorStatus(); }

long GroupReads::IsValidWorker(const std::string& user) {
  // Returns whatever CheckWorker leaves here; 0 unless it writes the result, and its bool is not
  // used.
  long result = 0;
  group_->CheckWorker(Wide(user), &result);
  return result;
}

long GroupReads::IsValidGroup(const std::string& group) {
  return Ask(group, [](GroupImpl& g) { return g.IsValidGroup(); });
}

long GroupReads::IsRelated(PersonRelation relation, const std::string& group, const std::string& user) {
  return Ask(group, [&](GroupImpl& g) { return g.IsValidGroupMember(relation, Wide(user)); });
}

long GroupReads::IsAdministrator(const std::string& user) { return group_->IsAdministrator(Wide(user)); }

long GroupReads::IsPublicGroup(const std::string& group) {
  return Ask(group, [](GroupImpl& g) { return g.IsPublicGroup(); });
}

std::string GroupReads::GroupDN(const std::string& name) {
  std::string dn;
  // An empty DN from the lookup gives an empty string here too.
  unicode::ToUtf8(group_->LookupGroupDN(Wide(name)), &dn);
  return dn;
}

long GroupReads::IsLinked(GroupLink link, const std::string& group, const std::string& dn) {
  return Ask(group, [&](GroupImpl& g) {
    return link == GroupLink::kSubGroup ? g.IsValidGroupSubGroupDN(Wide(dn)) : g.IsValidGroupSuperGroupDN(Wide(dn));
  });
}

long GroupReads::IsEventualSuperGroup(const std::string& group, const std::string& dn) {
  return Ask(group, [&](GroupImpl& g) { return g.IsValidEventualSuperGroupDN(Wide(dn)); });
}

size_t GroupReads::SuperGroupCount(const std::string& group) {
  // Counts only direct super-groups.
  return Ask(group, [](GroupImpl& g) { return g.GetLinkedGroups(GroupLink::kSuperGroup).size(); });
}

long GroupReads::IsValidNewGroupName(const std::string& name) { return group_->IsValidNewGroupName(Wide(name)); }

long GroupReads::IsValidCompanyNumber(const std::string& number) {
  return group_->IsValidCompanyNumber(Wide(number));
}

// With `checkDomain`, this group's domain is first selected on a worker object that shares the
// connection. If that selection does not give 1, the worker's status is copied onto this group and
// the selection's value is returned instead of kStatusNoAccess.
long GroupReads::NoAccess(bool resetStatus, bool checkDomain) {
  DirectoryContext& directory = group_->directory();
  if (checkDomain) {
    WorkerImpl worker(directory.env());
    worker.directory().ShareDirectory(directory);
    if (const long selected = worker.SetDomain(directory.GetDomain()); selected != 1) {
      directory.SetErrorStatus(worker.directory().GetErrorStatusCode(), worker.directory().error_status_text());
      return selected;
    }
  }
  // A domain check that passed always clears the status, even when `resetStatus` is false.
  if (resetStatus || checkDomain) directory.ResetErrorStatus();
  return kStatusNoAccess;
}

int64_t GroupReads::NowSeconds() { return group_->directory().env()->NowSeconds(); }

}  // namespace zqgroups

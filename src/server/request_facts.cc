/*
 * Decides from the directory itself whether a change-log entry's change took effect.
 * ChangeInDirectory parses the entry's fields, finds its request row and dispatches by family to a
 * helper. The helper reads the group's values and compares them with what the change sets.
 * SettledOutcome turns the resulting state into the reported outcome. A nonzero store code is
 * passed straight back; when the facts cannot tell, the state stays unknown.
 */
#include "server/request_facts.h"

#include <vector>

#include "changerequest/request_table.h"
#include "changerules/change_rules.h"
#include "directory/narrow_text.h"
#include "directory/status_codes.h"

namespace zqgroups::server {
namespace {

// Whether the entry `dn` lists `value` in `attribute`.
int Lists(GroupStore* store, const std::string& dn, const char* attribute, const std::string& value, bool* listed) {
  *listed = false;
  // Compares ignoring ASCII case and scans every value.
  std::vector<std::string> values;
  if (int code = store->ReadValues(dn, attribute, &values); code != 0) return code;
  for (const std::string& v : values) {
    if (EqualsIgnoreAsciiCase(v, value)) *listed = true;
  }
  return 0;
}

FactState Holds(bool present) { return present ? FactState::kPresent : FactState::kAbsent; }

int PersonFacts(GroupStore* store, const RequestRow& row, const std::string& groupDN, const std::string& user,
                FactState* state) {
  std::string workerDN;
  if (int code = store->FindWorker(user, &workerDN); code != 0) return code;
  // Returns without setting the state, so it stays as ChangeInDirectory initialised it.
  if (workerDN.empty()) return 0;  // unknown: the worker is gone
  bool listed = false;
  if (int code = Lists(store, groupDN, RelationAttribute(RelationOf(row.person)), workerDN, &listed); code != 0) {
    return code;
  }
  *state = Holds(listed == row.adds);
  return 0;
}

int LinkFacts(GroupStore* store, const RequestRow& row, const std::string& parentDN, const std::string& child,
              FactState* state) {
  std::string childDN;
  if (int code = store->FindGroup(child, &childDN); code != 0) return code;
  if (childDN.empty()) {
    // A group deleted is the change asked for; a link to a group gone is not.
    *state = Holds(row.kind == RequestKind::kDeleteGroup);
    return 0;
  }
  if (parentDN.empty()) {
    if (row.kind == RequestKind::kDeleteGroup) *state = FactState::kAbsent;  // the group is still there
    return 0;
  }
  bool listed = false;
  if (int code = Lists(store, parentDN, kSubGroup, childDN, &listed); code != 0) return code;
  *state = Holds(listed == (row.kind == RequestKind::kAddSubGroup));
  return 0;
}

// The attribute and value a one-attribute change sets; false for others.
bool AttributeSet(const RequestRow& row, const std::vector<std::string>& values, std::string* attribute,
                  std::string* value) {
  switch (row.kind) {
    case RequestKind::kSetMailAliased:
    case RequestKind::kClearMailAliased:
      *attribute = "mailaliased";
      *value = row.adds ? "1" : "0";
      return true;
    case RequestKind::kSetExchangeSync:
    case RequestKind::kClearExchangeSync:
      *attribute = "exchangesync";
      *value = row.adds ? "1" : "0";
      return true;
    case RequestKind::kSetDescription:
      *attribute = "description";
      *value = values.size() > 1 ? values[1] : "";
      return true;
    case RequestKind::kSetGenericAttribute:
      if (values.size() < 3) return false;
      *attribute = values[1];
      *value = values[2];
      return true;
    default:
      return false;
  }
}

int AttributeFacts(GroupStore* store, const std::string& groupDN, const std::string& attribute,
                   const std::string& value, FactState* state) {
  std::vector<std::string> values;
  if (int code = store->ReadValues(groupDN, attribute.c_str(), &values); code != 0) return code;
  *state = Holds(value.empty() ? values.empty() : (values.size() == 1 && values.front() == value));
  return 0;
}

}  // namespace

int ChangeInDirectory(GroupStore* store, ChangeLog* log, const LogEntry& entry, FactState* state) {
  *state = FactState::kUnknown;
  for (const std::string& group : entry.groups) {
    bool later = false;
    // If a later entry touches any of the groups, the directory may show that change instead, so
    // the state stays unknown. The code returned is 0 in that case.
    if (int code = log->LaterFor(group, entry.number, &later); code != 0 || later) return code;
  }
  const std::vector<std::string> f = entry.Fields();
  // Fields 0, 2 and 3 identify the request, and field 4 onward are its values. With fewer than
  // five fields or no matching row, the state stays unknown.
  const RequestRow* row = f.size() < 5 ? nullptr : FindRequest(f[0], f[2], f[3]);
  if (row == nullptr) return 0;
  const std::vector<std::string> values(f.begin() + 4, f.end());
  // A single space as the first value stands for no group.
  const std::string first = values[0] == " " ? std::string() : values[0];
  if (row->family == RequestFamily::kCreate) {
    if (values.size() < 2) return 0;
    std::string dn;
    if (int code = store->FindGroup(values[1], &dn); code != 0) return code;
    *state = Holds(!dn.empty());
    return 0;
  }
  std::string groupDN;
  if (!first.empty()) {
    if (int code = store->FindGroup(first, &groupDN); code != 0) return code;
    // When the named group is gone, the state stays unknown.
    if (groupDN.empty()) return 0;
  }
  std::string attribute, value;
  switch (row->family) {
    case RequestFamily::kPerson:
      return values.size() < 2 ? 0 : PersonFacts(store, *row, groupDN, values[1], state);
    case RequestFamily::kLink:
      return values.size() < 2 ? 0 : LinkFacts(store, *row, groupDN, values[1], state);
    case RequestFamily::kAttribute:
      if (!AttributeSet(*row, values, &attribute, &value)) return 0;
      return AttributeFacts(store, groupDN, attribute, value, state);
    default:
      return 0;
  }
}

// Absent and unknown share one status code. Only the message tells a change never applied from one
// that may be partly applied.
Outcome SettledOutcome(long number, FactState state) {
  switch (state) {
    case FactState::kPresent:
      return Outcome{1, kStatusSuccess, "Change request " + std::to_string(number) + " completed."};
    case FactState::kAbsent:
      return Outcome{0, kStatusDirectoryNotWritten,
                     "The directory could not be written: change request " + std::to_string(number) +
                         " is not in the directory; nothing of it was applied."};
    case FactState::kUnknown:
      break;
  }
  return Outcome{0, kStatusDirectoryNotWritten,
                 "The server stopped or lost the directory while applying this change and its facts cannot "
                 "tell; the change may be partly applied."};
}

}  // namespace zqgroups::server

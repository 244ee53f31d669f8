/*
 * Checks the groups below the base DN against one another and against the change log, and repairs
 * what has one right answer. Run reads every group once into numbered tables: each DN gets a
 * number in numbers_ and each group an index in groups_. It also reads the DNs of all other
 * entries, on a second connection at the same time when one is given. It then records findings:
 * eventual members that differ from the members reached through the groups below, links recorded
 * on one side only, cycles, values that name no entry, and requests left pending past their lease.
 * Repair must follow Run, because it works from the lists Run filled.
 */
#include "server/consistency_check.h"

#include <algorithm>
#include <future>

#include "directory/filter.h"
#include "directory/narrow_text.h"
#include "directory/status_codes.h"
#include "server/request_facts.h"
#include "text/utc_time.h"

namespace zqgroups::server {
namespace {

// Of a long list of DNs, a finding names this many.
constexpr size_t kNamedPerFinding = 10;

bool Lists(const std::vector<uint32_t>& numbers, uint32_t number) {
  return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

// Joins up to kNamedPerFinding DNs with spaces and counts the rest: with 12 DNs it names the first
// 10 and adds " and 2 more".
std::string Some(const std::vector<std::string>& dns) {
  std::string text;
  for (size_t i = 0; i < dns.size() && i < kNamedPerFinding; ++i) text += (i == 0 ? "" : " ") + dns[i];
  if (dns.size() > kNamedPerFinding) text += " and " + std::to_string(dns.size() - kNamedPerFinding) + " more";
  return text;
}

}  // namespace

ConsistencyCheck::ConsistencyCheck(GroupStore* store, ChangeLog* log, int64_t now, int64_t leaseSeconds,
                                   DirectorySession* entries)
    : store_(store), log_(log), entries_(entries), now_(now), leaseSeconds_(leaseSeconds) {}

// Every list of findings and state is cleared first, so one ConsistencyCheck object can run again.
int ConsistencyCheck::Run() {
  findings_.clear();
  disagreeing_.clear();
  oneSided_.clear();
  expired_.clear();
  entryDns_.Clear();
  // Every entry's DN, to tell which values name no entry: on the second
  // connection, while the groups come over the first and are checked.
  std::future<int> entriesRead;
  // The task captures this, so get() below must be reached on every path before returning; it is,
  // even when CheckGroups failed.
  if (entries_ != nullptr) entriesRead = std::async(std::launch::async, [this] { return ReadEntryDns(entries_); });
  const int code = CheckGroups();
  // Without a second connection, the entries are read afterwards on the store's own session, and
  // only when the groups were read without error. When both reads fail, the group read's code is
  // returned.
  const int entriesCode =
      entriesRead.valid() ? entriesRead.get() : (code == 0 ? ReadEntryDns(&store_->session()) : 0);
  if (code != 0) return code;
  if (entriesCode != 0) return entriesCode;
  // Dangling values need both the groups and the other entries, so this waits until both reads are
  // done; pending requests come last, after the sorted findings.
  CheckDangling();
  CheckPending();
  return 0;
}

// Sorts a finding into a kind by its opening words, so these prefixes must stay in step with the
// texts the Check methods build. Any text that matches none of the four prefixes, such as a "names
// no entry" finding, is dangling_dn.
std::string ConsistencyCheck::KindOf(const std::string& finding) {
  if (finding.rfind("eventual members", 0) == 0) return "eventual_members";
  if (finding.rfind("link recorded", 0) == 0) return "one_sided_link";
  if (finding.rfind("cycle:", 0) == 0) return "cycle";
  if (finding.rfind("request ", 0) == 0) return "pending_request";
  return "dangling_dn";
}

int ConsistencyCheck::ReadEntryDns(DirectorySession* session) {
  // Groups are known from their own read, and the change log's entries are
  // named by no group: neither is read again.
  const std::string others = filter::Not(filter::Or(
      {filter::Equals("objectClass", "groupOfUniqueNames"), filter::Equals("objectClass", "zqChangeRequest")}));
  return session->SearchEach(store_->base_dn(), others, {"1.1"}, [this](const EntryView& entry) {
    entryDns_.Add(entry.dn());
    return 0;
  });
}

// Groups are read first because the member, link and cycle checks all index into them. Of the
// pending requests, only those whose lease has run out at now_ are kept, and a missing log
// container is not an error.
int ConsistencyCheck::CheckGroups() {
  if (int code = ReadGroups(); code != 0) return code;
  std::vector<LogEntry> pending;
  if (int code = log_->Pending(&pending); code != 0 && code != kLdapNoSuchObject) return code;
  for (LogEntry& entry : pending) {
    if (entry.LeaseExpired(now_, leaseSeconds_)) expired_.push_back(std::move(entry));
  }
  if (int code = CheckMembers(); code != 0) return code;
  CheckLinks();
  CheckCycles();
  return 0;
}

int ConsistencyCheck::ReadGroups() {
  groups_.clear();
  numbers_.Clear();
  groupOf_.clear();
  // Reads each group with only the attributes the checks use and passes each one to AddGroup as it
  // arrives; the indexes are built once all groups are in.
  const int code = store_->session().SearchEach(
      store_->base_dn(), filter::Equals("objectClass", "groupOfUniqueNames"),
      {"cn", kExplicitMember, kEventualMember, kSubGroup, kSuperGroup, "owner", "contactusername"},
      [this](const EntryView& entry) {
        AddGroup(entry);
        return 0;
      });
  if (code != 0) return code;
  IndexGroups();
  return 0;
}

// Turns one group entry into numbers: every DN value is given a number in numbers_, so later
// comparisons are of integers. The group's name is its first cn in upper case, or its DN when it
// has no cn.
void ConsistencyCheck::AddGroup(const EntryView& entry) {
  const std::span<const std::string_view> cn = entry.Values("cn");
  Group& group = groups_.emplace_back();
  group.dn = entry.dn();
  group.name = AsciiUpper(cn.empty() ? group.dn : std::string(cn.front()));
  group.number = numbers_.Add(group.dn);
  group.explicitNumbers = Numbers(entry.Values(kExplicitMember));
  group.subNumbers = Numbers(entry.Values(kSubGroup));
  group.superNumbers = Numbers(entry.Values(kSuperGroup));
  group.ownerNumbers = Numbers(entry.Values("owner"));
  group.contactNumbers = Numbers(entry.Values("contactusername"));
  // The stored eventual members are not kept, only their count and the sum of their hashes;
  // CompareEventual reads the values again only when these differ from the facts. Empty values are
  // skipped.
  for (std::string_view member : entry.Values(kEventualMember)) {
    if (member.empty()) continue;
    ++group.eventualCount;
    group.eventualSum += FoldedDnHash(member);
  }
}

// groupOf_ maps a DN number to the index of its group; when two groups share a number, the first
// one read keeps it. Each group's sub-group values then become indexes in `below`, and values
// naming no group are dropped.
void ConsistencyCheck::IndexGroups() {
  groupOf_.assign(numbers_.size(), kNoGroup);
  for (size_t i = 0; i < groups_.size(); ++i) {
    if (groupOf_[groups_[i].number] == kNoGroup) groupOf_[groups_[i].number] = i;
  }
  for (Group& group : groups_) {
    for (uint32_t sub : group.subNumbers) {
      if (const size_t child = GroupOf(sub); child != kNoGroup) group.below.push_back(child);
    }
  }
}

// Numbers added after IndexGroups, such as those of member DNs, lie beyond groupOf_ and count as
// no group.
size_t ConsistencyCheck::GroupOf(uint32_t number) const {
  return number < groupOf_.size() ? groupOf_[number] : kNoGroup;
}

// Each check sorts only the findings it appended, from `first` on, so the order of the earlier
// checks' findings stays as it was.
void ConsistencyCheck::SortFindings(size_t first) {
  std::sort(findings_.begin() + static_cast<std::ptrdiff_t>(first), findings_.end());
}

std::vector<uint32_t> ConsistencyCheck::Numbers(std::span<const std::string_view> dns) {
  std::vector<uint32_t> numbers;
  numbers.reserve(dns.size());
  for (std::string_view dn : dns) {
    if (!dn.empty()) numbers.push_back(numbers_.Add(dn));
  }
  return numbers;
}

// Null when the DN has no number or its number does not belong to a group.
const ConsistencyCheck::Group* ConsistencyCheck::Find(std::string_view dn) const {
  const uint32_t number = numbers_.Find(dn);
  const size_t index = number == DnTable::kNone ? kNoGroup : GroupOf(number);
  return index == kNoGroup ? nullptr : &groups_[index];
}

// For a DN that is not a known group, the DN itself is used as the name.
std::string ConsistencyCheck::NameOf(const std::string& dn) const {
  const Group* g = Find(dn);
  return g != nullptr ? g->name : dn;
}

// When the stored count and hash sum equal those of the facts, the group is taken to agree without
// its values being read. Otherwise the values are read afresh and compared as sorted, deduplicated
// sets of numbers; a group that has gone since counts as agreeing.
int ConsistencyCheck::CompareEventual(const Group& group, const Wanted& wanted, bool* same,
                                      std::vector<std::string>* missing, std::vector<std::string>* extra) {
  *same = true;
  if (wanted.numbers.size() == group.eventualCount && wanted.sum == group.eventualSum) return 0;
  // Not the same by count or hash sum: compare the values themselves.
  std::vector<std::string> values;
  const int code = store_->ReadValues(group.dn, kEventualMember, &values);
  if (code == kLdapNoSuchObject) return 0;  // gone since: nothing to compare
  if (code != 0) return code;
  // Values read here are given numbers too, possibly new ones, so numbers_ can grow during the
  // check.
  std::vector<uint32_t> present = Numbers(std::vector<std::string_view>(values.begin(), values.end()));
  std::vector<uint32_t> facts = wanted.numbers;
  for (std::vector<uint32_t>* numbers : {&present, &facts}) {
    std::sort(numbers->begin(), numbers->end());
    numbers->erase(std::unique(numbers->begin(), numbers->end()), numbers->end());
  }
  if (present == facts) return 0;
  *same = false;
  std::vector<uint32_t> missingNumbers, extraNumbers;
  // missing means in the facts but not stored; extra means stored but not in the facts.
  std::set_difference(facts.begin(), facts.end(), present.begin(), present.end(), std::back_inserter(missingNumbers));
  std::set_difference(present.begin(), present.end(), facts.begin(), facts.end(), std::back_inserter(extraNumbers));
  for (uint32_t n : missingNumbers) missing->emplace_back(numbers_.Dn(n));
  for (uint32_t n : extraNumbers) extra->emplace_back(numbers_.Dn(n));
  std::sort(missing->begin(), missing->end(), DnLess());
  std::sort(extra->begin(), extra->end(), DnLess());
  return 0;
}

// For each group, walks down through `below`, collects the distinct direct members of the group
// and of every group beneath it, and compares them with the group's stored eventual members.
int ConsistencyCheck::CheckMembers() {
  const size_t first = findings_.size();
  std::vector<size_t> stack;
  // seen[i] == walk: group i was reached in this group's walk; counted[n]
  // == walk: member n is among its facts already.
  std::vector<size_t> seen(groups_.size(), 0);
  std::vector<size_t> counted(numbers_.size(), 0);
  // Raising `walk` for each group makes every older mark stale, so neither vector needs clearing
  // between groups.
  size_t walk = 0;
  Wanted wanted;
  for (size_t index = 0; index < groups_.size(); ++index) {
    const Group& group = groups_[index];
    // The facts: the direct members of the group and of every group below.
    wanted.numbers.clear();
    wanted.sum = 0;
    ++walk;
    seen[index] = walk;
    // Example: for A with direct member x and sub-group B with direct members x and y, the walk
    // yields x once and y, giving count 2 and sum hash(x)+hash(y). A group reached twice, or
    // through a cycle, is pushed only once.
    stack = {index};
    while (!stack.empty()) {
      const Group& g = groups_[stack.back()];
      stack.pop_back();
      for (uint32_t n : g.explicitNumbers) {
        if (counted[n] == walk) continue;
        counted[n] = walk;
        wanted.numbers.push_back(n);
        wanted.sum += numbers_.Hash(n);
      }
      for (size_t below : g.below) {
        if (seen[below] != walk) {
          seen[below] = walk;
          stack.push_back(below);
        }
      }
    }
    bool same = true;
    std::vector<std::string> missing, extra;
    // A failed read stops the whole check with its code.
    if (int code = CompareEventual(group, wanted, &same, &missing, &extra); code != 0) return code;
    if (same) continue;
    std::string line = "eventual members of " + group.name + " disagree with the facts:";
    if (!missing.empty()) line += " missing " + Some(missing) + (extra.empty() ? "" : ";");
    if (!extra.empty()) line += " extra " + Some(extra);
    findings_.push_back(line);
    // Kept for Repair, which recomputes these groups.
    disagreeing_.insert(group.dn);
  }
  SortFindings(first);
  return 0;
}

// Compares each link from both ends: a sub-group value whose group does not list this group back
// as a super-group, and the reverse. Values naming no group are left to CheckDangling. Each
// finding is kept for Repair, with parentLists telling which side holds the value.
void ConsistencyCheck::CheckLinks() {
  const size_t first = findings_.size();
  for (const Group& group : groups_) {
    for (uint32_t sub : group.subNumbers) {
      const size_t c = GroupOf(sub);
      if (c == kNoGroup || Lists(groups_[c].superNumbers, group.number)) continue;
      const Group& child = groups_[c];
      findings_.push_back("link recorded on one side only: " + group.name + " lists " + child.name +
                          " as a sub-group; " + child.name + " does not list " + group.name + " as a super-group");
      oneSided_.push_back({group.dn, child.dn, true});
    }
    for (uint32_t super : group.superNumbers) {
      const size_t p = GroupOf(super);
      if (p == kNoGroup || Lists(groups_[p].subNumbers, group.number)) continue;
      const Group& parent = groups_[p];
      findings_.push_back("link recorded on one side only: " + group.name + " lists " + parent.name +
                          " as a super-group; " + parent.name + " does not list " + group.name + " as a sub-group");
      oneSided_.push_back({parent.dn, group.dn, false});
    }
  }
  SortFindings(first);
}

void ConsistencyCheck::CheckCycles() {
  const size_t first = findings_.size();
  cyclic_.clear();
  // Links from either side, parent to child, by group index; Tarjan's
  // strongly connected components, iteratively.
  std::vector<std::vector<size_t>> below(groups_.size());
  // An edge counts when either side records it, so a one-sided link still closes a cycle; a link
  // recorded on both sides appears twice, which the walk tolerates.
  for (size_t i = 0; i < groups_.size(); ++i) {
    below[i].insert(below[i].end(), groups_[i].below.begin(), groups_[i].below.end());
    for (uint32_t super : groups_[i].superNumbers) {
      if (const size_t parent = GroupOf(super); parent != kNoGroup) below[parent].push_back(i);
    }
  }
  constexpr int kUnvisited = -1;
  std::vector<int> index(groups_.size(), kUnvisited), low(groups_.size(), 0);
  std::vector<bool> onStack(groups_.size(), false);
  std::vector<size_t> stack;
  int next = 0;
  for (size_t root = 0; root < groups_.size(); ++root) {
    if (index[root] != kUnvisited) continue;
    // Each work item is a node and the next of its edges to follow; this replaces recursion, so
    // deep chains of groups do not deepen the call stack.
    std::vector<std::pair<size_t, size_t>> work = {{root, 0}};
    index[root] = low[root] = next++;
    stack.push_back(root);
    onStack[root] = true;
    while (!work.empty()) {
      auto& [node, edge] = work.back();
      if (edge < below[node].size()) {
        const size_t child = below[node][edge++];
        if (index[child] == kUnvisited) {
          index[child] = low[child] = next++;
          stack.push_back(child);
          onStack[child] = true;
          work.push_back({child, 0});
        } else if (onStack[child]) {
          low[node] = std::min(low[node], index[child]);
        }
        continue;
      }
      // All edges of `node` are done: its low value passes to its parent in the walk, and if it
      // roots a component, the stack is popped down to it.
      const size_t done = node;
      work.pop_back();
      if (!work.empty()) low[work.back().first] = std::min(low[work.back().first], low[done]);
      if (low[done] != index[done]) continue;
      std::vector<std::string> component, componentDns;
      for (;;) {
        const size_t top = stack.back();
        stack.pop_back();
        onStack[top] = false;
        component.push_back(groups_[top].name);
        componentDns.push_back(groups_[top].dn);
        if (top == done) break;
      }
      // A single group forms a cycle only when it lists itself below.
      const bool selfLoop =
          component.size() == 1 && std::find(below[done].begin(), below[done].end(), done) != below[done].end();
      if (component.size() < 2 && !selfLoop) continue;
      // Example: A listing B as a sub-group and B listing A as a sub-group gives edges A to B and
      // B to A, one component, reported as "cycle: A B"; both are kept out of Repair's
      // recomputation.
      cyclic_.insert(componentDns.begin(), componentDns.end());
      std::sort(component.begin(), component.end());
      std::string line = "cycle:";
      for (const std::string& name : component) line += " " + name;
      findings_.push_back(line);
    }
  }
  SortFindings(first);
}

// Reports, for each group and attribute, the values that name neither a group nor any entry
// ReadEntryDns saw.
void ConsistencyCheck::CheckDangling() {
  const size_t first = findings_.size();
  // Whether each numbered DN names an entry: unknown, yes or no, found once.
  enum class Named : uint8_t { kUnknown, kYes, kNo };
  // Sized here, after CompareEventual may have added numbers, so that every number has a slot.
  std::vector<Named> named(numbers_.size(), Named::kUnknown);
  const auto namesEntry = [&](uint32_t n) {
    if (named[n] == Named::kUnknown) {
      const bool found = GroupOf(n) != kNoGroup || entryDns_.Find(numbers_.Dn(n), numbers_.Hash(n)) != DnTable::kNone;
      named[n] = found ? Named::kYes : Named::kNo;
    }
    return named[n] == Named::kYes;
  };
  // Pointers to members let one loop cover the five DN-valued attributes, each paired with the
  // attribute name used in the finding.
  const std::pair<const char*, std::vector<uint32_t> Group::*> kinds[] = {
      {kExplicitMember, &Group::explicitNumbers}, {"owner", &Group::ownerNumbers},
      {"contactusername", &Group::contactNumbers}, {kSubGroup, &Group::subNumbers},
      {kSuperGroup, &Group::superNumbers}};
  for (const Group& group : groups_) {
    for (const auto& [attribute, numbers] : kinds) {
      std::vector<std::string> dangling;
      for (uint32_t n : group.*numbers) {
        if (!namesEntry(n)) dangling.emplace_back(numbers_.Dn(n));
      }
      if (dangling.empty()) continue;
      std::sort(dangling.begin(), dangling.end(), DnLess());
      // Adjacent repeats, compared ignoring ASCII case, are dropped.
      dangling.erase(std::unique(dangling.begin(), dangling.end(),
                                 [](const std::string& a, const std::string& b) { return EqualsIgnoreAsciiCase(a, b); }),
                     dangling.end());
      findings_.push_back(std::string(attribute) + " of " + group.name + " names no entry: " + Some(dangling));
    }
  }
  SortFindings(first);
}

// Not sorted: the expired requests keep the order of Pending, which is by number.
void ConsistencyCheck::CheckPending() {
  for (const LogEntry& entry : expired_) {
    findings_.push_back("request " + std::to_string(entry.number) + " left pending since " + entry.time +
                        ", past its lease of " + std::to_string(leaseSeconds_) + " s");
  }
}

// Reads the log entries that name the parent and takes the last request that linked or unlinked
// exactly this parent and child. Only finished requests that succeeded or failed with
// kStatusDirectoryNotWritten are considered.
int ConsistencyCheck::LastUnlinked(const OneSided& link, bool* unlinked, bool* failed) {
  *unlinked = false;
  *failed = false;
  std::vector<LogEntry> entries;
  if (int code = log_->ForGroup(NameOf(link.parentDN), &entries); code != 0 && code != kLdapNoSuchObject) {
    return code;
  }
  const std::string parent = NameOf(link.parentDN), child = NameOf(link.childDN);
  for (const LogEntry& entry : entries) {  // oldest first: the last one counts
    // unlinked is true when an unlink succeeded or a link failed: a failed add, for instance,
    // means the pair was found unlinked. With no matching entry, both flags stay false and Repair
    // makes the link two-sided.
    const bool succeeded = entry.outcome.code == kStatusSuccess;
    if (!entry.done || (!succeeded && entry.outcome.code != kStatusDirectoryNotWritten)) continue;
    const std::vector<std::string> f = entry.Fields();
    // Fields 4 and 5 hold the parent and child names; a record with fewer than six fields is not
    // taken as a link request.
    const RequestRow* row = f.size() < 6 ? nullptr : FindRequest(f[0], f[2], f[3]);
    const bool links = row != nullptr && (row->family == RequestFamily::kLink || row->family == RequestFamily::kCreate);
    if (!links || !EqualsIgnoreAsciiCase(f[4], parent) || !EqualsIgnoreAsciiCase(f[5], child)) continue;
    *unlinked = succeeded != row->adds;
    *failed = !succeeded;
  }
  return 0;
}

// Must follow Run. Mends each one-sided link, claims the expired requests, fences and recomputes
// every group they touch, then closes the claimed requests. Any directory failure stops it with
// that code, leaving the rest to the next pass.
int ConsistencyCheck::Repair(const Log& log) {
  DnSet affected = disagreeing_;
  for (const OneSided& link : oneSided_) {
    bool unlinked = false, failed = false;
    if (int code = LastUnlinked(link, &unlinked, &failed); code != 0) return code;
    const std::string what = NameOf(link.parentDN) + " -> " + NameOf(link.childDN);
    int code = 0;
    // When the last request unlinked the pair, the lone value is removed from whichever side lists
    // it; otherwise the missing side is added.
    if (unlinked) {
      code = link.parentLists ? store_->ModifyGroup(link.parentDN, {{Modification::Op::kDelete, kSubGroup, {link.childDN}}})
                              : store_->ModifyGroup(link.childDN, {{Modification::Op::kDelete, kSuperGroup, {link.parentDN}}});
    } else {
      code = link.parentLists ? store_->ModifyGroup(link.childDN, {{Modification::Op::kAdd, kSuperGroup, {link.parentDN}}})
                              : store_->ModifyGroup(link.parentDN, {{Modification::Op::kAdd, kSubGroup, {link.childDN}}});
    }
    if (code != 0) return code;
    const char* why = failed ? (unlinked ? " removed (the last request failed and found them unlinked)"
                                         : " made two-sided (the last request failed and found them linked)")
                             : (unlinked ? " removed (the last request unlinked them)" : " made two-sided");
    log(std::string("repaired: link ") + what + why);
    // The parent and every group above it, and the child, are recomputed because the link changes
    // which members they reach.
    if (int c = store_->WithAncestors(link.parentDN, &affected); c != 0) return c;
    affected.insert(link.childDN);
  }
  // A request is finished only by the one that wins its claim.
  log_->SetLeaseSeconds(leaseSeconds_);
  std::vector<LogEntry> claimed;
  for (const LogEntry& entry : expired_) {
    const int code = log_->Claim(entry, now_);
    if (code == 0) claimed.push_back(entry);
    // A lost claim, or an entry already gone, skips that request; only the requests claimed here
    // go on.
    if (code != 0 && code != kLdapAssertionFailed && code != kLdapNoSuchObject) return code;
  }
  expired_ = std::move(claimed);
  for (const LogEntry& entry : expired_) {
    for (const std::string& name : entry.groups) {
      std::string dn;
      if (int code = store_->FindGroup(name, &dn); code != 0) return code;
      if (!dn.empty()) {
        if (int code = store_->WithAncestors(dn, &affected); code != 0) return code;
      }
    }
  }
  if (!expired_.empty()) {
    // What the expired requests' servers sent last cannot land afterwards.
    if (int code = store_->Fence(affected); code != 0) return code;
  }
  // A group in a cycle has no one right set of eventual members: it is
  // left, with its cycle, to a person.
  for (const std::string& dn : cyclic_) affected.erase(dn);
  // Recomputes the disagreeing groups, the groups touched by mended links and the groups of
  // claimed requests, leaving out those in cycles.
  if (int code = store_->Recompute(affected); code != 0) return code;
  for (const std::string& dn : disagreeing_) {
    // Only the groups found disagreeing are reported, though more may have been recomputed.
    if (cyclic_.count(dn) == 0) log("repaired: eventual members of " + NameOf(dn) + " computed from the facts");
  }
  for (const LogEntry& entry : expired_) {
    FactState state = FactState::kUnknown;
    // Reads what the interrupted change left in the directory, then closes its entry only while it
    // is still pending, so a server that finished the request meanwhile keeps its answer.
    if (int code = ChangeInDirectory(store_, log_, entry, &state); code != 0) return code;
    if (int code = log_->Close(entry.number, SettledOutcome(entry.number, state), true); code != 0) return code;
    log("repaired: request " + std::to_string(entry.number) + " closed as interrupted, its groups computed afresh");
  }
  return 0;
}

}  // namespace zqgroups::server

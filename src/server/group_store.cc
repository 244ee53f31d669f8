#include "server/group_store.h"

#include <algorithm>
#include <utility>

#include "directory/filter.h"
#include "directory/narrow_text.h"

namespace zqgroups::server {
namespace {

// Writes that lose the race are computed again this many times.
constexpr int kLockAttempts = 50;
// Names per OR filter; a larger level is asked in several searches.
constexpr size_t kNamesPerSearch = 200;

// The empty DN: the value that keeps a group without eventual members a
// valid groupOfUniqueNames entry. It names nobody.
const std::string kNobody;

const std::vector<std::string>* Values(const DirectoryEntry& entry, const char* attribute) {
  for (const auto& [name, values] : entry.attributes) {
    if (EqualsIgnoreAsciiCase(name, attribute)) return &values;
  }
  return nullptr;
}

std::vector<std::string> DnFilters(const DnSet& dns, size_t from, size_t count) {
  std::vector<std::string> filters;
  auto it = std::next(dns.begin(), static_cast<std::ptrdiff_t>(from));
  for (size_t i = 0; i < count && it != dns.end(); ++i, ++it) {
    filters.push_back(filter::Equals("entryDN", *it));
  }
  return filters;
}

}  // namespace

bool DnLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return lower(x) < lower(y);
  });
}

bool SameDns(const DnSet& a, const DnSet& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const std::string& x, const std::string& y) {
           return EqualsIgnoreAsciiCase(x, y);
         });
}

GroupStore::GroupStore(DirectorySession* session, std::string baseDN)
    : session_(session), baseDN_(std::move(baseDN)) {}

int GroupStore::FindGroup(const std::string& name, std::string* dn) {
  dn->clear();
  std::vector<DirectoryEntry> entries;
  const int code = session_->Search(baseDN_, filter::Group(name), {"cn"}, &entries);
  if (code == 0 && !entries.empty()) *dn = entries.front().dn;
  return code;
}

int GroupStore::FindWorker(const std::string& name, std::string* dn) {
  dn->clear();
  std::vector<DirectoryEntry> entries;
  const int code = session_->Search(baseDN_, filter::OfClass("organizationalPerson", "uid", name),
                                    {"uid"}, &entries);
  if (code == 0 && !entries.empty()) *dn = entries.front().dn;
  return code;
}

std::string MemberEndValue(const std::string& time, const std::string& memberDN) {
  return time + " " + memberDN;
}

bool SplitMemberEnd(const std::string& value, std::string* time, std::string* memberDN) {
  const size_t blank = value.find(' ');
  if (blank == std::string::npos || blank + 1 >= value.size()) return false;
  *time = value.substr(0, blank);
  *memberDN = value.substr(blank + 1);
  return true;
}

int GroupStore::MemberEnds(const std::string& groupDN, const std::string& memberDN,
                           std::vector<std::string>* ends) {
  ends->clear();
  std::vector<std::string> values;
  if (const int code = ReadValues(groupDN, kMemberUntil, &values); code != 0) return code;
  for (const std::string& value : values) {
    std::string time, dn;
    if (SplitMemberEnd(value, &time, &dn) && EqualsIgnoreAsciiCase(dn, memberDN)) ends->push_back(value);
  }
  return 0;
}

int GroupStore::ReadValues(const std::string& dn, const char* attribute,
                           std::vector<std::string>* values) {
  values->clear();
  DirectoryEntry entry;
  const int code = session_->Read(dn, {attribute}, &entry);
  if (code != 0) return code;
  if (const auto* found = Values(entry, attribute); found != nullptr) *values = *found;
  return 0;
}

int GroupStore::Closure(const DnSet& start, const char* link, DnSet* reached) {
  reached->clear();
  DnSet level = start;
  DnSet seen = start;
  while (!level.empty()) {
    DnSet next;
    for (size_t from = 0; from < level.size(); from += kNamesPerSearch) {
      std::vector<DirectoryEntry> entries;
      const int code = session_->Search(
          baseDN_, filter::Or(DnFilters(level, from, kNamesPerSearch)), {link}, &entries);
      if (code != 0) return code;
      for (const DirectoryEntry& entry : entries) {
        const auto* values = Values(entry, link);
        if (values == nullptr) continue;
        for (const std::string& dn : *values) {
          reached->insert(dn);
          if (seen.insert(dn).second) next.insert(dn);
        }
      }
    }
    level = std::move(next);
  }
  return 0;
}

int GroupStore::ReadStamps(const DnSet& groups, std::vector<Stamped>* out) {
  out->clear();
  for (size_t from = 0; from < groups.size(); from += kNamesPerSearch) {
    const std::string query = filter::Or(DnFilters(groups, from, kNamesPerSearch));
    std::vector<DirectoryEntry> entries;
    const int code = session_->Search(baseDN_, query, {kStamp}, &entries);
    if (code != 0) return code;
    for (const DirectoryEntry& entry : entries) {
      const auto* stamp = Values(entry, kStamp);
      out->push_back({entry.dn, stamp != nullptr && !stamp->empty() ? stamp->front() : ""});
    }
  }
  return 0;
}

int GroupStore::ReadMembership(const DnSet& groups, const std::string& memberDN,
                               std::vector<Stamped>* stamps, DnSet* listing, DnSet* empty) {
  if (int code = ReadStamps(groups, stamps); code != 0) return code;
  // Which list the member, and which the empty DN: asked of the index,
  // never by reading or scanning a group's values.
  const std::pair<const std::string*, DnSet*> questions[] = {{&memberDN, listing}, {&kNobody, empty}};
  for (const auto& [value, found] : questions) {
    for (size_t from = 0; from < groups.size(); from += kNamesPerSearch) {
      std::vector<DirectoryEntry> entries;
      const std::string query = filter::And({filter::Or(DnFilters(groups, from, kNamesPerSearch)),
                                             filter::Equals(kEventualMember, *value)});
      const int code = session_->Search(baseDN_, query, {"1.1"}, &entries);
      if (code != 0) return code;
      for (const DirectoryEntry& entry : entries) found->insert(entry.dn);
    }
  }
  return 0;
}

int GroupStore::WriteLocked(const Stamped& group, std::vector<Modification> changes) {
  WriteOptions options;
  options.permissive = true;
  if (group.stamp.empty()) {
    options.assertion = filter::Not(filter::Present(kStamp));
    changes.push_back({Modification::Op::kReplace, kStamp, {"1"}});
  } else {
    options.assertion = filter::Equals(kStamp, group.stamp);
    changes.push_back({Modification::Op::kIncrement, kStamp, {"1"}});
  }
  int code = ModifyGroup(group.dn, changes, options);
  if (code == kLdapNoSuchAttribute) {
    // Deleting a value that is not there fails even with the permissive
    // control; the only value deleted unseen is the empty DN.
    std::erase_if(changes, [](const Modification& m) {
      return m.op == Modification::Op::kDelete && m.values == std::vector<std::string>{kNobody};
    });
    code = ModifyGroup(group.dn, changes, options);
  }
  return code;
}

int GroupStore::ModifyGroup(const std::string& dn, std::vector<Modification> changes,
                            const WriteOptions& options) {
  int code = session_->Modify(dn, changes, options);
  if (code != kLdapObjectClassViolation) return code;
  // A group made before zqgroups may lack the class of the attributes
  // written: it gets it with this write.
  std::vector<std::string> classes;
  if (const int read = ReadValues(dn, "objectClass", &classes); read != 0) return read;
  const auto has = [&](const char* name) {
    return std::any_of(classes.begin(), classes.end(),
                       [&](const std::string& c) { return EqualsIgnoreAsciiCase(c, name); });
  };
  if (!has(kGroupClass) && !has("extensibleObject")) {
    changes.push_back({Modification::Op::kAdd, "objectClass", {kGroupClass}});
    code = session_->Modify(dn, changes, options);
    if (code != kLdapObjectClassViolation) return code;
  }
  // A group left without eventual members keeps the empty DN.
  changes.push_back({Modification::Op::kAdd, kEventualMember, {kNobody}});
  return session_->Modify(dn, changes, options);
}

int GroupStore::WriteFenced(const std::string& dn, const std::vector<Modification>& changes) {
  int code = kLdapAssertionFailed;
  for (int attempt = 0; attempt < kLockAttempts && code == kLdapAssertionFailed; ++attempt) {
    std::vector<Stamped> stamp;
    if (code = ReadStamps({dn}, &stamp); code != 0) return code;
    if (stamp.empty()) return kLdapNoSuchObject;
    code = WriteLocked(stamp.front(), changes);
  }
  return code;
}

int GroupStore::WithAncestors(const std::string& dn, DnSet* groups) {
  DnSet above;
  const int code = Closure({dn}, kSuperGroup, &above);
  groups->insert(above.begin(), above.end());
  groups->insert(dn);
  return code;
}

int GroupStore::ListingGroups(const std::string& memberDN, DnSet* groups) {
  groups->clear();
  std::vector<DirectoryEntry> direct;
  const int code = session_->Search(baseDN_, filter::Equals(kExplicitMember, memberDN), {"1.1"}, &direct);
  for (const DirectoryEntry& entry : direct) groups->insert(entry.dn);
  return code;
}

int GroupStore::SettleMember(const DnSet& groups, const std::string& memberDN, const MemberFact* fact,
                             bool* factWritten) {
  DnSet every = groups;
  if (fact != nullptr) every.insert(fact->dn);
  DnSet pending = every;
  bool written = fact == nullptr;
  for (int attempt = 0; attempt < kLockAttempts && !pending.empty(); ++attempt) {
    // Stamps first, then the facts: a change that lands after the stamps
    // were read fails the write below.
    std::vector<Stamped> all;
    DnSet present, empty;
    if (int code = ReadMembership(pending, memberDN, &all, &present, &empty); code != 0) return code;

    DnSet listingGroups, containing;
    int code = ListingGroups(memberDN, &listingGroups);
    if (code != 0) return code;
    if (!written) {  // the fact as it will be once written
      if (fact->adding) {
        listingGroups.insert(fact->dn);
      } else {
        listingGroups.erase(fact->dn);
      }
    }
    if (code = Closure(listingGroups, kSuperGroup, &containing); code != 0) return code;
    containing.insert(listingGroups.begin(), listingGroups.end());
    if (attempt == 0 && afterFactsRead_) afterFactsRead_();

    // The fact's group first: nothing is settled for a change not made.
    std::stable_partition(all.begin(), all.end(), [&](const Stamped& g) {
      return !written && EqualsIgnoreAsciiCase(g.dn, fact->dn);
    });
    DnSet lost;
    for (const Stamped& group : all) {
      const bool wanted = containing.count(group.dn) != 0;
      const bool carriesFact = !written && EqualsIgnoreAsciiCase(group.dn, fact->dn);
      std::vector<Modification> changes = carriesFact ? fact->changes : std::vector<Modification>();
      if (wanted && present.count(group.dn) == 0) {
        changes.push_back({Modification::Op::kAdd, kEventualMember, {memberDN}});
        if (empty.count(group.dn) != 0) {
          changes.push_back({Modification::Op::kDelete, kEventualMember, {kNobody}});
        }
      } else if (!wanted && present.count(group.dn) != 0) {
        changes.push_back({Modification::Op::kDelete, kEventualMember, {memberDN}});
      } else if (!carriesFact) {
        continue;  // nothing of this group changes
      }
      if (carriesFact && factWrite_) {
        code = factWrite_([&] { return WriteLocked(group, std::move(changes)); });
      } else {
        code = WriteLocked(group, std::move(changes));
      }
      if (code == kLdapAssertionFailed && carriesFact) {
        // Nothing of this attempt is written: every group of it is tried
        // again, not only the fact's - the groups above still need the
        // change the fact makes.
        lost = pending;
        break;
      }
      if (code == kLdapAssertionFailed) {
        lost.insert(group.dn);
      } else if (code != 0 && (code != kLdapNoSuchObject || carriesFact)) {
        if (factWritten != nullptr) *factWritten = written;
        return code;
      } else if (carriesFact) {
        written = true;
      }
    }
    if (!written) lost.insert(fact->dn);
    if (written) {
      // The stamps guard each group's own facts; another server may have
      // changed this worker's fact in some other group meanwhile (one below,
      // say) and settled from this group's fact as it was. Both see their
      // facts again: whichever wrote last finds what it read gone and
      // settles once more - every group, since those written in this
      // attempt were written from the facts as they were.
      DnSet now;
      if (code = ListingGroups(memberDN, &now); code != 0) {
        if (factWritten != nullptr) *factWritten = written;
        return code;
      }
      if (!SameDns(now, listingGroups)) lost = every;
    }
    pending = std::move(lost);
  }
  if (factWritten != nullptr) *factWritten = written;
  return pending.empty() ? 0 : kLdapAssertionFailed;
}

int GroupStore::ComputeMembers(const std::string& dn, DnSet* members, std::vector<Stamped>* below) {
  members->clear();
  DnSet groups;
  if (int code = Closure({dn}, kSubGroup, &groups); code != 0) return code;
  // The stamps of the groups below before their facts: a fact that changes
  // after this read changes its group's stamp too. The group's own stamp,
  // reached again through a cycle, is its write's to raise.
  groups.erase(dn);
  if (int code = ReadStamps(groups, below); code != 0) return code;
  groups.insert(dn);
  for (size_t from = 0; from < groups.size(); from += kNamesPerSearch) {
    std::vector<DirectoryEntry> entries;
    const int code = session_->Search(baseDN_, filter::Or(DnFilters(groups, from, kNamesPerSearch)),
                                      {kExplicitMember}, &entries);
    if (code != 0) return code;
    for (const DirectoryEntry& entry : entries) {
      if (const auto* values = Values(entry, kExplicitMember); values != nullptr) {
        members->insert(values->begin(), values->end());
      }
    }
  }
  return 0;
}

int GroupStore::StampsKept(const std::vector<Stamped>& read, bool* kept) {
  *kept = true;
  DnSet groups;
  for (const Stamped& group : read) groups.insert(group.dn);
  std::vector<Stamped> now;
  if (int code = ReadStamps(groups, &now); code != 0) return code;
  const auto byDn = [](const Stamped& a, const Stamped& b) { return DnLess()(a.dn, b.dn); };
  std::vector<Stamped> before = read;
  std::sort(before.begin(), before.end(), byDn);
  std::sort(now.begin(), now.end(), byDn);
  *kept = std::equal(before.begin(), before.end(), now.begin(), now.end(), [](const Stamped& a, const Stamped& b) {
    return EqualsIgnoreAsciiCase(a.dn, b.dn) && a.stamp == b.stamp;
  });
  return 0;
}

int GroupStore::Fence(const DnSet& groups) {
  std::vector<Stamped> stamps;
  if (const int code = ReadStamps(groups, &stamps); code != 0) return code;
  for (const Stamped& group : stamps) {
    WriteOptions options;
    std::vector<Modification> change = {{Modification::Op::kIncrement, kStamp, {"1"}}};
    if (group.stamp.empty()) {
      options.assertion = filter::Not(filter::Present(kStamp));
      change = {{Modification::Op::kReplace, kStamp, {"1"}}};
    }
    int code = ModifyGroup(group.dn, change, options);
    // A stamp set meanwhile is raised the same.
    if (code == kLdapAssertionFailed) code = ModifyGroup(group.dn, {{Modification::Op::kIncrement, kStamp, {"1"}}});
    if (code != 0 && code != kLdapNoSuchObject) return code;
  }
  return 0;
}

int GroupStore::Verify(const DnSet& groups, DnSet* disagreeing) {
  for (const std::string& dn : groups) {
    std::vector<std::string> current;
    int code = ReadValues(dn, kEventualMember, &current);
    if (code == kLdapNoSuchObject) continue;
    if (code != 0) return code;
    DnSet present(current.begin(), current.end()), wanted;
    present.erase(kNobody);
    std::vector<Stamped> below;
    if (code = ComputeMembers(dn, &wanted, &below); code != 0) return code;
    if (!SameDns(present, wanted)) disagreeing->insert(dn);
  }
  return 0;
}

int GroupStore::Recompute(const DnSet& groups) {
  DnSet pending = groups;
  for (int attempt = 0; attempt < kLockAttempts && !pending.empty(); ++attempt) {
    DnSet lost;
    for (const std::string& dn : pending) {
      bool kept = true;
      if (int code = RecomputeOne(dn, &kept); code != 0 && code != kLdapAssertionFailed) return code;
      if (!kept) lost.insert(dn);
    }
    pending = std::move(lost);
  }
  return pending.empty() ? 0 : kLdapAssertionFailed;
}

int GroupStore::RecomputeOne(const std::string& dn, bool* done) {
  *done = true;
  std::vector<Stamped> stamp;
  if (int code = ReadStamps({dn}, &stamp); code != 0) return code;
  if (stamp.empty()) return 0;  // the group is gone
  std::vector<std::string> current;
  if (int code = ReadValues(dn, kEventualMember, &current); code != 0) return code;
  DnSet wanted, present(current.begin(), current.end());
  std::vector<Stamped> below;
  if (int code = ComputeMembers(dn, &wanted, &below); code != 0) return code;
  if (afterFactsRead_) afterFactsRead_();
  const bool holdsNobody = present.erase(kNobody) != 0;
  Modification add{Modification::Op::kAdd, kEventualMember, {}};
  Modification remove{Modification::Op::kDelete, kEventualMember, {}};
  for (const std::string& m : wanted) {
    if (present.count(m) == 0) add.values.push_back(m);
  }
  for (const std::string& m : present) {
    if (wanted.count(m) == 0) remove.values.push_back(m);
  }
  std::vector<Modification> changes;
  if (!add.values.empty()) {
    changes.push_back(std::move(add));
    if (holdsNobody) changes.push_back({Modification::Op::kDelete, kEventualMember, {kNobody}});
  }
  if (!remove.values.empty()) changes.push_back(std::move(remove));
  int code = WriteLocked(stamp.front(), std::move(changes));
  if (code == kLdapAssertionFailed) *done = false;
  if (code != 0) return code == kLdapNoSuchObject ? 0 : code;
  // A fact below that changed while this was computed (another server's
  // change of a member) may have been settled here from the list as it was
  // before this write: computed again.
  return StampsKept(below, done);
}

}  // namespace zqgroups::server

/*
 * Implements a group object that answers questions about one named group by reading a directory,
 * converting values between wide and narrow text, and reporting each answered call as usage.
 * SetGroupName or SetGroupNameOnly must run first: they store the upper-cased name in groupName_
 * and wideGroupName_, and most getters refuse with an error status through CheckGroupName when no
 * name is stored. Queries build a filter, read values into the shared valueScratch_ or
 * nameScratch_ buffers, convert them, and return a const reference to a member result that the
 * next call of the same kind overwrites. Relation and link variants share one code path each,
 * driven by small tables of attribute and report names. Walks up the super-group hierarchy go one
 * directory search per level and track visited names, so cycles end the walk.
 */
#include "groups/group_impl.h"

#include <algorithm>
#include <utility>

#include "directory/filter.h"
#include "directory/listed_handles.h"
#include "directory/narrow_text.h"
#include "text/utc_time.h"

namespace zqgroups {
namespace {

// Class name passed with every usage report made by this object.
constexpr char kClassName[] = "ZQGroupUM";
// Names per search of a level; a larger level is asked in several.
constexpr size_t kNamesPerSearch = 100;

// One row of names per person relation: the attribute read to list or count people, the attribute
// matched against a user DN when checking, and the function and parameter names used in reports
// and conversion errors.
struct PersonRelationInfo {
  const char* listAttribute;
  const char* checkAttribute;
  const char* listName;
  const char* countName;
  const char* checkName;
  const char* parameterName;
  long failureCode;
  const char* word;
};

// Rows are indexed by the enum value, so their order must stay contact, direct member, eventual
// member, owner, matching PersonRelation.
const PersonRelationInfo& Info(PersonRelation relation) {
  static const PersonRelationInfo kInfo[] = {
      {"contactusername", "contactusername", "GetContacts", "GetContactsCount",
       "IsValidGroupContact", "InContactUserName", kStatusNotContact, "contact"},
      {"ExplicitMember", "explicitmember", "GetDirectMembers", "GetDirectMembersCount",
       "IsValidGroupDirectMember", "InDirectMemberUserName", kStatusNotDirectMember, "direct member"},
      {"uniqueMember", "uniquemember", "GetEventualMembers", "GetEventualMembersCount",
       "IsValidGroupEventualMember", "InEventualMemberUserName", kStatusNotEventualMember, "eventual member"},
      {"owner", "owner", "GetOwners", "GetOwnersCount", "IsValidGroupOwner", "InOwnerUserName",
       kStatusNotOwner, "owner"},
  };
  return kInfo[static_cast<int>(relation)];
}

// One row of names per group link: the attribute holding linked groups, the report names, and the
// status code and text set when a check finds no link.
struct GroupLinkInfo {
  const char* attribute;
  const char* listName;
  const char* countName;
  const char* checkName;
  long failureCode;
  const char* failureText;
};

// Indexed by the enum value: the subgroup row first, then the super-group row, matching GroupLink.
const GroupLinkInfo& Info(GroupLink link) {
  static const GroupLinkInfo kInfo[] = {
      {"SubGroup", "GetSubGroups", "GetSubGroupsCount", "IsValidGroupSubGroup",
       kStatusResultConversion, " This is an invalid subgroup."},
      {"SuperGroup", "GetSuperGroups", "GetSuperGroupsCount", "IsValidGroupSuperGroup",
       kStatusNotSuperGroup, " This is an invalid Super subgroup."},
  };
  return kInfo[static_cast<int>(link)];
}

// strtok-style tokens: each call skips leading delimiters and returns the
// text up to the next delimiter, which it consumes.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : rest_(text) {}

  // Traced on "cn=NAME,ou=UNIT,o=ORG": Next('=') gives "cn", a second Next('=') gives "NAME,ou",
  // and Next(',') gives "UNIT", leaving "o=ORG". Returns false once only delimiters or nothing are
  // left.
  bool Next(char delimiter, std::string_view* token) {
    const size_t start = rest_.find_first_not_of(delimiter);
    if (start == std::string_view::npos) return false;
    rest_ = rest_.substr(start);
    const size_t end = rest_.find(delimiter);
    *token = rest_.substr(0, end);
    // With no delimiter left, the rest becomes empty, so the following call returns false.
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    return true;
  }

 private:
  std::string_view rest_;
};

// Every entry with a cn and no super-group.
// Groups (not people, not catalogue entries) that are in no other group.
std::string TopGroupsFilter() {
  return filter::And({filter::Equals("objectClass", "groupOfUniqueNames"),
                      filter::Not(filter::Present("supergroup"))});
}

}  // namespace


// Every report carries the directory's domain name along with the class, function and group or
// user name.
void GroupImpl::ReportUsage(const char* className, const char* functionName,
                        std::string_view reportedName) {
  usage_.Report(className, functionName, reportedName, directory_.domain_name());
}

// The copy shares the environment but starts a fresh directory object; only the fields listed here
// carry over, and any other result member keeps a new object's starting value.
std::unique_ptr<GroupImpl> GroupImpl::Clone() const {
  auto copy = std::make_unique<GroupImpl>(directory_.env());
  copy->valueScratch_ = valueScratch_;
  copy->nameScratch_ = nameScratch_;
  copy->groupListResult_ = groupListResult_;
  copy->workerListResult_ = workerListResult_;
  copy->groupName_ = groupName_;
  copy->userDNResult_ = userDNResult_;
  copy->companyNumberResult_ = companyNumberResult_;
  copy->descriptionResult_ = descriptionResult_;
  copy->groupDNResult_ = groupDNResult_;
  copy->organizationalUnitResult_ = organizationalUnitResult_;
  copy->wideGroupName_ = wideGroupName_;
  copy->activeCompaniesResult_ = activeCompaniesResult_;
  copy->eventualSuperGroupNames_ = eventualSuperGroupNames_;
  copy->requesterName_ = requesterName_;
  copy->requesterNameWide_ = requesterNameWide_;
  copy->changeLogEntry_ = changeLogEntry_;
  copy->groupChangeLogs_ = groupChangeLogs_;
  return copy;
}

// Both names are cleared before conversion, so after a failure no name is stored and
// CheckGroupName fails until a name is set again. Returns true only when both the narrow and the
// wide form were stored.
bool GroupImpl::StoreGroupName(const WString& name) {
  groupName_.clear();
  wideGroupName_.clear();
  directory_.ResetErrorStatus();
  std::string narrow;
  if (!directory_.ConvertArgument(name, "InGroupName", kStatusArgumentConversion, &narrow, kGroupNameLimit)) {
    return false;
  }
  // The wide name is made from the stored narrow one, so the two always hold
  // the same name even when a multibyte name is cut.
  std::string upper = AsciiUpper(CutUtf8(narrow, kGroupNameLimit));
  WString wide;
  // Converting the cut upper-case text back gives the wide form stored beside it.
  if (!directory_.ConvertResult(upper, "GroupName", kStatusArgumentConversion, &wide)) return false;
  groupName_ = std::move(upper);
  wideGroupName_ = std::move(wide);
  return true;
}

// The DN search runs only when the name was stored; a failed search sets the error status but
// leaves the stored name in place.
void GroupImpl::SetGroupName(const WString& name) {
  if (StoreGroupName(name)) LookupGroupDN(name);
}

// Stores the name without any directory search, which is how hierarchy results get their names
// without one search per item.
void GroupImpl::SetGroupNameOnly(const WString& name) { StoreGroupName(name); }

// Returns groupDNResult_, which is empty after any failure with the error status describing why.
// The name is upper-cased before conversion, so the search uses the same case as a stored group
// name.
const WString& GroupImpl::LookupGroupDN(const WString& name) {
  directory_.ResetErrorStatus();
  groupDNResult_.clear();
  std::string narrow;
  if (!directory_.ConvertArgument(AsciiUpper(name), "InGroupName", kStatusArgumentConversion, &narrow,
                       kGroupNameLimit)) {
    return groupDNResult_;
  }
  if (narrow.empty()) {
    directory_.SetErrorStatus(kStatusNoGroupName, "No group name specified.");
    return groupDNResult_;
  }
  if (narrow.size() > kGroupNameLimit) {
    directory_.SetErrorStatus(kStatusGroupNotValid, "Specified group name is not valid.");
    return groupDNResult_;
  }
  std::vector<DirectoryEntry> entries;
  if (directory_.SearchEntries(filter::Group(narrow),
                    {"cn"}, &entries) != 0) {
    return groupDNResult_;
  }
  // Only the first matching entry's DN is used; an entry without a DN counts as no group.
  if (entries.empty() || entries.front().dn.empty()) {
    directory_.SetErrorStatus(kStatusGroupNotValid, narrow + " is not a valid group name.");
    return groupDNResult_;
  }
  WString dn;
  if (!directory_.ConvertResult(entries.front().dn, "GroupDN", kStatusResultConversion, &dn)) {
    return groupDNResult_;
  }
  groupDNResult_ = std::move(dn);
  // Success clears any status left by the conversion or search.
  directory_.ResetErrorStatus();
  return groupDNResult_;
}

// Guard used before reads that need a group: it sets the status and returns false for an empty or
// over-long stored name.
bool GroupImpl::CheckGroupName() {
  if (groupName_.empty()) {
    directory_.SetErrorStatus(kStatusNoGroupName, "No group name specified.");
    return false;
  }
  if (groupName_.size() > kGroupNameLimit) {
    directory_.SetErrorStatus(kStatusGroupNotValid, "Specified group name is not valid.");
    return false;
  }
  return true;
}

long GroupImpl::SetDomain(const WString& domain) {
  return catalogue_.Select(domain, "InDomainName", kGroupDomainCheckLimit);
}

long GroupImpl::IsValidDomain(const WString& domain) {
  return catalogue_.IsListed(domain, kGroupDomainCheckLimit);
}

// Matches the group by the stored upper-case name, so callers never pass the name themselves.
std::string GroupImpl::GroupFilter() const {
  return filter::Group(groupName_);
}

// The name in reports is cut to the group name limit.
void GroupImpl::Report(const char* functionName) {
  ReportUsage(kClassName, functionName, CutUtf8(groupName_, kGroupNameLimit));
}

// Only the first value is returned; an absent attribute or failed read gives an empty string, with
// whatever status the read set.
std::string GroupImpl::ReadGroupAttribute(const char* attribute) {
  directory_.ReadAttributeValues(GroupFilter(), {attribute}, &valueScratch_);
  return valueScratch_.empty() ? std::string() : valueScratch_.front();
}

// The result is cleared first, so a missing name or failed conversion returns an empty number.
// Usage is reported only after a successful conversion.
const WString& GroupImpl::GetCompanyNumber() {
  companyNumberResult_.clear();
  valueScratch_.clear();
  if (!CheckGroupName()) return companyNumberResult_;
  if (directory_.ConvertResult(ReadGroupAttribute("companynumber"), "CompanyNumber", kStatusResultConversion,
                    &companyNumberResult_)) {
    Report("GetCompanyNumber");
  }
  return companyNumberResult_;
}

// Same path as GetCompanyNumber, but the previous description is not cleared when the name check
// fails.
const WString& GroupImpl::GetDescription() {
  valueScratch_.clear();
  if (!CheckGroupName()) return descriptionResult_;
  if (directory_.ConvertResult(ReadGroupAttribute("description"), "Description", kStatusConversion,
                    &descriptionResult_)) {
    Report("GetDescription");
  }
  return descriptionResult_;
}

// The attribute name is converted before the group check; when that conversion fails, the result
// from the previous call is returned as it stands.
const WString& GroupImpl::GetGenericAttributeValue(const WString& attribute) {
  std::string name;
  if (!directory_.ConvertArgument(attribute, "InAttribute", kStatusArgumentConversion, &name)) {
    return genericAttributeResult_;
  }
  valueScratch_.clear();
  if (!CheckGroupName()) return genericAttributeResult_;
  if (directory_.ConvertResult(ReadGroupAttribute(name.c_str()), "AttributeValue", kStatusConversion,
                    &genericAttributeResult_)) {
    Report("GetGenericAttributeValue");
  }
  return genericAttributeResult_;
}

// Returns 0 without a group name; otherwise reports first and then returns what ReadFirstCharacter
// gives for the mailaliased value.
long GroupImpl::GetMailAliasedFlag() {
  if (!CheckGroupName()) return 0;
  Report("GetMailAliasedFlag");
  return directory_.ReadFirstCharacter(GroupFilter(), {"mailaliased"});
}

// The DN is looked up again from the wide name, which overwrites groupDNResult_ and the status; a
// copy is taken because that member is reused.
const WString& GroupImpl::GetOrganizationalUnit() {
  organizationalUnitResult_.clear();
  const WString wideDN = LookupGroupDN(wideGroupName_);
  std::string dn;
  if (!directory_.ConvertArgument(wideDN, "GroupDN", kStatusArgumentConversion, &dn) || dn.empty()) {
    return organizationalUnitResult_;
  }
  // cn=NAME,ou=UNIT,o=ORG: the unit is the value of the second component.
  Tokenizer tokens(dn);
  std::string_view attribute, firstValue, unit;
  const bool wellFormed =
      tokens.Next('=', &attribute) && tokens.Next('=', &firstValue) && tokens.Next(',', &unit);
  // Usage is reported even when the DN cannot be split into a unit.
  Report("GetOrganizationalUnit");
  if (!wellFormed) {
    directory_.SetErrorStatus(kStatusGroupNotValid, groupName_ + " has an invalid group entry.");
    return organizationalUnitResult_;
  }
  directory_.ConvertResult(unit, "OrganizationalUnit", kStatusArgumentConversion, &organizationalUnitResult_);
  return organizationalUnitResult_;
}

// Shared reader for the catalogue lists: clears the result, reads one attribute, and converts
// values in order. Conversion stops at the first failure, so the list then holds only the values
// before it.
const WStringList& GroupImpl::ReadCatalogue(const std::string& query, const char* attribute,
                                            const char* valueName, long failureCode,
                                            WStringList* result) {
  result->clear();
  directory_.ReadAttributeValues(query, {attribute}, &valueScratch_);
  for (const std::string& value : valueScratch_) {
    WString wide;
    if (!directory_.ConvertResult(value, valueName, failureCode, &wide)) break;
    result->push_back(std::move(wide));
  }
  return *result;
}

const WStringList& GroupImpl::GetActiveCompanies() {
  return ReadCatalogue(filter::OfClass("groupOfNames", "cn", "Companies"), "member", "ActiveCompany",
                       kStatusResultConversion, &activeCompaniesResult_);
}

const WStringList& GroupImpl::GetDomains() {
  return ReadCatalogue(filter::OfClass("groupOfNames", "cn", "Domains"), "member", "Domains",
                       kStatusArgumentConversion, &domainsResult_);
}

const WStringList& GroupImpl::GetOrganizationalUnits() {
  return ReadCatalogue(filter::And({filter::Equals("objectclass", "OrganizationalUnit"),
                                     filter::Present("ou")}), "ou", "OrganizationalUnit",
                       kStatusArgumentConversion, &organizationalUnitsResult_);
}

// Keeps FirstRdnValue of each read value, drops empty ones, and sorts the names. Returns the
// read's result code so callers can pass it on to not-found statuses.
int GroupImpl::ReadNameValues(const std::string& filter, const char* attribute) {
  nameScratch_.clear();
  const int result = directory_.ReadAttributeValues(filter, {attribute}, &valueScratch_);
  for (const std::string& value : valueScratch_) {
    const std::string_view name = FirstRdnValue(value);
    if (!name.empty()) nameScratch_.emplace_back(name);
  }
  // A directory that keeps values sorted (sortvals) mostly gives them in order.
  if (!std::is_sorted(nameScratch_.begin(), nameScratch_.end())) std::sort(nameScratch_.begin(), nameScratch_.end());
  return result;
}

// Appends to groupListResult_ without clearing it; callers clear first. Each name is cut to the
// group name limit, and the first failed conversion stops the loop with false, keeping the items
// already added.
bool GroupImpl::AppendGroups(const std::vector<std::string>& names) {
  groupListResult_.reserve(groupListResult_.size() + names.size());  // no copies while it grows
  for (const std::string& name : names) {
    WString wide;
    if (!directory_.ConvertResult(CutUtf8(name, kGroupNameLimit), "CommonName", kStatusResultConversion, &wide,
                       256, 162)) {
      return false;
    }
    groupListResult_.push_back(ListedGroup(std::move(wide)));
  }
  return true;
}

// Reads the relation's list attribute from the entry whose cn is the group name, then converts
// each sorted name. A failed conversion returns the part built so far without a usage report.
const WorkerList& GroupImpl::GetPersons(PersonRelation relation) {
  const PersonRelationInfo& info = Info(relation);
  workerListResult_.clear();
  if (!CheckGroupName()) return workerListResult_;
  ReadNameValues(filter::Equals("cn", groupName_), info.listAttribute);
  workerListResult_.reserve(nameScratch_.size());  // no copies while it grows
  for (const std::string& name : nameScratch_) {
    WString wide;
    if (!directory_.ConvertResult(name, "UserName", kStatusArgumentConversion, &wide, 256, 102)) {
      return workerListResult_;
    }
    workerListResult_.push_back(ListedWorker(std::move(wide)));
  }
  Report(info.listName);
  return workerListResult_;
}

// Unlike GetPersons, a bad value is skipped instead of ending the list: a value with no blank, an
// end time ParseEndTime rejects, an empty name, or a failed conversion.
const MemberEndList& GroupImpl::GetMemberEnds() {
  memberEndsResult_.clear();
  if (!CheckGroupName()) return memberEndsResult_;
  // Each value is "TIME DN": the end in generalized time, then the member.
  directory_.ReadAttributeValues(filter::Equals("cn", groupName_), {"zqMemberUntil"}, &valueScratch_);
  for (const std::string& value : valueScratch_) {
    const size_t blank = value.find(' ');
    int64_t end = 0;
    if (blank == std::string::npos || !ParseEndTime(std::string_view(value).substr(0, blank), &end)) continue;
    const std::string_view name = FirstRdnValue(std::string_view(value).substr(blank + 1));
    MemberEnd item;
    if (name.empty() ||
        !directory_.ConvertResult(name, "UserName", kStatusArgumentConversion, &item.userName, 256, 102) ||
        !directory_.ConvertResult(IsoTime(end), "Until", kStatusArgumentConversion, &item.until)) {
      continue;
    }
    memberEndsResult_.push_back(std::move(item));
  }
  // Sorted by the converted user name, since the directory gives values in no set order.
  std::sort(memberEndsResult_.begin(), memberEndsResult_.end(),
            [](const MemberEnd& a, const MemberEnd& b) { return a.userName < b.userName; });
  Report("GetMemberEnds");
  return memberEndsResult_;
}

// Reports before counting, so the report is made even when the count fails.
long GroupImpl::GetPersonsCount(PersonRelation relation) {
  const PersonRelationInfo& info = Info(relation);
  if (!CheckGroupName()) return 0;
  Report(info.countName);
  return directory_.CountAttributeValues(filter::Equals("cn", groupName_), {info.listAttribute});
}

// Names come sorted from ReadNameValues; usage is reported only when every name converted.
const GroupList& GroupImpl::GetLinkedGroups(GroupLink link) {
  const GroupLinkInfo& info = Info(link);
  groupListResult_.clear();
  if (!CheckGroupName()) return groupListResult_;
  ReadNameValues(GroupFilter(), info.attribute);
  if (AppendGroups(nameScratch_)) Report(info.listName);
  return groupListResult_;
}

long GroupImpl::GetLinkedGroupsCount(GroupLink link) {
  const GroupLinkInfo& info = Info(link);
  if (!CheckGroupName()) return 0;
  Report(info.countName);
  return directory_.CountAttributeValues(GroupFilter(), {info.attribute});
}

// A search string that fails conversion returns the previous list unchanged, since the list is
// cleared only after conversion.
const GroupList& GroupImpl::FindGroups(const WString& searchString) {
  std::string narrow;
  if (!directory_.ConvertArgument(searchString, "InGroupNameSearchString", kStatusArgumentConversion, &narrow,
                       kGroupNameLimit)) {
    return groupListResult_;
  }
  groupListResult_.clear();
  if (narrow.empty()) {
    directory_.SetErrorStatus(kStatusNoGroupName, "No group name search string specified.");
    return groupListResult_;
  }
  if (narrow.size() > kGroupNameLimit) {
    directory_.SetErrorStatus(kStatusGroupNotValid, "Specified group name search string is not valid.");
    return groupListResult_;
  }
  // Wildcards in the search string work; nothing else in it is special.
  directory_.ReadAttributeValues(
      filter::And({filter::Equals("objectclass", "groupOfUniqueNames"), filter::Matches("cn", narrow)}),
      {"cn"}, &valueScratch_);
  // Full cn values are sorted before AppendGroups cuts them to the limit.
  std::sort(valueScratch_.begin(), valueScratch_.end());
  AppendGroups(valueScratch_);
  return groupListResult_;
}

// Needs no stored group name and makes no usage report.
const GroupList& GroupImpl::GetTopGroups() {
  groupListResult_.clear();
  directory_.ReadAttributeValues(TopGroupsFilter(), {"cn"}, &valueScratch_);
  std::sort(valueScratch_.begin(), valueScratch_.end());
  AppendGroups(valueScratch_);
  return groupListResult_;
}

// Reads every top-group cn only to count them, which overwrites valueScratch_.
long GroupImpl::GetTopGroupsCount() {
  directory_.ReadAttributeValues(TopGroupsFilter(), {"cn"}, &valueScratch_);
  return static_cast<long>(valueScratch_.size());
}

// Searches for all named groups in batches of kNamesPerSearch cn terms; with 250 names that is
// three searches of 100, 100 and 50. The first failing search returns its code, and entries from
// earlier batches stay in `entries`.
int GroupImpl::ReadLevel(const std::vector<std::string>& names, std::vector<DirectoryEntry>* entries) {
  entries->clear();
  for (size_t from = 0; from < names.size(); from += kNamesPerSearch) {
    std::vector<std::string> cns;
    for (size_t i = from; i < names.size() && i < from + kNamesPerSearch; ++i) {
      cns.push_back(filter::Equals("cn", names[i]));
    }
    std::vector<DirectoryEntry> found;
    const int result = directory_.SearchEntries(
        filter::And({filter::Equals("objectclass", "groupOfUniqueNames"), filter::Or(cns)}),
        {"cn", "SuperGroup"}, &found);
    if (result != 0) return result;
    entries->insert(entries->end(), found.begin(), found.end());
  }
  return 0;
}

// The attribute is matched ignoring ASCII case. Names are cut and upper-cased into the same form
// as groupName_, so visited-set lookups match the stored name.
std::vector<std::string> GroupImpl::SuperGroupNames(const DirectoryEntry& entry) {
  std::vector<std::string> names;
  for (const auto& [attribute, values] : entry.attributes) {
    if (!EqualsIgnoreAsciiCase(attribute, "SuperGroup")) continue;
    for (const std::string& value : values) {
      const std::string_view name = FirstRdnValue(value);
      if (!name.empty()) names.push_back(AsciiUpper(CutUtf8(name, kGroupNameLimit)));
    }
  }
  return names;
}

const GroupList& GroupImpl::BuildEventualSuperGroups() {
  // One search per level of the hierarchy, each group expanded once, so the
  // walk ends on cyclic data. Each group the walk reaches is reported as
  // the listing of its super-groups.
  eventualSuperGroupNames_.clear();
  groupListResult_.clear();
  // SetGroupName below searches again for this group's DN and can clear the names on failure, so
  // both names are saved and restored at the end.
  const std::string savedName = groupName_;
  const WString savedWideName = wideGroupName_;
  SetGroupName(savedWideName);
  // The own group starts as visited, so a cycle back to it is not expanded again; it still lands
  // in `found` and is listed as its own eventual super-group. Example: A under B, and B under C
  // and A, gives levels {A}, {B}, {C} and the list A, B, C.
  std::set<std::string> visited = {groupName_};
  std::vector<std::string> level = {groupName_};
  std::set<std::string> found;
  while (!level.empty()) {
    directory_.ResetErrorStatus();
    std::vector<DirectoryEntry> entries;
    // A failed search ends the walk, keeping every super-group found on earlier levels.
    if (ReadLevel(level, &entries) != 0) break;
    for (const std::string& name : level) ReportUsage(kClassName, "GetSuperGroups", name);
    std::vector<std::string> next;
    for (const DirectoryEntry& entry : entries) {
      for (std::string& name : SuperGroupNames(entry)) {
        found.insert(name);
        if (visited.insert(name).second) next.push_back(std::move(name));
      }
    }
    level = std::move(next);
  }
  // `found` is a set, so the list comes out sorted with no duplicates. The first failed conversion
  // stops the list there.
  for (const std::string& name : found) {
    WString wide;
    if (!directory_.ConvertResult(name, "CommonName", kStatusResultConversion, &wide, 256, 162)) break;
    eventualSuperGroupNames_.push_back(wide);
    groupListResult_.emplace_back();
    // Each item gets only its name, without a DN search per super-group.
    groupListResult_.back().SetGroupNameOnly(wide);
  }
  groupName_ = savedName;
  wideGroupName_ = savedWideName;
  return groupListResult_;
}

const GroupList& GroupImpl::GetEventualSuperGroups() {
  BuildEventualSuperGroups();
  Report("GetEventualSuperGroups");
  return groupListResult_;
}

// Builds the whole list just to count it, including its per-level usage reports.
long GroupImpl::GetEventualSuperGroupsCount() {
  BuildEventualSuperGroups();
  Report("GetEventualSuperGroupsCount");
  return static_cast<long>(groupListResult_.size());
}

// The filter asks for this group's entry only when its link attribute equals the given DN exactly.
// Usage is reported whether or not it matches; on no match, the row's failure code and text are
// set together with the read result.
long GroupImpl::CheckGroupLinkDN(GroupLink link, const WString& groupDN) {
  const GroupLinkInfo& info = Info(link);
  std::string dn;
  if (!directory_.ConvertArgument(groupDN, "InGroupDN", kStatusArgumentConversion, &dn)) return 0;
  const int result = directory_.ReadAttributeValues(
      filter::And({GroupFilter(), filter::Equals(info.attribute, dn)}), {"cn"}, &valueScratch_);
  Report(info.checkName);
  if (valueScratch_.empty()) {
    directory_.SetNotFound(info.failureCode, info.failureText, result);
    return 0;
  }
  return 1;
}

long GroupImpl::IsValidGroupSuperGroupDN(const WString& groupDN) {
  return CheckGroupLinkDN(GroupLink::kSuperGroup, groupDN);
}

long GroupImpl::IsValidGroupSubGroupDN(const WString& groupDN) {
  return CheckGroupLinkDN(GroupLink::kSubGroup, groupDN);
}

long GroupImpl::IsValidEventualSuperGroupDN(const WString& groupDN) {
  // By levels, stopping at the first level where a group names `groupDN`
  // as a super-group. This object checks its own group; each group above is
  // reported as checked by an object of its own.
  std::string dn;
  if (!directory_.ConvertArgument(groupDN, "InGroupDN", kStatusArgumentConversion, &dn)) return 0;
  // A direct super-group answers at once; the loop's first level is then not checked again, as
  // that check already covered it.
  if (IsValidGroupSuperGroupDN(groupDN) == 1) return 1;
  Report("IsValidEventualSuperGroup");
  std::set<std::string> visited = {groupName_};
  std::vector<std::string> level = {groupName_};
  for (bool first = true; !level.empty(); first = false) {
    std::vector<DirectoryEntry> entries;
    // A failed search returns 0 with whatever status the search left.
    if (ReadLevel(level, &entries) != 0) return 0;
    if (!first) {
      for (const std::string& name : level) {
        // A throwaway object with only the name set, used only so the report carries that group's
        // name.
        GroupImpl ancestor(directory_.env());
        ancestor.groupName_ = name;
        ancestor.Report("IsValidGroupSuperGroup");
      }
    }
    std::vector<std::string> next;
    for (const DirectoryEntry& entry : entries) {
      for (const auto& [attribute, values] : entry.attributes) {
        // Raw DN values are compared with the given DN ignoring ASCII case, not by their cut
        // names.
        if (!first && EqualsIgnoreAsciiCase(attribute, "SuperGroup") &&
            std::any_of(values.begin(), values.end(),
                        [&](const std::string& v) { return EqualsIgnoreAsciiCase(v, dn); })) {
          directory_.ResetErrorStatus();
          return 1;
        }
      }
      for (std::string& name : SuperGroupNames(entry)) {
        if (visited.insert(name).second) next.push_back(std::move(name));
      }
    }
    level = std::move(next);
  }
  directory_.SetErrorStatus(kStatusArgumentConversion, "This is not a valid eventual super group.");
  return 0;
}

long GroupImpl::IsValidGroupSuperGroup(const WString& name) {
  // The DN found is of the named other group; a failed lookup returns 0 with the status
  // LookupGroupDN set.
  const WString dn = LookupGroupDN(name);
  return dn.empty() ? 0 : IsValidGroupSuperGroupDN(dn);
}

long GroupImpl::IsValidGroupSubGroup(const WString& name) {
  const WString dn = LookupGroupDN(name);
  return dn.empty() ? 0 : IsValidGroupSubGroupDN(dn);
}

long GroupImpl::IsValidGroupEventualSuperGroup(const WString& name) {
  const WString dn = LookupGroupDN(name);
  return dn.empty() ? 0 : IsValidEventualSuperGroupDN(dn);
}

long GroupImpl::IsValidGroup() {
  if (!CheckGroupName()) return 0;
  // Valid when the group filter finds any cn. The read result is passed to SetNotFound so a failed
  // read can be told apart from a group that does not exist.
  const int result = directory_.ReadAttributeValues(GroupFilter(), {"cn"}, &valueScratch_);
  Report("IsValidGroup");
  if (valueScratch_.empty()) {
    directory_.SetNotFound(kStatusGroupNotValid, groupName_ + " is not a valid group.", result);
    return 0;
  }
  directory_.ResetErrorStatus();
  return 1;
}

// Returns false only when the user name fails conversion; otherwise true, with `dn` empty and the
// status set whenever no user DN was found. Callers must test both the return value and `dn`.
bool GroupImpl::LookupUserDN(const WString& userName, std::string* dn) {
  std::string narrow;
  if (!directory_.ConvertArgument(userName, "InUserName", kStatusConversion, &narrow, kUserNameLimit)) {
    return false;
  }
  userDNResult_.clear();
  dn->clear();
  if (narrow.empty()) {
    directory_.SetErrorStatus(kStatusNoUserName, "No username specified.");
    return true;
  }
  if (narrow.size() > kUserNameCheckLimit) {
    directory_.SetErrorStatus(kStatusUserNotValid, "Specified username is not valid.");
    return true;
  }
  std::vector<DirectoryEntry> entries;
  if (directory_.SearchEntries(filter::OfClass("organizationalPerson", "uid", narrow),
                    {"uid"}, &entries) != 0) {
    return true;
  }
  // Set before the loop and reset only when an entry exists, so an empty search result leaves the
  // not-valid status. With several entries, the last one's DN wins.
  directory_.SetErrorStatus(kStatusUserNotValid, narrow + " is not a valid username.");
  for (const DirectoryEntry& entry : entries) {
    userDNResult_ = entry.dn;
    directory_.ResetErrorStatus();
  }
  *dn = userDNResult_;
  return true;
}

long GroupImpl::IsValidGroupMember(PersonRelation relation, const WString& userName) {
  const PersonRelationInfo& info = Info(relation);
  if (!CheckGroupName()) return 0;
  std::string narrow;
  // Converted here only so that a failure names this relation's parameter; LookupUserDN converts
  // the name again.
  if (!directory_.ConvertArgument(userName, info.parameterName, kStatusArgumentConversion, &narrow,
                       kUserNameLimit)) {
    return 0;
  }
  std::string dn;
  if (!LookupUserDN(userName, &dn) || dn.empty()) return 0;
  const int result = directory_.ReadAttributeValues(
      filter::And({GroupFilter(), filter::Equals(info.checkAttribute, dn)}), {"cn"}, &valueScratch_);
  Report(info.checkName);
  if (valueScratch_.empty()) {
    // The user name in the message is cut to the user name check limit.
    const auto [code, text] =
        NotRelatedStatus(relation, CutUtf8(narrow, kUserNameCheckLimit), groupName_);
    directory_.SetNotFound(code, text, result);
    return 0;
  }
  return 1;
}

long GroupImpl::IsAdministrator(const WString& userName) {
  std::string dn;
  if (!LookupUserDN(userName, &dn) || dn.empty()) return 0;
  // A user is an administrator when the administrators group's uniquemember holds the user's DN.
  // This call replaces nameScratch_ and valueScratch_.
  const int result = ReadNameValues(
      filter::And({filter::Group(kAdministratorsGroup), filter::Equals("uniquemember", dn)}),
      "uniqueMember");
  if (!nameScratch_.empty()) return 1;
  std::string narrow;
  // Converted again only to name the user in the message.
  directory_.ConvertArgument(userName, "InUserName", kStatusConversion, &narrow, kUserNameLimit);
  directory_.SetNotFound(kStatusNotAdministrator, narrow + " is not an administrator.", result);
  return 0;
}

long GroupImpl::IsPublicGroup() {
  if (!CheckGroupName()) return 0;
  // Always the group's own contacts, read now: a group whose contacts
  // cannot be read is not taken to be public.
  const WorkerList& contacts = GetPersons(PersonRelation::kContact);
  // Any failure while reading contacts leaves its status and answers 0. GetPersons also replaces
  // workerListResult_.
  if (directory_.GetErrorStatusCode() != kStatusSuccess) return 0;
  if (contacts.empty()) {
    directory_.ResetErrorStatus();
    Report("IsPublicGroup");
    return 1;
  }
  directory_.SetErrorStatus(kStatusNotPublic, groupName_ + " is not a public group.");
  return 0;
}

long GroupImpl::IsValidCompanyNumber(const WString& companyNumber) {
  std::string narrow;
  if (!directory_.ConvertArgument(companyNumber, "InCompanyNumber", kStatusArgumentConversion, &narrow,
                       kUserNameLimit)) {
    return 0;
  }
  const char kInvalid[] = "Specified SAP Company Number is invalid.";
  // Set before the checks, so every early return below reports the number as invalid.
  directory_.SetErrorStatus(kStatusCompanyNotValid, kInvalid);
  if (narrow.empty() || narrow.size() > 4) return 0;
  // Pads to four digits: "7" becomes "0007", "42" becomes "0042", "1234" stays "1234". The empty
  // case is refused above, which keeps size minus one from wrapping.
  const std::string padded = ("000" + narrow).substr(narrow.size() - 1);
  // Copied, because the conversion calls below share state with the catalogue reader.
  const WStringList companies = GetActiveCompanies();
  for (const WString& company : companies) {
    std::string value;
    if (!directory_.ConvertArgument(company, "ActiveCompany", kStatusConversion, &value)) return 0;
    // Only the first four characters of each active company value are compared with the padded
    // number.
    if (value.size() >= 4 && value.compare(0, 4, padded) == 0) {
      directory_.ResetErrorStatus();
      return 1;
    }
  }
  // The catalogue read replaced the status; the answer is still "invalid".
  directory_.SetErrorStatus(kStatusCompanyNotValid, kInvalid);
  return 0;
}

long GroupImpl::IsValidNewGroupName(const WString& name) {
  std::string narrow;
  if (!directory_.ConvertArgument(name, "InNewGroupName", kStatusArgumentConversion, &narrow,
                       kGroupNameLimit)) {
    return 0;
  }
  // Cut at one more than the limit, so the size check below still sees an over-long name instead
  // of a silently shortened one.
  const std::string upper = AsciiUpper(CutUtf8(narrow, kGroupNameLimit + 1));
  if (upper.empty()) {
    directory_.SetErrorStatus(kStatusNoGroupName, "No group name specified.");
    return 0;
  }
  if (upper.size() > kGroupNameLimit) {
    directory_.SetErrorStatus(kStatusGroupNotValid, "Specified group name is not valid.");
    return 0;
  }
  const std::string invalid = upper + " is not a valid new group name.";
  if (!IsWellFormedGroupName(upper)) {
    directory_.SetErrorStatus(kStatusNewNameNotValid, invalid);
    return 0;
  }
  // A name is free only when the directory says so.
  if (directory_.ReadAttributeValues(filter::Group(upper), {"cn"},
                          &valueScratch_) != 0) {
    // A failed read answers 0 with the read's status, so a name is never called free when the
    // directory could not be asked.
    return 0;
  }
  // Free only when no group with this cn exists.
  if (valueScratch_.empty()) return 1;
  directory_.SetErrorStatus(kStatusNewNameNotValid, invalid);
  return 0;
}

}  // namespace zqgroups

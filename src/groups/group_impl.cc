#include "groups/group_impl.h"

#include <vector>

#include "directory/narrow_text.h"

namespace zqgroups {

std::unique_ptr<GroupImpl> GroupImpl::Clone() const {
  auto copy = std::make_unique<GroupImpl>();
  copy->groupName_ = groupName_;
  copy->wideGroupName_ = wideGroupName_;
  copy->groupDNResult_ = groupDNResult_;
  return copy;
}

bool GroupImpl::StoreGroupName(const WString& name) {
  groupName_.clear();
  wideGroupName_.clear();
  ResetErrorStatus();
  std::string narrow;
  if (!ConvertArgument(name, "InGroupName", kStatusArgumentConversion, &narrow, kGroupNameLimit)) {
    return false;
  }
  // The wide name is made from the stored narrow one, so the two always hold
  // the same name even when a multibyte name is cut.
  std::string upper = AsciiUpper(CutUtf8(narrow, kGroupNameLimit));
  WString wide;
  if (!ConvertResult(upper, "GroupName", kStatusArgumentConversion, &wide)) return false;
  groupName_ = std::move(upper);
  wideGroupName_ = std::move(wide);
  return true;
}

void GroupImpl::SetGroupName(const WString& name) {
  if (StoreGroupName(name)) LookupGroupDN(name);
}

void GroupImpl::SetGroupNameOnly(const WString& name) { StoreGroupName(name); }

const WString& GroupImpl::LookupGroupDN(const WString& name) {
  ResetErrorStatus();
  groupDNResult_.clear();
  std::string narrow;
  if (!ConvertArgument(AsciiUpper(name), "InGroupName", kStatusArgumentConversion, &narrow,
                       kGroupNameLimit)) {
    return groupDNResult_;
  }
  if (narrow.empty()) {
    SetErrorStatus(kStatusNoGroupName, "No group name specified.");
    return groupDNResult_;
  }
  if (narrow.size() > kGroupNameLimit) {
    SetErrorStatus(kStatusGroupNotValid, "Specified group name is not valid.");
    return groupDNResult_;
  }
  std::vector<DirectoryEntry> entries;
  if (SearchEntries("(&(objectclass=groupOfUniqueNames)(cn=" + EscapeFilterValue(narrow) + "))",
                    {"cn"}, &entries) != 0) {
    return groupDNResult_;
  }
  if (entries.empty() || entries.front().dn.empty()) {
    SetErrorStatus(kStatusGroupNotValid, narrow + " is not a valid group name.");
    return groupDNResult_;
  }
  WString dn;
  if (!ConvertResult(entries.front().dn, "GroupDN", kStatusResultConversion, &dn)) {
    return groupDNResult_;
  }
  groupDNResult_ = std::move(dn);
  ResetErrorStatus();
  return groupDNResult_;
}

bool GroupImpl::CheckGroupName() {
  if (groupName_.empty()) {
    SetErrorStatus(kStatusNoGroupName, "No group name specified.");
    return false;
  }
  if (groupName_.size() > kGroupNameLimit) {
    SetErrorStatus(kStatusGroupNotValid, "Specified group name is not valid.");
    return false;
  }
  return true;
}

long GroupImpl::SetDomain(const WString& domain) {
  return DirectoryContext::SetDomain(domain, "InDomainName", kGroupDomainCheckLimit);
}

long GroupImpl::IsValidDomain(const WString& domain) {
  return DirectoryContext::IsValidDomain(domain, kGroupDomainCheckLimit);
}

}  // namespace zqgroups

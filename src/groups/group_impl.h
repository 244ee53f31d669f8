// GroupImpl: the state and operations behind one CZQGroupUM handle.
#ifndef ZQGROUPS_GROUPS_GROUP_IMPL_H_
#define ZQGROUPS_GROUPS_GROUP_IMPL_H_

#include <zqgroups/types.h>

#include <memory>
#include <string>

#include "directory/directory_context.h"

namespace zqgroups {

// Longest group name, in bytes (narrow) and characters (wide).
inline constexpr size_t kGroupNameLimit = 80;
// The group class keeps this many bytes of a domain it checks.
inline constexpr size_t kGroupDomainCheckLimit = 51;

class GroupImpl : public DirectoryContext {
 public:
  GroupImpl() = default;

  // A new object with this one's group data and a context in its initial
  // state (local domain, default time-outs, status 1).
  std::unique_ptr<GroupImpl> Clone() const;

  // Names the group and looks it up; the lookup's outcome is the status.
  void SetGroupName(const WString& name);
  // Names the group without asking the directory.
  void SetGroupNameOnly(const WString& name);
  const WString& GetGroupName() const { return wideGroupName_; }
  const std::string& group_name() const { return groupName_; }

  // DN of the group whose cn is `name`; empty with the status set when the
  // name is not valid, the group does not exist or the directory fails.
  const WString& LookupGroupDN(const WString& name);

  // Fails the operation (status set, false) when the group is unnamed or its
  // name is too long.
  bool CheckGroupName();

  long SetDomain(const WString& domain);
  long IsValidDomain(const WString& domain);

 private:
  // Steps shared by both ways of naming: false when `name` cannot be converted.
  bool StoreGroupName(const WString& name);

  std::string groupName_;
  WString wideGroupName_;
  WString groupDNResult_;
};

}  // namespace zqgroups

#endif  // ZQGROUPS_GROUPS_GROUP_IMPL_H_

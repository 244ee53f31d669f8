// GroupReads: the change rules' directory reads for the library, answered
// by a group object over its per-call connection, with its statuses and
// usage reports. Questions about another group are asked by a group object
// of its own on the same connection.
#ifndef ZQGROUPS_GROUPS_GROUP_READS_H_
#define ZQGROUPS_GROUPS_GROUP_READS_H_

#include <string>

#include "changerules/change_rules.h"

namespace zqgroups {

class GroupImpl;

class GroupReads : public DirectoryReads {
 public:
  // `group` is not owned and outlives this object.
  explicit GroupReads(GroupImpl* group) : group_(group) {}

  void SetStatus(long code, const std::string& text) override;
  void ResetStatus() override;
  long IsValidWorker(const std::string& user) override;
  long IsValidGroup(const std::string& group) override;
  long IsRelated(PersonRelation relation, const std::string& group, const std::string& user) override;
  long IsAdministrator(const std::string& user) override;
  long IsPublicGroup(const std::string& group) override;
  std::string GroupDN(const std::string& name) override;
  long IsLinked(GroupLink link, const std::string& group, const std::string& dn) override;
  long IsEventualSuperGroup(const std::string& group, const std::string& dn) override;
  size_t SuperGroupCount(const std::string& group) override;
  long IsValidNewGroupName(const std::string& name) override;
  long IsValidCompanyNumber(const std::string& number) override;
  long NoAccess(bool resetStatus, bool checkDomain) override;
  int64_t NowSeconds() override;

 private:
  // Runs `question` on this group's object, or on one for `group`.
  template <typename Question>
  auto Ask(const std::string& group, Question question);

  GroupImpl* group_;
};

}  // namespace zqgroups

#endif  // ZQGROUPS_GROUPS_GROUP_READS_H_

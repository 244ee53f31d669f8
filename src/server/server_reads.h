// ServerReads: the change rules' directory reads for zqadmind, over the
// request handler's own session and below its base DN, with the library's
// codes and texts. The group and user DNs found are kept for the rest of
// the request (RememberedGroup), so that its writes look them up once.
#ifndef ZQGROUPS_SERVER_SERVER_READS_H_
#define ZQGROUPS_SERVER_SERVER_READS_H_

#include <map>
#include <string>

#include "changerules/change_rules.h"
#include "platform/env.h"
#include "server/group_store.h"

namespace zqgroups::server {

class ServerReads : public DirectoryReads {
 public:
  // Neither is owned; both outlive this object.
  ServerReads(GroupStore* store, Env* env) : store_(store), env_(env) {}

  long status_code() const { return code_; }
  const std::string& status_text() const { return text_; }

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

  // The DN of the group stored as `name` (upper case) when the checks found
  // it; false when they did not look it up.
  bool RememberedGroup(const std::string& name, std::string* dn) const;

 private:
  // 0 when the directory answered; otherwise its code, with the status
  // saying the directory could not be read.
  int Failed(int code);
  // The group `name` (stored form): its DN, empty for none; the directory's
  // code.
  int FindGroup(const std::string& name, std::string* dn);
  // The DN of the worker whose uid is `name` (empty: none), asked of the
  // directory once a request; the directory's code.
  int WorkerDN(const std::string& name, std::string* dn);
  // The library's checks of a group name: false, with the status, when it
  // is empty or too long.
  bool CheckGroupName(const std::string& group);
  // The library's user lookup: false, with the status, when `user` names no
  // worker.
  bool UserDN(const std::string& user, std::string* dn);
  // Whether the group `group` lists `value` in `attribute`; the directory's
  // code.
  int Lists(const std::string& group, const char* attribute, const std::string& value, bool* lists);

  GroupStore* store_;
  Env* env_;
  long code_ = 1;
  std::string text_;
  std::map<std::string, std::string> groups_;  // stored name -> DN ("" for none)
  std::map<std::string, std::string> users_;   // name -> DN
};

}  // namespace zqgroups::server

#endif  // ZQGROUPS_SERVER_SERVER_READS_H_

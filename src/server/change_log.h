// ChangeLog: request numbers and the log of change requests, kept in the
// directory itself so that any number of servers may share one directory.
//
// Numbers come from one counter entry raised with modify-increment, whose
// new value the post-read control returns: unique and increasing across
// servers; it is "zqRequestNumber=0" in ou=ChangeLog below the base. Each
// request N has the entry "zqRequestNumber=N" there, written "pending"
// before its change is applied and "done", with the outcome, after - or
// "applied" when its facts are written but its eventual members could not be
// settled; repair settles them and makes it "done".
#ifndef ZQGROUPS_SERVER_CHANGE_LOG_H_
#define ZQGROUPS_SERVER_CHANGE_LOG_H_

#include <string>
#include <vector>

#include "changerequest/record_reader.h"
#include "directory/directory_session.h"

namespace zqgroups::server {

struct Outcome {
  long result = 0;
  long code = 0;
  std::string text;
  // False when the change's facts are written but its eventual members are
  // not settled yet: repair settles them (the request is "applied").
  bool settled = true;
};

// One request as the log keeps it.
struct LogEntry {
  long number = 0;
  std::string time;  // generalized time, UTC
  std::string requester;
  std::string record;  // every field but the token
  bool done = false;
  bool applied = false;  // facts written, eventual members to be settled
  Outcome outcome;
  std::vector<std::string> groups;
  std::string server;  // the server that took it; may be empty

  // One line, without commas, "*" or "]", so that it fits in any reply.
  std::string Line() const;
};

class ChangeLog {
 public:
  // `server` names the server that opens requests ("host:port"), for the
  // repair that follows its restart.
  ChangeLog(DirectorySession* session, const std::string& baseDN, std::string server = "");

  // Creates the log's container and counter when they are missing.
  int Prepare();
  // The next request number.
  int Allocate(long* number);
  // Records request `number` with its groups: pending, or done with
  // `outcome` when it is given.
  int Open(long number, const ParsedRecord& record, const std::vector<std::string>& groups,
           const Outcome* outcome = nullptr);
  // Records the outcome of request `number`; with `onlyIfPending`, only
  // while no one else has.
  int Close(long number, const Outcome& outcome, bool onlyIfPending = false);
  // Removes the entry of request `number`, which was opened for a change
  // another server made first (its number is then never used).
  int Discard(long number);
  // Records that request `number` is applied (its answer `outcome`) but
  // its eventual members are not settled yet.
  int MarkApplied(long number, const Outcome& outcome);
  // kLdapNoSuchObject when there is no such request.
  int Get(long number, LogEntry* entry);
  // The requests that named `group`, oldest first.
  int ForGroup(const std::string& group, std::vector<LogEntry>* entries);
  // The requests a stopped server left pending.
  int Pending(std::vector<LogEntry>* entries);
  // The requests applied whose eventual members are still to be settled.
  int Applied(std::vector<LogEntry>* entries);

  const std::string& container() const { return container_; }

 private:
  std::string EntryDN(long number) const;
  int SearchEntries(const std::string& query, std::vector<LogEntry>* entries);

  DirectorySession* session_;
  std::string baseDN_;
  std::string container_;
  std::string counter_;
  std::string server_;
};

}  // namespace zqgroups::server

#endif  // ZQGROUPS_SERVER_CHANGE_LOG_H_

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
//
// A pending request is held by the server that opened it (zqServer) until
// zqLeaseUntil; that server renews the lease while it works. Another server
// takes over a request only once its lease has run out, and only by a claim
// (a write asserting the lease it read) that exactly one server can win.
#ifndef ZQGROUPS_SERVER_CHANGE_LOG_H_
#define ZQGROUPS_SERVER_CHANGE_LOG_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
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
  // True when a write was sent and its answer never came (a time-out, a
  // connection lost): what the directory did is not known until repair
  // reads the facts.
  bool unknown = false;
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
  std::string leaseUntil;  // generalized time; empty in entries of older servers

  // Whether the server holding this pending request has lost it at `now`:
  // its lease has run out, or, for an entry without one, it was opened more
  // than `leaseSeconds` ago.
  bool LeaseExpired(int64_t now, int64_t leaseSeconds) const;

  // One line, without commas, "*" or "]", so that it fits in any reply.
  std::string Line() const;
  // The fields of `record`: kind, requester, verb, object, values.
  std::vector<std::string> Fields() const;
};

// The pending requests one server is working on, whose leases it renews.
// Shared by the server's threads.
class HeldRequests {
 public:
  void Hold(long number) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.insert(number);
  }
  void Release(long number) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.erase(number);
  }
  bool Holds(long number) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.count(number) != 0;
  }
  // A request this server gave up on while its entry may still be pending
  // (the directory failed as it was opened or closed): the next repair pass
  // finishes it without waiting for its lease.
  void GiveUp(long number) {
    std::lock_guard<std::mutex> lock(mutex_);
    givenUp_.insert(number);
  }
  // The same, for a request answered `answered` whose log entry could not
  // be closed: repair closes it with that answer.
  void GiveUp(long number, const Outcome& answered) {
    std::lock_guard<std::mutex> lock(mutex_);
    givenUp_.insert(number);
    answered_[number] = answered;
  }
  bool GaveUp(long number) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return givenUp_.count(number) != 0;
  }
  // The answer given to request `number`, when GiveUp was told it.
  bool Answered(long number, Outcome* outcome) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = answered_.find(number);
    if (found == answered_.end()) return false;
    *outcome = found->second;
    return true;
  }
  // Forgets the requests given up on that are no longer among `pending`.
  void KeepGivenUp(const std::set<long>& pending) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(givenUp_, [&](long number) { return pending.count(number) == 0; });
    std::erase_if(answered_, [&](const auto& known) { return pending.count(known.first) == 0; });
  }
  std::vector<long> Numbers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<long>(held_.begin(), held_.end());
  }

 private:
  mutable std::mutex mutex_;
  std::set<long> held_;
  std::set<long> givenUp_;
  std::map<long, Outcome> answered_;
};

// Holds a request for as long as it lives.
class HeldRequest {
 public:
  HeldRequest(HeldRequests* held, long number) : held_(held), number_(number) { held_->Hold(number_); }
  ~HeldRequest() { held_->Release(number_); }
  HeldRequest(const HeldRequest&) = delete;
  HeldRequest& operator=(const HeldRequest&) = delete;

 private:
  HeldRequests* held_;
  long number_;
};

class ChangeLog {
 public:
  // `server` names the server that opens requests ("host:port"), for the
  // repair that follows its restart.
  ChangeLog(DirectorySession* session, const std::string& baseDN, std::string server = "");

  // The length of the lease a pending request is opened with, renewed and
  // claimed for (default 30 s).
  void SetLeaseSeconds(int64_t seconds) { leaseSeconds_ = seconds; }

  // Creates the log's container and counter when they are missing.
  int Prepare();
  // The next request number.
  int Allocate(long* number);
  // Records request `number` with its groups: pending, or done with
  // `outcome` when it is given.
  int Open(long number, const ParsedRecord& record, const std::vector<std::string>& groups,
           const Outcome* outcome = nullptr);
  // Extends this server's lease on pending request `number` to `now` plus
  // the lease. kLdapAssertionFailed when the request is no longer pending or
  // another server has taken it over.
  int Renew(long number, int64_t now);
  // Takes over the pending request `entry`, whose lease has run out (or
  // which this server held before a restart): it becomes this server's,
  // with a fresh lease. Of several servers claiming the same lease exactly
  // one gets 0; the others get kLdapAssertionFailed.
  int Claim(const LogEntry& entry, int64_t now);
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
  // Takes the lease of the full check, which one server at a time runs,
  // until `until` - when no server holds it at `now`. 0 when taken;
  // kLdapAssertionFailed when another server holds it.
  int ClaimFullCheck(int64_t now, int64_t until);
  // The last request number given out (0: none yet).
  int Last(long* number);
  // Whether a request numbered after `number` named `group`.
  int LaterFor(const std::string& group, long number, bool* later);
  // The requests numbered `first` or more, oldest first.
  int Since(long first, std::vector<LogEntry>* entries);

  const std::string& container() const { return container_; }

 private:
  std::string EntryDN(long number) const;
  int SearchEntries(const std::string& query, std::vector<LogEntry>* entries);

  DirectorySession* session_;
  std::string baseDN_;
  std::string container_;
  std::string counter_;
  std::string server_;
  int64_t leaseSeconds_ = 30;
};

}  // namespace zqgroups::server

#endif  // ZQGROUPS_SERVER_CHANGE_LOG_H_

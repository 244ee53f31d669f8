// RequestHandler: one record in, one reply out. Owns one directory
// connection; used by one thread at a time.
#ifndef ZQGROUPS_SERVER_REQUEST_HANDLER_H_
#define ZQGROUPS_SERVER_REQUEST_HANDLER_H_

#include <functional>
#include <string>
#include <string_view>

#include "directory/directory_session.h"
#include "server/change_applier.h"
#include "server/change_log.h"
#include "server/group_store.h"

namespace zqgroups::server {

// The one-line reply "RESULT,STATUS,TEXT," - the text without commas or line
// ends, never empty.
std::string FormatReply(const Outcome& outcome);

// How many of the last requests the first repair pass of a handler verifies.
inline constexpr long kFirstVerified = 1000;

// The requester the server names for the changes it makes of itself.
inline constexpr char kExpiryRequester[] = "ZQADMIND";

// Whether the client that sent a record may name `requester`; when not,
// `*client` names that client for the refusal. An empty gate lets every
// client name every requester.
using RequesterGate = std::function<bool(const std::string& requester, std::string* client)>;

class RequestHandler {
 public:
  RequestHandler(DirectorySession::Options directory, const std::string& baseDN,
                 ApplierShared* shared);

  // The reply to the complete record `text`. `summary` gets what the
  // server's log says of it: request number, requester, verb and object,
  // outcome; never the token.
  // `kind`, when given, gets the request's verb and object ("ADD MEMBER",
  // "GET CHANGE"), or "malformed".
  // A change whose requester `gate` refuses (30105), or whose token is not
  // the requester's (30100), is answered before anything is written to the
  // directory: it gets no request number and no log entry.
  std::string Handle(std::string_view text, std::string* summary, std::string* kind = nullptr,
                     const RequesterGate& gate = {});

  // Whether the directory answers and the change log can be written: a
  // write that changes nothing, made as the service account. False with
  // `reason`.
  bool Healthy(std::string* reason);
  // The number of requests the change log holds as pending; -1 when it
  // cannot be read.
  long PendingRequests();

  // Repair of requests whose server stopped: the change log's entries
  // exist; every request "applied" has its eventual members settled and is
  // closed as done (its answer kept); and every pending request whose lease
  // (`leaseSeconds` long) has run out at `now` is claimed and finished: the
  // eventual members of the groups it named are computed afresh and it is
  // closed as interrupted (only if still pending). A request whose server
  // still holds its lease is left to it, and a claim lost to another server
  // leaves the request to that one. Run at start and at every repair pass.
  // `finished` counts the requests finished. This server's own pending
  // requests are claimed at once, lease or not, when whatever worked on
  // them stopped: with `restarted` (the pass at start) all of them, and at
  // any pass those it gave up on (the directory failed as they were opened
  // or closed). Then the groups named by the requests finished since the
  // last pass, and every group above them, are verified against the facts;
  // any that disagrees is computed afresh and named in `report` (the first
  // pass of a handler looks at the last kFirstVerified requests). Last, a
  // full check when it is due (see FullCheckWhenDue).
  // Returns 0 or the directory's code.
  int Recover(int64_t now, int64_t leaseSeconds, bool restarted, std::string* report,
              long* finished = nullptr);

  // Renews the lease of every request this server holds to `now` plus the
  // lease. Returns 0 or the last directory code that failed.
  int RenewLeases(int64_t now);

  // Ends the direct memberships whose end (zqMemberUntil) is `now` or
  // before: each removal is a request of its own, logged as "DELETE MEMBER
  // G U" by kExpiryRequester, with the eventual members settled. Servers
  // sharing the directory remove each member once: a server claims an end
  // by deleting its value together with the member in one write, which
  // only one can do; the loser discards the log entry it opened. `report`
  // names the requests made, `ended` counts them. Returns 0 or the
  // directory's code.
  int ExpireMemberships(int64_t now, std::string* report, long* ended = nullptr);

 private:
  std::string HandleQuery(const ParsedRecord& record, std::string* summary);
  Outcome HandleChange(const ParsedRecord& record, long* number);
  // Refuses, before anything is written, a change whose sender may not
  // name its requester or whose token is not the requester's; result 1 when
  // the record is trusted.
  static Outcome Trust(const ParsedRecord& record, const RequesterGate& gate);
  // The eventual members of the groups `entry` named, and of every group
  // above them, computed afresh - after their stamps are raised, so that a
  // membership write the request's server sent before it stopped cannot
  // land afterwards.
  int RecomputeNamedGroups(const LogEntry& entry);
  // The full check, when its interval has passed since this handler's
  // first pass and no other server holds its lease: the check, its repairs
  // when it finds anything, and what it still finds, in `report`.
  int FullCheckWhenDue(int64_t now, int64_t leaseSeconds, std::string* report);
  // The verification that ends a repair pass (see Recover).
  int VerifyFinished(std::string* report, long* mended);
  // The DNs of the groups `entry` named, and of every group above them.
  int NamedGroupsAndAbove(const LogEntry& entry, DnSet* groups);
  // Ends one membership: the group `groupDN` named `groupName`, its
  // zqMemberUntil value `end` for `memberDN`.
  int ExpireOne(const std::string& groupDN, const std::string& groupName, const std::string& end,
                const std::string& memberDN, std::string* report);

  std::string server_;  // this server in the change log
  // The first request the next verification looks at; 0 before the first.
  long verifyFrom_ = 0;
  // When this handler next tries the full check; 0 before its first pass.
  int64_t nextFullCheck_ = 0;
  ApplierShared* shared_;
  DirectorySession session_;
  GroupStore store_;
  ChangeLog log_;
  ChangeApplier applier_;
};

}  // namespace zqgroups::server

#endif  // ZQGROUPS_SERVER_REQUEST_HANDLER_H_

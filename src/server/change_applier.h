// ChangeApplier: decides whether a change record may be applied, and
// applies it to the directory.
//
// The decision runs the change rules the library runs before it sends a
// record, over this server's own session below its base DN (ServerReads),
// so the codes and texts of a refusal are the library's. The values the
// rules make - the request as the library would have sent it - are what
// gets applied; the groups the checks found are not looked up again.
#ifndef ZQGROUPS_SERVER_CHANGE_APPLIER_H_
#define ZQGROUPS_SERVER_CHANGE_APPLIER_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "changerequest/record_reader.h"
#include "directory/directory_context.h"
#include "directory/ldap_status.h"
#include "server/change_log.h"
#include "server/group_store.h"
#include "server/metrics.h"
#include "server/server_reads.h"

namespace zqgroups::server {

// What every applier of one server shares.
struct ApplierShared {
  // Attributes SET GENERIC_ATTRIBUTE may set (compared ignoring case); they
  // may change while requests run (reload).
  void SetGenericAttributes(std::vector<std::string> attributes) {
    std::lock_guard<std::mutex> lock(genericMutex);
    genericAttributes = std::move(attributes);
  }
  std::vector<std::string> GenericAttributes() const {
    std::lock_guard<std::mutex> lock(genericMutex);
    return genericAttributes;
  }
  // Link changes of this server run one at a time, so that two of them
  // cannot together close a cycle; a cycle closed with another server is
  // found after the write and undone. Held for the checks and writes of the
  // links only: the eventual members computed afresh afterwards (a long
  // while below a group of everyone) are guarded by their stamps, and no
  // other link change waits for them.
  std::mutex linkChanges;
  // Changes of one worker's memberships run one at a time on this server
  // (striped by the worker's DN): each settles the worker's eventual
  // memberships from facts that another change of the same worker, in a
  // group above or below, could be changing at the same moment.
  std::mutex& MemberLock(const std::string& memberDN) {
    size_t hash = 0;
    for (char c : memberDN) hash = hash * 31 + static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
    return memberLocks[hash % std::size(memberLocks)];
  }
  std::mutex memberLocks[64];
  // The platform layer; not owned.
  Env* env = nullptr;
  // Changes of several entries are written as one LDAP transaction.
  bool transactions = false;
  // This server in the change log: "host:port".
  std::string serverName;
  // For tests only (ZQADMIND_FAULT=settle): every change's facts are written
  // but its eventual members are left to repair, as when the directory
  // fails between the two.
  bool faultSettle = false;
  // For tests only (ZQADMIND_FAULT=hold=MS): every change is held this long
  // between its log entry and its writes, as a slow directory would.
  long faultHoldMs = 0;
  // For tests only (ZQADMIND_FAULT=settle-pause=MS): runs once each
  // membership settle, or computation of a group's eventual members, has
  // read the facts, before it writes.
  std::function<void()> faultAfterFacts;
  // For tests only (ZQADMIND_FAULT=link-pause=MS): runs once each link has
  // been checked for a cycle, before it is written.
  std::function<void()> faultBeforeLink;
  // For tests only (ZQADMIND_FAULT=undo-fails): undoing a link that closed
  // a cycle, or taking back a change half-written, fails, as when the
  // directory fails at that moment.
  bool faultUndo = false;
  // For tests only (ZQADMIND_FAULT=link-half): a link change, a group's
  // creation below another, a group's removal and a rename fail after
  // their first write, as when the directory fails between two.
  bool faultLinkHalf = false;
  // For tests only: the write of a membership's fact, as GroupStore's
  // set_fact_write hook.
  GroupStore::FactWrite faultFactWrite;
  // Seconds between full checks of the directory, which one server at a
  // time runs from its repair pass (a lease in the change log) and which
  // repairs what has one right answer; 0: none.
  std::atomic<int64_t> fullCheckSeconds{600};
  // Where repair counts what it finds; not owned, may be null.
  Metrics* metrics = nullptr;
  // The requests this server is working on, and the length of their lease.
  HeldRequests held;
  std::atomic<int64_t> leaseSeconds{30};

 private:
  mutable std::mutex genericMutex;
  std::vector<std::string> genericAttributes;
};

// Whether a write that failed with the directory code `code` may yet have
// been applied: its answer never came (a time-out, a connection lost).
inline bool OutcomeUnknown(int code) { return code == kLdapTimeout || code == kLdapServerDown; }

class ChangeApplier {
 public:
  ChangeApplier(GroupStore* store, ApplierShared* shared);

  // Runs every check of `record` for its requester. On success the outcome
  // is 1 and `canonical` holds the record to apply; otherwise the outcome
  // is the refusal.
  Outcome Check(const ParsedRecord& record, ParsedRecord* canonical);
  // Applies a checked record as request `number`.
  Outcome Apply(const ParsedRecord& canonical, long number);

  // The group names a record names, for the log.
  static std::vector<std::string> NamedGroups(const ParsedRecord& record);

 private:
  struct Handling;
  static const Handling& HandlingOf(RequestKind kind);

  Outcome ApplyPerson(const ParsedRecord& r);
  Outcome ApplyLink(const ParsedRecord& r);
  // `linkLock` (held) is let go once the links are written, before the
  // groups above are computed afresh.
  Outcome ApplyDelete(const std::string& parentDN, const std::string& groupDN,
                      std::unique_lock<std::mutex>* linkLock);
  Outcome ApplyCreate(const ParsedRecord& r);
  Outcome ApplyModify(const ParsedRecord& r);
  Outcome ApplyAttribute(const ParsedRecord& r);
  // Renames and moves the group `dn`, with `changes` to its attributes.
  // When it fails after the rename, the rename and the links that followed
  // it are taken back; `takenBack` gets 0 or the code that stopped that.
  // (`faultLinkHalf`, a fault made for tests, stops it after the rename.)
  int Move(const std::string& dn, const std::string& newName, const std::string& unit,
           const std::vector<Modification>& changes, int* takenBack);
  // Runs `writes` (which return 0 or a directory code) as one LDAP
  // transaction when transactions are on: all applied or none. Where they
  // are off or the directory offers none, or a transaction failed over an
  // entry or link already gone (or the directory could not apply it), the
  // writes run one by one, tolerating what is already done.
  int WriteTogether(const std::function<int()>& writes);
  // Links or unlinks the two groups on both sides, each under its group's
  // stamp; an entry that is gone, or a side already so, is no reason to
  // leave the other side half-done.
  // `firstSideOnly` (a fault made for tests) stops after the parent's side.
  int Link(const std::string& parentDN, const std::string& childDN, bool linked, bool firstSideOnly = false);
  // Runs `writes`, which take back what a change that failed part-way
  // wrote, so that 30102 leaves nothing applied. 0 or the directory's code.
  int TakeBack(const std::function<int()>& writes);
  // The answer to a change that failed with `code`; when taking it back
  // failed too (`takenBack` not 0), its text adds what `mayBeLeft` (the
  // check reports such a link, and its repair mends it from the log).
  Outcome NotWritten(int code, int takenBack, const std::string& mayBeLeft);
  // A group's DN for a record, or a refusal.
  bool Group(const std::string& name, std::string* dn, Outcome* failure);
  Outcome DirectoryFailure(int code);
  // The outcome once a change's facts are written: 1, and settled when
  // `settle` (which settles its eventual members) returns 0; otherwise
  // still 1 - the change is in the directory - but left to repair.
  Outcome Settled(const std::function<int()>& settle);

  GroupStore* store_;
  ApplierShared* shared_;
  // The reads of the request being checked and applied.
  std::unique_ptr<ServerReads> reads_;
};

}  // namespace zqgroups::server

#endif  // ZQGROUPS_SERVER_CHANGE_APPLIER_H_

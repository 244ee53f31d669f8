#include "server/request_handler.h"

#include <algorithm>
#include <set>

#include "changerequest/requester_token.h"
#include "directory/narrow_text.h"
#include "directory/status_codes.h"
#include "platform/env.h"
#include "server/consistency_check.h"
#include "server/request_facts.h"
#include "text/utc_time.h"

namespace zqgroups::server {
namespace {

constexpr char kEndOfData[] = "End-Of-Data";

std::string Clean(std::string text, char comma) {
  for (char& c : text) {
    if (c == ',') c = comma;
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

Outcome Failure(long code, std::string text) { return Outcome{0, code, std::move(text)}; }

std::string Summary(long number, const ParsedRecord& r, const Outcome& outcome) {
  std::string s = number > 0 ? "#" + std::to_string(number) : std::string("-");
  s += " " + (r.requester.empty() ? std::string("-") : r.requester) + " " + r.verb + " " + r.object;
  return Clean(s + " -> " + std::to_string(outcome.code) + " " + outcome.text, ' ');
}

}  // namespace

std::string FormatReply(const Outcome& outcome) {
  std::string text = Clean(outcome.text, ';');
  if (text.empty()) text = outcome.result == 1 ? "Done." : "Failed.";
  return std::to_string(outcome.result) + "," + std::to_string(outcome.code) + "," + text + ",";
}

RequestHandler::RequestHandler(DirectorySession::Options directory, const std::string& baseDN,
                               ApplierShared* shared)
    : server_(shared->serverName),
      shared_(shared),
      session_(std::move(directory)),
      store_(&session_, baseDN),
      log_(&session_, baseDN, shared->serverName),
      applier_(&store_, shared) {}

std::string RequestHandler::Handle(std::string_view text, std::string* summary, std::string* kind,
                                   const RequesterGate& gate) {
  ParsedRecord record;
  std::string error;
  const bool parsed = ParseRecord(text, &record, &error);
  if (kind != nullptr) *kind = parsed ? record.verb + " " + record.object : "malformed";
  if (!parsed) {
    const Outcome outcome = Failure(kStatusMalformedRecord, "Malformed request: " + error + ".");
    *summary = Clean("- - malformed -> " + std::to_string(outcome.code) + " " + error, ' ');
    return FormatReply(outcome);
  }
  if (!record.is_change()) return HandleQuery(record, summary);
  long number = 0;
  Outcome outcome = Trust(record, gate);
  if (outcome.result == 1) outcome = HandleChange(record, &number);
  *summary = Summary(number, record, outcome);
  return FormatReply(outcome);
}

Outcome RequestHandler::Trust(const ParsedRecord& record, const RequesterGate& gate) {
  std::string client;
  if (gate && !gate(record.requester, &client)) {
    return Failure(kStatusRequesterNotAllowed, record.requester + " may not be named by " + client + ".");
  }
  if (MakeRequesterToken(record.requester) != record.token) {
    return Failure(kStatusTokenNotValid, "Requester token is not valid.");
  }
  return Outcome{1, kStatusSuccess, ""};
}

Outcome RequestHandler::HandleChange(const ParsedRecord& record, long* number) {
  int allocated = log_.Allocate(number);
  if (allocated == kLdapNoSuchObject && log_.Prepare() == 0) {
    // The directory could not be prepared at start: it is done now.
    allocated = log_.Allocate(number);
  }
  if (allocated != 0) {
    *number = 0;
    return Failure(kStatusDirectoryNotWritten,
                   "The directory could not be written: " + session_.message() + ".");
  }
  const std::vector<std::string> groups = ChangeApplier::NamedGroups(record);
  ParsedRecord canonical;
  Outcome outcome = applier_.Check(record, &canonical);
  if (outcome.result != 1) {
    log_.Open(*number, record, groups, &outcome);
    return outcome;
  }
  log_.SetLeaseSeconds(shared_->leaseSeconds);
  const HeldRequest held(&shared_->held, *number);
  if (int code = log_.Open(*number, canonical, groups); code != 0) {
    shared_->held.GiveUp(*number);
    return Failure(kStatusDirectoryNotWritten,
                   "The directory could not be written: " + session_.message() + ".");
  }
  if (shared_->faultHoldMs > 0) shared_->env->SleepForMilliseconds(shared_->faultHoldMs);
  outcome = applier_.Apply(canonical, *number);
  if (outcome.unknown) {
    // A write whose answer never came may still land: the request stays
    // pending, given up, and the next repair pass settles it from the facts.
    shared_->held.GiveUp(*number);
    return Failure(kStatusOutcomeUnknown, "The outcome of change request " + std::to_string(*number) +
                                              " is not known yet; it will be settled.");
  }
  // A change whose facts are written is answered 1; when its eventual
  // members could not be settled it is logged "applied", and repair settles
  // them. A log entry left pending is finished by repair from the facts.
  const int logged = outcome.settled ? log_.Close(*number, outcome) : log_.MarkApplied(*number, outcome);
  if (logged != 0) shared_->held.GiveUp(*number, outcome);
  return outcome;
}

std::string RequestHandler::HandleQuery(const ParsedRecord& record, std::string* summary) {
  const std::string& value = record.values[0];
  Outcome outcome;
  std::string reply;
  if (record.row->kind == RequestKind::kGetGroupChangeLog) {
    std::vector<LogEntry> entries;
    if (int code = log_.ForGroup(AsciiUpper(value), &entries); code != 0) {
      outcome = Failure(kStatusDirectoryNotWritten, "The directory could not be read: " + session_.message() + ".");
      reply = FormatReply(outcome);
    } else {
      for (const LogEntry& e : entries) reply += e.Line() + "]*";
      reply += std::string(kEndOfData) + "]";
      outcome = Outcome{1, kStatusSuccess, std::to_string(entries.size()) + " entries"};
    }
  } else {
    const long number = LeadingInteger(value);
    LogEntry entry;
    const int code = number > 0 ? log_.Get(number, &entry) : kLdapNoSuchObject;
    if (code == kLdapNoSuchObject) {
      outcome = Failure(kStatusNoSuchRequest, "No such change request: " + value + ".");
    } else if (code != 0) {
      outcome = Failure(kStatusDirectoryNotWritten, "The directory could not be read: " + session_.message() + ".");
    } else if (record.row->kind == RequestKind::kGetChangeLogEntry) {
      outcome = Outcome{1, kStatusSuccess, entry.Line()};
    } else if (!entry.done && !entry.applied) {
      outcome = Outcome{1, 0, "Change request " + std::to_string(number) + " is in progress."};
    } else {
      outcome = Outcome{1, entry.outcome.code, entry.outcome.text};
    }
    reply = FormatReply(outcome);
  }
  *summary = Summary(0, record, outcome);
  return reply;
}

bool RequestHandler::Healthy(std::string* reason) {
  // Deleting a value that is not there, permissively: a write, checked
  // against the service account's rights, that changes nothing.
  WriteOptions options;
  options.permissive = true;
  const int code = session_.Modify(log_.container(),
                                   {{Modification::Op::kDelete, "description", {"zqadmind health probe"}}},
                                   options);
  if (code == 0) return true;
  *reason = "the change log cannot be written: " + std::to_string(code) + " " + session_.message();
  return false;
}

long RequestHandler::PendingRequests() {
  std::vector<LogEntry> pending;
  return log_.Pending(&pending) == 0 ? static_cast<long>(pending.size()) : -1;
}

int RequestHandler::Recover(int64_t now, int64_t leaseSeconds, bool restarted, std::string* report,
                            long* finished) {
  report->clear();
  if (finished != nullptr) *finished = 0;
  if (int code = log_.Prepare(); code != 0) {
    *report = session_.message();
    return code;
  }
  std::vector<LogEntry> pending;
  if (int code = log_.Pending(&pending); code != 0) {
    *report = session_.message();
    return code;
  }
  std::vector<LogEntry> applied;
  if (int code = log_.Applied(&applied); code != 0) {
    *report = session_.message();
    return code;
  }
  for (const LogEntry& entry : applied) {
    if (int code = RecomputeNamedGroups(entry); code != 0) return code;
    log_.Close(entry.number, entry.outcome);
    *report += "#" + std::to_string(entry.number) + " settled; ";
    if (finished != nullptr) ++*finished;
  }
  log_.SetLeaseSeconds(leaseSeconds);
  std::set<long> stillPending;
  for (const LogEntry& entry : pending) stillPending.insert(entry.number);
  shared_->held.KeepGivenUp(stillPending);
  for (const LogEntry& entry : pending) {
    // A request whose server still holds its lease is left to it; this
    // server's own from before a restart, or given up on, are not. Of the
    // servers that find a lease run out, one wins the claim and finishes
    // the request.
    const bool ours = !entry.server.empty() && EqualsIgnoreAsciiCase(entry.server, server_) &&
                      (restarted || shared_->held.GaveUp(entry.number)) && !shared_->held.Holds(entry.number);
    if (!ours && !entry.LeaseExpired(now, leaseSeconds)) continue;
    const int claimed = log_.Claim(entry, now);
    if (claimed == kLdapAssertionFailed || claimed == kLdapNoSuchObject) continue;
    if (claimed != 0) {
      *report = session_.message();
      return claimed;
    }
    const HeldRequest held(&shared_->held, entry.number);
    if (int code = RecomputeNamedGroups(entry); code != 0) return code;
    // Settled from the facts, after the fence: a write of its server's that
    // was still on its way has landed or never will.
    // Closed with its answer when this server knows it; else settled from
    // the facts.
    Outcome outcome;
    FactState state = FactState::kUnknown;
    if (!shared_->held.Answered(entry.number, &outcome)) {
      if (int code = ChangeInDirectory(&store_, &log_, entry, &state); code != 0) return code;
      outcome = SettledOutcome(entry.number, state);
    }
    // Only a request still pending is closed: the server applying it may
    // still be running and close it itself.
    log_.Close(entry.number, outcome, true);
    const char* found = state == FactState::kPresent  ? " (found applied)"
                        : state == FactState::kAbsent ? " (found not applied)"
                                                      : "";
    *report += "#" + std::to_string(entry.number) + " interrupted" + found + "; ";
    if (finished != nullptr) ++*finished;
  }
  if (int code = VerifyFinished(report, finished); code != 0) return code;
  return FullCheckWhenDue(now, leaseSeconds, report);
}

int RequestHandler::FullCheckWhenDue(int64_t now, int64_t leaseSeconds, std::string* report) {
  const int64_t interval = shared_->fullCheckSeconds;
  if (interval <= 0) return 0;
  if (nextFullCheck_ == 0) nextFullCheck_ = now + interval;
  if (now < nextFullCheck_) return 0;
  nextFullCheck_ = now + interval;
  const int claimed = log_.ClaimFullCheck(now, now + interval);
  if (claimed == kLdapAssertionFailed) return 0;  // another server's turn
  if (claimed != 0) return claimed;
  ConsistencyCheck check(&store_, &log_, now, leaseSeconds);
  if (int code = check.Run(); code != 0) return code;
  if (check.findings().empty()) return 0;
  const std::string before = std::to_string(check.findings().size());
  if (shared_->metrics != nullptr) {
    for (const std::string& finding : check.findings()) shared_->metrics->Inconsistencies(ConsistencyCheck::KindOf(finding), 1);
  }
  if (int code = check.Repair([&](const std::string& line) { *report += line + "; "; }); code != 0) return code;
  if (int code = check.Run(); code != 0) return code;
  *report += "full check: " + before + " findings, " + std::to_string(check.findings().size()) +
             " left to a person";
  for (const std::string& finding : check.findings()) *report += "; " + finding;
  *report += "; ";
  return 0;
}

int RequestHandler::NamedGroupsAndAbove(const LogEntry& entry, DnSet* groups) {
  for (const std::string& name : entry.groups) {
    std::string dn;
    if (int code = store_.FindGroup(name, &dn); code != 0) return code;
    if (dn.empty()) continue;
    if (int code = store_.WithAncestors(dn, groups); code != 0) return code;
  }
  return 0;
}

int RequestHandler::VerifyFinished(std::string* report, long* mended) {
  long last = 0;
  if (int code = log_.Last(&last); code != 0) return code == kLdapNoSuchObject ? 0 : code;
  const long from = verifyFrom_ > 0 ? verifyFrom_ : std::max(1L, last - kFirstVerified + 1);
  std::vector<LogEntry> entries;
  if (int code = log_.Since(from, &entries); code != 0) return code;
  // A request still in progress may be between its writes: its groups are
  // verified once it is done, at a later pass.
  long next = last + 1;
  DnSet finished, inProgress;
  for (const LogEntry& entry : entries) {
    if (!entry.done) next = std::min(next, entry.number);
    if (int code = NamedGroupsAndAbove(entry, entry.done ? &finished : &inProgress); code != 0) return code;
  }
  for (const std::string& dn : inProgress) finished.erase(dn);
  DnSet disagreeing;
  if (int code = store_.Verify(finished, &disagreeing); code != 0) return code;
  if (int code = store_.Recompute(disagreeing); code != 0) return code;
  for (const std::string& dn : disagreeing) {
    *report += "eventual members of " + std::string(FirstRdnValue(dn)) + " disagreed with the facts, computed afresh; ";
    if (mended != nullptr) ++*mended;
  }
  if (shared_->metrics != nullptr && !disagreeing.empty()) {
    shared_->metrics->Inconsistencies("eventual_members", static_cast<long>(disagreeing.size()));
  }
  verifyFrom_ = next;
  return 0;
}

int RequestHandler::RenewLeases(int64_t now) {
  log_.SetLeaseSeconds(shared_->leaseSeconds);
  int failed = 0;
  for (long number : shared_->held.Numbers()) {
    const int code = log_.Renew(number, now);
    // A request closed meanwhile needs no lease.
    if (code != 0 && code != kLdapAssertionFailed && code != kLdapNoSuchObject) failed = code;
  }
  return failed;
}

int RequestHandler::RecomputeNamedGroups(const LogEntry& entry) {
  DnSet affected;
  if (int code = NamedGroupsAndAbove(entry, &affected); code != 0) return code;
  // A write the stopped server sent last may still be on its way: fenced
  // off before the facts are read.
  if (int code = store_.Fence(affected); code != 0) return code;
  return store_.Recompute(affected);
}

int RequestHandler::ExpireMemberships(int64_t now, std::string* report, long* ended) {
  report->clear();
  if (ended != nullptr) *ended = 0;
  std::vector<DirectoryEntry> groups;
  // Found by the class every group has, as the library finds them.
  const std::string endedFilter = "(&(objectClass=groupOfUniqueNames)(" + std::string(kMemberUntil) + "<=" +
                                  GeneralizedTime(now) + "))";
  if (int code = session_.Search(store_.base_dn(), endedFilter, {"cn", kMemberUntil}, &groups); code != 0) {
    *report = session_.message();
    return code;
  }
  for (const DirectoryEntry& group : groups) {
    std::string name;
    std::vector<std::string> ends;
    for (const auto& [attribute, values] : group.attributes) {
      if (EqualsIgnoreAsciiCase(attribute, "cn") && !values.empty()) name = values.front();
      if (EqualsIgnoreAsciiCase(attribute, kMemberUntil)) ends = values;
    }
    for (const std::string& end : ends) {
      std::string time, memberDN;
      int64_t seconds = 0;
      if (!SplitMemberEnd(end, &time, &memberDN) || !ParseEndTime(time, &seconds) || seconds > now) continue;
      const size_t before = report->size();
      if (int code = ExpireOne(group.dn, AsciiUpper(name), end, memberDN, report); code != 0) return code;
      if (ended != nullptr && report->size() > before) ++*ended;
    }
  }
  return 0;
}

int RequestHandler::ExpireOne(const std::string& groupDN, const std::string& groupName,
                              const std::string& end, const std::string& memberDN, std::string* report) {
  const WriteOptions strict;  // deleting a value that is gone fails: the claim
  DirectoryEntry worker;
  int code = session_.Read(memberDN, {"uid"}, &worker);
  std::string uid;
  for (const auto& [attribute, values] : worker.attributes) {
    if (EqualsIgnoreAsciiCase(attribute, "uid") && !values.empty()) uid = values.front();
  }
  if (code == kLdapNoSuchObject || (code == 0 && uid.empty())) {
    // The worker is gone: only the end is left to clear.
    code = session_.Modify(groupDN, {{Modification::Op::kDelete, kMemberUntil, {end}}}, strict);
    return code == kLdapNoSuchAttribute ? 0 : code;
  }
  if (code != 0) return code;
  ParsedRecord record;
  record.row = &Row(RequestKind::kDeleteMember);
  record.kind = record.row->recordKind;
  record.requester = kExpiryRequester;
  record.verb = record.row->verb;
  record.object = record.row->object;
  record.values = {groupName, AsciiUpper(uid)};
  long number = 0;
  if (code = log_.Allocate(&number); code != 0) return code;
  if (code = log_.Open(number, record, {groupName}); code != 0) return code;
  code = session_.Modify(groupDN,
                         {{Modification::Op::kDelete, kMemberUntil, {end}},
                          {Modification::Op::kDelete, kExplicitMember, {memberDN}}},
                         strict);
  if (code == kLdapNoSuchAttribute) {
    // Another server ended it first, or the member was taken off already:
    // either way no change of this server's is left to log.
    code = session_.Modify(groupDN, {{Modification::Op::kDelete, kMemberUntil, {end}}}, strict);
    log_.Discard(number);
    return code == kLdapNoSuchAttribute ? 0 : code;
  }
  const std::string what = "#" + std::to_string(number) + " DELETE MEMBER " + groupName + " " + AsciiUpper(uid);
  if (OutcomeUnknown(code)) {
    // The removal may have landed: left pending for the next pass, which
    // settles it from the facts.
    shared_->held.GiveUp(number);
    *report += what + " -> not known yet; ";
    return code;
  }
  if (code != 0) {
    log_.Close(number, Failure(kStatusDirectoryNotWritten,
                               "The directory could not be written: " + session_.message() + "."));
    *report += what + " -> " + std::to_string(kStatusDirectoryNotWritten) + "; ";
    return code;
  }
  // The member is gone: done, or applied with the eventual members left to
  // repair.
  const Outcome outcome{1, kStatusSuccess, "Change request " + std::to_string(number) + " completed."};
  DnSet affected;
  code = store_.WithAncestors(groupDN, &affected);
  if (code == 0) code = store_.SettleMember(affected, memberDN);
  if ((code == 0 ? log_.Close(number, outcome) : log_.MarkApplied(number, outcome)) != 0) {
    shared_->held.GiveUp(number, outcome);
  }
  *report += what + " -> 1; ";
  return code;
}

}  // namespace zqgroups::server

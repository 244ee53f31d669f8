/*
 * Keeps the shared request log as directory entries under ou=ChangeLog below the base DN. One
 * counter entry hands out numbers, and each request gets its own entry whose zqRequestState moves
 * from pending to applied or done. Prepare must run first so that the container and counter exist;
 * then Allocate takes a number, Open writes the entry, Renew keeps its lease alive while the
 * change runs, and Close or MarkApplied record the outcome. Writes that only one server may win
 * (Close with onlyIfPending, Renew, Claim and ClaimFullCheck) carry an LDAP assertion on the
 * state, lease or server they expect, so a loser gets kLdapAssertionFailed instead of overwriting.
 * Reads go through ToLogEntry, and searches return entries sorted by number.
 */
#include "server/change_log.h"

#include <algorithm>
#include <ctime>
#include <sstream>

#include "directory/filter.h"
#include "directory/ldap_status.h"
#include "directory/narrow_text.h"
#include "text/utc_time.h"

namespace zqgroups::server {
namespace {

// Attribute names of the log's entries and counter; ToLogEntry and First match them ignoring ASCII
// case.
constexpr char kNumber[] = "zqRequestNumber";
constexpr char kTime[] = "zqRequestTime";
constexpr char kRequester[] = "zqRequester";
constexpr char kRecord[] = "zqRecord";
constexpr char kGroup[] = "zqGroupName";
constexpr char kState[] = "zqRequestState";
constexpr char kCode[] = "zqOutcomeCode";
constexpr char kText[] = "zqOutcomeText";
constexpr char kLast[] = "zqLastRequestNumber";
constexpr char kServer[] = "zqServer";
constexpr char kLeaseUntil[] = "zqLeaseUntil";

// The current UTC time in generalized-time form, as written into zqRequestTime when a request is
// opened.
std::string GeneralizedTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof(buffer), "%Y%m%d%H%M%SZ", &utc);
  return buffer;
}

// "20261212213000Z" as "2026-12-12T21:30:00Z".
std::string ReadableTime(const std::string& t) {
  // A value shorter than the full 15-character form is shown as it stands rather than cut apart.
  if (t.size() < 15) return t;
  return t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + "T" + t.substr(8, 2) +
         ":" + t.substr(10, 2) + ":" + t.substr(12, 2) + "Z";
}

// The first value of `attribute`, with the name matched ignoring case; empty when the entry lacks
// the attribute or it has no values.
std::string First(const DirectoryEntry& entry, const char* attribute) {
  for (const auto& [name, values] : entry.attributes) {
    if (EqualsIgnoreAsciiCase(name, attribute) && !values.empty()) return values.front();
  }
  return std::string();
}

// Builds a LogEntry from whatever the read or search returned; an attribute that is missing leaves
// its field empty or false.
LogEntry ToLogEntry(const DirectoryEntry& e) {
  LogEntry entry;
  entry.number = LeadingInteger(First(e, kNumber));
  entry.time = First(e, kTime);
  entry.requester = First(e, kRequester);
  entry.record = First(e, kRecord);
  // A state other than done or applied, such as pending or the full check's "check", leaves both
  // flags false.
  entry.done = EqualsIgnoreAsciiCase(First(e, kState), "done");
  entry.applied = EqualsIgnoreAsciiCase(First(e, kState), "applied");
  entry.outcome.code = LeadingInteger(First(e, kCode));
  // Only code 1 gives a result of 1; any other recorded code gives 0.
  entry.outcome.result = entry.outcome.code == 1 ? 1 : 0;
  entry.outcome.text = First(e, kText);
  for (const auto& [name, values] : e.attributes) {
    // All group names are kept, in the order the entry returned them; of the server, only the
    // first value is kept.
    if (EqualsIgnoreAsciiCase(name, kGroup)) entry.groups = values;
    if (EqualsIgnoreAsciiCase(name, kServer) && !values.empty()) entry.server = values.front();
  }
  entry.leaseUntil = First(e, kLeaseUntil);
  return entry;
}

}  // namespace

bool LogEntry::LeaseExpired(int64_t now, int64_t leaseSeconds) const {
  int64_t until = 0;
  // An entry with a lease is lost only once that time has passed; a lease that cannot be parsed
  // counts as still held.
  if (!leaseUntil.empty()) return ParseEndTime(leaseUntil, &until) && until < now;
  int64_t started = 0;
  // Without a lease the open time is measured instead: an entry opened at second 100 with a
  // 30-second lease is lost at 131 but not at 130. An unparsable open time again counts as held.
  return ParseEndTime(time, &started) && now - started > leaseSeconds;
}

std::vector<std::string> LogEntry::Fields() const {
  std::vector<std::string> fields;
  std::istringstream in(record);
  // Empty fields between two commas are kept, so positions stay fixed; an empty field after a
  // trailing comma is not returned.
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

std::string LogEntry::Line() const {
  std::string line = "#" + std::to_string(number) + " " + ReadableTime(time) + " " + record;
  // Applied entries show their code too, since their facts are written; only entries that are
  // neither applied nor done say pending.
  if (done || applied) {
    line += " -> " + std::to_string(outcome.code) + " " + outcome.text;
    if (applied) line += " (eventual members being settled)";
  } else {
    line += " -> pending";
  }
  // Commas become spaces and '*' or ']' become '_', and control characters become spaces so that
  // the text stays on a single line.
  for (char& c : line) {
    if (c == ',') c = ' ';
    if (c == '*' || c == ']') c = '_';
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return line;
}

ChangeLog::ChangeLog(DirectorySession* session, const std::string& baseDN, std::string server)
    : session_(session),
      baseDN_(baseDN),
      container_("ou=ChangeLog," + baseDN),
      counter_("zqRequestNumber=0,ou=ChangeLog," + baseDN),
      server_(std::move(server)) {}

// Creates the container, then the counter at zero; either may already exist, for example when
// another server prepared the same directory, and that counts as success.
int ChangeLog::Prepare() {
  int code = session_->Add(container_, {{"objectClass", {"organizationalUnit"}},
                                        {"ou", {"ChangeLog"}}});
  if (code != 0 && code != kLdapAlreadyExists) return code;
  code = session_->Add(counter_, {{"objectClass", {"zqRequestCounter"}},
                                  {kNumber, {"0"}},
                                  {kLast, {"0"}}});
  return code == kLdapAlreadyExists ? 0 : code;
}

// Increments zqLastRequestNumber and reads the new value back in the same operation through the
// post-read control, so two servers incrementing at once each see their own value.
int ChangeLog::Allocate(long* number) {
  DirectoryEntry after;
  WriteOptions options;
  options.postReadAttributes = {kLast};
  options.postRead = &after;
  const int code =
      session_->Modify(counter_, {{Modification::Op::kIncrement, kLast, {"1"}}}, options);
  if (code != 0) return code;
  *number = LeadingInteger(First(after, kLast));
  // A value that is missing or not positive is reported as kLdapLocalError rather than handed out
  // as a request number.
  return *number > 0 ? 0 : kLdapLocalError;
}

std::string ChangeLog::EntryDN(long number) const {
  return std::string(kNumber) + "=" + std::to_string(number) + "," + container_;
}

// Writes either a pending entry with a lease or, when `outcome` is given, an entry already done
// with its code and text, so a refused request is logged in one write.
int ChangeLog::Open(long number, const ParsedRecord& record,
                    const std::vector<std::string>& groups, const Outcome* outcome) {
  // An empty requester is stored as "-"; the token is left out of the record.
  std::vector<std::pair<std::string, std::vector<std::string>>> attributes = {
      {"objectClass", {"zqChangeRequest"}},
      {kNumber, {std::to_string(number)}},
      {kTime, {GeneralizedTimeNow()}},
      {kRequester, {record.requester.empty() ? std::string("-") : record.requester}},
      {kRecord, {record.WithoutToken()}},
      {kState, {outcome != nullptr ? "done" : "pending"}},
  };
  std::vector<std::string> named;
  for (const std::string& g : groups) {
    // Empty names, a lone space and repeats are dropped, and the group attribute is left out
    // entirely when no names remain.
    if (!g.empty() && g != " " && std::find(named.begin(), named.end(), g) == named.end()) {
      named.push_back(g);
    }
  }
  if (!named.empty()) attributes.push_back({kGroup, named});
  if (!server_.empty()) attributes.push_back({kServer, {server_}});
  if (outcome == nullptr) {
    // The lease runs from now for leaseSeconds_, which is 30 unless SetLeaseSeconds changed it
    // before Open.
    attributes.push_back({kLeaseUntil, {GeneralizedTime(std::time(nullptr) + leaseSeconds_)}});
  } else {
    attributes.push_back({kCode, {std::to_string(outcome->code)}});
    if (!outcome->text.empty()) attributes.push_back({kText, {outcome->text}});
  }
  return session_->Add(EntryDN(number), attributes);
}

// Replacing the text attribute with no values removes an earlier text when the new outcome has
// none.
int ChangeLog::Close(long number, const Outcome& outcome, bool onlyIfPending) {
  std::vector<Modification> changes = {
      {Modification::Op::kReplace, kState, {"done"}},
      {Modification::Op::kReplace, kCode, {std::to_string(outcome.code)}},
      {Modification::Op::kReplace, kText, {}},
  };
  if (!outcome.text.empty()) changes.back().values.push_back(outcome.text);
  WriteOptions options;
  // With onlyIfPending the write asserts that the state is still pending, so when two servers
  // close the same request the second gets kLdapAssertionFailed and the first answer stays.
  if (onlyIfPending) options.assertion = filter::Equals(kState, "pending");
  return session_->Modify(EntryDN(number), changes, options);
}

// Asserts both that the request is pending and that zqServer names this server, so once another
// server has claimed the request, the renewal fails instead of taking it back.
int ChangeLog::Renew(long number, int64_t now) {
  WriteOptions options;
  options.assertion = filter::And({filter::Equals(kState, "pending"), filter::Equals(kServer, server_)});
  return session_->Modify(EntryDN(number),
                          {{Modification::Op::kReplace, kLeaseUntil, {GeneralizedTime(now + leaseSeconds_)}}},
                          options);
}

// The assertion repeats the lease value read in `entry`, or its absence. Of several servers that
// read the same expired lease, only the first write matches; the others meet the new lease and
// fail.
int ChangeLog::Claim(const LogEntry& entry, int64_t now) {
  WriteOptions options;
  const std::string lease = entry.leaseUntil.empty() ? filter::Not(filter::Present(kLeaseUntil))
                                                     : filter::Equals(kLeaseUntil, entry.leaseUntil);
  options.assertion = filter::And({filter::Equals(kState, "pending"), lease});
  std::vector<Modification> changes = {
      {Modification::Op::kReplace, kLeaseUntil, {GeneralizedTime(now + leaseSeconds_)}},
      {Modification::Op::kReplace, kServer, {}},
  };
  // With no server name, the replace leaves zqServer without values, which clears the previous
  // holder.
  if (!server_.empty()) changes.back().values.push_back(server_);
  return session_->Modify(EntryDN(entry.number), changes, options);
}

// Unlike Close, this carries no assertion: the entry is marked applied whatever its current state.
int ChangeLog::MarkApplied(long number, const Outcome& outcome) {
  std::vector<Modification> changes = {
      {Modification::Op::kReplace, kState, {"applied"}},
      {Modification::Op::kReplace, kCode, {std::to_string(outcome.code)}},
      {Modification::Op::kReplace, kText, {}},
  };
  if (!outcome.text.empty()) changes.back().values.push_back(outcome.text);
  return session_->Modify(EntryDN(number), changes);
}

int ChangeLog::Discard(long number) { return session_->Delete(EntryDN(number)); }

int ChangeLog::Get(long number, LogEntry* entry) {
  DirectoryEntry found;
  const int code = session_->Read(EntryDN(number), {}, &found);
  if (code == 0) *entry = ToLogEntry(found);
  return code;
}

// Searches below the container and sorts by number, so callers get entries oldest first whatever
// order the directory returns; on a failed search `entries` stays empty.
int ChangeLog::SearchEntries(const std::string& query, std::vector<LogEntry>* entries) {
  entries->clear();
  std::vector<DirectoryEntry> found;
  const int code = session_->Search(container_, query, {}, &found);
  if (code != 0) return code;
  for (const DirectoryEntry& e : found) entries->push_back(ToLogEntry(e));
  std::sort(entries->begin(), entries->end(),
            [](const LogEntry& a, const LogEntry& b) { return a.number < b.number; });
  return 0;
}

int ChangeLog::ForGroup(const std::string& group, std::vector<LogEntry>* entries) {
  return SearchEntries(filter::Equals(kGroup, group), entries);
}

int ChangeLog::Pending(std::vector<LogEntry>* entries) {
  return SearchEntries(filter::Equals(kState, "pending"), entries);
}

int ChangeLog::Applied(std::vector<LogEntry>* entries) {
  return SearchEntries(filter::Equals(kState, "applied"), entries);
}

int ChangeLog::ClaimFullCheck(int64_t now, int64_t until) {
  // An entry of the log's own, numbered -1: no request's number.
  const std::string dn = std::string(kNumber) + "=-1," + container_;
  WriteOptions options;
  // Succeeds only when no lease is set or the set lease ends at or before `now`; otherwise another
  // server holds the check and the modify fails its assertion.
  options.assertion = filter::Or(
      {filter::Not(filter::Present(kLeaseUntil)), "(" + std::string(kLeaseUntil) + "<=" + GeneralizedTime(now) + ")"});
  std::vector<Modification> changes = {{Modification::Op::kReplace, kLeaseUntil, {GeneralizedTime(until)}},
                                       {Modification::Op::kReplace, kServer, {}}};
  if (!server_.empty()) changes.back().values.push_back(server_);
  int code = session_->Modify(dn, changes, options);
  // Any answer other than a missing entry is returned as it is; the first claim ever made creates
  // the entry.
  if (code != kLdapNoSuchObject) return code;
  std::vector<std::pair<std::string, std::vector<std::string>>> entry = {
      {"objectClass", {"zqChangeRequest"}}, {kNumber, {"-1"}},         {kTime, {GeneralizedTime(now)}},
      {kRequester, {"ZQADMIND"}},          {kRecord, {"FULL CHECK"}}, {kState, {"check"}},
      {kLeaseUntil, {GeneralizedTime(until)}}};
  if (!server_.empty()) entry.push_back({kServer, {server_}});
  code = session_->Add(dn, entry);
  // If another server created the entry between the modify and this add, that server has won the
  // claim, so this is reported the same way as a lost assertion.
  return code == kLdapAlreadyExists ? kLdapAssertionFailed : code;
}

// On failure `number` is set to 0 as well as the code being returned.
int ChangeLog::Last(long* number) {
  DirectoryEntry counter;
  const int code = session_->Read(counter_, {kLast}, &counter);
  *number = code == 0 ? LeadingInteger(First(counter, kLast)) : 0;
  return code;
}

// Matches entries that name `group` with a number of at least number+1; "1.1" asks for no
// attributes, because only whether any entry exists matters.
int ChangeLog::LaterFor(const std::string& group, long number, bool* later) {
  std::vector<DirectoryEntry> found;
  const int code = session_->Search(
      container_,
      filter::And({filter::Equals(kGroup, group), "(" + std::string(kNumber) + ">=" + std::to_string(number + 1) + ")"}),
      {"1.1"}, &found);
  *later = code == 0 && !found.empty();
  return code;
}

// Includes `first` itself: Since(5) returns request 5 and every later one.
int ChangeLog::Since(long first, std::vector<LogEntry>* entries) {
  return SearchEntries("(" + std::string(kNumber) + ">=" + std::to_string(first) + ")", entries);
}

}  // namespace zqgroups::server

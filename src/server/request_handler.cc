#include "server/request_handler.h"

#include "changerequest/requester_token.h"
#include "directory/narrow_text.h"
#include "directory/status_codes.h"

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
    : session_(std::move(directory)),
      store_(&session_, baseDN),
      log_(&session_, baseDN),
      applier_(&store_, shared) {}

std::string RequestHandler::Handle(std::string_view text, std::string* summary) {
  ParsedRecord record;
  std::string error;
  if (!ParseRecord(text, &record, &error)) {
    const Outcome outcome = Failure(kStatusMalformedRecord, "Malformed request: " + error + ".");
    *summary = Clean("- - malformed -> " + std::to_string(outcome.code) + " " + error, ' ');
    return FormatReply(outcome);
  }
  if (!record.is_change()) return HandleQuery(record, summary);
  long number = 0;
  const Outcome outcome = HandleChange(record, &number);
  *summary = Summary(number, record, outcome);
  return FormatReply(outcome);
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
  Outcome outcome;
  ParsedRecord canonical;
  if (MakeRequesterToken(record.requester) != record.token) {
    outcome = Failure(kStatusTokenNotValid, "Requester token is not valid.");
  } else {
    outcome = applier_.Check(record, &canonical);
  }
  if (outcome.result != 1) {
    log_.Open(*number, record, groups, &outcome);
    return outcome;
  }
  if (int code = log_.Open(*number, canonical, groups); code != 0) {
    return Failure(kStatusDirectoryNotWritten,
                   "The directory could not be written: " + session_.message() + ".");
  }
  outcome = applier_.Apply(canonical, *number);
  if (log_.Close(*number, outcome) != 0 && outcome.result == 1) {
    return Failure(kStatusDirectoryNotWritten,
                   "Change request " + std::to_string(*number) +
                       " was applied but its log entry could not be written: " +
                       session_.message() + ".");
  }
  return outcome;
}

std::string RequestHandler::HandleQuery(const ParsedRecord& record, std::string* summary) {
  const std::string& value = record.values[0];
  Outcome outcome;
  std::string reply;
  if (record.object == "GROUP") {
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
    } else if (record.object == "CHANGELOG") {
      outcome = Outcome{1, kStatusSuccess, entry.Line()};
    } else if (!entry.done) {
      outcome = Outcome{1, 0, "Change request " + std::to_string(number) + " is in progress."};
    } else {
      outcome = Outcome{1, entry.outcome.code, entry.outcome.text};
    }
    reply = FormatReply(outcome);
  }
  *summary = Summary(0, record, outcome);
  return reply;
}

int RequestHandler::Recover(std::string* report) {
  report->clear();
  if (int code = log_.Prepare(); code != 0) {
    *report = session_.message();
    return code;
  }
  std::vector<LogEntry> pending;
  if (int code = log_.Pending(&pending); code != 0) {
    *report = session_.message();
    return code;
  }
  for (const LogEntry& entry : pending) {
    DnSet affected;
    for (const std::string& name : entry.groups) {
      std::string dn;
      if (int code = store_.FindGroup(name, &dn); code != 0) return code;
      if (dn.empty()) continue;
      if (int code = store_.WithAncestors(dn, &affected); code != 0) return code;
    }
    if (int code = store_.Recompute(affected); code != 0) return code;
    // Only a request still pending is closed: the server applying it may
    // still be running and close it itself.
    const Outcome interrupted = Failure(
        kStatusDirectoryNotWritten,
        "The server stopped while applying this change; the change may be partly applied.");
    log_.Close(entry.number, interrupted, true);
    *report += "#" + std::to_string(entry.number) + " interrupted; ";
  }
  return 0;
}

}  // namespace zqgroups::server

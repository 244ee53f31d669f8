#include "cli/log_entry.h"

#include <cstdlib>

#include "changerequest/request_table.h"

namespace zqcli {
namespace {

// The blank-separated fields of `text`, at most `limit` (0: no limit); the
// last takes the rest. Empty fields stay: a record's empty value shows as
// two blanks in a row.
std::vector<std::string> Split(const std::string& text, size_t limit) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (limit == 0 || fields.size() + 1 < limit) {
    const size_t blank = text.find(' ', start);
    if (blank == std::string::npos) break;
    fields.push_back(text.substr(start, blank - start));
    start = blank + 1;
  }
  fields.push_back(text.substr(start));
  return fields;
}

}  // namespace

bool ParseLogLine(const std::string& line, LogEntry* entry) {
  const size_t arrow = line.rfind(" -> ");
  if (line.empty() || line[0] != '#' || arrow == std::string::npos) return false;
  // #N TIME KIND REQUESTER VERB OBJECT, then the values.
  const std::vector<std::string> words = Split(line.substr(0, arrow), 7);
  if (words.size() < 6) return false;
  *entry = LogEntry{};
  entry->request = std::atol(words[0].c_str() + 1);
  entry->time = words[1];
  entry->requester = words[3];
  entry->verb = words[4];
  entry->object = words[5];
  const zqgroups::RequestRow* row = zqgroups::FindRequest(words[2], entry->verb, entry->object);
  if (words.size() == 7) {
    // A record writes an empty first value (a group created at the top) as
    // one blank, which shows as a blank before the separator.
    const bool blankFirst = words[6].rfind("  ", 0) == 0;
    const size_t count = row != nullptr ? row->values : 0;
    entry->fields = Split(words[6].substr(blankFirst ? 2 : 0), blankFirst && count > 0 ? count - 1 : count);
    if (blankFirst) entry->fields.insert(entry->fields.begin(), "");
  }
  for (size_t i = 0; row != nullptr && i < entry->fields.size(); ++i) {
    if (row->names_group(i) && !entry->fields[i].empty()) entry->groups.push_back(entry->fields[i]);
  }
  const std::string outcome = line.substr(arrow + 4);
  entry->pending = outcome == "pending";
  if (!entry->pending) {
    char* end = nullptr;
    entry->code = std::strtol(outcome.c_str(), &end, 10);
    entry->text = *end == ' ' ? std::string(end + 1) : std::string(end);
  }
  return entry->request > 0;
}

Json LogEntry::ToJson() const {
  return Json{{"request", request},
              {"time", time},
              {"requester", requester},
              {"verb", verb},
              {"object", object},
              {"groups", groups},
              {"fields", fields},
              {"state", pending ? "pending" : "done"},
              {"outcome", Json{{"code", code}, {"text", pending ? "pending" : text}}}};
}

}  // namespace zqcli

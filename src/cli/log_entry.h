// A change-log line as data. The server writes each entry as one line:
//   #N TIME KIND REQUESTER VERB OBJECT VALUE... -> CODE TEXT   (or "-> pending")
// with the record's commas shown as blanks; the last value takes the rest.
#ifndef ZQGROUPS_CLI_LOG_ENTRY_H_
#define ZQGROUPS_CLI_LOG_ENTRY_H_

#include <string>
#include <vector>

#include "cli/cli_support.h"

namespace zqcli {

struct LogEntry {
  long request = 0;
  std::string time;
  std::string requester;
  std::string verb;
  std::string object;
  std::vector<std::string> groups;  // the groups the change names
  std::vector<std::string> fields;  // the values after the object
  bool pending = false;
  long code = 0;
  std::string text;

  // Named fields: request, time, requester, verb, object, groups, fields,
  // state and outcome {code, text}.
  Json ToJson() const;
};

// False when `line` is not a log line.
bool ParseLogLine(const std::string& line, LogEntry* entry);

}  // namespace zqcli

#endif  // ZQGROUPS_CLI_LOG_ENTRY_H_

/*
 * Implements the read-only commands why, log, request and usage watch, and registers them on the
 * parser through AddInsightCommands. Each command builds an Output from the shared Options and
 * readies a directory handle with Prepare. It treats a status code of 1 as success and turns any
 * other code into an exit code through out.Fail or ExitCodeFor. The follow modes of log and the
 * usage watcher loop until gStop is set, so StopOnSignals must run before those loops start. Log
 * lines become JSON through ParseLogLine and LogEntry.
 */
#include <signal.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "cli/commands.h"
#include "cli/log_entry.h"

namespace zqcli {
namespace {

// Caps how many paths Why collects: the search stops taking queued paths once this many are found,
// so a group with very many routes gets a partial answer.
constexpr size_t kPathLimit = 1000;

// What `why` learns of one group, asked once.
struct GroupFacts {
  // True when IsValidGroupDirectMember returned 1, meaning the group names the user itself.
  bool listsUser = false;
  // Names of the group's direct sub-groups, in the order GetSubGroups gave them; they become the
  // next hop of every path that ends at this group.
  std::vector<std::string> subGroups;
};

// Every path from `group` down through sub-groups to a group that lists
// `user` directly, shortest first. Each group is asked about once; a path
// never visits a group twice.
int Why(const std::string& user, const std::string& groupName, const Options& options) {
  const Output out(options);
  CZQGroupUM probe;
  int exitCode = kExitDone;
  // Prepare stores its failure in exitCode, which is returned unchanged.
  if (!Prepare(probe, options, out, &exitCode)) return exitCode;
  probe.SetGroupName(Wide(groupName));
  // A name that does not resolve stops the command before any search.
  if (probe.GetErrorStatusCode() != 1) {
    return out.Fail(probe.GetErrorStatusCode(), Utf8(probe.GetErrorStatusText()));
  }
  // The stored name, not the typed one, heads every path, so paths print in the directory's
  // spelling.
  const std::string top = Utf8(probe.GetGroupName());
  std::map<std::string, GroupFacts> facts;
  // Memoised lookup: each group is fetched once into facts, and every later path that reaches it
  // reuses that entry. nullptr means a failure that was already reported and put into exitCode.
  auto learn = [&](const std::string& name) -> const GroupFacts* {
    auto it = facts.find(name);
    if (it != facts.end()) return &it->second;
    out.Progress("asked about " + std::to_string(facts.size() + 1) + " groups");
    CZQGroupUM g;
    Prepare(g, options, out, &exitCode);
    g.SetGroupNameOnly(Wide(name));
    GroupFacts f;
    f.listsUser = g.IsValidGroupDirectMember(Wide(user)) == 1;
    const long code = g.GetErrorStatusCode();
    // A not-found status from the membership check is tolerated, so a group that cannot be found
    // simply lists nobody. Any other failure aborts the whole search.
    if (code != 1 && ExitCodeFor(code, "") != kExitNotFound) {
      exitCode = out.Fail(code, Utf8(g.GetErrorStatusText()));
      return nullptr;
    }
    for (const CZQGroupUM& sub : g.GetSubGroups()) f.subGroups.push_back(Utf8(sub.GetGroupName()));
    if (g.GetErrorStatusCode() != 1) {
      exitCode = out.Fail(g.GetErrorStatusCode(), Utf8(g.GetErrorStatusText()));
      return nullptr;
    }
    // Inserting into a std::map leaves existing elements where they are, so pointers returned
    // earlier stay usable as facts grows.
    return &facts.emplace(name, std::move(f)).first->second;
  };

  std::vector<std::vector<std::string>> paths;
  // Breadth-first queue of partial paths from top. Paths grow one hop per step, so they are
  // dequeued and recorded in order of length, shortest first.
  std::deque<std::vector<std::string>> pending = {{top}};
  while (!pending.empty() && paths.size() < kPathLimit) {
    std::vector<std::string> path = std::move(pending.front());
    pending.pop_front();
    const GroupFacts* f = learn(path.back());
    if (f == nullptr) return exitCode;
    // A path is recorded when its last group lists the user, but it is still extended, so routes
    // that go deeper through that group are found too.
    if (f->listsUser) paths.push_back(path);
    for (const std::string& sub : f->subGroups) {
      // Dropping a sub-group already on this path breaks cycles, while a group may still appear on
      // different paths. Example: A, B, A is dropped, but A, B and A, C, B are both kept.
      if (std::find(path.begin(), path.end(), sub) != path.end()) continue;
      std::vector<std::string> longer = path;
      longer.push_back(sub);
      pending.push_back(std::move(longer));
    }
  }
  out.EndProgress();
  // The user's name as stored, like every list shows it.
  std::string upperUser = user;
  for (char& c : upperUser) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  CZQWorkerUM worker;
  // When the user resolves to a worker, the stored name replaces the upper-cased fallback.
  if (Prepare(worker, options, out, &exitCode) && worker.IsValidWorker(Wide(user)) == 1) {
    upperUser = Utf8(worker.GetUserNameA());
  }
  // Reset because the worker's Prepare may have written a failure code; a failed worker lookup
  // affects only the displayed name, not the result.
  exitCode = kExitDone;
  Json doc{{"user", upperUser}, {"group", top}, {"paths", paths}};
  if (paths.empty()) {
    const std::string text = upperUser + " is not a member of " + top + ".";
    doc["status"] = Status(0, text);
    out.Print(doc, text);
    // No path means not found: exit 1 and status code 0 in JSON.
    return kExitNotFound;
  }
  std::string text;
  for (const auto& path : paths) {
    // Example: the path {ENGINEERING, PLATFORM} prints as "ENGINEERING <- PLATFORM (lists BJONES
    // directly)".
    for (size_t i = 0; i < path.size(); ++i) text += (i == 0 ? "" : " <- ") + path[i];
    text += " (lists " + upperUser + " directly)\n";
  }
  doc["status"] = Status(1, "Success");
  out.Print(doc, text);
  return kExitDone;
}

// Written only by the signal handler and read by the follow and watch loops. It is never cleared,
// so once set it ends every later loop in the process.
volatile sig_atomic_t gStop = 0;
void Stop(int) { gStop = 1; }

void StopOnSignals() {
  // The zeroed sigaction has no SA_RESTART, so a blocking recv returns early on SIGINT or SIGTERM
  // and the loop can see gStop.
  struct sigaction action {};
  action.sa_handler = Stop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Prints one log line: as it is, or as a JSON document of its own line
// (`oneLine`) or indented.
void PrintLogLine(const std::string& line, const Options& options, bool oneLine) {
  LogEntry entry;
  if (!options.json) {
    std::cout << line << std::endl;
  } else if (ParseLogLine(line, &entry)) {
    // The compact one-line form serves follow output, one entry per line; otherwise the JSON is
    // indented by 2.
    std::cout << (oneLine ? entry.ToJson().dump() : entry.ToJson().dump(2)) << std::endl;
  } else {
    // In JSON mode a line that does not parse is still printed, wrapped as {"line": ...}, so no
    // line is dropped.
    std::cout << Json{{"line", line}}.dump() << std::endl;
  }
}

// The number of the newest request in the log, found by probing; 0 for an
// empty log, -1 (and the failure printed) when the log cannot be read.
long NewestRequest(const CZQGroupUM& handle, const Output& out) {
  // Three-way probe: 1 when entry n exists, 0 on status 30103, and -1 after printing any other
  // failure.
  auto exists = [&](long n) -> int {
    handle.GetChangeLogEntry(n);
    const long code = handle.GetErrorStatusCode();
    if (code == 1) return 1;
    if (code == 30103) return 0;
    out.Fail(code, Utf8(handle.GetErrorStatusText()));
    return -1;
  };
  // Doubling phase. Example: with entries 1 to 5, probes of 1, 2 and 4 succeed (low becomes 4) and
  // 8 fails (high is 8).
  long low = 0, high = 1;  // low exists (or is 0), high is to be asked
  for (int e; (e = exists(high)) == 1; high *= 2) {
    low = high;
    // Stops doubling near 2^40 so that high cannot overflow.
    if (high > (1L << 40)) break;
  }
  if (exists(high) < 0) return -1;
  // Binary search that keeps low existing and high absent, which relies on every number up to the
  // newest existing. With low 4 and high 8 it probes 6 (absent, high becomes 6), then 5 (exists,
  // low becomes 5), and returns 5.
  while (high - low > 1) {
    const long middle = low + (high - low) / 2;
    const int e = exists(middle);
    if (e < 0) return -1;
    (e == 1 ? low : high) = middle;
  }
  return low;
}

// Follows the whole log: prints each request after `after` once it is
// done, in order, until stopped or `count` entries were printed. A number
// whose entry never appears (its server stopped before logging it) is
// passed over once a later request has been logged for a while.
int FollowAll(const CZQGroupUM& handle, long after, long count, double interval,
              const Options& options, const Output& out) {
  constexpr int kPollsBeforeSkipping = 5;
  // next is the number awaited. printed counts toward count, and a count of 0 or less means no
  // limit.
  long next = after + 1, printed = 0;
  int missingPolls = 0;
  while (!gStop && (count <= 0 || printed < count)) {
    const std::string line = Utf8(handle.GetChangeLogEntry(next));
    const long code = handle.GetErrorStatusCode();
    LogEntry entry;
    // A pending entry is not printed; the same number is polled again until its outcome is logged,
    // which keeps the output in request order.
    if (code == 1 && ParseLogLine(line, &entry) && !entry.pending) {
      PrintLogLine(line, options, true);
      ++next, ++printed, missingPolls = 0;
      continue;
    }
    // After 5 polls in a row that get 30103 for next, the loop looks up to 8 numbers ahead and
    // jumps to the first one that exists. If none exists, missingPolls stays at 5 or more, so
    // every later poll looks ahead again.
    if (code == 30103 && ++missingPolls >= kPollsBeforeSkipping) {
      for (long later = next + 1; later <= next + 8; ++later) {
        handle.GetChangeLogEntry(later);
        if (handle.GetErrorStatusCode() == 1) {
          next = later;
          missingPolls = 0;
          break;
        }
      }
    } else if (code != 1 && code != 30103) {
      return out.Fail(code, Utf8(handle.GetErrorStatusText()));
    }
    // interval is in seconds and is converted to microseconds for usleep.
    usleep(static_cast<useconds_t>(interval * 1e6));
  }
  return kExitDone;
}

// Follows one group's log: prints each entry once it is done, oldest
// first, until stopped or `count` entries were printed.
int FollowGroup(const CZQGroupUM& handle, long count, double interval, const Options& options,
                const Output& out) {
  // The whole group log is read again on each poll, so this set is what keeps each request to one
  // print. A pending entry is skipped before it is inserted, so it still prints once it is done.
  std::set<long> printedRequests;
  long printed = 0;
  while (!gStop && (count <= 0 || printed < count)) {
    const WStringList lines = handle.GetGroupChangeLogs();
    if (handle.GetErrorStatusCode() != 1) {
      return out.Fail(handle.GetErrorStatusCode(), Utf8(handle.GetErrorStatusText()));
    }
    for (const WString& wide : lines) {
      const std::string line = Utf8(wide);
      LogEntry entry;
      if (!ParseLogLine(line, &entry) || entry.pending || !printedRequests.insert(entry.request).second) {
        continue;
      }
      PrintLogLine(line, options, true);
      // Returns as soon as the count is reached, even in the middle of a batch of lines.
      if (count > 0 && ++printed >= count) return kExitDone;
    }
    usleep(static_cast<useconds_t>(interval * 1e6));
  }
  return kExitDone;
}

// Options of the log command, bound by CLI11 into one shared instance. entry > 0 selects a single
// entry, and count <= 0 means no limit.
struct LogRequest {
  std::string group;
  long entry = 0;
  bool follow = false;
  long count = 0;
  double interval = 1.0;
};

// Precedence: --entry wins over --follow, which wins over listing a group's log.
int Log(const LogRequest& request, const Options& options) {
  const Output out(options);
  CZQGroupUM handle;
  int exitCode = kExitDone;
  if (!Prepare(handle, options, out, &exitCode)) return exitCode;
  if (request.entry > 0) {
    const std::string line = Utf8(handle.GetChangeLogEntry(request.entry));
    if (handle.GetErrorStatusCode() != 1) {
      return out.Fail(handle.GetErrorStatusCode(), Utf8(handle.GetErrorStatusText()));
    }
    PrintLogLine(line, options, false);
    return kExitDone;
  }
  if (request.follow) {
    StopOnSignals();
    if (!request.group.empty()) {
      handle.SetGroupNameOnly(Wide(request.group));
      // The printed set starts empty, so the first poll prints the group's existing done entries
      // before any new ones.
      return FollowGroup(handle, request.count, request.interval, options, out);
    }
    // Following starts after the newest existing number, so only requests logged after this point
    // are printed.
    const long newest = NewestRequest(handle, out);
    // NewestRequest has already printed the failure; the handle still holds the status, which is
    // mapped again only to get the exit code.
    if (newest < 0) return ExitCodeFor(handle.GetErrorStatusCode(), Utf8(handle.GetErrorStatusText()));
    return FollowAll(handle, newest, request.count, request.interval, options, out);
  }
  if (request.group.empty()) {
    std::cerr << "zqgroups: log needs a GROUP, --entry N or --follow\n";
    return kExitUsage;
  }
  handle.SetGroupNameOnly(Wide(request.group));
  const WStringList lines = handle.GetGroupChangeLogs();
  if (handle.GetErrorStatusCode() != 1) {
    return out.Fail(handle.GetErrorStatusCode(), Utf8(handle.GetErrorStatusText()));
  }
  // In JSON mode each line becomes an entry, and a line that does not parse is kept as {"line":
  // ...}.
  if (options.json) {
    Json entries = Json::array();
    for (const WString& wide : lines) {
      LogEntry entry;
      const std::string line = Utf8(wide);
      entries.push_back(ParseLogLine(line, &entry) ? entry.ToJson() : Json{{"line", line}});
    }
    out.Print(Json{{"entries", entries}, {"status", Status(1, "Success")}}, "");
    return kExitDone;
  }
  std::vector<std::string> narrow;
  for (const WString& l : lines) narrow.push_back(Utf8(l));
  out.List("lines", narrow);
  return kExitDone;
}

int Request(long number, const Options& options) {
  const Output out(options);
  CZQGroupUM handle;
  int exitCode = kExitDone;
  if (!Prepare(handle, options, out, &exitCode)) return exitCode;
  // The call with a number asks for that request's own outcome. The call with no argument then
  // tells whether that query itself succeeded.
  const long code = handle.GetErrorStatusCode(number);
  if (handle.GetErrorStatusCode() != 1) {
    return out.Fail(handle.GetErrorStatusCode(), Utf8(handle.GetErrorStatusText()));
  }
  const std::string text = Utf8(handle.GetErrorStatusText(number));
  // Two statuses: outcome is the request's result, and status is the result of the lookup.
  out.Print(Json{{"request", number}, {"outcome", Status(code, text)}, {"status", Status(1, "Success")}},
            "request " + std::to_string(number) + ": " + std::to_string(code) + " " + text);
  return kExitDone;
}

// The LABEL="VALUE" fields of a usage report, in order.
Json ReportFields(const std::string& report) {
  // Labels are upper-case letters and underscores, and a value cannot contain a quote. Example:
  // NAME="BJONES  " gives "name": "BJONES". A repeated label keeps its last value.
  static const std::regex kField(R"(([A-Z_]+)="([^"]*)\")");
  Json fields = Json::object();
  for (auto it = std::sregex_iterator(report.begin(), report.end(), kField); it != std::sregex_iterator(); ++it) {
    std::string value = (*it)[2];
    while (!value.empty() && value.back() == ' ') value.pop_back();
    std::string key = (*it)[1];
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fields[key] = value;
  }
  return fields;
}

int UsageWatch(long count, const Options& options) {
  static constexpr char kDestination[] = "/KESTRA/ZQI/IDM/ZQGROUPS/MSG";
  // A datagram socket, so each recv returns exactly one report.
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path[0] stays zero because address{} zeroed it, which puts the name in Linux's abstract
  // namespace, so no file is created.
  std::memcpy(address.sun_path + 1, kDestination, sizeof(kDestination) - 1);
  // The length covers the leading zero byte plus the name. sizeof includes the terminator, which
  // here stands in the count for that leading byte.
  const socklen_t length = offsetof(sockaddr_un, sun_path) + sizeof(kDestination);
  // bind fails while another process holds the same name, so only one collector can receive the
  // reports.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    std::cerr << "zqgroups: cannot receive usage reports: " << std::strerror(errno)
              << " (is another collector running?)\n";
    if (fd >= 0) close(fd);
    return kExitRefused;
  }
  StopOnSignals();
  if (isatty(STDERR_FILENO)) std::cerr << "watching usage reports; Ctrl-C stops\n";
  // A datagram longer than this buffer is cut short by recv.
  char buffer[65536];
  for (long received = 0; !gStop && (count <= 0 || received < count);) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    // Without SA_RESTART a signal makes recv return -1, and the loop test then sees gStop.
    if (n < 0) continue;  // interrupted
    const std::string report(buffer, static_cast<size_t>(n));
    if (options.json) {
      std::cout << ReportFields(report).dump() << std::endl;
    } else {
      std::cout << report << std::endl;
    }
    ++received;
  }
  close(fd);
  return kExitDone;
}

}  // namespace

// Option values live in shared_ptrs captured by value in the callbacks, so they outlive this
// function. number serves both request N and usage watch --count, and only one of those commands
// runs per invocation.
void AddInsightCommands(CLI::App& app, Options& options, int* exitCode) {
  auto user = std::make_shared<std::string>();
  auto group = std::make_shared<std::string>();
  auto number = std::make_shared<long>(0);

  CLI::App* why = app.add_subcommand("why", "every path by which a worker is an eventual member of a group");
  why->add_option("USER", *user, "user name")->required();
  why->add_option("GROUP", *group, "group name")->required();
  why->footer("Example: zqgroups why BJONES ENGINEERING\n"
              "  ENGINEERING (lists BJONES directly)\n"
              "  ENGINEERING <- PLATFORM (lists BJONES directly)");
  // The callback runs after parsing and stores the command's exit code for main to return.
  why->callback([=, &options] { *exitCode = Why(*user, *group, options); });

  auto log = std::make_shared<LogRequest>();
  CLI::App* logCommand = app.add_subcommand("log", "the change log of a group, or one entry");
  logCommand->add_option("GROUP", log->group, "group name");
  logCommand->add_option("--entry", log->entry, "one entry, by request number");
  logCommand->add_flag("--follow", log->follow,
                       "print new entries as they are logged (with GROUP: its log first)");
  logCommand->add_option("--count", log->count, "with --follow: stop after this many entries");
  logCommand->add_option("--interval", log->interval, "with --follow: seconds between looks (0.2 to 60)")
      ->check(CLI::Range(0.2, 60.0));
  logCommand->footer("With --json each entry has request, time, requester, verb, object, groups,\n"
                     "fields and outcome {code, text}; --follow --json prints one entry a line.\n"
                     "Examples: zqgroups log ENGINEERING\n          zqgroups log --entry 12 --json\n"
                     "          zqgroups log --follow");
  logCommand->callback([=, &options] { *exitCode = Log(*log, options); });

  CLI::App* request = app.add_subcommand("request", "the status of a change request");
  request->add_option("N", *number, "request number")->required();
  request->footer("Example: zqgroups request 12");
  request->callback([=, &options] { *exitCode = Request(*number, options); });

  CLI::App* usage = app.add_subcommand("usage", "usage reports of the programs on this machine");
  // usage does nothing by itself; a sub-command such as watch is required.
  usage->require_subcommand(1);
  CLI::App* watch = usage->add_subcommand("watch", "print each usage report as it arrives");
  watch->add_option("--count", *number, "stop after this many reports");
  watch->footer("Example: zqgroups usage watch --json");
  watch->callback([=, &options] { *exitCode = UsageWatch(*number, options); });
}

}  // namespace zqcli

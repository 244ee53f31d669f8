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

#include "cli/commands.h"

namespace zqcli {
namespace {

constexpr size_t kPathLimit = 1000;

// What `why` learns of one group, asked once.
struct GroupFacts {
  bool listsUser = false;
  std::vector<std::string> subGroups;
};

// Every path from `group` down through sub-groups to a group that lists
// `user` directly, shortest first. Each group is asked about once; a path
// never visits a group twice.
int Why(const std::string& user, const std::string& groupName, const Options& options) {
  const Output out(options);
  CZQGroupUM probe;
  int exitCode = kExitDone;
  if (!Prepare(probe, options, out, &exitCode)) return exitCode;
  probe.SetGroupName(Wide(groupName));
  if (probe.GetErrorStatusCode() != 1) {
    return out.Fail(probe.GetErrorStatusCode(), Utf8(probe.GetErrorStatusText()));
  }
  const std::string top = Utf8(probe.GetGroupName());
  std::map<std::string, GroupFacts> facts;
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
    if (code != 1 && ExitCodeFor(code, "") != kExitNotFound) {
      exitCode = out.Fail(code, Utf8(g.GetErrorStatusText()));
      return nullptr;
    }
    for (const CZQGroupUM& sub : g.GetSubGroups()) f.subGroups.push_back(Utf8(sub.GetGroupName()));
    if (g.GetErrorStatusCode() != 1) {
      exitCode = out.Fail(g.GetErrorStatusCode(), Utf8(g.GetErrorStatusText()));
      return nullptr;
    }
    return &facts.emplace(name, std::move(f)).first->second;
  };

  std::vector<std::vector<std::string>> paths;
  std::deque<std::vector<std::string>> pending = {{top}};
  while (!pending.empty() && paths.size() < kPathLimit) {
    std::vector<std::string> path = std::move(pending.front());
    pending.pop_front();
    const GroupFacts* f = learn(path.back());
    if (f == nullptr) return exitCode;
    if (f->listsUser) paths.push_back(path);
    for (const std::string& sub : f->subGroups) {
      if (std::find(path.begin(), path.end(), sub) != path.end()) continue;
      std::vector<std::string> longer = path;
      longer.push_back(sub);
      pending.push_back(std::move(longer));
    }
  }
  out.EndProgress();
  std::string upperUser = user;
  for (char& c : upperUser) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Json doc{{"user", upperUser}, {"group", top}, {"paths", paths}};
  if (paths.empty()) {
    const std::string text = upperUser + " is not a member of " + top + ".";
    doc["status"] = Status(0, text);
    out.Print(doc, text);
    return kExitNotFound;
  }
  std::string text;
  for (const auto& path : paths) {
    for (size_t i = 0; i < path.size(); ++i) text += (i == 0 ? "" : " <- ") + path[i];
    text += " (lists " + upperUser + " directly)\n";
  }
  doc["status"] = Status(1, "Success");
  out.Print(doc, text);
  return kExitDone;
}

int Log(const std::string& group, long entry, const Options& options) {
  const Output out(options);
  CZQGroupUM handle;
  int exitCode = kExitDone;
  if (!Prepare(handle, options, out, &exitCode)) return exitCode;
  if (entry > 0) {
    const std::string line = Utf8(handle.GetChangeLogEntry(entry));
    if (handle.GetErrorStatusCode() != 1) {
      return out.Fail(handle.GetErrorStatusCode(), Utf8(handle.GetErrorStatusText()));
    }
    out.Print(Json{{"entry", entry}, {"line", line}, {"status", Status(1, "Success")}}, line);
    return kExitDone;
  }
  if (group.empty()) {
    std::cerr << "zqgroups: log needs a GROUP or --entry N\n";
    return kExitUsage;
  }
  handle.SetGroupNameOnly(Wide(group));
  const WStringList lines = handle.GetGroupChangeLogs();
  if (handle.GetErrorStatusCode() != 1) {
    return out.Fail(handle.GetErrorStatusCode(), Utf8(handle.GetErrorStatusText()));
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
  const long code = handle.GetErrorStatusCode(number);
  if (handle.GetErrorStatusCode() != 1) {
    return out.Fail(handle.GetErrorStatusCode(), Utf8(handle.GetErrorStatusText()));
  }
  const std::string text = Utf8(handle.GetErrorStatusText(number));
  out.Print(Json{{"request", number}, {"outcome", Status(code, text)}, {"status", Status(1, "Success")}},
            "request " + std::to_string(number) + ": " + std::to_string(code) + " " + text);
  return kExitDone;
}

volatile sig_atomic_t gStopWatching = 0;
void StopWatching(int) { gStopWatching = 1; }

// The LABEL="VALUE" fields of a usage report, in order.
Json ReportFields(const std::string& report) {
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
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, kDestination, sizeof(kDestination) - 1);
  const socklen_t length = offsetof(sockaddr_un, sun_path) + sizeof(kDestination);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    std::cerr << "zqgroups: cannot receive usage reports: " << std::strerror(errno)
              << " (is another collector running?)\n";
    if (fd >= 0) close(fd);
    return kExitRefused;
  }
  struct sigaction action {};
  action.sa_handler = StopWatching;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  if (isatty(STDERR_FILENO)) std::cerr << "watching usage reports; Ctrl-C stops\n";
  char buffer[65536];
  for (long received = 0; !gStopWatching && (count <= 0 || received < count);) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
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
  why->callback([=, &options] { *exitCode = Why(*user, *group, options); });

  CLI::App* log = app.add_subcommand("log", "the change log of a group, or one entry");
  log->add_option("GROUP", *group, "group name");
  log->add_option("--entry", *number, "one entry, by request number");
  log->footer("Examples: zqgroups log ENGINEERING\n          zqgroups log --entry 12");
  log->callback([=, &options] { *exitCode = Log(*group, *number, options); });

  CLI::App* request = app.add_subcommand("request", "the status of a change request");
  request->add_option("N", *number, "request number")->required();
  request->footer("Example: zqgroups request 12");
  request->callback([=, &options] { *exitCode = Request(*number, options); });

  CLI::App* usage = app.add_subcommand("usage", "usage reports of the programs on this machine");
  usage->require_subcommand(1);
  CLI::App* watch = usage->add_subcommand("watch", "print each usage report as it arrives");
  watch->add_option("--count", *number, "stop after this many reports");
  watch->footer("Example: zqgroups usage watch --json");
  watch->callback([=, &options] { *exitCode = UsageWatch(*number, options); });
}

}  // namespace zqcli

// member|owner|contact add|remove|sync: one request per person, for one
// name, several, a file of names, or the difference to a file's list.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>

#include "cli/commands.h"

namespace zqcli {
namespace {

// One row per changeable list. Member-function pointers pick the add, remove and list calls, so
// one code path serves members, owners and contacts; who is the text shown when a change is
// refused.
struct Relation {
  const char* noun;    // "member"
  const char* plural;  // "members"
  long (CZQGroupUM::*add)(const WString&) const;
  long (CZQGroupUM::*remove)(const WString&) const;
  const WorkerList& (CZQGroupUM::*list)() const;
  const char* who;  // who may change them
};

const Relation kRelations[] = {
    {"member", "members", &CZQGroupUM::AddDirectMember, &CZQGroupUM::DeleteDirectMember,
     &CZQGroupUM::GetDirectMembers, "an owner, a contact or an administrator"},
    {"owner", "owners", &CZQGroupUM::AddOwner, &CZQGroupUM::DeleteOwner, &CZQGroupUM::GetOwners,
     "an owner or an administrator"},
    {"contact", "contacts", &CZQGroupUM::AddContact, &CZQGroupUM::DeleteContact,
     &CZQGroupUM::GetContacts, "an owner or an administrator"},
};

// Case-folding key, so Sync compares names without regard to case.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The names of `path` ("-": stdin), one a line; blank lines and lines
// starting with '#' are skipped, blanks around a name dropped.
bool ReadNames(const std::string& path, std::vector<std::string>* names, std::string* problem) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (path != "-") {
    file.open(path);
    if (!file) {
      *problem = "cannot read " + path;
      return false;
    }
    in = &file;
  }
  for (std::string line; std::getline(*in, line);) {
    // Example: "  BJONES\r" yields "BJONES", and "  # note" is skipped.
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const size_t last = line.find_last_not_of(" \t\r");
    names->push_back(line.substr(first, last - first + 1));
  }
  return true;
}

// One person's change in a batch, as it ended.
struct Outcome {
  std::string name;
  bool adding = true;
  // The change call's return value; 1 means done.
  long result = 0;
  long code = 0;
  std::string text = {};
};

// The outcomes of a batch, and its exit code: 0 when all are done, the code
// of the first outage (directory or server) when there was one, else 3 when
// any was refused.
struct BatchResult {
  std::vector<Outcome> outcomes;
  size_t done = 0;
  int exitCode = kExitDone;
};

// Runs `adding ? add : remove` for each name on the session's handle (in a
// dry run, every check of each and nothing sent).
BatchResult RunEach(const ChangeSession& session, const Relation& relation,
                    const std::vector<std::pair<std::string, bool>>& changes, const Options& options,
                    const std::string& until) {
  const Output out(options);
  const CZQGroupUM& group = session.group();
  BatchResult batch;
  std::vector<Outcome>& outcomes = batch.outcomes;
  int outage = kExitDone;
  size_t& done = batch.done;
  for (const auto& [name, adding] : changes) {
    out.Progress(ProgressBar(outcomes.size(), changes.size()));
    Outcome o{name, adding, 0, 0};
    // A non-empty until always uses the dated member add. Callers pass it only for member add.
    o.result = !until.empty() ? group.AddDirectMember(Wide(name), Wide(until))
                              : (group.*(adding ? relation.add : relation.remove))(Wide(name));
    o.code = group.GetErrorStatusCode();
    o.text = Utf8(group.GetErrorStatusText());
    // A result of 30000 means no access. Its code is forced to 30000 and given a default text when
    // the server sent none, so the reports still carry a reason.
    if (o.result == 30000) {
      o.code = 30000;
      if (o.text.empty()) o.text = "No access to make changes.";
    }
    // In a dry run, a passing change shows the record it would have sent instead of the server's
    // text.
    if (o.result == 1 && options.dryRun) o.text = DryRunText(Utf8(group.GetDryRunRecord()));
    outcomes.push_back(o);
    if (o.result == 1) {
      ++done;
      continue;
    }
    const int code = ExitCodeFor(o.code, o.text);
    // Only the first outage decides the exit code; later outages and refusals do not change it.
    if ((code == kExitDirectory || code == kExitServer) && outage == kExitDone) outage = code;
  }
  out.EndProgress();
  // Example: with 3 changes, 2 done and 1 refused and no outage, the exit code is refused (3). Any
  // directory or server outage gives its own code, even if other changes were done.
  batch.exitCode = outage != kExitDone ? outage : done == outcomes.size() ? kExitDone : kExitRefused;
  return batch;
}

// Each refusal of a batch on stderr, with who may make the change.
void PrintRefusals(const BatchResult& batch, const Relation& relation, const std::string& groupName) {
  for (const Outcome& o : batch.outcomes) {
    if (o.result == 1) continue;
    std::cerr << "zqgroups: " << o.name << ": " << o.text << " (code " << o.code << ")\n"
              << FollowUp(o.code, o.text);
    const std::string verb = std::string(o.adding ? "add " : "remove ") + relation.plural;
    // Combines the relation's who with the verb, such as "add members", to say who may make the
    // change.
    PrintWhoMay(o.code, ChangeRule{relation.who, verb}, groupName);
  }
}

// Runs the batch on the session and reports each outcome: done on stdout,
// refused on stderr, then the summary; the batch's exit code.
int RunBatch(const ChangeSession& session, const std::string& groupName, const Relation& relation,
             const std::vector<std::pair<std::string, bool>>& changes, const Options& options,
             const std::string& until = "") {
  const Output out(options);
  const BatchResult batch = RunEach(session, relation, changes, options, until);
  const std::vector<Outcome>& outcomes = batch.outcomes;
  const size_t done = batch.done;
  const size_t refused = outcomes.size() - done;
  const std::string summary = std::to_string(done) + " done, " + std::to_string(refused) + " refused.";
  Json results = Json::array();
  std::string text;
  for (const Outcome& o : outcomes) {
    Json item{{"name", o.name}, {"change", o.adding ? "add" : "remove"}, {"result", o.result},
              {"status", Status(o.result == 1 ? 1 : o.code, o.text)}};
    if (o.result == 1) {
      text += o.name + ": " + o.text + "\n";
      // A done change's text may carry a request number, which then appears as "request" in JSON.
      if (const long number = RequestNumber(o.text); number > 0) item["request"] = number;
    }
    results.push_back(item);
  }
  // Refusals go to stderr before the results and summary go to stdout.
  PrintRefusals(batch, relation, groupName);
  text += summary;
  out.Print(Json{{"results", results}, {"done", done}, {"refused", refused},
                 {"status", refused == 0 ? Status(1, "Success") : Status(0, summary)}},
            text);
  return batch.exitCode;
}

// The direct members (owners, contacts) of `groupName` as stored; false
// with the exit code when they cannot be read.
bool CurrentNames(const std::string& groupName, const Relation& relation, const Options& options,
                  std::vector<std::string>* names, int* exitCode) {
  const Output out(options);
  CZQGroupUM group;
  if (!Prepare(group, options, out, exitCode)) return false;
  group.SetGroupName(Wide(groupName));
  // The list is read only when the group resolved. The check below catches a failure either in
  // resolving the group or in reading the list.
  if (group.GetErrorStatusCode() == 1) {
    for (const CZQWorkerUM& w : (group.*relation.list)()) names->push_back(Utf8(w.GetUserNameA()));
  }
  if (group.GetErrorStatusCode() != 1) {
    *exitCode = out.Fail(group.GetErrorStatusCode(), Utf8(group.GetErrorStatusText()));
    return false;
  }
  return true;
}

// Makes the relation's list exactly the file's: "+ NAME" for each add,
// "- NAME" for each removal, then the adds and the removals as requests.
// The requester is established first, whether there is anything to change
// or not; a dry run then runs every check of each change, sends nothing, and
// exits as the real run would.
int Sync(const std::string& groupName, const Relation& relation, const std::string& file,
         const Options& options) {
  const Output out(options);
  std::vector<std::string> wanted, current;
  std::string problem;
  // The file is read before any session, so an unreadable path fails with the usage code without
  // contacting the server.
  if (!ReadNames(file, &wanted, &problem)) {
    std::cerr << "zqgroups: " << problem << "\n";
    return kExitUsage;
  }
  // The requester is established before the difference is computed, even when nothing will change.
  const ChangeSession session(groupName, options, out);
  if (!session.ok()) return session.exitCode();
  int exitCode = kExitDone;
  if (!CurrentNames(groupName, relation, options, &current, &exitCode)) return exitCode;
  std::set<std::string> wantedKeys, currentKeys;
  for (const std::string& name : current) currentKeys.insert(Upper(name));
  std::vector<std::pair<std::string, bool>> changes;
  for (const std::string& name : wanted) {
    // Each name in the file is added once, whatever its case, and only when it is not already in
    // the list. Example: "bjones" and "BJONES" with BJONES absent adds "bjones" once.
    if (wantedKeys.insert(Upper(name)).second && currentKeys.count(Upper(name)) == 0) {
      changes.emplace_back(name, true);
    }
  }
  for (const std::string& name : current) {
    // Removals follow the adds in changes, so the adds are made first.
    if (wantedKeys.count(Upper(name)) == 0) changes.emplace_back(name, false);
  }
  if (!options.json) {
    // The plus and minus preview is flushed before any change runs.
    for (const auto& [name, adding] : changes) std::cout << (adding ? "+ " : "- ") << name << "\n";
    std::cout << std::flush;
  }
  const size_t adds = static_cast<size_t>(
      std::count_if(changes.begin(), changes.end(), [](const auto& c) { return c.second; }));
  // A real run with changes goes through RunBatch. A dry run or an empty difference falls through:
  // RunEach checks each change without sending, and with no changes it returns exit code 0.
  if (!changes.empty() && !options.dryRun) return RunBatch(session, groupName, relation, changes, options);
  const BatchResult batch = RunEach(session, relation, changes, options, "");
  PrintRefusals(batch, relation, groupName);
  const size_t refused = batch.outcomes.size() - batch.done;
  Json diff = Json::array();
  for (const Outcome& o : batch.outcomes) {
    Json item{{"name", o.name}, {"change", o.adding ? "add" : "remove"}};
    if (o.result != 1) item["status"] = Status(o.code, o.text);
    diff.push_back(item);
  }
  // Example: "dry run: 2 to add, 1 to remove; nothing sent."
  const std::string summary = (options.dryRun ? "dry run: " : "") + std::to_string(adds) + " to add, " +
                              std::to_string(changes.size() - adds) + " to remove" +
                              (refused > 0 ? ", " + std::to_string(refused) + " refused" : "") +
                              (options.dryRun ? "; nothing sent." : ".");
  if (options.json) {
    out.Print(Json{{"changes", diff}, {"dry_run", options.dryRun},
                   {"status", refused == 0 ? Status(1, "Success") : Status(0, summary)}}, "");
  } else {
    std::cout << summary << "\n";
  }
  return batch.exitCode;
}

}  // namespace

// These shared_ptrs are shared by every add and remove command of all three relations; only one
// command runs per invocation.
void AddPeopleCommands(CLI::App& app, Options& options, int* exitCode) {
  auto groupName = std::make_shared<std::string>();
  auto names = std::make_shared<std::vector<std::string>>();
  auto fromFile = std::make_shared<std::string>();
  auto until = std::make_shared<std::string>();
  for (const Relation& relation : kRelations) {
    const std::string noun = relation.noun;
    CLI::App* command = app.add_subcommand(noun, "add, remove or sync the " + std::string(relation.plural) + " of a group");
    command->require_subcommand(1);
    for (bool adding : {true, false}) {
      CLI::App* verb = command->add_subcommand(adding ? "add" : "remove",
                                               std::string(adding ? "add " : "remove ") + relation.plural +
                                                   ", one request each");
      verb->add_option("GROUP", *groupName, "group name")->required();
      verb->add_option("USER", *names, "user names");
      verb->add_option("--from-file", *fromFile, "a file of user names, one a line ('-': stdin)");
      // --until exists only on member add.
      const bool ends = adding && noun == "member";
      if (ends) {
        verb->add_option("--until", *until,
                         "the membership ends then: YYYY-MM-DD (the end of that day, UTC) or "
                         "YYYY-MM-DDTHH:MM:SSZ; the server removes the member");
      }
      AddChangeOptions(*verb, options);
      verb->footer("Example: zqgroups " + noun + (adding ? " add" : " remove") +
                   " ENGINEERING BJONES AJONES --as JSMITH" +
                   (ends ? "\n         zqgroups member add PLATFORM AJONES --until 2027-03-31 --as JSMITH" : ""));
      verb->callback([=, &options] {
        std::vector<std::string> people = *names;
        std::string problem;
        if (!fromFile->empty() && !ReadNames(*fromFile, &people, &problem)) {
          std::cerr << "zqgroups: " << problem << "\n";
          *exitCode = kExitUsage;
          return;
        }
        // Thrown from the callback and caught by main's parse handler, so it ends as the usage
        // exit code.
        if (people.empty()) throw CLI::ValidationError(noun, "give at least one USER, or --from-file FILE");
        const std::string end = ends ? *until : std::string();
        // A single name given on the command line goes through RunChange as one request. Several
        // names, or any --from-file, go through a batch on one session.
        if (people.size() == 1 && fromFile->empty()) {
          const std::string verbText = std::string(adding ? "add " : "remove ") + relation.plural;
          *exitCode = RunChange(*groupName, options,
                                [&](const CZQGroupUM& g) {
                                  if (!end.empty()) return g.AddDirectMember(Wide(people.front()), Wide(end));
                                  return (g.*(adding ? relation.add : relation.remove))(Wide(people.front()));
                                },
                                ChangeRule{relation.who, verbText});
          return;
        }
        std::vector<std::pair<std::string, bool>> changes;
        for (const std::string& p : people) changes.emplace_back(p, adding);
        const ChangeSession session(*groupName, options, Output(options));
        *exitCode = session.ok() ? RunBatch(session, *groupName, relation, changes, options, end)
                                 : session.exitCode();
      });
    }
    CLI::App* sync = command->add_subcommand("sync", std::string("make the ") + relation.plural +
                                                         " exactly the list in a file");
    // Each relation's sync gets its own file variable, while GROUP is shared with the add and
    // remove commands.
    auto file = std::make_shared<std::string>();
    sync->add_option("GROUP", *groupName, "group name")->required();
    sync->add_option("--file", *file, "the list: one user name a line ('-': stdin)")->required();
    AddChangeOptions(*sync, options);
    sync->footer("Prints '+ USER' for each add and '- USER' for each removal, then makes them\n"
                 "(adds first); with --dry-run sends nothing.\n"
                 "Example: zqgroups " + noun + " sync PLATFORM --file platform.txt --dry-run");
    sync->callback([=, &options] { *exitCode = Sync(*groupName, relation, *file, options); });
  }
}

}  // namespace zqcli

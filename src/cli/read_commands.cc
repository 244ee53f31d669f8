/*
 * Registers subcommands that look up groups, workers and domains, and runs them. Each callback
 * hands the parsed arguments to one command function. That function prepares a CZQGroupUM or
 * CZQWorkerUM with the options, reads from it, and checks its error status, where 1 is success
 * throughout. It then prints through Output as a JSON document, an aligned table or plain lines.
 * Worker listings go through ListWorkers, which loads the records in batches with ForEachRecord
 * before any name or full name is read. The argument storage the callbacks share is held by shared
 * pointers that each callback copies.
 */
#include <strings.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>

#include "cli/commands.h"

namespace zqcli {
namespace {

// Group names as UTF-8, in the order of `groups`; an empty list gives an empty vector.
std::vector<std::string> GroupNames(const GroupList& groups) {
  std::vector<std::string> names;
  for (const CZQGroupUM& g : groups) names.push_back(Utf8(g.GetGroupName()));
  return names;
}

// How many records a listing reads at a time: beyond the list itself, a
// listing holds this many records, whatever its length.
constexpr size_t kRecordsAtOnce = 1000;

// Calls `each` with every worker of `workers` in order, its record loaded;
// the records are read in bulk (one search per hundred, one connection for
// each kRecordsAtOnce).
void ForEachRecord(const WorkerList& workers, const Output& out,
                   const std::function<void(const CZQWorkerUM&)>& each) {
  // Holds one batch at a time; clearing it between batches keeps its capacity, so at most
  // kRecordsAtOnce copies exist at once.
  WorkerList loaded;
  loaded.reserve(std::min(workers.size(), kRecordsAtOnce));
  // For 2500 workers the batches are 0 to 999, 1000 to 1999 and 2000 to 2499, shown as 0/2500,
  // 1000/2500 and 2000/2500. An empty list runs no batch but still ends the progress.
  for (size_t first = 0; first < workers.size(); first += kRecordsAtOnce) {
    out.Progress("reading records " + std::to_string(first) + "/" + std::to_string(workers.size()));
    loaded.clear();
    const size_t end = std::min(workers.size(), first + kRecordsAtOnce);
    // The batch is copied out of the const `workers` into `loaded`, the list LoadWorkerRecords is
    // handed.
    loaded.insert(loaded.end(), workers.begin() + static_cast<std::ptrdiff_t>(first),
                  workers.begin() + static_cast<std::ptrdiff_t>(end));
    zqgroups::LoadWorkerRecords(loaded);
    // `each` sees the loaded copies in the same order as `workers`, which ExpiringMembers relies
    // on to pair each record with its list.
    for (const CZQWorkerUM& worker : loaded) each(worker);
  }
  out.EndProgress();
}

// `text`, each line after the first indented by `indent` blanks.
std::string Indented(const std::string& text, size_t indent) {
  std::string result;
  // With indent 4, every newline is followed by four blanks and the first line is left alone. A
  // block dumped with its own indent of 2 therefore sits inside an array written at depth 4, after
  // the prefix the caller writes.
  for (const char c : text) {
    result += c;
    if (c == '\n') result.append(indent, ' ');
  }
  return result;
}

// Lists `workers` by their names as stored: with their full names in JSON
// (the document List writes), on a terminal or when `fullNames` is asked
// (the aligned table), one name a line otherwise. JSON and the plain lines
// are written as the records are read.
int ListWorkers(const WorkerList& workers, const std::string& key, const Output& out, bool fullNames) {
  // The JSON is written piece by piece rather than built as one document, so items go out as each
  // batch is read; `first` chooses between the opening newline and the comma separator.
  if (out.json()) {
    std::cout << "{\n  " << Json(key).dump() << ": [";
    bool first = true;
    ForEachRecord(workers, out, [&](const CZQWorkerUM& worker) {
      const Json item{{"name", Utf8(worker.GetUserNameA())}, {"full_name", Utf8(worker.GetFullName())}};
      std::cout << (first ? "\n    " : ",\n    ") << Indented(item.dump(2), 4);
      first = false;
    });
    // An empty list closes as "[]" on the key's line; otherwise the bracket gets its own line. The
    // status block is indented 2 to sit at the document's top level.
    std::cout << (first ? "]" : "\n  ]") << ",\n  \"status\": " << Indented(Status(1, "Success").dump(2), 2)
              << "\n}\n";
    return kExitDone;
  }
  // The table must see every name before it can align, so both columns are gathered first; an
  // empty list prints nothing at all.
  if (fullNames || isatty(STDOUT_FILENO)) {
    std::vector<std::string> names, full;
    names.reserve(workers.size());
    full.reserve(workers.size());
    ForEachRecord(workers, out, [&](const CZQWorkerUM& worker) {
      names.push_back(Utf8(worker.GetUserNameA()));
      full.push_back(Utf8(worker.GetFullName()));
    });
    if (!names.empty()) out.Table(names, full, "full_name");
    return kExitDone;
  }
  // Piped output without --full-names: one stored user name per line, streamed batch by batch.
  ForEachRecord(workers, out, [](const CZQWorkerUM& worker) { std::cout << Utf8(worker.GetUserNameA()) << '\n'; });
  return kExitDone;
}

// Names `group` with the options applied; false with the exit code when it
// cannot be used.
bool Named(const CZQGroupUM& group, const std::string& name, const Options& options,
           const Output& out, int* exitCode) {
  // If Prepare fails it has already set *exitCode, and SetGroupName is never called. After the
  // name is set, a status of 1 means the group can be read.
  if (!Prepare(group, options, out, exitCode)) return false;
  group.SetGroupName(Wide(name));
  if (group.GetErrorStatusCode() == 1) return true;
  *exitCode = out.Fail(group.GetErrorStatusCode(), Utf8(group.GetErrorStatusText()));
  return false;
}

// Reads every field into `doc` first and checks the group's status once, after all the reads. Only
// then does it build the text, so a failing read returns before anything is printed. "public" is
// true exactly when the group has no contacts.
int GroupShow(const std::string& name, const Options& options) {
  const Output out(options);
  CZQGroupUM group;
  int exitCode = kExitDone;
  if (!Named(group, name, options, out, &exitCode)) return exitCode;
  Json doc;
  doc["name"] = Utf8(group.GetGroupName());
  doc["description"] = Utf8(group.GetDescription());
  doc["company"] = Utf8(group.GetCompanyNumber());
  doc["unit"] = Utf8(group.GetOrganizationalUnit());
  // The mail-alias flag is a character compared with '1', the exchangesync attribute a string
  // compared with "1"; any other value counts as off.
  doc["mail_aliased"] = group.GetMailAliasedFlag() == '1';
  doc["exchange_sync"] = Utf8(group.GetGenericAttributeValue(u"exchangesync")) == "1";
  doc["public"] = group.GetContactsCount() == 0;
  const auto names = [](const WorkerList& workers) {
    std::vector<std::string> result;
    for (const CZQWorkerUM& w : workers) result.push_back(Utf8(w.GetUserNameA()));
    return result;
  };
  doc["owners"] = names(group.GetOwners());
  doc["contacts"] = names(group.GetContacts());
  doc["counts"] = {{"direct_members", group.GetDirectMembersCount()},
                   {"eventual_members", group.GetEventualMembersCount()},
                   {"owners", group.GetOwnersCount()},
                   {"contacts", group.GetContactsCount()},
                   {"subgroups", group.GetSubGroupsCount()},
                   {"supergroups", group.GetSuperGroupsCount()}};
  if (group.GetErrorStatusCode() != 1) {
    return out.Fail(group.GetErrorStatusCode(), Utf8(group.GetErrorStatusText()));
  }
  doc["status"] = Status(1, "Success");
  std::string text = doc["name"].get<std::string>() + "\n";
  // Labels are padded to 17 columns after two blanks so the values align. For example, "unit" is
  // followed by 13 padding blanks and one separator before its value.
  auto line = [&](const char* label, const std::string& value) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "  %-17s ", label);
    text += buffer + value + "\n";
  };
  line("description", doc["description"]);
  line("company", doc["company"]);
  line("unit", doc["unit"]);
  line("mail aliased", doc["mail_aliased"] ? "on" : "off");
  line("exchange sync", doc["exchange_sync"] ? "on" : "off");
  line("public", doc["public"] ? "yes" : "no");
  // Each count becomes a line with underscores turned to blanks, e.g. "direct members 12".
  for (const auto& [key, value] : doc["counts"].items()) {
    std::string label = key;
    std::replace(label.begin(), label.end(), '_', ' ');
    std::string shown = std::to_string(value.get<long>());
    // Of the count keys, only "owners" and "contacts" are also top-level keys of `doc`, so only
    // those lines gain names, e.g. "owners 2  (ALICE, BOB)". An empty list adds nothing.
    if (doc.contains(key) && !doc[key].empty()) {  // the owners and contacts by name
      std::string joined;
      for (const auto& n : doc[key]) joined += (joined.empty() ? "" : ", ") + n.get<std::string>();
      shown += "  (" + joined + ")";
    }
    line(label.c_str(), shown);
  }
  out.Print(doc, text);
  return kExitDone;
}

// A listing of one group: `read` gives the list; `key` names it in JSON.
int GroupWorkers(const std::string& name, const Options& options, const std::string& key, bool fullNames,
                 const std::function<const WorkerList&(const CZQGroupUM&)>& read) {
  // Serves members, owners and contacts alike: the group is named, `read` picks the list, and the
  // status is checked after that read and before ListWorkers loads any record.
  const Output out(options);
  CZQGroupUM group;
  int exitCode = kExitDone;
  if (!Named(group, name, options, out, &exitCode)) return exitCode;
  const WorkerList& workers = read(group);
  if (group.GetErrorStatusCode() != 1) {
    return out.Fail(group.GetErrorStatusCode(), Utf8(group.GetErrorStatusText()));
  }
  return ListWorkers(workers, key, out, fullNames);
}

// The members whose membership ends: "NAME  UNTIL" a line, or items with
// name and until.
int ExpiringMembers(const std::string& name, const Options& options) {
  const Output out(options);
  CZQGroupUM group;
  int exitCode = kExitDone;
  if (!Named(group, name, options, out, &exitCode)) return exitCode;
  // The end list is read and checked before any record is loaded.
  const MemberEndList ends = group.GetMemberEnds();
  if (group.GetErrorStatusCode() != 1) {
    return out.Fail(group.GetErrorStatusCode(), Utf8(group.GetErrorStatusText()));
  }
  // The names as stored, as every list shows them: the records in bulk.
  WorkerList workers;
  workers.reserve(ends.size());
  // One worker per end, in the same order, so the i-th record visited below belongs to ends[i].
  for (const MemberEnd& e : ends) workers.emplace_back(e.userName, true);
  std::vector<std::string> names, untils;
  names.reserve(ends.size());
  untils.reserve(ends.size());
  ForEachRecord(workers, out, [&](const CZQWorkerUM& worker) {
    // ForEachRecord visits in order, so the number of names pushed so far is the index of this
    // record's end.
    const size_t i = names.size();
    const std::string stored = Utf8(worker.GetUserNameA());
    // When a record yields no stored name, the name from the end list is shown instead, so every
    // end still gets a line.
    names.push_back(stored.empty() ? Utf8(ends[i].userName) : stored);
    untils.push_back(Utf8(ends[i].until));
  });
  // JSON or a terminal gets the list keyed "members" with an "until" column; piped output gets the
  // name and the end separated by one blank.
  if (options.json || isatty(STDOUT_FILENO)) {
    out.List("members", names, untils, "until");
  } else {
    for (size_t i = 0; i < names.size(); ++i) std::cout << names[i] << " " << untils[i] << "\n";
  }
  return kExitDone;
}

// `named` is false for find and top, which need a prepared group but no group name of their own.
// An error status after `read` returns before any output.
int GroupGroups(const std::string& name, const Options& options, const std::string& key,
                const std::function<const GroupList&(const CZQGroupUM&)>& read, bool named) {
  const Output out(options);
  CZQGroupUM group;
  int exitCode = kExitDone;
  if (named ? !Named(group, name, options, out, &exitCode)
            : !Prepare(group, options, out, &exitCode)) {
    return exitCode;
  }
  const GroupList groups = read(group);
  if (group.GetErrorStatusCode() != 1) {
    return out.Fail(group.GetErrorStatusCode(), Utf8(group.GetErrorStatusText()));
  }
  out.List(key, GroupNames(groups));
  return kExitDone;
}

// Every group (FindGroups "*"), or those whose entry is in `unit`.
int ListGroups(const std::string& unit, const Options& options) {
  const Output out(options);
  CZQGroupUM finder;
  int exitCode = kExitDone;
  if (!Prepare(finder, options, out, &exitCode)) return exitCode;
  // With a unit, every group is found first and filtered afterwards.
  const GroupList groups = finder.FindGroups(u"*");
  if (finder.GetErrorStatusCode() != 1) {
    return out.Fail(finder.GetErrorStatusCode(), Utf8(finder.GetErrorStatusText()));
  }
  std::vector<std::string> names;
  for (const CZQGroupUM& g : groups) {
    // Each group's unit is read separately, and the first group whose read fails ends the whole
    // listing with its error. The comparison ignores case, so "--unit engineering" matches
    // "Engineering".
    if (!unit.empty()) {
      Prepare(g, options, out, &exitCode);
      const std::string groupUnit = Utf8(g.GetOrganizationalUnit());
      if (g.GetErrorStatusCode() != 1) return out.Fail(g.GetErrorStatusCode(), Utf8(g.GetErrorStatusText()));
      if (strcasecmp(groupUnit.c_str(), unit.c_str()) != 0) continue;
    }
    names.push_back(Utf8(g.GetGroupName()));
  }
  out.List("groups", names);
  return kExitDone;
}

// Fails unless IsValidWorker returns 1. The `fields` table fixes the order of the text lines;
// every field goes into the JSON even when empty, but empty ones get no text line. The worker
// number always ends the text, as "worker number N".
int WorkerShow(const std::string& name, const Options& options) {
  const Output out(options);
  CZQWorkerUM worker;
  int exitCode = kExitDone;
  if (!Prepare(worker, options, out, &exitCode)) return exitCode;
  if (worker.IsValidWorker(Wide(name)) != 1) {
    return out.Fail(worker.GetErrorStatusCode(), Utf8(worker.GetErrorStatusText()));
  }
  // Each getter is wrapped in a lambda that captures `worker` by reference, so the values are read
  // only while the table is walked.
  const std::pair<const char*, std::function<const WString&()>> fields[] = {
      {"user_name", [&]() -> const WString& { return worker.GetUserNameA(); }},
      {"full_name", [&]() -> const WString& { return worker.GetFullName(); }},
      {"given_name", [&]() -> const WString& { return worker.GetGivenName(); }},
      {"surname", [&]() -> const WString& { return worker.GetSurName(); }},
      {"email", [&]() -> const WString& { return worker.GetEmailAddress(); }},
      {"title", [&]() -> const WString& { return worker.GetJobTitle(); }},
      {"phone", [&]() -> const WString& { return worker.GetPhoneNumber(); }},
      {"company", [&]() -> const WString& { return worker.GetCompanyName(); }},
      {"department", [&]() -> const WString& { return worker.GetDepartment(); }},
      {"supervisor", [&]() -> const WString& { return worker.GetSupervisorUserName(); }},
      {"hire_date", [&]() -> const WString& { return worker.GetHireDate(); }},
      {"city", [&]() -> const WString& { return worker.GetCity(); }},
      {"country", [&]() -> const WString& { return worker.GetCountry(); }},
  };
  Json doc;
  std::string text;
  doc["worker_number"] = worker.GetWorkerNumber();
  for (const auto& [label, read] : fields) {
    const std::string value = Utf8(read());
    doc[label] = value;
    if (value.empty()) continue;
    std::string shown = label;
    std::replace(shown.begin(), shown.end(), '_', ' ');
    char buffer[64];
    // Labels are padded to 13 columns; "hire date" gets four padding blanks plus the separator.
    std::snprintf(buffer, sizeof(buffer), "%-13s ", shown.c_str());
    text += buffer + value + "\n";
  }
  text += "worker number " + std::to_string(worker.GetWorkerNumber()) + "\n";
  doc["status"] = Status(1, "Success");
  out.Print(doc, text);
  return kExitDone;
}

// `relation` picks the list: "owner", "contact" and "eventual" have their own getters, while
// "member" and any other value give the direct groups. The status is checked after that read.
int WorkerGroups(const std::string& name, const std::string& relation, const Options& options) {
  const Output out(options);
  CZQWorkerUM worker;
  int exitCode = kExitDone;
  if (!Prepare(worker, options, out, &exitCode)) return exitCode;
  worker.SetUserNameOnly(Wide(name));
  const GroupList groups = relation == "owner"      ? worker.GetOwnerGroups()
                           : relation == "contact"  ? worker.GetContactGroups()
                           : relation == "eventual" ? worker.GetEventualGroups()
                                                    : worker.GetDirectGroups();
  if (worker.GetErrorStatusCode() != 1) {
    return out.Fail(worker.GetErrorStatusCode(), Utf8(worker.GetErrorStatusText()));
  }
  out.List("groups", GroupNames(groups));
  return kExitDone;
}

int WorkerFind(const std::string& pattern, bool firstName, bool lastName, bool fullNames,
               const Options& options) {
  const Output out(options);
  CZQWorkerUM finder;
  int exitCode = kExitDone;
  if (!Prepare(finder, options, out, &exitCode)) return exitCode;
  const WString search = Wide(pattern);
  // --first-name wins over --last-name if both are set; the command line already forbids that
  // pair.
  const WorkerList& found = firstName ? finder.FindWorkersByFirstName(search)
                          : lastName  ? finder.FindWorkersByLastName(search)
                                      : finder.FindWorkers(search);
  if (finder.GetErrorStatusCode() != 1) {
    return out.Fail(finder.GetErrorStatusCode(), Utf8(finder.GetErrorStatusText()));
  }
  return ListWorkers(found, "workers", out, fullNames);
}

// Lists the organisation's domains through a prepared group object; no group name is needed.
int Domains(const Options& options) {
  const Output out(options);
  CZQGroupUM group;
  int exitCode = kExitDone;
  if (!Prepare(group, options, out, &exitCode)) return exitCode;
  const WStringList domains = group.GetDomains();
  if (group.GetErrorStatusCode() != 1) {
    return out.Fail(group.GetErrorStatusCode(), Utf8(group.GetErrorStatusText()));
  }
  std::vector<std::string> names;
  for (const WString& d : domains) names.push_back(Utf8(d));
  out.List("domains", names);
  return kExitDone;
}

}  // namespace

void AddReadCommands(CLI::App& app, CLI::App& group, CLI::App& worker, Options& options,
                     int* exitCode) {
  // The storage the options write into is shared, and the callbacks copy these pointers by value,
  // so it outlives this function. `flag` is --eventual for members and supergroups and
  // --first-name for worker find; `flag2` is --expiring or --last-name.
  auto name = std::make_shared<std::string>();
  auto flag = std::make_shared<bool>(false);
  auto flag2 = std::make_shared<bool>(false);
  auto relation = std::make_shared<std::string>("member");
  auto fullNames = std::make_shared<bool>(false);
  constexpr const char* kFullNamesHelp =
      "with each full name, in the table a terminal shows";

  CLI::App* show = group.add_subcommand("show", "a group's description, company, unit, flags and counts");
  show->add_option("GROUP", *name, "group name")->required();
  show->footer("Example: zqgroups group show ENGINEERING");
  show->callback([=, &options] { *exitCode = GroupShow(*name, options); });

  struct WorkerListing {
    const char* command;
    const char* help;
    const char* key;
    // A pointer to the group getter, called as (g.*read)().
    const WorkerList& (CZQGroupUM::*read)() const;
  };
  static const WorkerListing kWorkerListings[] = {
      {"owners", "the owners of a group", "owners", &CZQGroupUM::GetOwners},
      {"contacts", "the contacts of a group", "contacts", &CZQGroupUM::GetContacts},
  };
  CLI::App* members = group.add_subcommand("members", "the members of a group");
  members->add_option("GROUP", *name, "group name")->required();
  auto* eventual = members->add_flag("--eventual", *flag, "members through sub-groups too");
  // --expiring cannot be combined with --eventual, and --full-names below cannot be combined with
  // --expiring.
  auto* expiring = members->add_flag("--expiring", *flag2, "the direct members whose membership ends, with the end")
      ->excludes(eventual);
  members->add_flag("--full-names", *fullNames, kFullNamesHelp)->excludes(expiring);
  members->footer("Examples: zqgroups group members ENGINEERING --eventual\n"
                  "          zqgroups group members PLATFORM --expiring");
  members->callback([=, &options] {
    // --expiring takes its own path; otherwise --eventual chooses the eventual or the direct
    // members.
    if (*flag2) {
      *exitCode = ExpiringMembers(*name, options);
      return;
    }
    *exitCode = GroupWorkers(*name, options, "members", *fullNames, [&](const CZQGroupUM& g) -> const WorkerList& {
      return *flag ? g.GetEventualMembers() : g.GetDirectMembers();
    });
  });
  // Owners and contacts differ only in their texts and getter, so one loop builds both
  // subcommands; each callback captures its `listing` by copy.
  for (const WorkerListing& listing : kWorkerListings) {
    CLI::App* sub = group.add_subcommand(listing.command, listing.help);
    sub->add_option("GROUP", *name, "group name")->required();
    sub->add_flag("--full-names", *fullNames, kFullNamesHelp);
    sub->footer(std::string("Example: zqgroups group ") + listing.command + " ENGINEERING");
    sub->callback([=, &options] {
      *exitCode = GroupWorkers(*name, options, listing.key, *fullNames,
                               [&](const CZQGroupUM& g) -> const WorkerList& { return (g.*listing.read)(); });
    });
  }

  CLI::App* subgroups = group.add_subcommand("subgroups", "the direct sub-groups of a group");
  subgroups->add_option("GROUP", *name, "group name")->required();
  subgroups->footer("Example: zqgroups group subgroups ENGINEERING");
  subgroups->callback([=, &options] {
    *exitCode = GroupGroups(*name, options, "subgroups",
                            [](const CZQGroupUM& g) -> const GroupList& { return g.GetSubGroups(); }, true);
  });
  CLI::App* supergroups = group.add_subcommand("supergroups", "the groups a group is in");
  supergroups->add_option("GROUP", *name, "group name")->required();
  supergroups->add_flag("--eventual", *flag, "through their super-groups too");
  supergroups->footer("Example: zqgroups group supergroups PLATFORM --eventual");
  supergroups->callback([=, &options] {
    *exitCode = GroupGroups(*name, options, "supergroups", [&](const CZQGroupUM& g) -> const GroupList& {
      return *flag ? g.GetEventualSuperGroups() : g.GetSuperGroups();
    }, true);
  });
  CLI::App* find = group.add_subcommand("find", "groups whose name matches a pattern (* is a wildcard)");
  find->add_option("PATTERN", *name, "name pattern")->required();
  find->footer("Example: zqgroups group find 'ENG*'");
  // The pattern is read from `name` and handed to FindGroups, so the group itself stays unnamed
  // and `named` is false.
  find->callback([=, &options] {
    *exitCode = GroupGroups(*name, options, "groups", [&](const CZQGroupUM& g) -> const GroupList& {
      return g.FindGroups(Wide(*name));
    }, false);
  });
  CLI::App* top = group.add_subcommand("top", "the groups that are in no other group");
  top->footer("Example: zqgroups group top");
  // Takes no argument: the empty name is passed but not used, since `named` is false.
  top->callback([=, &options] {
    *exitCode = GroupGroups("", options, "groups",
                            [](const CZQGroupUM& g) -> const GroupList& { return g.GetTopGroups(); }, false);
  });

  // An empty unit, the default, lists every group.
  auto unit = std::make_shared<std::string>();
  CLI::App* list = group.add_subcommand("list", "every group, or the groups of one organisational unit");
  list->add_option("--unit", *unit, "only the groups of this unit");
  list->footer("Example: zqgroups group list --unit Engineering");
  list->callback([=, &options] { *exitCode = ListGroups(*unit, options); });

  CLI::App* wshow = worker.add_subcommand("show", "a worker's record");
  wshow->add_option("USER", *name, "user name")->required();
  wshow->footer("Example: zqgroups worker show JSMITH");
  wshow->callback([=, &options] { *exitCode = WorkerShow(*name, options); });
  CLI::App* wgroups = worker.add_subcommand("groups", "the groups a worker is in, owns or is a contact of");
  wgroups->add_option("USER", *name, "user name")->required();
  // Values outside the four are rejected at parse time; the default "member" gives the direct
  // groups.
  wgroups->add_option("--relation", *relation, "member (direct), eventual, owner or contact")
      ->check(CLI::IsMember({"member", "eventual", "owner", "contact"}));
  // --as names the requester everywhere else; kept here for scripts, unlisted.
  wgroups->add_option("--as", *relation, "")
      ->check(CLI::IsMember({"member", "eventual", "owner", "contact"}))
      ->group("");
  wgroups->footer("Example: zqgroups worker groups JSMITH --relation owner");
  wgroups->callback([=, &options] { *exitCode = WorkerGroups(*name, *relation, options); });
  CLI::App* wfind = worker.add_subcommand("find", "workers whose user name (or first or last name) matches");
  wfind->add_option("PATTERN", *name, "pattern (* is a wildcard)")->required();
  // --first-name and --last-name exclude each other.
  auto* first = wfind->add_flag("--first-name", *flag, "match the first name");
  wfind->add_flag("--last-name", *flag2, "match the last name")->excludes(first);
  wfind->add_flag("--full-names", *fullNames, kFullNamesHelp);
  wfind->footer("Example: zqgroups worker find --last-name 'Jon*'");
  wfind->callback([=, &options] { *exitCode = WorkerFind(*name, *flag, *flag2, *fullNames, options); });

  // Attached to the top-level app, not to `group` or `worker`.
  CLI::App* domains = app.add_subcommand("domains", "the domains of the organisation");
  domains->footer("Example: zqgroups domains");
  domains->callback([=, &options] { *exitCode = Domains(options); });
}

}  // namespace zqcli

/*
 * Defines the command-line commands that change groups and the common path they all run through.
 * Each callback hands RunChange a lambda that calls one CZQGroupUM method, together with a rule
 * saying who may make the change. RunChange opens a ChangeSession, runs an optional confirmation
 * and calls the lambda. It then prints the result, a dry-run record with its token masked, or the
 * failure with a hint on who may act. Option values live in shared_ptr strings captured by value,
 * so the callbacks still see them after AddChangeCommands returns.
 */
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>

#include "cli/commands.h"

namespace zqcli {
namespace {

// The no-privilege status code; only this code gets the who-may hint.
constexpr long kNoPrivilege = 30035;

// The record with its token (the third field) replaced by "<token>".
std::string WithoutToken(const std::string& record) {
  // Finds the first three commas; with fewer than three, the record comes back unchanged. For
  // example, "A,B,C,D" becomes "A,B,<token>,D".
  const size_t first = record.find(',');
  const size_t second = first == std::string::npos ? first : record.find(',', first + 1);
  const size_t third = second == std::string::npos ? second : record.find(',', second + 1);
  if (third == std::string::npos) return record;
  return record.substr(0, second + 1) + "<token>" + record.substr(third);
}

// Only exactly "on" counts; the option checks allow only on and off.
bool OnOff(const std::string& value) { return value == "on"; }

// Whether the group has members or links, which a delete would end: the
// text that says so, empty when it has none.
std::string WhatDeleteEnds(const std::string& name, const Options& options) {
  const Output out(options);
  CZQGroupUM group;
  int ignored = kExitDone;
  if (!Prepare(group, options, out, &ignored)) return "";
  group.SetGroupName(Wide(name));
  if (group.GetErrorStatusCode() != 1) return "";  // the delete reports it
  const long members = group.GetDirectMembersCount();
  const long links = group.GetSubGroupsCount() + group.GetSuperGroupsCount();
  if (group.GetErrorStatusCode() != 1 || (members <= 0 && links <= 0)) return "";
  return name + " has " + std::to_string(std::max(0L, members)) + " direct member(s) and " +
         std::to_string(std::max(0L, links)) + " link(s)";
}

enum class Answer { kYes, kNo, kNoTerminal };

// The terminal's answer to `question`; kNoTerminal when stdin is none.
Answer Ask(const std::string& question) {
  if (!isatty(STDIN_FILENO)) return Answer::kNoTerminal;
  std::cerr << question << " [y/N] " << std::flush;
  std::string answer;
  std::getline(std::cin, answer);
  return answer == "y" || answer == "Y" || answer == "yes" ? Answer::kYes : Answer::kNo;
}

}  // namespace

std::string DryRunText(const std::string& record) {
  return "dry run: every check passed; would send: " + WithoutToken(record);
}

// The number after "Change request " at the start of the text, or 0 when that prefix is absent.
// atol stops at the first non-digit, so "Change request 42 queued" gives 42.
long RequestNumber(const std::string& text) {
  const std::string prefix = "Change request ";
  return text.rfind(prefix, 0) == 0 ? std::atol(text.c_str() + prefix.size()) : 0;
}

// The bar fills in proportion, rounding down: 7 of 10 gives 21 '#' and 9 '.'. A total of 0 shows a
// full bar.
std::string ProgressBar(size_t done, size_t total) {
  constexpr size_t kWidth = 30;
  const size_t filled = total == 0 ? kWidth : done * kWidth / total;
  return "[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
         std::to_string(done) + "/" + std::to_string(total);
}

// The hint is printed only for the no-privilege code and only when the rule names who may act; the
// group is upper-cased to match how names are stored.
void PrintWhoMay(long code, const ChangeRule& rule, const std::string& groupName) {
  if (code != kNoPrivilege || rule.who.empty()) return;
  std::string group = groupName;
  for (char& c : group) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::cerr << "only " << rule.who << " of " << group << " may " << rule.what << "\n";
}

// The confirmation runs after the session is established and before the change, in dry runs too. A
// result of 30000 is reported with that code, plus a default text when the status text is empty,
// and gets no hint. Any other failure reports the group's status code. Success prints the result
// and the status, with the request number when the text carries one.
int RunChange(const std::string& groupName, const Options& options,
              const std::function<long(const CZQGroupUM&)>& change, const ChangeRule& rule,
              const std::function<int()>& confirm) {
  const Output out(options);
  const ChangeSession session(groupName, options, out);
  if (!session.ok()) return session.exitCode();
  if (confirm) {
    if (const int refused = confirm(); refused != kExitDone) return refused;
  }
  const CZQGroupUM& group = session.group();
  const long result = change(group);
  const long code = group.GetErrorStatusCode();
  const std::string text = Utf8(group.GetErrorStatusText());
  if (result != 1) {
    const int failed = out.Fail(result == 30000 ? 30000 : code,
                                result == 30000 && text.empty() ? "No access to make changes." : text);
    // rule.group names the group for the hint when RunChange is given no group name, as for
    // delete.
    if (result != 30000) PrintWhoMay(code, rule, rule.group.empty() ? groupName : rule.group);
    return failed;
  }
  if (options.dryRun) {
    // Only the masked record is printed, so the token never reaches the output.
    const std::string record = WithoutToken(Utf8(group.GetDryRunRecord()));
    out.Print(Json{{"dry_run", true}, {"record", record}, {"status", Status(1, "Success")}},
              DryRunText(record));
    return kExitDone;
  }
  Json doc{{"result", result}, {"status", Status(code, text)}};
  if (const long number = RequestNumber(text); number > 0) doc["request"] = number;
  out.Print(doc, text);
  return kExitDone;
}

void AddChangeOptions(CLI::App& command, Options& options) {
  command.add_option("--as", options.user, "the requesting user");
  command.add_option("--password-file", options.passwordFile,
                     "file whose first line is the requester's password "
                     "(else ZQGROUPS_PASSWORD, else asked on the terminal)");
  command.add_option("--integrity-key-file", options.integrityKeyFile,
                     "file whose first line is the requester's integrity key (else ZQGROUPS_INTEGRITY_KEY)");
  // Accepted only to be refused with the reason: a key on the command line
  // is visible to every local user.
  command.add_option("--integrity-key", options.integrityKey)->group("");
  command.add_flag("--dry-run", options.dryRun,
                   "run every check and show the record that would be sent; send nothing");
}

void AddChangeCommands(CLI::App& app, CLI::App& group, Options& options, int* exitCode) {
  // Positional values shared by every command below, each captured by value in the callbacks.
  auto first = std::make_shared<std::string>();
  auto second = std::make_shared<std::string>();

  CLI::App* subgroup = app.add_subcommand("subgroup", "link, unlink or delete a sub-group");
  subgroup->require_subcommand(1);
  struct LinkCommand {
    const char* verb;
    const char* help;
    // Pointer to the const CZQGroupUM method that makes this link change.
    long (CZQGroupUM::*run)(const WString&) const;
    const char* who;
    const char* what;
  };
  static const LinkCommand kLinks[] = {
      {"add", "make S a sub-group of G", &CZQGroupUM::AddSubGroup,
       "an owner, a contact or an administrator", "add sub-groups"},
      {"remove", "unlink S from G", &CZQGroupUM::RemoveSubGroup,
       "an owner, a contact or an administrator", "remove sub-groups"},
      {"delete", "unlink S from G and delete S when no group is left above it",
       &CZQGroupUM::DeleteSubGroup,
       "an owner, a contact or an administrator (or an owner of the sub-group)", "delete sub-groups"},
  };
  for (const LinkCommand& link : kLinks) {
    CLI::App* verb = subgroup->add_subcommand(link.verb, link.help);
    verb->add_option("G", *first, "the parent group")->required();
    verb->add_option("S", *second, "the sub-group")->required();
    AddChangeOptions(*verb, options);
    verb->footer(std::string("Example: zqgroups subgroup ") + link.verb + " ENGINEERING PLATFORM --as JSMITH");
    const auto method = link.run;
    const ChangeRule rule{link.who, link.what};
    // The callback copies first, second, method and rule, while the inner lambda captures them by
    // reference; that holds because RunChange calls the inner lambda before the callback returns.
    verb->callback([=, &options] {
      *exitCode = RunChange(*first, options, [&](const CZQGroupUM& g) { return (g.*method)(Wide(*second)); },
                            rule);
    });
  }

  auto parent = std::make_shared<std::string>();
  // The default matches kDefaultUnit in the change rules, so an unset --unit never requires an
  // administrator.
  auto unit = std::make_shared<std::string>("zqgroups");
  CLI::App* create = group.add_subcommand("create", "create a group, below a parent when one is given");
  create->add_option("NAME", *first, "the new group's name")->required();
  create->add_option("--parent", *parent, "the group to create it below");
  create->add_option("--unit", *unit, "organisational unit (default zqgroups)");
  AddChangeOptions(*create, options);
  create->footer("Example: zqgroups group create DATA_PLATFORM --parent ENGINEERING --as JSMITH");
  // The parent is the session's group; with no --parent it is empty, and the group is created at
  // the top.
  create->callback([=, &options] {
    *exitCode = RunChange(*parent, options,
                          [&](const CZQGroupUM& g) { return g.CreateSubGroup(Wide(*first), Wide(*unit)); },
                          {"an owner or an administrator (or anyone, when it is public)", "create groups below it"});
  });

  auto yes = std::make_shared<bool>(false);
  CLI::App* remove = group.add_subcommand("delete", "delete a group, unlinking it everywhere");
  remove->add_option("GROUP", *first, "group name")->required();
  remove->add_flag("--yes", *yes, "delete a group that still has members or links without asking");
  AddChangeOptions(*remove, options);
  remove->footer("A group that still has members or links is deleted only when confirmed on\n"
                 "the terminal, or with --yes.\n"
                 "Example: zqgroups group delete OLD_PROJECT --as JSMITH");
  // RunChange gets an empty group, so the named group reaches DeleteSubGroup as the subgroup, and
  // the rules take their no-parent path.
  remove->callback([=, &options] {
    // Once the requester is established, a group still in use is deleted
    // only when confirmed, in a dry run as in the real one.
    const auto confirm = [&]() -> int {
      // --yes skips the counts altogether.
      if (*yes) return kExitDone;
      const std::string ends = WhatDeleteEnds(*first, options);
      if (ends.empty()) return kExitDone;
      switch (Ask(ends + ". Delete it?")) {
        case Answer::kYes:
          return kExitDone;
        case Answer::kNo:
          std::cerr << "zqgroups: " << *first << " not deleted.\n";
          // A refusal is returned as kExitUsage, and RunChange passes it on without making the
          // change.
          return kExitUsage;
        case Answer::kNoTerminal:
          break;
      }
      std::cerr << "zqgroups: " << ends << "; not deleted (confirm on a terminal, or give --yes)\n";
      return kExitUsage;
    };
    *exitCode = RunChange("", options, [&](const CZQGroupUM& g) { return g.DeleteSubGroup(Wide(*first)); },
                          {"an owner or an administrator", "delete it", *first}, confirm);
  });

  CLI::App* rename = group.add_subcommand("rename", "give a group a new name");
  rename->add_option("GROUP", *first, "group name")->required();
  rename->add_option("NEW", *second, "the new name")->required();
  AddChangeOptions(*rename, options);
  rename->footer("Example: zqgroups group rename PLATFORM CORE_PLATFORM --as JSMITH");
  rename->callback([=, &options] {
    *exitCode = RunChange(*first, options, [&](const CZQGroupUM& g) { return g.SetNewGroupName(Wide(*second)); },
                          {"an owner or an administrator", "rename it"});
  });

  auto description = std::make_shared<std::string>();
  auto company = std::make_shared<std::string>();
  auto mailAliased = std::make_shared<std::string>();
  auto exchangeSync = std::make_shared<std::string>();
  auto attribute = std::make_shared<std::string>();
  CLI::App* set = group.add_subcommand("set", "set a group's description, company, flags or an attribute");
  set->add_option("GROUP", *first, "group name")->required();
  auto* o1 = set->add_option("--description", *description, "the description");
  auto* o2 = set->add_option("--company", *company, "the company number");
  auto* o3 = set->add_option("--mail-aliased", *mailAliased, "on or off")->check(CLI::IsMember({"on", "off"}));
  auto* o4 = set->add_option("--exchange-sync", *exchangeSync, "on or off")->check(CLI::IsMember({"on", "off"}));
  auto* o5 = set->add_option("--attribute", *attribute, "NAME=VALUE");
  // Makes every pair of the five options exclusive, so at most one of them can be given.
  for (CLI::Option* o : {o1, o2, o3, o4, o5}) {
    for (CLI::Option* other : {o1, o2, o3, o4, o5}) {
      if (o != other) o->excludes(other);
    }
  }
  AddChangeOptions(*set, options);
  set->footer("Example: zqgroups group set ENGINEERING --mail-aliased on --as JSMITH");
  set->callback([=, &options] {
    std::function<long(const CZQGroupUM&)> change;
    // The first option present decides the change; --attribute without '=', or no option at all,
    // ends in the validation error.
    if (set->count("--description")) {
      change = [&](const CZQGroupUM& g) { return g.SetDescription(Wide(*description)); };
    } else if (set->count("--company")) {
      change = [&](const CZQGroupUM& g) { return g.SetCompanyNumber(Wide(*company)); };
    } else if (set->count("--mail-aliased")) {
      change = [&](const CZQGroupUM& g) {
        return OnOff(*mailAliased) ? g.SetMailAliasedFlag() : g.ClearMailAliasedFlag();
      };
    } else if (set->count("--exchange-sync")) {
      change = [&](const CZQGroupUM& g) {
        return OnOff(*exchangeSync) ? g.SetExchangeSynchronization() : g.ClearExchangeSynchronization();
      };
    } else if (set->count("--attribute") && attribute->find('=') != std::string::npos) {
      change = [&](const CZQGroupUM& g) {
        // Splits at the first '=', so "a=b=c" sets a to "b=c", and "=x" gives an empty name.
        const size_t equals = attribute->find('=');
        return g.SetGenericAttributeValue(Wide(attribute->substr(0, equals)), Wide(attribute->substr(equals + 1)));
      };
    } else {
      throw CLI::ValidationError("group set",
                                 "give one of --description, --company, --mail-aliased, "
                                 "--exchange-sync or --attribute NAME=VALUE");
    }
    *exitCode = RunChange(*first, options, change, {"an owner or an administrator", "change its settings"});
  });
}

}  // namespace zqcli

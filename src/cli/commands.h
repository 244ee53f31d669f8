// The subcommands of zqgroups, by family. Each registers its commands on
// `app`; a command's callback leaves its exit code in `*exitCode`.
#ifndef ZQGROUPS_CLI_COMMANDS_H_
#define ZQGROUPS_CLI_COMMANDS_H_

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

#include "cli/cli_support.h"

namespace zqcli {

// group show|members|owners|contacts|subgroups|supergroups|find|top,
// worker show|groups|find, domains.
void AddReadCommands(CLI::App& app, CLI::App& group, CLI::App& worker, Options& options,
                     int* exitCode);
// subgroup add|remove|delete, group create|delete|rename|set.
void AddChangeCommands(CLI::App& app, CLI::App& group, Options& options, int* exitCode);
// member|owner|contact add|remove|sync.
void AddPeopleCommands(CLI::App& app, Options& options, int* exitCode);
// group tree.
void AddHierarchyCommands(CLI::App& group, Options& options, int* exitCode);
// why, log, request, usage watch.
void AddInsightCommands(CLI::App& app, Options& options, int* exitCode);

// Adds the credential and --dry-run options of a change to `command`.
void AddChangeOptions(CLI::App& command, Options& options);

// Who may make a kind of change, for the line a refusal adds:
// "only <who> of <GROUP> may <what>".
struct ChangeRule {
  std::string who;   // "an owner, a contact or an administrator"
  std::string what;  // "add members"
  std::string group = {};  // the group the rule is about, when not the change's own
};

// After a refusal for want of privilege (`code` 30035), says on stderr who
// may make the change; nothing for any other code.
void PrintWhoMay(long code, const ChangeRule& rule, const std::string& groupName);

// Runs one change on the handle of a ChangeSession naming `groupName`
// (empty: none), and reports its outcome; its exit code. `confirm`, when
// given, runs once the requester is established and before the change; an
// exit code other than kExitDone from it ends the command there.
int RunChange(const std::string& groupName, const Options& options,
              const std::function<long(const CZQGroupUM&)>& change, const ChangeRule& rule,
              const std::function<int()>& confirm = nullptr);

// "dry run: every check passed; would send: <record without its token>".
std::string DryRunText(const std::string& record);
// N of "Change request N completed.", or 0.
long RequestNumber(const std::string& text);
// "[#####.....] 12/40", for progress on a terminal.
std::string ProgressBar(size_t done, size_t total);

}  // namespace zqcli

#endif  // ZQGROUPS_CLI_COMMANDS_H_

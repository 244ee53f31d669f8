// The subcommands of zqgroups, by family. Each registers its commands on
// `app`; a command's callback leaves its exit code in `*exitCode`.
#ifndef ZQGROUPS_CLI_COMMANDS_H_
#define ZQGROUPS_CLI_COMMANDS_H_

#include <CLI/CLI.hpp>

#include "cli/cli_support.h"

namespace zqcli {

// group show|members|owners|contacts|subgroups|supergroups|find|top,
// worker show|groups|find, domains.
void AddReadCommands(CLI::App& app, CLI::App& group, CLI::App& worker, Options& options,
                     int* exitCode);
// member|owner|contact add|remove, subgroup add|remove|delete,
// group create|delete|rename|set.
void AddChangeCommands(CLI::App& app, CLI::App& group, Options& options, int* exitCode);
// why, log, request, usage watch.
void AddInsightCommands(CLI::App& app, Options& options, int* exitCode);

// Adds the credential and --dry-run options of a change to `command`.
void AddChangeOptions(CLI::App& command, Options& options);

}  // namespace zqcli

#endif  // ZQGROUPS_CLI_COMMANDS_H_

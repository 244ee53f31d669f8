// zqgroups: the command-line tool of the organisation's groups. Reads go to
// the directory; changes go, checked, to the administration server.
#include <iostream>

#include "cli/command_suggestion.h"
#include "cli/commands.h"

int main(int argc, char** argv) {
  zqcli::Options options;
  int exitCode = zqcli::kExitDone;
  CLI::App app{"zqgroups: read the organisation's groups and workers, and change groups"};
  // Exactly one top-level command per run. fallthrough lets global options such as --json come
  // after the command's name.
  app.require_subcommand(1);
  app.fallthrough();
  app.set_version_flag("--version", std::string("zqgroups ") + ZQGROUPS_VERSION,
                       "print the version and exit");
  app.add_flag("--json", options.json, "one JSON document on stdout");
  app.add_option("--domain", options.domain, "the domain to work in (default: the local one)");
  app.add_option("--timeout", options.timeoutSeconds, "seconds to wait for each directory answer")
      ->check(CLI::PositiveNumber);
  app.footer(
      "Exit codes: 0 done, 1 not found or not a member, 2 usage error, 3 refused,\n"
      "4 directory unreachable, 5 administration server unreachable or failed.\n"
      "Run 'zqgroups COMMAND --help' for a command's options and an example.");
  CLI::App* group = app.add_subcommand("group", "read, create, delete, rename and set groups");
  group->require_subcommand(1);
  CLI::App* worker = app.add_subcommand("worker", "read workers");
  worker->require_subcommand(1);
  zqcli::AddReadCommands(app, *group, *worker, options, &exitCode);
  zqcli::AddChangeCommands(app, *group, options, &exitCode);
  zqcli::AddPeopleCommands(app, options, &exitCode);
  zqcli::AddHierarchyCommands(*group, options, &exitCode);
  zqcli::AddInsightCommands(app, options, &exitCode);
  // Checked before parsing, so an unknown command gets a suggestion and exit code 2 instead of
  // CLI11's own error.
  if (const auto unknown = zqcli::UnknownCommand(app, argc, argv)) {
    std::cerr << *unknown << "\n";
    return zqcli::kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints help, version or the error. Help and version return 0 and pass through; any
    // other parse failure, including a ValidationError thrown from a callback, becomes the usage
    // code.
    const int code = app.exit(e);
    return code == 0 ? 0 : zqcli::kExitUsage;
  }
  // Set during parse by the callback of the command that ran.
  return exitCode;
}

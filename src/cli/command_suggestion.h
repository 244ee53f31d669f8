// Unknown command names, found before CLI11 parses, with the closest known
// name to suggest.
#ifndef ZQGROUPS_CLI_COMMAND_SUGGESTION_H_
#define ZQGROUPS_CLI_COMMAND_SUGGESTION_H_

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace zqcli {

// The edit distance of `a` and `b` (insertions, deletions, substitutions,
// and transpositions of neighbours).
size_t EditDistance(const std::string& a, const std::string& b);

// When `argv` names a command `app` does not have, the message to print:
// "zqgroups: unknown command 'gropu'; did you mean 'group'?" (the
// suggestion only when one is close). Nothing when every command word is
// known, or when no command word is given at all.
std::optional<std::string> UnknownCommand(const CLI::App& app, int argc, const char* const* argv);

}  // namespace zqcli

#endif  // ZQGROUPS_CLI_COMMAND_SUGGESTION_H_

/*
 * Catches a mistyped subcommand before CLI11 parses, by walking argv down the command tree and
 * stopping at the first word that names no subcommand of the current app. Options are skipped,
 * together with the next word when the option expects a value and was not written with '='.
 * EditDistance, which also counts swaps of neighbouring letters, then ranks the known names to
 * choose a suggestion.
 */
#include "cli/command_suggestion.h"

#include <algorithm>
#include <vector>

namespace zqcli {
namespace {

// The option `name` ("--domain", "-h") of `app` or of an app above it
// (options fall through to the parents), or nullptr.
const CLI::Option* FindOption(const CLI::App* app, const std::string& name) {
  // Options inherited from parent apps are searched upward, so a global option such as --domain
  // written after a subcommand is still recognised.
  for (; app != nullptr; app = app->get_parent()) {
    if (const CLI::Option* option = app->get_option_no_throw(name)) return option;
  }
  return nullptr;
}

std::vector<const CLI::App*> Commands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); });
}

}  // namespace

size_t EditDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i characters of a and the first j characters of b;
  // the border cells count pure deletions or insertions.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Swapping two neighbours costs one step, so "gropu" against "group" gives 1 rather than the
      // 2 of two substitutions.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::optional<std::string> UnknownCommand(const CLI::App& app, int argc, const char* const* argv) {
  const CLI::App* current = &app;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // Everything after -- is positional, so no command word can follow it.
    if (word == "--") return std::nullopt;
    if (word.size() > 1 && word[0] == '-') {
      const std::string name = word.substr(0, word.find('='));
      const CLI::Option* option = FindOption(current, name);
      // An option that expects a value and was written without '=' consumes the next word, so in
      // "--domain group" the word "group" is not taken for a command. Unknown options consume
      // nothing.
      if (option != nullptr && option->get_expected_min() > 0 && name == word) ++i;
      continue;
    }
    const std::vector<const CLI::App*> commands = Commands(*current);
    if (commands.empty()) return std::nullopt;  // the command's own arguments
    const auto known = std::find_if(commands.begin(), commands.end(),
                                    [&](const CLI::App* c) { return c->check_name(word); });
    if (known != commands.end()) {
      current = *known;
      continue;
    }
    std::string message = "zqgroups: unknown command '" + word + "'";
    const CLI::App* closest = nullptr;
    size_t best = 0;
    for (const CLI::App* c : commands) {
      const size_t distance = EditDistance(word, c->get_name());
      // The strict comparison keeps the first command on ties, in the order CLI11 returns them.
      if (closest == nullptr || distance < best) {
        closest = c;
        best = distance;
      }
    }
    // Close enough to be a slip of the fingers, not another word.
    if (closest != nullptr && best <= std::max<size_t>(1, closest->get_name().size() / 3)) {
      // The threshold allows one edit per three letters, and at least one: "group" (5 letters)
      // allows 1 and "subgroup" (8) allows 2, so "gropu", at distance 1 from "group", is
      // suggested.
      message += "; did you mean '" + closest->get_name() + "'?";
    }
    return message;
  }
  return std::nullopt;
}

}  // namespace zqcli

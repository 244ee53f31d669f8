// group tree: the sub-groups (or super-groups) of a group drawn as an
// indented tree, or as a Graphviz digraph.
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "cli/commands.h"

namespace zqcli {
namespace {

// A drawing never grows past this many lines, however the links multiply.
constexpr size_t kLineLimit = 10000;

// Reads each group's neighbours (sub-groups, or super-groups with `up`)
// once, and remembers them.
class Hierarchy {
 public:
  // options_ is held by reference, so the Options must outlive the Hierarchy. up_ chooses
  // super-groups over sub-groups for every lookup.
  Hierarchy(const Options& options, bool up) : options_(options), up_(up) {}

  // The neighbours of `name`; false with the exit code when they cannot be
  // read.
  bool Neighbours(const std::string& name, const std::vector<std::string>** result, int* exitCode) {
    // Each group is read from the server at most once; a group reached through several parents
    // reuses its cached list.
    auto known = neighbours_.find(name);
    if (known == neighbours_.end()) {
      const Output out(options_);
      CZQGroupUM group;
      // Each lookup uses a fresh handle prepared with the global options.
      if (!Prepare(group, options_, out, exitCode)) return false;
      group.SetGroupNameOnly(Wide(name));
      std::vector<std::string> names;
      for (const CZQGroupUM& g : up_ ? group.GetSuperGroups() : group.GetSubGroups()) {
        names.push_back(Utf8(g.GetGroupName()));
      }
      // The status is checked after the loop, so a failed read aborts even if some names were
      // collected, and a failure is never cached.
      if (group.GetErrorStatusCode() != 1) {
        *exitCode = out.Fail(group.GetErrorStatusCode(), Utf8(group.GetErrorStatusText()));
        return false;
      }
      // result points into the map; std::map keeps element addresses stable across later inserts,
      // so the pointer stays valid while Draw recurses and caches more groups.
      known = neighbours_.emplace(name, std::move(names)).first;
    }
    *result = &known->second;
    return true;
  }

 private:
  const Options& options_;
  bool up_;
  std::map<std::string, std::vector<std::string>> neighbours_;
};

struct Drawing {
  std::string text;      // the indented tree
  Json tree;             // the same, nested, for --json
  // Each edge is stored as super-group to sub-group whatever the direction drawn, and the set
  // keeps each link once, in sorted order, for the dot output.
  std::set<std::pair<std::string, std::string>> edges;  // super-group -> sub-group
  // Lines drawn so far across the whole recursion, compared against kLineLimit.
  size_t lines = 0;
  // Set once a line is refused because of the limit; Tree then appends a cut notice and reports it
  // in the JSON.
  bool cut = false;
};

// Draws `name` and, below it, its neighbours to `depth` more levels (-1:
// no limit). A group already on the path is shown once more, marked, and
// not followed: links never loop the drawing.
bool Draw(Hierarchy& hierarchy, const std::string& name, const std::string& prefix, bool last,
          bool root, int depth, bool up, std::vector<std::string>& path, Json* node, Drawing* d,
          int* exitCode) {
  // The limit is checked first, so a refused group adds no line, and its node stays null yet is
  // still appended to its parent's children.
  if (d->lines >= kLineLimit) {
    d->cut = true;
    return true;
  }
  // Only the current path counts as a loop; a group already drawn on another branch is drawn again
  // in full.
  const bool loop = std::find(path.begin(), path.end(), name) != path.end();
  ++d->lines;
  // The root has no connector; every other line gets its inherited prefix and then "├── ", or "└──
  // " for the last sibling.
  d->text += root ? name : prefix + (last ? "└── " : "├── ") + name;
  d->text += loop ? " (loop)\n" : "\n";
  *node = Json{{"name", name}, {"children", Json::array()}};
  // A loop or the depth limit stops here after its line is drawn; a negative depth never reaches
  // 0.
  if (loop || depth == 0) return true;
  const std::vector<std::string>* next = nullptr;
  if (!hierarchy.Neighbours(name, &next, exitCode)) return false;
  path.push_back(name);
  // Below a last sibling the indentation is blank, and below any other it continues the parent's
  // branch with "│   ", so the vertical bars line up under open branches.
  const std::string childPrefix = root ? "" : prefix + (last ? "    " : "│   ");
  for (size_t i = 0; i < next->size(); ++i) {
    const std::string& child = (*next)[i];
    d->edges.insert(up ? std::make_pair(child, name) : std::make_pair(name, child));
    Json childNode;
    if (!Draw(hierarchy, child, childPrefix, i + 1 == next->size(), false, depth < 0 ? -1 : depth - 1,
              up, path, &childNode, d, exitCode)) {
      return false;
    }
    (*node)["children"].push_back(std::move(childNode));
  }
  // The path is popped only on success; a failure abandons the whole drawing.
  path.pop_back();
  return true;
}

// Escapes quotes and backslashes for a DOT quoted ID, so the name a"b becomes "a\"b".
std::string Quoted(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

int Tree(const std::string& name, bool up, int depth, bool dot, const Options& options) {
  const Output out(options);
  CZQGroupUM group;
  int exitCode = kExitDone;
  if (!Prepare(group, options, out, &exitCode)) return exitCode;
  // The group is named and its status checked before anything is drawn, and the root is labelled
  // with the name the handle reports back.
  group.SetGroupName(Wide(name));
  if (group.GetErrorStatusCode() != 1) {
    return out.Fail(group.GetErrorStatusCode(), Utf8(group.GetErrorStatusText()));
  }
  const std::string top = Utf8(group.GetGroupName());
  Hierarchy hierarchy(options, up);
  Drawing drawing;
  std::vector<std::string> path;
  if (!Draw(hierarchy, top, "", true, true, depth, up, path, &drawing.tree, &drawing, &exitCode)) {
    return exitCode;
  }
  // The cut notice goes into the text output only; JSON carries the "cut" field instead.
  if (drawing.cut) drawing.text += "... (cut at " + std::to_string(kLineLimit) + " lines)\n";
  // --dot prints the root and the edges straight to stdout, ignoring --json and the cut notice.
  if (dot) {
    std::string graph = "digraph " + Quoted(top) + " {\n  node [shape=box];\n  " + Quoted(top) + ";\n";
    for (const auto& [from, to] : drawing.edges) graph += "  " + Quoted(from) + " -> " + Quoted(to) + ";\n";
    std::cout << graph << "}\n";
    return kExitDone;
  }
  Json edges = Json::array();
  for (const auto& [from, to] : drawing.edges) edges.push_back(Json{{"from", from}, {"to", to}});
  out.Print(Json{{"tree", drawing.tree}, {"edges", edges}, {"cut", drawing.cut},
                 {"status", Status(1, "Success")}},
            drawing.text);
  return kExitDone;
}

}  // namespace

void AddHierarchyCommands(CLI::App& group, Options& options, int* exitCode) {
  // The values live in shared_ptrs so that the option bindings and the copied callback point at
  // storage that outlives this function.
  auto name = std::make_shared<std::string>();
  auto up = std::make_shared<bool>(false);
  auto dot = std::make_shared<bool>(false);
  auto depth = std::make_shared<int>(-1);
  CLI::App* tree = group.add_subcommand("tree", "the sub-groups of a group (or its super-groups) as a tree");
  tree->add_option("GROUP", *name, "group name")->required();
  tree->add_flag("--up", *up, "draw the super-groups instead");
  // The check rejects negative values, so only the default of -1 means no limit.
  tree->add_option("--depth", *depth, "levels to draw below the group (default: all)")
      ->check(CLI::NonNegativeNumber);
  tree->add_flag("--dot", *dot, "a Graphviz digraph, one edge per link (dot -Tsvg draws it)");
  tree->footer("A group reached through two parents appears under each of them.\n"
               "Examples: zqgroups group tree ENGINEERING\n"
               "          zqgroups group tree DIAMOND_A --up --dot | dot -Tsvg > diamond.svg");
  // options is captured by reference and exitCode is the pointer copied in, so both must outlive
  // parsing.
  tree->callback([=, &options] { *exitCode = Tree(*name, *up, *depth, *dot, options); });
}

}  // namespace zqcli

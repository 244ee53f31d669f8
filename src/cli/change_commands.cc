#include <functional>
#include <memory>

#include "cli/commands.h"

namespace zqcli {
namespace {

// The record with its token (the third field) replaced by "<token>".
std::string WithoutToken(const std::string& record) {
  const size_t first = record.find(',');
  const size_t second = first == std::string::npos ? first : record.find(',', first + 1);
  const size_t third = second == std::string::npos ? second : record.find(',', second + 1);
  if (third == std::string::npos) return record;
  return record.substr(0, second + 1) + "<token>" + record.substr(third);
}

// Runs one change on a handle naming `groupName` (empty: none) for the
// requester of the options, and reports its outcome.
int RunChange(const std::string& groupName, const Options& options,
              const std::function<long(const CZQGroupUM&)>& change) {
  const Output out(options);
  CZQGroupUM group;
  int exitCode = kExitDone;
  if (!Prepare(group, options, out, &exitCode)) return exitCode;
  if (!groupName.empty()) group.SetGroupNameOnly(Wide(groupName));
  if (!Authenticate(group, options, out, &exitCode)) return exitCode;
  group.SetDryRun(options.dryRun);
  const long result = change(group);
  const long code = group.GetErrorStatusCode();
  const std::string text = Utf8(group.GetErrorStatusText());
  if (result != 1) {
    return out.Fail(result == 30000 ? 30000 : code,
                    result == 30000 && text.empty() ? "No access to make changes." : text);
  }
  if (options.dryRun) {
    const std::string record = WithoutToken(Utf8(group.GetDryRunRecord()));
    out.Print(Json{{"dry_run", true}, {"record", record}, {"status", Status(1, "Success")}},
              "dry run: every check passed; would send: " + record);
    return kExitDone;
  }
  Json doc{{"result", result}, {"status", Status(code, text)}};
  const std::string prefix = "Change request ";
  if (text.rfind(prefix, 0) == 0) doc["request"] = std::atol(text.c_str() + prefix.size());
  out.Print(doc, text);
  return kExitDone;
}

bool OnOff(const std::string& value) { return value == "on"; }

}  // namespace

void AddChangeOptions(CLI::App& command, Options& options) {
  command.add_option("--as", options.user, "the requesting user");
  command.add_option("--password-file", options.passwordFile,
                     "file whose first line is the requester's password "
                     "(else ZQGROUPS_PASSWORD, else asked on the terminal)");
  command.add_option("--integrity-key", options.integrityKey, "the requester's integrity key");
  command.add_flag("--dry-run", options.dryRun,
                   "run every check and show the record that would be sent; send nothing");
}

void AddChangeCommands(CLI::App& app, CLI::App& group, Options& options, int* exitCode) {
  auto first = std::make_shared<std::string>();
  auto second = std::make_shared<std::string>();

  struct PersonCommand {
    const char* noun;
    long (CZQGroupUM::*add)(const WString&) const;
    long (CZQGroupUM::*remove)(const WString&) const;
  };
  static const PersonCommand kPeople[] = {
      {"member", &CZQGroupUM::AddDirectMember, &CZQGroupUM::DeleteDirectMember},
      {"owner", &CZQGroupUM::AddOwner, &CZQGroupUM::DeleteOwner},
      {"contact", &CZQGroupUM::AddContact, &CZQGroupUM::DeleteContact},
  };
  for (const PersonCommand& person : kPeople) {
    CLI::App* noun = app.add_subcommand(person.noun, std::string("add or remove a ") + person.noun + " of a group");
    noun->require_subcommand(1);
    for (bool adding : {true, false}) {
      CLI::App* verb = noun->add_subcommand(adding ? "add" : "remove",
                                            std::string(adding ? "add a " : "remove a ") + person.noun);
      verb->add_option("GROUP", *first, "group name")->required();
      verb->add_option("USER", *second, "user name")->required();
      AddChangeOptions(*verb, options);
      verb->footer(std::string("Example: zqgroups ") + person.noun + (adding ? " add" : " remove") +
                   " ENGINEERING BJONES --as JSMITH");
      const auto method = adding ? person.add : person.remove;
      verb->callback([=, &options] {
        *exitCode = RunChange(*first, options,
                              [&](const CZQGroupUM& g) { return (g.*method)(Wide(*second)); });
      });
    }
  }

  CLI::App* subgroup = app.add_subcommand("subgroup", "link, unlink or delete a sub-group");
  subgroup->require_subcommand(1);
  struct LinkCommand {
    const char* verb;
    const char* help;
    long (CZQGroupUM::*run)(const WString&) const;
  };
  static const LinkCommand kLinks[] = {
      {"add", "make S a sub-group of G", &CZQGroupUM::AddSubGroup},
      {"remove", "unlink S from G", &CZQGroupUM::RemoveSubGroup},
      {"delete", "unlink S from G and delete S when no group is left above it",
       &CZQGroupUM::DeleteSubGroup},
  };
  for (const LinkCommand& link : kLinks) {
    CLI::App* verb = subgroup->add_subcommand(link.verb, link.help);
    verb->add_option("G", *first, "the parent group")->required();
    verb->add_option("S", *second, "the sub-group")->required();
    AddChangeOptions(*verb, options);
    verb->footer(std::string("Example: zqgroups subgroup ") + link.verb + " ENGINEERING PLATFORM --as JSMITH");
    const auto method = link.run;
    verb->callback([=, &options] {
      *exitCode = RunChange(*first, options, [&](const CZQGroupUM& g) { return (g.*method)(Wide(*second)); });
    });
  }

  auto parent = std::make_shared<std::string>();
  auto unit = std::make_shared<std::string>("zqgroups");
  CLI::App* create = group.add_subcommand("create", "create a group, below a parent when one is given");
  create->add_option("NAME", *first, "the new group's name")->required();
  create->add_option("--parent", *parent, "the group to create it below");
  create->add_option("--unit", *unit, "organisational unit (default zqgroups)");
  AddChangeOptions(*create, options);
  create->footer("Example: zqgroups group create DATA_PLATFORM --parent ENGINEERING --as JSMITH");
  create->callback([=, &options] {
    *exitCode = RunChange(*parent, options,
                          [&](const CZQGroupUM& g) { return g.CreateSubGroup(Wide(*first), Wide(*unit)); });
  });

  CLI::App* remove = group.add_subcommand("delete", "delete a group, unlinking it everywhere");
  remove->add_option("GROUP", *first, "group name")->required();
  AddChangeOptions(*remove, options);
  remove->footer("Example: zqgroups group delete OLD_PROJECT --as JSMITH");
  remove->callback([=, &options] {
    *exitCode = RunChange("", options, [&](const CZQGroupUM& g) { return g.DeleteSubGroup(Wide(*first)); });
  });

  CLI::App* rename = group.add_subcommand("rename", "give a group a new name");
  rename->add_option("GROUP", *first, "group name")->required();
  rename->add_option("NEW", *second, "the new name")->required();
  AddChangeOptions(*rename, options);
  rename->footer("Example: zqgroups group rename PLATFORM CORE_PLATFORM --as JSMITH");
  rename->callback([=, &options] {
    *exitCode = RunChange(*first, options, [&](const CZQGroupUM& g) { return g.SetNewGroupName(Wide(*second)); });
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
  for (CLI::Option* o : {o1, o2, o3, o4, o5}) {
    for (CLI::Option* other : {o1, o2, o3, o4, o5}) {
      if (o != other) o->excludes(other);
    }
  }
  AddChangeOptions(*set, options);
  set->footer("Example: zqgroups group set ENGINEERING --mail-aliased on --as JSMITH");
  set->callback([=, &options] {
    std::function<long(const CZQGroupUM&)> change;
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
        const size_t equals = attribute->find('=');
        return g.SetGenericAttributeValue(Wide(attribute->substr(0, equals)), Wide(attribute->substr(equals + 1)));
      };
    } else {
      throw CLI::ValidationError("group set",
                                 "give one of --description, --company, --mail-aliased, "
                                 "--exchange-sync or --attribute NAME=VALUE");
    }
    *exitCode = RunChange(*first, options, change);
  });
}

}  // namespace zqcli

// What every zqgroups subcommand shares: the global options, handles set
// up from them, output in text or JSON, and the exit codes.
//
// The tool uses the library's public interface only.
#ifndef ZQGROUPS_CLI_CLI_SUPPORT_H_
#define ZQGROUPS_CLI_CLI_SUPPORT_H_

#include <zqgroups/utf8.h>
#include <zqgroups/zqgroups.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zqcli {

using Json = nlohmann::ordered_json;

// Stable exit codes; outside scripts test them.
enum ExitCode {
  kExitDone = 0,
  kExitNotFound = 1,  // not found, or not a member
  kExitUsage = 2,
  kExitRefused = 3,  // access, privilege, a failed check
  kExitDirectory = 4,  // the directory cannot be reached
  kExitServer = 5,     // the administration server cannot be reached or failed
};

struct Options {
  bool json = false;
  std::string domain;
  double timeoutSeconds = 0;  // 0: the library's own
  // Credentials of changes.
  std::string user;
  std::string passwordFile;
  std::string integrityKeyFile;
  // Given on the command line, where every local user sees it: refused.
  std::string integrityKey;
  bool dryRun = false;
};

// The exit code a library status stands for.
int ExitCodeFor(long code, const std::string& text);

std::string Utf8(const WString& text);
WString Wide(const std::string& text);

// Output of one command.
class Output {
 public:
  explicit Output(const Options& options) : options_(options) {}

  bool json() const { return options_.json; }
  // Prints `document` (with --json) or `text`.
  void Print(const Json& document, const std::string& text) const;
  // A list of names, with an optional second column: an aligned table on a
  // terminal, one name a line when piped, an array under `key` with --json.
  void List(const std::string& key, const std::vector<std::string>& names,
            const std::vector<std::string>& details = {},
            const std::string& detailHeader = "") const;
  // The aligned table of List on a terminal ("NAME  <DETAILHEADER>"), wherever
  // stdout goes.
  void Table(const std::vector<std::string>& names, const std::vector<std::string>& details,
             const std::string& detailHeader) const;
  // "zqgroups: <text> (code N)" on stderr (or the JSON status on stdout) and
  // the exit code it stands for.
  int Fail(long code, const std::string& text) const;
  // Progress on stderr, only when stderr is a terminal.
  void Progress(const std::string& text) const;
  void EndProgress() const;

 private:
  const Options& options_;
};

Json Status(long code, const std::string& text);

// Handles with the global options applied. False (and the failure printed)
// when the domain cannot be selected.
bool Prepare(const CZQGroupUM& group, const Options& options, const Output& out, int* exitCode);
bool Prepare(const CZQWorkerUM& worker, const Options& options, const Output& out, int* exitCode);

// The one way a command gets the handle it makes changes with: the global
// options applied, the group named (when a name is given), the requester
// established from the options (the integrity key, or a password from the
// file, ZQGROUPS_PASSWORD or the terminal), and dry run on under --dry-run.
// So a dry run passes through the very checks of the real change -
// credentials, rights, existence - and differs only in sending nothing.
class ChangeSession {
 public:
  ChangeSession(const std::string& groupName, const Options& options, const Output& out);
  ChangeSession(const ChangeSession&) = delete;
  ChangeSession& operator=(const ChangeSession&) = delete;

  // False when the domain cannot be selected or the requester is refused:
  // the reason is printed and `exitCode()` is what the command exits with.
  bool ok() const { return ok_; }
  int exitCode() const { return exitCode_; }
  const CZQGroupUM& group() const { return group_; }

 private:
  CZQGroupUM group_;
  bool ok_ = false;
  int exitCode_ = kExitDone;
};

// The line that follows a failure on stderr, when its code calls for one
// (what to do next); empty otherwise.
std::string FollowUp(long code, const std::string& text);

}  // namespace zqcli

#endif  // ZQGROUPS_CLI_CLI_SUPPORT_H_

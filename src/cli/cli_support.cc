/*
 * Shared support for the zqgroups subcommands: it maps library status codes to exit codes, prints
 * results as text or JSON, applies the global options to library handles, and establishes the
 * requester for changes. Output writes JSON to stdout under --json and plain text otherwise, and
 * failures always go to stderr with a follow-up hint for an unsettled change request. Prepare
 * applies the timeouts and the domain to a handle. ChangeSession then runs Prepare, names the
 * group, authenticates and switches on dry run, in that order, and sets ok_ only when every step
 * succeeds. Credentials come from a key file, environment variables, a password file or a prompt
 * on the terminal.
 */
#include "cli/cli_support.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace zqcli {
namespace {

// rfind starting at position 0 can only match at index 0, so this is a prefix test that never
// scans the rest of the text.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// N of 30106 "The outcome of change request N is not known yet; it will be
// settled.", or 0.
long UnsettledRequest(long code, const std::string& text) {
  constexpr const char* kPrefix = "The outcome of change request ";
  if (code != 30106 || !StartsWith(text, kPrefix)) return 0;
  // atol reads the leading digits after the prefix and stops at the first non-digit, so "...change
  // request 42 is not..." gives 42. A missing or malformed number gives 0 or a negative value,
  // which the next line turns into 0.
  const long number = std::atol(text.c_str() + std::char_traits<char>::length(kPrefix));
  return number > 0 ? number : 0;
}

// Reads a line from the terminal without echoing it.
bool PromptPassword(const std::string& user, std::string* password) {
  // The terminal is opened directly, so the prompt works even when stdin or stdout are redirected.
  // When there is no terminal this returns false, and ReadPassword then reports that no password
  // source exists.
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return false;
  // Echo goes off before the prompt shows, so nothing typed after it is
  // echoed or thrown away.
  termios saved{};
  // When the descriptor is not a terminal, tcgetattr fails and the prompt still runs, with echo
  // left unchanged.
  const bool terminal = tcgetattr(tty, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    // Only ECHO is cleared; canonical line mode stays on, so each read returns once the user
    // presses Enter.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(tty, TCSANOW, &quiet);
  }
  const std::string prompt = "Password for " + user + ": ";
  [[maybe_unused]] ssize_t ignored = write(tty, prompt.data(), prompt.size());
  password->clear();
  // Bytes are read one at a time until a newline, a carriage return, end of file or an error; the
  // terminator itself is not stored.
  char c = 0;
  while (read(tty, &c, 1) == 1 && c != '\n' && c != '\r') *password += c;
  // The saved settings are restored straight after reading, so the terminal is not left without
  // echo.
  if (terminal) tcsetattr(tty, TCSANOW, &saved);
  // The Enter the user typed was not echoed, so a newline is written to move past the prompt line.
  ignored = write(tty, "\n", 1);
  close(tty);
  return true;
}

// The first line of `path`, the secret `what` names; false with `problem`
// when it cannot be read.
bool ReadFirstLine(const std::string& path, const std::string& what, std::string* line, std::string* problem) {
  std::ifstream in(path);
  if (!in) {
    *problem = "cannot read the " + what + " file " + path;
    return false;
  }
  // Only the first line is kept, and a trailing CR from a CRLF file is stripped next. An empty
  // file still returns true.
  std::getline(in, *line);
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// The requester's integrity key, from --integrity-key-file or
// ZQGROUPS_INTEGRITY_KEY; false when neither gives one (`problem` says why
// when one was named and could not be read).
bool ReadIntegrityKey(const Options& options, std::string* key, std::string* problem) {
  // A named key file wins over the environment variable. If that file cannot be read, the failure
  // comes back in problem; an unset variable instead returns false with problem left empty, and
  // Authenticate relies on that difference.
  if (!options.integrityKeyFile.empty()) return ReadFirstLine(options.integrityKeyFile, "integrity key", key, problem);
  const char* env = std::getenv("ZQGROUPS_INTEGRITY_KEY");
  // An empty variable counts as unset.
  if (env == nullptr || *env == '\0') return false;
  *key = env;
  return true;
}

// Sources are tried in order: the password file, then ZQGROUPS_PASSWORD, then a terminal prompt,
// and the first one present is used. Unlike the integrity key variable, a ZQGROUPS_PASSWORD that
// is set but empty is accepted as an empty password.
bool ReadPassword(const Options& options, std::string* password, std::string* problem) {
  if (!options.passwordFile.empty()) return ReadFirstLine(options.passwordFile, "password", password, problem);
  if (const char* env = std::getenv("ZQGROUPS_PASSWORD"); env != nullptr) {
    *password = env;
    return true;
  }
  if (PromptPassword(options.user, password)) return true;
  *problem = "no password: give --password-file, set ZQGROUPS_PASSWORD or run on a terminal";
  return false;
}

}  // namespace

std::string Utf8(const WString& text) { return zqgroups::ToUtf8(text); }
WString Wide(const std::string& text) { return zqgroups::FromUtf8(text); }

int ExitCodeFor(long code, const std::string& text) {
  // Code 1 is the library's success status, the same one Status(1, "Success") reports.
  if (code == 1) return kExitDone;
  switch (code) {
    case 30004: case 30005: case 30012: case 30013: case 30015: case 30018: case 30019:
    case 30034: case 30037: case 30038: case 30039: case 30040: case 30048: case 30103:
      return kExitNotFound;
    case 4: case 30016: case 30021: case 30046: case 30047: case 30049:
      return kExitUsage;
    case 30006: case 30041:
      return kExitDirectory;
    case 30100: case 30101: case 30102: case 30104: case 30106:
      return kExitServer;
    case 30105:  // the requester is not allowed to the client
      return kExitRefused;
    case 30042:
      // The same code leads to different exits: text starting with "Incomplete reply" counts as a
      // server failure, and anything else as a directory failure.
      return StartsWith(text, "Incomplete reply") ? kExitServer : kExitDirectory;
    default:
      break;
  }
  if (code >= 80 && code <= 100) return kExitDirectory;       // libldap's client codes
  if (code >= 10000 && code < 12000) return kExitServer;      // socket errors
  // Any code not matched above counts as a refusal.
  return kExitRefused;
}

Json Status(long code, const std::string& text) { return Json{{"code", code}, {"text", text}}; }

// Under --json only the document is printed and text is ignored. Otherwise empty text prints
// nothing, and a newline is added only when the text lacks one.
void Output::Print(const Json& document, const std::string& text) const {
  if (options_.json) {
    std::cout << document.dump(2) << "\n";
  } else if (!text.empty()) {
    std::cout << text << (text.back() == '\n' ? "" : "\n");
  }
}

void Output::List(const std::string& key, const std::vector<std::string>& names,
                  const std::vector<std::string>& details, const std::string& detailHeader) const {
  if (options_.json) {
    Json items = Json::array();
    // details is indexed by the same positions as names. With no details the JSON entries are bare
    // strings; with details each entry is an object keyed "name" and detailHeader.
    for (size_t i = 0; i < names.size(); ++i) {
      if (details.empty()) {
        items.push_back(names[i]);
      } else {
        items.push_back(Json{{"name", names[i]}, {detailHeader, details[i]}});
      }
    }
    std::cout << Json{{key, items}, {"status", Status(1, "Success")}}.dump(2) << "\n";
    return;
  }
  // Piped output drops the detail column, so scripts get exactly one name per line.
  if (!isatty(STDOUT_FILENO) || details.empty()) {
    for (const std::string& n : names) std::cout << n << "\n";
    return;
  }
  Table(names, details, detailHeader);
}

void Output::Table(const std::vector<std::string>& names, const std::vector<std::string>& details,
                   const std::string& detailHeader) const {
  // The name column is at least 4 wide, the width of the NAME heading. For example, names "ab" and
  // "ENGINEERING" give a width of 11, followed by two spaces before the detail column.
  size_t width = 4;
  for (const std::string& n : names) width = std::max(width, n.size());
  std::string header = detailHeader;
  // The detail heading is shown in upper case, so "role" becomes "ROLE".
  std::transform(header.begin(), header.end(), header.begin(), ::toupper);
  std::printf("%-*s  %s\n", static_cast<int>(width), "NAME", header.c_str());
  for (size_t i = 0; i < names.size(); ++i) {
    std::printf("%-*s  %s\n", static_cast<int>(width), names[i].c_str(), details[i].c_str());
  }
}

int Output::Fail(long code, const std::string& text) const {
  if (options_.json) {
    Json document{{"status", Status(code, text)}};
    // An unsettled change request also gets its number under "request", so a script can follow it
    // up.
    if (const long number = UnsettledRequest(code, text); number > 0) document["request"] = number;
    std::cout << document.dump(2) << "\n";
  }
  // The stderr line is written in both modes and is followed by FollowUp's hint, if there is one.
  std::cerr << "zqgroups: " << text << " (code " << code << ")\n" << FollowUp(code, text);
  return ExitCodeFor(code, text);
}

std::string FollowUp(long code, const std::string& text) {
  // For example, code 30106 with text starting "The outcome of change request 7 " yields "ask
  // again with 'zqgroups request 7'".
  if (const long number = UnsettledRequest(code, text); number > 0) {
    return "the server will settle it: ask again with 'zqgroups request " + std::to_string(number) +
           "'\n";
  }
  return "";
}

void Output::Progress(const std::string& text) const {
  // The carriage return and erase-line sequence make each call overwrite the previous progress
  // text. No newline is written, and nothing at all when stderr is redirected.
  if (isatty(STDERR_FILENO)) std::cerr << "\r\033[K" << text << std::flush;
}

void Output::EndProgress() const {
  // Wipes the progress line so that later stderr output starts on a clean line.
  if (isatty(STDERR_FILENO)) std::cerr << "\r\033[K" << std::flush;
}

// Shared by both Prepare overloads. Handle only needs the timeout, domain and error-status methods
// used here, all called on a const reference.
template <typename Handle>
static bool PrepareHandle(const Handle& handle, const Options& options, const Output& out,
                          int* exitCode) {
  if (options.timeoutSeconds > 0) {
    const long seconds = static_cast<long>(options.timeoutSeconds);
    // The fractional part becomes microseconds by truncation, so 2.5 gives 2 and 500000. The same
    // limit is applied to both searching and connecting.
    const long micro = static_cast<long>((options.timeoutSeconds - seconds) * 1e6);
    handle.SetSearchTimeOut(seconds, micro);
    handle.SetConnectTimeOut(seconds, micro);
  }
  // SetDomain is tried only when a domain was given. Any status other than 1 prints the failure,
  // and the exit code Fail chooses is stored in exitCode.
  if (!options.domain.empty() && handle.SetDomain(Wide(options.domain)) != 1) {
    *exitCode = out.Fail(handle.GetErrorStatusCode(), Utf8(handle.GetErrorStatusText()));
    return false;
  }
  return true;
}

bool Prepare(const CZQGroupUM& group, const Options& options, const Output& out, int* exitCode) {
  return PrepareHandle(group, options, out, exitCode);
}

bool Prepare(const CZQWorkerUM& worker, const Options& options, const Output& out, int* exitCode) {
  return PrepareHandle(worker, options, out, exitCode);
}

namespace {

bool Authenticate(const CZQGroupUM& group, const Options& options, const Output& out,
                  int* exitCode) {
  if (options.user.empty()) {
    std::cerr << "zqgroups: a change needs the requester: --as USER\n";
    *exitCode = kExitUsage;
    return false;
  }
  // This is checked before any credential is read, so the user is never prompted when the key was
  // given on the command line.
  if (!options.integrityKey.empty()) {
    std::cerr << "zqgroups: an integrity key on the command line is visible to every local user: give "
                 "--integrity-key-file FILE or set ZQGROUPS_INTEGRITY_KEY\n";
    *exitCode = kExitUsage;
    return false;
  }
  std::string key, problem;
  // The integrity key is preferred. A password is used only when no key is configured at all
  // (false with problem empty), and it goes to SetAccess in the key's place. A named key file that
  // cannot be read stops here without trying a password.
  if (!ReadIntegrityKey(options, &key, &problem) &&
      (!problem.empty() || !ReadPassword(options, &key, &problem))) {
    std::cerr << "zqgroups: " << problem << "\n";
    *exitCode = kExitUsage;
    return false;
  }
  if (group.SetAccess(Wide(options.user), Wide(key)) == 1) return true;
  long code = group.GetErrorStatusCode();
  std::string text = Utf8(group.GetErrorStatusText());
  // If SetAccess fails but still reports status 1 or gives no text, a generic refusal is used so
  // the message never ends in an empty reason.
  if (code == 1 || text.empty()) {
    code = 30000;
    text = "Username/Password combination is not valid.";
  }
  out.Fail(code, "access refused for " + options.user + ": " + text);
  *exitCode = kExitRefused;
  return false;
}

}  // namespace

// The steps run in order, and the first failure returns with ok_ still false and exitCode_ set.
// Dry run is switched on only after authentication succeeds.
ChangeSession::ChangeSession(const std::string& groupName, const Options& options, const Output& out) {
  if (!Prepare(group_, options, out, &exitCode_)) return;
  if (!groupName.empty()) group_.SetGroupNameOnly(Wide(groupName));
  if (!Authenticate(group_, options, out, &exitCode_)) return;
  group_.SetDryRun(options.dryRun);
  ok_ = true;
}

}  // namespace zqcli

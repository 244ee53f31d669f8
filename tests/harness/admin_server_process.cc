/*
 * Runs zqadmind as a child process with a private temporary directory that holds its password file
 * and its log. Start creates that directory once, forks and execs the binary with its output
 * appended to the log, then polls the log for the listening message. Stop and Kill reap the child
 * and reset pid_ to -1, which every later call checks first. The destructor kills any child that
 * is still running and removes the directory.
 */
#include "admin_server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zqtest {
namespace {

// Its pass at start, before it listens, may have much to finish.
constexpr auto kReadyDeadline = std::chrono::seconds(60);
// How long Stop waits after SIGTERM before it falls back to SIGKILL.
constexpr auto kStopDeadline = std::chrono::seconds(20);

}  // namespace

// The macro must expand to a string, supplied when this file is compiled.
std::string AdminServerBinary() { return ZQ_ADMIN_SERVER_BINARY; }

AdminServerProcess::AdminServerProcess(AdminServerOptions options) : options_(std::move(options)) {}

AdminServerProcess::~AdminServerProcess() {
  Kill();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool AdminServerProcess::Start(std::string* error) {
  // The directory and password file are made only on the first Start, so a restart reuses them and
  // keeps appending to the same log.
  if (dir_.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zq-admind-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is a mutable string.
    if (mkdtemp(pattern.data()) == nullptr) {
      *error = "cannot create a directory for zqadmind";
      return false;
    }
    dir_ = pattern;
    // A secret: its owner's only.
    const int fd = open((dir_ + "/secret").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string secret = options_.password + "\n";
    // A short write fails just like a failed open.
    const bool written = fd >= 0 && write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
    if (fd >= 0) close(fd);
    if (!written) {
      *error = "cannot write zqadmind's password file";
      return false;
    }
  }
  std::vector<std::string> argv = {options_.binary.empty() ? AdminServerBinary() : options_.binary, "--listen",
                                   options_.listen,       "--ldap-uri",
                                   options_.ldapUris,     "--bind-dn",
                                   options_.bindDN,       "--bind-password-file",
                                   dir_ + "/secret"};
  argv.insert(argv.end(), options_.extraArguments.begin(), options_.extraArguments.end());
  const std::string log = dir_ + "/zqadmind.log";
  // The log's size before this start. The readiness check searches only the text written after it,
  // so a restart ignores the previous run's listening line. For example, with a 500-byte log, find
  // starts at offset 500.
  const auto logged = std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0;
  pid_ = fork();
  // In the child, stdout and stderr go to the log. If execv fails, the child exits with 127, which
  // the parent sees as an exit during start-up.
  if (pid_ == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + kReadyDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Log().find("listening on", logged) != std::string::npos) return true;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs. A return equal to pid_ means it has
    // exited and is reaped, so pid_ must not be signalled again.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *error = "zqadmind exited during start-up:\n" + Log();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  *error = "zqadmind did not start listening in time:\n" + Log();
  return false;
}

int AdminServerProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopDeadline;
  int status = 0;
  // The loop ends once waitpid returns anything other than 0, that is, the reaped pid or an error.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      Kill();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  // A death by signal reports -1, the same as a forced kill.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void AdminServerProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // The blocking wait reaps the child so that no zombie is left.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string AdminServerProcess::Log() const {
  std::ifstream in(dir_ + "/zqadmind.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace zqtest

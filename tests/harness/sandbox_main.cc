// zq-sandbox: a whole zqgroups system on loopback - a real slapd serving an
// organisation and the real administration server (ldapadm) applying
// changes to it - for the duration of one command.
// Run it under netns-run so the library's host names reach the sandbox.
//
// usage: zq-sandbox [--ldif FILE]... -- COMMAND [ARG...]
// Without --ldif the fixture organisation is served. Exits with the
// command's exit status.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "admin_server_process.h"
#include "directory_environment.h"
#include "slapd_server.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: zq-sandbox [--ldif FILE]... -- COMMAND [ARG...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zqtest::SlapdOptions options{zqtest::kDirectoryAddress, zqtest::kLdapPort, {}};
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--ldif") != 0 || i + 1 >= argc) return Usage();
    options.ldifFiles.push_back(argv[++i]);
  }
  if (i + 1 >= argc) return Usage();
  if (options.ldifFiles.empty()) {
    options.ldifFiles.push_back(zqtest::FixturePath("organisation.ldif"));
  }
  zqtest::SlapdServer slapd(options);
  std::string error;
  if (!slapd.Start(&error)) {
    std::fprintf(stderr, "zq-sandbox: %s\n", error.c_str());
    return 1;
  }
  zqtest::AdminServerProcess admin;
  if (!admin.Start(&error)) {
    std::fprintf(stderr, "zq-sandbox: %s\n", error.c_str());
    return 1;
  }
  // The command gets the terminal's signals; the sandbox outlives it.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    execvp(argv[i + 1], argv + i + 1);
    std::perror("zq-sandbox: exec");
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (admin.Stop() != 0) std::fprintf(stderr, "zq-sandbox: zqadmind did not stop cleanly\n");
  slapd.Stop();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// zq-sandbox: serves a directory organisation with a real slapd, and a
// stand-in administration server (ldapadm) that accepts every request, runs
// a command against them, then stops both and lists the requests received.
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

#include "directory_environment.h"
#include "fake_admin_server.h"
#include "slapd_server.h"

int main(int argc, char** argv) {
  zqtest::SlapdOptions options{zqtest::kDirectoryAddress, zqtest::kLdapPort, {}};
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--ldif") == 0 && i + 1 < argc) {
      options.ldifFiles.push_back(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: zq-sandbox [--ldif FILE]... -- COMMAND [ARG...]\n");
      return 2;
    }
  }
  if (i + 1 >= argc) {
    std::fprintf(stderr, "usage: zq-sandbox [--ldif FILE]... -- COMMAND [ARG...]\n");
    return 2;
  }
  if (options.ldifFiles.empty()) {
    options.ldifFiles.push_back(zqtest::FixturePath("organisation.ldif"));
  }
  zqtest::SlapdServer slapd(options);
  std::string error;
  if (!slapd.Start(&error)) {
    std::fprintf(stderr, "zq-sandbox: %s\n", error.c_str());
    return 1;
  }
  zqtest::FakeAdminServer admin;
  if (!admin.Start("127.0.0.7", 60660, &error)) {
    std::fprintf(stderr, "zq-sandbox: %s\n", error.c_str());
    return 1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[i + 1], argv + i + 1);
    std::perror("zq-sandbox: exec");
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  slapd.Stop();
  for (const std::string& record : admin.Records()) {
    std::fprintf(stderr, "zq-sandbox: the administration server received %s\n", record.c_str());
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

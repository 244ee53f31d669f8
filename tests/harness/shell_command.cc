/*
 * Runs a shell command through popen, collects everything it writes to stdout, and reports its
 * exit code.
 */
#include "shell_command.h"

#include <sys/wait.h>

#include <cstdio>

namespace zqtest {

CommandRun RunCommand(const std::string& command) {
  CommandRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) run.output.append(buffer, n);
  const int status = pclose(pipe);
  // A command ended by a signal gives -1, as does one that popen could not start.
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace zqtest

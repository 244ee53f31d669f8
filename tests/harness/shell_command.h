// A shell command run to its end, for the tests that run programs as a
// user or an operator would.
#ifndef ZQGROUPS_TESTS_HARNESS_SHELL_COMMAND_H_
#define ZQGROUPS_TESTS_HARNESS_SHELL_COMMAND_H_

#include <string>

namespace zqtest {

struct CommandRun {
  int exit = -1;       // -1: it did not exit (a signal) or could not start
  std::string output;  // its stdout (redirect stderr in `command` to keep it)
};

// Runs `command` with /bin/sh and waits for it.
CommandRun RunCommand(const std::string& command);

}  // namespace zqtest

#endif  // ZQGROUPS_TESTS_HARNESS_SHELL_COMMAND_H_

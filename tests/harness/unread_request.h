// A wait on a stopped (SIGSTOP) server: it cannot be asked, so the kernel's
// table of the test's network namespace is read instead.
#pragma once

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace zqtest {

// Waits, up to `deadline`, until a connection accepted on 127.0.0.1:`port`
// holds bytes its server has not read: a request sent to a server that is
// frozen. False at the deadline.
inline bool WaitForUnreadRequest(int port,
                                 std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  char local[16];
  std::snprintf(local, sizeof(local), "0100007F:%04X", port);
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, address, remote, state, queues;
      fields >> slot >> address >> remote >> state >> queues;
      const size_t colon = queues.find(':');
      if (address == local && state == "01" && colon != std::string::npos &&
          std::stoul(queues.substr(colon + 1), nullptr, 16) > 0) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace zqtest

// A listening TCP socket served on a thread of its own, for the harness's
// stand-in servers.
#ifndef ZQGROUPS_TESTS_HARNESS_SERVER_THREAD_H_
#define ZQGROUPS_TESTS_HARNESS_SERVER_THREAD_H_

#include <functional>
#include <string>
#include <thread>

namespace zqtest {

// A listening TCP socket on address:port, or -1 with `error` set.
int ListenOn(const std::string& address, int port, std::string* error);

class ServerThread {
 public:
  // Gets the listening socket and a descriptor that becomes readable when
  // the server is to stop; returns once it has.
  using Serve = std::function<void(int listenFd, int stopFd)>;

  ServerThread() = default;
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;
  // Signals the stop, waits for the thread and closes the sockets.
  ~ServerThread();

  bool Start(const std::string& address, int port, Serve serve, std::string* error);

 private:
  int listenFd_ = -1;
  int stopFds_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace zqtest

#endif  // ZQGROUPS_TESTS_HARNESS_SERVER_THREAD_H_

// Listener: accepts clients, gathers each one's record, and hands complete
// records to a pool of workers that apply them and answer.
//
// One thread reads every connection without blocking, so a silent or slow
// client holds nothing but its socket until its deadline drops it; each
// worker owns one RequestHandler (one directory connection).
#ifndef ZQGROUPS_SERVER_LISTENER_H_
#define ZQGROUPS_SERVER_LISTENER_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/server_config.h"

namespace zqgroups::server {

class RequestHandler;

// An open socket; closed when destroyed.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();
  int get() const { return fd_; }
  int Release();

 private:
  int fd_ = -1;
};

class Listener {
 public:
  using HandlerFactory = std::function<std::unique_ptr<RequestHandler>()>;
  // `log` takes one line per request; it may be called from any thread.
  using Log = std::function<void(const std::string& line)>;

  Listener(const ServerConfig& config, HandlerFactory factory, Log log);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Binds and listens. False with `error` when it cannot.
  bool Open(std::string* error);
  // Serves until Stop(); then answers what was already received, and
  // returns once every worker has finished.
  void Run();
  // Safe from a signal handler.
  void Stop();

 private:
  struct Connection;
  struct Job {
    Socket socket;
    std::string peer;
    std::string record;
  };

  void Accept(std::vector<std::unique_ptr<Connection>>* connections);
  // Reads what `c` has sent; true when it is done with (handed on or dropped).
  bool Read(Connection* c, long long now);
  void Enqueue(Connection* c);
  void Work();

  const ServerConfig config_;
  HandlerFactory factory_;
  Log log_;
  Socket listen_;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace zqgroups::server

#endif  // ZQGROUPS_SERVER_LISTENER_H_

// A scripted administration server: records every request it receives and
// answers each connection with the next scripted reply.
#ifndef ZQGROUPS_TESTS_HARNESS_FAKE_ADMIN_SERVER_H_
#define ZQGROUPS_TESTS_HARNESS_FAKE_ADMIN_SERVER_H_

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "server_thread.h"

namespace zqtest {

struct AdminReply {
  // Written one after another, with a pause between them so that each
  // arrives as a separate segment.
  std::vector<std::string> chunks;
  // After the chunks: close the connection, or keep it open and silent.
  bool hang = false;

  static AdminReply Line(std::string text) { return {{std::move(text)}, false}; }
  static AdminReply Chunks(std::vector<std::string> chunks) { return {std::move(chunks), false}; }
  static AdminReply CloseWithoutReply() { return {{}, false}; }
  static AdminReply NeverAnswer() { return {{}, true}; }
};

class FakeAdminServer {
 public:
  FakeAdminServer() = default;
  FakeAdminServer(const FakeAdminServer&) = delete;
  FakeAdminServer& operator=(const FakeAdminServer&) = delete;

  bool Start(const std::string& address, int port, std::string* error);

  // Replies for the next connections, in order; once they are used up every
  // connection gets the answer "1,1,Request accepted.".
  void Script(std::vector<AdminReply> replies);

  // Every request received so far, in order.
  std::vector<std::string> Records();

 private:
  void Serve(int listenFd, int stopFd);
  AdminReply NextReply();

  std::mutex mutex_;
  std::deque<AdminReply> script_;
  AdminReply fallback_ = AdminReply::Line("1,1,Request accepted.");
  std::vector<std::string> records_;
  // Connections kept open without an answer; closed after the thread stops.
  struct OpenConnections {
    ~OpenConnections();
    std::vector<int> fds;
  } hanging_;
  ServerThread thread_;  // last: stops before the members it uses go
};

// Listens with a full accept queue: new connections are never completed,
// so connecting to it times out.
class UnansweredListener {
 public:
  UnansweredListener() = default;
  UnansweredListener(const UnansweredListener&) = delete;
  UnansweredListener& operator=(const UnansweredListener&) = delete;
  ~UnansweredListener();

  bool Start(const std::string& address, int port, std::string* error);

 private:
  std::vector<int> fds_;
};

}  // namespace zqtest

#endif  // ZQGROUPS_TESTS_HARNESS_FAKE_ADMIN_SERVER_H_

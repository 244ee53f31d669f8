/*
 * Provides a scripted fake administration server and a listener whose connections never complete.
 * FakeAdminServer::Serve runs on its ServerThread and handles one connection at a time. It reads
 * the request until the client pauses, stores it, sends the next scripted reply (or the fallback)
 * and then closes the connection or keeps it open. The test thread reaches script_ and records_
 * through Script and Records, so every access holds mutex_.
 */
#include "fake_admin_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "server_thread.h"

namespace zqtest {
namespace {

// The first read waits up to 5 s for the client to begin. After any bytes arrive, 30 ms of silence
// ends the record.
constexpr int kFirstBytesWaitMs = 5000;
constexpr int kRestOfRecordWaitMs = 30;
constexpr auto kChunkPause = std::chrono::milliseconds(60);

// Reads what the client sends: records carry no terminator, so the request
// ends when the client pauses.
std::string ReadRecord(int fd) {
  std::string record;
  int wait = kFirstBytesWaitMs;
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    // A timeout and a poll error both end the record. A client that sends nothing for 5 s yields
    // an empty record.
    if (poll(&entry, 1, wait) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    record.append(buffer, static_cast<size_t>(n));
    wait = kRestOfRecordWaitMs;
  }
  return record;
}

}  // namespace

FakeAdminServer::OpenConnections::~OpenConnections() {
  for (int fd : fds) close(fd);
}

bool FakeAdminServer::Start(const std::string& address, int port, std::string* error) {
  return thread_.Start(
      address, port, [this](int listenFd, int stopFd) { Serve(listenFd, stopFd); }, error);
}

void FakeAdminServer::Script(std::vector<AdminReply> replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces any scripted replies that were not used yet.
  script_.assign(replies.begin(), replies.end());
}

std::vector<std::string> FakeAdminServer::Records() {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

AdminReply FakeAdminServer::NextReply() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (script_.empty()) return fallback_;
  AdminReply reply = std::move(script_.front());
  script_.pop_front();
  return reply;
}

void FakeAdminServer::Serve(int listenFd, int stopFd) {
  for (;;) {
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop request wins over a pending connection.
    if (fds[0].revents != 0) return;
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const std::string record = ReadRecord(fd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(record);
    }
    // The record is stored before the reply is sent, so a client that gets its answer can already
    // see its request in Records.
    const AdminReply reply = NextReply();
    for (size_t i = 0; i < reply.chunks.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(kChunkPause);
      (void)!send(fd, reply.chunks[i].data(), reply.chunks[i].size(), MSG_NOSIGNAL);
    }
    if (reply.hang) {
      // Only this thread adds to hanging_, and the descriptors are closed when it is destroyed,
      // after thread_ has stopped.
      hanging_.fds.push_back(fd);
    } else {
      close(fd);
    }
  }
}

UnansweredListener::~UnansweredListener() {
  for (int fd : fds_) close(fd);
}

bool UnansweredListener::Start(const std::string& address, int port, std::string* error) {
  const int listener = ListenOn(address, port, error);
  if (listener < 0) return false;
  fds_.push_back(listener);
  // A backlog of 0 holds one connection; two fill it.
  listen(listener, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &target.sin_addr);
  for (int i = 0; i < 2; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The non-blocking connect returns at once, and the kernel completes the handshakes in the
    // background.
    connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target));
    fds_.push_back(fd);
  }
  // Let both handshakes complete before the library connects.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return true;
}

}  // namespace zqtest

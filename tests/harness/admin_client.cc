/*
 * Opens a plain TCP connection to the administration server, sends one request as a series of
 * writes and collects the whole reply. ConnectToAdminServer supplies the socket, and SendRecord
 * half-closes it after the last segment so that the server sees the end of input, then reads until
 * the server closes.
 */
#include "admin_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace zqtest {

int ConnectToAdminServer() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(60660);
  inet_pton(AF_INET, "127.0.0.7", &address.sin_addr);
  // A failed socket() and a refused connection both give -1, and a socket that was created is
  // closed first.
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

std::string SendRecord(const std::vector<std::string>& segments, int pauseMs) {
  const int fd = ConnectToAdminServer();
  if (fd < 0) return "connect failed";
  const int noDelay = 1;
  // Turning off Nagle's algorithm lets each segment leave at once instead of being merged with the
  // next.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0 && pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    send(fd, segments[i].data(), segments[i].size(), MSG_NOSIGNAL);
  }
  // Half-closing marks the request as complete while the reply can still be read.
  shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) reply.append(buffer, n);
  close(fd);
  return reply;
}

}  // namespace zqtest

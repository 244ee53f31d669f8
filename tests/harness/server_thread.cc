/*
 * Opens a listening IPv4 TCP socket and runs a caller's serve function on a thread of its own,
 * passing it the listening descriptor and the read end of a pipe. The destructor writes one byte
 * to the pipe's write end so the serve function sees its stop descriptor become readable, joins
 * the thread, then closes all three descriptors.
 */
#include "server_thread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zqtest {

int ListenOn(const std::string& address, int port, std::string* error) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  // A failure of socket, bind or listen reports errno's text with the address and port, and the
  // socket is closed so nothing leaks; up to 16 connections may wait to be accepted.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
      listen(fd, 16) != 0) {
    *error =
        "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

ServerThread::~ServerThread() {
  if (thread_.joinable()) {
    const char stop = 'x';
    (void)!write(stopFds_[1], &stop, 1);
    thread_.join();
  }
  // Descriptors still at -1, because Start was never called or failed early, are skipped.
  for (int fd : {listenFd_, stopFds_[0], stopFds_[1]}) {
    if (fd >= 0) close(fd);
  }
}

bool ServerThread::Start(const std::string& address, int port, Serve serve, std::string* error) {
  listenFd_ = ListenOn(address, port, error);
  if (listenFd_ < 0) return false;
  if (pipe2(stopFds_, O_CLOEXEC) != 0) {
    *error = "cannot create a pipe";
    return false;
  }
  thread_ = std::thread([serve = std::move(serve), listenFd = listenFd_, stopFd = stopFds_[0]] {
    serve(listenFd, stopFd);
  });
  return true;
}

}  // namespace zqtest

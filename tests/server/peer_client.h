// A raw client of zqadmind from a chosen loopback address (127.0.0.0/8 is
// all on loopback in the test namespace), over TCP or TLS: records as any
// host could send them.
#ifndef ZQGROUPS_TESTS_SERVER_PEER_CLIENT_H_
#define ZQGROUPS_TESTS_SERVER_PEER_CLIENT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tls/tls.h"

namespace zqtest {

// A socket bound to `source` and connected to `host:port`, or -1. The
// caller closes it.
inline int ConnectFrom(const std::string& source, const std::string& host, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &remote.sin_addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Sends `record` from `source` to `host:port` - over TLS when `tls` is set,
// the server's certificate checked to name `serverName` - and returns the
// reply, or "connect failed", or "TLS failed: ...".
inline std::string SendFrom(const std::string& source, const std::string& host, int port, const std::string& record,
                            const zqgroups::tls::Context& tls = nullptr, const std::string& serverName = "ldapadm") {
  const int fd = ConnectFrom(source, host, port);
  if (fd < 0) return "connect failed";
  std::string reply;
  if (tls) {
    bool timedOut = false;
    std::string error;
    zqgroups::tls::Connection ssl = zqgroups::tls::Connect(tls, fd, serverName, 10000, &timedOut, &error);
    if (!ssl) {
      close(fd);
      return "TLS failed: " + error;
    }
    zqgroups::tls::WriteAll(ssl.get(), fd, record, 10000);
    char buffer[4096];
    size_t received = 0;
    while (zqgroups::tls::Receive(ssl.get(), fd, buffer, sizeof(buffer), 15000, &received) == 0 && received > 0) {
      reply.append(buffer, received);
    }
  } else {
    send(fd, record.data(), record.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    timeval wait{15, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

}  // namespace zqtest

#endif  // ZQGROUPS_TESTS_SERVER_PEER_CLIENT_H_

/*
 * Binds a non-blocking Unix datagram socket to an abstract address and reads out whatever
 * datagrams have queued on it. ReportField then picks one quoted field out of a report's text.
 */
#include "usage_sink.h"

#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace zqtest {
namespace {

constexpr char kDestination[] = "/KESTRA/ZQI/IDM/ZQGROUPS/MSG";

}  // namespace

UsageSink::UsageSink() {
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zero byte that address{} leaves at the start of sun_path makes the address abstract. The
  // length covers that byte plus the name without a terminator, which adds up to
  // sizeof(kDestination).
  std::memcpy(address.sun_path + 1, kDestination, sizeof(kDestination) - 1);
  const socklen_t length = offsetof(sockaddr_un, sun_path) + sizeof(kDestination);
  // When bind fails, as when another socket already holds the name, fd_ goes back to -1 and ok()
  // is false.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

UsageSink::~UsageSink() {
  if (fd_ >= 0) close(fd_);
}

std::vector<std::string> UsageSink::Drain() {
  std::vector<std::string> reports;
  char buffer[8192];
  for (;;) {
    const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    // Because the socket is non-blocking, recv fails once the queue is empty and the loop stops;
    // with fd_ at -1 it fails at once.
    if (n < 0) break;
    reports.emplace_back(buffer, static_cast<size_t>(n));
  }
  return reports;
}

std::string ReportField(const std::string& report, const std::string& field) {
  // A field matches only at the start of the report or after a space. The value ends at the next
  // space followed by a quote: for field user in a="1 " user="bob ", the result is bob.
  const std::string key = " " + field + "=\"";
  size_t start = report.find(key);
  if (start == std::string::npos) {
    if (report.rfind(field + "=\"", 0) != 0) return "";
    start = 0;
  } else {
    ++start;
  }
  start += field.size() + 2;
  const size_t end = report.find(" \"", start);
  return report.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace zqtest

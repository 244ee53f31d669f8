/*
 * Implements Env for POSIX systems with Linux facilities (/proc/self/exe, abstract Unix sockets,
 * secure_getenv, dup3). Module versions are read from the file in place through FileByteSource and
 * ReadPackageVersion. TCP sockets are created non-blocking, and every wait in Connect, Send and
 * Receive goes through WaitFor, which bounds it with poll. Socket and resolver errors are returned
 * as Windows Sockets numbers, mostly through WindowsSocketsError. Default hands out one PosixEnv
 * created on first use.
 */
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/elf_note.h"
#include "platform/env.h"

namespace zqgroups {
namespace {

// Reads a module file in place.
class FileByteSource final : public ByteSource {
 public:
  explicit FileByteSource(int fd) : fd_(fd) {}

  // Uses pread, so the file offset is never moved. It repeats until every byte is copied; end of
  // file or any error other than EINTR gives false, so a request past the end fails.
  bool Read(uint64_t offset, uint64_t length, void* out) const override {
    auto* bytes = static_cast<char*>(out);
    while (length > 0) {
      const ssize_t n = pread(fd_, bytes, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes += n;
      offset += static_cast<uint64_t>(n);
      length -= static_cast<uint64_t>(n);
    }
    return true;
  }

 private:
  // Not owned; ReadModuleVersion opens and closes it.
  int fd_;
};

class PosixEnv final : public Env {
 public:
  int64_t NowSeconds() override { return static_cast<int64_t>(std::time(nullptr)); }

  void SleepForMilliseconds(long milliseconds) override {
    if (milliseconds <= 0) return;
    // Example: 1500 ms gives {1 s, 500000000 ns}.
    timespec remaining{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    // nanosleep writes the unslept time back into `remaining`, so an interrupted sleep resumes
    // only for the rest.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
  }

  bool HostName(std::string* name) override {
    // The zeroed buffer and the size minus one keep the last byte NUL even if gethostname
    // truncates without terminating.
    char buffer[256] = {};
    if (gethostname(buffer, sizeof(buffer) - 1) != 0) return false;
    *name = buffer;
    return true;
  }

  bool ExecutablePath(std::string* path) override {
    char buffer[PATH_MAX];
    // readlink does not terminate the text, and a result that fills the buffer may be truncated,
    // so it is rejected.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof(buffer))) return false;
    path->assign(buffer, static_cast<size_t>(n));
    return true;
  }

  bool ModulePath(const void* address, std::string* path) override {
    Dl_info info{};
    // dladdr gives 0 when the address lies in no loaded module.
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
      return false;
    }
    // The main executable may be reported by its name as started.
    char resolved[PATH_MAX];
    *path = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
    return true;
  }

  ModuleVersion ReadModuleVersion(const std::string& path, std::string* version) override {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ModuleVersion::kUnreadable;
    struct stat info {};
    // Stays kUnreadable when fstat fails or the file is empty. A damaged or non-ELF file counts as
    // kNotFound, not kUnreadable.
    ModuleVersion result = ModuleVersion::kUnreadable;
    if (fstat(fd, &info) == 0 && info.st_size > 0) {
      result = ReadPackageVersion(FileByteSource(fd), version) ? ModuleVersion::kFound
                                                               : ModuleVersion::kNotFound;
    }
    close(fd);
    return result;
  }

  bool LogonName(std::string* name) override;
  bool Variable(const char* name, std::string* value) override;
  FileRead ReadSmallFile(const std::string& path, size_t limit, std::string* contents) override;
  int CreateTcpSocket(int* socket) override;
  int ResolveHost(const std::string& host, uint32_t* address) override;
  int Connect(int socket, uint32_t address, int port, long timeoutMs) override;
  int Send(int socket, std::string_view data, long timeoutMs, size_t* sent) override;
  int Receive(int socket, char* buffer, size_t size, long timeoutMs, size_t* received) override;
  void CloseSocket(int socket) override;

  DatagramResult SendDatagram(std::string_view name, std::string_view payload) override {
    sockaddr_un address{};
    // The leading NUL plus the name must fit in sun_path; a longer name reports kDropped without
    // creating a socket.
    if (name.size() + 1 > sizeof(address.sun_path)) return DatagramResult::kDropped;
    // Non-blocking, so a full receiver queue makes sendto fail at once instead of waiting.
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return DatagramResult::kNoSocket;
    // An abstract name: a leading NUL, then the name, no terminator.
    address.sun_family = AF_UNIX;
    address.sun_path[0] = '\0';
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The length covers exactly the leading NUL and the name; any extra bytes would become part of
    // the abstract name.
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const ssize_t sent = sendto(fd, payload.data(), payload.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), length);
    close(fd);
    // A failed or partial send counts as dropped; the socket is closed on every path.
    return sent == static_cast<ssize_t>(payload.size()) ? DatagramResult::kSent
                                                        : DatagramResult::kDropped;
  }
};

// Same number WindowsSocketsError gives for ETIMEDOUT.
constexpr int kWsaTimedOut = 10060;

// Waits until `socket` is ready for `events`; 0, the socket's error, or
// 10060 when `timeoutMs` passes first.
int WaitFor(int socket, short events, long timeoutMs) {
  // The deadline is fixed once, so a poll interrupted by a signal is retried only for the time
  // left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd entry{socket, events, 0};
    // A passed deadline gives 0, so poll just checks and returns; the clamp keeps the value within
    // poll's int.
    const int n = poll(&entry, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    // Any ready event counts, including an error or hang-up; the caller's next call or SO_ERROR
    // reports it.
    if (n > 0) return 0;
    if (n == 0) return kWsaTimedOut;
    if (errno != EINTR) return WindowsSocketsError(errno);
  }
}

}  // namespace

int PosixEnv::CreateTcpSocket(int* result) {
  // Non-blocking, so Connect, Send and Receive can bound their waits with poll.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return WindowsSocketsError(errno);
  *result = fd;
  return 0;
}

int PosixEnv::ResolveHost(const std::string& host, uint32_t* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // IPv4 only, matching the stream sockets created here.
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    switch (rc) {
      case EAI_AGAIN:
        return 11002;  // WSATRY_AGAIN
      case EAI_NONAME:
        return 11001;  // WSAHOST_NOT_FOUND
      case EAI_NODATA:
        return 11004;  // WSANO_DATA
      default:
        return 11003;  // WSANO_RECOVERY
    }
  }
  *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return 0;
}

int PosixEnv::Connect(int fd, uint32_t address, int port, long timeoutMs) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  // The port is cast to 16 bits, so out-of-range values wrap.
  target.sin_port = htons(static_cast<uint16_t>(port));
  target.sin_addr.s_addr = address;
  int error = 0;
  // A non-blocking connect normally fails with EINPROGRESS; once the socket is writable, SO_ERROR
  // holds the outcome.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0) {
    error = errno == EINPROGRESS ? WaitFor(fd, POLLOUT, timeoutMs) : WindowsSocketsError(errno);
    if (error == 0) {
      int pending = 0;
      socklen_t length = sizeof(pending);
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length);
      if (pending != 0) error = WindowsSocketsError(pending);
    }
  }
  if (error != 0) {
    // A socket whose connect failed cannot be connected again on every
    // system: a fresh one takes its place under the same descriptor.
    const int fresh = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fresh >= 0) {
      // dup3 puts the fresh socket under the caller's descriptor; closing `fresh` then drops the
      // extra descriptor.
      dup3(fresh, fd, O_CLOEXEC);
      close(fresh);
    }
  }
  return error;
}

int PosixEnv::Send(int fd, std::string_view data, long timeoutMs, size_t* sent) {
  *sent = 0;
  // `*sent` tracks progress, so it also shows how much went out when an error is returned.
  while (*sent < data.size()) {
    const ssize_t n = send(fd, data.data() + *sent, data.size() - *sent, MSG_NOSIGNAL);
    if (n > 0) {
      *sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Each wait gets the full `timeoutMs`, so a send needing several waits can take longer than
      // `timeoutMs` in total.
      if (const int error = WaitFor(fd, POLLOUT, timeoutMs); error != 0) return error;
    } else if (n < 0 && errno != EINTR) {
      return WindowsSocketsError(errno);
    }
  }
  return 0;
}

int PosixEnv::Receive(int fd, char* buffer, size_t size, long timeoutMs, size_t* received) {
  *received = 0;
  for (;;) {
    // 0 bytes from recv means the peer closed and is returned as success.
    const ssize_t n = recv(fd, buffer, size, 0);
    if (n >= 0) {
      *received = static_cast<size_t>(n);
      return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const int error = WaitFor(fd, POLLIN, timeoutMs); error != 0) return error;
    } else if (errno != EINTR) {
      return WindowsSocketsError(errno);
    }
  }
}

void PosixEnv::CloseSocket(int fd) { close(fd); }

bool PosixEnv::Variable(const char* name, std::string* value) {
  // secure_getenv gives null in secure-execution processes such as setuid ones, so variables read
  // as unset there.
  const char* found = secure_getenv(name);
  if (found == nullptr) return false;
  *value = found;
  return true;
}

FileRead PosixEnv::ReadSmallFile(const std::string& path, size_t limit, std::string* contents) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only ENOENT and ENOTDIR count as missing; other open failures, such as EACCES, count as
  // unreadable.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileRead::kMissing : FileRead::kUnreadable;
  contents->clear();
  char buffer[4096];
  FileRead outcome = FileRead::kRead;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    // Example: with a 5000-byte limit, chunks of 4096 and then 1000 bytes exceed it and give
    // kUnreadable, leaving the partial data in `contents`. A file of exactly the limit is read.
    if (n < 0 || contents->size() + static_cast<size_t>(n) > limit) {
      outcome = FileRead::kUnreadable;
      break;
    }
    if (n == 0) break;
    contents->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return outcome;
}

bool PosixEnv::LogonName(std::string* name) {
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 when there is no fixed limit; 16384 bytes is used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // Looks up the effective uid. getpwuid_r returns 0 with `found` null when there is no entry.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_name == nullptr) {
    return false;
  }
  *name = found->pw_name;
  return true;
}

// Unlisted values give 10000 plus errno when errno is from 1 to 999: an unlisted 5 gives 10005,
// and 0 or 1000 and above give 10000.
int WindowsSocketsError(int errnoValue) {
  switch (errnoValue) {
    case EINTR:
      return 10004;  // WSAEINTR
    case EBADF:
      return 10009;  // WSAEBADF
    case EACCES:
      return 10013;  // WSAEACCES
    case EFAULT:
      return 10014;  // WSAEFAULT
    case EINVAL:
      return 10022;  // WSAEINVAL
    case EMFILE:
      return 10024;  // WSAEMFILE
    case EAGAIN:
      return 10035;  // WSAEWOULDBLOCK
    case EINPROGRESS:
      return 10036;  // WSAEINPROGRESS
    case EALREADY:
      return 10037;  // WSAEALREADY
    case ENOTSOCK:
      return 10038;  // WSAENOTSOCK
    case EDESTADDRREQ:
      return 10039;  // WSAEDESTADDRREQ
    case EMSGSIZE:
      return 10040;  // WSAEMSGSIZE
    case EPROTOTYPE:
      return 10041;  // WSAEPROTOTYPE
    case ENOPROTOOPT:
      return 10042;  // WSAENOPROTOOPT
    case EPROTONOSUPPORT:
      return 10043;  // WSAEPROTONOSUPPORT
    case EOPNOTSUPP:
      return 10045;  // WSAEOPNOTSUPP
    case EAFNOSUPPORT:
      return 10047;  // WSAEAFNOSUPPORT
    case EADDRINUSE:
      return 10048;  // WSAEADDRINUSE
    case EADDRNOTAVAIL:
      return 10049;  // WSAEADDRNOTAVAIL
    case ENETDOWN:
      return 10050;  // WSAENETDOWN
    case ENETUNREACH:
      return 10051;  // WSAENETUNREACH
    case ENETRESET:
      return 10052;  // WSAENETRESET
    case ECONNABORTED:
      return 10053;  // WSAECONNABORTED
    case ECONNRESET:
      return 10054;  // WSAECONNRESET
    case ENOBUFS:
      return 10055;  // WSAENOBUFS
    case EISCONN:
      return 10056;  // WSAEISCONN
    case ENOTCONN:
      return 10057;  // WSAENOTCONN
    case EPIPE:
      return 10058;  // WSAESHUTDOWN
    case ETIMEDOUT:
      return 10060;  // WSAETIMEDOUT
    case ECONNREFUSED:
      return 10061;  // WSAECONNREFUSED
    case EHOSTDOWN:
      return 10064;  // WSAEHOSTDOWN
    case EHOSTUNREACH:
      return 10065;  // WSAEHOSTUNREACH
    default:
      return 10000 + (errnoValue > 0 && errnoValue < 1000 ? errnoValue : 0);
  }
}

Env* Env::Default() {
  // A function-local static is initialised once, even with concurrent first calls. It is never
  // deleted, so it stays usable during static destruction.
  static PosixEnv* env = new PosixEnv();
  return env;
}

}  // namespace zqgroups

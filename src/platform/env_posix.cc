#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/elf_note.h"
#include "platform/env.h"

namespace zqgroups {
namespace {

// Reads a module file in place.
class FileByteSource final : public ByteSource {
 public:
  explicit FileByteSource(int fd) : fd_(fd) {}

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
  int fd_;
};

class PosixEnv final : public Env {
 public:
  void SleepForMilliseconds(long milliseconds) override {
    if (milliseconds <= 0) return;
    timespec remaining{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
  }

  bool HostName(std::string* name) override {
    char buffer[256] = {};
    if (gethostname(buffer, sizeof(buffer) - 1) != 0) return false;
    *name = buffer;
    return true;
  }

  bool ExecutablePath(std::string* path) override {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof(buffer))) return false;
    path->assign(buffer, static_cast<size_t>(n));
    return true;
  }

  bool ModulePath(const void* address, std::string* path) override {
    Dl_info info{};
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
    ModuleVersion result = ModuleVersion::kUnreadable;
    if (fstat(fd, &info) == 0 && info.st_size > 0) {
      result = ReadPackageVersion(FileByteSource(fd), version) ? ModuleVersion::kFound
                                                               : ModuleVersion::kNotFound;
    }
    close(fd);
    return result;
  }

  DatagramResult SendDatagram(std::string_view name, std::string_view payload) override {
    sockaddr_un address{};
    if (name.size() + 1 > sizeof(address.sun_path)) return DatagramResult::kDropped;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return DatagramResult::kNoSocket;
    // An abstract name: a leading NUL, then the name, no terminator.
    address.sun_family = AF_UNIX;
    address.sun_path[0] = '\0';
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const ssize_t sent = sendto(fd, payload.data(), payload.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), length);
    close(fd);
    return sent == static_cast<ssize_t>(payload.size()) ? DatagramResult::kSent
                                                        : DatagramResult::kDropped;
  }
};

}  // namespace

Env* Env::Default() {
  static PosixEnv* env = new PosixEnv();
  return env;
}

}  // namespace zqgroups

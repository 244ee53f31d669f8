// The operating-system services the library uses, behind one small interface
// so that the rest of the library never calls the platform directly.
#ifndef ZQGROUPS_PLATFORM_ENV_H_
#define ZQGROUPS_PLATFORM_ENV_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zqgroups {

// Outcome of reading a module's version.
enum class ModuleVersion {
  kUnreadable,  // the module could not be read; worth asking again later
  kNotFound,    // the module carries no version
  kFound,
};

// Outcome of reading a small file.
enum class FileRead {
  kRead,
  kMissing,     // there is no such file
  kUnreadable,  // it is there but cannot be read, or is over the size limit
};

// Outcome of sending a datagram.
enum class DatagramResult {
  kSent,
  kDropped,   // nobody listens, or the receiver's queue is full
  kNoSocket,  // no socket could be created
};

class Env {
 public:
  virtual ~Env() = default;

  // The process-wide environment; never null, never destroyed.
  static Env* Default();

  // Blocks the calling thread for `milliseconds` (nothing for 0 or less).
  virtual void SleepForMilliseconds(long milliseconds) = 0;
  // The time now, in seconds since 1970-01-01T00:00:00Z.
  virtual int64_t NowSeconds() = 0;

  // This machine's host name; false when it cannot be read.
  virtual bool HostName(std::string* name) = 0;

  // Full path of the running executable; false when it cannot be read.
  virtual bool ExecutablePath(std::string* path) = 0;

  // Full path of the module (executable or shared library) that holds the
  // code at `address`; false when it cannot be found.
  virtual bool ModulePath(const void* address, std::string* path) = 0;

  // The package version recorded in the module at `path`.
  virtual ModuleVersion ReadModuleVersion(const std::string& path, std::string* version) = 0;

  // Sends `payload` as one datagram to the local abstract socket `name`,
  // never blocking.
  virtual DatagramResult SendDatagram(std::string_view name, std::string_view payload) = 0;

  // The value of the environment variable `name`; false when it is not set.
  virtual bool Variable(const char* name, std::string* value) = 0;

  // The whole of the file at `path`, if it holds at most `limit` bytes.
  virtual FileRead ReadSmallFile(const std::string& path, size_t limit, std::string* contents) = 0;

  // The name of the user the process runs as; false when it cannot be read.
  virtual bool LogonName(std::string* name) = 0;

  // TCP stream sockets. Each call returns 0 on success or a Windows Sockets
  // error number (10061 refused, 10060 timed out, ...; see
  // WindowsSocketsError). Waits are bounded by `timeoutMs`; a wait that
  // expires gives 10060.
  //
  // A new IPv4 stream socket in `*socket`.
  virtual int CreateTcpSocket(int* socket) = 0;
  // The first IPv4 address of `host`, in network byte order.
  virtual int ResolveHost(const std::string& host, uint32_t* address) = 0;
  // Connects `socket`. After a failure the same socket may be connected
  // again.
  virtual int Connect(int socket, uint32_t address, int port, long timeoutMs) = 0;
  // Sends all of `data`; `*sent` tells how much went out.
  virtual int Send(int socket, std::string_view data, long timeoutMs, size_t* sent) = 0;
  // Receives at most `size` bytes; `*received` 0 means the peer closed.
  virtual int Receive(int socket, char* buffer, size_t size, long timeoutMs, size_t* received) = 0;
  virtual void CloseSocket(int socket) = 0;
};

// The Windows Sockets error number that callers of the request channel
// expect for an errno value.
int WindowsSocketsError(int errnoValue);

}  // namespace zqgroups

#endif  // ZQGROUPS_PLATFORM_ENV_H_

// Listener: accepts clients, gathers each one's record, and hands complete
// records to a pool of workers that apply them and answer.
//
// One thread reads every connection without blocking, so a silent or slow
// client holds nothing but its socket until its deadline drops it; each
// worker owns one RequestHandler (one directory connection). With TLS, the
// handshake is made on that thread too, and no byte of a client is read as
// a record before it has succeeded.
//
// No host can take the server from the others: connections are limited in
// all and per peer address, a new one has a short deadline for its
// handshake and first byte, and an accept that finds no descriptor left
// sheds that connection (a descriptor is held in reserve for it) instead of
// leaving it to wake the loop again and again. Refusals are logged at most
// once a second per peer (PeerLog) and counted in the metrics.
#ifndef ZQGROUPS_SERVER_LISTENER_H_
#define ZQGROUPS_SERVER_LISTENER_H_

#include <netinet/in.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/peer_log.h"
#include "server/requester_map.h"
#include "server/server_config.h"
#include "tls/tls.h"

namespace zqgroups::server {

class Metrics;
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

// The settings a running listener takes anew on reload.
struct ListenerSettings {
  std::vector<Network> allow;
  long clientTimeoutMs = 10000;
  long firstByteTimeoutMs = 3000;
  long settleMs = 50;
  int maxConnections = 2000;
  int maxConnectionsPerPeer = 64;
  int queueLimit = 1000;
  // Null: plain TCP.
  tls::Context tls;
  // Null: every allowed client may name every requester.
  std::shared_ptr<const RequesterMap> requesters;
};

// The listener settings of `config`: the TLS context made from its files,
// the requester map read from its file, and the connection limit lowered to
// what the process's descriptor limit can hold (after the queue, the
// workers and the metrics endpoint). False with `error` when a TLS file or
// the requester map cannot be used.
bool MakeListenerSettings(const ServerConfig& config, ListenerSettings* settings, std::string* error);

class Listener {
 public:
  using HandlerFactory = std::function<std::unique_ptr<RequestHandler>()>;
  // `log` takes one line per request; it may be called from any thread.
  using Log = std::function<void(const std::string& line)>;

  // `metrics` (not owned, may be null) outlives the listener.
  Listener(const ServerConfig& config, ListenerSettings settings, HandlerFactory factory, Log log,
           Metrics* metrics);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Binds and listens. False with `error` when it cannot.
  bool Open(std::string* error);
  // Serves until Stop(); then answers what was already received, and
  // returns once every worker has finished. `onReload`, when set, runs on
  // the serving thread after RequestReload().
  void Run(const std::function<void()>& onReload = {});
  // Safe from a signal handler.
  void Stop();
  void RequestReload();
  // New settings for the connections accepted from now on; thread-safe.
  void Reconfigure(ListenerSettings settings);

 private:
  struct Connection;
  struct Job {
    Socket socket;
    tls::Connection tls;
    std::string peer;  // address and port, and the certificate's subject with TLS
    std::string address;
    std::string subject;
    IpAddress ip{};
    std::shared_ptr<const RequesterMap> requesters;
    std::string record;
    long long arrivedMs = 0;
  };
  using Connections = std::vector<std::unique_ptr<Connection>>;

  std::shared_ptr<const ListenerSettings> settings() const;
  void Accept(Connections* connections);
  // The connection of `fd` from `peer`, or null when it is refused (and
  // `fd` closed): not allowed, or past a limit.
  std::unique_ptr<Connection> Admit(int fd, const sockaddr_in& peer, const ListenerSettings& current,
                                    size_t open);
  // An accept that found no descriptor: the reserve is given up to accept
  // and close one waiting connection. False when none could be shed.
  bool Shed();
  // Counts and logs `c`, closed (by its owner, after this) before it
  // delivered a record.
  void CountClosed(const Connection& c, const std::string& reason, const std::string& line);
  // Reads what `c` has sent; true when it is done with (handed on or dropped).
  bool Read(Connection* c, long long now);
  bool Handshake(Connection* c);
  // Reads what is there into the record; false when the client is gone.
  bool Receive(Connection* c, long long now, bool* finished);
  void Enqueue(Connection* c);
  // Answers `job` with its handler; a record refused before anything was
  // written is counted and logged by PeerLog.
  void Answer(RequestHandler* handler, Job* job);
  void Work();
  // Steps every connection that has something to do at `now`; drops those
  // done with from `connections` and their peers' counts.
  void Step(Connections* connections, const std::vector<pollfd>& fds, size_t polled, long long now);

  const ServerConfig config_;
  HandlerFactory factory_;
  Log log_;
  Metrics* metrics_;
  mutable std::mutex settingsMutex_;
  std::shared_ptr<const ListenerSettings> settings_;
  Socket listen_;
  Socket reserve_;  // a descriptor kept for shedding when none is left
  long long acceptPausedUntil_ = 0;
  // Connections being read, per peer address; the serving thread's own.
  std::unordered_map<uint32_t, int> perPeer_;
  PeerLog peerLog_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> reloadRequested_{false};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace zqgroups::server

#endif  // ZQGROUPS_SERVER_LISTENER_H_

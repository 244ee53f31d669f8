// MetricsServer: GET /metrics (the Prometheus text format) and GET /healthz
// (200 when the directory answers and the change log can be written, 503
// with the reason otherwise) on an address of their own, over HTTP/1.x, one
// request per connection.
//
// It serves only its own: a client outside the allowed networks is closed
// at once, unanswered; at most kMaxConnections are held, kMaxPerPeer from
// one address, and when all are held a new client takes the place of the
// one that has been sending its request head longest; a request head has 5 s and 8 KB (431 past it), a request
// with a body is answered 413 without reading it, any method but GET 405.
// One thread serves every connection without blocking, so slow clients
// hold only their sockets; the directory checks run on the HealthProbe's
// thread at most once per interval, and answers wait for them at most
// until the request's deadline.
#ifndef ZQGROUPS_SERVER_METRICS_SERVER_H_
#define ZQGROUPS_SERVER_METRICS_SERVER_H_

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/health_probe.h"
#include "server/listener.h"
#include "server/server_config.h"

namespace zqgroups::server {

class Metrics;
class RequestHandler;

class MetricsServer {
 public:
  static constexpr int kMaxConnections = 64;
  static constexpr int kMaxPerPeer = 8;

  struct Options {
    std::vector<Network> allow;
    long healthIntervalMs = 10000;
  };

  // `metrics` is not owned and outlives the server; `probe` (its own
  // directory connection) runs the health check and counts the pending
  // requests.
  MetricsServer(Metrics* metrics, std::unique_ptr<RequestHandler> probe, Options options);
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;
  // Stops serving; connections still open are closed.
  ~MetricsServer();

  // Binds `address:port` and serves on a thread of its own. False with
  // `error` when it cannot bind.
  bool Start(const std::string& address, int port, std::string* error);

 private:
  struct Client;
  using Clients = std::vector<std::unique_ptr<Client>>;

  void Serve();
  void Accept(Clients* clients);
  // Closes the client that has been sending its head longest; false when
  // every client has sent its head.
  bool DropSlowest(Clients* clients);
  void Forget(const Client& c);
  // Moves `c` on as far as it can at `now`; true when it is done with.
  bool Step(Client* c, long long now);
  bool ReadHead(Client* c);
  // The answer to the complete head of `c`, or false while it waits for the
  // health probe.
  bool Respond(Client* c, long long now);
  void Wake();

  Metrics* metrics_;
  const Options options_;
  Socket listen_;
  Socket wakeRead_, wakeWrite_;  // the probe's results wake the serving thread
  std::atomic<bool> stopping_{false};
  // The serving thread's own.
  std::unordered_map<uint32_t, int> perPeer_;
  long long acceptPausedUntil_ = 0;
  std::unique_ptr<HealthProbe> probe_;
  std::thread thread_;
};

}  // namespace zqgroups::server

#endif  // ZQGROUPS_SERVER_METRICS_SERVER_H_

// MetricsServer: GET /metrics (the Prometheus text format) and GET /healthz
// (200 when the directory answers and the change log can be written, 503
// with the reason otherwise) on an address of their own, over HTTP.
#ifndef ZQGROUPS_SERVER_METRICS_SERVER_H_
#define ZQGROUPS_SERVER_METRICS_SERVER_H_

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace zqgroups::server {

class Metrics;
class RequestHandler;

class MetricsServer {
 public:
  // `metrics` is not owned and outlives the server; `probe` (its own
  // directory connection) is used for the health check and the count of
  // pending requests, one request at a time.
  MetricsServer(Metrics* metrics, std::unique_ptr<RequestHandler> probe);
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;
  // Stops serving.
  ~MetricsServer();

  // Binds `address:port` and serves on a thread of its own. False with
  // `error` when it cannot bind.
  bool Start(const std::string& address, int port, std::string* error);

 private:
  Metrics* metrics_;
  std::mutex probeMutex_;
  std::unique_ptr<RequestHandler> probe_;
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
};

}  // namespace zqgroups::server

#endif  // ZQGROUPS_SERVER_METRICS_SERVER_H_

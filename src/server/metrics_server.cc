#include "server/metrics_server.h"

#include <httplib.h>

#include "server/metrics.h"
#include "server/request_handler.h"

namespace zqgroups::server {

MetricsServer::MetricsServer(Metrics* metrics, std::unique_ptr<RequestHandler> probe)
    : metrics_(metrics), probe_(std::move(probe)), http_(std::make_unique<httplib::Server>()) {
  http_->Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
    long pending = -1;
    {
      std::lock_guard<std::mutex> lock(probeMutex_);
      pending = probe_->PendingRequests();
    }
    response.set_content(metrics_->Render(pending), "text/plain; version=0.0.4; charset=utf-8");
  });
  http_->Get("/healthz", [this](const httplib::Request&, httplib::Response& response) {
    std::string reason;
    bool healthy = false;
    {
      std::lock_guard<std::mutex> lock(probeMutex_);
      healthy = probe_->Healthy(&reason);
    }
    response.status = healthy ? 200 : 503;
    response.set_content(healthy ? "ok\n" : reason + "\n", "text/plain; charset=utf-8");
  });
}

MetricsServer::~MetricsServer() {
  if (thread_.joinable()) {
    http_->stop();
    thread_.join();
  }
}

bool MetricsServer::Start(const std::string& address, int port, std::string* error) {
  if (!http_->bind_to_port(address.c_str(), port)) {
    *error = "cannot serve metrics on " + address + ":" + std::to_string(port);
    return false;
  }
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  return true;
}

}  // namespace zqgroups::server

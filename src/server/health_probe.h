// HealthProbe: the directory checks behind /healthz and the pending count of
// /metrics, run on a thread of their own and at most once per interval, so
// that no number of requests to the endpoint makes the server write to the
// directory more often, and a directory that does not answer holds only
// this thread.
#ifndef ZQGROUPS_SERVER_HEALTH_PROBE_H_
#define ZQGROUPS_SERVER_HEALTH_PROBE_H_

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zqgroups::server {

class RequestHandler;

class HealthProbe {
 public:
  struct Result {
    bool checked = false;  // false: no check has finished yet
    bool healthy = false;
    std::string reason;    // why not healthy
    long pending = -1;     // requests pending in the change log; -1: unknown
    long long startedMs = 0;
  };

  // `handler` (its own directory connection) is used only by the probe's
  // thread. `onResult` runs on that thread after each check.
  HealthProbe(std::unique_ptr<RequestHandler> handler, long intervalMs, std::function<void()> onResult);
  HealthProbe(const HealthProbe&) = delete;
  HealthProbe& operator=(const HealthProbe&) = delete;
  // Waits for a check in progress (bounded by the directory's time-outs).
  ~HealthProbe();

  // The last result when its check started no earlier than one interval
  // before `sinceMs` (a steady-clock time); otherwise asks for a check
  // (unless one is running or was asked for) and returns a result with
  // `checked` false.
  Result Current(long long sinceMs);

 private:
  void Run();

  std::unique_ptr<RequestHandler> handler_;
  const long intervalMs_;
  std::function<void()> onResult_;
  std::mutex mutex_;
  std::condition_variable wake_;
  Result last_;
  bool wanted_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// Milliseconds of the steady clock.
long long SteadyMs();

}  // namespace zqgroups::server

#endif  // ZQGROUPS_SERVER_HEALTH_PROBE_H_

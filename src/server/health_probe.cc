/*
 * Runs health checks on a background thread, and only when a caller asks for one. Current returns
 * the cached result while it is fresh enough; otherwise it sets wanted_ and wakes Run. Run checks
 * outside the lock, stores the result, clears wanted_ and calls onResult_. The destructor sets
 * stopping_ and joins, so it waits out a check in progress.
 */
#include "server/health_probe.h"

#include <chrono>

#include "server/request_handler.h"

namespace zqgroups::server {

long long SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

HealthProbe::HealthProbe(std::unique_ptr<RequestHandler> handler, long intervalMs, std::function<void()> onResult)
    : handler_(std::move(handler)), intervalMs_(intervalMs), onResult_(std::move(onResult)), thread_([this] { Run(); }) {}

HealthProbe::~HealthProbe() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

HealthProbe::Result HealthProbe::Current(long long sinceMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With intervalMs_ 10000 and sinceMs 50000, a result whose check started at 40000 or later is
  // returned.
  if (last_.checked && last_.startedMs >= sinceMs - intervalMs_) return last_;
  if (!wanted_) {
    wanted_ = true;
    wake_.notify_all();
  }
  return Result{};
}

void HealthProbe::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || wanted_; });
    if (stopping_) return;
    lock.unlock();
    Result fresh;
    fresh.startedMs = SteadyMs();
    fresh.healthy = handler_->Healthy(&fresh.reason);
    fresh.pending = fresh.healthy ? handler_->PendingRequests() : -1;
    fresh.checked = true;
    lock.lock();
    last_ = std::move(fresh);
    wanted_ = false;
    lock.unlock();
    onResult_();
    lock.lock();
  }
}

}  // namespace zqgroups::server

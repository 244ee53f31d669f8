// Metrics: what zqadmind counts of its work, rendered in the Prometheus
// text format. Thread-safe; every method is cheap.
#ifndef ZQGROUPS_SERVER_METRICS_H_
#define ZQGROUPS_SERVER_METRICS_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace zqgroups::server {

class Metrics {
 public:
  // Upper bounds of the latency histogram, in seconds.
  static constexpr std::array<double, 10> kLatencyBounds = {0.005, 0.01, 0.025, 0.05, 0.1,
                                                            0.25,  0.5,  1,     2.5,  10};

  // One request answered: its verb and object ("ADD MEMBER"; "malformed"
  // for a record that is not one), the status code of the answer and the
  // time from its arrival to the answer.
  void RequestAnswered(const std::string& kind, long code, double seconds);
  // A request answered 30104 at once: the queue was full.
  void BusyReply() { busy_.fetch_add(1, std::memory_order_relaxed); }
  // Requests a stopped server had left pending, finished by this one, and
  // memberships ended: derived data made right again.
  void RepairsDone(long count) { repairs_.fetch_add(count, std::memory_order_relaxed); }
  void SetQueueDepth(long depth) { queueDepth_.store(depth, std::memory_order_relaxed); }
  // A record refused before anything was written: its sender may not name
  // its requester (30105), or its token is not the requester's (30100).
  void RecordRefused(long code);
  // A connection closed before it delivered a record, and why ("not
  // allowed", "peer limit", "limit", "descriptors", "tls failed",
  // "timeout").
  void ConnectionClosed(const std::string& reason);
  // Where the derived data disagreed with the facts, found by a repair
  // pass's verification or a full check, by kind ("eventual_members",
  // "one_sided_link", "cycle", "dangling_dn", "pending_request").
  void Inconsistencies(const std::string& kind, long count);
  // Connections being read now.
  void SetConnections(long count) { connections_.store(count, std::memory_order_relaxed); }

  // The exposition text; `pending` is the number of requests now pending in
  // the change log (negative: unknown).
  std::string Render(long pending) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, long>, uint64_t> requests_;
  std::array<uint64_t, kLatencyBounds.size()> buckets_{};
  uint64_t latencyCount_ = 0;
  double latencySum_ = 0;
  uint64_t directoryErrors_ = 0;
  std::map<long, uint64_t> refusedRecords_;
  std::map<std::string, uint64_t> closedConnections_;
  std::map<std::string, uint64_t> inconsistencies_;
  std::atomic<long> connections_{0};
  std::atomic<uint64_t> busy_{0};
  std::atomic<long> repairs_{0};
  std::atomic<long> queueDepth_{0};
};

}  // namespace zqgroups::server

#endif  // ZQGROUPS_SERVER_METRICS_H_

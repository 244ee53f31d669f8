// PeerLog: the log lines of one kind of event per peer address, at most one
// a second per peer. The first line of a second is logged at once; the
// lines after it within that second are only counted, and the count is
// logged with the next line or by Flush once the second is over. A flood
// from one host costs a line a second, and its count is kept.
#ifndef ZQGROUPS_SERVER_PEER_LOG_H_
#define ZQGROUPS_SERVER_PEER_LOG_H_

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zqgroups::server {

class PeerLog {
 public:
  using Log = std::function<void(const std::string& line)>;
  // `log` takes the lines; it is called with PeerLog's lock held, so it
  // must not call back into this PeerLog.
  explicit PeerLog(Log log) : log_(std::move(log)) {}

  // `line`, an event of `peer` (an address) at `nowMs` (a steady clock).
  // Thread-safe.
  void Note(const std::string& peer, const std::string& line, long long nowMs);
  // The counts of the peers whose second is over; forgets peers that have
  // been quiet for a second. Thread-safe.
  void Flush(long long nowMs);

 private:
  struct Peer {
    long long loggedMs = 0;
    long unlogged = 0;
  };
  Log log_;
  std::mutex mutex_;
  std::unordered_map<std::string, Peer> peers_;
};

}  // namespace zqgroups::server

#endif  // ZQGROUPS_SERVER_PEER_LOG_H_

/*
 * Rate-limits log lines per peer. Note logs a line and then only counts that peer's lines until a
 * second has passed since the last logged one. Flush emits the counts of peers whose second is
 * over and drops peers with nothing counted.
 */
#include "server/peer_log.h"

namespace zqgroups::server {
namespace {

constexpr long long kSecondMs = 1000;

std::string More(long count) {
  return std::to_string(count) + " more like it not logged in the second before";
}

}  // namespace

void PeerLog::Note(const std::string& peer, const std::string& line, long long nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto [it, fresh] = peers_.try_emplace(peer);
  Peer& p = it->second;
  // A peer just inserted is logged at once.
  if (!fresh && nowMs - p.loggedMs < kSecondMs) {
    ++p.unlogged;
    return;
  }
  log_(p.unlogged == 0 ? line : line + " (" + More(p.unlogged) + ")");
  p.loggedMs = nowMs;
  p.unlogged = 0;
}

void PeerLog::Flush(long long nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = peers_.begin(); it != peers_.end();) {
    Peer& p = it->second;
    if (nowMs - p.loggedMs < kSecondMs) {
      ++it;
    } else if (p.unlogged > 0) {
      log_(it->first + ": " + More(p.unlogged));
      p.loggedMs = nowMs;
      p.unlogged = 0;
      ++it;
    } else {
      it = peers_.erase(it);
    }
  }
}

}  // namespace zqgroups::server

// PeerLog: at most one line a second per peer, and every event either in a
// line or in a count.
#include "server/peer_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zqgroups::server {
namespace {

TEST(PeerLogTest, OneLineASecondPerPeerWithTheRestCounted) {
  std::vector<std::string> lines;
  PeerLog log([&](const std::string& line) { lines.push_back(line); });
  struct Event {
    std::string peer;
    long long ms;
    bool flush;  // Flush at `ms` instead of an event
  } events[] = {
      {"10.0.0.1", 0, false},     // logged
      {"10.0.0.1", 10, false},    // counted
      {"10.0.0.2", 20, false},    // another peer: logged
      {"10.0.0.1", 999, false},   // counted
      {"", 999, true},            // nothing yet: the second is not over
      {"10.0.0.1", 1000, false},  // logged, with the two counted
      {"10.0.0.1", 1500, false},  // counted
      {"", 2100, true},           // its count; 10.0.0.2 quiet, forgotten
      {"10.0.0.2", 2200, false},  // logged again at once
  };
  for (const Event& e : events) {
    if (e.flush) {
      log.Flush(e.ms);
    } else {
      log.Note(e.peer, e.peer + " event at " + std::to_string(e.ms), e.ms);
    }
  }
  EXPECT_THAT(lines, testing::ElementsAre(
                         "10.0.0.1 event at 0", "10.0.0.2 event at 20",
                         "10.0.0.1 event at 1000 (2 more like it not logged in the second before)",
                         "10.0.0.1: 1 more like it not logged in the second before", "10.0.0.2 event at 2200"));
}

}  // namespace
}  // namespace zqgroups::server

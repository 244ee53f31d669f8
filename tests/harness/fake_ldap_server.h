// Stand-ins for directory servers that misbehave in ways a real slapd will
// not: one that never answers, and one that answers binds but not searches
// (or fails them).
#ifndef ZQGROUPS_TESTS_HARNESS_FAKE_LDAP_SERVER_H_
#define ZQGROUPS_TESTS_HARNESS_FAKE_LDAP_SERVER_H_

#include <atomic>
#include <string>

#include "server_thread.h"

namespace zqtest {

// Listens on address:port and never accepts: connections complete, and
// nothing sent is ever answered.
class BlackHoleListener {
 public:
  BlackHoleListener() = default;
  BlackHoleListener(const BlackHoleListener&) = delete;
  BlackHoleListener& operator=(const BlackHoleListener&) = delete;
  ~BlackHoleListener();

  bool Start(const std::string& address, int port, std::string* error);

 private:
  int fd_ = -1;
};

// Accepts connections and answers every bind with success. Searches are
// answered with `searchResultCode` and no entries, never (kNeverAnswer), or
// by closing the connection (kDropConnection). Counts the searches it
// receives.
class FakeLdapServer {
 public:
  static constexpr int kNeverAnswer = -1;
  static constexpr int kDropConnection = -2;

  explicit FakeLdapServer(int searchResultCode) : searchResultCode_(searchResultCode) {}
  FakeLdapServer(const FakeLdapServer&) = delete;
  FakeLdapServer& operator=(const FakeLdapServer&) = delete;

  // Listens and serves on a thread of its own until destroyed.
  bool Start(const std::string& address, int port, std::string* error);

  int search_requests() const { return searchRequests_.load(); }

 private:
  void Serve(int listenFd, int stopFd);

  const int searchResultCode_;
  std::atomic<int> searchRequests_{0};
  ServerThread thread_;  // last: stops before the members it uses go
};

}  // namespace zqtest

#endif  // ZQGROUPS_TESTS_HARNESS_FAKE_LDAP_SERVER_H_

// A raw client of the administration server (ldapadm, 127.0.0.7:60660 in
// the fixture hosts): records written by hand, as anyone could.
#ifndef ZQGROUPS_TESTS_HARNESS_ADMIN_CLIENT_H_
#define ZQGROUPS_TESTS_HARNESS_ADMIN_CLIENT_H_

#include <string>
#include <vector>

namespace zqtest {

// A connected socket to the server, or -1. The caller closes it.
int ConnectToAdminServer();

// Sends `segments` (each its own segment, `pauseMs` apart), closes the
// sending side and returns everything the server answers until it closes;
// "connect failed" when it cannot connect.
std::string SendRecord(const std::vector<std::string>& segments, int pauseMs = 0);
inline std::string SendRecord(const std::string& record) {
  return SendRecord(std::vector<std::string>{record});
}

}  // namespace zqtest

#endif  // ZQGROUPS_TESTS_HARNESS_ADMIN_CLIENT_H_

// The real administration server (zqadmind) as a child process of a test,
// serving the test directory.
#ifndef ZQGROUPS_TESTS_HARNESS_ADMIN_SERVER_PROCESS_H_
#define ZQGROUPS_TESTS_HARNESS_ADMIN_SERVER_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "slapd_server.h"

namespace zqtest {

struct AdminServerOptions {
  std::string listen = "127.0.0.7:60660";  // ldapadm in the fixture hosts
  std::string ldapUris = "ldap://127.0.0.1:389/";
  std::vector<std::string> extraArguments;
  std::string binary = {};  // empty: the zqadmind of this build
  // The account it binds as: the README's service account, as deployed.
  std::string bindDN = SlapdServer::kServiceDN;
  std::string password = SlapdServer::kServicePassword;
};

class AdminServerProcess {
 public:
  explicit AdminServerProcess(AdminServerOptions options = {});
  AdminServerProcess(const AdminServerProcess&) = delete;
  AdminServerProcess& operator=(const AdminServerProcess&) = delete;
  ~AdminServerProcess();

  // Starts zqadmind and waits (with a deadline) until it says it listens.
  bool Start(std::string* error);
  // SIGTERM, and the exit status (-1 when it had to be killed).
  int Stop();
  // SIGKILL, at once.
  void Kill();
  // Everything the server has logged.
  std::string Log() const;
  pid_t pid() const { return pid_; }

 private:
  AdminServerOptions options_;
  std::string dir_;
  pid_t pid_ = -1;
};

// The path of the zqadmind binary under test.
std::string AdminServerBinary();

}  // namespace zqtest

#endif  // ZQGROUPS_TESTS_HARNESS_ADMIN_SERVER_PROCESS_H_

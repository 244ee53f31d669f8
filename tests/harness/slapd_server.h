// A real slapd serving the fixture organisation from a temporary directory,
// set up as the README's slapd section sets up a deployment: its access
// rules and limits, slapd's default limits otherwise (500 entries a search),
// and the README's service account for zqadmind.
#ifndef ZQGROUPS_TESTS_HARNESS_SLAPD_SERVER_H_
#define ZQGROUPS_TESTS_HARNESS_SLAPD_SERVER_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace zqtest {

struct SlapdOptions {
  SlapdOptions(std::string address = "127.0.0.1", int port = 389,
               std::vector<std::string> ldifFiles = {})
      : address(std::move(address)), port(port), ldifFiles(std::move(ldifFiles)) {}

  std::string address;
  int port;
  // Loaded in order, with schema checking off; the service account is
  // loaded after them.
  std::vector<std::string> ldifFiles;
  // Replication: a provider offers its changes (syncprov); a consumer
  // copies the directory of the provider at this URI (syncrepl).
  bool provider = false;
  std::string consumerOf;
  // StartTLS with this certificate and key, when they are given; with
  // `tlsRequired`, every operation but StartTLS itself needs TLS.
  std::string tlsCertificate;
  std::string tlsKey;
  bool tlsRequired = false;
  // slapd.conf lines before the README's access rules and limits: a
  // `limits` line here wins over the README's for whom it matches (slapd
  // takes the first that does; it refuses a second one of the same words).
  std::string limitsFirst;
};

class SlapdServer {
 public:
  explicit SlapdServer(SlapdOptions options);
  SlapdServer(const SlapdServer&) = delete;
  SlapdServer& operator=(const SlapdServer&) = delete;
  ~SlapdServer();

  // Configures, loads and starts slapd, and waits until it accepts
  // connections. On failure `error` says why (slapd's own log included).
  bool Start(std::string* error);
  // Starts slapd again on the same data after Kill(); waits until ready.
  bool Restart(std::string* error);
  // SIGKILL, at once; the data stays.
  void Kill();
  pid_t pid() const { return pid_; }
  // Stops slapd and removes its directory. Safe to call more than once.
  void Stop();

  // The filter of every search served so far, in order, as slapd logs it
  // (attribute names as the schema spells them).
  std::vector<std::string> SearchFilters() const;
  // The DN of every simple bind received so far (empty for anonymous).
  std::vector<std::string> BindDNs() const;
  // The number of binds accepted on a connection without TLS.
  size_t BindsInClear() const;
  // The number of LDAP transactions ended (committed or not) so far.
  size_t TransactionsEnded() const;
  // The number of StartTLS requests received so far.
  size_t StartTlsRequests() const;
  // The number of connections accepted so far.
  size_t Connections() const;
  // Waits, up to `deadline`, until every accepted connection is logged as
  // closed - so every operation on them is in the log, too. False at the
  // deadline.
  bool WaitUntilQuiet(std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
  // Waits, up to `deadline`, until `Connections()` reaches `connections`,
  // then until the log is quiet: every operation of those connections is
  // in it. False at the deadline.
  bool WaitForConnections(size_t connections,
                          std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

  // The root DN: no access rule or limit applies to it. For tests that
  // stage what zqadmind's account may not write.
  static constexpr const char* kRootDN = "cn=admin,o=KESTRA";
  static constexpr const char* kRootPassword = "secret";
  // The README's service account (tests/fixtures/service_account.ldif).
  static constexpr const char* kServiceDN = "cn=zqadmind,ou=Services,o=KESTRA";
  static constexpr const char* kServicePassword = "zqadmind-secret";

 private:
  bool WriteConfiguration(std::string* error);
  bool Load(std::string* error);
  bool WaitUntilReady(std::string* error);
  std::string Log() const;

  SlapdOptions options_;
  std::string dir_;
  pid_t pid_ = -1;
};

// The fixture files of the source tree.
std::string FixturePath(const std::string& name);

}  // namespace zqtest

#endif  // ZQGROUPS_TESTS_HARNESS_SLAPD_SERVER_H_

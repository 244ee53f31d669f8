// The administration server's settings: the command line, with a
// configuration file of "key = value" lines under it.
#ifndef ZQGROUPS_SERVER_SERVER_CONFIG_H_
#define ZQGROUPS_SERVER_SERVER_CONFIG_H_

#include <cstdint>
#include <string>
#include <vector>

namespace zqgroups::server {

// An IPv4 network, "address/bits".
struct Network {
  uint32_t address = 0;  // host byte order
  uint32_t mask = 0;
  bool Contains(uint32_t hostOrderAddress) const { return (hostOrderAddress & mask) == address; }
};

struct ServerConfig {
  std::string listenAddress;
  int listenPort = 0;
  std::vector<std::string> ldapUris;
  std::string bindDN;
  std::string bindPasswordFile;
  std::string bindPassword;  // read from bindPasswordFile
  std::string baseDN = "o=KESTRA";
  // Clients outside these networks are refused.
  std::vector<Network> allow;
  // Attributes that SET GENERIC_ATTRIBUTE may set.
  std::vector<std::string> genericAttributes;
  int workers = 4;
  // A client has this long to send its record.
  long clientTimeoutMs = 10000;
  // After the last field has begun, this long for the rest of it.
  long settleMs = 50;
  // Changes of several entries as one LDAP transaction each.
  bool ldapTransactions = false;
  // Bound of every directory operation.
  long directoryTimeoutMs = 10000;
  // Between two passes of repair (requests pending past their lease,
  // memberships that have ended); 0: none while running.
  long repairIntervalMs = 15000;
  // A request pending longer than this has lost its server.
  long pendingLeaseSeconds = 30;
  // Between two full checks of the directory (one server at a time); 0:
  // none.
  long fullCheckSeconds = 600;
  // Requests waiting for a worker; past it a request is answered 30104
  // ("Server busy") at once.
  int queueLimit = 600;
  // The administration channel over TLS: the server's certificate and key
  // (PEM); with a client CA, only clients with a certificate of that CA.
  std::string tlsCertFile;
  std::string tlsKeyFile;
  std::string clientCaFile;
  // Where GET /metrics and GET /healthz are served; empty: nowhere.
  std::string metricsAddress;
  int metricsPort = 0;
  // The configuration file the settings came from; empty: none.
  std::string configFile;
  // --check-config: check the settings and stop.
  bool checkOnly = false;
  // --check: check the directory's derived data and stop; with --repair,
  // mend what has one right answer first.
  bool checkDirectory = false;
  bool repair = false;
  // Connections held at once, in all and from one peer address; more are
  // closed at once.
  int maxConnections = 2000;
  int maxConnectionsPerPeer = 64;
  // A new connection has this long to finish its TLS handshake and send the
  // first byte of its record.
  long firstByteTimeoutMs = 3000;
  // The requester map (RequesterMap); empty: every allowed client may name
  // every requester.
  std::string requestersFile;
  // Clients of GET /metrics and GET /healthz; others are closed at once.
  std::vector<Network> metricsAllow;
  // /healthz writes to the directory at most once this long.
  long healthIntervalMs = 10000;
};

// Parses `argv` (and the --config file it names). On failure returns false
// with `message` for the user and `exitCode`: 0 for --help, 2 for anything
// wrong or missing in the settings or the files they name (a service
// manager must not restart a server for that).
bool ParseServerConfig(int argc, char** argv, ServerConfig* config, std::string* message,
                       int* exitCode);

// "a.b.c.d/bits" or "a.b.c.d".
bool ParseNetwork(const std::string& text, Network* network);

// False with `message` naming the file and its mode when `path`, a secret
// (a password, a key), may be read or written by its group or by others.
// A file that cannot be examined passes: reading it says why it fails.
bool SecretFileIsPrivate(const std::string& path, const std::string& what, std::string* message);

}  // namespace zqgroups::server

#endif  // ZQGROUPS_SERVER_SERVER_CONFIG_H_

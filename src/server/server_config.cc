/*
 * Turns the command line, and the key = value file it may name, into a checked ServerConfig.
 * ParseServerConfig registers the options through AddOptions, whose callbacks record each given
 * option in a map under its settings key. It then reads the file named by config into a second map
 * and lays the command-line entries over it key by key. The merged map goes to ApplySettings,
 * which rejects unknown keys, converts and range-checks each value and fills the config. Only
 * after the settings pass is the bind password read from its file; ParseNetwork and
 * SecretFileIsPrivate are also exported through the header.
 */
#include "server/server_config.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "config/settings_file.h"

namespace zqgroups::server {
namespace {

// The settings of the packaged service (its unit names it with --config).
constexpr char kServiceConfig[] = "/etc/zqgroups/zqadmind.conf";

// Splits on runs of whitespace, so leading, trailing or doubled blanks produce no empty words and
// blank text yields no words at all.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Fails with its own message when the file cannot be opened, and otherwise with the message the
// settings reader gives; the pairs it parses go into values.
bool ReadConfigFile(const std::string& path, std::map<std::string, std::string>* values,
                    std::string* message) {
  std::ifstream in(path);
  if (!in) {
    *message = "cannot read the configuration file " + path;
    return false;
  }
  SettingsReader reader(path);
  if (reader.Read(in, values)) return true;
  *message = reader.message();
  return false;
}

// The file's mode is checked before it is opened, so an over-shared password file is refused even
// when it can be read.
bool ReadPassword(const std::string& path, std::string* password, std::string* message) {
  if (!SecretFileIsPrivate(path, "the bind password file", message)) return false;
  std::ifstream in(path);
  if (!in) {
    *message = "cannot read the bind password file " + path;
    return false;
  }
  // Only the first line is the password; the rest of the file is ignored.
  std::getline(in, *password);
  // Drops the carriage return a CRLF file leaves, so "secret\r" becomes "secret".
  if (!password->empty() && password->back() == '\r') password->pop_back();
  if (password->empty()) {
    *message = "the bind password file " + path + " is empty: write the service account's password into it";
    return false;
  }
  return true;
}

// "ADDRESS:PORT" into its parts; false when it is not one.
bool SplitAddress(const std::string& text, std::string* address, int* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  try {
    size_t used = 0;
    *port = std::stoi(text.substr(colon + 1), &used);
    // Every character after the colon must have been consumed: "9100x" stops after four of five
    // characters and is refused.
    if (used != text.size() - colon - 1) return false;
  } catch (const std::exception&) {
    return false;
  }
  *address = text.substr(0, colon);
  return *port > 0 && *port <= 65535;
}

// The command-line options; each one given is added to `givenValues` under
// its settings key while the command line is parsed.
void AddOptions(CLI::App* app, std::map<std::string, std::string>* givenValues) {
  app->footer(
      "Example:\n  zqadmind --listen 0.0.0.0:60660 --ldap-uri \"ldap://ldap5 ldap://ldap4\" \\\n"
      "    --bind-dn cn=zqadmind,ou=Services,o=KESTRA --bind-password-file /etc/zqgroups/bind-password \\\n"
      "    --allow 10.0.0.0/8 --generic-attribute mail\n"
      "Every option may also stand in the --config file as \"key = value\", the option\n"
      "name without dashes (listen = 0.0.0.0:60660); the command line wins.");
  // Registers a single-string option whose callback appends to the map entry under the option's
  // settings key, computed once at registration; a repeated option joins its values with one
  // space, so --ldap-uri a --ldap-uri b gives "a b".
  auto option = [&](const char* name, const char* help) {
    return app->add_option_function<std::string>(
        name, [givenValues, key = SettingsReader::KeyOf(name)](const std::string& v) {
          std::string& value = (*givenValues)[key];
          value += (value.empty() ? "" : " ") + v;
        },
        help);
  };
  option("--listen", "ADDRESS:PORT to accept requests on");
  option("--ldap-uri", "directory URIs, space-separated, tried in order; writes go to the first that answers");
  option("--bind-dn", "the service account the server reads and writes as");
  option("--bind-password-file", "file whose first line is the service account's password");
  option("--base-dn", "the organisation entry (default o=KESTRA)");
  option("--config", "configuration file of key = value lines");
  app->add_option_function<std::vector<std::string>>(
      "--allow",
      [givenValues](const std::vector<std::string>& v) {
        // Each value gets a leading space, which Words later ignores; values from repeated --allow
        // options accumulate in one entry.
        for (auto& n : v) (*givenValues)["allow"] += " " + n;
      },
      "client networks (CIDR) that may send requests (default 127.0.0.0/8)");
  app->add_option_function<std::vector<std::string>>(
      "--generic-attribute",
      [givenValues](const std::vector<std::string>& v) {
        for (auto& n : v) (*givenValues)["genericattribute"] += " " + n;
      },
      "an attribute that SET GENERIC_ATTRIBUTE may set (repeatable)");
  option("--workers", "requests applied at once (default 4)");
  option("--queue-limit", "requests waiting for a worker; past it one is answered 30104 at once (default 600)");
  option("--tls-cert", "the server's certificate (PEM): the administration channel is TLS only");
  option("--tls-key",
         "the key of --tls-cert (PEM), its owner's only (default with --tls-cert: the credential tls-key "
         "of the service)");
  option("--client-ca", "CA certificates (PEM): only clients with a certificate of these are heard");
  option("--metrics-listen", "ADDRESS:PORT to serve GET /metrics and GET /healthz on");
  app->add_option_function<std::vector<std::string>>(
      "--metrics-allow",
      [givenValues](const std::vector<std::string>& v) {
        for (auto& n : v) (*givenValues)["metricsallow"] += " " + n;
      },
      "networks (CIDR) that may read /metrics and /healthz (default 127.0.0.0/8)");
  option("--health-interval",
         "seconds between two checks of /healthz, which writes to the directory; answers in between "
         "come from the last check (default 10)");
  option("--requesters",
         "the requester map: lines of CLIENT REQUESTER..., the requesters each client may name "
         "(default: every allowed client may name every requester)");
  option("--max-connections", "connections held at once; more are closed at once (default 2000)");
  option("--max-connections-per-peer", "connections held at once from one address (default 64)");
  option("--first-byte-timeout",
         "seconds a new connection has to finish its TLS handshake and send its first byte (default 3)");
  // Flags store "on", the value ApplySettings compares against to turn a mode on.
  app->add_flag_callback(
      "--check", [givenValues] { (*givenValues)["check"] = "on"; },
      "read the whole directory once and report, one finding a line, where its derived data "
      "disagrees with the facts; exit 0 (consistent), 1 (findings), 4 (directory unreadable)");
  app->add_flag_callback(
      "--repair", [givenValues] { (*givenValues)["repair"] = "on"; },
      "with --check: first mend what has one right answer (eventual members, one-sided links, "
      "requests pending past their lease), each repair logged");
  app->add_flag_callback(
      "--check-config", [givenValues] { (*givenValues)["checkconfig"] = "on"; },
      "check the settings and the files they name, print the verdict, exit 0 (valid) or 2");
  option("--repair-interval",
         "seconds between passes of repair: requests pending past their lease finished, memberships "
         "that have ended removed, the groups of the requests finished since the last pass verified "
         "(default 15; 0: only at start)");
  option("--pending-lease", "seconds after which a pending request has lost its server (default 30)");
  option("--full-check-interval",
         "seconds between full checks of the directory, run by one server at a time from its repair "
         "passes, repairing what has one right answer (default 600; 0: none)");
  option("--client-timeout", "seconds a client has to send its record (default 10)");
  option("--settle-ms",
         "once a record has all its fields, milliseconds to wait for the rest of the last one "
         "(default 50)");
  app->add_flag_callback(
      "--ldap-transactions", [givenValues] { (*givenValues)["ldaptransactions"] = "on"; },
      "write each change of several entries as one LDAP transaction (RFC 5805); "
      "see the README before turning this on");
}

// Checks the settings (command line over file) and stores them in `config`;
// false with `message` at the first that is missing or wrong.
bool ApplySettings(std::map<std::string, std::string>& values, ServerConfig* config,
                   std::string* message) {
  auto fail = [&](const std::string& text) {
    *message = text;
    return false;
  };
  // Runs over the merged map, so a misspelt key in the configuration file fails like one on the
  // command line; it must run before the values[...] lookups below, which insert empty entries for
  // absent keys.
  for (const auto& [key, value] : values) {
    static const char* const kKnown[] = {"listen", "ldapuri", "binddn", "bindpasswordfile", "basedn",
                                         "config", "allow", "genericattribute", "workers",
                                         "clienttimeout", "settlems", "ldaptransactions",
                                         "repairinterval", "pendinglease", "queuelimit", "tlscert", "tlskey",
                                         "clientca", "metricslisten", "checkconfig", "check", "repair",
                                         "metricsallow", "healthinterval", "requesters", "maxconnections",
                                         "maxconnectionsperpeer", "firstbytetimeout", "fullcheckinterval"};
    if (std::find(std::begin(kKnown), std::end(kKnown), key) == std::end(kKnown)) {
      return fail("unknown setting: " + key);
    }
  }
  config->checkDirectory = values["check"] == "on";
  config->repair = values["repair"] == "on";
  // Checked before listen, since --check alone supplies a placeholder address below.
  if (config->repair && !config->checkDirectory) return fail("--repair goes with --check");
  // A check of the directory listens nowhere.
  const std::string listen = values["listen"].empty() && config->checkDirectory ? "127.0.0.1:1" : values["listen"];
  const size_t colon = listen.rfind(':');
  // Without --listen, and without --check to supply the placeholder, there is no colon and parsing
  // stops here.
  if (colon == std::string::npos) return fail("--listen ADDRESS:PORT is required");
  config->listenAddress = listen.substr(0, colon);
  // Every numeric setting is converted in one try block, so any value stoi, stol or stod cannot
  // read gives the same combined message; an empty value keeps the ServerConfig default.
  try {
    config->listenPort = std::stoi(listen.substr(colon + 1));
    if (!values["workers"].empty()) config->workers = std::stoi(values["workers"]);
    if (!values["settlems"].empty()) config->settleMs = std::stol(values["settlems"]);
    if (!values["queuelimit"].empty()) config->queueLimit = std::stoi(values["queuelimit"]);
    if (!values["repairinterval"].empty()) {
      // Seconds may be fractional: "2.5" becomes 2500 ms, and the cast truncates anything below a
      // millisecond.
      config->repairIntervalMs = static_cast<long>(std::stod(values["repairinterval"]) * 1000);
    }
    if (!values["pendinglease"].empty()) config->pendingLeaseSeconds = std::stol(values["pendinglease"]);
    if (!values["fullcheckinterval"].empty()) config->fullCheckSeconds = std::stol(values["fullcheckinterval"]);
    if (!values["clienttimeout"].empty()) {
      config->clientTimeoutMs = static_cast<long>(std::stod(values["clienttimeout"]) * 1000);
    }
    if (!values["maxconnections"].empty()) config->maxConnections = std::stoi(values["maxconnections"]);
    if (!values["maxconnectionsperpeer"].empty()) {
      config->maxConnectionsPerPeer = std::stoi(values["maxconnectionsperpeer"]);
    }
    if (!values["firstbytetimeout"].empty()) {
      config->firstByteTimeoutMs = static_cast<long>(std::stod(values["firstbytetimeout"]) * 1000);
    }
    if (!values["healthinterval"].empty()) {
      config->healthIntervalMs = static_cast<long>(std::stod(values["healthinterval"]) * 1000);
    }
  } catch (const std::exception&) {
    return fail("not a number in --listen, --workers, --queue-limit, --client-timeout, --repair-interval, "
                "--pending-lease, --full-check-interval, --max-connections, --max-connections-per-peer, --first-byte-timeout or "
                "--health-interval");
  }
  // Ranges are checked after all conversions and on the config fields, so defaults and given
  // values pass the same bounds.
  if (config->maxConnections < 1 || config->maxConnections > 1000000 || config->maxConnectionsPerPeer < 1 ||
      config->firstByteTimeoutMs <= 0 || config->healthIntervalMs < 0 || config->healthIntervalMs > 3600 * 1000) {
    return fail("--max-connections, --max-connections-per-peer, --first-byte-timeout or --health-interval "
                "out of range");
  }
  // Zero is accepted for the repair interval and the full-check interval, which is how those
  // passes are turned off; the lease and the worker and queue counts must be at least 1.
  if (config->listenPort <= 0 || config->listenPort > 65535 || config->workers < 1 ||
      config->clientTimeoutMs <= 0 || config->settleMs < 0 || config->settleMs > 10000 ||
      config->repairIntervalMs < 0 || config->repairIntervalMs > 3600 * 1000 || config->queueLimit < 1 ||
      config->pendingLeaseSeconds < 1 || config->fullCheckSeconds < 0) {
    return fail("--listen port, --workers, --queue-limit, --client-timeout, --repair-interval, --pending-lease or "
                "--full-check-interval out of range");
  }
  // Suffix for the missing-setting messages below: with a configuration file it adds " or in " and
  // the file's path, telling the user the setting may go there too.
  const std::string where = values["config"].empty() ? "" : " or in " + values["config"];
  // The URIs stay in the order given, space-separated on the command line or in the file.
  config->ldapUris = Words(values["ldapuri"]);
  if (config->ldapUris.empty()) return fail("ldap-uri is not set: give --ldap-uri URI..." + where);
  config->bindDN = values["binddn"];
  if (config->bindDN.empty()) return fail("bind-dn is not set: give --bind-dn DN" + where);
  config->bindPasswordFile = values["bindpasswordfile"];
  if (config->bindPasswordFile.empty()) {
    return fail("bind-password-file is not set: give --bind-password-file FILE" + where);
  }
  config->configFile = values["config"];
  config->checkOnly = values["checkconfig"] == "on";
  config->tlsCertFile = values["tlscert"];
  config->tlsKeyFile = values["tlskey"];
  config->clientCaFile = values["clientca"];
  // Under the service manager the key may come as a credential, as the
  // bind password does.
  const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
  // The credential default applies only to a certificate given without a key, and before the
  // pairing check below, so a credential key is never picked up without --tls-cert.
  if (!config->tlsCertFile.empty() && config->tlsKeyFile.empty() && credentials != nullptr) {
    config->tlsKeyFile = std::string(credentials) + "/tls-key";
  }
  // Certificate and key must be both set or both unset.
  if (config->tlsCertFile.empty() != config->tlsKeyFile.empty()) {
    return fail("--tls-cert and --tls-key go together");
  }
  // Only the key's mode is checked here; a key that cannot be examined passes this check.
  if (!config->tlsKeyFile.empty() && !SecretFileIsPrivate(config->tlsKeyFile, "the TLS key", message)) {
    return false;
  }
  if (!config->clientCaFile.empty() && config->tlsCertFile.empty()) {
    return fail("--client-ca needs --tls-cert and --tls-key");
  }
  // Metrics are served only when metricslisten is given; SplitAddress refuses a missing colon, a
  // non-numeric port or one outside 1 to 65535.
  if (!values["metricslisten"].empty() &&
      !SplitAddress(values["metricslisten"], &config->metricsAddress, &config->metricsPort)) {
    return fail("--metrics-listen ADDRESS:PORT: not an address and port: " + values["metricslisten"]);
  }
  if (!values["basedn"].empty()) config->baseDN = values["basedn"];
  // Without allow, only loopback clients are accepted.
  const std::vector<std::string> allow =
      values["allow"].empty() ? std::vector<std::string>{"127.0.0.0/8"} : Words(values["allow"]);
  for (const std::string& text : allow) {
    Network network;
    // The first malformed network stops the whole parse; accepted networks keep the order given.
    if (!ParseNetwork(text, &network)) return fail("not a network: " + text);
    config->allow.push_back(network);
  }
  const std::vector<std::string> metricsAllow =
      values["metricsallow"].empty() ? std::vector<std::string>{"127.0.0.0/8"} : Words(values["metricsallow"]);
  for (const std::string& text : metricsAllow) {
    Network network;
    if (!ParseNetwork(text, &network)) return fail("not a network: " + text);
    config->metricsAllow.push_back(network);
  }
  config->requestersFile = values["requesters"];
  config->genericAttributes = Words(values["genericattribute"]);
  const std::string& transactions = values["ldaptransactions"];
  // The flag stores "on" and a configuration file may also write "off"; any other text, "yes"
  // included, is refused, and an absent setting means off.
  if (transactions != "" && transactions != "on" && transactions != "off") {
    return fail("ldap-transactions must be on or off");
  }
  config->ldapTransactions = transactions == "on";
  return true;
}

}  // namespace

bool ParseNetwork(const std::string& text, Network* network) {
  const size_t slash = text.find('/');
  const std::string address = text.substr(0, slash);
  int bits = 32;
  if (slash != std::string::npos) {
    try {
      size_t used = 0;
      bits = std::stoi(text.substr(slash + 1), &used);
      // The prefix must be all digits through the end: "24x" is refused.
      if (used != text.size() - slash - 1) return false;
    } catch (const std::exception&) {
      return false;
    }
  }
  in_addr parsed{};
  if (bits < 0 || bits > 32 || inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
  // A zero prefix is special-cased because shifting a 32-bit value by 32 is undefined; /0 gives
  // mask 0, which Contains matches for every address.
  network->mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  // inet_pton yields network byte order; ntohl turns it into host order so it can be masked and
  // compared with Contains.
  network->address = ntohl(parsed.s_addr) & network->mask;
  return true;
}

bool SecretFileIsPrivate(const std::string& path, const std::string& what, std::string* message) {
  struct stat status {};
  // Only the group and other permission bits (077) count; a file that stat cannot examine passes.
  if (stat(path.c_str(), &status) != 0 || (status.st_mode & 077) == 0) return true;
  char mode[8];
  // The mode is printed in four octal digits, so a file of mode 0644 is reported as "(mode 0644)".
  std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(status.st_mode & 07777));
  *message = what + " " + path + " is open to its group or others (mode " + mode +
             "): make it its owner's only (chmod 600)";
  return false;
}

bool ParseServerConfig(int argc, char** argv, ServerConfig* config, std::string* message,
                       int* exitCode) {
  CLI::App app{"zqadmind: applies the change requests of zqgroups to the directory"};
  std::map<std::string, std::string> given;
  AddOptions(&app, &given);
  // A parse error includes a request for help: CLI11's exit writes the help or the error into the
  // streams and returns 0 for help, and every other code is turned into 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    *exitCode = app.exit(e, out, err);
    *message = out.str() + err.str();
    if (*exitCode != 0) *exitCode = 2;
    return false;
  }
  // --check-config alone checks the settings the service runs with.
  if (given.count("checkconfig") != 0 && given.count("config") == 0 && std::filesystem::exists(kServiceConfig)) {
    given["config"] = kServiceConfig;
  }
  std::map<std::string, std::string> values;
  // The file named by config, if any, fills values first; a read error stops before any setting is
  // checked.
  if (given.count("config") != 0 && !ReadConfigFile(given["config"], &values, message)) {
    *exitCode = 2;
    return false;
  }
  // Command-line entries replace file entries key by key, so --allow on the command line replaces
  // the file's whole allow list rather than adding to it.
  for (const auto& [key, value] : given) values[key] = value;

  // Only settings errors get the --help hint.
  if (!ApplySettings(values, config, message)) {
    *message += "\nRun with --help for more information.";
    *exitCode = 2;
    return false;
  }
  // The password is read last, once bindPasswordFile is known to be set; a missing, over-shared or
  // empty file also exits 2.
  if (!ReadPassword(config->bindPasswordFile, &config->bindPassword, message)) {
    *exitCode = 2;
    return false;
  }
  return true;
}

}  // namespace zqgroups::server

// The site file every program of the system reads:
// /etc/zqgroups/zqgroups.conf, or the file ZQGROUPS_CONFIG names.
//
//   tls = off | try | demand   protect directory connections with StartTLS
//   ca_file = PATH             the CA certificates a directory server's
//                              certificate must chain to
//   admin_tls = off | demand   the administration channel over TLS, with a
//   admin_ca_file = PATH       client certificate (admin_cert_file,
//   admin_cert_file = PATH     admin_key_file) when the server asks for one;
//   admin_key_file = PATH      the server's certificate chains to admin_ca_file
#ifndef ZQGROUPS_CONFIG_SITE_CONFIG_H_
#define ZQGROUPS_CONFIG_SITE_CONFIG_H_

#include <istream>
#include <string>

namespace zqgroups {

class Env;

inline constexpr const char* kSiteConfigPath = "/etc/zqgroups/zqgroups.conf";
inline constexpr const char* kSiteConfigVariable = "ZQGROUPS_CONFIG";

enum class TlsMode {
  kOff,     // plain LDAP
  kTry,     // StartTLS where the server offers it; plain LDAP where it fails
  kDemand,  // StartTLS with a verified certificate, or no connection at all
};

struct SiteConfig {
  TlsMode tls = TlsMode::kOff;
  // Empty: libldap's default CA certificates.
  std::string caFile;
  // Records go to the administration server over TLS only: its certificate
  // must chain to adminCaFile (empty: the system's CAs) and name the host;
  // adminCertFile and adminKeyFile prove who the client is.
  bool adminTls = false;
  std::string adminCaFile;
  std::string adminCertFile;
  std::string adminKeyFile;
  // Not empty when the file could not be used: what is wrong with it. Such a
  // configuration protects nothing, so every directory connection fails
  // with this text rather than fall back to plain LDAP.
  std::string error;
};

// Parses the text of a site file; `source` names it in error texts.
SiteConfig ParseSiteConfig(std::istream& in, const std::string& source);

// This process's site configuration: the file ZQGROUPS_CONFIG names, else
// the system-wide file; no file means the defaults. A file is read once per
// path and process; later changes to it need a restart. Thread-safe.
SiteConfig LoadSiteConfig(Env* env);

}  // namespace zqgroups

#endif  // ZQGROUPS_CONFIG_SITE_CONFIG_H_

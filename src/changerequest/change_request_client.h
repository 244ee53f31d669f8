// ChangeRequestClient: delivers one record to the administration server
// over a fresh TCP connection and reads its one-line or list reply.
//
// Lives on the stack of one operation and carries one request. Every wait
// (connect, send, receive) is bounded by the time-out given at construction.
// Failures are reported through GetStatusCode() (Windows Sockets numbers)
// and GetStatusText(), never by exceptions.
#ifndef ZQGROUPS_CHANGEREQUEST_CHANGE_REQUEST_CLIENT_H_
#define ZQGROUPS_CHANGEREQUEST_CHANGE_REQUEST_CLIENT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "config/site_config.h"
#include "tls/tls.h"

namespace zqgroups {

class Env;

class ChangeRequestClient {
 public:
  // `env` is not owned and outlives the client. `domainText` null or empty
  // selects the default server "ldapadm".
  ChangeRequestClient(Env* env, const char* domainText, long port, long timeoutMs);

  // Always 1.
  long SetServer(const char* domainText, long port);
  // "ldap" + domain text + "adm".
  std::string HostName() const;

  // Sends `record` and reads a one-line reply: its first field, or 0 when a
  // step failed or the reply lacks its three fields.
  long SendRequest(const std::string& record);
  // Sends `record` and reads a list reply: its entries, also those read
  // before a failure.
  std::vector<std::string> SendListRequest(const std::string& record);

  long GetStatusCode() const { return statusCode_; }
  const std::string& GetStatusText() const { return statusText_; }

 private:
  bool StartSession();
  bool CreateSocket();
  bool ConnectServer();
  // Under admin_tls = demand, the TLS handshake, with the server's
  // certificate checked; nothing is sent when it fails.
  bool StartTls();
  bool SendText(const std::string& record);
  bool ReceiveReply(long* result);
  bool ReceiveLines();
  void EndSession();
  void Fail(int code, const char* text);
  void Fail(int code, const std::string& text);

  Env* const env_;
  const long timeoutMs_;
  std::string domainText_;
  long port_ = 60660;
  long statusCode_ = 1;
  int socket_ = -1;
  SiteConfig site_;
  tls::Connection tls_;
  std::string statusText_;
  std::vector<std::string> replyLines_;
};

}  // namespace zqgroups

#endif  // ZQGROUPS_CHANGEREQUEST_CHANGE_REQUEST_CLIENT_H_

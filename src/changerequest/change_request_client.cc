/*
 * Sends one record to the administration server per call and reads back either a one-line reply or
 * a list. SendRequest and SendListRequest run the same chain: StartSession loads the site
 * configuration, then CreateSocket, ConnectServer, StartTls, SendText, and ReceiveReply or
 * ReceiveLines. Each step reports failure through Fail into statusCode_ and statusText_ and
 * returns false, which skips the rest of the chain. EndSession runs once StartSession has
 * succeeded and releases whatever was opened. SocketStream lets the reply readers take bytes from
 * the plain socket or the TLS connection alike.
 */
#include "changerequest/change_request_client.h"

#include <algorithm>

#include "changerequest/reply_reader.h"
#include "directory/status_codes.h"
#include "platform/env.h"

namespace zqgroups {
namespace {

// ConnectServer makes at most this many attempts, and retries only after kWsaRefused or
// kWsaTimedOut.
constexpr int kConnectAttempts = 8;
constexpr int kWsaRefused = 10061;
// HostName cuts its result to this many bytes.
constexpr size_t kHostNameLimit = 255;
// Once a one-line reply holds its three fields, this long without further
// bytes ends it.
constexpr long kReplySettleMs = 500;

// Shared status text for plain receive failures in ReceiveReply and ReceiveLines.
constexpr char kReceiveError[] = "TCP/IP Sockets Receive data error.";
constexpr int kWsaConnectionReset = 10054;

// Reads through TLS when tls_ is set and through env_ otherwise, and turns TLS results into
// Windows Sockets numbers so the readers see a single error scheme.
class SocketStream final : public ReplyStream {
 public:
  SocketStream(Env* env, int socket, SSL* tls) : env_(env), socket_(socket), tls_(tls) {}
  int Receive(char* buffer, size_t size, long timeoutMs, size_t* received) override {
    if (tls_ == nullptr) return env_->Receive(socket_, buffer, size, timeoutMs, received);
    const int result = tls::Receive(tls_, socket_, buffer, size, timeoutMs, received);
    // Only a -2 result keeps a reason; ReceiveReply reports it in place of the generic receive
    // error.
    if (result == -2) failure_ = tls::FailureReason(tls_);
    // 0 stays 0, -1 becomes kWsaTimedOut, and any other result becomes kWsaConnectionReset.
    return result == 0 ? 0 : result == -1 ? kWsaTimedOut : kWsaConnectionReset;
  }
  // Why TLS failed while the reply was read; empty when it did not.
  const std::string& failure() const { return failure_; }

 private:
  Env* env_;
  int socket_;
  SSL* tls_;  // null: plain TCP
  std::string failure_;
};

}  // namespace

// A negative time-out is clamped to 0.
ChangeRequestClient::ChangeRequestClient(Env* env, const char* domainText, long port,
                                         long timeoutMs)
    : env_(env), timeoutMs_(std::max(timeoutMs, 0L)) {
  SetServer(domainText, port);
}

// The old domain text is cleared first, so passing null replaces it with an empty one and HostName
// gives "ldapadm".
long ChangeRequestClient::SetServer(const char* domainText, long port) {
  domainText_.clear();
  if (domainText != nullptr) domainText_ = domainText;
  port_ = port;
  return 1;
}

std::string ChangeRequestClient::HostName() const {
  // For example, domain text "x" gives "ldapxadm".
  std::string name = "ldap" + domainText_ + "adm";
  if (name.size() > kHostNameLimit) name.resize(kHostNameLimit);
  return name;
}

void ChangeRequestClient::Fail(int code, const char* text) {
  statusCode_ = code;
  statusText_ = text;
}

void ChangeRequestClient::Fail(int code, const std::string& text) { Fail(code, text.c_str()); }

bool ChangeRequestClient::StartSession() {
  // Sockets need no session here: this is where a request's resources
  // begin, and EndSession releases them on every path. A site file that
  // cannot be used protects nothing, so nothing is sent.
  statusCode_ = 0;
  // The site file is read again for every request, so a change to it applies to the next request.
  site_ = LoadSiteConfig(env_);
  if (!site_.error.empty()) {
    Fail(kStatusIncompleteReply, site_.error + "; nothing was sent.");
    return false;
  }
  return true;
}

// With adminTls off, this returns true and tls_ stays empty, so SendText and SocketStream use the
// plain socket. It needs the socket that ConnectServer has connected.
bool ChangeRequestClient::StartTls() {
  if (!site_.adminTls) return true;
  const std::string where = "TLS with " + HostName() + ":" + std::to_string(port_);
  std::string error;
  const tls::Context context =
      tls::ClientContext(site_.adminCaFile, site_.adminCertFile, site_.adminKeyFile, &error);
  if (!context) {
    Fail(kStatusIncompleteReply, where + " cannot be set up: " + error + "; admin_tls = demand: nothing was sent.");
    return false;
  }
  bool timedOut = false;
  tls_ = tls::Connect(context, socket_, HostName(), timeoutMs_, &timedOut, &error);
  if (!tls_) {
    // A handshake that ran out of time reports kWsaTimedOut, which keeps it apart from setup or
    // certificate failures.
    Fail(timedOut ? kWsaTimedOut : kStatusIncompleteReply,
         where + " failed: " + error + "; admin_tls = demand: nothing was sent.");
    return false;
  }
  return true;
}

bool ChangeRequestClient::CreateSocket() {
  if (const int error = env_->CreateTcpSocket(&socket_); error != 0) {
    // socket_ goes back to -1, so EndSession has nothing to close.
    socket_ = -1;
    Fail(error, "TCP/IP Scokets Create failure.");
    return false;
  }
  return true;
}

// statusCode_ starts as kWsaRefused so the loop is entered, and the host is resolved again on each
// attempt. If the first seven attempts are refused and the eighth connects, the result is true. If
// all eight are refused, statusCode_ stays kWsaRefused and the result is false. Any other connect
// error returns at once.
bool ChangeRequestClient::ConnectServer() {
  const std::string host = HostName();
  statusCode_ = kWsaRefused;
  for (int attempt = 0;
       (statusCode_ == kWsaRefused || statusCode_ == kWsaTimedOut) && attempt < kConnectAttempts;
       ++attempt) {
    uint32_t address = 0;
    if (const int error = env_->ResolveHost(host, &address); error != 0) {
      Fail(error, "TCP/IP Sockets Bind error.");
      return false;
    }
    const int error = env_->Connect(socket_, address, static_cast<int>(port_), timeoutMs_);
    if (error != 0) {
      Fail(error, "Sockets connect error.");
      if (error != kWsaRefused && error != kWsaTimedOut) return false;
    } else {
      // A status of 0 ends the loop.
      statusCode_ = 0;
    }
  }
  return statusCode_ == 0;
}

bool ChangeRequestClient::SendText(const std::string& record) {
  if (tls_) {
    if (tls::WriteAll(tls_.get(), socket_, record, timeoutMs_)) return true;
    // The server may have ended TLS already (it refused our certificate):
    // its alert, read now, says why.
    char ignored[64];
    size_t received = 0;
    // The wait is at most 500 ms, so reading the alert does not cost the whole time-out. The bytes
    // are discarded; only the reason recorded in the TLS connection is used.
    tls::Receive(tls_.get(), socket_, ignored, sizeof(ignored), std::min(timeoutMs_, 500L), &received);
    Fail(kStatusIncompleteReply, "Incomplete reply from the administration server (TLS: " +
                                     tls::FailureReason(tls_.get()) + ").");
    return false;
  }
  size_t sent = 0;
  const int error = env_->Send(socket_, record, timeoutMs_, &sent);
  // A send that reports no error but moved zero bytes counts as kWsaDisconnected.
  if (error != 0 || sent == 0) {
    Fail(error != 0 ? error : kWsaDisconnected, "TCP/IP Sockets Send Data error.");
    return false;
  }
  return true;
}

bool ChangeRequestClient::ReceiveReply(long* result) {
  SocketStream stream(env_, socket_, tls_.get());
  OneLineReply reply;
  // The settle wait never exceeds the time-out: with timeoutMs_ 200 it is 200, and with 5000 it is
  // 500.
  if (const int error = reply.Read(stream, timeoutMs_, std::min(kReplySettleMs, timeoutMs_));
      error != 0) {
    if (!stream.failure().empty()) {
      // The server ended TLS: it refused the client's certificate.
      Fail(kStatusIncompleteReply, "Incomplete reply from the administration server (TLS: " + stream.failure() + ").");
    } else {
      Fail(error, kReceiveError);
    }
    *result = 0;
    return false;
  }
  if (!reply.has_three_fields()) {
    Fail(kStatusIncompleteReply, "Incomplete reply from the administration server.");
    *result = 0;
    return false;
  }
  *result = reply.result();
  // On success, the status holds the server's own status and text rather than a socket number.
  statusCode_ = reply.status();
  statusText_ = reply.text();
  return true;
}

bool ChangeRequestClient::ReceiveLines() {
  SocketStream stream(env_, socket_, tls_.get());
  ListReply reply;
  const int error = reply.Read(stream, timeoutMs_, [this] { env_->SleepForMilliseconds(1); });
  // The entries are copied before the error check, so lines read before a failure still reach
  // SendListRequest's caller.
  replyLines_ = reply.entries();
  if (error != 0) {
    Fail(error, kReceiveError);
    return false;
  }
  // Status 1 marks a list reply that arrived complete.
  statusCode_ = 1;
  statusText_.clear();
  return true;
}

void ChangeRequestClient::EndSession() {
  // The TLS connection is dropped before the socket under it is closed.
  tls_.reset();
  if (socket_ >= 0) env_->CloseSocket(socket_);
  socket_ = -1;
}

long ChangeRequestClient::SendRequest(const std::string& record) {
  if (!StartSession()) return 0;
  long result = 0;
  // ReceiveReply's return value is not needed, because result stays 0 whenever any step fails.
  if (CreateSocket() && ConnectServer() && StartTls() && SendText(record)) ReceiveReply(&result);
  EndSession();
  return result;
}

std::vector<std::string> ChangeRequestClient::SendListRequest(const std::string& record) {
  // The list is cleared first, so a call that fails in StartSession returns no lines from an
  // earlier request.
  replyLines_.clear();
  if (!StartSession()) return replyLines_;
  if (CreateSocket() && ConnectServer() && StartTls() && SendText(record)) ReceiveLines();
  EndSession();
  return replyLines_;
}

}  // namespace zqgroups

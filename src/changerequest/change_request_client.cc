#include "changerequest/change_request_client.h"

#include <algorithm>

#include "changerequest/reply_reader.h"
#include "directory/status_codes.h"
#include "platform/env.h"

namespace zqgroups {
namespace {

constexpr int kConnectAttempts = 8;
constexpr int kWsaRefused = 10061;
constexpr size_t kHostNameLimit = 255;
// Once a one-line reply holds its three fields, this long without further
// bytes ends it.
constexpr long kReplySettleMs = 500;

constexpr char kReceiveError[] = "TCP/IP Sockets Receive data error.";

class SocketStream final : public ReplyStream {
 public:
  SocketStream(Env* env, int socket) : env_(env), socket_(socket) {}
  int Receive(char* buffer, size_t size, long timeoutMs, size_t* received) override {
    return env_->Receive(socket_, buffer, size, timeoutMs, received);
  }

 private:
  Env* env_;
  int socket_;
};

}  // namespace

ChangeRequestClient::ChangeRequestClient(Env* env, const char* domainText, long port,
                                         long timeoutMs)
    : env_(env), timeoutMs_(std::max(timeoutMs, 0L)) {
  SetServer(domainText, port);
}

long ChangeRequestClient::SetServer(const char* domainText, long port) {
  domainText_.clear();
  if (domainText != nullptr) domainText_ = domainText;
  port_ = port;
  return 1;
}

std::string ChangeRequestClient::HostName() const {
  std::string name = "ldap" + domainText_ + "adm";
  if (name.size() > kHostNameLimit) name.resize(kHostNameLimit);
  return name;
}

void ChangeRequestClient::Fail(int code, const char* text) {
  statusCode_ = code;
  statusText_ = text;
}

bool ChangeRequestClient::StartSession() {
  // Sockets need no session here: this is where a request's resources
  // begin, and EndSession releases them on every path.
  statusCode_ = 0;
  return true;
}

bool ChangeRequestClient::CreateSocket() {
  if (const int error = env_->CreateTcpSocket(&socket_); error != 0) {
    socket_ = -1;
    Fail(error, "TCP/IP Scokets Create failure.");
    return false;
  }
  return true;
}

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
      statusCode_ = 0;
    }
  }
  return statusCode_ == 0;
}

bool ChangeRequestClient::SendText(const std::string& record) {
  size_t sent = 0;
  const int error = env_->Send(socket_, record, timeoutMs_, &sent);
  if (error != 0 || sent == 0) {
    Fail(error != 0 ? error : kWsaDisconnected, "TCP/IP Sockets Send Data error.");
    return false;
  }
  return true;
}

bool ChangeRequestClient::ReceiveReply(long* result) {
  SocketStream stream(env_, socket_);
  OneLineReply reply;
  if (const int error = reply.Read(stream, timeoutMs_, std::min(kReplySettleMs, timeoutMs_));
      error != 0) {
    Fail(error, kReceiveError);
    *result = 0;
    return false;
  }
  if (!reply.has_three_fields()) {
    Fail(kStatusIncompleteReply, "Incomplete reply from the administration server.");
    *result = 0;
    return false;
  }
  *result = reply.result();
  statusCode_ = reply.status();
  statusText_ = reply.text();
  return true;
}

bool ChangeRequestClient::ReceiveLines() {
  SocketStream stream(env_, socket_);
  ListReply reply;
  const int error = reply.Read(stream, timeoutMs_, [this] { env_->SleepForMilliseconds(1); });
  replyLines_ = reply.entries();
  if (error != 0) {
    Fail(error, kReceiveError);
    return false;
  }
  statusCode_ = 1;
  statusText_.clear();
  return true;
}

void ChangeRequestClient::EndSession() {
  if (socket_ >= 0) env_->CloseSocket(socket_);
  socket_ = -1;
}

long ChangeRequestClient::SendRequest(const std::string& record) {
  if (!StartSession()) return 0;
  long result = 0;
  if (CreateSocket() && ConnectServer() && SendText(record)) ReceiveReply(&result);
  EndSession();
  return result;
}

std::vector<std::string> ChangeRequestClient::SendListRequest(const std::string& record) {
  replyLines_.clear();
  if (!StartSession()) return replyLines_;
  if (CreateSocket() && ConnectServer() && SendText(record)) ReceiveLines();
  EndSession();
  return replyLines_;
}

}  // namespace zqgroups

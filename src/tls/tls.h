// TLS for the administration channel, on OpenSSL: contexts made from PEM
// files, owned connections, and OpenSSL's failures as text. The library's
// request client and zqadmind's listener both use it; both ends are ours.
#ifndef ZQGROUPS_TLS_TLS_H_
#define ZQGROUPS_TLS_TLS_H_

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <string_view>

namespace zqgroups::tls {

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
// One TLS connection; freed with its owner. It does not own the socket.
using Connection = std::unique_ptr<SSL, SslFree>;
// A context, shared by the connections made from it (OpenSSL counts its
// users; making connections from one context is thread-safe).
using Context = std::shared_ptr<SSL_CTX>;

// The server's context: its certificate and key; with `clientCa`, every
// client must present a certificate that chains to it. nullptr with `error`
// naming the file and OpenSSL's reason.
Context ServerContext(const std::string& certFile, const std::string& keyFile,
                      const std::string& clientCa, std::string* error);
// A client's context: the server's certificate must chain to `caFile` (and
// name the host, see Connect); `certFile` and `keyFile`, when given, are
// presented to the server.
Context ClientContext(const std::string& caFile, const std::string& certFile,
                      const std::string& keyFile, std::string* error);

// What a step of a connection on a non-blocking socket came to.
enum class Step { kDone, kWantRead, kWantWrite, kClosed, kFailed };

// A server-side connection over `fd`, its handshake to be driven by Accept.
Connection NewServerConnection(const Context& context, int fd);
Step Accept(SSL* ssl);
// Reads what is there into `out` (appended); kDone when bytes were read.
Step Read(SSL* ssl, std::string* out);
// Writes all of `data`, waiting for the socket up to `timeoutMs` in all.
bool WriteAll(SSL* ssl, int fd, std::string_view data, long timeoutMs);

// A client's connection over the connected socket `fd`: the handshake,
// with the server's certificate checked to name `host`, within `timeoutMs`.
// On failure `*timedOut` says whether time ran out; `error` says why.
Connection Connect(const Context& context, int fd, const std::string& host, long timeoutMs,
                   bool* timedOut, std::string* error);
// Reads up to `size` bytes within `timeoutMs`: 0 with `*received` (0: the
// server closed), or -1 when time ran out, -2 on failure.
int Receive(SSL* ssl, int fd, char* buffer, size_t size, long timeoutMs, size_t* received);

// The subject of the peer's certificate ("CN=app1,O=Kestra"), or "".
std::string PeerSubject(SSL* ssl);
// Why the last step failed: the certificate check's verdict when it failed,
// else OpenSSL's queued errors (the queue is cleared).
std::string FailureReason(SSL* ssl);

}  // namespace zqgroups::tls

#endif  // ZQGROUPS_TLS_TLS_H_

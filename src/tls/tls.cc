/*
 * Wraps OpenSSL for the administration channel. It builds server and client contexts from PEM
 * files, drives server connections one step at a time for the caller's loop, and drives client
 * connections to completion on a non-blocking socket. StepOf maps each OpenSSL result to a Step;
 * the looping helpers wait through Wait until a steady-clock deadline. Each OpenSSL call comes
 * after ERR_clear_error, so the queue read afterward by QueuedErrors or ERR_peek_error holds only
 * that call's errors.
 */
#include "tls/tls.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <fcntl.h>
#include <poll.h>

#include <chrono>

namespace zqgroups::tls {
namespace {

// A steady clock, so changes to the wall clock do not move deadlines.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// OpenSSL's queued errors as text; the queue is cleared.
std::string QueuedErrors() {
  std::string text;
  for (unsigned long e; (e = ERR_get_error()) != 0;) {
    char buffer[256];
    ERR_error_string_n(e, buffer, sizeof(buffer));
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  // An empty queue is reported as a closed connection.
  return text.empty() ? "the connection was closed" : text;
}

// The deleter is SSL_CTX_free, so the last holder of the shared pointer frees the context.
Context Own(SSL_CTX* context) { return Context(context, SSL_CTX_free); }

Context Fail(const std::string& what, std::string* error) {
  *error = what + ": " + QueuedErrors();
  return nullptr;
}

// Any other error, SSL_ERROR_SYSCALL included, becomes kFailed. Callers tell a bare EOF apart by
// peeking at the error queue.
Step StepOf(SSL* ssl, int result) {
  switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
      return Step::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return Step::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return Step::kClosed;
    default:
      return Step::kFailed;
  }
}

// Waits for the socket as `step` asks, until `deadline`; false at it.
bool Wait(int fd, Step step, long long deadline) {
  const long long left = deadline - NowMs();
  // Time left is worked out on each call, so the repeated waits of one operation share a single
  // budget. A timeout or a poll error also gives false.
  if (left <= 0) return false;
  pollfd p{fd, static_cast<short>(step == Step::kWantWrite ? POLLOUT : POLLIN), 0};
  return poll(&p, 1, static_cast<int>(left)) > 0;
}

}  // namespace

Context ServerContext(const std::string& certFile, const std::string& keyFile,
                      const std::string& clientCa, std::string* error) {
  ERR_clear_error();
  Context context = Own(SSL_CTX_new(TLS_server_method()));
  if (!context) return Fail("cannot make a TLS context", error);
  // Handshakes below TLS 1.2 are refused.
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(context.get(), certFile.c_str()) != 1) {
    return Fail("cannot use the certificate " + certFile, error);
  }
  if (SSL_CTX_use_PrivateKey_file(context.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    return Fail("cannot use the key " + keyFile, error);
  }
  // Fails when the key does not belong to the certificate loaded above.
  if (SSL_CTX_check_private_key(context.get()) != 1) {
    return Fail("the key " + keyFile + " is not the key of " + certFile, error);
  }
  if (!clientCa.empty()) {
    if (SSL_CTX_load_verify_locations(context.get(), clientCa.c_str(), nullptr) != 1) {
      return Fail("cannot use the client CA file " + clientCa, error);
    }
    // Without `clientCa` no client certificate is asked for.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return context;
}

Context ClientContext(const std::string& caFile, const std::string& certFile,
                      const std::string& keyFile, std::string* error) {
  ERR_clear_error();
  Context context = Own(SSL_CTX_new(TLS_client_method()));
  if (!context) return Fail("cannot make a TLS context", error);
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  // An empty `caFile` falls back to the system's default trust paths.
  const int loaded = caFile.empty() ? SSL_CTX_set_default_verify_paths(context.get())
                                    : SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr);
  if (loaded != 1) return Fail("cannot use the CA file " + caFile, error);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  // The client certificate is optional; `keyFile` is used only when `certFile` is given.
  if (!certFile.empty() &&
      (SSL_CTX_use_certificate_chain_file(context.get(), certFile.c_str()) != 1 ||
       SSL_CTX_use_PrivateKey_file(context.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
       SSL_CTX_check_private_key(context.get()) != 1)) {
    return Fail("cannot use the client certificate " + certFile + " with the key " + keyFile, error);
  }
  return context;
}

Connection NewServerConnection(const Context& context, int fd) {
  Connection ssl(SSL_new(context.get()));
  if (ssl) SSL_set_fd(ssl.get(), fd);
  return ssl;
}

Step Accept(SSL* ssl) {
  ERR_clear_error();
  const int result = SSL_accept(ssl);
  // Only a result of 1 means the handshake finished. Otherwise the Step tells the caller what to
  // wait for before calling again.
  return result == 1 ? Step::kDone : StepOf(ssl, result);
}

Step Read(SSL* ssl, std::string* out) {
  char buffer[4096];
  ERR_clear_error();
  // At most 4096 bytes per call; the caller calls again for more.
  const int n = SSL_read(ssl, buffer, sizeof(buffer));
  if (n > 0) {
    out->append(buffer, static_cast<size_t>(n));
    return Step::kDone;
  }
  const Step step = StepOf(ssl, n);
  // A peer that closes without close_notify has still finished sending.
  return step == Step::kFailed && ERR_peek_error() == 0 ? Step::kClosed : step;
}

bool WriteAll(SSL* ssl, int fd, std::string_view data, long timeoutMs) {
  const long long deadline = NowMs() + timeoutMs;
  size_t written = 0;
  while (written < data.size()) {
    ERR_clear_error();
    const int n = SSL_write(ssl, data.data() + written, static_cast<int>(data.size() - written));
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    const Step step = StepOf(ssl, n);
    // kClosed or kFailed ends the write at once, as does reaching the deadline.
    if ((step != Step::kWantRead && step != Step::kWantWrite) || !Wait(fd, step, deadline)) return false;
  }
  return true;
}

Connection Connect(const Context& context, int fd, const std::string& host, long timeoutMs,
                   bool* timedOut, std::string* error) {
  *timedOut = false;
  ERR_clear_error();
  Connection ssl(SSL_new(context.get()));
  // SSL_set1_host makes verification require the certificate to name `host`. The second call sends
  // `host` as SNI.
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_set1_host(ssl.get(), host.c_str()) != 1 ||
      SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1) {
    *error = QueuedErrors();
    return nullptr;
  }
  // Every step waits with a bound: the socket must not block.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  // The socket stays non-blocking after return; Receive's loop depends on that.
  const long long deadline = NowMs() + timeoutMs;
  for (;;) {
    ERR_clear_error();
    const int result = SSL_connect(ssl.get());
    if (result == 1) return ssl;
    // Any other step reports FailureReason, so a certificate rejection names the verifier's
    // verdict.
    const Step step = StepOf(ssl.get(), result);
    if (step == Step::kWantRead || step == Step::kWantWrite) {
      if (Wait(fd, step, deadline)) continue;
      *timedOut = true;
      *error = "no TLS handshake in time";
      return nullptr;
    }
    *error = FailureReason(ssl.get());
    return nullptr;
  }
}

int Receive(SSL* ssl, int fd, char* buffer, size_t size, long timeoutMs, size_t* received) {
  *received = 0;
  const long long deadline = NowMs() + timeoutMs;
  for (;;) {
    ERR_clear_error();
    const int n = SSL_read(ssl, buffer, static_cast<int>(size));
    if (n > 0) {
      *received = static_cast<size_t>(n);
      return 0;
    }
    const Step step = StepOf(ssl, n);
    // A clean close, or an EOF with nothing queued, returns 0 with `*received` 0.
    if (step == Step::kClosed || (step == Step::kFailed && ERR_peek_error() == 0)) return 0;
    if (step == Step::kFailed) return -2;
    if (!Wait(fd, step, deadline)) return -1;
  }
}

std::string PeerSubject(SSL* ssl) {
  // get1 takes a reference, released by X509_free once the subject is copied.
  X509* peer = SSL_get1_peer_certificate(ssl);
  if (peer == nullptr) return "";
  char buffer[512];
  // The one-line subject is cut to fit 512 bytes.
  X509_NAME_oneline(X509_get_subject_name(peer), buffer, sizeof(buffer));
  X509_free(peer);
  return buffer;
}

std::string FailureReason(SSL* ssl) {
  const long verdict = SSL_get_verify_result(ssl);
  std::string queued = QueuedErrors();
  // The verifier's verdict comes first, with OpenSSL's queued text in parentheses.
  if (verdict != X509_V_OK) return X509_verify_cert_error_string(verdict) + std::string(" (") + queued + ")";
  return queued;
}

}  // namespace zqgroups::tls

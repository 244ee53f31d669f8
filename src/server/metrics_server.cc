/*
 * Serves the metrics and health endpoints from one poll-driven thread. Each round, Serve builds a
 * pollfd list and sets the timeout from the nearest client deadline. The list holds the wake pipe,
 * the listening socket unless accepting is paused, and one entry per client. Accept admits
 * connections within the allow list and the per-peer and total limits. Step then moves each client
 * through head, waiting, writing and draining, and clients it reports done are erased and removed
 * from perPeer_. A client in the waiting state depends on the HealthProbe, whose results write to
 * the wake pipe so that Serve revisits it.
 */
#include "server/metrics_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "server/metrics.h"
#include "server/request_handler.h"

namespace zqgroups::server {
namespace {

// The same 5 s span is given first to reading the head and then, reset by Respond, to writing the
// answer.
constexpr size_t kHeadLimit = 8192;
constexpr long kRequestTimeoutMs = 5000;
// After the answer, what the client still sends is read and dropped, for
// this long and up to this much (so that the close does not reset the
// connection before the client has read the answer); then it is closed.
constexpr long kDrainMs = 1000;
constexpr size_t kDrainBytes = 64 * 1024;
// How long accepting rests when the process has no descriptor left.
constexpr long kAcceptPauseMs = 100;

// Each answer carries an exact Content-Length and Connection: close, since a connection serves one
// request and is half-closed after the body.
std::string Answer(int status, const std::string& reason, const std::string& type, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string Plain(int status, const std::string& reason, const std::string& body) {
  return Answer(status, reason, "text/plain; charset=utf-8", body);
}

// The value of header `name` (lower case) in `head`, or "".
std::string Header(const std::string& head, const std::string& name) {
  // The whole head is lowercased so that header names match in any case. The value returned is
  // lowercased too, which is enough for the emptiness and "0" checks made on it.
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Anchoring on a preceding newline matches only at a line start. The request line never matches,
  // and neither does a header such as x-content-length.
  const size_t at = lower.find("\n" + name + ":");
  if (at == std::string::npos) return "";
  // Skips the newline, the name and the colon, then any spaces or tabs. Example:
  // "\r\ncontent-length: 12\r\n" yields "12".
  const size_t start = lower.find_first_not_of(" \t", at + name.size() + 2);
  const size_t end = lower.find_first_of("\r\n", start);
  return start == std::string::npos ? "" : lower.substr(start, end - start);
}

}  // namespace

// The head accumulates the received bytes, and out holds the whole answer with sent as its
// progress. arrivedMs orders DropSlowest and is handed to the probe. The deadline is replaced at
// each change of state.
struct MetricsServer::Client {
  enum class State { kHead, kWaiting, kWriting, kDraining };
  Socket socket;
  uint32_t address = 0;
  State state = State::kHead;
  std::string head;
  std::string path;
  std::string out;
  size_t sent = 0;
  size_t drained = 0;
  long long arrivedMs = 0;
  long long deadline = 0;
};

MetricsServer::MetricsServer(Metrics* metrics, std::unique_ptr<RequestHandler> probe, Options options)
    : metrics_(metrics), options_(std::move(options)) {
  // Both ends are nonblocking, so Wake cannot block on a full pipe and Serve's drain loop stops
  // when the pipe is empty. If pipe2 fails, the sockets stay invalid and Start refuses to serve.
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead_ = Socket(fds[0]);
    wakeWrite_ = Socket(fds[1]);
  }
  // The probe is created after the pipe because its callback writes to it.
  probe_ = std::make_unique<HealthProbe>(std::move(probe), options_.healthIntervalMs, [this] { Wake(); });
}

MetricsServer::~MetricsServer() {
  // stopping_ is set before the wake, so the thread leaves poll, sees the flag at the loop head
  // and returns for the join.
  stopping_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
}

void MetricsServer::Wake() {
  const char byte = 1;
  // The write's result is ignored. A full pipe already makes poll report the read end readable.
  if (wakeWrite_.get() >= 0) [[maybe_unused]] ssize_t ignored = write(wakeWrite_.get(), &byte, 1);
}

bool MetricsServer::Start(const std::string& address, int port, std::string* error) {
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(static_cast<uint16_t>(port));
  listen_ = Socket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const int on = 1;
  // Lets the address be bound again while earlier connections on it linger in TIME_WAIT.
  setsockopt(listen_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  // Any failure, including a missing wake pipe or an address that is not dotted IPv4, gives one
  // message. The thread starts only after every step succeeds.
  if (wakeRead_.get() < 0 || listen_.get() < 0 || inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
      bind(listen_.get(), reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) != 0 ||
      listen(listen_.get(), 128) != 0) {
    *error = "cannot serve metrics on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void MetricsServer::Accept(Clients* clients) {
  // Accepts until accept4 fails, normally because the nonblocking backlog is empty.
  for (;;) {
    sockaddr_in peer{};
    socklen_t size = sizeof(peer);
    Socket socket(accept4(listen_.get(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (socket.get() < 0) {
      // No descriptor left: accepting rests rather than waking at once.
      if (errno == EMFILE || errno == ENFILE) acceptPausedUntil_ = SteadyMs() + kAcceptPauseMs;
      return;
    }
    const uint32_t address = ntohl(peer.sin_addr.s_addr);
    const bool allowed = std::any_of(options_.allow.begin(), options_.allow.end(),
                                     [&](const Network& n) { return n.Contains(address); });
    // operator[] inserts a zero count for a new address, which the next line removes. DropSlowest
    // runs only when the table is already full.
    if (!allowed || perPeer_[address] >= kMaxPerPeer ||
        (static_cast<int>(clients->size()) >= kMaxConnections && !DropSlowest(clients))) {
      if (perPeer_[address] == 0) perPeer_.erase(address);
      continue;  // closed, unanswered
    }
    ++perPeer_[address];
    auto c = std::make_unique<Client>();
    c->socket = std::move(socket);
    c->address = address;
    c->arrivedMs = SteadyMs();
    c->deadline = c->arrivedMs + kRequestTimeoutMs;
    clients->push_back(std::move(c));
  }
}

bool MetricsServer::DropSlowest(Clients* clients) {
  // Clients still reading their head order before all others, and among them the earlier arrival
  // comes first. min_element therefore yields the oldest head-reading client if there is one.
  const auto slowest = std::min_element(clients->begin(), clients->end(), [](const auto& a, const auto& b) {
    const bool aReading = a->state == Client::State::kHead, bReading = b->state == Client::State::kHead;
    return aReading != bReading ? aReading : a->arrivedMs < b->arrivedMs;
  });
  // If even the minimum has finished its head, no one is dropped, and the new connection is
  // refused instead.
  if (slowest == clients->end() || (*slowest)->state != Client::State::kHead) return false;
  Forget(**slowest);
  clients->erase(slowest);
  return true;
}

void MetricsServer::Forget(const Client& c) {
  // Erasing at zero keeps the map limited to addresses with open connections.
  if (--perPeer_[c.address] <= 0) perPeer_.erase(c.address);
}

// Returns false only when the client must be closed (peer closed or a hard error). Otherwise the
// state shows how far it got.
bool MetricsServer::ReadHead(Client* c) {
  char buffer[2048];
  for (;;) {
    const ssize_t n = recv(c->socket.get(), buffer, sizeof(buffer), 0);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c->head.append(buffer, static_cast<size_t>(n));
    const size_t end = c->head.find("\r\n\r\n");
    // Reading continues past the limit by less than one buffer before the check below stops it.
    if (end == std::string::npos && c->head.size() <= kHeadLimit) continue;
    // Example: a blank line ending at byte 8200 gives end + 4 > 8192, so the answer is 431 even
    // though the head is complete.
    if (end == std::string::npos || end + 4 > kHeadLimit) {
      c->out = Plain(431, "Request Header Fields Too Large", "request head over 8 KB\n");
    } else {
      // Keeping the last header line's CRLF lets Header find where its value ends. Anything sent
      // after the blank line is discarded.
      c->head.resize(end + 2);
      const std::string body = Header(c->head, "content-length");
      // A Content-Length of "0" is accepted, but any other value or any Transfer-Encoding is
      // refused without reading the body.
      if ((!body.empty() && body != "0") || !Header(c->head, "transfer-encoding").empty()) {
        c->out = Plain(413, "Payload Too Large", "a request to this server has no body\n");
      } else if (c->head.rfind("GET ", 0) != 0) {
        c->out = Plain(405, "Method Not Allowed", "GET only\n");
      } else {
        // The path ends at the space before the version or at a query, so "/metrics?x=1" is served
        // as /metrics.
        const size_t pathEnd = c->head.find_first_of(" ?\r", 4);
        c->path = c->head.substr(4, pathEnd - 4);
        c->state = Client::State::kWaiting;
        return true;
      }
    }
    // Error answers skip waiting and keep the head's deadline for their write.
    c->state = Client::State::kWriting;
    return true;
  }
}

bool MetricsServer::Respond(Client* c, long long now) {
  if (c->path != "/metrics" && c->path != "/healthz") {
    c->out = Plain(404, "Not Found", "not found\n");
  } else {
    // The probe is asked with the request's arrival time.
    const HealthProbe::Result result = probe_->Current(c->arrivedMs);
    // Stays waiting until the probe has checked or the deadline passes. Serve does not poll the
    // socket meanwhile.
    if (!result.checked && now < c->deadline) return false;
    if (c->path == "/metrics") {
      // /metrics is answered even when the probe did not finish. Render leaves out the pending
      // gauge when result.pending is negative.
      c->out = Answer(200, "OK", "text/plain; version=0.0.4; charset=utf-8", metrics_->Render(result.pending));
    } else if (!result.checked) {
      c->out = Plain(503, "Service Unavailable", "the health check did not finish in time\n");
    } else {
      c->out = result.healthy ? Plain(200, "OK", "ok\n") : Plain(503, "Service Unavailable", result.reason + "\n");
    }
  }
  c->state = Client::State::kWriting;
  // A fresh 5 s for writing the answer.
  c->deadline = now + kRequestTimeoutMs;
  return true;
}

bool MetricsServer::Step(Client* c, long long now) {
  if (c->state == Client::State::kHead) {
    // A closed or failed client is done, and returning true erases it.
    if (!ReadHead(c)) return true;
    // A head still incomplete at its deadline is closed without an answer.
    if (c->state == Client::State::kHead) return now >= c->deadline;
  }
  // No early return between states, so a head completed in this call is answered and written in
  // the same call.
  if (c->state == Client::State::kWaiting && !Respond(c, now)) return false;
  if (c->state == Client::State::kWriting) {
    while (c->sent < c->out.size()) {
      const ssize_t n = send(c->socket.get(), c->out.data() + c->sent, c->out.size() - c->sent, MSG_NOSIGNAL);
      if (n <= 0) {
        // A full send buffer keeps the client until its deadline. Zero or any other error ends it.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return now >= c->deadline;
        return true;
      }
      c->sent += static_cast<size_t>(n);
    }
    // Sends FIN after the answer while reading continues, as the drain constants require.
    shutdown(c->socket.get(), SHUT_WR);
    c->state = Client::State::kDraining;
    c->deadline = now + kDrainMs;
  }
  char dropped[4096];
  for (;;) {
    const ssize_t n = recv(c->socket.get(), dropped, sizeof(dropped), 0);
    // The client closed or the socket failed, so draining is over.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
    if (n < 0) return now >= c->deadline;
    c->drained += static_cast<size_t>(n);
    // Stops discarding once kDrainBytes have been read, even before the drain deadline.
    if (c->drained >= kDrainBytes) return true;
  }
}

void MetricsServer::Serve() {
  Clients clients;
  while (!stopping_) {
    const bool accepting = SteadyMs() >= acceptPausedUntil_;
    // poll ignores a descriptor of -1, so fds[0] is always the pipe, fds[1] the listener, and
    // client entries follow in order.
    std::vector<pollfd> fds = {{wakeRead_.get(), POLLIN, 0}, {accepting ? listen_.get() : -1, POLLIN, 0}};
    // Poll waits at most a second even with no deadline, so stopping_ and the accept pause are
    // rechecked.
    long long next = SteadyMs() + 1000;
    for (const auto& c : clients) {
      // One waiting for the probe is woken by it or by its deadline, not
      // by what it sends meanwhile.
      const bool waiting = c->state == Client::State::kWaiting;
      const bool writing = c->state == Client::State::kWriting;
      fds.push_back({waiting ? -1 : c->socket.get(), static_cast<short>(writing ? POLLOUT : POLLIN), 0});
      next = std::min(next, c->deadline);
    }
    // The extra millisecond keeps poll from returning just short of the nearest deadline.
    poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, next - SteadyMs()) + 1));
    if (fds[0].revents != 0) {
      char drained[64];
      // Emptying the pipe stops the same wake from being reported again.
      while (read(wakeRead_.get(), drained, sizeof(drained)) > 0) {
      }
    }
    if (fds[1].revents != 0) Accept(&clients);
    // Every client is stepped each round, whatever its revents. Step depends on the nonblocking
    // sockets returning EAGAIN.
    const long long now = SteadyMs();
    std::erase_if(clients, [&](const std::unique_ptr<Client>& c) {
      if (!Step(c.get(), now)) return false;
      // Every erase must be paired with Forget, or perPeer_ would keep counting closed
      // connections.
      Forget(*c);
      return true;
    });
  }
}

}  // namespace zqgroups::server

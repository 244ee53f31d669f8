/*
 * Accepts IPv4 connections on one poll loop, reads one change-request record from each, and hands
 * it to worker threads through a bounded queue. Run polls the wake pipe, the listening socket and
 * every connection. Accept admits sockets through Admit's checks, and Step reads the due ones
 * through Read, Handshake and Receive. Enqueue moves a finished record's socket into jobs_, or
 * answers busy at once when the queue is full. Work pops jobs, and Answer writes the handler's
 * reply. Reconfigure swaps settings whole, so each connection keeps the values it was admitted
 * with.
 */
#include "server/listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "changerequest/record_reader.h"
#include "directory/status_codes.h"
#include "server/metrics.h"
#include "server/request_handler.h"

namespace zqgroups::server {
namespace {

// Bounds the sending of a whole reply, by SendAll and by tls::WriteAll, so a client that stops
// reading holds a worker or the loop at most this long.
constexpr long kSendTimeoutMs = 5000;
// The smallest segment an IPv4 peer may send (its minimum MSS): a record
// shorter than this that arrives in one read arrived whole.
constexpr size_t kSmallestSegment = 536;
// The settle wait, at most, for a complete record that arrived in one small read; see Receive.
constexpr long kWholeRecordSettleMs = 2;
// Accepts in one turn of the loop, so that a stream of new connections
// does not starve the ones being read.
constexpr int kAcceptsPerTurn = 256;
// How long accepting rests when no descriptor could be shed.
constexpr long kAcceptPauseMs = 100;
// Descriptors the process needs besides the connections being read: the
// metrics endpoint's, the directory connections, files, the reserve.
constexpr long kDescriptorsBesideConnections = 128;

// Connection::address is kept in host order, so it is turned back to network order for inet_ntop.
std::string AddressText(uint32_t hostOrder) {
  in_addr address{htonl(hostOrder)};
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &address, text, sizeof(text));
  return text;
}

// The connections the descriptor limit leaves room for, beside the queue
// and the workers.
int ConnectionsTheLimitHolds(const ServerConfig& config) {
  // Each queued job keeps its socket open and each worker is counted twice, so these come off the
  // soft limit. Example: rlim_cur 1024, queueLimit 100 and 8 workers give 1024 - 100 - 16 - 128 =
  // 780, capped by maxConnections and never below 1.
  rlimit limit{};
  // An unreadable or unlimited descriptor limit leaves the configured maximum as it is.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return config.maxConnections;
  const long room = static_cast<long>(limit.rlim_cur) - config.queueLimit - 2L * config.workers -
                    kDescriptorsBesideConnections;
  return static_cast<int>(std::max(1L, std::min<long>(config.maxConnections, room)));
}

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sends all of `data` within the bound; the reply is best effort.
void SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  // One deadline covers every partial send, so a client reading a few bytes at a time cannot
  // stretch the reply past kSendTimeoutMs.
  const long long deadline = NowMs() + kSendTimeoutMs;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    // Only EAGAIN, EWOULDBLOCK and EINTR lead to waiting for the socket to become writable; any
    // other error ends the reply.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
    const long long left = deadline - NowMs();
    if (left <= 0) return;
    pollfd p{fd, POLLOUT, 0};
    // Waits no longer than the time left; a timed-out poll goes round to the deadline check.
    poll(&p, 1, static_cast<int>(left));
  }
}

}  // namespace

// Closes the descriptor it held before taking the other's; a self-move changes nothing.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) close(fd_);
}

// Hands the descriptor to the caller, so the destructor no longer closes it.
int Socket::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool MakeListenerSettings(const ServerConfig& config, ListenerSettings* settings, std::string* error) {
  settings->allow = config.allow;
  settings->clientTimeoutMs = config.clientTimeoutMs;
  // The first-byte deadline is replaced by recordDeadline once bytes arrive, so it is capped at
  // the whole-record time-out, both counted from arrival.
  settings->firstByteTimeoutMs = std::min(config.firstByteTimeoutMs, config.clientTimeoutMs);
  settings->settleMs = config.settleMs;
  // Taken from the descriptor limit, not copied from config.
  settings->maxConnections = ConnectionsTheLimitHolds(config);
  settings->maxConnectionsPerPeer = config.maxConnectionsPerPeer;
  settings->queueLimit = config.queueLimit;
  settings->tls = nullptr;
  settings->requesters = nullptr;
  // A requesters file that fails to load makes the whole call fail, with the error set by
  // RequesterMap::Load.
  if (!config.requestersFile.empty()) {
    auto map = std::make_shared<RequesterMap>();
    if (!RequesterMap::Load(config.requestersFile, map.get(), error)) return false;
    settings->requesters = std::move(map);
  }
  if (config.tlsCertFile.empty()) return true;
  settings->tls = tls::ServerContext(config.tlsCertFile, config.tlsKeyFile, config.clientCaFile, error);
  return settings->tls != nullptr;
}

// One connection being read by the loop thread; its socket and TLS object move into a Job once its
// record is enqueued.
struct Listener::Connection {
  Socket socket;
  tls::Connection tls;  // null: plain TCP
  bool handshaken = false;
  bool wantWrite = false;  // the handshake waits to write
  uint32_t address = 0;    // the peer's, host byte order
  std::string addressText;
  std::string subject;     // of the client's certificate; empty: none
  std::string peer;        // address and port, and the subject
  std::shared_ptr<const RequesterMap> requesters;
  RecordReader reader;
  long long deadline = 0;  // until the first byte: the short one
  long long recordDeadline = 0;
  long long settleUntil = 0;  // once complete: when to stop waiting for more
  long long arrivedMs = 0;
  int pieces = 0;             // reads that brought bytes
  long settleMs = 50;
};

Listener::Listener(const ServerConfig& config, ListenerSettings settings, HandlerFactory factory,
                   Log log, Metrics* metrics)
    : config_(config),
      factory_(std::move(factory)),
      log_(log),
      metrics_(metrics),
      settings_(std::make_shared<const ListenerSettings>(std::move(settings))),
      peerLog_(std::move(log)) {}

// Only the wake pipe's ends need closing here; listen_ and reserve_ close themselves as Sockets.
Listener::~Listener() {
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

std::shared_ptr<const ListenerSettings> Listener::settings() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return settings_;
}

void Listener::Reconfigure(ListenerSettings settings) {
  // The snapshot is built outside the lock, and holders of the old shared_ptr keep using it until
  // they let go.
  auto fresh = std::make_shared<const ListenerSettings>(std::move(settings));
  std::lock_guard<std::mutex> lock(settingsMutex_);
  settings_ = std::move(fresh);
}

bool Listener::Open(std::string* error) {
  // Stop and RequestReload write to this pipe to wake poll; it is non-blocking, so neither a write
  // to a full pipe nor Run's draining can block.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(config_.listenPort));
  if (inet_pton(AF_INET, config_.listenAddress.c_str(), &address.sin_addr) != 1) {
    *error = "not an IPv4 address: " + config_.listenAddress;
    return false;
  }
  listen_ = Socket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const int on = 1;
  setsockopt(listen_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (listen_.get() < 0 ||
      bind(listen_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listen_.get(), 1024) != 0) {
    *error = "cannot listen on " + config_.listenAddress + ":" +
             std::to_string(config_.listenPort) + ": " + std::strerror(errno);
    return false;
  }
  // A spare descriptor that Shed gives up when the process runs out, so one waiting connection can
  // still be accepted and refused.
  reserve_ = Socket(open("/dev/null", O_RDONLY | O_CLOEXEC));
  return true;
}

void Listener::Stop() {
  stopRequested_ = true;
  const char byte = 1;
  // The write's result is ignored: if the pipe is full, a wake is already pending.
  if (wake_[1] >= 0) [[maybe_unused]] ssize_t ignored = write(wake_[1], &byte, 1);
}

void Listener::RequestReload() {
  reloadRequested_ = true;
  const char byte = 1;
  if (wake_[1] >= 0) [[maybe_unused]] ssize_t ignored = write(wake_[1], &byte, 1);
}

// Takes at most kAcceptsPerTurn connections per turn; EAGAIN or any other error ends the turn
// early.
void Listener::Accept(Connections* connections) {
  const std::shared_ptr<const ListenerSettings> current = settings();
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    sockaddr_in peer{};
    socklen_t size = sizeof(peer);
    const int fd = accept4(listen_.get(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors: Shed takes one waiting connection off the backlog and refuses it. If
      // even that fails, accepting pauses, because a listening socket that stays readable would
      // make poll return at once every turn.
      if ((errno == EMFILE || errno == ENFILE) && Shed()) continue;
      if (errno == EMFILE || errno == ENFILE) acceptPausedUntil_ = NowMs() + kAcceptPauseMs;
      return;
    }
    // The open count includes connections admitted earlier in this same turn.
    std::unique_ptr<Connection> c = Admit(fd, peer, *current, connections->size());
    if (c == nullptr) continue;
    // Counted only for admitted connections; Step takes the count back down when it drops them.
    ++perPeer_[c->address];
    connections->push_back(std::move(c));
  }
}

// Checks in order: allowed network, per-peer limit, total limit, then the TLS object. A refused
// connection returns null, and its Socket closes the descriptor.
std::unique_ptr<Listener::Connection> Listener::Admit(int fd, const sockaddr_in& peer,
                                                      const ListenerSettings& current, size_t open) {
  auto c = std::make_unique<Connection>();
  c->socket = Socket(fd);
  c->address = ntohl(peer.sin_addr.s_addr);
  c->addressText = AddressText(c->address);
  c->peer = c->addressText + ":" + std::to_string(ntohs(peer.sin_port));
  const bool allowed = std::any_of(current.allow.begin(), current.allow.end(),
                                   [&](const Network& n) { return n.Contains(c->address); });
  if (!allowed) {
    CountClosed(*c, "not allowed", c->peer + " refused: not an allowed network");
    return nullptr;
  }
  const auto mine = perPeer_.find(c->address);
  // With maxConnectionsPerPeer 4 and four connections open from one address, the fifth is refused.
  if (mine != perPeer_.end() && mine->second >= current.maxConnectionsPerPeer) {
    CountClosed(*c, "peer limit", c->peer + " refused: " + std::to_string(mine->second) + " connections from " +
                                c->addressText + " already (--max-connections-per-peer)");
    return nullptr;
  }
  if (static_cast<int>(open) >= current.maxConnections) {
    CountClosed(*c, "limit", c->peer + " refused: too many connections (" + std::to_string(open) + ")");
    return nullptr;
  }
  if (current.tls) {
    c->tls = tls::NewServerConnection(current.tls, fd);
    if (!c->tls) {
      CountClosed(*c, "tls failed", c->peer + " dropped: no TLS connection could be made");
      return nullptr;
    }
  }
  c->requesters = current.requesters;
  c->arrivedMs = NowMs();
  // deadline starts as the short first-byte deadline; recordDeadline bounds the whole record, both
  // counted from arrival.
  c->deadline = c->arrivedMs + current.firstByteTimeoutMs;
  c->recordDeadline = c->arrivedMs + current.clientTimeoutMs;
  c->settleMs = current.settleMs;
  return c;
}

// Frees the reserve descriptor to accept one connection, logs and closes it, then takes the
// reserve back. Returns true only when a connection was taken off the backlog.
bool Listener::Shed() {
  // Takes the reserve back first if an earlier attempt to reopen it failed.
  if (reserve_.get() < 0) reserve_ = Socket(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (reserve_.get() < 0) return false;
  reserve_ = Socket();
  sockaddr_in peer{};
  socklen_t size = sizeof(peer);
  Connection c;
  c.socket = Socket(accept4(listen_.get(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC));
  const bool accepted = c.socket.get() >= 0;
  if (accepted) {
    c.addressText = AddressText(ntohl(peer.sin_addr.s_addr));
    c.peer = c.addressText + ":" + std::to_string(ntohs(peer.sin_port));
    CountClosed(c, "descriptors", c.peer + " refused: no descriptor left");
    c.socket = Socket();
  }
  reserve_ = Socket(open("/dev/null", O_RDONLY | O_CLOEXEC));
  return accepted;
}

// Counts the close by reason and notes the line in peerLog_ under the peer's address; Run calls
// Flush on it each turn.
void Listener::CountClosed(const Connection& c, const std::string& reason, const std::string& line) {
  if (metrics_ != nullptr) metrics_->ConnectionClosed(reason);
  peerLog_.Note(c.addressText, line, NowMs());
}

// Returns false only after a failed handshake has been counted. wantWrite makes Run poll the
// socket for POLLOUT instead of POLLIN.
bool Listener::Handshake(Connection* c) {
  const tls::Step step = tls::Accept(c->tls.get());
  c->wantWrite = step == tls::Step::kWantWrite;
  if (step == tls::Step::kWantRead || step == tls::Step::kWantWrite) return true;
  if (step != tls::Step::kDone) {
    CountClosed(*c, "tls failed", c->peer + " dropped: TLS handshake failed: " + tls::FailureReason(c->tls.get()));
    return false;
  }
  c->handshaken = true;
  c->subject = tls::PeerSubject(c->tls.get());
  if (!c->subject.empty()) c->peer += " [" + c->subject + "]";
  return true;
}

// Reads until the socket would block. Returns false on a read error. Sets finished when the peer
// stops sending, or when the reader calls the record too long or malformed.
bool Listener::Receive(Connection* c, long long now, bool* finished) {
  *finished = false;
  for (;;) {
    std::string bytes;
    if (c->tls) {
      const tls::Step step = tls::Read(c->tls.get(), &bytes);
      if (step == tls::Step::kClosed) {
        *finished = true;
        return true;
      }
      if (step == tls::Step::kWantRead || step == tls::Step::kWantWrite) return true;
      if (step == tls::Step::kFailed) return false;
    } else {
      // One byte beyond kRecordLimit, so a single read can bring more than the limit allows.
      char buffer[kRecordLimit + 1];
      const ssize_t n = recv(c->socket.get(), buffer, sizeof(buffer), 0);
      if (n == 0) {  // the client finished sending
        *finished = true;
        return true;
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      bytes.assign(buffer, static_cast<size_t>(n));
    }
    // The first bytes switch the connection from the first-byte deadline to the whole-record one.
    if (!bytes.empty()) c->deadline = c->recordDeadline;
    const RecordReader::State state = c->reader.Feed(bytes);
    if (state == RecordReader::State::kTooLong || state == RecordReader::State::kMalformed) {
      *finished = true;
      return true;
    }
    // A record that came in pieces, or is long enough to have been cut
    // into segments, gets the settle wait for the rest of its last field;
    // one that came in one small piece only a moment for a segment sent
    // right behind it.
    ++c->pieces;
    // A 100-byte record read at once has pieces 1 and is under 536, so it waits min(settleMs, 2) =
    // 2 ms. The same record in two reads waits the full settleMs.
    const bool inPieces = c->pieces > 1 || c->reader.text().size() >= kSmallestSegment;
    if (state == RecordReader::State::kComplete) {
      // Recomputed on every read that leaves the record complete, so bytes arriving later push the
      // settle time back.
      c->settleUntil = now + (inPieces ? c->settleMs : std::min(c->settleMs, kWholeRecordSettleMs));
    }
  }
}

// Returns true when the connection is finished with, whether enqueued or dropped, and false to
// keep polling it.
bool Listener::Read(Connection* c, long long now) {
  if (c->tls && !c->handshaken) {
    if (!Handshake(c)) return true;
    if (!c->handshaken) {
      // The handshake is still in progress: the connection is kept until its first-byte deadline.
      if (now < c->deadline) return false;
      CountClosed(*c, "timeout", c->peer + " dropped: no TLS handshake in time");
      return true;
    }
  }
  bool finished = false;
  if (!Receive(c, now, &finished)) return true;
  if (finished) {
    // Text that was rejected as too long or malformed is still enqueued, so the handler answers
    // it. A peer that sent nothing is closed without a count or log line.
    if (!c->reader.text().empty()) Enqueue(c);
    return true;
  }
  if (c->reader.state() == RecordReader::State::kComplete && now >= c->settleUntil) {
    Enqueue(c);
    return true;
  }
  if (now >= c->deadline) {
    CountClosed(*c, "timeout", c->peer + (c->reader.text().empty() ? " dropped: nothing sent in time"
                                                                : " dropped: no complete record in time"));
    return true;
  }
  return false;
}

// Moves the socket and TLS object into the Job, so the Connection that Step then drops holds no
// descriptor.
void Listener::Enqueue(Connection* c) {
  Job job{std::move(c->socket), std::move(c->tls), c->peer,          c->addressText, c->subject,
          FromIpv4(c->address),  c->requesters,       c->reader.text(), c->arrivedMs};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The limit is read from the current settings, so a reload applies from the next record.
    if (static_cast<int>(jobs_.size()) < settings()->queueLimit) {
      jobs_.push_back(std::move(job));
      if (metrics_ != nullptr) metrics_->SetQueueDepth(static_cast<long>(jobs_.size()));
      ready_.notify_one();
      return;
    }
  }
  // Past the limit: answered at once, nothing read into the directory.
  const std::string reply = FormatReply(Outcome{0, kStatusServerBusy, "Server busy: try again."});
  // The queue is full: the busy reply is sent from the loop thread itself, bounded by
  // kSendTimeoutMs. The job's socket closes when job goes out of scope.
  if (job.tls) {
    tls::WriteAll(job.tls.get(), job.socket.get(), reply, kSendTimeoutMs);
  } else {
    SendAll(job.socket.get(), reply);
  }
  // Ends the write side, so the client sees the end of the reply.
  shutdown(job.socket.get(), SHUT_WR);
  if (metrics_ != nullptr) metrics_->BusyReply();
  log_(job.peer + " busy: the queue is full");
}

void Listener::Work() {
  // Each worker makes its own handler with the factory.
  std::unique_ptr<RequestHandler> handler = factory_();
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // The wait ends with an empty queue only when stopping_ is set, so every queued job is
      // answered before the worker returns.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      if (metrics_ != nullptr) metrics_->SetQueueDepth(static_cast<long>(jobs_.size()));
    }
    Answer(handler.get(), &job);
  }
}

void Listener::Answer(RequestHandler* handler, Job* job) {
  RequesterGate gate;
  // A gate is built only when a requesters map is set. On refusal it names the client by
  // certificate subject, or by address when there is none.
  if (job->requesters) {
    gate = [job](const std::string& requester, std::string* client) {
      if (job->requesters->Allows(job->subject, job->ip, requester)) return true;
      *client = job->subject.empty() ? job->address : job->subject;
      return false;
    };
  }
  std::string summary, kind;
  const std::string reply = handler->Handle(job->record, &summary, &kind, gate);
  if (job->tls) {
    tls::WriteAll(job->tls.get(), job->socket.get(), reply, kSendTimeoutMs);
    SSL_shutdown(job->tls.get());
  } else {
    SendAll(job->socket.get(), reply);
  }
  shutdown(job->socket.get(), SHUT_WR);
  const size_t comma = reply.find(',');
  // The status code is the number right after the first comma of the reply; a reply without a
  // comma counts as 0.
  const long code = comma == std::string::npos ? 0 : std::atol(reply.c_str() + comma + 1);
  if (metrics_ != nullptr) {
    metrics_->RequestAnswered(kind, code, static_cast<double>(NowMs() - job->arrivedMs) / 1000.0);
  }
  // Refused requesters and tokens that are not valid are noted per peer through peerLog_ instead
  // of the plain log.
  if (code == kStatusRequesterNotAllowed || code == kStatusTokenNotValid) {
    if (metrics_ != nullptr) metrics_->RecordRefused(code);
    peerLog_.Note(job->address, job->peer + " " + summary, NowMs());
    return;
  }
  log_(job->peer + " " + summary);
}

void Listener::Step(Connections* connections, const std::vector<pollfd>& fds, size_t polled, long long now) {
  Connections kept;
  kept.reserve(connections->size());
  for (size_t i = 0; i < connections->size(); ++i) {
    std::unique_ptr<Connection>& c = (*connections)[i];
    // A connection's pollfd is fds[i + 2], after the wake pipe and the listening socket.
    // Connections from i == polled on were accepted this turn and are not in fds, so they are read
    // at once.
    const bool due = i >= polled || fds[i + 2].revents != 0 || now >= c->deadline ||
                     (c->reader.state() == RecordReader::State::kComplete && now >= c->settleUntil);
    if (!due || !Read(c.get(), now)) {
      kept.push_back(std::move(c));
      continue;
    }
    const auto peer = perPeer_.find(c->address);
    // Erased at zero so that perPeer_ keeps only addresses that still have connections.
    if (peer != perPeer_.end() && --peer->second <= 0) perPeer_.erase(peer);
  }
  *connections = std::move(kept);
  if (metrics_ != nullptr) metrics_->SetConnections(static_cast<long>(connections->size()));
}

void Listener::Run(const std::function<void()>& onReload) {
  for (int i = 0; i < config_.workers; ++i) workers_.emplace_back([this] { Work(); });
  Connections connections;
  while (!stopRequested_) {
    const bool accepting = NowMs() >= acceptPausedUntil_;
    // While accepting is paused, the listening slot holds -1, which poll ignores.
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {accepting ? listen_.get() : -1, POLLIN, 0}};
    long long next = NowMs() + (accepting ? 1000 : kAcceptPauseMs);
    for (const auto& c : connections) {
      fds.push_back({c->socket.get(), static_cast<short>(c->wantWrite ? POLLOUT : POLLIN), 0});
      next = std::min(next, c->deadline);
      if (c->reader.state() == RecordReader::State::kComplete) next = std::min(next, c->settleUntil);
    }
    // Waits at least 1 ms and up to 1 ms past the nearest deadline or settle time, so the turn
    // after the wait finds it passed.
    poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, next - NowMs()) + 1));
    if (fds[0].revents != 0) {
      char drained[64];
      while (read(wake_[0], drained, sizeof(drained)) > 0) {
      }
    }
    if (stopRequested_) break;
    // exchange clears the flag, so several reload requests before one turn run onReload once, on
    // this thread.
    if (reloadRequested_.exchange(false) && onReload) onReload();
    // Records the count before Accept adds connections that have no pollfd.
    const size_t polled = connections.size();
    if (fds[1].revents != 0) Accept(&connections);
    const long long now = NowMs();
    Step(&connections, fds, polled, now);
    peerLog_.Flush(now);
  }
  // Once stopped, the socket is closed so no new connections arrive; workers answer what is queued
  // before being joined. Connections still being read close with the local vector.
  listen_ = Socket();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

}  // namespace zqgroups::server

// zqadmind: the administration server. Receives the change requests and
// queries that zqgroups sends, checks them, applies them to the directory
// and answers each with one reply.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/site_config.h"
#include "directory/ldap_status.h"
#include "platform/env.h"
#include "server/change_applier.h"
#include "server/consistency_check.h"
#include "server/listener.h"
#include "server/metrics.h"
#include "server/metrics_server.h"
#include "server/request_handler.h"
#include "server/server_config.h"

namespace {

using namespace zqgroups::server;

// The serving listener, once start-up is over; the signals that came
// before it (start-up takes them, see InstallSignalHandlers).
std::atomic<Listener*> gListener{nullptr};
std::atomic<bool> gReloadPending{false};

// SIGTERM, SIGINT: before the server listens (or once it has stopped) it
// answers nothing, and repair finishes whatever start-up left, so it ends
// at once; while it serves, the listener stops accepting and lets the
// requests in progress finish.
void OnStopSignal(int) {
  Listener* listener = gListener.load();
  if (listener == nullptr) {
    static const char kLine[] = "stopped\n";
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, kLine, sizeof(kLine) - 1);
    _exit(0);
  }
  listener->Stop();
}

// SIGHUP: the configuration read again - once start-up is over when it
// comes before.
void OnReloadSignal(int) {
  gReloadPending = true;
  if (Listener* listener = gListener.load()) listener->RequestReload();
}

// From the first instruction of main: no signal of an operator, and no
// broken pipe, can end the server in the middle of start-up. Signals a
// parent blocked are taken too.
void InstallSignalHandlers() {
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  struct sigaction reload {};
  reload.sa_handler = OnReloadSignal;
  sigaction(SIGHUP, &reload, nullptr);
  signal(SIGPIPE, SIG_IGN);
  sigset_t taken;
  sigemptyset(&taken);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&taken, s);
  sigprocmask(SIG_UNBLOCK, &taken, nullptr);
}

// The descriptor limit raised to its hard limit, which the connection limits
// are fitted to (MakeListenerSettings). Where the service manager forbids
// the call, the limit stays as it set it.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// The modes that do not serve end on a signal as any command does.
void RestoreSignalDefaults() {
  for (int s : {SIGTERM, SIGINT, SIGHUP}) signal(s, SIG_DFL);
}

std::mutex gLogMutex;

// `text` with every control character written as \xNN (line ends kept
// with `keepLineEnds`): a value from a client or a file (a requester name, a
// record, a line of the requester map) cannot forge a line or move the
// terminal.
std::string EscapeControls(const std::string& text, bool keepLineEnds = false) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const unsigned char c : text) {
    if ((c >= 0x20 && c != 0x7f) || (keepLineEnds && c == '\n')) {
      escaped += static_cast<char>(c);
      continue;
    }
    char code[8];
    std::snprintf(code, sizeof(code), "\\x%02x", c);
    escaped += code;
  }
  return escaped;
}

// One line on stderr, stamped with the UTC time, control characters
// escaped.
void Log(const std::string& line) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", &utc);
  const std::string escaped = EscapeControls(line);
  std::lock_guard<std::mutex> lock(gLogMutex);
  std::fprintf(stderr, "%s %s\n", stamp, escaped.c_str());
  std::fflush(stderr);
}

// Repair on a thread of its own, with its own directory connection: a pass
// every interval until stopped, and the pass at start (StartupPass). A pass finishes the
// requests pending past their lease and removes the memberships that have
// ended; each pass is bounded by the directory's time-outs, and logged when
// it did something.
class RepairLoop {
 public:
  RepairLoop(zqgroups::Env* env, std::function<std::unique_ptr<RequestHandler>()> factory,
             const ServerConfig& config, Metrics* metrics)
      : env_(env),
        factory_(std::move(factory)),
        intervalMs_(config.repairIntervalMs),
        leaseSeconds_(config.pendingLeaseSeconds),
        metrics_(metrics),
        thread_([this] { Run(); }),
        renewer_([this] { RenewLeases(); }) {}
  ~RepairLoop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    renewer_.join();
  }
  // The pass at start, on the calling thread, before requests are taken:
  // this server's own requests from before a restart are finished at once.
  void StartupPass() {
    std::unique_ptr<RequestHandler> handler = factory_();
    int64_t lease = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lease = leaseSeconds_;
    }
    Pass(*handler, lease, true);
  }
  void Reconfigure(const ServerConfig& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    intervalMs_ = config.repairIntervalMs;
    leaseSeconds_ = config.pendingLeaseSeconds;
    wake_.notify_all();
  }

 private:
  // `restarted`: the pass at start, before any request is taken.
  void Pass(RequestHandler& handler, int64_t leaseSeconds, bool restarted) {
    std::string report;
    long finished = 0, ended = 0;
    const int64_t now = env_->NowSeconds();
    if (handler.Recover(now, leaseSeconds, restarted, &report, &finished) != 0) {
      Log("requests left pending could not be finished now (" + report + "); the next pass tries again");
    } else if (!report.empty()) {
      Log("recovered: " + report);
    }
    if (handler.ExpireMemberships(now, &report, &ended) != 0) {
      Log("memberships that ended could not all be removed now: " + report);
    } else if (!report.empty()) {
      Log("memberships ended: " + report);
    }
    metrics_->RepairsDone(finished + ended);
  }

  void Run() {
    std::unique_ptr<RequestHandler> handler = factory_();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      if (intervalMs_ <= 0) {
        wake_.wait(lock, [&] { return stopping_ || intervalMs_ > 0; });
      } else {
        wake_.wait_for(lock, std::chrono::milliseconds(intervalMs_), [&] { return stopping_; });
      }
      if (stopping_) break;
      const int64_t lease = leaseSeconds_;
      lock.unlock();
      Pass(*handler, lease, false);
      lock.lock();
    }
  }

  // The leases of the requests this server works on, renewed three times a
  // lease, on a connection of their own: a slow change keeps its request.
  void RenewLeases() {
    std::unique_ptr<RequestHandler> handler = factory_();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      wake_.wait_for(lock, std::chrono::milliseconds(leaseSeconds_ * 1000 / 3), [&] { return stopping_; });
      if (stopping_) break;
      lock.unlock();
      if (const int code = handler->RenewLeases(env_->NowSeconds()); code != 0) {
        Log("leases could not all be renewed now: " + std::to_string(code));
      }
      lock.lock();
    }
  }

  zqgroups::Env* env_;
  std::function<std::unique_ptr<RequestHandler>()> factory_;
  std::mutex mutex_;
  std::condition_variable wake_;
  long intervalMs_;
  int64_t leaseSeconds_;
  Metrics* metrics_;
  bool stopping_ = false;
  std::thread thread_;
  std::thread renewer_;
};

#ifdef ZQADMIND_FAULT_HOOKS
// Test builds only (the build option ZQGROUPS_FAULT_HOOKS): the faults
// ZQADMIND_FAULT names, separated by commas ("settle", "hold=MS",
// "settle-pause=MS", "link-pause=MS", "undo-fails", "link-half"). Other
// builds ignore the variable.
void SetFaults(const std::string& faults, zqgroups::Env* env, ApplierShared* shared) {
  const auto pause = [env](long ms, const std::string& where) {
    return [env, ms, where] {
      Log("fault: pausing " + std::to_string(ms) + " ms " + where);
      env->SleepForMilliseconds(ms);
    };
  };
  std::stringstream list(faults);
  for (std::string fault; std::getline(list, fault, ',');) {
    const auto value = [&](const std::string& name) {
      return fault.rfind(name, 0) == 0 ? std::atol(fault.c_str() + name.size()) : -1L;
    };
    if (fault == "settle") shared->faultSettle = true;
    if (fault == "undo-fails") shared->faultUndo = true;
    if (fault == "link-half") shared->faultLinkHalf = true;
    if (value("hold=") >= 0) shared->faultHoldMs = value("hold=");
    if (value("settle-pause=") >= 0) shared->faultAfterFacts = pause(value("settle-pause="), "after reading the facts");
    if (value("link-pause=") >= 0) shared->faultBeforeLink = pause(value("link-pause="), "before writing the link");
  }
}
#endif

// Prints `message` (control characters but line ends escaped) where it
// belongs and gives the exit code of a failed parse.
int Refuse(const std::string& message, int exitCode) {
  const std::string escaped = EscapeControls(message, true);
  std::fprintf(exitCode == 0 ? stdout : stderr, "%s%s", escaped.c_str(),
               escaped.empty() || escaped.back() == '\n' ? "" : "\n");
  return exitCode;
}

bool SameNetworks(const std::vector<Network>& a, const std::vector<Network>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Network& x, const Network& y) { return x.address == y.address && x.mask == y.mask; });
}

// SIGHUP: the configuration read again; what a running server can take
// (allowed networks, generic attributes, TLS files, limits) is taken, a bad
// configuration is refused and the old one stays.
void Reload(int argc, char** argv, const ServerConfig& running, Listener* listener,
            ApplierShared* shared, RepairLoop* repair) {
  ServerConfig fresh;
  std::string message;
  int exitCode = 0;
  ListenerSettings settings;
  if (!ParseServerConfig(argc, argv, &fresh, &message, &exitCode) ||
      !MakeListenerSettings(fresh, &settings, &message)) {
    Log("configuration not reloaded, the old one stays: " + message);
    return;
  }
  listener->Reconfigure(std::move(settings));
  shared->SetGenericAttributes(fresh.genericAttributes);
  shared->leaseSeconds = fresh.pendingLeaseSeconds;
  shared->fullCheckSeconds = fresh.fullCheckSeconds;
  repair->Reconfigure(fresh);
  std::string restart;
  if (fresh.listenAddress != running.listenAddress || fresh.listenPort != running.listenPort) restart += " listen";
  if (fresh.ldapUris != running.ldapUris) restart += " ldap-uri";
  if (fresh.bindDN != running.bindDN || fresh.bindPassword != running.bindPassword) restart += " bind-dn/password";
  if (fresh.baseDN != running.baseDN) restart += " base-dn";
  if (fresh.workers != running.workers) restart += " workers";
  if (fresh.metricsAddress != running.metricsAddress || fresh.metricsPort != running.metricsPort ||
      !SameNetworks(fresh.metricsAllow, running.metricsAllow) || fresh.healthIntervalMs != running.healthIntervalMs) {
    restart += " metrics-listen/metrics-allow/health-interval";
  }
  Log("configuration reloaded" + (restart.empty() ? std::string() : "; takes a restart:" + restart));
}

// zqadmind --check [--repair]: the findings on stdout, one a line; the
// repairs in the log. 0: consistent; 1: findings remain; 4: the directory
// cannot be read.
int CheckDirectory(const ServerConfig& config, const zqgroups::SiteConfig& site, zqgroups::Env* env) {
  const zqgroups::DirectorySession::Options options{config.ldapUris, config.bindDN, config.bindPassword,
                                                    config.directoryTimeoutMs, 0, site};
  zqgroups::DirectorySession session(options);
  zqgroups::DirectorySession entries(options);
  GroupStore store(&session, config.baseDN);
  ChangeLog log(&session, config.baseDN);
  ConsistencyCheck check(&store, &log, env->NowSeconds(), config.pendingLeaseSeconds, &entries);
  int code = check.Run();
  if (code == 0 && config.repair && !check.findings().empty()) {
    code = check.Repair(Log);
    if (code == 0) code = check.Run();
  }
  if (code != 0) {
    Log("the directory cannot be read: " + std::to_string(code) + " " + session.message());
    return 4;
  }
  for (const std::string& finding : check.findings()) std::printf("%s\n", finding.c_str());
  std::fflush(stdout);
  return check.findings().empty() ? 0 : 1;
}

// Whether the directory takes the service account's bind. A refused bind is
// a configuration error (false, with `message`); a directory that cannot be
// reached now is not: the server starts, answers 30102 and tries again.
bool DirectoryTakesTheBind(const zqgroups::DirectorySession::Options& options, std::string* message) {
  zqgroups::DirectorySession session(options);
  const int code = session.Connect();
  if (code == zqgroups::kLdapInvalidCredentials) {
    *message = "the directory refused the bind as " + options.bindDN + " (" + session.message() +
               "): check bind-dn and the bind password file";
    return false;
  }
  if (code != 0) {
    Log("the directory cannot be reached now (" + session.message() +
        "); starting anyway: changes are answered 30102 and /healthz says 503 until it answers");
  }
  return true;
}

// Start-up over: the signals that came during it are taken now.
void TakeSignalsOfStartUp(Listener* listener) {
  gListener = listener;
  if (gReloadPending.exchange(false)) listener->RequestReload();
}

}  // namespace

int main(int argc, char** argv) {
  InstallSignalHandlers();
  ServerConfig config;
  std::string message;
  int exitCode = 0;
  if (!ParseServerConfig(argc, argv, &config, &message, &exitCode)) return Refuse(message, exitCode);
  if (config.checkOnly || config.checkDirectory) RestoreSignalDefaults();
  RaiseDescriptorLimit();
  ListenerSettings settings;
  if (!MakeListenerSettings(config, &settings, &message)) return Refuse(message, 2);
  // Directory connections are protected as the site file says, like the
  // library's; a site file that cannot be used stops the server here.
  zqgroups::Env* const env = zqgroups::Env::Default();
  const zqgroups::SiteConfig siteConfig = zqgroups::LoadSiteConfig(env);
  if (!siteConfig.error.empty()) return Refuse(siteConfig.error, 2);
  if (config.checkDirectory) return CheckDirectory(config, siteConfig, env);
  if (config.checkOnly) {
    std::printf("configuration is valid%s\n",
                config.configFile.empty() ? "" : (": " + config.configFile).c_str());
    return 0;
  }
  ApplierShared shared;
  shared.SetGenericAttributes(config.genericAttributes);
  shared.transactions = config.ldapTransactions;
  shared.env = env;
#ifdef ZQADMIND_FAULT_HOOKS
  std::string faults;
  if (env->Variable("ZQADMIND_FAULT", &faults)) SetFaults(faults, env, &shared);
#endif
  shared.leaseSeconds = config.pendingLeaseSeconds;
  shared.fullCheckSeconds = config.fullCheckSeconds;
  std::string host;
  env->HostName(&host);
  shared.serverName = host + ":" + std::to_string(config.listenPort);
  const zqgroups::DirectorySession::Options directory{config.ldapUris, config.bindDN,
                                                      config.bindPassword,
                                                      config.directoryTimeoutMs, 0, siteConfig};
  if (!DirectoryTakesTheBind(directory, &message)) return Refuse(message, 2);
  if (settings.maxConnections < config.maxConnections) {
    Log("max-connections " + std::to_string(config.maxConnections) + " lowered to " +
        std::to_string(settings.maxConnections) +
        ": the descriptor limit holds no more beside the queue and the workers");
  }
  Log(config.requestersFile.empty()
          ? "no requester map (--requesters): every allowed client may name every requester"
          : "requesters bound to their clients by " + config.requestersFile);
  const auto makeHandler = [&] { return std::make_unique<RequestHandler>(directory, config.baseDN, &shared); };
  Metrics metrics;
  shared.metrics = &metrics;
  RepairLoop repair(env, makeHandler, config, &metrics);
  repair.StartupPass();
  Listener listener(config, std::move(settings), makeHandler, Log, &metrics);
  if (!listener.Open(&message)) {
    Log(message);
    return 1;
  }
  std::unique_ptr<MetricsServer> metricsServer;
  if (config.metricsPort > 0) {
    metricsServer = std::make_unique<MetricsServer>(
        &metrics, makeHandler(), MetricsServer::Options{config.metricsAllow, config.healthIntervalMs});
    if (!metricsServer->Start(config.metricsAddress, config.metricsPort, &message)) {
      Log(message);
      return 1;
    }
    Log("metrics on " + config.metricsAddress + ":" + std::to_string(config.metricsPort));
  }
  TakeSignalsOfStartUp(&listener);
  Log("listening on " + config.listenAddress + ":" + std::to_string(config.listenPort) +
      (config.tlsCertFile.empty() ? "" : config.clientCaFile.empty() ? " (TLS)" : " (TLS, client certificates)"));
  listener.Run([&] { Reload(argc, argv, config, &listener, &shared, &repair); });
  gListener = nullptr;
  Log("stopped");
  return 0;
}

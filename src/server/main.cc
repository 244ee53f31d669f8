// zqadmind: the administration server. Receives the change requests and
// queries that zqgroups sends, checks them, applies them to the directory
// and answers each with one reply.
#include <signal.h>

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

#include "config/site_config.h"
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

Listener* gListener = nullptr;

void OnStopSignal(int) {
  if (gListener != nullptr) gListener->Stop();
}

void OnReloadSignal(int) {
  if (gListener != nullptr) gListener->RequestReload();
}

std::mutex gLogMutex;

// One line on stderr, stamped with the UTC time.
void Log(const std::string& line) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::lock_guard<std::mutex> lock(gLogMutex);
  std::fprintf(stderr, "%s %s\n", stamp, line.c_str());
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

// For tests only: the faults ZQADMIND_FAULT names, separated by commas
// ("settle", "hold=MS", "settle-pause=MS", "link-pause=MS", "undo-fails",
// "link-half").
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

// Prints `message` where it belongs and gives the exit code of a failed
// parse.
int Refuse(const std::string& message, int exitCode) {
  std::fprintf(exitCode == 0 ? stdout : stderr, "%s%s", message.c_str(),
               message.empty() || message.back() == '\n' ? "" : "\n");
  return exitCode;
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
  repair->Reconfigure(fresh);
  std::string restart;
  if (fresh.listenAddress != running.listenAddress || fresh.listenPort != running.listenPort) restart += " listen";
  if (fresh.ldapUris != running.ldapUris) restart += " ldap-uri";
  if (fresh.bindDN != running.bindDN || fresh.bindPassword != running.bindPassword) restart += " bind-dn/password";
  if (fresh.baseDN != running.baseDN) restart += " base-dn";
  if (fresh.workers != running.workers) restart += " workers";
  if (fresh.metricsAddress != running.metricsAddress || fresh.metricsPort != running.metricsPort) {
    restart += " metrics-listen";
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

}  // namespace

int main(int argc, char** argv) {
  ServerConfig config;
  std::string message;
  int exitCode = 0;
  if (!ParseServerConfig(argc, argv, &config, &message, &exitCode)) return Refuse(message, exitCode);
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
  std::string faults;
  if (env->Variable("ZQADMIND_FAULT", &faults)) SetFaults(faults, env, &shared);
  shared.leaseSeconds = config.pendingLeaseSeconds;
  std::string host;
  env->HostName(&host);
  shared.serverName = host + ":" + std::to_string(config.listenPort);
  const zqgroups::DirectorySession::Options directory{config.ldapUris, config.bindDN,
                                                      config.bindPassword,
                                                      config.directoryTimeoutMs, 0, siteConfig};
  const auto makeHandler = [&] { return std::make_unique<RequestHandler>(directory, config.baseDN, &shared); };
  Metrics metrics;
  RepairLoop repair(env, makeHandler, config, &metrics);
  repair.StartupPass();
  Listener listener(config, std::move(settings), makeHandler, Log, &metrics);
  if (!listener.Open(&message)) {
    Log(message);
    return 1;
  }
  std::unique_ptr<MetricsServer> metricsServer;
  if (config.metricsPort > 0) {
    metricsServer = std::make_unique<MetricsServer>(&metrics, makeHandler());
    if (!metricsServer->Start(config.metricsAddress, config.metricsPort, &message)) {
      Log(message);
      return 1;
    }
    Log("metrics on " + config.metricsAddress + ":" + std::to_string(config.metricsPort));
  }
  gListener = &listener;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  struct sigaction reload {};
  reload.sa_handler = OnReloadSignal;
  sigaction(SIGHUP, &reload, nullptr);
  signal(SIGPIPE, SIG_IGN);
  Log("listening on " + config.listenAddress + ":" + std::to_string(config.listenPort) +
      (config.tlsCertFile.empty() ? "" : config.clientCaFile.empty() ? " (TLS)" : " (TLS, client certificates)"));
  listener.Run([&] { Reload(argc, argv, config, &listener, &shared, &repair); });
  gListener = nullptr;
  Log("stopped");
  return 0;
}

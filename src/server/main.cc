// zqadmind: the administration server. Receives the change requests and
// queries that zqgroups sends, checks them, applies them to the directory
// and answers each with one reply.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "config/site_config.h"
#include "platform/env.h"
#include "server/change_applier.h"
#include "server/listener.h"
#include "server/request_handler.h"
#include "server/server_config.h"

namespace {

zqgroups::server::Listener* gListener = nullptr;

void OnStopSignal(int) {
  if (gListener != nullptr) gListener->Stop();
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

}  // namespace

int main(int argc, char** argv) {
  using namespace zqgroups::server;
  ServerConfig config;
  std::string message;
  int exitCode = 0;
  if (!ParseServerConfig(argc, argv, &config, &message, &exitCode)) {
    std::fprintf(exitCode == 0 ? stdout : stderr, "%s%s", message.c_str(),
                 message.empty() || message.back() == '\n' ? "" : "\n");
    return exitCode;
  }
  // Directory connections are protected as the site file says, like the
  // library's; a site file that cannot be used stops the server here.
  zqgroups::Env* const env = zqgroups::Env::Default();
  const zqgroups::SiteConfig siteConfig = zqgroups::LoadSiteConfig(env);
  if (!siteConfig.error.empty()) {
    Log(siteConfig.error);
    return 1;
  }
  auto site = std::make_shared<zqgroups::DirectorySite>();
  site->uris = config.ldapUris;
  site->bindDN = config.bindDN;
  site->password = config.bindPassword;
  site->reportUsage = false;
  ApplierShared shared;
  shared.site = site;
  shared.genericAttributes = config.genericAttributes;
  shared.transactions = config.ldapTransactions;
  shared.env = env;
  const zqgroups::DirectorySession::Options directory{config.ldapUris, config.bindDN,
                                                      config.bindPassword,
                                                      config.directoryTimeoutMs, 0, siteConfig};
  {
    RequestHandler startup(directory, config.baseDN, &shared);
    std::string report;
    if (startup.Recover(&report) != 0) {
      Log("the directory cannot be prepared now (" + report +
          "); changes are answered 30102 until it can be written");
    } else if (!report.empty()) {
      Log("recovered: " + report);
    }
  }
  Listener listener(
      config, [&] { return std::make_unique<RequestHandler>(directory, config.baseDN, &shared); },
      Log);
  if (!listener.Open(&message)) {
    Log(message);
    return 1;
  }
  // Memberships that have ended are removed by a thread of their own, with
  // its own directory connection.
  std::mutex expiryMutex;
  std::condition_variable expiryWake;
  bool stopping = false;
  std::thread expiry;
  if (config.expiryIntervalMs > 0) {
    expiry = std::thread([&] {
      RequestHandler handler(directory, config.baseDN, &shared);
      std::unique_lock<std::mutex> lock(expiryMutex);
      while (!stopping) {
        lock.unlock();
        std::string report;
        if (handler.ExpireMemberships(env->NowSeconds(), &report) != 0) {
          Log("memberships that ended could not all be removed now: " + report);
        } else if (!report.empty()) {
          Log("memberships ended: " + report);
        }
        lock.lock();
        expiryWake.wait_for(lock, std::chrono::milliseconds(config.expiryIntervalMs),
                            [&] { return stopping; });
      }
    });
  }
  gListener = &listener;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  Log("listening on " + config.listenAddress + ":" + std::to_string(config.listenPort));
  listener.Run();
  gListener = nullptr;
  {
    std::lock_guard<std::mutex> lock(expiryMutex);
    stopping = true;
  }
  expiryWake.notify_all();
  if (expiry.joinable()) expiry.join();
  Log("stopped");
  return 0;
}

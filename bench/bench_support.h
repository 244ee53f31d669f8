// What the benchmarks share: a reporter that prints, after the usual table,
// the ratio of each benchmark to its baseline measured in the same run.
#ifndef ZQGROUPS_BENCH_BENCH_SUPPORT_H_
#define ZQGROUPS_BENCH_BENCH_SUPPORT_H_

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <ldap.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "slapd_server.h"

namespace zqbench {

// Console output, plus "name / baseline = ratio (goal)" lines at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Pair {
    std::string name, baseline;
    double goal;  // 0: none
    std::string why = {};  // printed when the goal is missed
  };
  // The server's own share of a change: its time through the server less
  // the raw writes the same change needs, for a large group beside a small
  // one; the goal is large <= factor * small + slack.
  struct Share {
    std::string large, largeRaw, small, smallRaw;
    double factor, slackMs;
    std::string why = {};  // printed when the goal is missed
  };
  explicit RatioReporter(std::vector<Pair> pairs, std::vector<Share> shares = {})
      : pairs_(std::move(pairs)), shares_(std::move(shares)) {}

  // Every benchmark's time so far, by name, in its unit.
  const std::map<std::string, double>& times() const { return times_; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations > 0 && !run.error_occurred) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nRatios, measured in this run:\n");
    for (const Pair& p : pairs_) {
      if (times_.count(p.name) == 0 || times_.count(p.baseline) == 0) continue;
      const double ratio = times_[p.name] / times_[p.baseline];
      std::printf("  %-40s / %-40s = %6.2f", p.name.c_str(), p.baseline.c_str(), ratio);
      if (p.goal > 0) std::printf("  (goal <= %.2f: %s)", p.goal, ratio <= p.goal ? "met" : "NOT met");
      std::printf("\n");
      if (p.goal > 0 && ratio > p.goal) Missed((ratio / p.goal - 1) * 100, "%", p.why);
    }
    for (const Share& share : shares_) {
      if (times_.count(share.large) == 0 || times_.count(share.largeRaw) == 0 || times_.count(share.small) == 0 ||
          times_.count(share.smallRaw) == 0) {
        continue;
      }
      // Adjusted times are in the benchmarks' unit, milliseconds here.
      const double large = times_[share.large] - times_[share.largeRaw];
      const double small = times_[share.small] - times_[share.smallRaw];
      const double goal = share.factor * small + share.slackMs;
      std::printf("  server's own share: %s %.2f ms, %s %.2f ms (goal <= %.2f ms: %s)\n", share.large.c_str(),
                  large, share.small.c_str(), small, goal, large <= goal ? "met" : "NOT met");
      if (large > goal) Missed(large - goal, " ms", share.why);
    }
  }

 private:
  static void Missed(double by, const char* unit, const std::string& why) {
    std::printf("      missed by %.1f%s%s%s\n", by, unit, why.empty() ? "" : ": ", why.c_str());
  }

  std::vector<Pair> pairs_;
  std::vector<Share> shares_;
  std::map<std::string, double> times_;
};

// Starts the benchmark's directory: the fixture organisation plus `ldif`.
// Null, with the reason on stderr, when it cannot (or when the benchmark
// was not started through netns-run, which maps the library's host names).
inline std::unique_ptr<zqtest::SlapdServer> StartDirectory(const std::string& ldif) {
  const char* inNamespace = std::getenv("ZQ_IN_NETNS");
  if (inNamespace == nullptr || std::string(inNamespace) != "1") {
    std::fprintf(stderr, "run this benchmark through tests/harness/netns-run\n");
    return nullptr;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "zq-bench-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  close(fd);
  std::ofstream(pattern) << ldif;
  auto slapd = std::make_unique<zqtest::SlapdServer>(
      zqtest::SlapdOptions{"127.0.0.1", 389, {zqtest::FixturePath("organisation.ldif"), pattern}});
  std::string error;
  const bool started = slapd->Start(&error);
  std::remove(pattern.c_str());
  if (!started) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return nullptr;
  }
  return slapd;
}

// A bare client: one connection to `uri` (default: the local domain's
// first host), bound as `dn` with `password`, or anonymously; the caller
// unbinds it.
inline LDAP* BareConnect(const char* uri = "ldap://ldap5:389", const char* dn = nullptr,
                         const char* password = "") {
  LDAP* ld = nullptr;
  ldap_initialize(&ld, uri);
  const int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  berval secret{dn != nullptr ? std::strlen(password) : 0, const_cast<char*>(password)};
  ldap_sasl_bind_s(ld, dn, LDAP_SASL_SIMPLE, &secret, nullptr, nullptr, nullptr);
  return ld;
}

// The directory's root, for writes made directly.
inline LDAP* BareConnectAsRoot() {
  return BareConnect("ldap://127.0.0.1:389", zqtest::SlapdServer::kRootDN, zqtest::SlapdServer::kRootPassword);
}

// The values of `attributes` of every entry `filter` finds under o=KESTRA,
// in order.
inline std::vector<std::string> BareValues(LDAP* ld, const std::string& filter,
                                           std::vector<const char*> attributes) {
  std::vector<char*> names;
  for (const char* a : attributes) names.push_back(const_cast<char*>(a));
  names.push_back(nullptr);
  LDAPMessage* result = nullptr;
  std::vector<std::string> values;
  if (ldap_search_ext_s(ld, "o=KESTRA", LDAP_SCOPE_SUBTREE, filter.c_str(), names.data(), 0, nullptr, nullptr,
                        nullptr, LDAP_NO_LIMIT, &result) == LDAP_SUCCESS) {
    for (LDAPMessage* e = ldap_first_entry(ld, result); e != nullptr; e = ldap_next_entry(ld, e)) {
      for (const char* a : attributes) {
        if (berval** v = ldap_get_values_len(ld, e, a); v != nullptr) {
          for (berval** p = v; *p != nullptr; ++p) values.emplace_back((*p)->bv_val, (*p)->bv_len);
          ldap_value_free_len(v);
        }
      }
    }
  }
  ldap_msgfree(result);
  return values;
}

// Open descriptors of this process.
inline size_t OpenDescriptors() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd"); dir != nullptr) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// Resident set size of this process, in KiB.
inline long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace zqbench

#endif  // ZQGROUPS_BENCH_BENCH_SUPPORT_H_

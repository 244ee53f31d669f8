// The eventual super-group closure against a real directory: a chain of
// depth 20 and a layered hierarchy of 200 groups with many shared ancestors.
// Reports the time per closure and the directory searches it makes.
//
// Run it through the namespace runner, which maps the library's host names:
//   tests/harness/netns-run tests/fixtures/hosts BUILD/bench/eventual_super_groups_bench
#include <benchmark/benchmark.h>
#include <zqgroups/zqgroups.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "slapd_server.h"

namespace {

constexpr int kChainDepth = 20;
constexpr int kLayers = 10;
constexpr int kLayerWidth = 20;
constexpr int kParentsPerGroup = 3;

zqtest::SlapdServer* directory = nullptr;

std::string GroupEntry(const std::string& name, const std::vector<std::string>& parents) {
  std::string entry = "dn: cn=" + name + ",ou=Bench,o=KESTRA\n" +
                      "objectClass: groupOfUniqueNames\nobjectClass: zqGroup\ncn: " + name + "\n";
  for (const std::string& parent : parents) {
    entry += "SuperGroup: cn=" + parent + ",ou=Bench,o=KESTRA\n";
  }
  return entry + "\n";
}

std::string LayerName(int layer, int index) {
  return "LAYER_" + std::to_string(layer) + "_" + std::to_string(index);
}

// CHAIN_0 has parent CHAIN_1, ... up to CHAIN_20. In the layered hierarchy
// each group of layer L has kParentsPerGroup parents in layer L+1.
std::string HierarchyLdif() {
  std::string ldif = "dn: ou=Bench,o=KESTRA\nobjectClass: organizationalUnit\nou: Bench\n\n";
  for (int i = 0; i <= kChainDepth; ++i) {
    std::vector<std::string> parents;
    if (i < kChainDepth) parents.push_back("CHAIN_" + std::to_string(i + 1));
    ldif += GroupEntry("CHAIN_" + std::to_string(i), parents);
  }
  for (int layer = 0; layer < kLayers; ++layer) {
    for (int i = 0; i < kLayerWidth; ++i) {
      std::vector<std::string> parents;
      if (layer + 1 < kLayers) {
        for (int p = 0; p < kParentsPerGroup; ++p) {
          parents.push_back(LayerName(layer + 1, (i + p * 7) % kLayerWidth));
        }
      }
      ldif += GroupEntry(LayerName(layer, i), parents);
    }
  }
  return ldif;
}

void RunClosure(benchmark::State& state, const std::u16string& group) {
  CZQGroupUM handle(group);
  long found = 0;
  for (auto _ : state) {
    found = static_cast<long>(handle.GetEventualSuperGroups().size());
  }
  // Outside the timed loop: one more closure, counting its searches.
  const size_t before = directory->SearchFilters().size();
  handle.GetEventualSuperGroups();
  const size_t searches = directory->SearchFilters().size() - before;
  state.counters["super_groups"] = static_cast<double>(found);
  state.counters["ldap_searches"] = static_cast<double>(searches);
  if (handle.GetErrorStatusCode() != 1) state.SkipWithError("the closure failed");
}

void BM_ChainOfDepth20(benchmark::State& state) { RunClosure(state, u"CHAIN_0"); }
BENCHMARK(BM_ChainOfDepth20)->Unit(benchmark::kMillisecond);

void BM_LayeredHierarchyOf200(benchmark::State& state) { RunClosure(state, u"LAYER_0_0"); }
BENCHMARK(BM_LayeredHierarchyOf200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* inNamespace = std::getenv("ZQ_IN_NETNS");
  if (inNamespace == nullptr || std::string(inNamespace) != "1") {
    std::fprintf(stderr, "run this benchmark through tests/harness/netns-run\n");
    return 2;
  }
  char pattern[] = "/tmp/zq-bench-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) return 1;
  std::ofstream(pattern) << HierarchyLdif();
  zqtest::SlapdServer slapd(
      {"127.0.0.1", 389, {zqtest::FixturePath("organisation.ldif"), pattern}});
  std::string error;
  const bool started = slapd.Start(&error);
  std::remove(pattern);
  if (!started) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  directory = &slapd;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

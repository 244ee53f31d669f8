// The library against a real directory, beside a bare libldap client doing
// the least the same answer needs, in one run:
//   - one value of a named group vs. initialize, bind, search, unbind;
//   - the eventual super-group closure (a chain of depth 20, a layered
//     hierarchy of 200 groups with 3 parents each) vs. a client that asks
//     level by level on one connection;
//   - the directory and administration connections of one change;
//   - descriptors and memory over a long run of mixed operations.
//
// Run it through the namespace runner, which maps the library's host names:
//   tests/harness/netns-run tests/fixtures/hosts BUILD/bench/directory_bench
#include <ldap.h>
#include <zqgroups/zqgroups.h>

#include <cstdlib>
#include <map>
#include <set>

#include "bench_support.h"
#include "fake_admin_server.h"
#include "slapd_server.h"

namespace {

constexpr int kChainDepth = 20;
constexpr int kLayers = 10;
constexpr int kLayerWidth = 20;
constexpr int kParentsPerGroup = 3;

zqtest::SlapdServer* directory = nullptr;

// Builds one LDIF entry under ou=Bench, with one SuperGroup line per parent and one SubGroup line
// per child; the trailing blank line ends the entry, so entries can be concatenated.
std::string GroupEntry(const std::string& name, const std::vector<std::string>& parents,
                       const std::vector<std::string>& children) {
  std::string entry = "dn: cn=" + name + ",ou=Bench,o=KESTRA\n" +
                      "objectClass: groupOfUniqueNames\nobjectClass: zqGroup\ncn: " + name + "\n";
  for (const std::string& parent : parents) {
    entry += "SuperGroup: cn=" + parent + ",ou=Bench,o=KESTRA\n";
  }
  for (const std::string& child : children) {
    entry += "SubGroup: cn=" + child + ",ou=Bench,o=KESTRA\n";
  }
  return entry + "\n";
}

std::string LayerName(int layer, int index) {
  return "LAYER_" + std::to_string(layer) + "_" + std::to_string(index);
}

// CHAIN_0 has parent CHAIN_1, ... up to CHAIN_20. In the layered hierarchy
// each group of layer L has kParentsPerGroup parents in layer L+1. Every
// link is written on both sides, as the server keeps them.
std::string HierarchyLdif() {
  // Keyed by group name. The loops below index with operator[], which yields an empty list for a
  // group with no link on that side: CHAIN_0 has no children, CHAIN_20 and layer 9 have no
  // parents.
  std::map<std::string, std::vector<std::string>> parents, children;
  for (int i = 0; i < kChainDepth; ++i) {
    parents["CHAIN_" + std::to_string(i)].push_back("CHAIN_" + std::to_string(i + 1));
    children["CHAIN_" + std::to_string(i + 1)].push_back("CHAIN_" + std::to_string(i));
  }
  // Only layers 0 to 8 get parents. Group i takes parents (i + 0), (i + 7) and (i + 14) mod 20 in
  // the next layer, always three distinct ones. For example, LAYER_0_15 gets LAYER_1_15, LAYER_1_2
  // and LAYER_1_9.
  for (int layer = 0; layer + 1 < kLayers; ++layer) {
    for (int i = 0; i < kLayerWidth; ++i) {
      for (int p = 0; p < kParentsPerGroup; ++p) {
        const std::string parent = LayerName(layer + 1, (i + p * 7) % kLayerWidth);
        parents[LayerName(layer, i)].push_back(parent);
        children[parent].push_back(LayerName(layer, i));
      }
    }
  }
  // The ou=Bench entry comes first because every group entry below names it as its parent.
  std::string ldif = "dn: ou=Bench,o=KESTRA\nobjectClass: organizationalUnit\nou: Bench\n\n";
  // The bound is inclusive, which gives 21 chain entries, CHAIN_0 to CHAIN_20.
  for (int i = 0; i <= kChainDepth; ++i) {
    const std::string name = "CHAIN_" + std::to_string(i);
    ldif += GroupEntry(name, parents[name], children[name]);
  }
  for (int layer = 0; layer < kLayers; ++layer) {
    for (int i = 0; i < kLayerWidth; ++i) {
      const std::string name = LayerName(layer, i);
      ldif += GroupEntry(name, parents[name], children[name]);
    }
  }
  return ldif;
}

// Reports the searches and connections the server logged since the given counts, averaged over the
// calls. For example, 2,000 new searches over 1,000 iterations gives 2.0.
void CountDirectoryWork(benchmark::State& state, size_t searchesBefore, size_t connectionsBefore,
                        int64_t calls) {
  state.counters["searches_per_call"] = static_cast<double>(directory->SearchFilters().size() - searchesBefore) / calls;
  state.counters["connections_per_call"] = static_cast<double>(directory->Connections() - connectionsBefore) / calls;
}

void BM_SingleRead_Library(benchmark::State& state) {
  // The handle is built and the counts are taken before the loop, so its construction is neither
  // timed nor counted.
  CZQGroupUM group(u"engineering");
  const size_t searches = directory->SearchFilters().size(), connections = directory->Connections();
  for (auto _ : state) benchmark::DoNotOptimize(group.GetDescription());
  CountDirectoryWork(state, searches, connections, state.iterations());
}
BENCHMARK(BM_SingleRead_Library)->Unit(benchmark::kMicrosecond);

void BM_SingleRead_BareLibldap(benchmark::State& state) {
  for (auto _ : state) {
    // Each iteration pays for the whole client: initialize, anonymous bind, one search and unbind.
    LDAP* ld = zqbench::BareConnect();
    benchmark::DoNotOptimize(
        zqbench::BareValues(ld, "(&(objectclass=groupOfUniqueNames)(cn=ENGINEERING))", {"description"}));
    ldap_unbind_ext(ld, nullptr, nullptr);
  }
}
BENCHMARK(BM_SingleRead_BareLibldap)->Unit(benchmark::kMicrosecond);

void LibraryClosure(benchmark::State& state, const std::u16string& group) {
  CZQGroupUM handle(group);
  long found = 0;
  const size_t searches = directory->SearchFilters().size(), connections = directory->Connections();
  for (auto _ : state) found = static_cast<long>(handle.GetEventualSuperGroups().size());
  CountDirectoryWork(state, searches, connections, state.iterations());
  state.counters["super_groups"] = static_cast<double>(found);
  // A status code of 1 counts as success here and in the change benchmark below.
  if (handle.GetErrorStatusCode() != 1) state.SkipWithError("the closure failed");
}

// Level by level on one connection: one search per level.
void LevelClientClosure(benchmark::State& state, const std::string& group) {
  size_t found = 0;
  int levels = 0;
  for (auto _ : state) {
    LDAP* ld = zqbench::BareConnect();
    // `seen` starts with the group itself, so a link back to it or to any group already queued is
    // never searched again. `all` collects every super group found.
    std::set<std::string> seen = {group}, all;
    std::vector<std::string> level = {group};
    levels = 0;
    // The loop stops when a level yields no unseen name. From CHAIN_0 it makes 21 searches, the
    // last one for CHAIN_20 finding nothing. From LAYER_0_0 it makes 10 searches.
    while (!level.empty()) {
      ++levels;
      std::string filter = "(&(objectclass=groupOfUniqueNames)(|";
      for (const std::string& name : level) filter += "(cn=" + name + ")";
      std::vector<std::string> next;
      for (const std::string& dn : zqbench::BareValues(ld, filter + "))", {"SuperGroup"})) {
        // Cuts the leading "cn=" and everything from the first comma. For example,
        // "cn=CHAIN_1,ou=Bench,o=KESTRA" gives "CHAIN_1". This relies on the DN shape that
        // GroupEntry writes.
        const std::string name = dn.substr(3, dn.find(',') - 3);
        all.insert(name);
        if (seen.insert(name).second) next.push_back(name);
      }
      level = std::move(next);
    }
    ldap_unbind_ext(ld, nullptr, nullptr);
    found = all.size();
  }
  state.counters["super_groups"] = static_cast<double>(found);
  // Taken from the last iteration; it equals that iteration's searches, one per level.
  state.counters["searches_per_call"] = levels;
}

void BM_Closure_Chain20_Library(benchmark::State& state) { LibraryClosure(state, u"CHAIN_0"); }
void BM_Closure_Chain20_LevelClient(benchmark::State& state) { LevelClientClosure(state, "CHAIN_0"); }
void BM_Closure_Layered200_Library(benchmark::State& state) { LibraryClosure(state, u"LAYER_0_0"); }
void BM_Closure_Layered200_LevelClient(benchmark::State& state) {
  LevelClientClosure(state, "LAYER_0_0");
}
BENCHMARK(BM_Closure_Chain20_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Closure_Chain20_LevelClient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Closure_Layered200_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Closure_Layered200_LevelClient)->Unit(benchmark::kMillisecond);

// One change after SetAccess: its directory and administration connections.
void BM_ConnectionsPerChange(benchmark::State& state) {
  zqtest::FakeAdminServer admin;
  std::string error;
  // Without the administration server the change cannot be measured, so the benchmark is skipped
  // instead of failing each iteration.
  if (!admin.Start("127.0.0.7", 60660, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  CZQGroupUM group(u"platform");
  group.SetAccess(u"jsmith", u"jsmith-secret");
  // Counted after SetAccess, so only the connections of the changes themselves are divided by the
  // iterations.
  const size_t connections = directory->Connections(), records = admin.Records().size();
  for (auto _ : state) {
    if (group.AddDirectMember(u"ajones") != 1) state.SkipWithError("the change failed");
  }
  state.counters["directory_connections"] =
      static_cast<double>(directory->Connections() - connections) / state.iterations();
  state.counters["admin_connections"] =
      static_cast<double>(admin.Records().size() - records) / state.iterations();
}
// A fixed 50 iterations, each adding the same member again.
BENCHMARK(BM_ConnectionsPerChange)->Unit(benchmark::kMillisecond)->Iterations(50);

// Mixed reads and checks: descriptors and resident memory before and after.
void BM_Soak(benchmark::State& state) {
  const long operations = state.range(0);
  // One read happens before the baseline, so whatever the first use opens or allocates is already
  // in fdsBefore and rssBefore rather than in the difference.
  CZQGroupUM warm(u"engineering");
  warm.GetOwners();
  const size_t fdsBefore = zqbench::OpenDescriptors();
  const long rssBefore = zqbench::ResidentKiB();
  for (auto _ : state) {
    for (long i = 0; i < operations; ++i) {
      // Even i uses platform and odd i uses engineering. Combined with i % 4, each operation
      // always runs on the same group: description and owner check on platform, members and
      // closure on engineering.
      CZQGroupUM group(i % 2 ? u"engineering" : u"platform");
      switch (i % 4) {
        case 0: benchmark::DoNotOptimize(group.GetDescription()); break;
        case 1: benchmark::DoNotOptimize(group.GetDirectMembers()); break;
        case 2: benchmark::DoNotOptimize(group.IsValidGroupOwner(u"jsmith")); break;
        default: benchmark::DoNotOptimize(group.GetEventualSuperGroups()); break;
      }
    }
  }
  state.counters["operations"] = static_cast<double>(operations);
  state.counters["fds_before"] = static_cast<double>(fdsBefore);
  state.counters["fds_after"] = static_cast<double>(zqbench::OpenDescriptors());
  state.counters["rss_kib_before"] = static_cast<double>(rssBefore);
  state.counters["rss_kib_after"] = static_cast<double>(zqbench::ResidentKiB());
}
// A single iteration of 100,000 operations, so the before and after values span the whole run.
BENCHMARK(BM_Soak)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // The directory must be running before any benchmark runs, since each one reads it through
  // `directory`. The unique_ptr keeps the server alive until main returns.
  std::unique_ptr<zqtest::SlapdServer> slapd = zqbench::StartDirectory(HierarchyLdif());
  if (slapd == nullptr) return 1;
  directory = slapd.get();
  benchmark::Initialize(&argc, argv);
  // Each entry means: library time divided by bare time must stay at or below the goal. No reason
  // is given, so a missed goal prints only its margin.
  zqbench::RatioReporter reporter({
      {"BM_SingleRead_Library", "BM_SingleRead_BareLibldap", 1.10},
      {"BM_Closure_Chain20_Library", "BM_Closure_Chain20_LevelClient", 1.3},
      {"BM_Closure_Layered200_Library", "BM_Closure_Layered200_LevelClient", 1.3},
  });
  // The reporter records each time as the run goes and prints the ratios once all benchmarks
  // finish.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

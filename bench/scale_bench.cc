// Groups of everyone, beside a bare libldap client in the same run, at
// 1,000, 10,000 and 100,000 members:
//   - a group's eventual members as a list, and their count, vs. a bare read
//     of the attribute on one connection; the bytes the list holds a member;
//   - 10,000 members with their full names (LoadWorkerRecords) vs. a bare
//     client reading the member DNs, then uid and cn in batches of 100;
//   - a worker in 5,000 groups: its eventual groups and their count vs. a
//     bare (uniqueMember=<dn>) search returning cn.
//
//   tests/harness/netns-run tests/fixtures/hosts BUILD/bench/scale_bench
#include <ldap.h>
#include <malloc.h>
#include <zqgroups/zqgroups.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "slapd_server.h"

namespace {

constexpr int kWorkers = 100000;
constexpr int kGroupsOfOne = 5000;
const int kSizes[] = {1000, 10000, 100000};

std::string Worker(int i) {
  char name[16];
  std::snprintf(name, sizeof(name), "W%06d", i);
  return name;
}
std::string WorkerDN(int i) { return "uid=" + Worker(i) + ",ou=Staff,o=KESTRA"; }

// 100,000 workers; BIG_<N> lists the first N directly; W000000 is an
// eventual member of GROUP_0 ... GROUP_4999.
std::string ScaleLdif() {
  std::string ldif = "dn: ou=Staff,o=KESTRA\nobjectClass: organizationalUnit\nou: Staff\n\n"
                     "dn: ou=Scale,o=KESTRA\nobjectClass: organizationalUnit\nou: Scale\n\n";
  ldif.reserve(64u << 20);
  for (int i = 0; i < kWorkers; ++i) {
    ldif += "dn: " + WorkerDN(i) + "\nobjectClass: inetOrgPerson\nobjectClass: zqWorker\nuid: " + Worker(i) +
            "\ncn: Worker " + std::to_string(i) + "\nsn: " + std::to_string(i) + "\n\n";
  }
  for (int size : kSizes) {
    ldif += "dn: cn=BIG_" + std::to_string(size) + ",ou=Scale,o=KESTRA\nobjectClass: groupOfUniqueNames\n"
            "objectClass: zqGroup\ncn: BIG_" + std::to_string(size) + "\n";
    // Each attribute's values together: slapadd, without schema checks,
    // keeps interleaved lines as separate attributes of one name.
    for (const char* attribute : {"ExplicitMember", "uniqueMember"}) {
      for (int i = 0; i < size; ++i) ldif += std::string(attribute) + ": " + WorkerDN(i) + "\n";
    }
    ldif += "\n";
  }
  for (int g = 0; g < kGroupsOfOne; ++g) {
    ldif += "dn: cn=GROUP_" + std::to_string(g) + ",ou=Scale,o=KESTRA\nobjectClass: groupOfUniqueNames\n"
            "objectClass: zqGroup\ncn: GROUP_" + std::to_string(g) + "\nExplicitMember: " + WorkerDN(0) +
            "\nuniqueMember: " + WorkerDN(0) + "\n\n";
  }
  return ldif;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void BM_EventualMembers_Library(benchmark::State& state) {
  const std::u16string name = Wide("BIG_" + std::to_string(state.range(0)));
  size_t members = 0;
  double bytes = 0;
  for (auto _ : state) {
    const size_t before = mallinfo2().uordblks;
    CZQGroupUM group(name);
    const WorkerList& list = group.GetEventualMembers();
    members = list.size();
    bytes = static_cast<double>(mallinfo2().uordblks - before) / static_cast<double>(members);
  }
  state.counters["members"] = static_cast<double>(members);
  state.counters["bytes_per_member"] = bytes;
  if (members != static_cast<size_t>(state.range(0))) state.SkipWithError("wrong member count");
}

void BM_EventualMembers_BareRead(benchmark::State& state) {
  const std::string filter = "(&(objectclass=groupOfUniqueNames)(cn=BIG_" + std::to_string(state.range(0)) + "))";
  size_t members = 0;
  for (auto _ : state) {
    LDAP* ld = zqbench::BareConnect();
    members = zqbench::BareValues(ld, filter, {"uniqueMember"}).size();
    ldap_unbind_ext(ld, nullptr, nullptr);
  }
  state.counters["members"] = static_cast<double>(members);
}

void BM_EventualMembersCount_Library(benchmark::State& state) {
  const std::u16string name = Wide("BIG_" + std::to_string(state.range(0)));
  long count = 0;
  for (auto _ : state) {
    CZQGroupUM group(name);
    count = group.GetEventualMembersCount();
  }
  state.counters["members"] = static_cast<double>(count);
}

void BM_FullNames10000_Library(benchmark::State& state) {
  size_t named = 0;
  for (auto _ : state) {
    CZQGroupUM group(u"BIG_10000");
    WorkerList members = group.GetDirectMembers();
    zqgroups::LoadWorkerRecords(members);
    named = 0;
    for (const CZQWorkerUM& w : members) named += w.GetFullName().empty() ? 0 : 1;
  }
  state.counters["named"] = static_cast<double>(named);
}

void BM_FullNames10000_BareBatches(benchmark::State& state) {
  size_t named = 0;
  for (auto _ : state) {
    LDAP* ld = zqbench::BareConnect();
    const std::vector<std::string> dns =
        zqbench::BareValues(ld, "(&(objectclass=groupOfUniqueNames)(cn=BIG_10000))", {"ExplicitMember"});
    named = 0;
    for (size_t from = 0; from < dns.size(); from += 100) {
      std::string filter = "(&(objectclass=organizationalPerson)(|";
      for (size_t i = from; i < dns.size() && i < from + 100; ++i) {
        filter += "(uid=" + dns[i].substr(4, dns[i].find(',') - 4) + ")";
      }
      named += zqbench::BareValues(ld, filter + "))", {"uid", "cn"}).size() / 2;
    }
    ldap_unbind_ext(ld, nullptr, nullptr);
  }
  state.counters["named"] = static_cast<double>(named);
}

void BM_WorkerIn5000Groups_Library(benchmark::State& state) {
  size_t groups = 0;
  for (auto _ : state) {
    CZQWorkerUM worker(u"W000000", true);
    groups = worker.GetEventualGroups().size();
  }
  state.counters["groups"] = static_cast<double>(groups);
}

void BM_WorkerIn5000Groups_BareSearch(benchmark::State& state) {
  size_t groups = 0;
  for (auto _ : state) {
    LDAP* ld = zqbench::BareConnect();
    groups = zqbench::BareValues(ld, "(uniqueMember=" + WorkerDN(0) + ")", {"cn"}).size();
    ldap_unbind_ext(ld, nullptr, nullptr);
  }
  state.counters["groups"] = static_cast<double>(groups);
}

}  // namespace

BENCHMARK(BM_EventualMembers_Library)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventualMembers_BareRead)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventualMembersCount_Library)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullNames10000_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullNames10000_BareBatches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkerIn5000Groups_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkerIn5000Groups_BareSearch)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  std::unique_ptr<zqtest::SlapdServer> slapd = zqbench::StartDirectory(ScaleLdif());
  if (slapd == nullptr) return 1;
  benchmark::Initialize(&argc, argv);
  std::vector<zqbench::RatioReporter::Pair> pairs;
  for (int size : kSizes) {
    const std::string n = "/" + std::to_string(size);
    pairs.push_back({"BM_EventualMembers_Library" + n, "BM_EventualMembers_BareRead" + n, 2.0});
    pairs.push_back({"BM_EventualMembersCount_Library" + n, "BM_EventualMembers_BareRead" + n, 1.0});
  }
  pairs.push_back({"BM_FullNames10000_Library", "BM_FullNames10000_BareBatches", 3.0});
  pairs.push_back({"BM_WorkerIn5000Groups_Library", "BM_WorkerIn5000Groups_BareSearch", 2.0});
  zqbench::RatioReporter reporter(pairs);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

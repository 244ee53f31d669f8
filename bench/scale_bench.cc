// Groups of everyone, beside a bare libldap client in the same run, at
// 1,000, 10,000 and 100,000 members:
//   - a group's eventual members as a list, and their count, vs. a bare read
//     of the attribute on one connection; the bytes the list holds a member;
//   - 10,000 members with their full names (LoadWorkerRecords) vs. a bare
//     client reading the member DNs, then uid and cn in batches of 100;
//   - a worker in 5,000 groups: its eventual groups vs. a bare
//     (uniqueMember=<dn>) search returning cn;
//   - zqadmind --check of this whole directory vs. an ldapsearch of every
//     group entry;
//   - the zqgroups tool listing BIG_100000's eventual members to a file,
//     names only and with --full-names, vs. an ldapsearch of the same values
//     to a file; the tool's peak memory in bytes a member;
//   - everyday reads (a description, a count, a closure, a worker's groups)
//     on this directory - 100,000 workers, a hierarchy of 21,845 groups
//     eight deep whose top is everyone - beside the same reads on the small
//     fixture organisation, measured first in the same run.
// The list times go to build/bench/scale.csv and, with gnuplot, to
// build/bench/scale.svg.
//
//   tests/harness/netns-run tests/fixtures/hosts BUILD/bench/scale_bench
#include <ldap.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zqgroups/zqgroups.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "admin_server_process.h"
#include "bench_support.h"
#include "shell_command.h"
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

// A tree eight deep, four children a group (21,845 groups): TREE_0_0 at
// the top holds everyone; each of the 16,384 leaves lists its share of the
// workers directly. Every link on both sides, every eventual list filled.
constexpr int kDepth = 8;
constexpr int kFanOut = 4;

std::string TreeName(int level, int index) { return "TREE_" + std::to_string(level) + "_" + std::to_string(index); }

std::string HierarchyLdif() {
  int leaves = 1;
  for (int level = 1; level < kDepth; ++level) leaves *= kFanOut;
  std::string ldif;
  int width = 1;
  for (int level = 0; level < kDepth; ++level, width *= kFanOut) {
    const int span = leaves / width;  // leaves below each group of this level
    for (int i = 0; i < width; ++i) {
      const std::string name = TreeName(level, i);
      ldif += "dn: cn=" + name + ",ou=Scale,o=KESTRA\nobjectClass: groupOfUniqueNames\nobjectClass: zqGroup\ncn: " +
              name + "\ndescription: level " + std::to_string(level) + "\n";
      if (level > 0) ldif += "SuperGroup: cn=" + TreeName(level - 1, i / kFanOut) + ",ou=Scale,o=KESTRA\n";
      if (level + 1 < kDepth) {
        for (int c = 0; c < kFanOut; ++c) {
          ldif += "SubGroup: cn=" + TreeName(level + 1, i * kFanOut + c) + ",ou=Scale,o=KESTRA\n";
        }
      }
      // The workers of the leaves below, leaf j holding workers j, j + leaves, ...
      std::vector<int> workers;
      for (int leaf = i * span; leaf < (i + 1) * span; ++leaf) {
        for (int w = leaf; w < kWorkers; w += leaves) workers.push_back(w);
      }
      if (level + 1 == kDepth) {
        for (int w : workers) ldif += "ExplicitMember: " + WorkerDN(w) + "\n";
      }
      for (int w : workers) ldif += "uniqueMember: " + WorkerDN(w) + "\n";
      if (workers.empty()) ldif += "uniqueMember:\n";
      ldif += "\n";
    }
  }
  return ldif;
}

// 100,000 workers; BIG_<N> lists the first N directly; W000000 is an
// eventual member of GROUP_0 ... GROUP_4999; the tree above.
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
  ldif += HierarchyLdif();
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

// Everyday reads, on the small fixture (first) and on the big directory:
// a group's description, a count, a closure of one level, a worker's groups.
struct Reads {
  std::u16string group, counted, child, worker;
};
const Reads kSmall = {u"ENGINEERING", u"PLATFORM", u"PLATFORM", u"BJONES"};
const Reads kBig = {u"TREE_3_7", u"TREE_7_100", u"TREE_1_2", u"W000123"};

void Description(benchmark::State& state, const Reads& r) {
  for (auto _ : state) benchmark::DoNotOptimize(CZQGroupUM(r.group).GetDescription());
}
void Count(benchmark::State& state, const Reads& r) {
  for (auto _ : state) benchmark::DoNotOptimize(CZQGroupUM(r.counted).GetEventualMembersCount());
}
void Closure(benchmark::State& state, const Reads& r) {
  for (auto _ : state) benchmark::DoNotOptimize(CZQGroupUM(r.child).GetEventualSuperGroups().size());
}
void WorkerGroups(benchmark::State& state, const Reads& r) {
  for (auto _ : state) benchmark::DoNotOptimize(CZQWorkerUM(r.worker, true).GetEventualGroups().size());
}
void BM_Small_Description(benchmark::State& state) { Description(state, kSmall); }
void BM_Small_Count(benchmark::State& state) { Count(state, kSmall); }
void BM_Small_Closure(benchmark::State& state) { Closure(state, kSmall); }
void BM_Small_WorkerGroups(benchmark::State& state) { WorkerGroups(state, kSmall); }
void BM_Big_Description(benchmark::State& state) { Description(state, kBig); }
void BM_Big_Count(benchmark::State& state) { Count(state, kBig); }
void BM_Big_Closure(benchmark::State& state) { Closure(state, kBig); }
void BM_Big_WorkerGroups(benchmark::State& state) { WorkerGroups(state, kBig); }

// Writes the list times, and a plot of them when gnuplot is there.
void Plot(const std::map<std::string, double>& times) {
  std::filesystem::create_directories("build/bench");
  std::ofstream csv("build/bench/scale.csv");
  csv << "members library_ms bare_ms count_ms\n";
  int rows = 0;
  for (int size : kSizes) {
    const std::string n = "/" + std::to_string(size);
    if (times.count("BM_EventualMembers_Library" + n) == 0 || times.count("BM_EventualMembers_BareRead" + n) == 0 ||
        times.count("BM_EventualMembersCount_Library" + n) == 0) {
      continue;  // not run (a filter left it out)
    }
    csv << size << " " << times.at("BM_EventualMembers_Library" + n) << " " << times.at("BM_EventualMembers_BareRead" + n)
        << " " << times.at("BM_EventualMembersCount_Library" + n) << "\n";
    ++rows;
  }
  csv.close();
  if (rows == 0) return;  // the list benchmarks were left out
  const int plotted = std::system(
      "command -v gnuplot >/dev/null && gnuplot -e \"set terminal svg size 720,480; set output 'build/bench/scale.svg'; "
      "set logscale xy; set xlabel 'eventual members'; set ylabel 'ms'; set key left top; "
      "plot 'build/bench/scale.csv' using 1:2 with linespoints title 'GetEventualMembers', "
      "'' using 1:3 with linespoints title 'bare read', '' using 1:4 with linespoints title 'GetEventualMembersCount'\"");
  std::printf("\nList times: build/bench/scale.csv%s\n", plotted == 0 ? ", plotted in build/bench/scale.svg" : "");
}

}  // namespace

BENCHMARK(BM_Small_Description)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Small_Count)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Small_Closure)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Small_WorkerGroups)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Big_Description)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Big_Count)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Big_Closure)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Big_WorkerGroups)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventualMembers_Library)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventualMembers_BareRead)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventualMembersCount_Library)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullNames10000_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullNames10000_BareBatches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkerIn5000Groups_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkerIn5000Groups_BareSearch)->Unit(benchmark::kMillisecond);

// Runs `command` once an iteration; an exit status other than `accepted`
// fails the benchmark with the command's output.
void RunEach(benchmark::State& state, const std::string& command, int accepted = 0) {
  for (auto _ : state) {
    const zqtest::CommandRun run = zqtest::RunCommand(command + " 2>&1");
    if (run.exit != accepted) {
      state.SkipWithError(("exit " + std::to_string(run.exit) + ": " + run.output.substr(0, 400)).c_str());
      break;
    }
  }
}

// The service account's password, in a file only its owner reads, for as
// long as the run lasts.
const std::string& PasswordFile() {
  static const std::string path = [] {
    const std::string file = std::filesystem::temp_directory_path() / ("zq-scale-password-" + std::to_string(getpid()));
    std::ofstream(file) << zqtest::SlapdServer::kRootPassword;
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return file;
  }();
  return path;
}

void BM_Check_Zqadmind(benchmark::State& state) {
  // ZQ_CHECK_PREFIX: a command to run the check under (a profiler).
  const char* prefix = std::getenv("ZQ_CHECK_PREFIX");
  RunEach(state, std::string(prefix != nullptr ? prefix : "") + " " + zqtest::AdminServerBinary() +
                     " --check --ldap-uri ldap://127.0.0.1:389/ --bind-dn " + zqtest::SlapdServer::kRootDN +
                     " --bind-password-file " + PasswordFile() + " --base-dn o=KESTRA");
}

void BM_Check_LdapsearchOfAllGroups(benchmark::State& state) {
  RunEach(state, std::string("ldapsearch -LLL -x -H ldap://127.0.0.1:389/ -D ") + zqtest::SlapdServer::kRootDN +
                     " -y " + PasswordFile() + " -b o=KESTRA '(objectClass=groupOfUniqueNames)' > /dev/null");
}

// The zqgroups tool of this build: it is built beside zqadmind.
std::string ToolBinary() {
  return (std::filesystem::path(zqtest::AdminServerBinary()).parent_path() / "zqgroups").string();
}

// Where the listings go, for as long as the run lasts.
const std::string& ListingFile() {
  static const std::string path =
      std::filesystem::temp_directory_path() / ("zq-scale-listing-" + std::to_string(getpid()));
  return path;
}

// Runs `command` with /bin/sh; its exit status (-1: none), and in
// `*peakKiB` the peak resident memory of the largest process it ran.
int RunMeasured(const std::string& command, long* peakKiB) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  *peakKiB = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr int kListed = 100000;
// The tool's peak memory per listed member, by benchmark; printed after the run.
std::map<std::string, double> toolBytesPerMember;

// Runs `command`, which lists BIG_100000's members, once an iteration with
// its output in ListingFile(); fails unless `count` (a command reading that
// file) then prints 100000. With `tool`, the tool's peak memory goes to the
// counter bytes_a_member, and is printed under `name` after the run.
void ListEach(benchmark::State& state, const char* name, const std::string& command, const std::string& count,
              bool tool) {
  long peakKiB = 0;
  for (auto _ : state) {
    long peak = 0;
    const int exit = RunMeasured(command + " > " + ListingFile() + " 2>/dev/null", &peak);
    peakKiB = std::max(peakKiB, peak);
    if (exit != 0) {
      state.SkipWithError(("exit " + std::to_string(exit) + ": " + command).c_str());
      return;
    }
  }
  const zqtest::CommandRun counted = zqtest::RunCommand(count + " " + ListingFile());
  if (std::atol(counted.output.c_str()) != kListed) {
    state.SkipWithError(("listed " + counted.output + " members, not " + std::to_string(kListed)).c_str());
    return;
  }
  if (tool) {
    const double perMember = peakKiB * 1024.0 / kListed;
    state.counters["bytes_a_member"] = perMember;
    toolBytesPerMember[name] = perMember;
  }
}

void BM_ToolListsEventualMembers100000_ToFile(benchmark::State& state) {
  ListEach(state, __func__, ToolBinary() + " group members BIG_100000 --eventual", "grep -c .", true);
}

void BM_ToolListsEventualMembers100000_FullNamesToFile(benchmark::State& state) {
  // The table: a heading line, then a line a member.
  ListEach(state, __func__, ToolBinary() + " group members BIG_100000 --eventual --full-names", "grep -c '^W'",
           true);
}

void BM_LdapsearchOfEventualMembers100000_ToFile(benchmark::State& state) {
  ListEach(state, __func__,
           std::string("ldapsearch -LLL -o ldif-wrap=no -x -H ldap://127.0.0.1:389/ -D ") +
               zqtest::SlapdServer::kRootDN + " -y " + PasswordFile() +
               " -b o=KESTRA '(&(objectClass=groupOfUniqueNames)(cn=BIG_100000))' uniqueMember",
           "grep -ci '^uniqueMember:'", false);
}

// One administration server on this directory for the link benchmarks.
// Started at the first call, stopped as the program ends.
zqtest::AdminServerProcess& LinkServer() {
  static zqtest::AdminServerProcess server;
  static const bool started = [] {
    std::string error;
    if (!server.Start(&error)) std::fprintf(stderr, "zqadmind: %s\n", error.c_str());
    return true;
  }();
  (void)started;
  return server;
}

// Links EMPTY below ENGINEERING and takes it away again, as JSMITH: a link
// change between two small groups. Empty when done, else why not.
std::string SmallLinkChange() {
  CZQGroupUM top(u"ENGINEERING");
  if (top.SetAccess(u"JSMITH", u"jsmith-secret") == 1 && top.AddSubGroup(u"EMPTY") == 1 &&
      top.RemoveSubGroup(u"EMPTY") == 1) {
    return "";
  }
  const std::u16string text = top.GetErrorStatusText();
  return std::to_string(top.GetErrorStatusCode()) + " " + std::string(text.begin(), text.end());
}

void BM_LinkOfTwoSmallGroups_Alone(benchmark::State& state) {
  LinkServer();
  for (auto _ : state) {
    if (const std::string refused = SmallLinkChange(); !refused.empty()) {
      const std::string log = LinkServer().Log();
      state.SkipWithError(("a small link change was refused: " + refused + "\n" + log.substr(log.size() > 2000 ? log.size() - 2000 : 0)).c_str());
      break;
    }
  }
}

// The same, while another client links BIG_1000 directly below the group of
// everyone and takes it away, again and again: each of those computes the
// 100,000 eventual members of TREE_0_0 afresh.
void BM_LinkOfTwoSmallGroups_BesideOneBelowEveryone(benchmark::State& state) {
  LinkServer();
  std::atomic<bool> stop{false};
  std::atomic<long> big{0};
  std::thread everyone([&] {
    CZQGroupUM top(u"TREE_0_0");
    top.SetAccess(u"JSMITH", u"jsmith-secret");
    while (!stop) {
      if (top.AddSubGroup(u"BIG_1000") == 1) ++big;
      if (top.RemoveSubGroup(u"BIG_1000") == 1) ++big;
    }
  });
  for (auto _ : state) {
    if (const std::string refused = SmallLinkChange(); !refused.empty()) {
      const std::string log = LinkServer().Log();
      state.SkipWithError(("a small link change was refused: " + refused + "\n" + log.substr(log.size() > 2000 ? log.size() - 2000 : 0)).c_str());
      break;
    }
  }
  stop = true;
  everyone.join();
  state.counters["links_below_everyone"] = static_cast<double>(big.load());
}

BENCHMARK(BM_LinkOfTwoSmallGroups_Alone)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_LinkOfTwoSmallGroups_BesideOneBelowEveryone)->Unit(benchmark::kMillisecond)->Iterations(200);

BENCHMARK(BM_ToolListsEventualMembers100000_ToFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ToolListsEventualMembers100000_FullNamesToFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LdapsearchOfEventualMembers100000_ToFile)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK(BM_Check_Zqadmind)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Check_LdapsearchOfAllGroups)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<zqbench::RatioReporter::Pair> pairs;
  const std::string whyBigReads =
      "slapd reads each group entry whole for a search that names it, and the groups on this path hold up to "
      "100,000 values (the top) and 25,000 (the level below); a bare client pays the same";
  for (const char* read : {"Description", "Count", "Closure", "WorkerGroups"}) {
    pairs.push_back({std::string("BM_Big_") + read, std::string("BM_Small_") + read, 1.5, whyBigReads});
  }
  for (int size : kSizes) {
    const std::string n = "/" + std::to_string(size);
    pairs.push_back({"BM_EventualMembers_Library" + n, "BM_EventualMembers_BareRead" + n, 2.0});
    pairs.push_back({"BM_EventualMembersCount_Library" + n, "BM_EventualMembers_BareRead" + n, 1.0,
                     "LDAP has no count: the count reads every value, as the bare read does, and the handle "
                     "named in the loop looks its group up first, one more search that reads the entry whole"});
  }
  pairs.push_back({"BM_FullNames10000_Library", "BM_FullNames10000_BareBatches", 3.0});
  pairs.push_back({"BM_WorkerIn5000Groups_Library", "BM_WorkerIn5000Groups_BareSearch", 2.0});
  pairs.push_back({"BM_ToolListsEventualMembers100000_ToFile/iterations:3",
                   "BM_LdapsearchOfEventualMembers100000_ToFile/iterations:3", 2.0,
                   "the tool prints each name as the member's record spells it, and the library's public "
                   "interface gives a listed member's name only by loading its record: 1,000 searches of 100"});
  pairs.push_back({"BM_Check_Zqadmind/iterations:3", "BM_Check_LdapsearchOfAllGroups/iterations:3", 2.0,
                   "the check also reads the DN of every entry but the groups and the log (some 100,000 workers, to find DNs that name no entry), "
                   "beside the group read on a second connection; slapd and the check share the machine's cores"});
  pairs.push_back({"BM_LinkOfTwoSmallGroups_BesideOneBelowEveryone/iterations:200", "BM_LinkOfTwoSmallGroups_Alone/iterations:200", 2.0,
                   "link changes of one server share one lock for their checks and writes; the other client's "
                   "computation of everyone's 100,000 members runs outside it but shares slapd and the cores"});
  zqbench::RatioReporter reporter(pairs);
  // --benchmark_filter picks among the benchmarks of the big directory (and
  // of the small one, when it names them).
  const std::string asked = benchmark::GetBenchmarkFilter();
  if (asked.empty() || asked.find("Small") != std::string::npos) {
    // The small fixture first, then the big directory in its place.
    std::unique_ptr<zqtest::SlapdServer> small = zqbench::StartDirectory("");
    if (small == nullptr) return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter, asked.empty() ? "BM_Small_" : asked);
  }
  std::unique_ptr<zqtest::SlapdServer> big = zqbench::StartDirectory(ScaleLdif());
  if (big == nullptr) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter, asked.empty() ? "^BM_[^S]" : asked);
  Plot(reporter.times());
  for (const auto& [name, perMember] : toolBytesPerMember) {
    std::printf("  %-60s %6.0f bytes a member of the tool's peak memory (goal <= 256: %s)\n", name.c_str(),
                perMember, perMember <= 256 ? "met" : "NOT met");
    if (perMember > 256) {
      std::printf("      missed by %.0f bytes: the peak is the library's read of the list (every value, then a "
                  "handle a member), the same whether the tool reads 100 or 1,000 records at a time\n",
                  perMember - 256);
    }
  }
  std::filesystem::remove(ListingFile());
  std::filesystem::remove(PasswordFile());
  benchmark::Shutdown();
  return 0;
}

// Changes through the library and zqadmind against a real directory, beside
// the LDAP writes such a change makes, made directly on one connection; and
// how the cost of adding a member grows with the size of the group.
//
//   tests/harness/netns-run tests/fixtures/hosts BUILD/bench/server_bench
#include <ldap.h>
#include <zqgroups/utf8.h>
#include <zqgroups/zqgroups.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "admin_server_process.h"
#include "bench_support.h"
#include "slapd_server.h"

namespace {

constexpr int kAncestors = 5;
constexpr char kPeople[] = "ou=People,o=KESTRA";

std::string MemberDN(const std::string& prefix, int i) {
  return "uid=" + prefix + std::to_string(i) + "," + kPeople;
}

// `name` with `members` direct members, below a chain of kAncestors groups
// NAME_UP1 ... NAME_UP5, every eventual-member list filled in.
std::string GroupWithAncestors(const std::string& name, int members) {
  std::string eventual;
  for (int i = 0; i < members; ++i) eventual += "uniqueMember: " + MemberDN(name + "_M", i) + "\n";
  std::string ldif;
  for (int level = 0; level <= kAncestors; ++level) {
    const std::string cn = level == 0 ? name : name + "_UP" + std::to_string(level);
    ldif += "dn: cn=" + cn + ",ou=Bench,o=KESTRA\nobjectClass: groupOfUniqueNames\n"
            "objectClass: zqGroup\ncn: " + cn + "\n" + eventual;
    if (level == 0) {
      for (int i = 0; i < members; ++i) ldif += "ExplicitMember: " + MemberDN(name + "_M", i) + "\n";
    } else {
      const std::string below = level == 1 ? name : name + "_UP" + std::to_string(level - 1);
      ldif += "SubGroup: cn=" + below + ",ou=Bench,o=KESTRA\n";
    }
    if (level < kAncestors) {
      ldif += "SuperGroup: cn=" + name + "_UP" + std::to_string(level + 1) + ",ou=Bench,o=KESTRA\n";
    }
    ldif += "\n";
  }
  return ldif;
}

// LINK_TOP <- LINK_MID <- LINK_LOW, two members each level, and LINKED, a
// group of 100,000 direct members linked nowhere: the link benchmarks bring
// it under LINK_LOW and take it out again.
constexpr int kLinkedMembers = 100000;
constexpr const char* kChain[] = {"LINK_LOW", "LINK_MID", "LINK_TOP"};

std::string LinkLdif() {
  std::string ldif;
  for (int level = 0; level < 3; ++level) {
    const std::string cn = kChain[level];
    ldif += "dn: cn=" + cn + ",ou=Bench,o=KESTRA\nobjectClass: groupOfUniqueNames\nobjectClass: zqGroup\ncn: " + cn + "\n";
    for (int i = 0; i < 2; ++i) ldif += "ExplicitMember: " + MemberDN(cn + "_M", i) + "\n";
    for (int below = 0; below <= level; ++below) {
      for (int i = 0; i < 2; ++i) ldif += "uniqueMember: " + MemberDN(std::string(kChain[below]) + "_M", i) + "\n";
    }
    if (level > 0) ldif += "SubGroup: cn=" + std::string(kChain[level - 1]) + ",ou=Bench,o=KESTRA\n";
    if (level < 2) ldif += "SuperGroup: cn=" + std::string(kChain[level + 1]) + ",ou=Bench,o=KESTRA\n";
    ldif += "\n";
  }
  ldif += "dn: cn=LINKED,ou=Bench,o=KESTRA\nobjectClass: groupOfUniqueNames\nobjectClass: zqGroup\ncn: LINKED\n";
  for (const char* attribute : {"ExplicitMember", "uniqueMember"}) {
    for (int i = 0; i < kLinkedMembers; ++i) ldif += std::string(attribute) + ": " + MemberDN("LINKED_M", i) + "\n";
  }
  ldif += "\n";
  // Copies of the chain for the raw writes.
  for (const char* cn : {"RAW_LOW", "RAW_MID", "RAW_TOP"}) {
    ldif += "dn: cn=" + std::string(cn) + ",ou=Bench,o=KESTRA\nobjectClass: groupOfUniqueNames\nobjectClass: zqGroup\ncn: " +
            cn + "\nuniqueMember: " + MemberDN(std::string(cn) + "_M", 0) + "\n\n";
  }
  return ldif;
}

// Eight groups of ten under five ancestors each, one for each of the
// concurrent clients.
constexpr int kClients = 8;
std::string ClientGroupsLdif() {
  std::string ldif;
  for (int i = 0; i < kClients; ++i) ldif += GroupWithAncestors("CLIENT" + std::to_string(i), 10);
  return ldif;
}

std::string BenchLdif() {
  return "dn: ou=Bench,o=KESTRA\nobjectClass: organizationalUnit\nou: Bench\n\n"
         "dn: uid=NEWBIE," + std::string(kPeople) +
         "\nobjectClass: inetOrgPerson\nuid: NEWBIE\ncn: New Member\nsn: Member\n\n" +
         GroupWithAncestors("SMALL", 10) + GroupWithAncestors("BIG", 10000) + GroupWithAncestors("HUGE", 100000) +
         LinkLdif() + ClientGroupsLdif();
}

// One change per iteration: NEWBIE added to, then removed from, `group`.
void ThroughServer(benchmark::State& state, const std::u16string& group) {
  CZQGroupUM handle(group);
  if (handle.SetAccess(u"jsmith", u"jsmith-secret") != 1) state.SkipWithError("no access");
  // Each run of the benchmark starts where the previous one left off.
  bool adding = handle.IsValidGroupDirectMember(u"newbie") != 1;
  for (auto _ : state) {
    const long result =
        adding ? handle.AddDirectMember(u"newbie") : handle.DeleteDirectMember(u"newbie");
    if (result != 1) {
      const std::string why = zqgroups::ToUtf8(handle.GetErrorStatusText());
      state.SkipWithError(("a change was refused: " + why).c_str());
      break;
    }
    adding = !adding;
  }
}

void BM_Change_ThroughLibraryAndServer(benchmark::State& state) { ThroughServer(state, u"SMALL"); }

// The server the benchmarks talk to; the run before the change swaps in the
// zqadmind of that time (ZQ_BASELINE_ZQADMIND) and back.
std::unique_ptr<zqtest::AdminServerProcess> gAdmin;

bool StartAdmin(const std::string& binary) {
  zqtest::AdminServerOptions options;
  options.binary = binary;
  gAdmin = std::make_unique<zqtest::AdminServerProcess>(options);
  std::string error;
  if (gAdmin->Start(&error)) return true;
  std::fprintf(stderr, "%s\n", error.c_str());
  return false;
}

// Eight clients at once, each changing a group of its own: changes a second
// over the whole server.
void BM_Throughput_8Clients(benchmark::State& state) {
  const std::string group = "CLIENT" + std::to_string(state.thread_index());
  ThroughServer(state, std::u16string(group.begin(), group.end()));
  state.SetItemsProcessed(state.iterations());
}

void BM_Throughput_8Clients_Before(benchmark::State& state) { BM_Throughput_8Clients(state); }
BENCHMARK(BM_Change_ThroughLibraryAndServer)->Unit(benchmark::kMillisecond)->MinTime(3);

// The writes the server makes for one membership change, made directly:
// the request number, the pending log entry, the direct member, the member
// and stamp of the group and of each ancestor, the log entry closed.
void RawWrites(benchmark::State& state, const std::string& group) {
  LDAP* ld = zqbench::BareConnectAsRoot();
  char* ouValues[] = {const_cast<char*>("organizationalUnit"), nullptr};
  char* ouName[] = {const_cast<char*>("RawLog"), nullptr};
  LDAPMod ouClass{LDAP_MOD_ADD, const_cast<char*>("objectClass"), {ouValues}};
  LDAPMod ouAttr{LDAP_MOD_ADD, const_cast<char*>("ou"), {ouName}};
  LDAPMod* ou[] = {&ouClass, &ouAttr, nullptr};
  ldap_add_ext_s(ld, "ou=RawLog,o=KESTRA", ou, nullptr, nullptr);
  bool adding = true;
  long number = 0;
  auto modify = [&](const std::string& dn, int op, const char* attribute, const std::string& value) {
    char* values[] = {const_cast<char*>(value.c_str()), nullptr};
    LDAPMod mod{op, const_cast<char*>(attribute), {values}};
    LDAPMod* mods[] = {&mod, nullptr};
    return ldap_modify_ext_s(ld, dn.c_str(), mods, nullptr, nullptr);
  };
  const std::string member = "uid=NEWBIE," + std::string(kPeople);
  for (auto _ : state) {
    const int op = adding ? LDAP_MOD_ADD : LDAP_MOD_DELETE;
    const std::string entry = "cn=R" + std::to_string(++number) + ",ou=RawLog,o=KESTRA";
    modify("ou=RawLog,o=KESTRA", LDAP_MOD_REPLACE, "description", std::to_string(number));
    char* classes[] = {const_cast<char*>("device"), nullptr};
    const std::string cn = "R" + std::to_string(number);
    char* cns[] = {const_cast<char*>(cn.c_str()), nullptr};
    LDAPMod c1{LDAP_MOD_ADD, const_cast<char*>("objectClass"), {classes}};
    LDAPMod c2{LDAP_MOD_ADD, const_cast<char*>("cn"), {cns}};
    LDAPMod* add[] = {&c1, &c2, nullptr};
    ldap_add_ext_s(ld, entry.c_str(), add, nullptr, nullptr);
    modify("cn=" + group + ",ou=Bench,o=KESTRA", op, "ExplicitMember", member);
    for (int level = 0; level <= kAncestors; ++level) {
      const std::string cnGroup = level == 0 ? group : group + "_UP" + std::to_string(level);
      modify("cn=" + cnGroup + ",ou=Bench,o=KESTRA", op, "uniqueMember", member);
    }
    modify(entry, LDAP_MOD_REPLACE, "description", "done");
    adding = !adding;
  }
  ldap_unbind_ext(ld, nullptr, nullptr);
}

void BM_Change_RawWrites(benchmark::State& state) { RawWrites(state, "SMALL"); }
BENCHMARK(BM_Change_RawWrites)->Unit(benchmark::kMillisecond)->MinTime(3);
// The same writes on the group of 10,000 under its 5 ancestors: what the
// directory itself charges for changing entries that large.
void BM_RawWrites_GroupOf10000(benchmark::State& state) { RawWrites(state, "BIG"); }
BENCHMARK(BM_RawWrites_GroupOf10000)->Unit(benchmark::kMillisecond)->MinTime(3);
void BM_RawWrites_GroupOf100000(benchmark::State& state) { RawWrites(state, "HUGE"); }
BENCHMARK(BM_RawWrites_GroupOf100000)->Unit(benchmark::kMillisecond)->MinTime(3);

// The member change of the group of 100,000 alone, written in the form the
// server writes it: the member, the eventual member and the stamp in one
// modify, under an assertion on the stamp, with the permissive control;
// beside the same values written as two plain modifies. What slapd charges
// for the form the server needs.
void OneGroupWrite(benchmark::State& state, bool serverForm) {
  LDAP* ld = zqbench::BareConnectAsRoot();
  const std::string dn = "cn=HUGE,ou=Bench,o=KESTRA";
  std::string member = "uid=NEWBIE," + std::string(kPeople);
  bool adding = true;
  const std::vector<std::string> stamps =
      zqbench::BareValues(ld, "(&(objectClass=groupOfUniqueNames)(cn=HUGE))", {"zqMembershipStamp"});
  long stamp = stamps.empty() ? 0 : std::atol(stamps.front().c_str());
  char* memberValues[] = {member.data(), nullptr};
  for (auto _ : state) {
    const int op = adding ? LDAP_MOD_ADD : LDAP_MOD_DELETE;
    LDAPMod explicitMember{op, const_cast<char*>("ExplicitMember"), {memberValues}};
    LDAPMod eventualMember{op, const_cast<char*>("uniqueMember"), {memberValues}};
    int code = 0;
    if (serverForm) {
      std::string next = std::to_string(stamp + 1);
      char* stampValues[] = {next.data(), nullptr};
      LDAPMod stampMod{LDAP_MOD_REPLACE, const_cast<char*>("zqMembershipStamp"), {stampValues}};
      LDAPMod* mods[] = {&explicitMember, &eventualMember, &stampMod, nullptr};
      const std::string assertion = stamp == 0 ? "(!(zqMembershipStamp=*))" : "(zqMembershipStamp=" + std::to_string(stamp) + ")";
      LDAPControl* assert = nullptr;
      ldap_create_assertion_control(ld, const_cast<char*>(assertion.c_str()), 1, &assert);
      LDAPControl permissive{const_cast<char*>(LDAP_CONTROL_X_PERMISSIVE_MODIFY), {0, nullptr}, 0};
      LDAPControl* controls[] = {assert, &permissive, nullptr};
      code = ldap_modify_ext_s(ld, dn.c_str(), mods, controls, nullptr);
      ldap_control_free(assert);
      ++stamp;
    } else {
      LDAPMod* first[] = {&explicitMember, nullptr};
      LDAPMod* second[] = {&eventualMember, nullptr};
      code = ldap_modify_ext_s(ld, dn.c_str(), first, nullptr, nullptr);
      if (code == 0) code = ldap_modify_ext_s(ld, dn.c_str(), second, nullptr, nullptr);
    }
    if (code != 0) {
      state.SkipWithError(ldap_err2string(code));
      break;
    }
    adding = !adding;
  }
  // Left as found: without the member, whatever the count of iterations.
  if (!adding) {
    LDAPMod explicitMember{LDAP_MOD_DELETE, const_cast<char*>("ExplicitMember"), {memberValues}};
    LDAPMod eventualMember{LDAP_MOD_DELETE, const_cast<char*>("uniqueMember"), {memberValues}};
    LDAPMod* mods[] = {&explicitMember, &eventualMember, nullptr};
    ldap_modify_ext_s(ld, dn.c_str(), mods, nullptr, nullptr);
  }
  ldap_unbind_ext(ld, nullptr, nullptr);
}
void BM_GroupOf100000_PlainWrites(benchmark::State& state) { OneGroupWrite(state, false); }
void BM_GroupOf100000_ServerFormWrite(benchmark::State& state) { OneGroupWrite(state, true); }
BENCHMARK(BM_GroupOf100000_PlainWrites)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_GroupOf100000_ServerFormWrite)->Unit(benchmark::kMillisecond)->MinTime(3);

// The directory's own cost of one value added to, or deleted from, the
// eventual members of a group of `group`'s size (the opposite write, which
// puts the group back, is not timed).
void OneValue(benchmark::State& state, const std::string& group, bool timeAdd) {
  LDAP* ld = zqbench::BareConnectAsRoot();
  const std::string dn = "cn=" + group + ",ou=Bench,o=KESTRA";
  std::string member = "uid=NEWBIE," + std::string(kPeople);
  char* values[] = {member.data(), nullptr};
  const auto write = [&](int op) {
    LDAPMod mod{op, const_cast<char*>("uniqueMember"), {values}};
    LDAPMod* mods[] = {&mod, nullptr};
    return ldap_modify_ext_s(ld, dn.c_str(), mods, nullptr, nullptr);
  };
  // Left as found: without the value while measured, with it after if it
  // was there.
  const bool wasThere = write(LDAP_MOD_DELETE) == 0;
  for (auto _ : state) {
    if (!timeAdd) {
      state.PauseTiming();
      write(LDAP_MOD_ADD);
      state.ResumeTiming();
    }
    const int code = write(timeAdd ? LDAP_MOD_ADD : LDAP_MOD_DELETE);
    if (timeAdd) {
      state.PauseTiming();
      write(LDAP_MOD_DELETE);
      state.ResumeTiming();
    }
    if (code != 0) {
      state.SkipWithError(ldap_err2string(code));
      break;
    }
  }
  if (wasThere) write(LDAP_MOD_ADD);
  ldap_unbind_ext(ld, nullptr, nullptr);
}
void BM_AddValue_GroupOf10000(benchmark::State& state) { OneValue(state, "BIG", true); }
void BM_DeleteValue_GroupOf10000(benchmark::State& state) { OneValue(state, "BIG", false); }
void BM_AddValue_GroupOf100000(benchmark::State& state) { OneValue(state, "HUGE", true); }
void BM_DeleteValue_GroupOf100000(benchmark::State& state) { OneValue(state, "HUGE", false); }
BENCHMARK(BM_AddValue_GroupOf10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteValue_GroupOf10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddValue_GroupOf100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteValue_GroupOf100000)->Unit(benchmark::kMillisecond);

// One search that names a group and asks for its name only: slapd reads
// the entry whole all the same.
void ReadGroup(benchmark::State& state, const char* filter) {
  LDAP* ld = zqbench::BareConnectAsRoot();
  for (auto _ : state) zqbench::BareValues(ld, filter, {"cn"});
  ldap_unbind_ext(ld, nullptr, nullptr);
}
void BM_Read_GroupOf100000(benchmark::State& state) { ReadGroup(state, "(cn=HUGE)"); }
void BM_Read_GroupOf10(benchmark::State& state) { ReadGroup(state, "(cn=SMALL)"); }
BENCHMARK(BM_Read_GroupOf100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_GroupOf10)->Unit(benchmark::kMillisecond);

void BM_AddMember_GroupOf10_Under5(benchmark::State& state) { ThroughServer(state, u"SMALL"); }
void BM_AddMember_GroupOf10000_Under5(benchmark::State& state) { ThroughServer(state, u"BIG"); }
BENCHMARK(BM_AddMember_GroupOf10_Under5)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_AddMember_GroupOf10000_Under5)->Unit(benchmark::kMillisecond)->MinTime(3);
void BM_AddMember_GroupOf100000_Under5(benchmark::State& state) { ThroughServer(state, u"HUGE"); }
BENCHMARK(BM_AddMember_GroupOf100000_Under5)->Unit(benchmark::kMillisecond)->MinTime(3);

// LINKED brought under LINK_LOW, then taken out again, through the server:
// each ancestor gains (loses) the 100,000 members it did not have.
void BM_Link_Group100000_UnderChain(benchmark::State& state) {
  CZQGroupUM low(u"LINK_LOW");
  if (low.SetAccess(u"jsmith", u"jsmith-secret") != 1) state.SkipWithError("no access");
  bool linking = low.IsValidGroupSubGroup(u"LINKED") != 1;
  for (auto _ : state) {
    if ((linking ? low.AddSubGroup(u"LINKED") : low.RemoveSubGroup(u"LINKED")) != 1) {
      state.SkipWithError(("a link change was refused: " + zqgroups::ToUtf8(low.GetErrorStatusText())).c_str());
      break;
    }
    linking = !linking;
  }
}
BENCHMARK(BM_Link_Group100000_UnderChain)->Unit(benchmark::kMillisecond)->MinTime(3);

// The writes of that difference, made directly on one connection: the link
// on both sides and the 100,000 values added to (deleted from) each group
// of the chain.
void BM_Link_Group100000_RawDifference(benchmark::State& state) {
  LDAP* ld = zqbench::BareConnectAsRoot();
  std::vector<std::string> members;
  for (int i = 0; i < kLinkedMembers; ++i) members.push_back(MemberDN("LINKED_M", i));
  std::vector<char*> values;
  for (std::string& m : members) values.push_back(m.data());
  values.push_back(nullptr);
  auto modify = [&](const std::string& dn, int op, const char* attribute, char** vals) {
    LDAPMod mod{op, const_cast<char*>(attribute), {vals}};
    LDAPMod* mods[] = {&mod, nullptr};
    return ldap_modify_ext_s(ld, dn.c_str(), mods, nullptr, nullptr);
  };
  std::string low = "cn=RAW_LOW,ou=Bench,o=KESTRA", linked = "cn=LINKED,ou=Bench,o=KESTRA";
  bool adding = true;
  for (auto _ : state) {
    const int op = adding ? LDAP_MOD_ADD : LDAP_MOD_DELETE;
    char* linkedValue[] = {linked.data(), nullptr};
    char* lowValue[] = {low.data(), nullptr};
    // The same shape on copies of the chain's groups, so the server's
    // benchmark finds its own chain as it left it.
    modify(low, op, "description", linkedValue);
    modify(linked, op, "seeAlso", lowValue);
    for (const char* cn : {"RAW_LOW", "RAW_MID", "RAW_TOP"}) {
      modify("cn=" + std::string(cn) + ",ou=Bench,o=KESTRA", op, "uniqueMember", values.data());
    }
    adding = !adding;
  }
  ldap_unbind_ext(ld, nullptr, nullptr);
}
BENCHMARK(BM_Link_Group100000_RawDifference)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

// Why the server's share still grows with the group.
constexpr char kWhyShare[] =
    "slapd reads a group entry whole for every search that names it (BM_Read_GroupOf100000 beside "
    "BM_Read_GroupOf10: about 3.5 ms against 0.13 ms); a member change names the group and its five ancestors (100,000 "
    "values each) in the checks, the member's ends, the ancestors and, after the stamps, the closure of its "
    "groups - about 15 reads of large entries that raw writes do not make";

int main(int argc, char** argv) {
  std::unique_ptr<zqtest::SlapdServer> slapd = zqbench::StartDirectory(BenchLdif());
  if (slapd == nullptr || !StartAdmin("")) return 1;
  // Eight clients against this server, then against the server as it was
  // before requests had states, leases and repair (when ./run bench has
  // built it), one after the other on the same directory.
  benchmark::RegisterBenchmark("BM_Throughput_8Clients", BM_Throughput_8Clients)
      ->Threads(kClients)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->MinTime(3);
  const char* before = std::getenv("ZQ_BASELINE_ZQADMIND");
  if (before != nullptr && *before != '\0') {
    static const std::string beforeBinary = before;
    benchmark::RegisterBenchmark("BM_Throughput_8Clients_Before", BM_Throughput_8Clients_Before)
        ->Setup([](const benchmark::State&) { StartAdmin(beforeBinary); })
        ->Teardown([](const benchmark::State&) { StartAdmin(""); })
        ->Threads(kClients)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(3);
  }
  benchmark::Initialize(&argc, argv);
  const std::string t = "/min_time:3.000";
  const std::string clients = t + "/real_time/threads:8";
  zqbench::RatioReporter reporter(
      {
          {"BM_Change_ThroughLibraryAndServer" + t, "BM_Change_RawWrites" + t, 2.0},
          {"BM_AddMember_GroupOf10000_Under5" + t, "BM_AddMember_GroupOf10_Under5" + t, 0},
          {"BM_RawWrites_GroupOf10000" + t, "BM_Change_RawWrites" + t, 0},
          {"BM_AddMember_GroupOf100000_Under5" + t, "BM_AddMember_GroupOf10_Under5" + t, 0},
          {"BM_RawWrites_GroupOf100000" + t, "BM_Change_RawWrites" + t, 0},
          {"BM_Link_Group100000_UnderChain" + t, "BM_Link_Group100000_RawDifference" + t, 1.5},
          {"BM_Throughput_8Clients" + clients, "BM_Throughput_8Clients_Before" + clients, 0},
          {"BM_GroupOf100000_ServerFormWrite" + t, "BM_GroupOf100000_PlainWrites" + t, 0},
          {"BM_Read_GroupOf100000", "BM_Read_GroupOf10", 0},
      },
      {
          {"BM_AddMember_GroupOf100000_Under5" + t, "BM_RawWrites_GroupOf100000" + t,
           "BM_AddMember_GroupOf10_Under5" + t, "BM_Change_RawWrites" + t, 1.5, 5.0, kWhyShare},
          {"BM_AddMember_GroupOf10000_Under5" + t, "BM_RawWrites_GroupOf10000" + t,
           "BM_AddMember_GroupOf10_Under5" + t, "BM_Change_RawWrites" + t, 1.5, 5.0, kWhyShare},
      });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  gAdmin.reset();
  return 0;
}

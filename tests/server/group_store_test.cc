// The upkeep of eventual members on a real directory: a settle whose
// writes lose their stamp race to another writer still leaves every group
// it was given right.
#include "server/group_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory/directory_session.h"
#include "../directory/session_fixture.h"
#include "slapd_server.h"

namespace zqgroups::server {
namespace {

constexpr char kBase[] = "o=KESTRA";
constexpr char kAjones[] = "uid=AJONES,ou=People,o=KESTRA";

class GroupStoreTest : public testing::Test {
 protected:
  GroupStoreTest() : session_(AsAdministrator()), other_(AsAdministrator()), store_(&session_, kBase), repair_(&other_, kBase) {}

  void TearDown() override {
    // As the fixture was: AJONES in neither group.
    (void)other_.Modify(kPlatform, {{Modification::Op::kDelete, kExplicitMember, {kAjones}}},
                        WriteOptions{"", true, {}, nullptr});
    ASSERT_EQ(repair_.Recompute({kPlatform, kEngineering}), 0) << other_.message();
  }

  // Whether `group` lists AJONES as an eventual member.
  bool ListsAjones(const std::string& group) {
    std::vector<std::string> values;
    EXPECT_EQ(store_.ReadValues(group, kEventualMember, &values), 0) << session_.message();
    for (const std::string& value : values) {
      if (value == kAjones) return true;
    }
    return false;
  }

  // Another writer raises `group`'s stamp, as a change of another worker
  // in it would.
  void RaiseStamp(const std::string& group) {
    ASSERT_EQ(repair_.Fence({group}), 0) << other_.message();
  }

  DirectorySession session_, other_;
  GroupStore store_, repair_;
};

TEST_F(GroupStoreTest, AWriteThatLosesItsStampRaceLeavesEveryGroupSettled) {
  // AJONES joins PLATFORM, below ENGINEERING. After the settle has read the
  // facts, another writer changes one of the groups; whichever it is, both
  // end up listing AJONES.
  const struct {
    const char* name;
    const char* raced;
  } cases[] = {
      {"the fact's own group", kPlatform},
      {"the group above", kEngineering},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool raced = false;
    store_.set_after_facts_read([&] {
      if (!raced) RaiseStamp(c.raced);
      raced = true;
    });
    DnSet groups;
    ASSERT_EQ(store_.WithAncestors(kPlatform, &groups), 0) << session_.message();
    const GroupStore::MemberFact fact{kPlatform, {{Modification::Op::kAdd, kExplicitMember, {kAjones}}}, true};
    bool written = false;
    EXPECT_EQ(store_.SettleMember(groups, kAjones, &fact, &written), 0) << session_.message();
    EXPECT_TRUE(written);
    EXPECT_TRUE(raced);
    EXPECT_TRUE(ListsAjones(kPlatform));
    EXPECT_TRUE(ListsAjones(kEngineering));
    store_.set_after_facts_read(nullptr);
    TearDown();
  }
}

}  // namespace
}  // namespace zqgroups::server

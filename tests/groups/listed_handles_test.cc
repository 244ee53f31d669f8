// A handle taken from a list answers every call exactly as one named by
// hand without asking the directory: statuses and texts included, through
// copies and on other threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zqgroups/utf8.h>
#include <zqgroups/zqgroups.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each name is followed by a space, so an empty list gives "" and one group "NAME ".
std::string Names(const GroupList& groups) {
  std::string names;
  for (const CZQGroupUM& g : groups) names += zqgroups::ToUtf8(g.GetGroupName()) + " ";
  return names;
}

// Same as for groups, but the worker is named by GetUserNameA.
std::string Names(const WorkerList& workers) {
  std::string names;
  for (const CZQWorkerUM& w : workers) names += zqgroups::ToUtf8(w.GetUserNameA()) + " ";
  return names;
}

// One call's answer and the status it left.
template <class Handle>
std::string Answer(const Handle& handle, const std::function<std::string(const Handle&)>& call) {
  // The call runs before the status is read, so the string holds what that call left in the
  // handle. Two handles match only if value, code and text all agree.
  const std::string value = call(handle);
  return value + " | " + std::to_string(handle.GetErrorStatusCode()) + " " +
         zqgroups::ToUtf8(handle.GetErrorStatusText());
}

const std::vector<std::pair<const char*, std::function<std::string(const CZQGroupUM&)>>>& GroupCalls() {
  // Built once on first use, then shared by every test. The last entry is a change without access,
  // so both handles must give the same refusal and status.
  static const std::vector<std::pair<const char*, std::function<std::string(const CZQGroupUM&)>>> kCalls = {
      {"GetGroupName", [](const CZQGroupUM& g) { return zqgroups::ToUtf8(g.GetGroupName()); }},
      {"GetDescription", [](const CZQGroupUM& g) { return zqgroups::ToUtf8(g.GetDescription()); }},
      {"GetCompanyNumber", [](const CZQGroupUM& g) { return zqgroups::ToUtf8(g.GetCompanyNumber()); }},
      {"IsValidGroup", [](const CZQGroupUM& g) { return std::to_string(g.IsValidGroup()); }},
      {"GetDirectMembersCount", [](const CZQGroupUM& g) { return std::to_string(g.GetDirectMembersCount()); }},
      {"GetEventualMembers", [](const CZQGroupUM& g) { return Names(g.GetEventualMembers()); }},
      {"GetContacts", [](const CZQGroupUM& g) { return Names(g.GetContacts()); }},
      {"GetSuperGroups", [](const CZQGroupUM& g) { return Names(g.GetSuperGroups()); }},
      {"GetEventualSuperGroups", [](const CZQGroupUM& g) { return Names(g.GetEventualSuperGroups()); }},
      {"IsValidGroupDirectMember", [](const CZQGroupUM& g) { return std::to_string(g.IsValidGroupDirectMember(u"bjones")); }},
      {"GetOrganizationalUnit", [](const CZQGroupUM& g) { return zqgroups::ToUtf8(g.GetOrganizationalUnit()); }},
      {"AddDirectMember without access", [](const CZQGroupUM& g) { return std::to_string(g.AddDirectMember(u"ajones")); }},
  };
  return kCalls;
}

const std::vector<std::pair<const char*, std::function<std::string(const CZQWorkerUM&)>>>& WorkerCalls() {
  static const std::vector<std::pair<const char*, std::function<std::string(const CZQWorkerUM&)>>> kCalls = {
      {"GetUserNameA", [](const CZQWorkerUM& w) { return zqgroups::ToUtf8(w.GetUserNameA()); }},
      {"GetFullName", [](const CZQWorkerUM& w) { return zqgroups::ToUtf8(w.GetFullName()); }},
      {"GetEmailAddress", [](const CZQWorkerUM& w) { return zqgroups::ToUtf8(w.GetEmailAddress()); }},
      {"GetWorkerNumber", [](const CZQWorkerUM& w) { return std::to_string(w.GetWorkerNumber()); }},
      {"GetDirectGroups", [](const CZQWorkerUM& w) { return Names(w.GetDirectGroups()); }},
      {"IsValidOwnerGroup", [](const CZQWorkerUM& w) { return std::to_string(w.IsValidOwnerGroup(u"engineering")); }},
  };
  return kCalls;
}

TEST(ListedHandlesTest, AListedGroupAnswersAsOneNamedByHand) {
  const GroupList subGroups = CZQGroupUM(u"engineering").GetSubGroups();
  // Engineering has exactly one subgroup, checked once here so that the loop can use front().
  ASSERT_EQ(subGroups.size(), 1u);
  for (const auto& [name, call] : GroupCalls()) {
    SCOPED_TRACE(name);
    // Fresh handles each time, so no call profits from another's answer.
    CZQGroupUM byHand;
    // Named PLATFORM, upper-cased like the listed subgroup of engineering.
    byHand.SetGroupNameOnly(u"PLATFORM");
    const GroupList listed = CZQGroupUM(u"engineering").GetSubGroups();
    const CZQGroupUM copyOfListed = listed.front();  // a copy of a name
    // Each side of the comparison is a separate handle made for this call alone.
    EXPECT_EQ(Answer(listed.front(), call), Answer(byHand, call));
    EXPECT_EQ(Answer(copyOfListed, call), Answer(byHand, call));
  }
}

TEST(ListedHandlesTest, AListedWorkerAnswersAsOneNamedByHand) {
  for (const auto& [name, call] : WorkerCalls()) {
    SCOPED_TRACE(name);
    const CZQWorkerUM byHand(u"bjones", true);
    const WorkerList listed = CZQGroupUM(u"platform").GetDirectMembers();
    // Platform has exactly one direct member; front() relies on that.
    ASSERT_EQ(listed.size(), 1u);
    const CZQWorkerUM copyOfListed = listed.front();
    EXPECT_EQ(Answer(listed.front(), call), Answer(byHand, call));
    EXPECT_EQ(Answer(copyOfListed, call), Answer(byHand, call));
  }
  // Found workers are listed handles too.
  const WorkerList found = CZQWorkerUM().FindWorkers(u"bjon*");
  // The "*" in the pattern matches here, so exactly one worker is found.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front().GetFullName(), u"Bob Jones");
}

TEST(ListedHandlesTest, CopiesOfAUsedHandleKeepItsDataAndListsWorkOnOtherThreads) {
  GroupList supers = CZQGroupUM(u"diamond_a").GetEventualSuperGroups();
  // diamond_a has three eventual supergroups, and the first is DIAMOND_B.
  ASSERT_EQ(supers.size(), 3u);
  // The listed handle's description must equal that of a handle named by hand.
  EXPECT_EQ(supers[0].GetDescription(), CZQGroupUM(u"diamond_b").GetDescription());
  const CZQGroupUM used = supers[0];  // made, then copied: the data comes along
  EXPECT_EQ(used.GetGroupName(), u"DIAMOND_B");
  std::vector<std::thread> threads;
  std::vector<std::string> answers(supers.size());
  for (size_t i = 0; i < supers.size(); ++i) {
    // Each thread writes only its own answers slot, and i is captured by value so each keeps its
    // own index.
    threads.emplace_back([&, i] { answers[i] = Names(supers[i].GetSuperGroups()) + std::to_string(supers[i].IsValidGroup()); });
  }
  // All threads are joined before answers is read.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(answers[0], "DIAMOND_D 1");
  EXPECT_EQ(answers[1], "DIAMOND_D 1");
  // The third supergroup has no supergroups, so only the validity digit is left.
  EXPECT_EQ(answers[2], "1");
}

}  // namespace

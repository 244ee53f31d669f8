/*
 * Exercises CZQGroupUM against the test directory: group lookup by name, attribute reads, listings
 * and catalogues, hierarchy and membership checks, and the usage reports the calls send. Every
 * call leaves a status code and text on the handle, so the rows of a table run in order and each
 * reads the status its own call left. Group names are stored uppercased. Listings return
 * references into one result that the handle reuses. The domain "down" is accepted, but no lookup
 * in it can connect.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zqgroups/zqgroups.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "directory_environment.h"
#include "usage_sink.h"

namespace {

// Builds n letters cycling from a to z, so Long(28) is the whole alphabet followed by "ab", and
// the expected text can be built without being stored.
std::u16string Long(size_t n) {
  std::u16string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char16_t>(u'a' + i % 26);
  return s;
}

// Uppercases only a to z, by subtracting 32, just as the handle does with names; it builds the
// expected status text.
std::u16string AsciiUpper(std::u16string s) {
  for (char16_t& ch : s) ch = (ch >= u'a' && ch <= u'z') ? ch - 32 : ch;
  return s;
}

TEST(CZQGroupUMTest, NewHandleDefaults) {
  CZQGroupUM group;
  // A new handle reports success with an empty text before any call is made.
  EXPECT_EQ(group.GetErrorStatusCode(), 1);
  EXPECT_EQ(group.GetErrorStatusText(), u"");
  EXPECT_EQ(group.GetGroupName(), u"");
  EXPECT_EQ(group.GetConnectTimeOutSeconds(), 5);
  EXPECT_EQ(group.GetConnectTimeOutMicroSeconds(), 0);
  EXPECT_EQ(group.GetSearchTimeOutSeconds(), 120);
  EXPECT_EQ(group.GetSearchTimeOutMicroSeconds(), 0);
  // GetTimeOut reports the seconds of the search time-out, 120 by default.
  EXPECT_EQ(group.GetTimeOut(), 120);
  EXPECT_EQ(group.GetDomain(), u"");
}

TEST(CZQGroupUMTest, TimeOutSetters) {
  CZQGroupUM group;
  group.SetConnectTimeOut(2, 250);
  group.SetSearchTimeOut(10, 500);
  // SetTimeOut replaces only the search seconds: 10 becomes 30 while the 500 microseconds stay, so
  // it must come after SetSearchTimeOut for its value to be seen.
  group.SetTimeOut(30);
  EXPECT_EQ(group.GetConnectTimeOutSeconds(), 2);
  EXPECT_EQ(group.GetConnectTimeOutMicroSeconds(), 250);
  EXPECT_EQ(group.GetSearchTimeOutSeconds(), 30);
  EXPECT_EQ(group.GetSearchTimeOutMicroSeconds(), 500);
  EXPECT_EQ(group.GetTimeOut(), 30);
}

TEST(CZQGroupUMTest, SetGroupNameOutcomes) {
  struct Case {
    std::u16string name;
    std::u16string storedName;
    long code;
    std::u16string text;
  } cases[] = {
      {u"engineering", u"ENGINEERING", 1, u""},
      {u"Empty", u"EMPTY", 1, u""},
      {u"nosuch", u"NOSUCH", 30004, u"NOSUCH is not a valid group name."},
      {u"", u"", 30016, u"No group name specified."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.storedName.begin(), c.storedName.end()));
    CZQGroupUM group;
    // The name is stored uppercased whether or not the group exists; the empty name fails with its
    // own code.
    group.SetGroupName(c.name);
    EXPECT_EQ(group.GetGroupName(), c.storedName);
    EXPECT_EQ(group.GetErrorStatusCode(), c.code);
    EXPECT_EQ(group.GetErrorStatusText(), c.text);
  }
}

TEST(CZQGroupUMTest, OverLongNameIsCutTo80AndNotFound) {
  // The 100 letters are cut to 80 before the lookup, and the status text quotes the cut name,
  // uppercased.
  CZQGroupUM group(Long(100));
  EXPECT_EQ(group.GetGroupName().size(), 80u);
  EXPECT_EQ(group.GetErrorStatusCode(), 30004);
  const std::u16string text = group.GetErrorStatusText();
  EXPECT_EQ(text, AsciiUpper(Long(80)) + u" is not a valid group name.");
}

TEST(CZQGroupUMTest, ConstructorWithNameLooksTheGroupUp) {
  CZQGroupUM found(u"platform");
  EXPECT_EQ(found.GetGroupName(), u"PLATFORM");
  EXPECT_EQ(found.GetErrorStatusCode(), 1);
  CZQGroupUM missing(u"absent");
  EXPECT_EQ(missing.GetErrorStatusCode(), 30004);
}

TEST(CZQGroupUMTest, UnconvertibleNameLeavesTheHandleUnnamed) {
  CZQGroupUM group(u"engineering");
  // 0xDFFF is a low surrogate with no high one before it, at position 1; conversion fails, and the
  // earlier name is cleared rather than kept.
  group.SetGroupName(std::u16string(u"x") + char16_t(0xDFFF));
  EXPECT_EQ(group.GetGroupName(), u"");
  EXPECT_EQ(group.GetErrorStatusCode(), 30046);
  EXPECT_EQ(group.GetErrorStatusText(),
            u"Error encountered in wide-character conversion: WCtoMB Sizing Failed: "
            u"InGroupName; Unpaired UTF-16 surrogate at position 1");
}

TEST(CZQGroupUMTest, SetGroupNameOnlyDoesNotAskTheDirectory) {
  CZQGroupUM group;
  // No lookup is made, so a name the directory lacks still leaves success.
  group.SetGroupNameOnly(u"nosuch");
  EXPECT_EQ(group.GetGroupName(), u"NOSUCH");
  EXPECT_EQ(group.GetErrorStatusCode(), 1);
  EXPECT_EQ(group.GetErrorStatusText(), u"");
}

TEST(CZQGroupUMTest, CopiesCarryTheNameButNotTheContext) {
  CZQGroupUM group(u"engineering");
  ASSERT_EQ(group.SetDomain(u"kes"), 1);
  group.SetSearchTimeOut(7, 8);
  group.SetConnectTimeOut(3, 4);
  group.SetGroupName(u"nosuch");  // leaves status 30004 behind
  group.SetGroupNameOnly(u"engineering");

  // Copying and assigning carry only the name: the domain, the time-outs and the 30004 status left
  // behind all go back to a new handle's defaults.
  CZQGroupUM copy(group);
  EXPECT_EQ(copy.GetGroupName(), u"ENGINEERING");
  EXPECT_EQ(copy.GetDomain(), u"");
  EXPECT_EQ(copy.GetSearchTimeOutSeconds(), 120);
  EXPECT_EQ(copy.GetConnectTimeOutSeconds(), 5);
  EXPECT_EQ(copy.GetErrorStatusCode(), 1);

  CZQGroupUM assigned(u"platform");
  assigned.SetTimeOut(9);
  assigned = group;
  EXPECT_EQ(assigned.GetGroupName(), u"ENGINEERING");
  EXPECT_EQ(assigned.GetTimeOut(), 120);
  EXPECT_EQ(assigned.GetDomain(), u"");

  // The source is untouched.
  EXPECT_EQ(group.GetDomain(), u"kes");
  // 7, not 120: GetTimeOut follows the search seconds set above.
  EXPECT_EQ(group.GetTimeOut(), 7);
}

TEST(CZQGroupUMTest, SelfAssignmentKeepsEverything) {
  CZQGroupUM group(u"engineering");
  ASSERT_EQ(group.SetDomain(u"ziz9"), 1);
  group.SetTimeOut(42);
  CZQGroupUM& alias = group;
  // Assigning a handle to itself must not reset it the way assignment from another handle does.
  group = alias;
  EXPECT_EQ(group.GetGroupName(), u"ENGINEERING");
  EXPECT_EQ(group.GetDomain(), u"ziz9");
  EXPECT_EQ(group.GetTimeOut(), 42);
}

TEST(CZQGroupUMTest, DomainSelection) {
  CZQGroupUM group;
  // IsValidDomain takes a zero-terminated array of unsigned short; the empty array and a null
  // pointer both count as valid.
  const unsigned short empty[] = {0};
  const unsigned short kes[] = {'k', 'e', 's', 0};
  const unsigned short nosuch[] = {'n', 'o', 0};
  struct Check {
    const char* what;
    const unsigned short* domain;
    long expected;
  } checks[] = {
      {"empty", empty, 1},
      {"none", nullptr, 1},
      {"kes", kes, 1},
      {"unknown", nosuch, 0},
  };
  for (const Check& c : checks) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(group.IsValidDomain(c.domain), c.expected);
  }
  // Only the rejected domain sets a status, so after the table the handle holds 30044 and the text
  // naming that domain.
  EXPECT_EQ(group.GetErrorStatusCode(), 30044);
  EXPECT_EQ(group.GetErrorStatusText(), u"no is not a valid domain.");

  // In order: a rejected domain leaves the one selected before.
  struct Selection {
    std::u16string domain;
    long expected;
    std::u16string selected;
  } selections[] = {
      {u"kes", 1, u"kes"},
      {u"elsewhere", 0, u"kes"},
      {u"local", 1, u""},
  };
  // The rejected "elsewhere" leaves "kes" selected; "local" is accepted and selects the empty
  // domain.
  for (const Selection& c : selections) {
    SCOPED_TRACE(testing::PrintToString(c.domain));
    EXPECT_EQ(group.SetDomain(c.domain), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(group.GetErrorStatusCode(), 30044);
    }
    EXPECT_EQ(group.GetDomain(), c.selected);
  }
}

TEST(CZQGroupUMTest, ReadsFollowTheSelectedDomain) {
  CZQGroupUM group;
  // "down" is accepted as a domain, yet every lookup in it fails to connect.
  ASSERT_EQ(group.SetDomain(u"down"), 1);
  group.SetGroupName(u"engineering");
  EXPECT_EQ(group.GetErrorStatusCode(), 30006);
  EXPECT_EQ(group.GetErrorStatusText(),
            u"Server is unavailable; No connection available to an LDAP server.");
  // The Domains catalogue is read in the selected domain too: while it cannot
  // be reached no other domain can be confirmed, only the local one chosen.
  EXPECT_EQ(group.SetDomain(u"ziz9"), 0);
  EXPECT_EQ(group.GetErrorStatusCode(), 30044);
  // The code is the one callers test; the text says why.
  EXPECT_EQ(group.GetErrorStatusText(),
            u"ziz9 is not a valid domain.; Server is unavailable; No connection available to an "
            u"LDAP server.");
  // The empty domain is still accepted here, and lookups in it succeed again.
  EXPECT_EQ(group.SetDomain(u""), 1);
  group.SetGroupName(u"engineering");
  EXPECT_EQ(group.GetErrorStatusCode(), 1);
}

// The group names of a listing, in its order, for use with matchers.
std::vector<std::u16string> Names(const GroupList& groups) {
  std::vector<std::u16string> names;
  for (const CZQGroupUM& g : groups) names.push_back(g.GetGroupName());
  return names;
}

// The user names of a worker listing, read through GetUserNameA, in the listing's order.
std::vector<std::u16string> Names(const WorkerList& workers) {
  std::vector<std::u16string> names;
  for (const CZQWorkerUM& w : workers) names.push_back(w.GetUserNameA());
  return names;
}

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

TEST(GroupAttributesTest, SingleValues) {
  CZQGroupUM engineering(u"engineering");
  CZQGroupUM lists(u"lists");
  CZQGroupUM empty(u"empty");
  // A group directly under the organisation lies in the organisation.
  CZQGroupUM top(u"toplevel");
  using Read = std::function<WString(const CZQGroupUM&)>;
  // Each Read wraps one getter, so a table row can choose what it reads.
  const Read company = [](const CZQGroupUM& g) { return g.GetCompanyNumber(); };
  const Read description = [](const CZQGroupUM& g) { return g.GetDescription(); };
  const Read unit = [](const CZQGroupUM& g) { return g.GetOrganizationalUnit(); };
  // Makes a reader bound to one attribute name for GetGenericAttributeValue.
  const auto attribute = [](const char16_t* name) {
    return Read([name](const CZQGroupUM& g) { return g.GetGenericAttributeValue(name); });
  };
  struct Case {
    const char* what;
    const CZQGroupUM* group;
    Read read;
    std::u16string expected;
    std::optional<std::u16string> text = std::nullopt;  // the status text left, where checked
  } cases[] = {
      {"ENGINEERING company", &engineering, company, u"0001"},
      {"ENGINEERING description", &engineering, description, u"All of engineering", u"Success"},
      {"ENGINEERING owner", &engineering, attribute(u"owner"), u"uid=JSMITH,ou=People,o=KESTRA"},
      {"ENGINEERING unit", &engineering, unit, u"Engineering"},
      {"LISTS description", &lists, description, std::u16string(255, u'D')},
      {"LISTS company", &lists, company, u""},
      {"EMPTY description", &empty, description, u""},
      {"EMPTY unknown attribute", &empty, attribute(u"nosuchattribute"), u""},
      {"TOPLEVEL unit", &top, unit, u"KESTRA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.read(*c.group), c.expected);
    // Every read leaves success, even for an absent attribute or an empty value; the text is then
    // "Success", unlike the empty text of a new handle.
    EXPECT_EQ(c.group->GetErrorStatusCode(), 1);
    if (c.text) {
      EXPECT_EQ(c.group->GetErrorStatusText(), *c.text);
    }
  }

  // The flag is the first byte of the value, compared as a character code.
  struct Flag {
    const CZQGroupUM* group;
    long expected;
  } flags[] = {{&engineering, '1'}, {&lists, 48}, {&empty, 0}};
  for (const Flag& c : flags) {
    SCOPED_TRACE(testing::PrintToString(c.group->GetGroupName()));
    EXPECT_EQ(c.group->GetMailAliasedFlag(), c.expected);
  }
}

TEST(GroupAttributesTest, UnnamedGroupKeepsThePreviousDescription) {
  CZQGroupUM group(u"engineering");
  // Held by reference; the address check at the end shows the getter keeps returning the same
  // object.
  const WString& description = group.GetDescription();
  // With the name cleared every read fails with 30016, but the description already read stays in
  // place; the company number and unit were never read on this handle and are empty.
  group.SetGroupNameOnly(u"");
  struct Case {
    const char* what;
    const WString& (CZQGroupUM::*read)() const;
    std::u16string expected;
  } cases[] = {
      {"Description", &CZQGroupUM::GetDescription, u"All of engineering"},
      {"CompanyNumber", &CZQGroupUM::GetCompanyNumber, u""},
      {"OrganizationalUnit", &CZQGroupUM::GetOrganizationalUnit, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ((group.*c.read)(), c.expected);
    EXPECT_EQ(group.GetErrorStatusCode(), 30016);
    EXPECT_EQ(group.GetErrorStatusText(), u"No group name specified.");
  }
  // The flag also fails without a name and gives 0.
  EXPECT_EQ(group.GetMailAliasedFlag(), 0);
  EXPECT_EQ(group.GetErrorStatusCode(), 30016);
  EXPECT_EQ(&description, &group.GetDescription());
  // A lone high surrogate as the attribute name fails conversion with 30046 and gives an empty
  // value.
  EXPECT_EQ(group.GetGenericAttributeValue(std::u16string(1, char16_t(0xD800))), u"");
  EXPECT_EQ(group.GetErrorStatusCode(), 30046);
}

TEST(GroupAttributesTest, CataloguesOncePerCall) {
  CZQGroupUM group;
  // Catalogues come back by reference; a second read refills the list instead of adding to it, so
  // the size holds.
  const WStringList& domains = group.GetDomains();
  EXPECT_THAT(domains, testing::Contains(u"kes"));
  const size_t count = domains.size();
  group.GetDomains();
  EXPECT_EQ(domains.size(), count);
  // The companies come in the order shown, not sorted by number.
  EXPECT_THAT(
      group.GetActiveCompanies(),
      ElementsAre(u"0001 Kestra Holdings", u"0042 Kestra Logistics", u"0012 Kestra Research"));
  // A second call still gives three entries, not six.
  EXPECT_THAT(group.GetActiveCompanies(), SizeIs(3));
  EXPECT_THAT(group.GetOrganizationalUnits(),
              testing::IsSupersetOf({u"Groups", u"Engineering", u"People", u"Hierarchy"}));
}

TEST(GroupListingsTest, PersonListsAreSortedFirstRdnValues) {
  CZQGroupUM group(u"lists");
  // Person listings hold the first RDN value of each DN, sorted.
  EXPECT_THAT(Names(group.GetOwners()), ElementsAre(u"A", u"B"));
  // Contacts whose DNs differ after the first component give the name twice.
  EXPECT_THAT(Names(group.GetContacts()), ElementsAre(u"A", u"A"));
  EXPECT_EQ(group.GetContactsCount(), 2);
  EXPECT_EQ(group.GetOwnersCount(), 2);

  CZQGroupUM engineering(u"engineering");
  // The sort is by character code, so uppercase B comes before J; each value keeps the case it is
  // stored with.
  EXPECT_THAT(Names(engineering.GetEventualMembers()), ElementsAre(u"BJONES", u"JSmith"));
  EXPECT_EQ(engineering.GetEventualMembersCount(), 2);
  // Direct members come back as worker handles with their other fields, such as the surname,
  // filled.
  const WorkerList& members = engineering.GetDirectMembers();
  ASSERT_THAT(members, SizeIs(2));
  EXPECT_EQ(members[0].GetSurName(), u"Jones");
  EXPECT_EQ(members[1].GetSurName(), u"Smith");
  EXPECT_EQ(engineering.GetDirectMembersCount(), 2);
  EXPECT_THAT(engineering.GetContacts(), IsEmpty());
  EXPECT_EQ(engineering.GetContactsCount(), 0);
  EXPECT_EQ(engineering.GetErrorStatusCode(), 1);
}

TEST(GroupListingsTest, GroupListsAndSearches) {
  CZQGroupUM lists(u"lists");
  // Held by reference so that the search below shows its effect on this same list.
  const GroupList& groups = lists.GetSubGroups();
  EXPECT_THAT(Names(groups), ElementsAre(u"ALPHA", u"BETA", u"ZETA"));
  EXPECT_EQ(lists.GetSubGroupsCount(), 3);

  CZQGroupUM platform(u"platform");
  EXPECT_THAT(Names(platform.GetSuperGroups()), ElementsAre(u"ENGINEERING"));
  EXPECT_EQ(platform.GetSuperGroupsCount(), 1);

  // Listings share one result: a search replaces what the earlier reference shows.
  lists.FindGroups(u"DIAMOND_*");
  EXPECT_THAT(Names(groups), ElementsAre(u"DIAMOND_A", u"DIAMOND_B", u"DIAMOND_C", u"DIAMOND_D"));
  // A search with no match gives an empty list and still leaves success.
  EXPECT_THAT(lists.FindGroups(u"nomatch*"), IsEmpty());
  EXPECT_EQ(lists.GetErrorStatusCode(), 1);

  CZQGroupUM unnamed;
  // Top groups need no group name; an unnamed handle lists them and reports success.
  const GroupList& top = unnamed.GetTopGroups();
  EXPECT_EQ(unnamed.GetErrorStatusCode(), 1);
  EXPECT_THAT(Names(top), testing::IsSupersetOf({u"ENGINEERING", u"DIAMOND_D", u"LISTS"}));
  // PLATFORM has a super group, so it is not a top group.
  EXPECT_THAT(Names(top), testing::Not(testing::Contains(u"PLATFORM")));
  // The count matches the size of the listing.
  EXPECT_EQ(unnamed.GetTopGroupsCount(), static_cast<long>(top.size()));
  // Groups only: no person, no catalogue entry, though they have a cn.
  EXPECT_THAT(Names(top), testing::ElementsAre(u"DIAMOND_D", u"EMPTY", u"ENGINEERING", u"LISTS", u"TOPLEVEL",
                                               u"ZQ_GROUPS_ADMINISTRATORS"));
}

TEST(GroupListingsTest, Failures) {
  CZQGroupUM group;
  struct Listing {
    const char* what;
    // Each row gives a size, so that listings and counts can share one table.
    std::function<size_t()> size;
  } unnamed[] = {
      {"GetOwners", [&] { return group.GetOwners().size(); }},
      {"GetOwnersCount", [&] { return static_cast<size_t>(group.GetOwnersCount()); }},
      {"GetSubGroups", [&] { return group.GetSubGroups().size(); }},
  };
  for (const Listing& c : unnamed) {
    SCOPED_TRACE(c.what);
    // Without a name, every listing and count gives nothing and leaves 30016.
    EXPECT_EQ(c.size(), 0u);
    EXPECT_EQ(group.GetErrorStatusCode(), 30016);
    EXPECT_EQ(group.GetErrorStatusText(), u"No group name specified.");
  }

  struct Case {
    std::u16string search;
    long code;
    std::u16string text;
  } cases[] = {
      {u"", 30016, u"No group name search string specified."},
      // Filter characters in a search string are literal: they neither fail
      // the search nor widen it.
      {u"a)(", 1, u"Success"},
      {u"*)(objectclass=*", 1, u"Success"},
      {u"*)(|(cn=*", 1, u"Success"},
  };
  // The empty search has a text of its own, different from the one for an empty group name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_THAT(group.FindGroups(c.search), IsEmpty());
    EXPECT_EQ(group.GetErrorStatusCode(), c.code);
    EXPECT_EQ(group.GetErrorStatusText(), c.text);
  }
  // Fills the shared result with the four DIAMOND groups, for the next call to be compared
  // against.
  group.FindGroups(u"DIAMOND_*");
  // A search string that cannot be converted fails with 30046 and leaves the earlier four groups
  // in the list.
  EXPECT_THAT(group.FindGroups(std::u16string(1, char16_t(0xDC00))), SizeIs(4));
  EXPECT_EQ(group.GetErrorStatusCode(), 30046);
}

TEST(EventualSuperGroupsTest, ClosureListsEachAncestorOnce) {
  // A's super groups are B and C, and both lie under D; D is reached twice but listed once, in a
  // sorted list.
  CZQGroupUM a(u"diamond_a");
  EXPECT_THAT(Names(a.GetEventualSuperGroups()),
              ElementsAre(u"DIAMOND_B", u"DIAMOND_C", u"DIAMOND_D"));
  // The walk reads other groups without renaming this handle.
  EXPECT_EQ(a.GetGroupName(), u"DIAMOND_A");
  EXPECT_EQ(a.GetEventualSuperGroupsCount(), 3);

  CZQGroupUM d(u"diamond_d");
  // D has no super group, so its closure is empty.
  EXPECT_THAT(d.GetEventualSuperGroups(), IsEmpty());
  EXPECT_EQ(d.GetEventualSuperGroupsCount(), 0);

  // On cyclic data the walk ends; the group finds itself among its ancestors.
  CZQGroupUM cycle(u"cycle_1");
  EXPECT_THAT(Names(cycle.GetEventualSuperGroups()), ElementsAre(u"CYCLE_1", u"CYCLE_2"));
  EXPECT_EQ(cycle.GetGroupName(), u"CYCLE_1");
}

TEST(EventualSuperGroupsTest, HierarchyChecks) {
  CZQGroupUM a(u"diamond_a");
  CZQGroupUM d(u"diamond_d");
  CZQGroupUM cycle(u"cycle_1");
  // In order: each case reads the status its own call left on its handle.
  struct Case {
    const char* what;
    CZQGroupUM* group;
    long (CZQGroupUM::*check)(const WString&) const;
    std::u16string other;
    long expected;
    long code;
    std::u16string text = u"";  // when the check fails
  } cases[] = {
      {"A under D", &a, &CZQGroupUM::IsValidGroupEventualSuperGroup, u"diamond_d", 1, 1},
      {"A under B", &a, &CZQGroupUM::IsValidGroupEventualSuperGroup, u"diamond_b", 1, 1},
      {"A under itself", &a, &CZQGroupUM::IsValidGroupEventualSuperGroup, u"diamond_a", 0, 30046,
       u"This is not a valid eventual super group."},
      {"C directly over A", &a, &CZQGroupUM::IsValidGroupSuperGroup, u"diamond_c", 1, 1},
      {"D not directly over A", &a, &CZQGroupUM::IsValidGroupSuperGroup, u"diamond_d", 0, 30048,
       u" This is an invalid Super subgroup."},
      {"B directly under D", &d, &CZQGroupUM::IsValidGroupSubGroup, u"diamond_b", 1, 1},
      {"A not directly under D", &d, &CZQGroupUM::IsValidGroupSubGroup, u"diamond_a", 0, 30047,
       u" This is an invalid subgroup."},
      {"an absent group", &d, &CZQGroupUM::IsValidGroupSubGroup, u"absent", 0, 30004,
       u"ABSENT is not a valid group name."},
      {"a cycle not under D", &cycle, &CZQGroupUM::IsValidGroupEventualSuperGroup, u"diamond_d", 0,
       30046, u"This is not a valid eventual super group."},
      {"a cycle under its other member", &cycle, &CZQGroupUM::IsValidGroupEventualSuperGroup,
       u"cycle_2", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Calls the check through its member pointer on the row's own handle.
    EXPECT_EQ((c.group->*c.check)(c.other), c.expected);
    EXPECT_EQ(c.group->GetErrorStatusCode(), c.code);
    // The text is checked only on failure; some texts begin with a space, and the comparison keeps
    // it.
    if (c.code != 1) {
      EXPECT_EQ(c.group->GetErrorStatusText(), c.text);
    }
  }
}

// Every search one public call makes goes over one connection, and the
// closure asks one level at a time.
TEST(EventualSuperGroupsTest, OneConnectionPerCallAndOneSearchPerLevel) {
  // The directory the tests run against, whose connection and search counters are read below.
  zqtest::SlapdServer* directory = zqtest::TestDirectory();
  CZQGroupUM a(u"diamond_a");
  struct Case {
    const char* name;
    std::function<void()> call;
    size_t searches;
  } cases[] = {
      // The group's own lookup, then the levels A, B and C, D.
      {"GetEventualSuperGroups", [&] { a.GetEventualSuperGroups(); }, 4},
      {"IsValidGroupEventualSuperGroup", [&] { a.IsValidGroupEventualSuperGroup(u"diamond_d"); }, 0},
      {"GetOwners", [&] { a.GetOwners(); }, 1},
      {"FindGroups", [&] { a.FindGroups(u"DIAMOND_*"); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Waits for traffic from earlier calls to end, so that the counters read next cover only this
    // call.
    ASSERT_TRUE(directory->WaitUntilQuiet());
    const size_t connections = directory->Connections();
    const size_t searches = directory->SearchFilters().size();
    c.call();
    // Waits until the call's connection is counted, then requires exactly one new connection.
    ASSERT_TRUE(directory->WaitForConnections(connections + 1));
    EXPECT_EQ(directory->Connections() - connections, 1u);
    // A zero in the table means the number of searches is not checked for that call.
    if (c.searches != 0) {
      EXPECT_EQ(directory->SearchFilters().size() - searches, c.searches);
    }
  }
}

TEST(GroupValidationsTest, IsValidGroup) {
  CZQGroupUM unnamed;
  CZQGroupUM missing;
  // Named without a lookup, so it is IsValidGroup that finds the group absent; its text reads
  // "valid group", not "valid group name" as SetGroupName's does.
  missing.SetGroupNameOnly(u"absent");
  CZQGroupUM present(u"engineering");
  struct Case {
    const char* what;
    CZQGroupUM* group;
    long expected;
    long code;
    std::u16string text;
  } cases[] = {
      {"unnamed", &unnamed, 0, 30016, u"No group name specified."},
      {"absent", &missing, 0, 30004, u"ABSENT is not a valid group."},
      {"present", &present, 1, 1, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.group->IsValidGroup(), c.expected);
    EXPECT_EQ(c.group->GetErrorStatusCode(), c.code);
    EXPECT_EQ(c.group->GetErrorStatusText(), c.text);
  }
}

TEST(GroupValidationsTest, MembershipChecks) {
  CZQGroupUM engineering(u"engineering");
  struct Case {
    std::function<long()> check;
    long expected;
    long code;
    std::u16string text;
  } cases[] = {
      {[&] { return engineering.IsValidGroupOwner(u"jsmith"); }, 1, 1, u""},
      {[&] { return engineering.IsValidGroupOwner(u"bjones"); }, 0, 30015,
       u"bjones is not a valid owner of group ENGINEERING."},
      {[&] { return engineering.IsValidGroupDirectMember(u"bjones"); }, 1, 1, u""},
      {[&] { return engineering.IsValidGroupDirectMember(u"jsmith"); }, 1, 1, u""},
      {[&] { return engineering.IsValidGroupDirectMember(u"ajones"); }, 0, 30019,
       u"ajones is not a valid direct member of group ENGINEERING."},
      {[&] { return engineering.IsValidGroupEventualMember(u"jsmith"); }, 1, 1, u""},
      {[&] { return engineering.IsValidGroupEventualMember(u"ajones"); }, 0, 30012,
       u"ajones is not a valid eventual member of group ENGINEERING."},
      {[&] { return engineering.IsValidGroupContact(u"jsmith"); }, 0, 30018,
       u"jsmith is not a valid contact of group ENGINEERING."},
      {[&] { return engineering.IsValidGroupOwner(u"nobody"); }, 0, 30005,
       u"nobody is not a valid username."},
      {[&] { return engineering.IsValidGroupOwner(u""); }, 0, 30021, u"No username specified."},
      {[&] { return engineering.IsValidGroupOwner(u"*"); }, 0, 30005,
       u"* is not a valid username."},
  };
  // The rows run in order on one handle, each reading the status of its own check; the text quotes
  // the user as passed and the group uppercased.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    // An unknown user fails with 30005 before membership is looked at, and "*" is taken literally
    // as a user name.
    EXPECT_EQ(c.check(), c.expected);
    EXPECT_EQ(engineering.GetErrorStatusCode(), c.code);
    if (c.code != 1) {
      EXPECT_EQ(engineering.GetErrorStatusText(), c.text);
    }
  }

  CZQGroupUM group;
  // The two-argument form names the handle first and then checks, so the name remains for later
  // calls.
  EXPECT_EQ(group.IsValidGroupDirectMember(u"platform", u"bjones"), 1);
  EXPECT_EQ(group.GetGroupName(), u"PLATFORM");
  EXPECT_EQ(group.IsValidGroupEventualMember(u"engineering", u"ajones"), 0);
  EXPECT_EQ(group.GetGroupName(), u"ENGINEERING");
  // Runs on ENGINEERING, the name the previous call left.
  EXPECT_EQ(group.IsValidGroupContact(u"jsmith"), 0);
  CZQGroupUM platform(u"platform");
  // The same user is a contact of PLATFORM.
  EXPECT_EQ(platform.IsValidGroupContact(u"jsmith"), 1);
}

TEST(GroupValidationsTest, NewGroupNames) {
  CZQGroupUM group;
  struct Case {
    std::u16string name;
    long expected;
    long code;
    std::u16string text;
  } cases[] = {
      {u"my.group_1", 1, 1, u""},
      {u"my-group", 0, 30030, u"MY-GROUP is not a valid new group name."},
      {u"engineering", 0, 30030, u"ENGINEERING is not a valid new group name."},
      {u"caf\u00e9", 0, 30030, u"CAF\u00e9 is not a valid new group name."},
      {u"", 0, 30016, u"No group name specified."},
      {std::u16string(80, u'N'), 1, 1, u""},
  };
  // Letters, digits, dots and underscores up to 80 characters pass; a hyphen, a name already taken
  // or a non-ASCII letter fails, and the text uppercases only the ASCII letters.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(group.IsValidNewGroupName(c.name), c.expected);
    EXPECT_EQ(group.GetErrorStatusCode(), c.code);
    if (c.code != 1) {
      EXPECT_EQ(group.GetErrorStatusText(), c.text);
    }
  }
  // A name is not free because the directory could not be asked.
  ASSERT_EQ(group.SetDomain(u"down"), 1);
  EXPECT_EQ(group.IsValidNewGroupName(u"free_name"), 0);
  // The directory could not be reached, so the code is the connection failure, not the one for a
  // taken name.
  EXPECT_EQ(group.GetErrorStatusCode(), 30006);
}

class GroupUsageTest : public testing::Test {
 protected:
  // The sink must be open before any report can be expected.
  void SetUp() override { ASSERT_TRUE(sink_.ok()); }
  zqtest::UsageSink sink_;
};

TEST_F(GroupUsageTest, EachOperationReportsUnderItsOwnName) {
  struct Case {
    const char* function;
    std::function<void(const CZQGroupUM&)> run;
  } cases[] = {
      {"GetCompanyNumber", [](const CZQGroupUM& g) { g.GetCompanyNumber(); }},
      {"GetDescription", [](const CZQGroupUM& g) { g.GetDescription(); }},
      {"GetGenericAttributeValue", [](const CZQGroupUM& g) { g.GetGenericAttributeValue(u"cn"); }},
      {"GetMailAliasedFlag", [](const CZQGroupUM& g) { g.GetMailAliasedFlag(); }},
      {"GetOrganizationalUnit", [](const CZQGroupUM& g) { g.GetOrganizationalUnit(); }},
      {"GetContacts", [](const CZQGroupUM& g) { g.GetContacts(); }},
      {"GetContactsCount", [](const CZQGroupUM& g) { g.GetContactsCount(); }},
      {"GetDirectMembers", [](const CZQGroupUM& g) { g.GetDirectMembers(); }},
      {"GetDirectMembersCount", [](const CZQGroupUM& g) { g.GetDirectMembersCount(); }},
      {"GetEventualMembers", [](const CZQGroupUM& g) { g.GetEventualMembers(); }},
      {"GetEventualMembersCount", [](const CZQGroupUM& g) { g.GetEventualMembersCount(); }},
      {"GetOwners", [](const CZQGroupUM& g) { g.GetOwners(); }},
      {"GetOwnersCount", [](const CZQGroupUM& g) { g.GetOwnersCount(); }},
      {"GetSubGroups", [](const CZQGroupUM& g) { g.GetSubGroups(); }},
      {"GetSubGroupsCount", [](const CZQGroupUM& g) { g.GetSubGroupsCount(); }},
      {"GetSuperGroups", [](const CZQGroupUM& g) { g.GetSuperGroups(); }},
      {"GetSuperGroupsCount", [](const CZQGroupUM& g) { g.GetSuperGroupsCount(); }},
      // The closure's first report on the group is that of its first read.
      {"GetSuperGroups", [](const CZQGroupUM& g) { g.GetEventualSuperGroups(); }},
      {"IsValidGroupSuperGroup",
       [](const CZQGroupUM& g) { g.IsValidGroupEventualSuperGroup(u"diamond_d"); }},
      {"IsValidGroupSubGroup", [](const CZQGroupUM& g) { g.IsValidGroupSubGroup(u"platform"); }},
      {"IsValidGroupSuperGroup",
       [](const CZQGroupUM& g) { g.IsValidGroupSuperGroup(u"platform"); }},
      {"IsValidGroup", [](const CZQGroupUM& g) { g.IsValidGroup(); }},
      {"IsValidGroupContact", [](const CZQGroupUM& g) { g.IsValidGroupContact(u"jsmith"); }},
      {"IsValidGroupDirectMember",
       [](const CZQGroupUM& g) { g.IsValidGroupDirectMember(u"jsmith"); }},
      {"IsValidGroupEventualMember",
       [](const CZQGroupUM& g) { g.IsValidGroupEventualMember(u"jsmith"); }},
      {"IsValidGroupOwner", [](const CZQGroupUM& g) { g.IsValidGroupOwner(u"jsmith"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    // A fresh handle for each row, so that no earlier report on the same handle can hold this one
    // back.
    CZQGroupUM group(u"engineering");
    // The constructor's lookup sends no report; anything left over would be counted as this row's.
    ASSERT_THAT(sink_.Drain(), IsEmpty());
    c.run(group);
    // Running the call twice must still give one report: a function reports once per handle.
    c.run(group);
    const auto reports = sink_.Drain();
    ASSERT_THAT(reports, SizeIs(1));
    // Each report gives the function, the class as "ZQGroupUM" and the group's stored name.
    EXPECT_EQ(zqtest::ReportField(reports[0], "FUNCTION"), c.function);
    EXPECT_EQ(zqtest::ReportField(reports[0], "CLASS"), "ZQGroupUM");
    EXPECT_EQ(zqtest::ReportField(reports[0], "ZQGROUPNAME"), "ENGINEERING");
  }
}

TEST_F(GroupUsageTest, ReportsThatDependOnTheOutcome) {
  // No report without a group name, or for catalogues and searches.
  CZQGroupUM unnamed;
  unnamed.GetDescription();
  unnamed.IsValidGroup();
  unnamed.GetOwnersCount();
  unnamed.GetDomains();
  unnamed.FindGroups(u"*");
  unnamed.GetTopGroups();
  EXPECT_THAT(sink_.Drain(), IsEmpty());

  // Counts report before they search, so a failed search still reports.
  CZQGroupUM unreachable(u"engineering");
  ASSERT_EQ(unreachable.SetDomain(u"down"), 1);
  // The count fails on the unreachable domain, but its report, which carries the domain, was sent
  // before the search.
  EXPECT_EQ(unreachable.GetOwnersCount(), 0);
  auto reports = sink_.Drain();
  ASSERT_THAT(reports, SizeIs(1));
  EXPECT_EQ(zqtest::ReportField(reports[0], "FUNCTION"), "GetOwnersCount");
  EXPECT_EQ(zqtest::ReportField(reports[0], "DOMAIN"), "down");

  // A membership check on an unknown user ends before it reports.
  CZQGroupUM group(u"engineering");
  // The unknown user ends the check before the report step, so nothing is drained.
  group.IsValidGroupOwner(u"nobody");
  EXPECT_THAT(sink_.Drain(), IsEmpty());
}

}  // namespace

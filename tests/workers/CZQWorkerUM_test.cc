/*
 * Tests CZQWorkerUM handles against the shared test directory, counting the searches it receives
 * to show when records load. A handle loads its directory record on construction, or on first need
 * for the deferred constructors; employee data is loaded as well, and values both sources hold
 * take the employee data's. Failures set the handle's status code and text, and some getters
 * replace an earlier status with their own. Relation checks send usage reports to a
 * zqtest::UsageSink, and LoadWorkerRecords loads many deferred handles in batches, leaving each as
 * its own load would.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zqgroups/utf8.h>
#include <zqgroups/zqgroups.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "directory_environment.h"
#include "usage_sink.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;
using zqtest::ReportField;

// Keeps list order, so comparing the result also checks the order in which workers were listed.
std::vector<std::u16string> UserNames(const WorkerList& workers) {
  std::vector<std::u16string> names;
  for (const CZQWorkerUM& w : workers) names.push_back(w.GetUserNameA());
  return names;
}

// Group names, again in list order.
std::vector<std::u16string> GroupNames(const GroupList& groups) {
  std::vector<std::u16string> names;
  for (const CZQGroupUM& g : groups) names.push_back(g.GetGroupName());
  return names;
}

// The directory's filter list only grows, so the difference between two counts is the number of
// searches made in between.
size_t SearchCount() { return zqtest::TestDirectory()->SearchFilters().size(); }

// A new handle starts with status 1, an empty text, a 5-second connect and a 120-second search
// timeout. After SetSearchTimeOut(10, 500), SetTimeOut(30) reads back as 30 while the 500
// microseconds remain.
TEST(CZQWorkerUMTest, NewHandleDefaultsAndTimeOuts) {
  CZQWorkerUM worker;
  EXPECT_EQ(worker.GetErrorStatusCode(), 1);
  EXPECT_EQ(worker.GetErrorStatusText(), u"");
  EXPECT_EQ(worker.GetConnectTimeOutSeconds(), 5);
  EXPECT_EQ(worker.GetConnectTimeOutMicroSeconds(), 0);
  EXPECT_EQ(worker.GetSearchTimeOutSeconds(), 120);
  EXPECT_EQ(worker.GetSearchTimeOutMicroSeconds(), 0);
  worker.SetSearchTimeOut(10, 500);
  worker.SetTimeOut(30);
  worker.SetConnectTimeOut(1, 2);
  EXPECT_EQ(worker.GetTimeOut(), 30);
  EXPECT_EQ(worker.GetSearchTimeOutMicroSeconds(), 500);
  EXPECT_EQ(worker.GetConnectTimeOutSeconds(), 1);
  EXPECT_EQ(worker.GetConnectTimeOutMicroSeconds(), 2);
}

TEST(CZQWorkerUMTest, DirectoryRecordValues) {
  CZQWorkerUM worker(u"jsmith");
  ASSERT_EQ(worker.GetErrorStatusCode(), 1);
  struct Case {
    const char* what;
    const WString& (CZQWorkerUM::*getter)() const;
    std::u16string expected;
  } cases[] = {
      {"City", &CZQWorkerUM::GetCity, u"Springfield"},
      {"CompanyName", &CZQWorkerUM::GetCompanyName, u"Kestra Holdings"},
      {"CompanyNumber", &CZQWorkerUM::GetCompanyNumber, u"0001"},
      {"Country", &CZQWorkerUM::GetCountry, u"US"},
      {"CostCenter", &CZQWorkerUM::GetCostCenter, u"CC100"},
      {"Department", &CZQWorkerUM::GetDepartment, u"CC100"},
      {"CostCenterDescription", &CZQWorkerUM::GetCostCenterDescription, u"Engineering services"},
      {"EmailAddress", &CZQWorkerUM::GetEmailAddress, u"jane.smith@kestra.example"},
      {"EmployeeType", &CZQWorkerUM::GetEmployeeType, u"Regular"},
      {"FaxNumber", &CZQWorkerUM::GetFaxNumber, u"+1 555 0100"},
      {"FullName", &CZQWorkerUM::GetFullName, u"Jane Smith"},
      {"GivenName", &CZQWorkerUM::GetGivenName, u"Jane"},
      {"JobTitle", &CZQWorkerUM::GetJobTitle, u"Director"},
      {"MailStop", &CZQWorkerUM::GetMailStop, u"MS-1"},
      {"OfficeLocation", &CZQWorkerUM::GetOfficeLocation, u"B12"},
      {"PagerNumber", &CZQWorkerUM::GetPagerNumber, u"+1 555 0101"},
      {"PhoneNumber", &CZQWorkerUM::GetPhoneNumber, u"+1 555 0102"},
      {"ShiftCode", &CZQWorkerUM::GetShiftCode, u"D"},
      {"ShipToCity", &CZQWorkerUM::GetShipToCity, u"Shelbyville"},
      {"ShipToCountry", &CZQWorkerUM::GetShipToCountry, u"United States"},
      {"ShipToState", &CZQWorkerUM::GetShipToState, u"IL"},
      {"ShipToStreet", &CZQWorkerUM::GetShipToStreet, u"2 Dock Road"},
      {"ShipToZipCode", &CZQWorkerUM::GetShipToZipCode, u"62565"},
      {"State", &CZQWorkerUM::GetState, u"IL"},
      {"Street", &CZQWorkerUM::GetStreet, u"1 Main Street"},
      {"SupervisorUserName", &CZQWorkerUM::GetSupervisorUserName, u""},
      {"SurName", &CZQWorkerUM::GetSurName, u"Smith"},
      {"ZipCode", &CZQWorkerUM::GetZipCode, u"62701"},
  };
  // Taken after the constructor loaded the record, so every getter below must answer from it.
  const size_t searches = SearchCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ((worker.*c.getter)(), c.expected);
  }
  EXPECT_EQ(SearchCount(), searches) << "a loaded record is not searched again";
  EXPECT_EQ(worker.GetWorkerNumber(), 1001);
  // After the load the user name is spelled as the directory holds it.
  EXPECT_EQ(worker.GetUserNameA(), u"JSmith");
  EXPECT_EQ(worker.GetOstrelUserName(), u"JSmith");
  EXPECT_EQ(worker.GetWorkerDN(), u"uid=JSMITH,ou=People,o=KESTRA");
}

// Compared with DirectoryRecordValues, the values both sources hold now answer the employee
// data's: Jane Smith becomes Janet Smith, and the supervisor user name goes from empty to 900.
TEST(CZQWorkerUMTest, EmployeeDataValuesAndTheSharedOnesTheyOverwrite) {
  CZQWorkerUM worker(u"jsmith");
  struct Case {
    const char* what;
    const WString& (CZQWorkerUM::*getter)() const;
    std::u16string expected;
  } cases[] = {
      {"ActiveStatusCode", &CZQWorkerUM::GetActiveStatusCode, u"A"},
      {"BuildingNumber", &CZQWorkerUM::GetBuildingNumber, u"B1"},
      {"CompanyDescription", &CZQWorkerUM::GetCompanyDescription, u"Kestra Holdings Inc"},
      {"DepartmentOrganizationalUnit", &CZQWorkerUM::GetDepartmentOrganizationalUnit,
       u"ENG-PLATFORM"},
      {"EmployeeTypeCodeDesc", &CZQWorkerUM::GetEmployeeTypeCodeDesc, u"Full time"},
      {"EventualReportToCode", &CZQWorkerUM::GetEventualReportToCode, u"ERT9"},
      {"HireDate", &CZQWorkerUM::GetHireDate, u"2001-02-03"},
      {"LegalFirstName", &CZQWorkerUM::GetLegalFirstName, u"Janet"},
      {"OstrelSupvrFlag", &CZQWorkerUM::GetOstrelSupvrFlag, u"Y"},
      {"OrganizationalUnit", &CZQWorkerUM::GetOrganizationalUnit, u"Engineering"},
      {"RoomNumber", &CZQWorkerUM::GetRoomNumber, u"R101"},
      {"SeperationDate", &CZQWorkerUM::GetSeperationDate, u""},
      {"SiteNumber", &CZQWorkerUM::GetSiteNumber, u"S1"},
      {"TemporarySupvrFlag", &CZQWorkerUM::GetTemporarySupvrFlag, u"N"},
      // Values both sources hold come from the later load.
      {"FullName", &CZQWorkerUM::GetFullName, u"Janet Smith"},
      {"CompanyName", &CZQWorkerUM::GetCompanyName, u"Kestra Holdings Inc"},
      {"SupervisorUserName", &CZQWorkerUM::GetSupervisorUserName, u"900"},
      {"JobTitle", &CZQWorkerUM::GetJobTitle, u"Director of Engineering"},
      {"OfficeLocation", &CZQWorkerUM::GetOfficeLocation, u"B12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ((worker.*c.getter)(), c.expected);
  }
  // The supervisor's worker number is 900, the same value the supervisor user name shows as text.
  EXPECT_EQ(worker.GetSupervisorWorkerNumber(), 900);
  EXPECT_EQ(worker.GetErrorStatusCode(), 1);
}

// Both values of the flag defer the load: construction searches nothing, and the first getter
// makes exactly one search.
TEST(CZQWorkerUMTest, DeferredConstructorsSearchNothingUntilAsked) {
  for (bool flag : {true, false}) {
    const size_t before = SearchCount();
    CZQWorkerUM worker(u"bjones", flag);
    EXPECT_EQ(SearchCount(), before);
    // The manager's DN gives the supervisor's user name.
    EXPECT_EQ(worker.GetSupervisorUserName(), u"JSMITH");
    EXPECT_EQ(SearchCount(), before + 1);
  }
}

// By number, the constructor loads the record, so DN and user name need no search. For an unknown
// number it leaves 30021 with a user name text, and GetUserNameA then replaces the text with one
// naming the number.
TEST(CZQWorkerUMTest, ConstructedByWorkerNumber) {
  CZQWorkerUM worker(1001L);
  EXPECT_EQ(worker.GetErrorStatusCode(), 1);
  const size_t searches = SearchCount();
  EXPECT_EQ(worker.GetWorkerDN(), u"uid=JSMITH,ou=People,o=KESTRA");
  EXPECT_EQ(worker.GetUserNameA(), u"JSmith");
  EXPECT_EQ(SearchCount(), searches);

  CZQWorkerUM missing(999999L);
  EXPECT_EQ(missing.GetErrorStatusCode(), 30021);
  EXPECT_EQ(missing.GetErrorStatusText(), u"No username specified.");
  EXPECT_EQ(missing.GetUserNameA(), u"");
  EXPECT_EQ(missing.GetErrorStatusText(), u"999999 is not a valid worker number.");
}

// "contractor" exists only in the employee data: directory values such as City are empty, while
// name, company, hire date and both worker numbers come from the employee record.
TEST(CZQWorkerUMTest, WorkerKnownOnlyToTheEmployeeData) {
  CZQWorkerUM worker(u"contractor");
  EXPECT_EQ(worker.GetErrorStatusCode(), 1);
  const size_t searches = SearchCount();
  EXPECT_EQ(worker.GetCity(), u"");
  EXPECT_EQ(worker.GetFullName(), u"Carlton Contract");
  EXPECT_EQ(worker.GetCompanyName(), u"Kestra Logistics");
  EXPECT_EQ(worker.GetHireDate(), u"2020-05-06");
  EXPECT_EQ(worker.GetWorkerNumber(), 2001);
  EXPECT_EQ(worker.GetSupervisorWorkerNumber(), 1001);
  EXPECT_EQ(SearchCount(), searches);
}

// The failing IsValidWorker still stores the name upper-cased; GetUserNameA answers NOBODY and
// sets 30013, naming worker number 0.
TEST(CZQWorkerUMTest, WorkerUnknownToBothSources) {
  CZQWorkerUM worker;
  EXPECT_EQ(worker.IsValidWorker(u"nobody"), 0);
  EXPECT_EQ(worker.GetErrorStatusCode(), 30005);
  EXPECT_EQ(worker.GetErrorStatusText(), u"NOBODY is not a valid username.");
  EXPECT_EQ(worker.GetUserNameA(), u"NOBODY");
  EXPECT_EQ(worker.GetErrorStatusCode(), 30013);
  EXPECT_EQ(worker.GetErrorStatusText(), u"0 is not a valid worker number.");
  // No employee record: the next employee getter asks again, and fails again.
  const size_t before = SearchCount();
  EXPECT_EQ(worker.GetHireDate(), u"");
  EXPECT_GT(SearchCount(), before);
  // Returns 0 and leaves the user name failure text, the same one IsValidWorker gave.
  EXPECT_EQ(worker.GetSupervisorWorkerNumber(), 0);
  EXPECT_EQ(worker.GetErrorStatusText(), u"NOBODY is not a valid username.");

  // The same handle can be pointed at another worker: after a successful IsValidWorker the next
  // getter answers AJONES's record.
  EXPECT_EQ(worker.IsValidWorker(u"ajones"), 1);
  EXPECT_EQ(worker.GetGivenName(), u"Alice");
}

// 60 characters go in; GetUserNameA answers the first 50 upper-cased, with the same 30013 an
// unknown name gives.
TEST(CZQWorkerUMTest, UserNameIsUpperCasedAndCutTo50Characters) {
  const std::u16string name = u"x" + std::u16string(59, u'y');
  CZQWorkerUM worker(name, true);
  EXPECT_EQ(worker.GetUserNameA(), u"X" + std::u16string(49, u'Y'));
  EXPECT_EQ(worker.GetErrorStatusCode(), 30013);
}

// A refused domain also discards the user name given with it, so the first getter fails with 30021
// instead of loading jsmith. Known domains such as kes and ziz9 are kept, by name and by number
// alike.
TEST(CZQWorkerUMTest, RejectedDomainLeavesTheWorkerUnnamed) {
  CZQWorkerUM worker(u"jsmith", u"elsewhere");
  EXPECT_EQ(worker.GetErrorStatusCode(), 30044);
  EXPECT_EQ(worker.GetErrorStatusText(), u"elsewhere is not a valid domain.");
  EXPECT_EQ(worker.GetCity(), u"");
  EXPECT_EQ(worker.GetErrorStatusCode(), 30021);
  EXPECT_EQ(worker.GetErrorStatusText(), u"No username or worker number specified.");

  CZQWorkerUM inKes(u"jsmith", u"kes");
  EXPECT_EQ(inKes.GetDomain(), u"kes");
  EXPECT_EQ(inKes.GetCity(), u"Springfield");
  CZQWorkerUM byNumber(1002L, u"ziz9");
  EXPECT_EQ(byNumber.GetDomain(), u"ziz9");
  EXPECT_EQ(byNumber.GetSurName(), u"Jones");
}

// Copy and assignment carry the loaded values and the status, but not the domain or the timeout:
// both answer the local domain and 120, not kes and 9. Self-assignment keeps all of them.
TEST(CZQWorkerUMTest, CopiesAnswerWithoutLoadingAgain) {
  CZQWorkerUM worker(u"jsmith");
  worker.GetHireDate();
  ASSERT_EQ(worker.SetDomain(u"kes"), 1);
  worker.SetTimeOut(9);
  const size_t searches = SearchCount();
  CZQWorkerUM copy(worker);
  CZQWorkerUM assigned;
  assigned = worker;
  for (const CZQWorkerUM* w : {&copy, &assigned}) {
    EXPECT_EQ(w->GetHireDate(), u"2001-02-03");
    EXPECT_EQ(w->GetCity(), u"Springfield");
    EXPECT_EQ(w->GetFullName(), u"Janet Smith");
    EXPECT_EQ(w->GetDomain(), u"");
    EXPECT_EQ(w->GetTimeOut(), 120);
    EXPECT_EQ(w->GetErrorStatusCode(), 1);
  }
  EXPECT_EQ(SearchCount(), searches);
  CZQWorkerUM& alias = worker;
  worker = alias;
  EXPECT_EQ(worker.GetDomain(), u"kes");
  EXPECT_EQ(worker.GetTimeOut(), 9);
}

// Every search refills the one list the handle owns and returns it by reference, so each search
// replaces what the previous one returned; found holds the first address so each case can show it
// gets the same list.
TEST(CZQWorkerUMTest, FindWorkers) {
  CZQWorkerUM finder(u"ignored", true);
  // In order: each search refills the one list the first returned. Listed
  // workers hold their names upper-cased; asking loads the record.
  struct Case {
    const char* what;
    std::function<const WorkerList&()> search;
    std::vector<std::u16string> names;
  } cases[] = {
      {"user name", [&]() -> const WorkerList& { return finder.FindWorkers(u"*jones"); },
       {u"AJONES", u"BJONES"}},
      {"last name", [&]() -> const WorkerList& { return finder.FindWorkersByLastName(u"Smith"); },
       {u"JSmith"}},
      {"first name", [&]() -> const WorkerList& { return finder.FindWorkersByFirstName(u"Bo*"); },
       {u"BJONES"}},
      {"no match", [&]() -> const WorkerList& { return finder.FindWorkers(u"nomatch*"); }, {}},
  };
  const WorkerList* found = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WorkerList& list = c.search();
    EXPECT_EQ(finder.GetErrorStatusCode(), 1);
    EXPECT_EQ(UserNames(list), c.names);
    if (found == nullptr) found = &list;
    EXPECT_EQ(&list, found);
  }
  EXPECT_EQ(finder.GetErrorStatusText(), u"Success");
  // The searching handle's own identity is untouched.
  EXPECT_EQ(finder.GetUserNameA(), u"IGNORED");
}

// An empty search string fails with 30021 and an empty list. Each string in the loop finds nothing
// with status 1, so none was sent to the directory as filter syntax.
TEST(CZQWorkerUMTest, FindWorkersRejectsEmptyAndBrokenSearchStrings) {
  CZQWorkerUM finder;
  EXPECT_THAT(finder.FindWorkersByLastName(u""), IsEmpty());
  EXPECT_EQ(finder.GetErrorStatusCode(), 30021);
  EXPECT_EQ(finder.GetErrorStatusText(), u"No username search string specified.");
  // Filter characters in a search string are literal: they neither fail
  // the search nor widen it.
  for (const char16_t* search : {u"a)(", u"*)(objectclass=*", u"*)(uid=*", u"\\2a"}) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(search)));
    EXPECT_THAT(finder.FindWorkers(search), IsEmpty());
    EXPECT_EQ(finder.GetErrorStatusCode(), 1);
  }
  // 60 characters: the first 50 are searched.
  finder.FindWorkers(std::u16string(50, u'q') + u"0123456789");
  EXPECT_EQ(finder.GetErrorStatusCode(), 1);
  // The filter ends with the 50 q's and a closing parenthesis, so the ten digits never reached it.
  EXPECT_THAT(zqtest::TestDirectory()->SearchFilters().back(),
              testing::HasSubstr("=" + std::string(50, 'q') + ")"));
  finder.FindWorkers(u"*jones");
  // A lone low surrogate cannot be converted: status 30046, and the list still holds the two
  // results of the *jones search before it.
  const WorkerList& previous = finder.FindWorkers(std::u16string(1, char16_t(0xDC00)));
  EXPECT_EQ(finder.GetErrorStatusCode(), 30046);
  EXPECT_THAT(previous, SizeIs(2));
}

// Each handle's listings fill one list it owns, so all four JSMITH listings return the same
// address. JSMITH's eventual groups include LISTS, which its direct groups do not.
TEST(CZQWorkerUMTest, GroupListings) {
  CZQWorkerUM jsmith(u"jsmith");
  CZQWorkerUM bjones(u"bjones", true);
  CZQWorkerUM nobody(u"nobody", true);
  // In order: one handle's listings share one result, refilled by each.
  struct Case {
    const char* what;
    CZQWorkerUM* worker;
    const GroupList& (CZQWorkerUM::*list)() const;
    std::vector<std::u16string> names;
  } cases[] = {
      {"JSMITH eventual", &jsmith, &CZQWorkerUM::GetEventualGroups,
       {u"ENGINEERING", u"LISTS", u"ZQ_GROUPS_ADMINISTRATORS"}},
      {"JSMITH contact", &jsmith, &CZQWorkerUM::GetContactGroups, {u"PLATFORM"}},
      {"JSMITH owner", &jsmith, &CZQWorkerUM::GetOwnerGroups, {u"ENGINEERING"}},
      {"JSMITH direct", &jsmith, &CZQWorkerUM::GetDirectGroups,
       {u"ENGINEERING", u"ZQ_GROUPS_ADMINISTRATORS"}},
      {"BJONES direct", &bjones, &CZQWorkerUM::GetDirectGroups, {u"ENGINEERING", u"PLATFORM"}},
      {"BJONES eventual", &bjones, &CZQWorkerUM::GetEventualGroups, {u"ENGINEERING", u"PLATFORM"}},
  };
  const GroupList* jsmithGroups = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GroupList& groups = (c.worker->*c.list)();
    EXPECT_EQ(GroupNames(groups), c.names);
    EXPECT_EQ(c.worker->GetErrorStatusCode(), 1);
    if (c.worker == &jsmith) {
      if (jsmithGroups == nullptr) jsmithGroups = &groups;
      EXPECT_EQ(&groups, jsmithGroups);
    }
  }

  // An unknown user gets an empty listing and the same 30005 status and text that IsValidWorker
  // gives.
  EXPECT_THAT(nobody.GetOwnerGroups(), IsEmpty());
  EXPECT_EQ(nobody.GetErrorStatusCode(), 30005);
  EXPECT_EQ(nobody.GetErrorStatusText(), u"NOBODY is not a valid username.");
}

// The tests count the reports the sink receives, so a sink that failed to open stops each test at
// once.
class WorkerChecksTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sink_.ok()); }
  zqtest::UsageSink sink_;
};

// Each check is tried with a related group (1 and status 1), an unrelated one (0 with the case's
// code and text) and the related one again. Names are upper-cased in messages and reports whatever
// case they were given in.
TEST_F(WorkerChecksTest, RelationChecksAndTheirUsageReports) {
  struct Case {
    long (CZQWorkerUM::*check)(const WString&) const;
    const char* function;
    std::u16string related;
    std::u16string unrelated;
    long code;
    std::u16string message;
  } cases[] = {
      {&CZQWorkerUM::IsValidContactGroup, "IsValidContactGroup", u"platform", u"engineering", 30037,
       u"ENGINEERING is not a valid contact group for worker JSmith."},
      {&CZQWorkerUM::IsValidEventualGroup, "IsValidEventualGroup", u"Engineering", u"platform",
       30039, u"PLATFORM is not a valid eventual group for worker JSmith."},
      {&CZQWorkerUM::IsValidOwnerGroup, "IsValidOwnerGroup", u"engineering", u"platform", 30040,
       u"PLATFORM is not a valid owner group for worker JSmith."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    CZQWorkerUM worker(u"jsmith");
    EXPECT_EQ((worker.*c.check)(c.related), 1);
    EXPECT_EQ(worker.GetErrorStatusCode(), 1);
    EXPECT_EQ((worker.*c.check)(c.unrelated), 0);
    EXPECT_EQ(worker.GetErrorStatusCode(), c.code);
    EXPECT_EQ(worker.GetErrorStatusText(), c.message);
    // The same group checked again is not reported again.
    (worker.*c.check)(c.related);
    const auto reports = sink_.Drain();
    // Two reports, not three: the repeated related group was already reported by this handle.
    ASSERT_THAT(reports, SizeIs(2));
    for (const std::string& report : reports) {
      EXPECT_EQ(ReportField(report, "FUNCTION"), c.function);
      EXPECT_EQ(ReportField(report, "CLASS"), "ZQWorkerUM");
      EXPECT_EQ(ReportField(report, "APPNAME"), "CZQWorkerUM_test");
      // Here the library is the separate libzqgroups.so, so DLLNAME and DLLVERSION describe it,
      // unlike usage_report_test, where they match the test binary.
      EXPECT_EQ(ReportField(report, "APPVERSION"), "No Version found");
      EXPECT_THAT(ReportField(report, "DLLNAME"), testing::StartsWith("libzqgroups.so"));
      EXPECT_EQ(ReportField(report, "DLLVERSION"), ZQ_PROJECT_VERSION);
      EXPECT_EQ(ReportField(report, "DOMAIN"), "");
    }
    // The first report names the related group: "platform" becomes PLATFORM, while "Engineering"
    // and "engineering" become ENGINEERING.
    EXPECT_EQ(
        ReportField(reports[0], "ZQGROUPNAME"),
        std::string(c.related.begin(), c.related.end()) == "platform" ? "PLATFORM" : "ENGINEERING");
  }

  CZQWorkerUM bjones(u"bjones");
  EXPECT_EQ(bjones.IsValidDirectGroup(u"platform"), 1);
  EXPECT_EQ(bjones.IsValidDirectGroup(u"zq_groups_administrators"), 0);
  EXPECT_EQ(bjones.GetErrorStatusCode(), 30038);
  EXPECT_EQ(bjones.GetErrorStatusText(),
            u"ZQ_GROUPS_ADMINISTRATORS is not a valid direct group for worker BJONES.");
  sink_.Drain();
}

// Only the "*" case gets past the early checks, so exactly one report is sent. Its group name
// cleans to the empty string because '*' is not kept. The empty name, the unconvertible one and
// the unknown worker end before reporting.
TEST_F(WorkerChecksTest, ChecksThatEndEarlyReportNothing) {
  CZQWorkerUM worker(u"jsmith");
  CZQWorkerUM nobody(u"nobody", true);
  struct Case {
    const char* what;
    CZQWorkerUM* worker;
    std::u16string group;
    long code;
    std::optional<std::u16string> text;
  } cases[] = {
      {"no group name", &worker, u"", 30016, u"No group name specified."},
      {"an unconvertible group name", &worker, std::u16string(1, char16_t(0xD800)), 30046,
       std::nullopt},
      {"an unknown worker", &nobody, u"engineering", 30005, std::nullopt},
      // Filter characters in the group name are literal.
      {"a filter character", &worker, u"*", 30040, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.worker->IsValidOwnerGroup(c.group), 0);
    EXPECT_EQ(c.worker->GetErrorStatusCode(), c.code);
    if (c.text) {
      EXPECT_EQ(c.worker->GetErrorStatusText(), *c.text);
    }
  }
  const auto reports = sink_.Drain();
  ASSERT_THAT(reports, SizeIs(1));
  EXPECT_EQ(ReportField(reports[0], "ZQGROUPNAME"), "");
}

// GetDomains returns a reference to the handle's catalogue; a second call adds no duplicates, so
// the size stays the same.
TEST(CZQWorkerUMDomainsTest, DomainsCatalogueAndSelection) {
  CZQWorkerUM worker;
  const WStringList& domains = worker.GetDomains();
  EXPECT_THAT(domains, testing::Contains(u"kes"));
  const size_t count = domains.size();
  worker.GetDomains();
  EXPECT_EQ(domains.size(), count);

  const unsigned short kes[] = {'k', 'e', 's', 0};
  EXPECT_EQ(worker.IsValidDomain(kes), 1);
  // A zero-terminated unsigned short string is accepted, and a null pointer stands for the local
  // domain.
  EXPECT_EQ(worker.IsValidDomain(nullptr), 1);
  // In order: a rejected domain leaves the one selected before, and the
  // local domain needs no catalogue search (and leaves the status).
  struct Selection {
    const char* what;
    std::function<long()> select;
    long expected;
    std::u16string selected;
    long code;
  } selections[] = {
      {"ziz9", [&] { return worker.SetDomain("ziz9"); }, 1, u"ziz9", 1},
      {"not UTF-8", [&] { return worker.SetDomain("caf\xff"); }, 0, u"ziz9", 4},
      {"unknown", [&] { return worker.SetDomain(u"nosuch"); }, 0, u"ziz9", 30044},
      {"local", [&] { return worker.SetDomain(static_cast<const char*>(nullptr)); }, 1, u"", 30044},
  };
  // Invalid UTF-8 gives status 4 and an unknown domain 30044, both keeping ziz9. Selecting the
  // local domain returns 1 yet leaves 30044 in place.
  for (const Selection& c : selections) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.select(), c.expected);
    EXPECT_EQ(worker.GetDomain(), c.selected);
    EXPECT_EQ(worker.GetErrorStatusCode(), c.code);
  }
  // Like the local selection, this setter leaves the earlier status untouched.
  worker.SetAllowGenericAuthentication(0);
  EXPECT_EQ(worker.GetErrorStatusCode(), 30044);
}

}  // namespace

namespace {

// What a worker answers of its record: its values and the status they left.
std::string Record(const CZQWorkerUM& worker) {
  // The values are read in a statement of their own, so the status appended afterwards is the one
  // the getters left.
  const std::string text = zqgroups::ToUtf8(worker.GetUserNameA() + u"|" + worker.GetFullName() + u"|" +
                                            worker.GetEmailAddress()) +
                           "|" + std::to_string(worker.GetWorkerNumber());
  return text + " " + std::to_string(worker.GetErrorStatusCode()) + " " +
         zqgroups::ToUtf8(worker.GetErrorStatusText());
}

// 250 deferred handles, five names repeated 50 times; the call returns 30005 because NOBODY is
// unknown.
TEST(LoadWorkerRecordsTest, OneSearchPerHundredOnOneConnectionEachAsItsOwnLoad) {
  const std::vector<std::u16string> names = {u"bjones", u"AJONES", u"nobody", u"jsmith", u"12345"};
  WorkerList workers;
  for (int i = 0; i < 50; ++i) {
    for (const std::u16string& name : names) workers.emplace_back(name, true);
  }
  zqtest::SlapdServer* directory = zqtest::TestDirectory();
  // Lets earlier connections settle, so the counts taken next are a steady baseline.
  ASSERT_TRUE(directory->WaitUntilQuiet());
  const size_t connections = directory->Connections();
  const size_t searches = SearchCount();
  EXPECT_EQ(zqgroups::LoadWorkerRecords(workers), 30005);
  ASSERT_TRUE(directory->WaitForConnections(connections + 51));
  // 200 by name in two batches; the 50 named by number one by one.
  EXPECT_EQ(SearchCount() - searches, 2u + 50u);
  // The two batches share one connection, while each numbered worker opens its own: 1 + 50.
  EXPECT_EQ(directory->Connections() - connections, 1u + 50u);
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(std::string(names[i].begin(), names[i].end()));
    const CZQWorkerUM own(names[i], true);
    const std::string expected = Record(own);
    EXPECT_EQ(Record(workers[i]), expected);
    // i + 245 is the same name in the last of the 50 rounds, so the first and last repetitions
    // must both match a handle loaded alone.
    EXPECT_EQ(Record(workers[i + 5 * 49]), expected);
  }
  // Loaded: asking again searches nothing.
  EXPECT_EQ(workers[0].GetFullName(), u"Bob Jones");
  // Those not found are asked again, as their own loads would be: NOBODY
  // in one batch, the numbered ones one by one.
  const size_t before = directory->Connections() + 1 + 50;
  ASSERT_TRUE(directory->WaitUntilQuiet());
  const size_t after = SearchCount();
  EXPECT_EQ(zqgroups::LoadWorkerRecords(workers), 30005);
  ASSERT_TRUE(directory->WaitForConnections(before));
  EXPECT_EQ(SearchCount() - after, 1u + 50u);
}

// For each of three test domains, every worker's values and status must equal what a handle
// loading alone gets.
TEST(LoadWorkerRecordsTest, FailingHostsGiveEachWorkerItsOwnStatus) {
  for (const char16_t* domain : {u"flaky", u"busy", u"down"}) {
    SCOPED_TRACE(std::string(domain, domain + std::char_traits<char16_t>::length(domain)));
    WorkerList workers(3);
    const std::u16string names[] = {u"bjones", u"ajones", u"nobody"};
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_EQ(workers[i].SetDomain(domain), 1);
      workers[i].SetUserNameOnly(names[i]);
    }
    const long result = zqgroups::LoadWorkerRecords(workers);
    for (size_t i = 0; i < 3; ++i) {
      CZQWorkerUM own;
      ASSERT_EQ(own.SetDomain(domain), 1);
      own.SetUserNameOnly(names[i]);
      EXPECT_EQ(Record(workers[i]), Record(own));
    }
    if (std::u16string(domain) == u"flaky") {
      EXPECT_EQ(result, 30005);  // the next host answered; NOBODY is unknown
    } else {
      // When no host of the domain answers, either code is accepted.
      EXPECT_TRUE(result == 30006 || result == 30042) << result;
    }
  }
  WorkerList none;
  // An empty list loads nothing and returns 1.
  EXPECT_EQ(zqgroups::LoadWorkerRecords(none), 1);
}

}  // namespace

/*
 * Tests WorkerImpl against the test directory: that data sources load lazily, how a name picks its
 * search filter, how long multibyte names are cut, and that a new number or a bad name does not
 * reuse the previous worker. SearchCounter notes the size of the directory's filter log when it is
 * made and reports only the filters logged after that, so each test creates it after any setup
 * whose searches should not count.
 */
#include "workers/worker_impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory_environment.h"
#include "platform/env.h"

namespace zqgroups {
namespace {

// Counts the searches the test directory serves from the moment it is made.
class SearchCounter {
 public:
  // Filters logged before this point are excluded from every later count.
  SearchCounter() : start_(zqtest::TestDirectory()->SearchFilters().size()) {}

  std::vector<std::string> Filters() const {
    auto all = zqtest::TestDirectory()->SearchFilters();
    // Skips the first start_ entries, which relies on the log only growing.
    return std::vector<std::string>(all.begin() + static_cast<long>(start_), all.end());
  }
  int Count(const std::string& part) const {
    int n = 0;
    // The bool adds 1 per matching filter, so a filter containing part twice still counts once.
    for (const std::string& filter : Filters()) n += filter.find(part) != std::string::npos;
    return n;
  }
  int EmployeeData() const { return Count("objectClass=zqEmployeeDatum"); }
  // Every other filter counts as a directory search, e.g. 3 filters with 1 employee-data filter
  // gives 2.
  int Directory() const { return static_cast<int>(Filters().size()) - EmployeeData(); }

 private:
  size_t start_;
};

TEST(WorkerImplTest, DeferredWorkerLoadsEachSourceOnFirstNeedOnly) {
  WorkerImpl worker{zqgroups::Env::Default()};
  SearchCounter counter;
  worker.SetUserNameOnly(u"jsmith");
  // Setting the name alone must not search.
  EXPECT_EQ(counter.Filters().size(), 0u);

  EXPECT_EQ(worker.GetValue(WorkerValue::kHireDate), u"2001-02-03");
  EXPECT_EQ(counter.EmployeeData(), 1);
  EXPECT_EQ(counter.Directory(), 0);

  EXPECT_EQ(worker.GetValue(WorkerValue::kRoomNumber), u"R101");
  EXPECT_EQ(worker.GetValue(WorkerValue::kCity), u"Springfield");
  EXPECT_EQ(worker.GetValue(WorkerValue::kStreet), u"1 Main Street");
  // The employee data is not fetched again, and the three directory values share a single search.
  EXPECT_EQ(counter.EmployeeData(), 1);
  EXPECT_EQ(counter.Directory(), 1);
}

TEST(WorkerImplTest, NamesOfDigitsSearchByEmployeeNumber) {
  struct Case {
    std::u16string name;
    std::string filterPart;
    bool found;
  } cases[] = {
      {u"1002", "(employeeNumber=1002)", true},
      {u" 1002", "(employeeNumber=1002)", true},  // the directory ignores the blank
      {u"00000", "(uid=00000)", true},
      {u"0", "(uid=0)", false},
      {u"bjones", "(uid=bjones)", true},  // logged normalised
  };
  // Each case uses a fresh worker and checks only the first filter, so digits go to
  // employeeNumber, while "00000" and "0" still go to uid.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filterPart);
    WorkerImpl worker{zqgroups::Env::Default()};
    worker.SetUserNameOnly(c.name);
    SearchCounter counter;
    worker.LoadWorkerRecord();
    EXPECT_EQ(worker.record_loaded(), c.found);
    ASSERT_FALSE(counter.Filters().empty());
    EXPECT_THAT(counter.Filters().front(), testing::HasSubstr(c.filterPart));
  }
}

TEST(WorkerImplTest, MultibyteNameIsCutTo50BytesWithoutSplitting) {
  WorkerImpl worker{zqgroups::Env::Default()};
  // Each é takes two bytes in UTF-8, so the input is 100 bytes long.
  worker.SetUserNameOnly(std::u16string(50, u'\u00e9'));
  EXPECT_EQ(worker.user_name().size(), 50u);
  SearchCounter counter;
  worker.LoadWorkerRecord();
  // One search is still made, ending in status 30005.
  EXPECT_EQ(worker.directory().GetErrorStatusCode(), 30005);
  EXPECT_EQ(counter.Filters().size(), 1u);
}

TEST(WorkerImplTest, NewWorkerNumberForgetsThePreviousWorkersDN) {
  WorkerImpl worker{zqgroups::Env::Default()};
  worker.SetUserName(u"jsmith");
  EXPECT_EQ(worker.GetWorkerDN(), u"uid=JSMITH,ou=People,o=KESTRA");
  worker.SetWorkerNumber(777);
  // The DN from the earlier name is cleared, and no groups are returned.
  EXPECT_EQ(worker.GetWorkerDN(), u"");
  EXPECT_EQ(worker.directory().GetErrorStatusCode(), 30021);
  EXPECT_TRUE(worker.GetGroups(GroupRelation::kOwner).empty());
}

TEST(WorkerImplTest, UnconvertibleNameIsNotValidatedAsThePreviousWorker) {
  WorkerImpl worker{zqgroups::Env::Default()};
  worker.SetWorkerNumber(1001);
  ASSERT_TRUE(worker.record_loaded());
  // A lone high surrogate cannot be converted, so the check returns 0 even though worker 1001's
  // record is loaded.
  EXPECT_EQ(worker.IsValidWorker(std::u16string(1, char16_t(0xD800))), 0);
  EXPECT_EQ(worker.directory().GetErrorStatusCode(), 30047);
}

}  // namespace
}  // namespace zqgroups

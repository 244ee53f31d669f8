/*
 * Runs EmployeeDataClient against its test service: a lookup by user name in either case, or by
 * worker number, returns exactly one record with each field filled, and any key without a match
 * returns false and leaves the list empty.
 */
#include "employeedata/employee_data_client.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/env.h"

namespace zqgroups {
namespace {

TEST(EmployeeDataClientTest, FindsRecordsByUserNameOrWorkerNumber) {
  for (const WString key : {u"jsmith", u"JSMITH", u"1001"}) {
    SCOPED_TRACE(std::string(key.begin(), key.end()));
    // A fresh client per key, so a lookup cannot rely on anything an earlier one left behind.
    EmployeeDataClient client{zqgroups::Env::Default()};
    std::vector<EmployeeRecord> records;
    ASSERT_TRUE(client.GetEmpData(key, records, u""));
    ASSERT_EQ(records.size(), 1u);
    const EmployeeRecord& d = records.front();
    EXPECT_EQ(d.workerNumber, u"1001");
    EXPECT_EQ(d.userName, u"JSMITH");
    EXPECT_EQ(d.legalFirstName, u"Janet");
    EXPECT_EQ(d.supervisorNumber, u"900");
    EXPECT_EQ(d.hireDate, u"2001-02-03");
    EXPECT_EQ(d.separationDate, u"");
    EXPECT_EQ(d.organizationalUnit, u"Engineering");
    EXPECT_EQ(d.companyDescription, u"Kestra Holdings Inc");
  }
}

TEST(EmployeeDataClientTest, NoRecordIsFalseAndLeavesTheListEmpty) {
  // Filter characters in the key are literal.
  for (const WString key : {u"nobody", u"*", u"j*", u"x)(uid=*", u"", u"BJONES"}) {
    SCOPED_TRACE(std::string(key.begin(), key.end()));
    EmployeeDataClient client{zqgroups::Env::Default()};
    std::vector<EmployeeRecord> records;
    EXPECT_FALSE(client.GetEmpData(key, records, u""));
    EXPECT_TRUE(records.empty());
  }
}

}  // namespace
}  // namespace zqgroups

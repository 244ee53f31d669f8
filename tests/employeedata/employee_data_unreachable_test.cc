/*
 * Runs the unreachable-service checks through EmployeeDataClient and a WorkerImpl built from the
 * default environment: no record comes back, and the worker keeps its directory data.
 */
#include <gtest/gtest.h>

#include <vector>

#include "employeedata/employee_data_client.h"
#include "platform/env.h"
#include "workers/worker_impl.h"

namespace zqgroups {
namespace {

TEST(EmployeeDataClientUnreachable, ServiceThatCannotBeReachedIsNoRecord) {
  EmployeeDataClient client{zqgroups::Env::Default()};
  std::vector<EmployeeRecord> records;
  EXPECT_FALSE(client.GetEmpData(u"JSMITH", records, u""));
  EXPECT_TRUE(records.empty());
}

TEST(EmployeeDataClientUnreachable, WorkerKeepsItsDirectoryRecord) {
  WorkerImpl worker{zqgroups::Env::Default()};
  worker.SetUserNameOnly(u"jsmith");
  EXPECT_EQ(worker.GetValue(WorkerValue::kHireDate), u"");
  // The status is read from the worker's directory object, which reports success even though the
  // employee data failed.
  EXPECT_EQ(worker.directory().GetErrorStatusCode(), 1);
  EXPECT_TRUE(worker.record_loaded());
  EXPECT_FALSE(worker.employee_data_loaded());
  EXPECT_EQ(worker.GetValue(WorkerValue::kCity), u"Springfield");
}

}  // namespace
}  // namespace zqgroups

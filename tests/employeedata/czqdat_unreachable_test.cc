/*
 * Checks that with the employee-data service out of reach, CZQDATClient reports no record, and
 * that a worker still loads its directory record, with employee fields such as hire date left
 * empty and directory fields still filled.
 */
#include <gtest/gtest.h>

#include <vector>

#include "employeedata/czqdat.h"
#include "workers/worker_impl.h"

namespace zqgroups {
namespace {

TEST(CZQDATClientUnreachable, ServiceThatCannotBeReachedIsNoRecord) {
  CZQDATClient client;
  std::vector<_CZQDATWorkerDatum> records;
  EXPECT_FALSE(client.GetEmpData(u"JSMITH", records, u""));
  EXPECT_TRUE(records.empty());
}

TEST(CZQDATClientUnreachable, WorkerKeepsItsDirectoryRecord) {
  WorkerImpl worker;
  worker.SetUserNameOnly(u"jsmith");
  EXPECT_EQ(worker.GetValue(WorkerValue::kHireDate), u"");
  EXPECT_EQ(worker.GetErrorStatusCode(), 1);
  EXPECT_TRUE(worker.record_loaded());
  EXPECT_FALSE(worker.employee_data_loaded());
  EXPECT_EQ(worker.GetValue(WorkerValue::kCity), u"Springfield");
}

}  // namespace
}  // namespace zqgroups

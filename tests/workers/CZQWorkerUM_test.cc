#include <zqgroups/CZQWorkerUM.h>

#include <gtest/gtest.h>

namespace {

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

TEST(CZQWorkerUMTest, CopiesStartWithDefaultTimeOuts) {
  CZQWorkerUM worker;
  worker.SetTimeOut(30);
  CZQWorkerUM copy(worker);
  EXPECT_EQ(copy.GetTimeOut(), 120);
  CZQWorkerUM assigned;
  assigned = worker;
  EXPECT_EQ(assigned.GetTimeOut(), 120);
  worker = worker;
  EXPECT_EQ(worker.GetTimeOut(), 30);
}

}  // namespace

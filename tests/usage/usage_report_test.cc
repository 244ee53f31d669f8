/*
 * Tests usage reporting: FormatUsageReport builds one ZQGROUP_USAGE line of labelled, quoted
 * fields, CleanReportedName filters group names, and UsageReporter sends reports through an Env. A
 * zqtest::UsageSink collects what was sent, and each Drain hands back only the reports received
 * since the last one. A reporter reports a group name once per reporter object, and a failed send
 * goes to standard error and is not retried.
 */
#include "usage/usage_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "forwarding_env.h"
#include "platform/env.h"
#include "usage_sink.h"

namespace zqgroups {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;
using zqtest::ReportField;

TEST(FormatUsageReport, LabelsValuesAndSeparators) {
  const UsageReportFields fields{"app",
                                 "/bin/app",
                                 "1.2",
                                 "ENGINEERING",
                                 "GetDescription",
                                 "ZQGroupUM",
                                 "host1",
                                 "libzqgroups.so",
                                 "/lib/libzqgroups.so",
                                 "0.1.0",
                                 ""};
  // Each value is followed by one space inside its quotes, so an empty domain shows as DOMAIN=" ".
  EXPECT_EQ(FormatUsageReport(fields),
            "ZQGROUP_USAGE APPNAME=\"app \" EXEPATH=\"/bin/app \" APPVERSION=\"1.2 \" "
            "ZQGROUPNAME=\"ENGINEERING \" FUNCTION=\"GetDescription \" CLASS=\"ZQGroupUM \" "
            "MACHINE=\"host1 \" DLLNAME=\"libzqgroups.so \" DLLPATH=\"/lib/libzqgroups.so \" "
            "DLLVERSION=\"0.1.0 \" DOMAIN=\" \"");
}

TEST(CleanReportedName, KeepsNameCharactersOnly) {
  struct Case {
    std::string name;
    std::string clean;
  } cases[] = {
      {"ENGINEERING", "ENGINEERING"},
      {"a/b*c(d)", "abcd"},
      {"Mixed Case_1.2-3", "Mixed Case_1.2-3"},
      {"caf\xc3\xa9", "caf"},
      {std::string(100, 'A'), std::string(80, 'A')},
  };
  // As the cases show, letters, digits, spaces, '_', '.' and '-' are kept; other characters and
  // non-ASCII bytes are dropped, and 100 characters are cut to 80.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CleanReportedName(c.name), c.clean);
  }
}

class UsageReporterTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sink_.ok()); }

  zqtest::UsageSink sink_;
  UsageReporter reporter_{zqgroups::Env::Default()};
};

TEST_F(UsageReporterTest, ReportsEachNameOncePerObject) {
  reporter_.Report("ZQGroupUM", "GetDescription", "ENGINEERING", "");
  reporter_.Report("ZQGroupUM", "GetCompanyNumber", "ENGINEERING", "");
  // After cleaning, the trailing newlines vanish, so this is ENGINEERING again and is not
  // reported. A different function name does not count as new.
  reporter_.Report("ZQGroupUM", "GetCompanyNumber", "ENGINEERING\n\n", "");
  reporter_.Report("ZQGroupUM", "GetCompanyNumber", "PLATFORM", "kes");
  const auto reports = sink_.Drain();
  ASSERT_THAT(reports, SizeIs(2));
  EXPECT_EQ(ReportField(reports[0], "ZQGROUPNAME"), "ENGINEERING");
  EXPECT_EQ(ReportField(reports[0], "FUNCTION"), "GetDescription");
  EXPECT_EQ(ReportField(reports[1], "ZQGROUPNAME"), "PLATFORM");
  EXPECT_EQ(ReportField(reports[1], "DOMAIN"), "kes");

  // A second reporter has its own record of reported names, so ENGINEERING is sent again.
  UsageReporter another{zqgroups::Env::Default()};
  another.Report("ZQGroupUM", "GetDescription", "ENGINEERING", "");
  EXPECT_THAT(sink_.Drain(), SizeIs(1));
}

TEST_F(UsageReporterTest, ReportCarriesModuleAndHostInformation) {
  reporter_.Report("ZQWorkerUM", "IsValidOwnerGroup", "a/b(c)", "");
  const auto reports = sink_.Drain();
  ASSERT_THAT(reports, SizeIs(1));
  const std::string& report = reports[0];
  EXPECT_EQ(report.rfind("ZQGROUP_USAGE APPNAME=\"usage_report_test \"", 0), 0u) << report;
  EXPECT_THAT(ReportField(report, "EXEPATH"), testing::EndsWith("/usage_report_test"));
  EXPECT_EQ(ReportField(report, "ZQGROUPNAME"), "abc");
  EXPECT_EQ(ReportField(report, "CLASS"), "ZQWorkerUM");
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  EXPECT_EQ(ReportField(report, "MACHINE"), host);
  // This binary holds the library's code, version note included.
  EXPECT_EQ(ReportField(report, "DLLNAME"), "usage_report_test");
  EXPECT_EQ(ReportField(report, "DLLVERSION"), ReportField(report, "APPVERSION"));
  EXPECT_FALSE(ReportField(report, "DLLVERSION").empty());
  // With the local domain the line ends DOMAIN=" ".
  EXPECT_THAT(report, testing::EndsWith(" DOMAIN=\" \""));
}

TEST_F(UsageReporterTest, OverlongReportIsCutTo2047Bytes) {
  // 3000 domain characters push the line well past the limit; the report is cut to exactly 2047
  // bytes, not dropped.
  reporter_.Report("ZQGroupUM", "GetDescription", "X", std::string(3000, 'd'));
  const auto reports = sink_.Drain();
  ASSERT_THAT(reports, SizeIs(1));
  EXPECT_EQ(reports[0].size(), 2047u);
}

TEST(UsageReporterWithoutListener, ReportIsDroppedQuietly) {
  UsageReporter reporter{zqgroups::Env::Default()};
  testing::internal::CaptureStderr();
  reporter.Report("ZQGroupUM", "GetDescription", "ENGINEERING", "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The forwarding Env fails every send with kNoSocket; Report prints the message and returns
// normally.
TEST(UsageReporterSendFailure, IsWrittenToStandardErrorAndSwallowed) {
  struct NoSockets : zqtest::ForwardingEnv {
    DatagramResult SendDatagram(std::string_view, std::string_view) override {
      return DatagramResult::kNoSocket;
    }
  } env;
  UsageReporter reporter{&env};
  testing::internal::CaptureStderr();
  reporter.Report("ZQGroupUM", "GetDescription", "ENGINEERING", "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Exception occurred. Reported error msg: No socket available to send the message\n");
  // The name counts as reported: no second attempt.
  zqtest::UsageSink sink;
  // The sink opened after the failure receives nothing, because the name was already marked as
  // reported.
  reporter.Report("ZQGroupUM", "GetDescription", "ENGINEERING", "");
  EXPECT_THAT(sink.Drain(), IsEmpty());
}

}  // namespace
}  // namespace zqgroups

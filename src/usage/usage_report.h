// The usage report: one line per group name and object telling a central
// collector which application, machine and library version used which
// operation on which group.
#ifndef ZQGROUPS_USAGE_USAGE_REPORT_H_
#define ZQGROUPS_USAGE_USAGE_REPORT_H_

#include <set>
#include <string>
#include <string_view>

namespace zqgroups {

class Env;

// Where reports are sent.
inline constexpr char16_t kUsageDestination[] = u"/KESTRA/ZQI/IDM/ZQGROUPS/MSG";

struct UsageReportFields {
  std::string applicationName;
  std::string applicationPath;
  std::string applicationVersion;
  std::string groupName;
  std::string functionName;
  std::string className;
  std::string hostName;
  std::string libraryName;
  std::string libraryPath;
  std::string libraryVersion;
  std::string domain;
};

// The report line: each field as LABEL="VALUE " with the labels
// ZQGROUP_USAGE APPNAME=, EXEPATH=, APPVERSION=, ZQGROUPNAME=, FUNCTION=,
// CLASS=, MACHINE=, DLLNAME=, DLLPATH=, DLLVERSION=, DOMAIN=, separated by a
// space. Values are inserted as they are.
std::string FormatUsageReport(const UsageReportFields& fields);

// The first 80 bytes of `name` without the characters that are not letters,
// digits, ".", "_", "-" or a space (letters keep their case).
std::string CleanReportedName(std::string_view name);

// The usage-report state of one object. Sends at most one report per
// reported name for the object's life; reporting never fails the caller,
// never throws and changes no status.
class UsageReporter {
 public:
  // `env` is not owned and outlives the reporter.
  explicit UsageReporter(Env* env) : env_(env) {}

  void Report(const char* className, const char* functionName, std::string_view reportedName,
              const std::string& domain);

 private:
  void GatherModuleInformation();

  Env* env_;
  std::string applicationName_;
  std::string applicationVersion_;
  std::string libraryName_;
  std::string libraryVersion_;
  std::string hostName_;
  std::string applicationPath_;
  std::string libraryPath_;
  std::set<std::string> reportedNames_;
};

}  // namespace zqgroups

#endif  // ZQGROUPS_USAGE_USAGE_REPORT_H_

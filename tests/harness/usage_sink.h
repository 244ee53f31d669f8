// Receives usage reports: binds the report destination's abstract socket in
// the test binary's own network namespace and collects the datagrams.
#ifndef ZQGROUPS_TESTS_HARNESS_USAGE_SINK_H_
#define ZQGROUPS_TESTS_HARNESS_USAGE_SINK_H_

#include <string>
#include <vector>

namespace zqtest {

class UsageSink {
 public:
  UsageSink();
  UsageSink(const UsageSink&) = delete;
  UsageSink& operator=(const UsageSink&) = delete;
  ~UsageSink();

  bool ok() const { return fd_ >= 0; }
  // Every report received since the last call, oldest first.
  std::vector<std::string> Drain();

 private:
  int fd_ = -1;
};

// The value of FIELD="VALUE " in a report line; empty when absent.
std::string ReportField(const std::string& report, const std::string& field);

}  // namespace zqtest

#endif  // ZQGROUPS_TESTS_HARNESS_USAGE_SINK_H_

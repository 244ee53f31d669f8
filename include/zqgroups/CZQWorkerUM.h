// CZQWorkerUM: one worker of the organisation's directory.
//
// Every operation is const and never throws; its outcome is read afterwards
// with GetErrorStatusCode() (1 = success) and GetErrorStatusText(). Results
// are returned by reference to storage inside the handle. A handle is used by
// one thread at a time.
#ifndef ZQGROUPS_CZQWORKERUM_H_
#define ZQGROUPS_CZQWORKERUM_H_

#include <zqgroups/export.h>
#include <zqgroups/types.h>

#include <memory>

namespace zqgroups {
class WorkerImpl;
}  // namespace zqgroups

class ZQGROUPS_EXPORT CZQWorkerUM {
 public:
  CZQWorkerUM();
  // A copy starts in the local domain with the default time-outs and status.
  CZQWorkerUM(const CZQWorkerUM& other);
  CZQWorkerUM& operator=(const CZQWorkerUM& other);
  ~CZQWorkerUM();

  // Seconds and microseconds to wait for a directory server's bind answer
  // (default 5 s) and for each search (default 120 s).
  void SetConnectTimeOut(long seconds, long microSeconds) const;
  long GetConnectTimeOutSeconds() const;
  long GetConnectTimeOutMicroSeconds() const;
  void SetSearchTimeOut(long seconds, long microSeconds) const;
  long GetSearchTimeOutSeconds() const;
  long GetSearchTimeOutMicroSeconds() const;
  // The seconds of the search time-out.
  void SetTimeOut(long seconds) const;
  long GetTimeOut() const;

  long GetErrorStatusCode() const;
  // At most 255 characters.
  const WString& GetErrorStatusText() const;

 private:
  std::unique_ptr<zqgroups::WorkerImpl> impl_;
};

#endif  // ZQGROUPS_CZQWORKERUM_H_

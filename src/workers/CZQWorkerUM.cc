#include <zqgroups/CZQWorkerUM.h>

#include "workers/worker_impl.h"

using zqgroups::WorkerImpl;

CZQWorkerUM::CZQWorkerUM() : impl_(std::make_unique<WorkerImpl>()) {}

CZQWorkerUM::CZQWorkerUM(const CZQWorkerUM& other) : impl_(other.impl_->Clone()) {}

CZQWorkerUM& CZQWorkerUM::operator=(const CZQWorkerUM& other) {
  if (this != &other) impl_ = other.impl_->Clone();
  return *this;
}

CZQWorkerUM::~CZQWorkerUM() = default;

void CZQWorkerUM::SetConnectTimeOut(long seconds, long microSeconds) const {
  impl_->SetConnectTimeOut(seconds, microSeconds);
}

long CZQWorkerUM::GetConnectTimeOutSeconds() const { return impl_->GetConnectTimeOutSeconds(); }

long CZQWorkerUM::GetConnectTimeOutMicroSeconds() const {
  return impl_->GetConnectTimeOutMicroSeconds();
}

void CZQWorkerUM::SetSearchTimeOut(long seconds, long microSeconds) const {
  impl_->SetSearchTimeOut(seconds, microSeconds);
}

long CZQWorkerUM::GetSearchTimeOutSeconds() const { return impl_->GetSearchTimeOutSeconds(); }

long CZQWorkerUM::GetSearchTimeOutMicroSeconds() const {
  return impl_->GetSearchTimeOutMicroSeconds();
}

void CZQWorkerUM::SetTimeOut(long seconds) const { impl_->SetTimeOut(seconds); }

long CZQWorkerUM::GetTimeOut() const { return impl_->GetTimeOut(); }

long CZQWorkerUM::GetErrorStatusCode() const { return impl_->GetErrorStatusCode(); }

const WString& CZQWorkerUM::GetErrorStatusText() const { return impl_->GetErrorStatusText(); }

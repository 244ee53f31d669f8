#include <zqgroups/CZQGroupUM.h>

#include "groups/group_impl.h"

using zqgroups::GroupImpl;

namespace {

WString FromUnsignedShorts(const unsigned short* text) {
  WString out;
  if (text == nullptr) return out;
  for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

}  // namespace

CZQGroupUM::CZQGroupUM() : impl_(std::make_unique<GroupImpl>()) {}

CZQGroupUM::CZQGroupUM(const WString& groupName) : CZQGroupUM() { impl_->SetGroupName(groupName); }

CZQGroupUM::CZQGroupUM(const CZQGroupUM& other) : impl_(other.impl_->Clone()) {}

CZQGroupUM& CZQGroupUM::operator=(const CZQGroupUM& other) {
  if (this != &other) impl_ = other.impl_->Clone();
  return *this;
}

CZQGroupUM::~CZQGroupUM() = default;

const WString& CZQGroupUM::GetGroupName() const { return impl_->GetGroupName(); }

void CZQGroupUM::SetGroupName(const WString& groupName) const { impl_->SetGroupName(groupName); }

void CZQGroupUM::SetGroupNameOnly(const WString& groupName) const {
  impl_->SetGroupNameOnly(groupName);
}

void CZQGroupUM::SetConnectTimeOut(long seconds, long microSeconds) const {
  impl_->SetConnectTimeOut(seconds, microSeconds);
}

long CZQGroupUM::GetConnectTimeOutSeconds() const { return impl_->GetConnectTimeOutSeconds(); }

long CZQGroupUM::GetConnectTimeOutMicroSeconds() const {
  return impl_->GetConnectTimeOutMicroSeconds();
}

void CZQGroupUM::SetSearchTimeOut(long seconds, long microSeconds) const {
  impl_->SetSearchTimeOut(seconds, microSeconds);
}

long CZQGroupUM::GetSearchTimeOutSeconds() const { return impl_->GetSearchTimeOutSeconds(); }

long CZQGroupUM::GetSearchTimeOutMicroSeconds() const {
  return impl_->GetSearchTimeOutMicroSeconds();
}

void CZQGroupUM::SetTimeOut(long seconds) const { impl_->SetTimeOut(seconds); }

long CZQGroupUM::GetTimeOut() const { return impl_->GetTimeOut(); }

long CZQGroupUM::GetErrorStatusCode() const { return impl_->GetErrorStatusCode(); }

const WString& CZQGroupUM::GetErrorStatusText() const { return impl_->GetErrorStatusText(); }

long CZQGroupUM::SetDomain(const WString& domain) const { return impl_->SetDomain(domain); }

const WString& CZQGroupUM::GetDomain() const { return impl_->GetDomain(); }

long CZQGroupUM::IsValidDomain(const unsigned short* domain) const {
  return impl_->IsValidDomain(FromUnsignedShorts(domain));
}

// HandleState: what a public handle (CZQGroupUM, CZQWorkerUM) owns. A handle
// made by name owns its full implementation. A handle taken from a list
// owns only the name it was listed with until a call on it needs more; the
// implementation is then made as a handle named that way without asking the
// directory (SetGroupNameOnly, SetUserNameOnly) would have it, so every call
// answers as it always did. Copying a handle that is still only a name
// copies the name.
//
// Used by one thread at a time, like the handle that owns it.
#ifndef ZQGROUPS_DIRECTORY_HANDLE_STATE_H_
#define ZQGROUPS_DIRECTORY_HANDLE_STATE_H_

#include <zqgroups/types.h>

#include <memory>
#include <utility>

#include "platform/env.h"

namespace zqgroups {

template <class Impl, void (Impl::*SetNameOnly)(const WString&)>
class HandleState {
 public:
  explicit HandleState(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
  // A listed handle: the name only.
  explicit HandleState(WString name) : name_(std::move(name)) {}

  // The implementation, made on first use for a listed handle (with the
  // process's Env, as a handle's constructor makes it).
  Impl& impl() {
    if (!impl_) {
      impl_ = std::make_unique<Impl>(Env::Default());
      ((*impl_).*SetNameOnly)(name_);
      WString().swap(name_);
    }
    return *impl_;
  }

  // A copy: the name alone while the implementation is not made yet.
  template <class State>
  std::unique_ptr<State> CloneAs() const {
    return impl_ ? std::make_unique<State>(impl_->Clone()) : std::make_unique<State>(name_);
  }

 private:
  WString name_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zqgroups

#endif  // ZQGROUPS_DIRECTORY_HANDLE_STATE_H_

// WorkerImpl: the state and operations behind one CZQWorkerUM handle.
#ifndef ZQGROUPS_WORKERS_WORKER_IMPL_H_
#define ZQGROUPS_WORKERS_WORKER_IMPL_H_

#include <memory>

#include "directory/directory_context.h"

namespace zqgroups {

class WorkerImpl : public DirectoryContext {
 public:
  WorkerImpl() = default;

  // A new object with this one's worker data and a context in its initial
  // state.
  std::unique_ptr<WorkerImpl> Clone() const { return std::make_unique<WorkerImpl>(); }
};

}  // namespace zqgroups

#endif  // ZQGROUPS_WORKERS_WORKER_IMPL_H_

// CVSerialQueue: runs tasks one after another, in push order, on a background
// serial dispatch queue labelled "com.korva.taskqueue"; never on the pushing
// thread. Destroying the queue skips the tasks that have not started and
// blocks until the running one has finished: destroy it only where waiting
// for that is acceptable, never from one of its own tasks.
#pragma once

#include <atomic>
#include <memory>

#include "engine/system/CVPtrRef.h"
#include "engine/system/CVRefCount.h"
#include "engine/system/CVTask.h"
#include "platform/base/dispatch.h"

namespace _korva_vi {

class CVSerialQueueImpl : public CVRefCount<CVSerialQueueImpl> {
 public:
  CVSerialQueueImpl();
  ~CVSerialQueueImpl() override;

  void PushTask(const CVPtrRef<CVTask>& task);
  bool IsBusy();
  void SetStopping() { m_stopping.store(true); }
  bool IsStopping() const { return m_stopping.load(); }

 private:
  std::atomic<bool> m_stopping{false};
  std::shared_ptr<korva::DispatchQueue> m_queue;
  korva::DispatchGroup m_group;
};

class CVSerialQueue {
 public:
  CVSerialQueue();
  virtual ~CVSerialQueue();
  CVSerialQueue(const CVSerialQueue&) = delete;
  CVSerialQueue& operator=(const CVSerialQueue&) = delete;

  // Any thread; `task` must not be null.
  void PushTask(const CVPtrRef<CVTask>& task);
  // True until every pushed task has run or been skipped.
  bool IsBusy();
  void CancelAll(bool) {}
  void WaitAllTaskFinish() {}

  // The shared implementation, for inspection; not a reference.
  CVSerialQueueImpl* Impl() const { return m_impl; }

 private:
  CVSerialQueueImpl* m_impl;
};

}  // namespace _korva_vi

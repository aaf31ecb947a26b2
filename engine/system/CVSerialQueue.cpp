#include "engine/system/CVSerialQueue.h"

namespace _korva_vi {

CVSerialQueueImpl::CVSerialQueueImpl()
    : m_queue(korva::DispatchQueue::serial("com.korva.taskqueue")) {}

CVSerialQueueImpl::~CVSerialQueueImpl() {
  m_stopping.store(true);
  m_group.wait();
}

void CVSerialQueueImpl::PushTask(const CVPtrRef<CVTask>& task) {
  if (!task) return;
  if (m_stopping.load()) {
    m_group.wait();
    m_stopping.store(false);
  }
  task->state.store(VTASK_QUEUED);
  // The closure's own reference keeps the task alive until it has run; the
  // implementation outlives the closure because its destructor drains the group.
  m_group.async(m_queue, [this, held = task] {
    CVTask* t = held.Get();
    if (m_stopping.load() || t->cancelled.load()) {
      t->state.store(VTASK_CANCELLED);
      return;
    }
    t->state.store(VTASK_RUNNING);
    t->Main();
    t->state.store(t->cancelled.load() ? VTASK_CANCELLED : VTASK_FINISHED);
  });
}

bool CVSerialQueueImpl::IsBusy() { return !m_group.wait(korva::Duration::zero()); }

CVSerialQueue::CVSerialQueue() : m_impl(new CVSerialQueueImpl()) { m_impl->AddRef(); }

CVSerialQueue::~CVSerialQueue() {
  m_impl->SetStopping();
  m_impl->Release();
}

void CVSerialQueue::PushTask(const CVPtrRef<CVTask>& task) { m_impl->PushTask(task); }

bool CVSerialQueue::IsBusy() { return m_impl->IsBusy(); }

}  // namespace _korva_vi

// CVTask: a reference-counted unit of work for a CVSerialQueue. Its owner may
// set `cancelled` at any time; a task cancelled before its turn never runs.
#pragma once

#include <atomic>

#include "engine/system/CVRefCount.h"

namespace _korva_vi {

enum {
  VTASK_NEW = 0,
  VTASK_QUEUED = 1,
  VTASK_RUNNING = 2,
  VTASK_FINISHED = 3,
  VTASK_CANCELLED = 4,
};

class CVTask : public CVRefCount<CVTask> {
 public:
  // The task's work, run on a queue thread.
  virtual void Main() = 0;

  int GetState() const { return state.load(); }
  void Cancel() { cancelled.store(true); }
  bool IsCancelled() const { return cancelled.load(); }

  std::atomic<int> state{VTASK_NEW};
  std::atomic<bool> cancelled{false};
};

}  // namespace _korva_vi

// Client-side circle fences: create, update, delete and list them in the
// store's fence_entity table, report their stored or computed relation to a
// monitored object, and list their alarm history. Answers synchronously on
// the caller's thread, always after the store access has ended, so a delegate
// may use the store again from its answer. Refused requests change nothing.
#pragma once

#include <memory>

#include <KorvaTraceSDK/PNXFence.h>
#include <KorvaTraceSDK/PNXQueryDelegate.h>

class PNXLocalFenceManager {
 public:
  static PNXLocalFenceManager& defaultManager();

  // Requests whose fence is not exactly a PNXLocalCircleFence get no answer.
  void createLocalCircleFenceWith(const PNXCreateLocalFenceRequest& request,
                                  const std::shared_ptr<PNXFenceDelegate>& delegate);
  // Evaluates the fences after answering, whether or not the update worked.
  void updateLocalCircleFenceWith(const PNXUpdateLocalFenceRequest& request,
                                  const std::shared_ptr<PNXFenceDelegate>& delegate);
  void deleteLocalFenceWith(const PNXDeleteLocalFenceRequest& request,
                            const std::shared_ptr<PNXFenceDelegate>& delegate);
  void queryLocalFenceWith(const PNXQueryLocalFenceRequest& request,
                           const std::shared_ptr<PNXFenceDelegate>& delegate);
  void queryLocalFenceStatusWith(const PNXQueryLocalFenceStatusRequest& request,
                                 const std::shared_ptr<PNXFenceDelegate>& delegate);
  void queryLocalFenceStatusByCustomLocationWith(
      const PNXQueryLocalFenceStatusByCustomLocationRequest& request,
      const std::shared_ptr<PNXFenceDelegate>& delegate);
  void queryLocalFenceHistoryAlarmWith(const PNXQueryLocalFenceHistoryAlarmRequest& request,
                                       const std::shared_ptr<PNXFenceDelegate>& delegate);

 private:
  PNXLocalFenceManager() = default;
};

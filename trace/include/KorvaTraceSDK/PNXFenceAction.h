// The fence facade's server-side operations: fences kept and evaluated by
// the trace service. Create and update pick the operation by the fence's
// exact class (circle, polygon, polyline, district); a fence of any other
// class, a subclass included, is dropped without an answer. Answers as the
// track facade does (PNXTrackAction.h).
#pragma once
#include <memory>

#include <KorvaTraceSDK/PNXFence.h>
#include <KorvaTraceSDK/PNXQueryDelegate.h>

class PNXFenceAction {
 public:
  static PNXFenceAction& sharedInstance();
  PNXFenceAction(const PNXFenceAction&) = delete;
  PNXFenceAction& operator=(const PNXFenceAction&) = delete;

  void createServerFenceWith(const PNXCreateServerFenceRequest* request,
                             const std::shared_ptr<PNXFenceDelegate>& delegate);
  void updateServerFenceWith(const PNXUpdateServerFenceRequest* request,
                             const std::shared_ptr<PNXFenceDelegate>& delegate);
  void deleteServerFenceWith(const PNXDeleteServerFenceRequest* request,
      const std::shared_ptr<PNXFenceDelegate>& delegate);
  void queryServerFenceWith(const PNXQueryServerFenceRequest* request,
      const std::shared_ptr<PNXFenceDelegate>& delegate);
  void queryServerFenceStatusWith(const PNXQueryServerFenceStatusRequest* request,
      const std::shared_ptr<PNXFenceDelegate>& delegate);
  void queryServerFenceStatusByCustomLocationWith(const PNXQueryServerFenceStatusByCustomLocationRequest* request,
      const std::shared_ptr<PNXFenceDelegate>& delegate);
  void queryServerFenceHistoryAlarmWith(const PNXQueryServerFenceHistoryAlarmRequest* request,
      const std::shared_ptr<PNXFenceDelegate>& delegate);
  void batchQueryServerFenceHistoryAlarmWith(const PNXBatchQueryServerFenceHistoryAlarmRequest* request,
      const std::shared_ptr<PNXFenceDelegate>& delegate);

 private:
  PNXFenceAction() = default;
};

// The server-side fence operations: create and update in four shapes
// (circle, polygon, polyline, district), delete, list, status, status at a
// custom location, and alarm history of one entity or of all. Fences live at
// the trace service; this only translates requests into parameters. A WGS-84
// output is refused on the caller's thread before anything is sent; every
// other answer arrives on the answer queue. Holds no mutable state.
#pragma once
#include <memory>

#include "trace/query/PNXHTTPBaseManager.h"
#include <KorvaTraceSDK/PNXFence.h>
#include <KorvaTraceSDK/PNXQueryDelegate.h>

namespace tracesdk::query {

class PNXServerFenceManager : public PNXHTTPBaseManager {
 public:
  static PNXServerFenceManager& defaultManager();

  using Delegate = std::shared_ptr<PNXFenceDelegate>;

  // The facade has chosen the variant by the fence's exact class.
  void createServerCircleFenceWith(const PNXCreateServerFenceRequest* request,
                                   const Delegate& delegate);
  void createServerPolygonFenceWith(const PNXCreateServerFenceRequest* request,
                                    const Delegate& delegate);
  void createServerPolylineFenceWith(const PNXCreateServerFenceRequest* request,
                                     const Delegate& delegate);
  void createServerDistrictFenceWith(const PNXCreateServerFenceRequest* request,
                                     const Delegate& delegate);
  void updateServerCircleFenceWith(const PNXUpdateServerFenceRequest* request,
                                   const Delegate& delegate);
  void updateServerPolygonFenceWith(const PNXUpdateServerFenceRequest* request,
                                    const Delegate& delegate);
  void updateServerPolylineFenceWith(const PNXUpdateServerFenceRequest* request,
                                     const Delegate& delegate);
  void updateServerDistrictFenceWith(const PNXUpdateServerFenceRequest* request,
                                     const Delegate& delegate);
  void deleteServerFenceWith(const PNXDeleteServerFenceRequest* request, const Delegate& delegate);
  void queryServerFenceWith(const PNXQueryServerFenceRequest* request, const Delegate& delegate);
  void queryServerFenceStatusWith(const PNXQueryServerFenceStatusRequest* request,
                                  const Delegate& delegate);
  void queryServerFenceStatusByCustomLocationWith(
      const PNXQueryServerFenceStatusByCustomLocationRequest* request, const Delegate& delegate);
  void queryServerFenceHistoryAlarmWith(const PNXQueryServerFenceHistoryAlarmRequest* request,
                                        const Delegate& delegate);
  void batchQueryServerFenceHistoryAlarmWith(
      const PNXBatchQueryServerFenceHistoryAlarmRequest* request, const Delegate& delegate);

 private:
  PNXServerFenceManager() = default;
};

}  // namespace tracesdk::query

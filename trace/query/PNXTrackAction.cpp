/*
 * Public entry point for track operations, which checks each call and forwards it without keeping
 * any state of its own. Each method runs pass_facade_gate first and returns at once if the gate
 * says no. Calls that pass go to one of two singletons: PNXTrackManager for uploads and track
 * queries, or PNXTrackCacheManager for reading and clearing the track cache. Answers come back
 * through the delegate, not through a return value.
 */
#include <KorvaTraceSDK/PNXTrackAction.h>

#include "trace/fence/PNXTrackCacheManager.h"
#include "trace/query/PNXTrackManager.h"
#include "trace/query/facade_gate.h"

using tracesdk::query::pass_facade_gate;
using tracesdk::query::PNXTrackManager;
using Method = PNXTrackDelegate::Method;

PNXTrackAction& PNXTrackAction::sharedInstance() {
  // The first call creates the instance, once even if threads race for it. It is never deleted, so
  // late callers during process exit still find a live object.
  static PNXTrackAction* instance = new PNXTrackAction();
  return *instance;
}

void PNXTrackAction::addCustomPointWith(const PNXAddCustomTrackPointRequest* request,
                                        const std::shared_ptr<PNXTrackDelegate>& delegate) {
  // The enum value and the member pointer must name the same callback. A wrong enum value would
  // still compile, since all of them share the type Method, so check both when copying this
  // pattern to a new operation.
  if (!pass_facade_gate(request, delegate, Method::onAddCustomTrackPoint,
                        &PNXTrackDelegate::onAddCustomTrackPoint)) {
    return;
  }
  PNXTrackManager::defaultManager().addTrackPointWith(request, delegate);
}

void PNXTrackAction::batchAddCustomPointWith(const PNXBatchAddCustomTrackPointRequest* request,
                                             const std::shared_ptr<PNXTrackDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onBatchAddCustomTrackPoint,
                        &PNXTrackDelegate::onBatchAddCustomTrackPoint)) {
    return;
  }
  PNXTrackManager::defaultManager().batchAddTrackPointWith(request, delegate);
}

void PNXTrackAction::queryTrackLatestPointWith(const PNXQueryTrackLatestPointRequest* request,
                                               const std::shared_ptr<PNXTrackDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onQueryTrackLatestPoint,
                        &PNXTrackDelegate::onQueryTrackLatestPoint)) {
    return;
  }
  PNXTrackManager::defaultManager().queryTrackLatestPointWith(request, delegate);
}

void PNXTrackAction::queryTrackDistanceWith(const PNXQueryTrackDistanceRequest* request,
                                            const std::shared_ptr<PNXTrackDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onQueryTrackDistance,
                        &PNXTrackDelegate::onQueryTrackDistance)) {
    return;
  }
  PNXTrackManager::defaultManager().queryTrackDistanceWith(request, delegate);
}

void PNXTrackAction::queryHistoryTrackWith(const PNXQueryHistoryTrackRequest* request,
                                           const std::shared_ptr<PNXTrackDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onQueryHistoryTrack,
                        &PNXTrackDelegate::onQueryHistoryTrack)) {
    return;
  }
  PNXTrackManager::defaultManager().queryHistoryTrackWith(request, delegate);
}

void PNXTrackAction::queryTrackCacheInfoWith(const PNXQueryTrackCacheInfoRequest* request,
                                             const std::shared_ptr<PNXTrackDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onQueryTrackCacheInfo,
                        &PNXTrackDelegate::onQueryTrackCacheInfo)) {
    return;
  }
  // The cache manager takes the request by reference, so this line relies on the gate letting no
  // null request through. PNXTrackManager takes the pointer and repeats the null test itself.
  PNXTrackCacheManager::defaultManager().queryTrackCacheInfoWith(*request, delegate);
}

void PNXTrackAction::clearTrackCacheWith(const PNXClearTrackCacheRequest* request,
                                         const std::shared_ptr<PNXTrackDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onClearTrackCache,
                        &PNXTrackDelegate::onClearTrackCache)) {
    return;
  }
  PNXTrackCacheManager::defaultManager().clearTrackCacheWith(*request, delegate);
}

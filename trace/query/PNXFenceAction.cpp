#include <KorvaTraceSDK/PNXFenceAction.h>

#include <typeinfo>

#include "trace/query/PNXServerFenceManager.h"
#include "trace/query/facade_gate.h"

using tracesdk::query::kMissingRequestOrFence;
using tracesdk::query::pass_facade_gate;
using tracesdk::query::PNXServerFenceManager;
using Method = PNXFenceDelegate::Method;

PNXFenceAction& PNXFenceAction::sharedInstance() {
  static PNXFenceAction* instance = new PNXFenceAction();
  return *instance;
}

namespace {

// Refuses a request without a fence; answers whether the fence may go on.
template <typename Request>
bool has_fence(const Request& request, PNXFenceDelegate& delegate,
               void (PNXFenceDelegate::*callback)(korva::Data)) {
  if (request.fence) return true;
  tracesdk::query::deliver(delegate, callback,
                           tracesdk::query::status_answer(2, kMissingRequestOrFence, request.tag));
  return false;
}

template <typename Fence>
bool is_exactly(const PNXBaseFence& fence) {
  return typeid(fence) == typeid(Fence);
}

// The manager operations of one kind (create or update), one per shape.
template <typename Request>
struct ShapeOperations {
  using Operation = void (PNXServerFenceManager::*)(const Request*,
                                                   const std::shared_ptr<PNXFenceDelegate>&);
  Operation circle, polygon, polyline, district;
};

// Gate, missing request or fence, then the operation of the fence's exact
// class; a fence of any other class is dropped without an answer.
template <typename Request>
void dispatch_by_shape(const Request* request, const std::shared_ptr<PNXFenceDelegate>& delegate,
                       Method method, void (PNXFenceDelegate::*callback)(korva::Data),
                       const ShapeOperations<Request>& operations) {
  if (!pass_facade_gate(request, delegate, method, callback, kMissingRequestOrFence) ||
      !has_fence(*request, *delegate, callback)) {
    return;
  }
  auto& manager = PNXServerFenceManager::defaultManager();
  const PNXBaseFence& fence = *request->fence;
  typename ShapeOperations<Request>::Operation operation = nullptr;
  if (is_exactly<PNXServerCircleFence>(fence)) operation = operations.circle;
  if (is_exactly<PNXServerPolygonFence>(fence)) operation = operations.polygon;
  if (is_exactly<PNXServerPolylineFence>(fence)) operation = operations.polyline;
  if (is_exactly<PNXServerDistrictFence>(fence)) operation = operations.district;
  if (operation) (manager.*operation)(request, delegate);
}

}  // namespace

void PNXFenceAction::createServerFenceWith(const PNXCreateServerFenceRequest* request,
                                           const std::shared_ptr<PNXFenceDelegate>& delegate) {
  dispatch_by_shape(request, delegate, Method::onCreateServerFence,
                    &PNXFenceDelegate::onCreateServerFence,
                    ShapeOperations<PNXCreateServerFenceRequest>{
                        &PNXServerFenceManager::createServerCircleFenceWith,
                        &PNXServerFenceManager::createServerPolygonFenceWith,
                        &PNXServerFenceManager::createServerPolylineFenceWith,
                        &PNXServerFenceManager::createServerDistrictFenceWith});
}

void PNXFenceAction::updateServerFenceWith(const PNXUpdateServerFenceRequest* request,
                                           const std::shared_ptr<PNXFenceDelegate>& delegate) {
  dispatch_by_shape(request, delegate, Method::onUpdateServerFence,
                    &PNXFenceDelegate::onUpdateServerFence,
                    ShapeOperations<PNXUpdateServerFenceRequest>{
                        &PNXServerFenceManager::updateServerCircleFenceWith,
                        &PNXServerFenceManager::updateServerPolygonFenceWith,
                        &PNXServerFenceManager::updateServerPolylineFenceWith,
                        &PNXServerFenceManager::updateServerDistrictFenceWith});
}

void PNXFenceAction::deleteServerFenceWith(const PNXDeleteServerFenceRequest* request,
    const std::shared_ptr<PNXFenceDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onDeleteServerFence, &PNXFenceDelegate::onDeleteServerFence)) return;
  PNXServerFenceManager::defaultManager().deleteServerFenceWith(request, delegate);
}

void PNXFenceAction::queryServerFenceWith(const PNXQueryServerFenceRequest* request,
    const std::shared_ptr<PNXFenceDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onQueryServerFence, &PNXFenceDelegate::onQueryServerFence)) return;
  PNXServerFenceManager::defaultManager().queryServerFenceWith(request, delegate);
}

void PNXFenceAction::queryServerFenceStatusWith(const PNXQueryServerFenceStatusRequest* request,
    const std::shared_ptr<PNXFenceDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onQueryServerFenceStatus, &PNXFenceDelegate::onQueryServerFenceStatus)) return;
  PNXServerFenceManager::defaultManager().queryServerFenceStatusWith(request, delegate);
}

void PNXFenceAction::queryServerFenceStatusByCustomLocationWith(const PNXQueryServerFenceStatusByCustomLocationRequest* request,
    const std::shared_ptr<PNXFenceDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onQueryServerFenceStatusByCustomLocation, &PNXFenceDelegate::onQueryServerFenceStatusByCustomLocation)) return;
  PNXServerFenceManager::defaultManager().queryServerFenceStatusByCustomLocationWith(request, delegate);
}

void PNXFenceAction::queryServerFenceHistoryAlarmWith(const PNXQueryServerFenceHistoryAlarmRequest* request,
    const std::shared_ptr<PNXFenceDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onQueryServerFenceHistoryAlarm, &PNXFenceDelegate::onQueryServerFenceHistoryAlarm)) return;
  PNXServerFenceManager::defaultManager().queryServerFenceHistoryAlarmWith(request, delegate);
}

void PNXFenceAction::batchQueryServerFenceHistoryAlarmWith(const PNXBatchQueryServerFenceHistoryAlarmRequest* request,
    const std::shared_ptr<PNXFenceDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onBatchQueryServerFenceHistoryAlarm, &PNXFenceDelegate::onBatchQueryServerFenceHistoryAlarm)) return;
  PNXServerFenceManager::defaultManager().batchQueryServerFenceHistoryAlarmWith(request, delegate);
}

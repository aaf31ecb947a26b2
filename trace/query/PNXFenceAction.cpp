/*
 * Checks fence requests and hands them to PNXLocalFenceManager or PNXServerFenceManager. Create
 * and update go through pass_fence_gate and then look at the exact class of the fence: the local
 * pair takes one shape, the server pair picks one of four manager operations. The other operations
 * look at no fence and use pass_facade_gate directly; the two local status queries also demand a
 * monitored object. The local manager takes the request by reference and the server manager by
 * pointer, so a null request has to be stopped here before a local call dereferences it.
 */
#include <KorvaTraceSDK/PNXFenceAction.h>

#include <typeinfo>

#include "trace/fence/PNXLocalFenceManager.h"
#include "trace/query/PNXServerFenceManager.h"
#include "trace/query/facade_gate.h"

using tracesdk::query::kMissingRequestOrFence;
using tracesdk::query::pass_facade_gate;
using tracesdk::query::PNXServerFenceManager;
using Method = PNXFenceDelegate::Method;
using Callback = void (PNXFenceDelegate::*)(korva::Data);

PNXFenceAction& PNXFenceAction::sharedInstance() {
  // Made once on first use and never deleted, so the returned reference doesn't dangle during
  // exit.
  static PNXFenceAction* instance = new PNXFenceAction();
  return *instance;
}

namespace {

constexpr const char* kMissingMonitoredObject = "monitoredObject必须为非空字符串";

void refuse(PNXFenceDelegate& delegate, Callback callback, const char* message, std::uint64_t tag) {
  // The refusals made in this file share status 2 and differ only in message, tag and callback.
  tracesdk::query::deliver(delegate, callback, tracesdk::query::status_answer(2, message, tag));
}

// The gate of the create and update operations: the facade gate, then a
// refusal for a request without a fence. Answers whether the fence may go on.
template <typename Request>
bool pass_fence_gate(const Request* request, const std::shared_ptr<PNXFenceDelegate>& delegate,
                     Method method, Callback callback) {
  // This call has to stay first: only its true result permits reading request and dereferencing
  // delegate below. The gate and the refusal further down get the same message, so a missing fence
  // isn't worded differently.
  if (!pass_facade_gate(request, delegate, method, callback, kMissingRequestOrFence)) return false;
  // Later code dereferences request->fence without another test and relies on this one.
  if (request->fence) return true;
  refuse(*delegate, callback, kMissingRequestOrFence, request->tag);
  return false;
}

// Refuses a request whose monitored object is missing or empty; text made
// only of blanks goes on.
template <typename Request>
bool names_monitored_object(const Request& request, PNXFenceDelegate& delegate, Callback callback) {
  // Presence is tested before emptiness, since an absent value must not be dereferenced. Both
  // parameters are references, so a caller must have passed the facade gate before it can form
  // them.
  if (request.monitoredObject && !request.monitoredObject->empty()) return true;
  refuse(delegate, callback, kMissingMonitoredObject, request.tag);
  return false;
}

template <typename Fence>
bool is_exactly(const PNXBaseFence& fence) {
  // typeid on a reference gives the class of the object itself only if PNXBaseFence has a virtual
  // function. Unlike dynamic_cast, the comparison fails for derived classes: an object of a
  // subclass of PNXLocalCircleFence does not count as a PNXLocalCircleFence.
  return typeid(fence) == typeid(Fence);
}

// The fence gate, then whether the fence is exactly a local circle; any
// other fence is dropped without an answer.
template <typename Request>
bool takes_local_circle(const Request* request, const std::shared_ptr<PNXFenceDelegate>& delegate,
                        Method method, Callback callback) {
  // The gate must be the left operand, because the right one dereferences request and its fence. A
  // PNXServerCircleFence given to createLocalFenceWith passes the gate, fails the class test, and
  // the delegate hears nothing.
  return pass_fence_gate(request, delegate, method, callback) &&
         is_exactly<PNXLocalCircleFence>(*request->fence);
}

// The manager operations of one kind (create or update), one per shape.
template <typename Request>
struct ShapeOperations {
  using Operation = void (PNXServerFenceManager::*)(const Request*,
                                                    const std::shared_ptr<PNXFenceDelegate>&);
  // The four members have the same type and are filled by position, so a swapped pair would
  // compile and send, say, a polygon to the polyline operation. Keep this order in step with the
  // initialisers in createServerFenceWith and updateServerFenceWith.
  Operation circle, polygon, polyline, district;
};

// The fence gate, then the operation of the fence's exact class; a fence of
// any other class is dropped without an answer.
template <typename Request>
void dispatch_by_shape(const Request* request, const std::shared_ptr<PNXFenceDelegate>& delegate,
                       Method method, Callback callback,
                       const ShapeOperations<Request>& operations) {
  if (!pass_fence_gate(request, delegate, method, callback)) return;
  auto& manager = PNXServerFenceManager::defaultManager();
  const PNXBaseFence& fence = *request->fence;
  // Stays null when no class below matches, which is what the final test looks for; calling
  // through a null member pointer would be undefined.
  typename ShapeOperations<Request>::Operation operation = nullptr;
  // An object has one exact class, so at most one of the four tests holds and their order doesn't
  // matter. A new shape needs a member in ShapeOperations, a test here and an entry in both
  // initialisers; without the test its fences would be dropped silently.
  if (is_exactly<PNXServerCircleFence>(fence)) operation = operations.circle;
  if (is_exactly<PNXServerPolygonFence>(fence)) operation = operations.polygon;
  if (is_exactly<PNXServerPolylineFence>(fence)) operation = operations.polyline;
  if (is_exactly<PNXServerDistrictFence>(fence)) operation = operations.district;
  // Calls the chosen member function on the shared manager. The request goes on as it came, so the
  // class found here is not passed along: the operation still sees the fence through the request.
  if (operation) (manager.*operation)(request, delegate);
}

}  // namespace

void PNXFenceAction::createLocalFenceWith(const PNXCreateLocalFenceRequest* request,
                                          const std::shared_ptr<PNXFenceDelegate>& delegate) {
  // False covers both a refusal that was already answered and a fence of another class that gets
  // no answer. Answering here as well would call the delegate twice in the first case.
  if (!takes_local_circle(request, delegate, Method::onCreateLocalFence,
                          &PNXFenceDelegate::onCreateLocalFence)) {
    return;
  }
  PNXLocalFenceManager::defaultManager().createLocalCircleFenceWith(*request, delegate);
}

void PNXFenceAction::updateLocalFenceWith(const PNXUpdateLocalFenceRequest* request,
                                          const std::shared_ptr<PNXFenceDelegate>& delegate) {
  // Update follows the same shape rule as create, with its own Method and callback, so a delegate
  // can take one and not the other.
  if (!takes_local_circle(request, delegate, Method::onUpdateLocalFence,
                          &PNXFenceDelegate::onUpdateLocalFence)) {
    return;
  }
  PNXLocalFenceManager::defaultManager().updateLocalCircleFenceWith(*request, delegate);
}

void PNXFenceAction::deleteLocalFenceWith(const PNXDeleteLocalFenceRequest* request,
                                          const std::shared_ptr<PNXFenceDelegate>& delegate) {
  // No fence is looked at for a deletion, so the plain facade gate is enough and the shape rule of
  // create and update doesn't apply.
  if (!pass_facade_gate(request, delegate, Method::onDeleteLocalFence,
                        &PNXFenceDelegate::onDeleteLocalFence)) {
    return;
  }
  // Forming *request is valid only because the gate above returned true.
  PNXLocalFenceManager::defaultManager().deleteLocalFenceWith(*request, delegate);
}

void PNXFenceAction::queryLocalFenceWith(const PNXQueryLocalFenceRequest* request,
                                         const std::shared_ptr<PNXFenceDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onQueryLocalFence,
                        &PNXFenceDelegate::onQueryLocalFence)) {
    return;
  }
  PNXLocalFenceManager::defaultManager().queryLocalFenceWith(*request, delegate);
}

void PNXFenceAction::queryLocalFenceStatusWith(const PNXQueryLocalFenceStatusRequest* request,
                                               const std::shared_ptr<PNXFenceDelegate>& delegate) {
  const Callback callback = &PNXFenceDelegate::onQueryLocalFenceStatus;
  // The || stops at the first failure, so *request and *delegate are formed only after the gate
  // has passed. Swapping the two tests would dereference pointers nobody has checked. An empty
  // monitoredObject is refused through the same callback that is given to the gate.
  if (!pass_facade_gate(request, delegate, Method::onQueryLocalFenceStatus, callback) ||
      !names_monitored_object(*request, *delegate, callback)) {
    return;
  }
  PNXLocalFenceManager::defaultManager().queryLocalFenceStatusWith(*request, delegate);
}

void PNXFenceAction::queryLocalFenceStatusByCustomLocationWith(
    const PNXQueryLocalFenceStatusByCustomLocationRequest* request,
    const std::shared_ptr<PNXFenceDelegate>& delegate) {
  const Callback callback = &PNXFenceDelegate::onQueryLocalFenceStatusByCustomLocation;
  // Makes the same two checks in the same order as queryLocalFenceStatusWith; no other field of
  // the request is examined here.
  if (!pass_facade_gate(request, delegate, Method::onQueryLocalFenceStatusByCustomLocation,
                        callback) ||
      !names_monitored_object(*request, *delegate, callback)) {
    return;
  }
  PNXLocalFenceManager::defaultManager().queryLocalFenceStatusByCustomLocationWith(*request,
                                                                                   delegate);
}

void PNXFenceAction::queryLocalFenceHistoryAlarmWith(
    const PNXQueryLocalFenceHistoryAlarmRequest* request,
    const std::shared_ptr<PNXFenceDelegate>& delegate) {
  // The history query demands no monitored object, unlike the two status queries above.
  if (!pass_facade_gate(request, delegate, Method::onQueryLocalFenceHistoryAlarm,
                        &PNXFenceDelegate::onQueryLocalFenceHistoryAlarm)) {
    return;
  }
  PNXLocalFenceManager::defaultManager().queryLocalFenceHistoryAlarmWith(*request, delegate);
}

void PNXFenceAction::createServerFenceWith(const PNXCreateServerFenceRequest* request,
                                           const std::shared_ptr<PNXFenceDelegate>& delegate) {
  // The gate sits inside dispatch_by_shape, so request may still be null here and must not be
  // read. The entries stand for circle, polygon, polyline and district, so a PNXServerPolygonFence
  // selects the second one.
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
  // The shapes must stand in the same positions as for create. An operation that takes the create
  // request wouldn't compile here, as the request type is part of the Operation type, but two
  // swapped shapes would.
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
  // From here on no fence class is tested, and the server manager gets the request pointer itself,
  // so nothing is dereferenced in these methods.
  if (!pass_facade_gate(request, delegate, Method::onDeleteServerFence,
                        &PNXFenceDelegate::onDeleteServerFence))
    return;
  PNXServerFenceManager::defaultManager().deleteServerFenceWith(request, delegate);
}

void PNXFenceAction::queryServerFenceWith(const PNXQueryServerFenceRequest* request,
                                          const std::shared_ptr<PNXFenceDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onQueryServerFence,
                        &PNXFenceDelegate::onQueryServerFence))
    return;
  PNXServerFenceManager::defaultManager().queryServerFenceWith(request, delegate);
}

void PNXFenceAction::queryServerFenceStatusWith(const PNXQueryServerFenceStatusRequest* request,
                                                const std::shared_ptr<PNXFenceDelegate>& delegate) {
  // Only the gate is applied: names_monitored_object is used for the local status queries, so a
  // request without a monitored object goes on to the server manager.
  if (!pass_facade_gate(request, delegate, Method::onQueryServerFenceStatus,
                        &PNXFenceDelegate::onQueryServerFenceStatus))
    return;
  PNXServerFenceManager::defaultManager().queryServerFenceStatusWith(request, delegate);
}

void PNXFenceAction::queryServerFenceStatusByCustomLocationWith(
    const PNXQueryServerFenceStatusByCustomLocationRequest* request,
    const std::shared_ptr<PNXFenceDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onQueryServerFenceStatusByCustomLocation,
                        &PNXFenceDelegate::onQueryServerFenceStatusByCustomLocation))
    return;
  PNXServerFenceManager::defaultManager().queryServerFenceStatusByCustomLocationWith(request,
                                                                                     delegate);
}

void PNXFenceAction::queryServerFenceHistoryAlarmWith(
    const PNXQueryServerFenceHistoryAlarmRequest* request,
    const std::shared_ptr<PNXFenceDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onQueryServerFenceHistoryAlarm,
                        &PNXFenceDelegate::onQueryServerFenceHistoryAlarm))
    return;
  PNXServerFenceManager::defaultManager().queryServerFenceHistoryAlarmWith(request, delegate);
}

void PNXFenceAction::batchQueryServerFenceHistoryAlarmWith(
    const PNXBatchQueryServerFenceHistoryAlarmRequest* request,
    const std::shared_ptr<PNXFenceDelegate>& delegate) {
  // The batch query has its own Method and callback, separate from
  // queryServerFenceHistoryAlarmWith, so a delegate that handles the single query must also handle
  // this one to get batch answers.
  if (!pass_facade_gate(request, delegate, Method::onBatchQueryServerFenceHistoryAlarm,
                        &PNXFenceDelegate::onBatchQueryServerFenceHistoryAlarm))
    return;
  PNXServerFenceManager::defaultManager().batchQueryServerFenceHistoryAlarmWith(request, delegate);
}

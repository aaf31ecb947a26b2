/*
 * Turns each fence operation into the matching trace SDK request for one kind of fence, local or
 * server. A caller gets one of two shared policy objects from forKind, and each operation branches
 * on its kind, builds a request on the stack and hands its address to the shared PNXFenceAction
 * together with the caller's delegate. Nothing is returned from these calls: the answer comes back
 * through the delegate. The objects hold no state besides the kind, so calls need no particular
 * order.
 */
#include "demo/fence/LUFencePolicy.h"

#include <KorvaTraceSDK/PNXFenceAction.h>

#include "demo/common/LUConst.h"
#include "platform/ui/application.h"

namespace {

constexpr std::uint64_t kTag = 1;

// The requests that name a fence take a list of IDs; wrapping one ID keeps each of those
// operations to a single fence.
PNXFenceIDList one(std::uint64_t fenceID) { return PNXFenceIDList{fenceID}; }

}  // namespace

// Both policies are function-local statics, built once on the first call and alive until the
// program ends, so a caller may keep the reference, as LUFenceViewController does in policy_. A
// kind other than Local yields the server policy.
const LUFencePolicy& LUFencePolicy::forKind(lu::FenceKind kind) {
  static const LUFencePolicy local(lu::FenceKind::Local);
  static const LUFencePolicy server(lu::FenceKind::Server);
  return kind == lu::FenceKind::Local ? local : server;
}

// The returned class follows the policy's kind, and both classes get the same arguments. The two
// optional strings are taken by value and moved on, so the caller's own strings stay as they were.
std::shared_ptr<PNXCircleFenceBase> LUFencePolicy::makeFence(
    korva::Coordinate center, double radius, std::uint64_t denoiseAccuracy,
    std::optional<std::string> fenceName, std::optional<std::string> monitoredObject) const {
  if (kind_ == lu::FenceKind::Local)
    return std::make_shared<PNXLocalCircleFence>(center, radius, kFenceCoordType, denoiseAccuracy,
                                                 std::move(fenceName), std::move(monitoredObject));
  return std::make_shared<PNXServerCircleFence>(center, radius, kFenceCoordType, denoiseAccuracy,
                                                std::move(fenceName), std::move(monitoredObject));
}

// The class of the copy comes from this policy and not from the class of f: a local policy given a
// server fence returns a local one holding the shared circle fields.
std::shared_ptr<PNXCircleFenceBase> LUFencePolicy::copyFence(const PNXCircleFenceBase& f) const {
  auto copy = makeFence(f.center, f.radius, f.denoiseAccuracy, f.fenceName, f.monitoredObject);
  // makeFence has just set kFenceCoordType, so the source's own type must be put back. With
  // f.coordType 1 the copy holds 3 until this line and 1 after it; without it the centre would be
  // read in the wrong coordinate system.
  copy->coordType = f.coordType;
  return copy;
}

// Passes no fence IDs, where remove, status and alarms pass one, so the query is narrowed by the
// monitored object alone. The server request also names the coordinate type.
void LUFencePolicy::list(const std::optional<std::string>& monitoredObject,
                         const std::shared_ptr<PNXFenceDelegate>& delegate) const {
  auto& action = PNXFenceAction::sharedInstance();
  if (kind_ == lu::FenceKind::Local) {
    const PNXQueryLocalFenceRequest request(monitoredObject, std::nullopt, kTag);
    // The request is a local variable, so its address is good until this function returns. The
    // other operations pass theirs the same way.
    action.queryLocalFenceWith(&request, delegate);
    return;
  }
  const PNXQueryServerFenceRequest request(monitoredObject, std::nullopt, kFenceCoordType,
                                           LUConst::serviceID(), kTag);
  action.queryServerFenceWith(&request, delegate);
}

void LUFencePolicy::remove(const std::optional<std::string>& monitoredObject, std::uint64_t fenceID,
                           const std::shared_ptr<PNXFenceDelegate>& delegate) const {
  auto& action = PNXFenceAction::sharedInstance();
  if (kind_ == lu::FenceKind::Local) {
    const PNXDeleteLocalFenceRequest request(monitoredObject, one(fenceID), kTag);
    action.deleteLocalFenceWith(&request, delegate);
    return;
  }
  const PNXDeleteServerFenceRequest request(monitoredObject, one(fenceID), LUConst::serviceID(),
                                            kTag);
  action.deleteServerFenceWith(&request, delegate);
}

void LUFencePolicy::status(const std::optional<std::string>& monitoredObject, std::uint64_t fenceID,
                           const std::shared_ptr<PNXFenceDelegate>& delegate) const {
  auto& action = PNXFenceAction::sharedInstance();
  if (kind_ == lu::FenceKind::Local) {
    const PNXQueryLocalFenceStatusRequest request(monitoredObject, one(fenceID), kTag);
    action.queryLocalFenceStatusWith(&request, delegate);
    return;
  }
  const PNXQueryServerFenceStatusRequest request(monitoredObject, one(fenceID),
                                                 LUConst::serviceID(), kTag);
  action.queryServerFenceStatusWith(&request, delegate);
}

// Both times go into the request unchanged and their order isn't checked here; the caller in this
// program passes Unix seconds with the start no later than the end.
void LUFencePolicy::alarms(const std::optional<std::string>& monitoredObject, std::uint64_t fenceID,
                           std::uint64_t startTime, std::uint64_t endTime,
                           const std::shared_ptr<PNXFenceDelegate>& delegate) const {
  auto& action = PNXFenceAction::sharedInstance();
  if (kind_ == lu::FenceKind::Local) {
    const PNXQueryLocalFenceHistoryAlarmRequest request(monitoredObject, one(fenceID), startTime,
                                                        endTime, kTag);
    action.queryLocalFenceHistoryAlarmWith(&request, delegate);
    return;
  }
  const PNXQueryServerFenceHistoryAlarmRequest request(monitoredObject, one(fenceID), startTime,
                                                       endTime, kFenceCoordType,
                                                       LUConst::serviceID(), kTag);
  action.queryServerFenceHistoryAlarmWith(&request, delegate);
}

// The parameter is the base class, so the compiler accepts either kind; take the fence from
// makeFence or copyFence of the same policy to have its class match the request.
void LUFencePolicy::create(const std::shared_ptr<PNXCircleFenceBase>& fence,
                           const std::shared_ptr<PNXFenceDelegate>& delegate) const {
  auto& action = PNXFenceAction::sharedInstance();
  if (kind_ == lu::FenceKind::Local) {
    const PNXCreateLocalFenceRequest request(fence, kTag);
    action.createLocalFenceWith(&request, delegate);
    return;
  }
  const PNXCreateServerFenceRequest request(fence, LUConst::serviceID(), kTag);
  action.createServerFenceWith(&request, delegate);
}

void LUFencePolicy::update(std::uint64_t fenceID, const std::shared_ptr<PNXCircleFenceBase>& fence,
                           const std::shared_ptr<PNXFenceDelegate>& delegate) const {
  auto& action = PNXFenceAction::sharedInstance();
  if (kind_ == lu::FenceKind::Local) {
    const PNXUpdateLocalFenceRequest request(fenceID, fence, kTag);
    action.updateLocalFenceWith(&request, delegate);
    return;
  }
  // The server request takes the fence before its ID, the reverse of the local one above.
  const PNXUpdateServerFenceRequest request(fence, fenceID, LUConst::serviceID(), kTag);
  action.updateServerFenceWith(&request, delegate);
}

double LUFencePolicy::firstRowGap() const {
  if (kind_ == lu::FenceKind::Local) return 40;
  // Follows the height of the status bar at the time of the call: a 20 point bar gives 40, the
  // same as the local gap, and a 44 point bar gives 64.
  return 20 + korva::ui::Application::shared().statusBarFrame().size.height;
}

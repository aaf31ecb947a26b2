// What sets the client-side (local) fence screen and editor apart from the
// server-side ones: the requests and operations of the fence facade, the
// class of the fences they carry, the keys and texts (FenceWords), and the
// threads a few steps run on. The screen and the editor are written once
// over it.
//
// Every request carries coordinate type 3 (kr09ll) and tag 1; the server
// ones carry the application's service id. The send calls run on whatever
// thread calls them; local fences are answered before the call returns,
// server fences later on the SDK's answer queue.
#pragma once

#include <KorvaTraceSDK/PNXFence.h>
#include <KorvaTraceSDK/PNXQueryDelegate.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "demo/fence/LUFenceAnswers.h"

// Coordinates of every fence request and answer of the demo: kr09ll.
inline constexpr PNXCoordType kFenceCoordType = 3;
// One day: the span of the alarm history the screens ask for.
inline constexpr std::uint64_t kAlarmHistorySeconds = 86400;

class LUFencePolicy {
 public:
  static const LUFencePolicy& forKind(lu::FenceKind kind);

  lu::FenceKind kind() const { return kind_; }
  const lu::FenceWords& words() const { return lu::fenceWords(kind_); }

  // A circle fence of the kind's exact class, in kr09ll.
  std::shared_ptr<PNXCircleFenceBase> makeFence(korva::Coordinate center, double radius,
                                                std::uint64_t denoiseAccuracy,
                                                std::optional<std::string> fenceName,
                                                std::optional<std::string> monitoredObject) const;
  // A new fence of the kind's class with the fields of `fence`.
  std::shared_ptr<PNXCircleFenceBase> copyFence(const PNXCircleFenceBase& fence) const;

  void list(const std::optional<std::string>& monitoredObject,
            const std::shared_ptr<PNXFenceDelegate>& delegate) const;
  void remove(const std::optional<std::string>& monitoredObject, std::uint64_t fenceID,
              const std::shared_ptr<PNXFenceDelegate>& delegate) const;
  void status(const std::optional<std::string>& monitoredObject, std::uint64_t fenceID,
              const std::shared_ptr<PNXFenceDelegate>& delegate) const;
  void alarms(const std::optional<std::string>& monitoredObject, std::uint64_t fenceID,
              std::uint64_t startTime, std::uint64_t endTime,
              const std::shared_ptr<PNXFenceDelegate>& delegate) const;
  void create(const std::shared_ptr<PNXCircleFenceBase>& fence,
              const std::shared_ptr<PNXFenceDelegate>& delegate) const;
  void update(std::uint64_t fenceID, const std::shared_ptr<PNXCircleFenceBase>& fence,
              const std::shared_ptr<PNXFenceDelegate>& delegate) const;

  // Threads. The server editor's update goes out from a global queue (the
  // local one from the main queue); the server screen pushes its editor in
  // a later turn of the main queue (the local one at once); the server
  // editor opens for a change at the list map's region (the local one at
  // the fence's centre).
  bool updatesFromGlobalQueue() const { return kind_ == lu::FenceKind::Server; }
  bool pushesEditorLater() const { return kind_ == lu::FenceKind::Server; }
  bool changeOpensAtListRegion() const { return kind_ == lu::FenceKind::Server; }
  // The server editor's first row sits 20 points plus the status bar below
  // the navigation bar; the local one 40 points.
  double firstRowGap() const;

 private:
  explicit LUFencePolicy(lu::FenceKind kind) : kind_(kind) {}
  lu::FenceKind kind_;
};

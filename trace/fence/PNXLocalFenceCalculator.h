// Evaluates the client-side circle fences of the entity the service runs as
// against the latest gathered position: writes each fence's inside/outside
// relation into its row and, when the device crosses a boundary, stores an
// alarm and reports it as a push message (type 4) through the trace manager.
//
// Evaluations are serialised, so one movement raises one alarm even when a
// gather step and a fence update evaluate at the same time. It never holds a
// store access while reporting, and never evaluates fences of other objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/base/value.h"
#include "platform/location/location.h"
#include "trace/store/PNXSqliteManager.h"

// Relation codes kept in fence_entity.status.
enum PNXFenceRelation : std::uint64_t {
  PNXFenceRelationInside = 0,
  PNXFenceRelationOutside = 1,
  PNXFenceRelationUnknown = 2,
};

class PNXLocalFenceCalculator {
 public:
  // Runs on the calling thread; alarms are reported on it too.
  static void calculateStatus();
  // `point` and the description's centre are kr09ll.
  static std::uint64_t pointRelationshipWithFence(korva::Coordinate point,
                                                  const korva::Value& fence);
  // 0 when the geodesic distance from the centre is below the radius, else 1
  // (a point on the circle, or a distance or radius that is not a number).
  static std::uint64_t isPointInCircle(korva::Coordinate point, korva::Coordinate center,
                                       double radius);
  // The description of one fence_entity row ("id", "name", "status",
  // "shape", "monitored_object", and for circles "latitude", "longitude",
  // "radius", "denoiseAccuracy"); nothing when its info is not JSON.
  static std::optional<korva::Value> fenceDescription(const PNXResultSet& rows, std::size_t row);
  // The fence info of a row read as JSON; nothing when it does not parse.
  static std::optional<korva::Value> fenceInfo(const korva::Value& column);
};

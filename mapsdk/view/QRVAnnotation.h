// The annotation protocol: a model object with a coordinate that the map view
// shows with an annotation view. Title, subtitle and moving the coordinate
// are optional; an annotation says which of them it implements through
// respondsTo, and the map view asks before using them.
// Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/location/location.h"

enum class QRVAnnotationMethod { title, subtitle, setCoordinate };

class QRVAnnotation {
 public:
  virtual ~QRVAnnotation() = default;

  // In the SDK's coordinate type.
  virtual korva::Coordinate coordinate() const = 0;
  virtual std::optional<std::string> title() const { return std::nullopt; }
  virtual std::optional<std::string> subtitle() const { return std::nullopt; }
  virtual void setCoordinate(korva::Coordinate) {}

  virtual bool respondsTo(QRVAnnotationMethod) const { return false; }

  // The map view keeps one annotation view per distinct hash, so two
  // annotations with equal hashes share a view. By default the object's
  // identity; the SDK's shapes answer their QRVObjectHash.
  virtual std::uint64_t hash() const { return reinterpret_cast<std::uintptr_t>(this); }
};

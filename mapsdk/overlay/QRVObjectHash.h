// The hash of the map SDK's model objects (shapes, overlays, annotations):
// a number taken from a per-process counter when the object is made.
//
// Its low 32 bits are never 0 and no two live objects share them, because
// three users truncate or key by it: the overlay-view dictionary, the engine's
// ground-image id (the ground layer never draws id 0, and equal ids share one
// engine image) and the annotation-view dictionary. An address would not do:
// two live objects can differ only above bit 31, and a new object at a freed
// address would take the id of an image still in the engine.
//
// Any thread; a process-wide lock guards the set of values in use.
#pragma once

#include <cstdint>

class QRVObjectHash {
 public:
  // Takes the next counter value whose low 32 bits are neither 0 nor in use.
  QRVObjectHash();
  // Frees the low 32 bits for later objects.
  ~QRVObjectHash();
  QRVObjectHash(const QRVObjectHash&) = delete;
  QRVObjectHash& operator=(const QRVObjectHash&) = delete;

  std::uint64_t value() const { return value_; }

  // For tests: the counter value the next object starts its search from.
  static void setNextForTesting(std::uint64_t next);

 private:
  std::uint64_t value_;
};

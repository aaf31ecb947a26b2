// The map status: what one map view shows (level, rotation, tilt, centre, the
// visible quadrangle, the window) and the street parameters carried with it.
// The view layer builds it, the controller keeps a current and a drawing
// copy, and every layer gets a copy for loading and for drawing.
//
// A status has no lock of its own: its owner guards it. Only the street
// picture identifier has one (the street parameters' own recursive lock), so
// a status can be copied on one thread while another thread replaces that
// identifier. Copies go field by field in declaration order: the plain block
// from `offsetX` to `window`, then `farPlaneFixed`, then the street
// parameters through StreetParam's assignment, which reads the identifier
// under the source's lock and stores it under the destination's, never
// holding both.
#pragma once

#include <cstdint>

#include "engine/base/CVPoint.h"
#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"
#include "engine/base/CVMutex.h"

namespace _korva_framework {

using _korva_vi::CVMutex;
using _korva_vi::CVPoint;
using _korva_vi::CVRect;
using _korva_vi::CVString;

class StreetParam {
 public:
  // Empty identifier, param0 to param3 zero, param4 0x00100001.
  StreetParam();
  StreetParam(const StreetParam& other);
  // The source's identifier (GetPID), then param0 to param4; the lock is
  // never copied. Assigning to itself does nothing.
  StreetParam& operator=(const StreetParam& other);
  ~StreetParam();

  // A copy of the identifier, taken under the lock. Any thread.
  CVString GetPID() const;
  // Replaces the identifier under the lock. Any thread.
  void SetPID(const CVString& pid);

  float param0 = 0;
  // While the map control mode is 1, a status with this set and a negative
  // tilt is flattened when it is set into the controller.
  std::int32_t noTilt = 0;
  std::int32_t param1 = 0;
  std::int32_t param2 = 0;
  std::int32_t param3 = 0;
  std::int32_t param4 = 0x00100001;

 private:
  mutable CVMutex lock_;  // recursive; guards pid_ only
  CVString pid_;          // guarded by lock_
};

class CMapStatus {
 public:
  // Every number 0, corners (0, 0), window empty.
  CMapStatus() = default;
  // The three-step copy of the header comment (the members are declared in
  // that order, so the member-wise copy is exactly it).
  CMapStatus(const CMapStatus&) = default;
  CMapStatus& operator=(const CMapStatus&) = default;

  // 1 when a and b show the same map, else 0. Compared in this order, the
  // first difference deciding: centre x and y (more than 1e-7 apart), level,
  // tilt and rotation (exactly), window, projection selector, the corners,
  // the screen offsets (more than 1e-7 apart), then the street identifier,
  // param0, noTilt and param1. centerZ, farPlaneFixed and param2 to param4
  // take no part. A NaN anywhere compared counts as a difference.
  static int IsEqualMapBound(const CMapStatus& a, const CMapStatus& b);

  float offsetX = 0;  // screen offset of the centre from the window centre, device pixels
  float offsetY = 0;
  std::int32_t streetProjection = 0;  // 0: the map projection; else the street perspective
  float level = 0;
  float rotation = 0;  // degrees, kept in 0 to 360
  float overlook = 0;  // degrees; 0 flat, negative tilts
  double centerX = 0;
  double centerY = 0;
  double centerZ = 0;
  CVPoint cornerLB;  // map points under the window's corners
  CVPoint cornerLT;
  CVPoint cornerRT;
  CVPoint cornerRB;
  CVRect window;  // device pixels
  std::int32_t farPlaneFixed = 0;
  StreetParam street;
};

}  // namespace _korva_framework

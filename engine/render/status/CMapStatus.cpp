/*
 * Copies street parameters between statuses that different threads may use, and decides whether
 * two statuses show the same map. Only the identifier is locked; the caller guards the other
 * fields.
 */
#include "engine/render/status/CMapStatus.h"

#include <cmath>

namespace _korva_framework {

StreetParam::StreetParam() { lock_.Create(); }

// Delegates to the default constructor so that lock_ is created before the assignment takes it in
// SetPID.
StreetParam::StreetParam(const StreetParam& other) : StreetParam() { *this = other; }

StreetParam& StreetParam::operator=(const StreetParam& other) {
  if (this == &other) return *this;
  // GetPID releases the source's lock before SetPID takes this one, so two threads assigning a to
  // b and b to a cannot deadlock.
  SetPID(other.GetPID());
  param0 = other.param0;
  noTilt = other.noTilt;
  param1 = other.param1;
  param2 = other.param2;
  param3 = other.param3;
  param4 = other.param4;
  return *this;
}

StreetParam::~StreetParam() = default;

CVString StreetParam::GetPID() const {
  _korva_vi::CVMutexGuard guard(lock_);
  // The returned copy is made before the guard is destroyed, hence still under the lock.
  return pid_;
}

void StreetParam::SetPID(const CVString& pid) {
  _korva_vi::CVMutexGuard guard(lock_);
  pid_ = pid;
}

namespace {

// Written as "not within" so that a NaN on either side is a difference.
bool apart(double a, double b) { return !(std::fabs(a - b) <= 1e-7); }

// Field by field: the engine's point and rectangle types compare through their
// bases, which C++20's reversed comparisons would find ambiguous here.
bool same(const _korva_vi::_VPoint& a, const _korva_vi::_VPoint& b) {
  return a.x == b.x && a.y == b.y;
}
bool same(const _korva_vi::_VRect& a, const _korva_vi::_VRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

int CMapStatus::IsEqualMapBound(const CMapStatus& a, const CMapStatus& b) {
  // Centres 0.00000005 apart still count as equal, while 0.0000002 apart they differ.
  if (apart(a.centerX, b.centerX) || apart(a.centerY, b.centerY)) return 0;
  if (a.level != b.level || a.overlook != b.overlook || a.rotation != b.rotation) return 0;
  if (!same(a.window, b.window)) return 0;
  if (a.streetProjection != b.streetProjection) return 0;
  if (!same(a.cornerLB, b.cornerLB) || !same(a.cornerLT, b.cornerLT) ||
      !same(a.cornerRB, b.cornerRB) || !same(a.cornerRT, b.cornerRT)) {
    return 0;
  }
  if (apart(a.offsetX, b.offsetX) || apart(a.offsetY, b.offsetY)) return 0;
  if (a.street.GetPID() != b.street.GetPID() || a.street.param0 != b.street.param0 ||
      a.street.noTilt != b.street.noTilt || a.street.param1 != b.street.param1) {
    return 0;
  }
  return 1;
}

}  // namespace _korva_framework

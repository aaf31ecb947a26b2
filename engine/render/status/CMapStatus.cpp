#include "engine/render/status/CMapStatus.h"

#include <cmath>

namespace _korva_framework {

StreetParam::StreetParam() { lock_.Create(); }

StreetParam::StreetParam(const StreetParam& other) : StreetParam() { *this = other; }

StreetParam& StreetParam::operator=(const StreetParam& other) {
  if (this == &other) return *this;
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
  return pid_;
}

void StreetParam::SetPID(const CVString& pid) {
  _korva_vi::CVMutexGuard guard(lock_);
  pid_ = pid;
}

namespace {

// Written as "not within" so that a NaN on either side is a difference.
bool apart(double a, double b) { return !(std::fabs(a - b) <= 1e-7); }

}  // namespace

int CMapStatus::IsEqualMapBound(const CMapStatus& a, const CMapStatus& b) {
  if (apart(a.centerX, b.centerX) || apart(a.centerY, b.centerY)) return 0;
  if (a.level != b.level || a.overlook != b.overlook || a.rotation != b.rotation) return 0;
  if (a.window != b.window) return 0;
  if (a.streetProjection != b.streetProjection) return 0;
  if (!(a.cornerLB == b.cornerLB) || !(a.cornerLT == b.cornerLT) || !(a.cornerRB == b.cornerRB) ||
      !(a.cornerRT == b.cornerRT)) {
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

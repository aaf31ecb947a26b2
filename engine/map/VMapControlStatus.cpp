// The controller's map status: setting it (at once or animated) and its limits.
#include "engine/map/VMapControl.h"
#include "engine/system/CVMsg.h"

namespace _korva_framework {

namespace {
constexpr unsigned int kStatusChanged = 41;
}  // namespace

int CVMapControl::SetMapStatus(CMapStatus& status, int animate, unsigned int duration,
                               int /*unused*/) {
  return SetMapStatusInner(status, animate, duration);
}

int CVMapControl::SetMapStatusInner(CMapStatus& status, int animate, unsigned int duration) {
  if (m_mapControlMode == 1 && status.street.noTilt != 0 && status.overlook < 0) {
    status.overlook = 0;
  }
  if (CMapStatus::IsEqualMapBound(m_status, status)) return 1;

  // Zooming out (or not zooming) keeps the whole view inside the bounds;
  // zooming in keeps only the centre inside.
  // Read only: the indoor layer sets the limits from the data thread, and
  // writing back what was read here could undo its change.
  const MapStatusLimits limits = GetMapStatusLimits();
  const int keepViewInside = (m_mapControlMode == 1 && !(m_status.level < status.level)) ? 1 : 0;
  limits.Limit(status, keepViewInside);

  m_status.offsetX = status.offsetX;
  m_status.offsetY = status.offsetY;
  m_status.street.SetPID(status.street.GetPID());

  if (animate != 0) {
    m_animation.StartAnimation(m_status, status, duration);
  } else {
    m_status = status;
    OnResume();
    _korva_vi::vi_map::CVMsg::PostMessage(kStatusChanged, 1, 0, this);
  }
  m_statusChanged.store(1);
  return 1;
}

void CVMapControl::SetMapStatusLimits(const MapStatusLimits& limits) {
  _korva_vi::CVMutexGuard hold(m_limitsLock);
  m_limits = limits;
}

MapStatusLimits CVMapControl::GetMapStatusLimits() {
  _korva_vi::CVMutexGuard hold(m_limitsLock);
  return m_limits;
}

}  // namespace _korva_framework

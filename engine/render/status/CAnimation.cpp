/*
 * Moves a map status over time, from one status to another or as a fling that slows to rest. A
 * start stops whatever was running, then stores the end points and accelerations and asks the
 * controller for frames. Run works out each frame from the time since startTime_, not from the
 * previous frame, so dropped frames do not alter the path. It writes the quantities with a
 * closed-form curve first and moves the rest by their accelerations. InitAnimation has to come
 * first, since nothing starts without a controller.
 */
#include "engine/render/status/CAnimation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/base/tick_source.h"
#include "engine/render/status/IVMapbaseInterface.h"
#include "engine/render/status/MapStatusLimits.h"
#include "engine/system/CVMsg.h"

namespace _korva_framework {

namespace {

constexpr double kEpsilon = 0.0000001;
constexpr std::uint32_t kMinDuration = 100;
constexpr unsigned int kRenderRequest = 39;
constexpr unsigned int kAnimationStart = 101;
constexpr unsigned int kAnimationFrame = 102;
constexpr unsigned int kAnimationEnd = 100;
constexpr unsigned int kStatusChanged = 41;

}  // namespace

double CAnimation::Get(const CMapStatus& s, int q) {
  switch (q) {
    case kCenterX: return s.centerX;
    case kCenterY: return s.centerY;
    case kOffsetX: return s.offsetX;
    case kOffsetY: return s.offsetY;
    case kLevel: return s.level;
    case kRotation: return s.rotation;
    default: return s.overlook;
  }
}

void CAnimation::Set(CMapStatus& s, int q, double value) {
  switch (q) {
    case kCenterX: s.centerX = value; break;
    case kCenterY: s.centerY = value; break;
    case kOffsetX: s.offsetX = static_cast<float>(value); break;
    case kOffsetY: s.offsetY = static_cast<float>(value); break;
    case kLevel: s.level = static_cast<float>(value); break;
    case kRotation: s.rotation = static_cast<float>(value); break;
    default: s.overlook = static_cast<float>(value); break;
  }
}

// Clears the accelerations too: a start fills only those it needs, and Run would apply leftovers
// to the other quantities. The end message is left to Run.
void CAnimation::StopAnimation() {
  running_ = 0;
  accelFirst_.fill(0);
  accelSecond_.fill(0);
}

void CAnimation::StartAnimation(const CMapStatus& start, const CMapStatus& target,
                                unsigned int duration) {
  StopAnimation();
  if (controller_ == nullptr) return;
  controller_->OnResume();
  if (duration == 0) {
    // SetMapStatus brings its argument into the limits in place, so it gets a copy of the const
    // target.
    CMapStatus now = target;
    controller_->SetMapStatus(now, 0, 300, 0);
    return;
  }
  duration_ = std::max<std::uint32_t>(duration, kMinDuration);
  start_ = start;
  target_ = target;

  // Take the short way round: 350 to 10 turns 20 degrees forwards.
  if (std::fabs(target_.rotation - start_.rotation) > 180) {
    // The opposite case, 10 to 350, lowers the target to -10, so Run can write a rotation below 0
    // before it applies the limits.
    if (target_.rotation > 180) {
      target_.rotation -= 360;
    } else {
      start_.rotation -= 360;
    }
  }

  // Dividing by T * T / 4 makes the first half cover half the way: for T = 1000 and a change of
  // 50, the acceleration is 0.0002 and 0.0002 * 500 * 500 / 2 = 25. The mirrored braking covers
  // the other 25. The cast comes first because a 32-bit product would wrap from 65536 ms on.
  const double g = static_cast<double>(duration_) * duration_ / 4;
  auto accelerate = [&](int q) {
    accelFirst_[q] = (Get(target_, q) - Get(start_, q)) / g;
    accelSecond_[q] = -accelFirst_[q];
  };
  if (std::fabs(target_.centerX - start_.centerX) > kEpsilon ||
      std::fabs(target_.centerY - start_.centerY) > kEpsilon) {
    accelerate(kCenterX);
    accelerate(kCenterY);
  }
  if (std::fabs(static_cast<double>(target_.offsetX) - start_.offsetX) > kEpsilon ||
      std::fabs(static_cast<double>(target_.offsetY) - start_.offsetY) > kEpsilon) {
    accelerate(kOffsetX);
    accelerate(kOffsetY);
  }
  // Level and rotation get no acceleration, because curve_ = 1 makes Run write them by formula.
  if (target_.overlook != start_.overlook) accelerate(kOverlook);

  curve_ = 1;
  startTime_ = _korva_vi::VSysTick();
  running_ = 1;
  controller_->Update(kRenderRequest, kAnimationStart, static_cast<int>(startTime_ + duration_));
}

void CAnimation::StartAnimation(const CMapStatus& status, const _korva_vi::_VDPoint& p1,
                                const _korva_vi::_VDPoint& p2, double speed, unsigned int duration,
                                int mode) {
  StopAnimation();
  if (speed == 0 || controller_ == nullptr ||
      (std::fabs(p1.x - p2.x) <= kEpsilon && std::fabs(p1.y - p2.y) <= kEpsilon)) {
    return;
  }
  controller_->OnResume();
  std::uint32_t duration32 = std::max<std::uint32_t>(duration, kMinDuration);
  const double T = duration32;
  start_ = status;
  target_ = status;
  const double vx = p1.x - p2.x;
  const double vy = p1.y - p2.y;
  const double d = std::hypot(vx, vy);
  const std::uint32_t now = _korva_vi::VSysTick();

  if (mode == 2) {
    if (d < kEpsilon) return;
    const double width = static_cast<double>(status.window.right) - status.window.left;
    const double radius =
        width / (2 * std::sin((std::numbers::pi / 2) / std::pow(2.0, status.level - 17.0)));
    // Braking evenly to rest covers speed / 1000 * T / 2 pixels, taken here as an arc of a circle
    // and turned into degrees. At level 17 the sine is 1, so a 1080 pixel window gives radius 540;
    // speed 1000 over 500 ms is 250 pixels, about 26.5 degrees.
    const double angle = (speed / 1000 * T * 0.5 * 360) / (2 * std::numbers::pi * radius);
    const double ux = angle * vx / d;
    const double uy = angle * vy / d;
    target_.rotation = static_cast<float>(target_.rotation + ux);
    target_.overlook = static_cast<float>(target_.overlook + uy);
    accelSecond_[kRotation] = -2 * ux / (T * T);
    accelSecond_[kOverlook] = -2 * uy / (T * T);
    // Start half-way: the turn is at its fastest at once and comes to rest after T.
    startTime_ = now - duration32;
    duration32 *= 2;
    panMode_ = 1;
  } else {
    // At level 16 and scale 1 a pixel is 4 map units, so speed 1000 is 4 units per ms; slowing to
    // rest over 500 ms, the centre travels 4 * 500 / 2 = 1000 units.
    const double unitsPerPixel = std::pow(2.0, 18.0 - status.level) / dpiScale_;
    const double wx = speed * unitsPerPixel * vx / (d * 1000);
    const double wy = speed * unitsPerPixel * vy / (d * 1000);
    accelSecond_[kCenterX] = -wx / T;
    accelSecond_[kCenterY] = -wy / T;
    target_.centerX += wx * T / 2;
    target_.centerY += wy * T / 2;
    startTime_ = now;
    panMode_ = 0;
  }
  duration_ = duration32;
  curve_ = 0;
  running_ = 1;
  controller_->Update(kRenderRequest, kAnimationStart, static_cast<int>(startTime_ + duration_));
}

void CAnimation::Run(CMapStatus& status) {
  if (!running_ || controller_ == nullptr) return;
  const double t = static_cast<double>(_korva_vi::VSysTick() - startTime_);
  const double T = duration_;
  const double h = static_cast<double>(duration_ / 2);
  const double x = t / T;
  std::array<bool, kCount> covered{};

  if (t < T) {
    if (curve_) {
      // Fast at first, then slowing: half-way through the time, three quarters of the level change
      // is done.
      const double quadratic = 1 - (1 - x) * (1 - x);
      Set(status, kLevel, start_.level + (target_.level - start_.level) * quadratic);
      interpolator_.Init(start_.rotation, target_.rotation, T);
      Set(status, kRotation, start_.rotation + interpolator_.GetValue(t));
      covered[kLevel] = covered[kRotation] = true;
    }
    if (panMode_ == 0) {
      for (int q : {kCenterX, kCenterY, kOffsetX, kOffsetY}) {
        interpolator_.Init(Get(start_, q), Get(target_, q), T);
        Set(status, q, Get(start_, q) + interpolator_.GetValue(t));
        covered[q] = true;
      }
    }
    if (t < h) {
      for (int q = 0; q < kCount; ++q) {
        if (covered[q] || std::fabs(accelFirst_[q]) <= kEpsilon) continue;
        Set(status, q, Get(start_, q) + accelFirst_[q] * t * t / 2);
      }
    } else {
      const double s = t - h;
      for (int q = 0; q < kCount; ++q) {
        const double a1 = accelFirst_[q];
        const double a2 = accelSecond_[q];
        if (covered[q] || std::fabs(a2) <= kEpsilon) continue;
        double value;
        if (q == kLevel) {
          value = a2 == -a1 ? Get(start_, q) + a1 * h * h / 2 + a1 * h * s + a2 * s * s / 2
                            : Get(start_, q) + a1 * h * h / 2 - a1 * h * s + a2 * s * s / 2;
        } else {
          // Here -a2 * h is the speed at the midpoint. Between two statuses it equals the speed
          // gained in the first half; in a turning fling a1 is 0 and it is the starting speed.
          value = Get(start_, q) + a1 * h * h / 2 - a2 * h * s + a2 * s * s / 2;
        }
        Set(status, q, value);
      }
    }
    _korva_vi::vi_map::CVMsg::PostMessage(kStatusChanged, 1, 0, controller_);
    controller_->Update(kRenderRequest, kAnimationFrame, static_cast<int>(startTime_ + duration_));
  } else {
    for (int q = 0; q < kCount; ++q) Set(status, q, Get(target_, q));
    StopAnimation();
    controller_->Update(kRenderRequest, kAnimationEnd, 0);
  }

  const MapStatusLimits limits = controller_->GetMapStatusLimits();
  // Tested before Limit adjusts the status, so that a centre past the edge ends the animation. A
  // centre exactly on a bound carries on.
  if (status.centerX < limits.minX || status.centerX > limits.maxX ||
      status.centerY < limits.minY || status.centerY > limits.maxY) {
    StopAnimation();
    controller_->Update(kRenderRequest, kAnimationEnd, 0);
  }
  limits.Limit(status, controller_->GetMapControlMode() == 1 ? 1 : 0);
}

}  // namespace _korva_framework

// The animation that moves one controller's map status over time: from one
// status to another (an animated SetMapStatus), or as a fling after a pan or
// a rotate-and-tilt gesture. Times come from the engine tick source, so tests
// step them.
//
// Thread: the main thread. Starts come from the controller's status and drag
// operations and Run from its draw pass; the controller serialises them with
// its own locks, so the animation holds none.
#pragma once

#include <array>
#include <cstdint>

#include "engine/base/CVPoint.h"
#include "engine/render/status/CMapStatus.h"
#include "engine/render/status/Interpolator.h"

namespace _korva_framework {

class IVMapbaseInterface;

class CAnimation {
 public:
  // Binds the controller the animation asks for frames and limits. The
  // controller owns the animation and outlives it.
  void InitAnimation(IVMapbaseInterface* controller) { controller_ = controller; }

  // Map units per pixel are 2^(18 - level) divided by this (the screen's
  // density scale; 1 until the controller sets it). Values that are not
  // positive are ignored.
  void SetDpiScale(double scale) {
    if (scale > 0) dpiScale_ = scale;
  }

  // Status to status over `duration` ms (at least 100). A duration of 0
  // hands the target to the controller's SetMapStatus at once and starts
  // nothing.
  void StartAnimation(const CMapStatus& start, const CMapStatus& target, unsigned int duration);

  // A fling: the gesture's vector runs from p2 to p1, `speed` in pixels per
  // second. Mode 2 turns and tilts (starting at top speed, half-way through
  // its curve); every other mode pans.
  void StartAnimation(const CMapStatus& status, const _korva_vi::_VDPoint& p1,
                      const _korva_vi::_VDPoint& p2, double speed, unsigned int duration, int mode);

  // Writes the animated values of this moment into `status`, then keeps it
  // inside the controller's limits. Once per frame.
  void Run(CMapStatus& status);

  void StopAnimation();
  int IsRunning() const { return running_; }

 private:
  // The animated quantities, each with an acceleration per half.
  enum Quantity { kCenterX, kCenterY, kOffsetX, kOffsetY, kLevel, kRotation, kOverlook, kCount };
  static double Get(const CMapStatus& s, int q);
  static void Set(CMapStatus& s, int q, double value);

  IVMapbaseInterface* controller_ = nullptr;
  double dpiScale_ = 1;
  CMapStatus start_;
  CMapStatus target_;
  int running_ = 0;
  std::uint32_t startTime_ = 0;
  std::uint32_t duration_ = 0;
  std::array<double, kCount> accelFirst_{};
  std::array<double, kCount> accelSecond_{};
  int curve_ = 0;    // 1: level and rotation follow the closed-form curves
  int panMode_ = 0;  // 0: centre and offsets follow the closed-form curve
  AccelerationDecelerationInterpolator interpolator_;
};

}  // namespace _korva_framework

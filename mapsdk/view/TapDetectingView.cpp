/*
 * Turns raw touches into map gestures and reports them to a delegate. Two-finger gestures run
 * through mode_: 0 undecided, 1 zoom, 2 rotation, 3 tilt, 4 fingers moving oppositely, not yet
 * resolved into zoom or rotation. touchesBegan records the starting points and span, touchesMoved
 * picks the mode and sends steps, and touchesEnded reports the end and resets. multipleTouches_
 * stays set from the second finger until all fingers lift or the touch is cancelled, which keeps
 * one-finger handling out of the tail of a two-finger gesture.
 */
#include "mapsdk/view/TapDetectingView.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "engine/base/tick_source.h"
#include "mapsdk/view/MapView.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"

using korva::ui::Point;
using korva::ui::Touch;
using korva::ui::TouchList;
using Method = TapDetectingViewDelegateMethod;

namespace {

// Two fingers that moved further than this (root of both squared distances,
// points) are no two-finger tap.
constexpr double kTwoFingerTapSlop = 5;
// A lifted finger is a fling when it moved more than this many points...
constexpr double kFlingDistance = 20;
// ...faster than this many points a second.
constexpr double kFlingSpeed = 1000;
// A twist of more than this many degrees (fingers moving the same way
// vertically) selects rotation.
constexpr double kRotateSelect = 10;
// Zoom steps (1/10000 of a level) that decide a zoom, and that still count
// as no zoom for a tilt.
constexpr int kZoomSelect = 3001;
// With fingers starting 100 points apart, 103 points reads as 426 steps and still allows a tilt,
// 110 reads as 1375 and decides nothing, and 124 reads as 3103 and selects zoom.
constexpr int kTiltZoomSlack = 500;
// A twist this small still counts as none for a tilt.
constexpr double kTiltTwistSlack = 1;
// Fingers moving apart vertically turn the map only from this many degrees
// in one event.
constexpr int kOppositeRotate = 26;
// The gesture engine takes rotation steps up to this size.
constexpr int kEngineRotateLimit = 19;
// A tilt step upwards that would leave the map flatter than this snaps it
// flat; a map tilted beyond the other limit tilts no further down.
constexpr double kTiltSnap = -20;
constexpr double kTiltFloor = -45;

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// A double truncated to int, saturating; NaN gives 0.
int truncInt(double value) {
  // The range checks must precede the cast: converting NaN or an out-of-range double to int is
  // undefined behaviour.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (value <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

}  // namespace

TapDetectingView::TapDetectingView(korva::ui::Rect frame) : korva::ui::View(frame) {}

std::shared_ptr<TapDetectingView> TapDetectingView::create(korva::ui::Rect frame) {
  // Shared ownership is needed from the start: the weak pointer below and shared_from_this in
  // touchesEnded both depend on it.
  std::shared_ptr<TapDetectingView> view(new TapDetectingView(frame));
  view->setUserInteractionEnabled(true);
  view->setMultipleTouchEnabled(true);
  view->retinaScreenScale_ = static_cast<std::uint64_t>(QRSDKDeviceInfo::retinaScreenScale());
  // The view owns the recognizer, so a strong capture in its callback would form a cycle and the
  // view would never be destroyed.
  std::weak_ptr<TapDetectingView> weak = view;
  view->longPress_ = std::make_shared<korva::ui::LongPressGestureRecognizer>(
      [weak](korva::ui::GestureRecognizer& recognizer) {
        if (auto self = weak.lock()) self->handleLongPress(recognizer);
      });
  view->longPress_->minimumPressDuration = kLongPressDuration;
  view->longPress_->numberOfTouchesRequired = 1;
  // Touches keep reaching the view after a long press is recognised, so touchesEnded still runs;
  // fireLongPressTimer_ then suppresses the normal press.
  view->longPress_->setCancelsTouchesInView(false);
  view->addGestureRecognizer(view->longPress_);
  return view;
}

TapDetectingView::~TapDetectingView() {
  cancelSingleTap();
  // A copy, because removing recognizers changes the view's own list during the loop.
  const auto recognizers = gestureRecognizers();
  for (const auto& recognizer : recognizers) removeGestureRecognizer(recognizer.get());
}

std::shared_ptr<TapDetectingViewDelegate> TapDetectingView::delegateFor(Method method) const {
  // Gives null both without a delegate and for a method it does not implement, so callers need one
  // check. The returned pointer keeps the delegate alive during the call.
  auto d = delegate();
  return d && d->respondsTo(method) ? d : nullptr;
}

// ---- Touches ------------------------------------------------------------------------

void TapDetectingView::touchesBegan(const TouchList& /*touches*/, const korva::ui::Event& event) {
  // A new touch within the delay drops the pending single tap, so a double tap is not also
  // reported as a single one.
  cancelSingleTap();
  const TouchList& all = event.allTouches();
  if (all.size() > 1) multipleTouches_ = true;
  if (all.size() > 2) twoFingerTapIsPossible_ = false;
  if (all.size() == 1) {
    const Touch& touch = *all.front();
    tapLocation_ = touch.locationInView(this);
    fireLongPressTimer_ = false;
    handleForceTouch(touch);
    handleBeginTouchPoint();
    filingStart_ = _korva_vi::VSysTick();
    filingPointStart_ = tapLocation_;
  } else if (all.size() == 2) {
    // Must run before the fields below are filled, as it zeroes length_ and the centre offsets. It
    // also clears filingStart_, so a second finger ends the chance of a fling.
    resetParas();
    firstPoint_ = all[0]->locationInView(this);
    secondPoint_ = all[1]->locationInView(this);
    const Point mid{static_cast<float>((firstPoint_.x + secondPoint_.x) / 2),
                    static_cast<float>((firstPoint_.y + secondPoint_.y) / 2)};
    // Offsets are measured from the view's centre in scaled pixels: in a view 400 points wide at
    // scale 2, a midpoint at x = 250 gives (250 - 200) * 2 = 100.
    const double scale = static_cast<double>(retinaScreenScale_);
    centerPointOffsetX_ = static_cast<float>((mid.x - bounds().width() / 2) * scale);
    centerPointOffsetY_ = static_cast<float>((mid.y - bounds().height() / 2) * scale);
    if (auto map = mapView()) twoPointCenterGeo_ = map->scrPtToGeoPoint(mid);
    length_ = distance(firstPoint_, secondPoint_);
    handleDoubleBeginTouchPoint();
  }
  lookOverCount_ = 0;
}

void TapDetectingView::touchesMoved(const TouchList& /*touches*/, const korva::ui::Event& event) {
  const TouchList& all = event.allTouches();
  // The finger left over after a two-finger gesture does not pan, and does not overwrite the
  // tapLocation_ stored by the first lift of a two-finger tap.
  if (all.size() == 1 && !multipleTouches_) {
    const Touch& touch = *all.front();
    tapLocation_ = touch.locationInView(this);
    handleForceTouch(touch);
    if (!enterMoveEnable) return;
    handleMoveTouchPoint();
  }
  if (all.size() != 2) return;
  isTwoFingerMove_ = true;
  const Point p1 = all[0]->locationInView(this);
  const Point p2 = all[1]->locationInView(this);
  const Point f = firstPoint_, s = secondPoint_;
  if (twoFingerTapIsPossible_) {
    const double d1 = distance(f, p1), d2 = distance(s, p2);
    if (std::sqrt(d1 * d1 + d2 * d2) > kTwoFingerTapSlop) twoFingerTapIsPossible_ = false;
  }
  // The plain difference of the two directions, not brought into a half
  // turn: a twist across the ±180° direction reads as a large step.
  const double angle =
      (std::atan2(p2.y - p1.y, p2.x - p1.x) - std::atan2(s.y - f.y, s.x - f.x)) * 180 / 3.1416;
  // The span is compared with length_ from the start of the gesture, so zoom is a running total,
  // while angle is measured from firstPoint_ and secondPoint_, which move on after each accepted
  // step. A length_ of 0 makes the quotient infinite or NaN, and zoom is then 0.
  const double scale = distance(p1, p2) / length_;
  const int zoom = scale > 0 && std::isfinite(scale) ? truncInt(std::log2(scale) * 10000) : 0;

  if (mode_ == 0) {
    // The vertical directions of the two fingers sort the gesture: opposite ones lead to mode 4,
    // equal ones to rotation, zoom or tilt, tested in that order.
    const double dy1 = f.y - p1.y, dy2 = s.y - p2.y;
    if ((dy1 > 0 && dy2 < 0) || (dy1 < 0 && dy2 > 0)) {
      mode_ = 4;
      zoomOrRotate(p1, p2, angle, scale, zoom);
      return;
    }
    if ((dy1 > 0 && dy2 > 0) || (dy1 < 0 && dy2 < 0)) {
      // Counts events with both fingers moving the same way. Tilt needs an earlier one, so the
      // first such event can select rotation or zoom but not tilt.
      const int counted = lookOverCount_++;
      if (length_ == 0) {
        mode_ = 0;
        return;
      }
      if (std::fabs(angle) > kRotateSelect) {
        mode_ = 2;
        zoomOrRotate(p1, p2, angle, scale, zoom);
      } else if (scale > 0 && std::abs(zoom) >= kZoomSelect) {
        mode_ = 1;
        zoomOrRotate(p1, p2, angle, scale, zoom);
      } else if ((scale <= 0 || std::abs(zoom) <= kTiltZoomSlack) &&
                 std::fabs(angle) <= kTiltTwistSlack && counted >= 1) {
        mode_ = 3;
        overlookStep(p1, p2);
      } else {
        // Cleared while undecided, so lifting the fingers now counts as a plain end and not as the
        // end of a two-finger move.
        isTwoFingerMove_ = false;
      }
      return;
    }
    // A finger that did not move vertically decides nothing yet.
    isTwoFingerMove_ = false;
    return;
  }
  if (mode_ == 3)
    overlookStep(p1, p2);
  else
    zoomOrRotate(p1, p2, angle, scale, zoom);
}

void TapDetectingView::zoomOrRotate(Point p1, Point p2, double angle, double scale, int zoom) {
  // 0 means no two-finger start is on record, for example after one of three fingers lifted and
  // touchesEnded reset the state. Nothing can be measured until two fingers are put down again.
  if (length_ == 0) {
    mode_ = 0;
    return;
  }
  if (scale > 0 && (mode_ == 1 || (mode_ == 4 && std::abs(zoom) >= kZoomSelect))) {
    if (!enableZoom) {
      mode_ = 0;
      return;
    }
    if (auto map = mapView()) {
      // At a level limit the step is dropped before any report, and the reference points stay
      // where they were.
      if ((scale <= 1 && map->isCurrentMapMinLevel()) || (scale > 1 && map->isCurrentMapMaxLevel()))
        return;
    }
    addRegionWillChangeCallback();
    // Centring comes before the scale report, so the delegate receives its zoom step with the
    // fingers' centre already in the map status.
    if (enableChangeWithTouchPointCenter) centreOnFingers(nullptr);
    handleScale(zoom);
    mode_ = 1;
    firstPoint_ = p1;
    secondPoint_ = p2;
    return;
  }
  const int turn = truncInt(angle);
  if (turn != 0 && (mode_ == 2 || (mode_ == 4 && std::abs(turn) >= kOppositeRotate))) {
    if (!enterRotateEnable) return;
    addRegionWillChangeCallback();
    if (enableChangeWithTouchPointCenter) {
      // On this path the rotation goes straight into the engine's map status and the delegate gets
      // no rotation step.
      const double step = static_cast<double>(turn % 360);
      centreOnFingers(&step);
    } else {
      handleRoate(turn);
    }
    mode_ = 2;
    firstPoint_ = p1;
    secondPoint_ = p2;
    return;
  }
  // The reference points stay at the start while mode 4 is unresolved, so small twists add up over
  // several events until one of the thresholds is reached.
  if (mode_ == 4) return;
  firstPoint_ = p1;
  secondPoint_ = p2;
}

void TapDetectingView::centreOnFingers(const double* rotationStep) {
  auto map = mapView();
  IVMapbaseInterface* control = map ? map->controllerMapControl() : nullptr;
  if (control == nullptr) return;
  _korva_framework::CMapStatus status = control->GetMapStatus();
  // Pins the map point that lay between the fingers at touch-down to the screen position it had
  // then. The vertical offset changes sign because the view's y grows downwards.
  status.centerX = twoPointCenterGeo_.x;
  status.centerY = twoPointCenterGeo_.y;
  status.offsetX = centerPointOffsetX_;
  status.offsetY = -centerPointOffsetY_;
  // A larger step moves the centre but leaves the rotation alone; a twist from 179° to -179° reads
  // as -358 and is dropped here. Otherwise the result is brought into 0 to 360: rotation 5 with
  // step 10 gives -5, then 355.
  if (rotationStep != nullptr && std::fabs(*rotationStep) <= kEngineRotateLimit) {
    double rotation = std::fmod(static_cast<double>(status.rotation) - *rotationStep, 360.0);
    if (rotation < 0) rotation += 360;
    status.rotation = static_cast<float>(rotation);
  }
  control->SetMapStatus(status, 0, 300, 0);
}

void TapDetectingView::overlookStep(Point p1, Point p2) {
  if (!enterLookOverEnable) return;
  const Point oldMid{(firstPoint_.x + secondPoint_.x) / 2, (firstPoint_.y + secondPoint_.y) / 2};
  const Point newMid{(p1.x + p2.x) / 2, (p1.y + p2.y) / 2};
  // Positive when the fingers move up. The step is a third of the midpoint's whole path, sideways
  // movement included, and takes only its sign from dy.
  const double dy = oldMid.y - newMid.y;
  double v = 0;
  if (std::fabs(dy) >= 0.00001) v = std::copysign(distance(oldMid, newMid), dy);
  v /= 3;
  auto map = mapView();
  const double o = map ? map->getMapStatus().overlook : 0;
  const double n = o + v;
  // Overlook is 0 when flat and negative when tilted. From -25, moving up 30 points gives v = 10
  // and n = -15, above -20, so the step sent is +25 and the map goes flat. Moving down 30 points
  // gives n = -35 and a step of -10.
  if ((o > 0 && n > 0) || (o < kTiltFloor && n < kTiltFloor)) {
    // At a limit: no change.
  } else if (v > 0 && n > kTiltSnap) {
    handleOverLook(-o);
    addRegionWillChangeCallback();
  } else if (v != o) {
    handleOverLook(v);
    addRegionWillChangeCallback();
  }
  firstPoint_ = p1;
  secondPoint_ = p2;
}

void TapDetectingView::touchesEnded(const TouchList& touches, const korva::ui::Event& event) {
  if (touches.empty()) return;
  const std::size_t n = touches.size();
  const std::size_t t = event.allTouches().size();
  const Touch& touch = *touches.front();

  // Uses filingStart_, so it has to run before resetParas at the end. The tick is in milliseconds:
  // 60 points in 50 ms is 1200 points a second, a fling, reported as 2400 at scale 2. A slower or
  // shorter move ends as a plain touch.
  if (!multipleTouches_ && filingStart_ != 0) {
    tapLocation_ = touch.locationInView(this);
    const double d = distance(tapLocation_, filingPointStart_);
    const std::uint32_t elapsed = _korva_vi::VSysTick() - filingStart_;
    const double speed = elapsed != 0 ? d * 1000 / elapsed : 0;
    if (d > kFlingDistance && elapsed != 0 && speed > kFlingSpeed) {
      speed_ = truncInt(retinaScreenScale_ >= 2 ? speed * static_cast<double>(retinaScreenScale_)
                                                : speed);
      handleFiling();
    } else {
      handleEndTouchPoint();
    }
    // The following branches cover lifts after several touches. The double end is reported only if
    // the matching double move was, whether both fingers lift in one event or one after the other;
    // in the latter case isSecondFingerEnd_ marks the first lift.
    handleForceTouch(touch);
  } else if (n == 2 && !twoFingerTapIsPossible_) {
    if (isTwoFingerMove_ && isAlreadyCallregionWillChange_) handleDoubleEndTouchPoint();
    isAlreadyCallregionWillChange_ = false;
  } else if (!isTwoFingerMove_ || twoFingerTapIsPossible_) {
    handleEndTouchPoint();
  } else if (isSecondFingerEnd_ && isAlreadyCallregionWillChange_) {
    handleDoubleEndTouchPoint();
    isTwoFingerMove_ = false;
    isSecondFingerEnd_ = false;
    isAlreadyCallregionWillChange_ = false;
  } else {
    isSecondFingerEnd_ = true;
  }

  if (!multipleTouches_) {
    tapLocation_ = touch.locationInView(this);
    switch (touch.tapCount()) {
      case 1: {
        std::weak_ptr<TapDetectingView> weak =
            std::static_pointer_cast<TapDetectingView>(shared_from_this());
        // Waits for a possible second tap. The weak capture lets the view be destroyed meanwhile,
        // and the location is read from tapLocation_ when the timer fires.
        singleTap_ = korva::RunLoop::main()->performAfter(kSingleTapDelay, [weak] {
          if (auto self = weak.lock()) {
            self->singleTap_.reset();
            self->handleSingleTap();
          }
        });
        break;
      }
      case 2:
        if (!enableZoomWithTap) {
          resetParas();
          return;
        }
        handleDoubleTap();
        break;
      default:
        // Reached for a tap count of 0 or of 3 and more.
        if (!fireLongPressTimer_) handleNormalPress();
        break;
    }
  } else if (twoFingerTapIsPossible_) {
    if (n == 2 && t == 2) {
      if (touches[0]->tapCount() == 1 && touches[1]->tapCount() == 1) {
        const Point a = touches[0]->locationInView(this), b = touches[1]->locationInView(this);
        tapLocation_ = {(a.x + b.x) / 2, (a.y + b.y) / 2};
        handleTwoFingerTap();
      }
    } else if (n == 1 && t != 1) {
      if (touch.tapCount() == 1)
        tapLocation_ = touch.locationInView(this);
      else
        twoFingerTapIsPossible_ = false;
    } else if (n == 1 && t == 1) {
      if (touch.tapCount() == 1) {
        const Point here = touch.locationInView(this);
        tapLocation_ = {(tapLocation_.x + here.x) / 2, (tapLocation_.y + here.y) / 2};
        handleTwoFingerTap();
      }
    }
  }
  // True once every finger is up; only then may the next touch count as a one-finger gesture or a
  // two-finger tap again.
  if (n == t) {
    twoFingerTapIsPossible_ = true;
    multipleTouches_ = false;
  }
  resetParas();
}

void TapDetectingView::touchesCancelled(const TouchList& /*touches*/,
                                        const korva::ui::Event& /*event*/) {
  // Restores the flags that touchesEnded would have restored, without any report to the delegate.
  twoFingerTapIsPossible_ = true;
  multipleTouches_ = false;
}

void TapDetectingView::handleLongPress(korva::ui::GestureRecognizer& recognizer) {
  // The recognizer also calls back for later states; acting on the first alone gives one report
  // for each press.
  if (recognizer.state() != korva::ui::GestureState::Began) return;
  fireLongPressTimer_ = true;
  if (auto d = delegateFor(Method::gotLongPress))
    d->tapDetectingViewGotLongPress(*this, tapLocation_);
}

void TapDetectingView::cancelSingleTap() {
  if (singleTap_) singleTap_->invalidate();
  singleTap_.reset();
}

void TapDetectingView::resetParas() {
  mode_ = 0;
  length_ = 0;
  filingStart_ = 0;
  lookOverCount_ = 0;
  centerPointOffsetX_ = 0;
  centerPointOffsetY_ = 0;
}

void TapDetectingView::addRegionWillChangeCallback() {
  // Lets the double move report through once per two-finger gesture, ahead of the first zoom or
  // rotation step; touchesEnded clears the flag after the matching double end.
  if (!isTwoFingerMove_ || isAlreadyCallregionWillChange_) return;
  handleDoubleMoveTouchPoint();
  isAlreadyCallregionWillChange_ = true;
}

// ---- Reports ---------------------------------------------------------------------------

void TapDetectingView::handleBeginTouchPoint() {
  if (auto d = delegateFor(Method::beginTouchPoint))
    d->tapDetectingViewBeginTouchPoint(*this, tapLocation_);
}

void TapDetectingView::handleMoveTouchPoint() {
  // enableGesture gates moves, flings, double and two-finger taps, and the tilt, rotation and
  // scale steps. Begin, end, single tap and press reports go out regardless.
  if (!enableGesture) return;
  if (auto d = delegateFor(Method::moveTouchPoint))
    d->tapDetectingViewMoveTouchPoint(*this, tapLocation_);
}

void TapDetectingView::handleEndTouchPoint() {
  if (auto d = delegateFor(Method::endTouchPoint))
    d->tapDetectingViewEndTouchPoint(*this, tapLocation_);
}

void TapDetectingView::handleFiling() {
  if (!enterMoveEnable || !enableGesture) return;
  // A finger that leaves through the top edge has a negative y, which is raised to 0.
  const Point at{tapLocation_.x, std::max(0.0, tapLocation_.y)};
  if (auto d = delegateFor(Method::flying)) d->tapDetectingViewFlying(*this, at, speed_);
}

void TapDetectingView::handleSingleTap() {
  if (auto d = delegateFor(Method::gotSingleTapAtPoint))
    d->tapDetectingViewGotSingleTapAtPoint(*this, tapLocation_);
}

void TapDetectingView::handleDoubleTap() {
  if (!enableGesture) return;
  if (auto d = delegateFor(Method::gotDoubleTapAtPoint))
    d->tapDetectingViewGotDoubleTapAtPoint(*this, tapLocation_);
}

void TapDetectingView::handleTwoFingerTap() {
  if (!enableZoomWithTap || !enableGesture) {
    resetParas();
    return;
  }
  if (auto d = delegateFor(Method::gotTwoFingerTapAtPoint))
    d->tapDetectingViewGotTwoFingerTapAtPoint(*this, tapLocation_);
}

void TapDetectingView::handleNormalPress() {
  if (auto d = delegateFor(Method::gotNormalPress))
    d->tapDetectingViewGotNormalPress(*this, tapLocation_);
}

void TapDetectingView::handleForceTouch(const Touch& touch) {
  if (!forceTouchEnable) return;
  // Both values are above 0 when the delegate is called, so it can divide one by the other.
  if (!(touch.force() > 0 && touch.maximumPossibleForce() > 0)) return;
  if (auto d = delegateFor(Method::forceTouch)) d->tapDetectingViewForceTouch(*this, touch);
}

void TapDetectingView::handleDoubleBeginTouchPoint() {
  // Two-finger touches do not update tapLocation_ here, so the position passed is the last one
  // recorded, not the midpoint.
  if (auto d = delegateFor(Method::doubleBeginTouchPoint))
    d->tapDetectingViewDoubleBeginTouchPoint(*this, tapLocation_);
}

void TapDetectingView::handleDoubleMoveTouchPoint() {
  if (auto d = delegateFor(Method::doubleMoveTouchPoint))
    d->tapDetectingViewDoubleMoveTouchPoint(*this, tapLocation_);
}

void TapDetectingView::handleDoubleEndTouchPoint() {
  if (auto d = delegateFor(Method::doubleEndTouchPoint))
    d->tapDetectingViewDoubleEndTouchPoint(*this, tapLocation_);
}

void TapDetectingView::handleOverLook(double value) {
  if (!enableGesture) return;
  // Steps reach the delegate as whole numbers cut towards zero: a midpoint moved up 10 points
  // gives 3.33 and is sent as 3.
  if (auto d = delegateFor(Method::overlook)) d->tapDetectingViewOverlook(*this, truncInt(value));
}

void TapDetectingView::handleRoate(double value) {
  if (!enableGesture) return;
  if (auto d = delegateFor(Method::roate)) d->tapDetectingViewRoate(*this, truncInt(value));
}

void TapDetectingView::handleScale(double value) {
  if (!enableGesture) return;
  if (auto d = delegateFor(Method::scale)) d->tapDetectingViewScale(*this, truncInt(value));
}

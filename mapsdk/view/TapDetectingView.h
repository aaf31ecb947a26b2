// The transparent view on top of every internal map view that receives the
// map's touches and turns them into map gestures: touch down, drag, fling,
// single, double and two-finger taps, long press, force touch, and the
// two-finger zoom, rotation and tilt. It reports each to its delegate (the
// internal map view), which turns them into gesture messages for its
// controller. Switches turn the gesture kinds on and off; a switch that is
// off stops only its own reports.
//
// Points are in the view's points. Two touches keep the event's order, the
// order they began in, which the view layer keeps the same in every event.
// Times come from the engine's tick source (the platform clock); the single
// tap waits 0.35 s on the main run loop, cancelled by the next touch down.
//
// Also the parent of the annotation views. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "mapsdk/view/QRVGeometry.h"
#include "platform/base/run_loop.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/touch.h"
#include "platform/ui/view.h"

class MapView;
class TapDetectingView;

// The methods of TapDetectingViewDelegate, for its implements query.
enum class TapDetectingViewDelegateMethod {
  beginTouchPoint,
  moveTouchPoint,
  endTouchPoint,
  flying,
  gotSingleTapAtPoint,
  gotDoubleTapAtPoint,
  gotTwoFingerTapAtPoint,
  gotLongPress,
  gotNormalPress,
  forceTouch,
  doubleBeginTouchPoint,
  doubleMoveTouchPoint,
  doubleEndTouchPoint,
  overlook,
  roate,
  scale,
};

// What the touch view reports. Every method is optional: the view sends one
// only when its delegate answers respondsTo for it.
class TapDetectingViewDelegate {
 public:
  virtual ~TapDetectingViewDelegate() = default;
  virtual bool respondsTo(TapDetectingViewDelegateMethod) const { return false; }

  // One finger touched down, dragged, or ended without a fling.
  virtual void tapDetectingViewBeginTouchPoint(TapDetectingView&, korva::ui::Point) {}
  virtual void tapDetectingViewMoveTouchPoint(TapDetectingView&, korva::ui::Point) {}
  virtual void tapDetectingViewEndTouchPoint(TapDetectingView&, korva::ui::Point) {}
  // A fling from the point at `speed` (pixels a second).
  virtual void tapDetectingViewFlying(TapDetectingView&, korva::ui::Point, int /*speed*/) {}
  virtual void tapDetectingViewGotSingleTapAtPoint(TapDetectingView&, korva::ui::Point) {}
  virtual void tapDetectingViewGotDoubleTapAtPoint(TapDetectingView&, korva::ui::Point) {}
  virtual void tapDetectingViewGotTwoFingerTapAtPoint(TapDetectingView&, korva::ui::Point) {}
  virtual void tapDetectingViewGotLongPress(TapDetectingView&, korva::ui::Point) {}
  // A touch that was neither a tap nor a double tap.
  virtual void tapDetectingViewGotNormalPress(TapDetectingView&, korva::ui::Point) {}
  virtual void tapDetectingViewForceTouch(TapDetectingView&, const korva::ui::Touch&) {}
  // The second finger touched down; a two-finger change of the map started
  // (once a gesture); that change ended.
  virtual void tapDetectingViewDoubleBeginTouchPoint(TapDetectingView&, korva::ui::Point) {}
  virtual void tapDetectingViewDoubleMoveTouchPoint(TapDetectingView&, korva::ui::Point) {}
  virtual void tapDetectingViewDoubleEndTouchPoint(TapDetectingView&, korva::ui::Point) {}
  // Steps: overlook and rotation in degrees, zoom in 1/10000 of a level
  // relative to the gesture's start.
  virtual void tapDetectingViewOverlook(TapDetectingView&, int /*step*/) {}
  virtual void tapDetectingViewRoate(TapDetectingView&, int /*step*/) {}
  virtual void tapDetectingViewScale(TapDetectingView&, int /*step*/) {}
};

class TapDetectingView final : public korva::ui::View {
 public:
  // Seconds a lone tap waits for a second one before it is reported.
  static constexpr korva::Duration kSingleTapDelay = std::chrono::milliseconds(350);
  // Seconds a finger is held before the long press is reported.
  static constexpr double kLongPressDuration = 1.0;

  // Made shared, since its long-press recogniser refers back to it.
  static std::shared_ptr<TapDetectingView> create(korva::ui::Rect frame);
  // Removes its recognisers and cancels a waiting single tap.
  ~TapDetectingView() override;
  TapDetectingView(const TapDetectingView&) = delete;
  TapDetectingView& operator=(const TapDetectingView&) = delete;

  void touchesBegan(const korva::ui::TouchList& touches, const korva::ui::Event& event) override;
  void touchesMoved(const korva::ui::TouchList& touches, const korva::ui::Event& event) override;
  void touchesEnded(const korva::ui::TouchList& touches, const korva::ui::Event& event) override;
  void touchesCancelled(const korva::ui::TouchList& touches,
                        const korva::ui::Event& event) override;
  void handleLongPress(korva::ui::GestureRecognizer& recognizer);

  std::shared_ptr<TapDetectingViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<TapDetectingViewDelegate>& delegate) {
    delegate_ = delegate;
  }
  std::shared_ptr<MapView> mapView() const { return mapView_.lock(); }
  void setMapView(const std::shared_ptr<MapView>& view) { mapView_ = view; }

  // -- Switches (all on but the last two at creation).
  bool enableGesture = true;                      // every gesture that changes the map
  bool enableZoom = true;                         // pinch zoom
  bool enableZoomWithTap = true;                  // double-tap and two-finger-tap zoom
  bool enterLookOverEnable = true;                // tilt
  bool enterRotateEnable = true;                  // rotation
  bool enterMoveEnable = true;                    // drag and fling
  bool forceTouchEnable = false;                  // force touch
  bool enableChangeWithTouchPointCenter = false;  // zoom and turn about the fingers

  // -- State, for the map view and tests.
  korva::ui::Point tapLocation() const { return tapLocation_; }
  // 0 undecided, 1 zoom, 2 rotate, 3 tilt, 4 opposite vertical moves.
  int mode() const { return mode_; }
  bool multipleTouches() const { return multipleTouches_; }
  bool twoFingerTapIsPossible() const { return twoFingerTapIsPossible_; }
  const std::shared_ptr<korva::ui::LongPressGestureRecognizer>& longPressRecognizer() const {
    return longPress_;
  }

 private:
  explicit TapDetectingView(korva::ui::Rect frame);

  // -- Reports, each behind its switches.
  void handleBeginTouchPoint();
  void handleMoveTouchPoint();
  void handleEndTouchPoint();
  void handleFiling();
  void handleSingleTap();
  void handleDoubleTap();
  void handleTwoFingerTap();
  void handleNormalPress();
  void handleForceTouch(const korva::ui::Touch& touch);
  void handleDoubleBeginTouchPoint();
  void handleDoubleMoveTouchPoint();
  void handleDoubleEndTouchPoint();
  void handleOverLook(double value);
  void handleRoate(double value);
  void handleScale(double value);

  void resetParas();
  void addRegionWillChangeCallback();
  void cancelSingleTap();
  // The two-finger steps of a move, with the fingers' new places.
  void zoomOrRotate(korva::ui::Point p1, korva::ui::Point p2, double angle, double scale, int zoom);
  void overlookStep(korva::ui::Point p1, korva::ui::Point p2);
  // The engine status centred where the fingers started, with `rotation`
  // applied when given, set at once.
  void centreOnFingers(const double* rotation);
  std::shared_ptr<TapDetectingViewDelegate> delegateFor(TapDetectingViewDelegateMethod m) const;

  std::weak_ptr<TapDetectingViewDelegate> delegate_;
  std::weak_ptr<MapView> mapView_;
  std::shared_ptr<korva::ui::LongPressGestureRecognizer> longPress_;
  std::shared_ptr<korva::Timer> singleTap_;

  korva::ui::Point tapLocation_;
  bool multipleTouches_ = false;
  bool twoFingerTapIsPossible_ = true;
  bool fireLongPressTimer_ = false;
  std::uint32_t filingStart_ = 0;
  korva::ui::Point filingPointStart_;
  int speed_ = 0;
  korva::ui::Point firstPoint_;
  korva::ui::Point secondPoint_;
  double length_ = 0;
  QRPoint twoPointCenterGeo_;
  float centerPointOffsetX_ = 0;
  float centerPointOffsetY_ = 0;
  int mode_ = 0;
  int lookOverCount_ = 0;
  bool isTwoFingerMove_ = false;
  bool isSecondFingerEnd_ = false;
  bool isAlreadyCallregionWillChange_ = false;
  std::uint64_t retinaScreenScale_ = 1;
};

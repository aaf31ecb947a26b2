// Touches and touch events, and the responder chain they travel along.
//
// Whoever produces touches (a test, the in-process driver, the window) makes
// Touch objects, sets their phase and window location, gathers every finger
// that is down into one Event and hands it to Window::sendEvent, which fills
// in the hit view, tap count and time stamp and delivers it. A touch object
// lives from its Began phase to its Ended or Cancelled phase. Main thread.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/geometry.h"

namespace korva::ui {

class View;
class Window;
class GestureRecognizer;
class Event;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

class Touch {
 public:
  Touch() = default;
  Touch(const Touch&) = delete;
  Touch& operator=(const Touch&) = delete;

  // -- Set by the producer before each sendEvent.
  void setPhase(TouchPhase phase) { phase_ = phase; }
  // Where the finger is, in the window's coordinates.
  void setLocationInWindow(Point p);
  // Force and the largest force the device could report (0, 0: no force).
  void setForce(double force, double maximumPossibleForce) {
    force_ = force;
    maximumPossibleForce_ = maximumPossibleForce;
  }

  // -- Read by responders and recognisers.
  TouchPhase phase() const { return phase_; }
  // The location in `view`'s coordinates; null means the window's.
  Point locationInView(const View* view) const;
  Point previousLocationInView(const View* view) const;
  // Taps in a row at about the same place (see Window::sendEvent).
  int tapCount() const { return tapCount_; }
  // Seconds of the process clock when the touch last changed.
  double timestamp() const { return timestamp_; }
  double force() const { return force_; }
  double maximumPossibleForce() const { return maximumPossibleForce_; }
  // The view hit when the touch began (null once that view is gone).
  std::shared_ptr<View> view() const { return view_.lock(); }
  Window* window() const { return window_; }
  const std::vector<std::weak_ptr<GestureRecognizer>>& gestureRecognizers() const {
    return recognizers_;
  }

 private:
  friend class Window;
  TouchPhase phase_ = TouchPhase::Began;
  Point location_;
  Point previous_;
  bool located_ = false;
  int tapCount_ = 0;
  double timestamp_ = 0;
  double force_ = 0;
  double maximumPossibleForce_ = 0;
  std::weak_ptr<View> view_;
  Window* window_ = nullptr;
  std::vector<std::weak_ptr<GestureRecognizer>> recognizers_;
  bool cancelledForView_ = false;  // a recogniser took it: the view saw Cancelled
};

using TouchList = std::vector<std::shared_ptr<Touch>>;

// All touches that are down, in one fixed order (the order they began).
class Event {
 public:
  Event() = default;
  explicit Event(TouchList touches) : touches_(std::move(touches)) {}

  void add(std::shared_ptr<Touch> touch) { touches_.push_back(std::move(touch)); }
  const TouchList& allTouches() const { return touches_; }
  // The touches whose hit view is `view`, in the event's order.
  TouchList touchesForView(const View* view) const;
  // The touches a recogniser is tracking, in the event's order.
  TouchList touchesForGestureRecognizer(const GestureRecognizer* recognizer) const;
  double timestamp() const { return timestamp_; }

 private:
  friend class Window;
  TouchList touches_;
  double timestamp_ = 0;
};

// Something that handles touches. The default handlers pass the touches on to
// the next responder, so a view without handlers lets its controller, its
// superview, and in the end the application see them.
class Responder {
 public:
  virtual ~Responder() = default;

  virtual Responder* nextResponder() const { return nullptr; }

  virtual void touchesBegan(const TouchList& touches, const Event& event);
  virtual void touchesMoved(const TouchList& touches, const Event& event);
  virtual void touchesEnded(const TouchList& touches, const Event& event);
  virtual void touchesCancelled(const TouchList& touches, const Event& event);
};

}  // namespace korva::ui

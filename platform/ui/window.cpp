/*
 * Routes touches from one entry point to gesture recognisers and then to views, and gives
 * responders their default of passing a touch along the chain. sendEvent fixes the hit view and
 * recognisers of a new touch, then runs both deliveries. A recogniser that wins calls back through
 * gestureRecognizerWon, which can cut the views off in the middle of that delivery. The steps are
 * linked by state kept in the touches (phase, view, recognisers, cancelled flag) and by
 * delivering_ and lastTap_ in the window. The window also hosts a root controller's view and tells
 * that controller when it has appeared.
 */
#include "platform/ui/window.h"

#include <algorithm>
#include <cmath>

#include "platform/base/log.h"
#include "platform/ui/application.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/view_controller.h"

namespace korva::ui {
namespace {

constexpr Duration kMultiTapInterval = std::chrono::milliseconds(350);
constexpr double kMultiTapDistance = 20;

double seconds(TimePoint t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// A stationary touch calls nothing: it is in the event only so that handlers can see the finger is
// still down.
void deliver(Responder& responder, TouchPhase phase, const TouchList& touches, const Event& event) {
  switch (phase) {
    case TouchPhase::Began: responder.touchesBegan(touches, event); break;
    case TouchPhase::Moved: responder.touchesMoved(touches, event); break;
    case TouchPhase::Ended: responder.touchesEnded(touches, event); break;
    case TouchPhase::Cancelled: responder.touchesCancelled(touches, event); break;
    case TouchPhase::Stationary: break;
  }
}

}  // namespace

// ---- Touch, Event, Responder ------------------------------------------------

void Touch::setLocationInWindow(Point p) {
  // The first location also becomes the previous one, so a new touch shows no movement. Set to
  // (10, 10) and then (14, 10), it reports a move of 4.
  previous_ = located_ ? location_ : p;
  location_ = p;
  located_ = true;
}

// Locations are stored in window coordinates, which is what a null view gets back; a null source
// in the conversion stands for the window.
Point Touch::locationInView(const View* view) const {
  if (!view) return location_;
  return view->convertPointFromView(location_, nullptr);
}

Point Touch::previousLocationInView(const View* view) const {
  if (!view) return previous_;
  return view->convertPointFromView(previous_, nullptr);
}

TouchList Event::touchesForView(const View* view) const {
  TouchList out;
  for (const auto& t : touches_)
    if (t->view().get() == view) out.push_back(t);
  return out;
}

// Asks the recogniser what it tracks now, not the touch's own list, which is fixed when the touch
// begins.
TouchList Event::touchesForGestureRecognizer(const GestureRecognizer* recognizer) const {
  TouchList out;
  for (const auto& t : touches_)
    if (recognizer->isTracking(t.get())) out.push_back(t);
  return out;
}

// The four defaults hand the touch on unchanged. An override that does not call its base ends the
// chain there.
void Responder::touchesBegan(const TouchList& touches, const Event& event) {
  if (Responder* next = nextResponder()) next->touchesBegan(touches, event);
}
void Responder::touchesMoved(const TouchList& touches, const Event& event) {
  if (Responder* next = nextResponder()) next->touchesMoved(touches, event);
}
void Responder::touchesEnded(const TouchList& touches, const Event& event) {
  if (Responder* next = nextResponder()) next->touchesEnded(touches, event);
}
void Responder::touchesCancelled(const TouchList& touches, const Event& event) {
  if (Responder* next = nextResponder()) next->touchesCancelled(touches, event);
}

// ---- Window -----------------------------------------------------------------

Window::Window(Rect frame) : View(frame) { setWindowRecursive(this); }

Window::~Window() = default;

void Window::makeKeyAndVisible() {
  if (!requireMainThread("Window::makeKeyAndVisible")) return;
  setHidden(false);
  // Empty when no shared_ptr owns the window. It has been unhidden by then, but it does not become
  // key and its root is not told to appear.
  auto self = std::static_pointer_cast<Window>(weak_from_this().lock());
  if (!self) {
    log::error("ui", "a key window must be owned by a shared_ptr");
    return;
  }
  Application::shared().setKeyWindow(self);
  if (root_ && !rootAppeared_) {
    // Set before the callbacks, so a callback that makes the window key again does not repeat
    // them.
    rootAppeared_ = true;
    root_->appear(false, false);
    root_->appear(false, true);
  }
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  if (!requireMainThread("Window::setRootViewController")) return;
  // The loaded check keeps view() from loading the old screen just to remove it.
  if (root_ && root_->isViewLoaded()) root_->view()->removeFromSuperview();
  root_ = std::move(controller);
  // The new root gets its appearance callbacks from the next makeKeyAndVisible, not from here.
  rootAppeared_ = false;
  if (!root_) return;
  auto& view = root_->view();
  view->setFrame(bounds());
  view->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
  // Index 0 puts the screen behind subviews the window already has.
  insertSubview(view, 0);
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow().get() == this; }

Responder* Window::nextResponder() const { return &Application::shared(); }

void Window::sendEvent(Event& event) {
  if (!requireMainThread("Window::sendEvent")) return;
  // Layout comes first so that the hit test sees current frames.
  layoutIfNeeded();
  const TimePoint now = Clock::now();
  event.timestamp_ = seconds(now);
  for (const auto& touch : event.allTouches()) {
    if (touch->phase_ == TouchPhase::Stationary) continue;
    touch->timestamp_ = seconds(now);
    // Only a touch's first Began gets past here. Its view, tap count and recognisers then stay the
    // same for the whole sequence, even when the finger leaves the view.
    if (touch->phase_ != TouchPhase::Began || touch->window_) continue;
    touch->window_ = this;
    if (!touch->located_) touch->setLocationInWindow({});
    const Point at = touch->location_;
    std::shared_ptr<View> hit = hitTest(at, &event);
    touch->view_ = hit;
    // Both limits are inclusive. After a tap that ended at (100, 100), a touch 0.2 s later at
    // (112, 116) is exactly 20 points away and counts as the second tap.
    const bool again =
        lastTap_ && now - lastTap_->ended <= kMultiTapInterval &&
        std::hypot(at.x - lastTap_->location.x, at.y - lastTap_->location.y) <= kMultiTapDistance;
    touch->tapCount_ = again ? lastTap_->count + 1 : 1;
    // The recognisers of the hit view and its ancestors, deepest first.
    for (View* v = hit.get(); v; v = v->superview())
      for (const auto& r : v->gestureRecognizers())
        if (r->isEnabled()) touch->recognizers_.push_back(r);
  }

  // Saved and put back below, so an event sent from inside a handler leaves the outer delivery's
  // pointer intact.
  const Event* outer = delivering_;
  delivering_ = &event;
  // Recognisers first, one phase at a time, deepest first.
  std::vector<std::shared_ptr<GestureRecognizer>> involved;
  // Strong references keep a recogniser alive until the reset below, even if a handler removes it
  // from its view. One shared by several touches is listed once.
  for (const auto& touch : event.allTouches())
    for (const auto& weak : touch->recognizers_)
      if (auto r = weak.lock();
          r && std::find(involved.begin(), involved.end(), r) == involved.end())
        involved.push_back(r);
  for (TouchPhase phase :
       {TouchPhase::Began, TouchPhase::Moved, TouchPhase::Ended, TouchPhase::Cancelled}) {
    for (const auto& r : involved) {
      TouchList mine;
      for (const auto& touch : event.allTouches()) {
        if (touch->phase_ != phase) continue;
        const bool listed = std::any_of(touch->recognizers_.begin(), touch->recognizers_.end(),
                                        [&](const auto& w) { return w.lock() == r; });
        if (listed) mine.push_back(touch);
      }
      if (!mine.empty()) r->handleTouches(phase, mine, event);
    }
  }
  // Then the views, grouped by hit view in the event's order.
  for (TouchPhase phase :
       {TouchPhase::Began, TouchPhase::Moved, TouchPhase::Ended, TouchPhase::Cancelled}) {
    // Built only after the recognisers have run, and anew for each phase, so touches cancelled by
    // a win up to now are left out.
    TouchList touches;
    for (const auto& touch : event.allTouches())
      if (touch->phase_ == phase && !touch->cancelledForView_) touches.push_back(touch);
    deliverToViews(phase, touches, event);
  }
  delivering_ = outer;

  // Sequences that ended: tap bookkeeping and recogniser reset.
  for (const auto& touch : event.allTouches()) {
    if (touch->phase_ == TouchPhase::Ended) {
      lastTap_ = LastTap{now, touch->location_, touch->tapCount_};
    } else if (touch->phase_ == TouchPhase::Cancelled) {
      // A cancelled touch breaks a run of taps: the next one counts as 1.
      lastTap_.reset();
    }
  }
  for (const auto& r : involved) {
    const TouchList tracked = event.touchesForGestureRecognizer(r.get());
    // Also true for an empty list, so a recogniser that tracks nothing any more is reset too.
    const bool allDone = std::all_of(tracked.begin(), tracked.end(), [](const auto& t) {
      return t->phase_ == TouchPhase::Ended || t->phase_ == TouchPhase::Cancelled;
    });
    if (allDone) r->reset();
  }
}

void Window::deliverToViews(TouchPhase phase, const TouchList& touches, const Event& event) {
  // Views are collected before any is called, which keeps them alive through the loop. With two
  // fingers on one view and one on another, the first view gets a single call with both touches.
  std::vector<std::shared_ptr<View>> views;
  for (const auto& t : touches)
    if (auto v = t->view(); v && std::find(views.begin(), views.end(), v) == views.end())
      views.push_back(v);
  for (const auto& v : views) {
    TouchList mine;
    for (const auto& t : touches)
      if (t->view() == v) mine.push_back(t);
    deliver(*v, phase, mine, event);
  }
}

void Window::cancelForViews(const TouchList& touches, const Event& event, bool duringDelivery) {
  TouchList cancelled;
  for (const auto& t : touches) {
    if (t->cancelledForView_) continue;
    // The flag makes a touch's cancellation reach the views at most once, and makes sendEvent skip
    // the touch from then on.
    t->cancelledForView_ = true;
    // A touch whose Began is being delivered has not reached its view yet.
    if (!(duringDelivery && t->phase_ == TouchPhase::Began)) cancelled.push_back(t);
  }
  if (!cancelled.empty()) deliverToViews(TouchPhase::Cancelled, cancelled, event);
}

void Window::gestureRecognizerWon(GestureRecognizer& winner) {
  // A copy, because the handlers called below may change the winner's own list.
  const TouchList touches = winner.touches_;
  // Only recognisers still in Possible fail; one that has already recognised keeps its state.
  for (const auto& touch : touches)
    for (const auto& weak : touch->recognizers_)
      if (auto other = weak.lock();
          other && other.get() != &winner && other->state() == GestureState::Possible)
        other->state_ = GestureState::Failed;
  if (!winner.cancelsTouchesInView()) return;
  if (delivering_) {
    cancelForViews(touches, *delivering_, true);
  } else {
    // A win outside a delivery has no current event, so one is made from the winner's touches.
    Event event(touches);
    event.timestamp_ = seconds(Clock::now());
    cancelForViews(touches, event, false);
  }
}

}  // namespace korva::ui

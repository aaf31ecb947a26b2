/*
 * Turns the touch phases it is fed into gesture states and runs the target actions.
 * handleTouches() records new touches and passes each phase to the subclass hooks, which weigh
 * positions, counts or time held and call setState(); that tells the window of a win and runs the
 * actions. Once Ended, Cancelled or Failed, a recogniser ignores touches until reset() returns it
 * to Possible and didReset() clears what the subclass kept.
 */
#include "platform/ui/gesture_recognizer.h"

#include <algorithm>
#include <cmath>

#include "platform/base/log.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace korva::ui {
namespace {

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Both positions are in window coordinates, so a view moving under a still finger does not count.
// Exactly `limit` still passes: (0,0) to (6,8) is 10, within a limit of 10.
bool movedBeyond(const std::vector<std::pair<const Touch*, Point>>& starts,
                 const TouchList& touches, double limit) {
  for (const auto& t : touches)
    for (const auto& [touch, start] : starts)
      if (touch == t.get() && distance(start, t->locationInView(nullptr)) > limit) return true;
  return false;
}

}  // namespace

GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (!enabled) {
    // Cancelled goes out before reset(), so the actions can still read the touches and their
    // location.
    if (state_ == GestureState::Began || state_ == GestureState::Changed)
      setState(GestureState::Cancelled);
    reset();
  }
}

Point GestureRecognizer::locationInView(const View* view) const {
  if (touches_.empty()) return {};
  Point sum;
  for (const auto& t : touches_) {
    const Point p = t->locationInView(view);
    sum.x += p.x, sum.y += p.y;
  }
  return {sum.x / touches_.size(), sum.y / touches_.size()};
}

bool GestureRecognizer::isTracking(const Touch* touch) const {
  return std::any_of(touches_.begin(), touches_.end(),
                     [&](const auto& t) { return t.get() == touch; });
}

void GestureRecognizer::handleTouches(TouchPhase phase, const TouchList& touches,
                                      const Event& event) {
  if (!enabled_ || state_ == GestureState::Failed || state_ == GestureState::Cancelled ||
      state_ == GestureState::Ended)
    return;
  // Added before the hooks run, so numberOfTouches() already counts the new fingers there.
  if (phase == TouchPhase::Began)
    for (const auto& t : touches)
      if (!isTracking(t.get())) touches_.push_back(t);
  switch (phase) {
    case TouchPhase::Began: touchesBegan(touches, event); break;
    case TouchPhase::Moved: touchesMoved(touches, event); break;
    case TouchPhase::Ended: touchesEnded(touches, event); break;
    case TouchPhase::Cancelled: touchesCancelled(touches, event); break;
    case TouchPhase::Stationary: break;
  }
}

// Actions that saw Began must hear of the end, so a gesture under way becomes Cancelled; one still
// Possible fails, which runs no actions.
void GestureRecognizer::touchesCancelled(const TouchList&, const Event&) {
  if (state_ == GestureState::Began || state_ == GestureState::Changed)
    setState(GestureState::Cancelled);
  else
    setState(GestureState::Failed);
}

void GestureRecognizer::reset() {
  state_ = GestureState::Possible;
  touches_.clear();
  didReset();
}

void GestureRecognizer::setState(GestureState state) {
  const GestureState old = state_;
  // Repeats are dropped, except Changed, which has to report every move.
  if (old == state && state != GestureState::Changed) return;
  state_ = state;
  // Only the step out of Possible wins: a long press going from Began to Ended does not win again.
  const bool wins = old == GestureState::Possible &&
                    (state == GestureState::Began || state == GestureState::Ended);
  if (wins) {
    auto view = view_.lock();
    if (view && view->window()) view->window()->gestureRecognizerWon(*this);
  }
  if (state == GestureState::Failed || state == GestureState::Possible) return;
  // An action may drop the last outside reference to this recogniser or change its targets, so the
  // object is held and a copy of the list is walked.
  auto keep = weak_from_this().lock();
  auto actions = actions_;
  for (auto& action : actions) log::runCatching("ui", "a gesture action", [&] { action(*this); });
}

// ---- Tap --------------------------------------------------------------------

void TapGestureRecognizer::touchesBegan(const TouchList& touches, const Event&) {
  for (const auto& t : touches) starts_.emplace_back(t.get(), t->locationInView(nullptr));
  maxTouches_ = std::max(maxTouches_, numberOfTouches());
  if (maxTouches_ > static_cast<std::size_t>(numberOfTouchesRequired))
    setState(GestureState::Failed);
}

void TapGestureRecognizer::touchesMoved(const TouchList& touches, const Event&) {
  if (movedBeyond(starts_, touches, 10)) setState(GestureState::Failed);
}

void TapGestureRecognizer::touchesEnded(const TouchList& touches, const Event&) {
  if (movedBeyond(starts_, touches, 10)) {
    setState(GestureState::Failed);
    return;
  }
  const bool allUp =
      std::all_of(trackedTouches().begin(), trackedTouches().end(), [](const auto& t) {
        return t->phase() == TouchPhase::Ended || t->phase() == TouchPhase::Cancelled;
      });
  // With two fingers required, the first lift stops here and the last one decides.
  if (!allUp) return;
  const int taps = touches.front()->tapCount();
  // Too few taps match neither branch and leave the state Possible: with two taps required, a
  // count of 1 waits, 2 recognises and 3 fails. A wrong number of fingers fails whatever the tap
  // count.
  if (maxTouches_ == static_cast<std::size_t>(numberOfTouchesRequired) &&
      taps == numberOfTapsRequired)
    setState(kGestureRecognized);
  else if (taps > numberOfTapsRequired ||
           maxTouches_ != static_cast<std::size_t>(numberOfTouchesRequired))
    setState(GestureState::Failed);
}

void TapGestureRecognizer::didReset() {
  // A finished sequence's touches are freed, and a new touch may be allocated
  // where one of them was: a start left behind would be taken as the new
  // touch's and make a tap elsewhere look like a drag.
  starts_.clear();
  maxTouches_ = 0;
}

// ---- Long press -------------------------------------------------------------

LongPressGestureRecognizer::~LongPressGestureRecognizer() {
  if (timer_) timer_->invalidate();
}

void LongPressGestureRecognizer::touchesBegan(const TouchList& touches, const Event&) {
  for (const auto& t : touches) starts_.emplace_back(t.get(), t->locationInView(nullptr));
  if (numberOfTouches() > static_cast<std::size_t>(numberOfTouchesRequired)) {
    setState(state() == GestureState::Possible ? GestureState::Failed : GestureState::Cancelled);
    return;
  }
  // The delay runs from the finger that completes the count. The timer holds only a weak pointer,
  // so a pending press does not keep the recogniser alive.
  if (numberOfTouches() == static_cast<std::size_t>(numberOfTouchesRequired) && !timer_) {
    std::weak_ptr<GestureRecognizer> weak = weak_from_this();
    const auto delay =
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(minimumPressDuration));
    timer_ = RunLoop::main()->performAfter(delay, [weak] {
      if (auto self = std::static_pointer_cast<LongPressGestureRecognizer>(weak.lock()))
        self->pressHeld();
    });
  }
}

void LongPressGestureRecognizer::pressHeld() {
  // Cleared first, since setState() may run an action that disables the recogniser and so reaches
  // didReset().
  timer_ = nullptr;
  // The timer is not stopped when the gesture fails, so it can still fire then; the check for
  // Possible makes that harmless.
  if (state() == GestureState::Possible && isEnabled()) setState(GestureState::Began);
}

void LongPressGestureRecognizer::touchesMoved(const TouchList& touches, const Event&) {
  // allowableMovement counts only before the press begins; afterwards a move of any distance
  // reports Changed.
  if (state() == GestureState::Possible) {
    if (movedBeyond(starts_, touches, allowableMovement)) setState(GestureState::Failed);
  } else if (state() == GestureState::Began || state() == GestureState::Changed) {
    setState(GestureState::Changed);
  }
}

void LongPressGestureRecognizer::touchesEnded(const TouchList&, const Event&) {
  if (state() == GestureState::Began || state() == GestureState::Changed)
    setState(GestureState::Ended);
  else
    setState(GestureState::Failed);
}

void LongPressGestureRecognizer::didReset() {
  // A timer left running would find the state Possible again and begin the next press too early.
  if (timer_) timer_->invalidate();
  timer_ = nullptr;
  starts_.clear();
}

}  // namespace korva::ui

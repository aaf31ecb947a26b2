// Gesture recognisers: tap and long press, attached to a view, seeing the
// view's touches before the view does.
//
// Window::sendEvent hands each touch first to the recognisers of its hit view
// and that view's ancestors, deepest first. At most one of them wins a touch
// sequence: when one recognises, the others still possible fail. A winner with
// cancelsTouchesInView (the default) makes the views see Cancelled instead of
// the rest of the sequence. Target actions run on the main thread when the
// state changes to Began, Changed, Ended (Recognized) or Cancelled.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/run_loop.h"
#include "platform/ui/geometry.h"
#include "platform/ui/touch.h"

namespace korva::ui {

class View;

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };
inline constexpr GestureState kGestureRecognized = GestureState::Ended;

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
 public:
  using Action = std::function<void(GestureRecognizer&)>;

  GestureRecognizer() = default;
  explicit GestureRecognizer(Action action) { addTarget(std::move(action)); }
  virtual ~GestureRecognizer();
  GestureRecognizer(const GestureRecognizer&) = delete;
  GestureRecognizer& operator=(const GestureRecognizer&) = delete;

  void addTarget(Action action) { actions_.push_back(std::move(action)); }
  void removeAllTargets() { actions_.clear(); }

  GestureState state() const { return state_; }
  std::shared_ptr<View> view() const { return view_.lock(); }
  bool isEnabled() const { return enabled_; }
  // Disabling cancels a gesture in progress.
  void setEnabled(bool enabled);
  bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
  void setCancelsTouchesInView(bool v) { cancelsTouchesInView_ = v; }

  // The centroid of the tracked touches, in `view`'s coordinates (null: window).
  Point locationInView(const View* view) const;
  std::size_t numberOfTouches() const { return touches_.size(); }
  // The touches of the current sequence, in the order they began.
  const TouchList& trackedTouches() const { return touches_; }

  // -- Called by the window's touch delivery.
  void handleTouches(TouchPhase phase, const TouchList& touches, const Event& event);
  // Back to Possible, forgetting the touches (after a sequence ends).
  void reset();
  bool isTracking(const Touch* touch) const;

 protected:
  virtual void touchesBegan(const TouchList& touches, const Event& event) = 0;
  virtual void touchesMoved(const TouchList& touches, const Event& event) = 0;
  virtual void touchesEnded(const TouchList& touches, const Event& event) = 0;
  virtual void touchesCancelled(const TouchList& touches, const Event& event);
  // Timers and the like are stopped here.
  virtual void didReset() {}

  // Moves to `state` and runs the actions when the move calls for it. The
  // first move to Began or Ended makes this recogniser the winner.
  void setState(GestureState state);

 private:
  friend class View;
  friend class Window;
  std::weak_ptr<View> view_;
  std::vector<Action> actions_;
  GestureState state_ = GestureState::Possible;
  bool enabled_ = true;
  bool cancelsTouchesInView_ = true;
  TouchList touches_;
};

// Recognises when a touch ends as the `numberOfTapsRequired`-th tap in a row
// (tap counts follow the window's rule), the fingers having stayed within
// 10 points of where they came down.
class TapGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  int numberOfTapsRequired = 1;
  int numberOfTouchesRequired = 1;

 protected:
  void touchesBegan(const TouchList& touches, const Event& event) override;
  void touchesMoved(const TouchList& touches, const Event& event) override;
  void touchesEnded(const TouchList& touches, const Event& event) override;
  void didReset() override;

 private:
  // Where each tracked touch came down, keyed by the touch's address: only
  // valid within one sequence, since a later touch may reuse the address.
  std::vector<std::pair<const Touch*, Point>> starts_;
  std::size_t maxTouches_ = 0;
};

// Begins once `numberOfTouchesRequired` fingers have been held for
// `minimumPressDuration` (process clock) without moving more than
// `allowableMovement`; then reports Changed on moves and Ended on lifting.
class LongPressGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  ~LongPressGestureRecognizer() override;
  double minimumPressDuration = 0.5;  // seconds
  int numberOfTouchesRequired = 1;
  double allowableMovement = 10;  // points

 protected:
  void touchesBegan(const TouchList& touches, const Event& event) override;
  void touchesMoved(const TouchList& touches, const Event& event) override;
  void touchesEnded(const TouchList& touches, const Event& event) override;
  void didReset() override;

 private:
  void pressHeld();
  std::shared_ptr<Timer> timer_;
  std::vector<std::pair<const Touch*, Point>> starts_;
};

}  // namespace korva::ui

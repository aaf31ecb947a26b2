// Layers: what the compositor paints for each view, and the animations that
// move a layer's presentation while its model values stay where they were set.
//
// One layer per view, created with it; there are no free sublayers, so the
// layer tree is the view tree. Model values change at once; the presentation
// follows the process clock linearly through the animations added by key and
// is what gets painted (hit tests read the model). Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/run_loop.h"
#include "platform/graphics/image_codec.h"
#include "platform/graphics/text_drawing.h"
#include "platform/ui/geometry.h"

namespace korva::ui {

class View;
class Layer;

using Color = Colour;

// How a layer's contents fill its bounds.
enum class ContentsGravity { Resize, ResizeAspect, ResizeAspectFill, Center };

// Where contents of `size` points go in `bounds` under `gravity`.
Rect placeContents(Size size, const Rect& bounds, ContentsGravity gravity);

enum class FillMode { Removed, Forwards };

// A value an animation moves: a number ("opacity", "transform.scale"), a
// point ("position"), a rectangle ("bounds") or a transform ("transform").
using AnimationValue = std::variant<double, Point, Rect, Transform3D>;

// The values the compositor paints; a snapshot of the model with the running
// animations applied.
struct LayerValues {
  Point position;
  Rect bounds;
  Transform3D transform;
  double opacity = 1;
};

class Animation {
 public:
  explicit Animation(std::string keyPath) : keyPath_(std::move(keyPath)) {}
  virtual ~Animation() = default;

  const std::string& keyPath() const { return keyPath_; }
  Duration duration() const { return duration_; }
  void setDuration(Duration d) { duration_ = d; }
  // Delay after being added before the animation starts.
  Duration beginOffset() const { return beginOffset_; }
  void setBeginOffset(Duration d) { beginOffset_ = d; }
  FillMode fillMode() const { return fillMode_; }
  void setFillMode(FillMode m) { fillMode_ = m; }
  bool isRemovedOnCompletion() const { return removedOnCompletion_; }
  void setRemovedOnCompletion(bool r) { removedOnCompletion_ = r; }
  // Runs once, from the main run loop, never inside the call that added the
  // animation: finished is false when the animation was removed or replaced
  // before its end.
  void setCompletion(std::function<void(bool finished)> completion) {
    completion_ = std::move(completion);
  }

  // The value at `fraction` of the animation (0 to 1), given the model value.
  virtual AnimationValue valueAt(double fraction, const AnimationValue& model) const = 0;

 private:
  friend class Layer;
  std::string keyPath_;
  Duration duration_ = std::chrono::milliseconds(250);
  Duration beginOffset_{0};
  FillMode fillMode_ = FillMode::Removed;
  bool removedOnCompletion_ = true;
  std::function<void(bool)> completion_;
};

// From one value to another; a missing end is the model value.
class BasicAnimation : public Animation {
 public:
  using Animation::Animation;
  std::optional<AnimationValue> fromValue;
  std::optional<AnimationValue> toValue;
  AnimationValue valueAt(double fraction, const AnimationValue& model) const override;
};

// Through values at key times (fractions of the duration, rising from 0 to 1);
// without key times the values are spaced evenly.
class KeyframeAnimation : public Animation {
 public:
  using Animation::Animation;
  std::vector<AnimationValue> values;
  std::vector<double> keyTimes;
  AnimationValue valueAt(double fraction, const AnimationValue& model) const override;
};

// Linear mix of two values of the same kind (the later one wins otherwise).
AnimationValue interpolate(const AnimationValue& from, const AnimationValue& to, double fraction);

class Layer : public std::enable_shared_from_this<Layer> {
 public:
  Layer() = default;
  virtual ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // The view this layer belongs to (null once it is gone).
  View* view() const { return view_; }

  Point position() const { return position_; }
  void setPosition(Point p) { position_ = p; }
  Rect bounds() const { return bounds_; }
  void setBounds(const Rect& r) { bounds_ = r; }
  // Applied about the centre of the bounds.
  const Transform3D& transform() const { return transform_; }
  void setTransform(const Transform3D& t) { transform_ = t; }
  double opacity() const { return opacity_; }
  void setOpacity(double o) { opacity_ = o; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool h) { hidden_ = h; }
  bool masksToBounds() const { return masksToBounds_; }
  void setMasksToBounds(bool m) { masksToBounds_ = m; }
  const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> c) { backgroundColor_ = c; }
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool o) { opaque_ = o; }

  // An image shown in the bounds, its pixels scale = contentsScale.
  const std::shared_ptr<const RgbaImage>& contents() const { return contents_; }
  void setContents(std::shared_ptr<const RgbaImage> image) { contents_ = std::move(image); }
  double contentsScale() const { return contentsScale_; }
  void setContentsScale(double s) { contentsScale_ = s; }
  ContentsGravity contentsGravity() const { return contentsGravity_; }
  void setContentsGravity(ContentsGravity g) { contentsGravity_ = g; }

  // Adds (or replaces, under the same key) an animation starting now. A
  // replaced animation completes with finished = false.
  void addAnimation(std::shared_ptr<Animation> animation, const std::string& key);
  void removeAnimation(const std::string& key);
  void removeAllAnimations();
  std::shared_ptr<Animation> animationForKey(const std::string& key) const;
  std::vector<std::string> animationKeys() const;

  // The model with the animations applied at the clock's current time.
  LayerValues presentation() const;
  LayerValues model() const { return {position_, bounds_, transform_, opacity_}; }

 private:
  friend class View;
  struct Running {
    std::shared_ptr<Animation> animation;
    TimePoint begin;
    std::shared_ptr<Timer> endTimer;
  };
  void finish(const std::string& key, const Animation* animation);
  static void complete(const std::shared_ptr<Animation>& animation, bool finished);

  View* view_ = nullptr;
  Point position_;
  Rect bounds_;
  Transform3D transform_;
  double opacity_ = 1;
  bool hidden_ = false;
  bool masksToBounds_ = false;
  bool opaque_ = false;
  std::optional<Color> backgroundColor_;
  std::shared_ptr<const RgbaImage> contents_;
  double contentsScale_ = 1;
  ContentsGravity contentsGravity_ = ContentsGravity::Resize;
  // Ordered by key; applied in the order they were added.
  std::vector<std::pair<std::string, Running>> animations_;
};

}  // namespace korva::ui

/*
 * Places contents in bounds, computes animated values and runs a layer's animations.
 * addAnimation() stores an entry with its begin time and an end timer; presentation() derives the
 * values from the clock on each call and changes nothing, while the timer does the bookkeeping
 * through finish(). Entries end by finishing, removal, replacement or the layer's destruction, and
 * all these ways go through complete(), which takes the callback out of the animation so that it
 * runs once. A null endTimer marks an entry that ran to its end and was kept.
 */
#include "platform/ui/layer.h"

#include <algorithm>

namespace korva::ui {
namespace {

double mix(double a, double b, double f) { return a + (b - a) * f; }

}  // namespace

Rect placeContents(Size size, const Rect& bounds, ContentsGravity gravity) {
  if (size.width <= 0 || size.height <= 0) return bounds;
  switch (gravity) {
    case ContentsGravity::Resize: return bounds;
    case ContentsGravity::ResizeAspect:
    case ContentsGravity::ResizeAspectFill: {
      const double sx = bounds.width() / size.width, sy = bounds.height() / size.height;
      // The smaller factor fits inside, the larger one covers: 100 x 50 in 200 x 200 gives 2 and
      // 4, so ResizeAspect makes 200 x 100, and ResizeAspectFill makes 400 x 200, which overhangs
      // by 100 on the left and on the right.
      const double s =
          gravity == ContentsGravity::ResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
      const double w = size.width * s, h = size.height * s;
      return {bounds.midX() - w / 2, bounds.midY() - h / 2, w, h};
    }
    case ContentsGravity::Center:
      return {bounds.midX() - size.width / 2, bounds.midY() - size.height / 2, size.width,
              size.height};
  }
  return bounds;
}

AnimationValue interpolate(const AnimationValue& from, const AnimationValue& to, double f) {
  // Different kinds cannot be mixed, so the value jumps at the end. Past this check, std::get on
  // `to` finds the kind that `from` holds.
  if (from.index() != to.index()) return f < 1 ? from : to;
  if (auto a = std::get_if<double>(&from)) return mix(*a, std::get<double>(to), f);
  if (auto a = std::get_if<Point>(&from)) {
    const Point& b = std::get<Point>(to);
    return Point{mix(a->x, b.x, f), mix(a->y, b.y, f)};
  }
  if (auto a = std::get_if<Rect>(&from)) {
    const Rect& b = std::get<Rect>(to);
    return Rect{mix(a->origin.x, b.origin.x, f), mix(a->origin.y, b.origin.y, f),
                mix(a->size.width, b.size.width, f), mix(a->size.height, b.size.height, f)};
  }
  return interpolate(std::get<Transform3D>(from), std::get<Transform3D>(to), f);
}

AnimationValue BasicAnimation::valueAt(double fraction, const AnimationValue& model) const {
  return interpolate(fromValue.value_or(model), toValue.value_or(model), fraction);
}

AnimationValue KeyframeAnimation::valueAt(double fraction, const AnimationValue& model) const {
  if (values.empty()) return model;
  if (values.size() == 1) return values.front();
  const std::size_t n = values.size();
  auto timeOf = [&](std::size_t i) {
    // Key times count only when there is one per value; otherwise 5 values fall at 0, 0.25, 0.5,
    // 0.75 and 1. The divisor is not zero, as a single value has returned above.
    return keyTimes.size() == n ? keyTimes[i] : static_cast<double>(i) / static_cast<double>(n - 1);
  };
  if (fraction <= timeOf(0)) return values.front();
  for (std::size_t i = 1; i < n; ++i) {
    const double t0 = timeOf(i - 1), t1 = timeOf(i);
    // The first interval that reaches fraction wins: key times 0, 0.2 and 1 at 0.6 give (0.6 -
    // 0.2) / 0.8 = 0.5, half way from the second value to the third.
    if (fraction <= t1) {
      const double span = t1 - t0;
      return interpolate(values[i - 1], values[i], span > 0 ? (fraction - t0) / span : 1);
    }
  }
  return values.back();
}

Layer::~Layer() {
  for (auto& [key, running] : animations_) {
    if (running.endTimer) running.endTimer->invalidate();
    complete(running.animation, false);
  }
}

void Layer::complete(const std::shared_ptr<Animation>& animation, bool finished) {
  auto completion = std::move(animation->completion_);
  // A moved-from std::function may still hold its target, so it is emptied explicitly.
  animation->completion_ = nullptr;
  if (!completion) return;
  if (finished) {
    completion(true);
  } else {
    // Removal happens inside someone's call; the completion waits for the loop
    // so that it never runs inside it.
    RunLoop::main()->perform([completion = std::move(completion)] { completion(false); });
  }
}

void Layer::addAnimation(std::shared_ptr<Animation> animation, const std::string& key) {
  if (!animation) return;
  // Keeps one entry per key, and puts the new one last in the order presentation() applies.
  removeAnimation(key);
  const TimePoint begin = Clock::now() + animation->beginOffset();
  std::weak_ptr<Layer> weak = weak_from_this();
  // Only compared in finish(), never followed: it tells this animation from a later one under the
  // same key.
  const Animation* raw = animation.get();
  auto timer = RunLoop::main()->performAfter(animation->beginOffset() + animation->duration(),
                                             [weak, key, raw] {
                                               if (auto layer = weak.lock())
                                                 layer->finish(key, raw);
                                             });
  animations_.emplace_back(key, Running{std::move(animation), begin, std::move(timer)});
}

void Layer::finish(const std::string& key, const Animation* animation) {
  auto it = std::find_if(animations_.begin(), animations_.end(), [&](const auto& e) {
    return e.first == key && e.second.animation.get() == animation;
  });
  if (it == animations_.end()) return;
  std::shared_ptr<Animation> done = it->second.animation;
  it->second.endTimer = nullptr;
  if (done->isRemovedOnCompletion()) animations_.erase(it);
  // Comes last because the callback may add or remove animations, which can invalidate the
  // iterator.
  complete(done, true);
}

void Layer::removeAnimation(const std::string& key) {
  auto it = std::find_if(animations_.begin(), animations_.end(),
                         [&](const auto& e) { return e.first == key; });
  if (it == animations_.end()) return;
  Running running = std::move(it->second);
  animations_.erase(it);
  if (running.endTimer) running.endTimer->invalidate();
  // An animation that already ran to its end (kept, not removed) finished.
  complete(running.animation, !running.endTimer);
}

// Each call passes a reference to the very key being erased, so removeAnimation() must not read it
// after its erase.
void Layer::removeAllAnimations() {
  while (!animations_.empty()) removeAnimation(animations_.front().first);
}

std::shared_ptr<Animation> Layer::animationForKey(const std::string& key) const {
  for (const auto& [k, running] : animations_)
    if (k == key) return running.animation;
  return nullptr;
}

std::vector<std::string> Layer::animationKeys() const {
  std::vector<std::string> keys;
  for (const auto& entry : animations_) keys.push_back(entry.first);
  return keys;
}

LayerValues Layer::presentation() const {
  LayerValues v = model();
  const TimePoint now = Clock::now();
  for (const auto& [key, running] : animations_) {
    const Animation& a = *running.animation;
    if (now < running.begin) continue;
    double fraction = 1;
    if (a.duration() > Duration::zero())
      fraction = std::chrono::duration<double>(now - running.begin) /
                 std::chrono::duration<double>(a.duration());
    if (fraction >= 1) {
      // Past the end only Forwards holds the last value; otherwise the model shows again, even if
      // the end timer has not fired yet.
      if (a.fillMode() != FillMode::Forwards) continue;
      fraction = 1;
    }
    const std::string& path = a.keyPath();
    if (path == "opacity") {
      // The value passed as the model already carries the earlier animations on this path, so a
      // missing end takes their result.
      const AnimationValue value = a.valueAt(fraction, v.opacity);
      if (auto* d = std::get_if<double>(&value)) v.opacity = *d;
    } else if (path == "position") {
      const AnimationValue value = a.valueAt(fraction, v.position);
      if (auto* p = std::get_if<Point>(&value)) v.position = *p;
    } else if (path == "bounds") {
      const AnimationValue value = a.valueAt(fraction, v.bounds);
      if (auto* r = std::get_if<Rect>(&value)) v.bounds = *r;
    } else if (path == "transform") {
      const AnimationValue value = a.valueAt(fraction, v.transform);
      if (auto* t = std::get_if<Transform3D>(&value)) v.transform = *t;
    } else if (path == "transform.scale") {
      // The scale is applied to the transform reached so far, with 1 as its missing end: a
      // fromValue of 0.5 alone gives 0.75 half way.
      const AnimationValue value = a.valueAt(fraction, 1.0);
      if (auto* s = std::get_if<double>(&value)) v.transform = scale(v.transform, *s, *s, 1);
    }
  }
  return v;
}

}  // namespace korva::ui

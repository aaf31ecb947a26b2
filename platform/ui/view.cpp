/*
 * Keeps a tree of views, each drawing its geometry and look from a layer. The geometry and alpha
 * setters compare with the current value, offer the change to the innermost open animation block,
 * then write the layer. A new size autoresizes the subviews at once and marks the view for layout;
 * layoutIfNeeded later solves constraints from parent to child, and backingForDisplay redraws the
 * bitmap when it is marked. A view shares ownership of its subviews while they point back with raw
 * pointers, so attaching and detaching must keep the subview list, superview_ and window_ in step.
 */
#include "platform/ui/view.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "platform/base/log.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/main_thread.h"

namespace korva::ui {
namespace {

// An open animation block; its animations report to it as they end.
struct AnimationBlock {
  Duration duration{0};
  Duration delay{0};
  // Animations that have not ended, plus one that animate() holds while the block is open. The
  // completion runs when this falls to zero.
  int pending = 0;
  // Turns false as soon as one animation reports that it did not finish, and stays false for the
  // completion.
  bool finished = true;
  std::function<void(bool)> completion;
};

// Main thread only, like every view.
std::vector<std::shared_ptr<AnimationBlock>>& openBlocks() {
  // Used as a stack: a nested animate() pushes its own block, and animateChange reads just the
  // last one.
  static std::vector<std::shared_ptr<AnimationBlock>> blocks;
  return blocks;
}
// A depth rather than a flag, so the end of an inner performWithoutAnimation does not switch
// animation back on for the outer one.
int g_withoutAnimation = 0;

Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(0.0, s)));
}

void blockAnimationEnded(const std::shared_ptr<AnimationBlock>& block, bool finished) {
  block->finished = block->finished && finished;
  if (--block->pending == 0 && block->completion) {
    // Moved out before the call, so the callback runs at most once and what it captured is
    // released afterwards, even if something still holds the block.
    auto completion = std::move(block->completion);
    block->completion = nullptr;
    completion(block->finished);
  }
}

double attributeOf(const Rect& r, LayoutAttribute a) {
  switch (a) {
    case LayoutAttribute::Left:
    case LayoutAttribute::Leading: return r.minX();
    case LayoutAttribute::Right:
    case LayoutAttribute::Trailing: return r.maxX();
    case LayoutAttribute::Top: return r.minY();
    case LayoutAttribute::Bottom: return r.maxY();
    case LayoutAttribute::Width: return r.width();
    case LayoutAttribute::Height: return r.height();
    case LayoutAttribute::CenterX: return r.midX();
    case LayoutAttribute::CenterY: return r.midY();
    // Counts as 0, so a constraint that reads None from another item comes down to its constant.
    case LayoutAttribute::None: return 0;
  }
  return 0;
}

// One axis of a constrained frame: start, end, length and centre, each set or not.
struct Axis {
  std::optional<double> start, end, length, centre;
  // Fills the frame's origin and size along the axis from what is set.
  void solve(double& origin, double& size) const {
    // An explicit length wins, then start with end, then either edge with the centre; otherwise
    // the current size stays. Start 10 and centre 60 give a length of 2 * (60 - 10) = 100.
    double len = size;
    if (length)
      len = *length;
    else if (start && end)
      len = *end - *start;
    else if (start && centre)
      len = 2 * (*centre - *start);
    else if (end && centre)
      len = 2 * (*end - *centre);
    // Start wins over centre, and centre over end. With start 10, end 110 and length 50 the result
    // spans 10 to 60, and the end is ignored. With an end alone, the size stays and the view
    // slides to meet it.
    double o = origin;
    if (start)
      o = *start;
    else if (centre)
      o = *centre - len / 2;
    else if (end)
      o = *end - len;
    origin = o;
    // Crossed edges, such as start 100 and end 80, give a length of 0 at origin 100 instead of a
    // negative size.
    size = std::max(0.0, len);
  }
};

// Frames go through the centre and back, so a frame set again may differ in
// its last bits; a settled layout must still count as settled.
bool sameFrame(const Rect& a, const Rect& b) {
  constexpr double kSlack = 1e-6;
  return std::abs(a.origin.x - b.origin.x) < kSlack && std::abs(a.origin.y - b.origin.y) < kSlack &&
         std::abs(a.size.width - b.size.width) < kSlack &&
         std::abs(a.size.height - b.size.height) < kSlack;
}

}  // namespace

View::View(Rect frame) : View(frame, std::make_shared<Layer>()) {}

View::View(Rect frame, std::shared_ptr<Layer> layer) : layer_(std::move(layer)) {
  // A raw back pointer. The layer is shared and may outlive the view, so the destructor clears it.
  layer_->view_ = this;
  layer_->setBounds({0, 0, frame.width(), frame.height()});
  layer_->setPosition(frame.standardized().center());
}

View::~View() {
  // Other owners may keep a subview alive, so its raw superview_ must not go on pointing here.
  // Taking it out of the window also calls didMoveToWindow through its subtree.
  for (auto& sub : subviews_) {
    sub->superview_ = nullptr;
    sub->setWindowRecursive(nullptr);
  }
  for (auto& r : recognizers_) r->view_.reset();
  layer_->view_ = nullptr;
}

// ---- Geometry ---------------------------------------------------------------

AffineTransform View::toSuperview() const {
  const Rect b = bounds();
  const Point p = center();
  // Applied left to right: the bounds' centre goes to the origin, the transform acts there, and
  // the result moves to center(). Rotation and scaling thus turn about the middle. With bounds 100
  // by 50, centre (60, 45) and no transform, (0, 0) maps to (10, 20).
  return concat(concat(AffineTransform::translation(-b.midX(), -b.midY()), transform()),
                AffineTransform::translation(p.x, p.y));
}

Rect View::frame() const { return toSuperview().apply(bounds()); }

void View::setFrame(const Rect& f) {
  if (!requireMainThread("View::setFrame")) return;
  const Rect s = f.standardized();
  // Keeps the bounds origin, so content shifted by it stays put. setCenter and setBounds each
  // ignore an unchanged value, so a frame that just moves triggers no autoresizing or layout.
  const Rect old = bounds();
  setCenter(s.center());
  setBounds({old.origin, s.size});
}

void View::setBounds(const Rect& r) {
  if (!requireMainThread("View::setBounds")) return;
  const Rect old = bounds();
  if (old == r) return;
  // Starts from the presentation value, so a change made in mid-animation continues from there. It
  // is read before the layer takes the new value.
  animateChange("bounds", layer_->presentation().bounds, r);
  layer_->setBounds(r);
  // A change of origin alone, as in scrolling, leaves the subviews' frames and the layout as they
  // are.
  if (old.size != r.size) boundsSizeChanged(old.size);
}

void View::setCenter(Point c) {
  if (!requireMainThread("View::setCenter")) return;
  if (c == center()) return;
  animateChange("position", layer_->presentation().position, c);
  layer_->setPosition(c);
}

void View::setTransform(const AffineTransform& t) { setLayerTransform(Transform3D::fromAffine(t)); }

void View::setLayerTransform(const Transform3D& t) {
  if (!requireMainThread("View::setTransform")) return;
  if (t == layer_->transform()) return;
  animateChange("transform", layer_->presentation().transform, t);
  layer_->setTransform(t);
}

void View::boundsSizeChanged(Size oldSize) {
  // Autoresizing runs now, while layout waits for layoutIfNeeded, so constraints solved there
  // override the frames set here.
  if (autoresizesSubviews_) resizeSubviews(oldSize);
  setNeedsLayout();
  if (contentMode_ == ContentMode::Redraw) setNeedsDisplay();
}

void View::resizeSubviews(Size oldSize) {
  const Size now = bounds().size;
  // Each axis shares its change among the flexible parts, in proportion to
  // their sizes (equally when all of them are empty).
  auto share = [](double delta, double total, bool flexStart, bool flexLength, bool flexEnd,
                  double& start, double& length) {
    // `end` is the margin after the subview, in the old size. Example: the parent grows from 100
    // to 200, with start 10, length 30, end 60, and start and length flexible. The 100 is split
    // 10:30, so start becomes 35 and length 105, and the margin stays 60.
    const double end = total - start - length;
    const double parts[3] = {flexStart ? start : 0, flexLength ? length : 0, flexEnd ? end : 0};
    const int count = int(flexStart) + int(flexLength) + int(flexEnd);
    if (count == 0 || delta == 0) return;
    const double sum = parts[0] + parts[1] + parts[2];
    auto portion = [&](int i, bool flex) {
      return !flex ? 0 : sum > 0 ? delta * parts[i] / sum : delta / count;
    };
    start += portion(0, flexStart);
    length = std::max(0.0, length + portion(1, flexLength));
  };
  for (auto& sub : subviews_) {
    const std::uint32_t m = sub->autoresizingMask_;
    if (m == kAutoresizingNone) continue;
    Rect f = sub->frame();
    share(now.width - oldSize.width, oldSize.width, m & kFlexibleLeftMargin, m & kFlexibleWidth,
          m & kFlexibleRightMargin, f.origin.x, f.size.width);
    share(now.height - oldSize.height, oldSize.height, m & kFlexibleTopMargin, m & kFlexibleHeight,
          m & kFlexibleBottomMargin, f.origin.y, f.size.height);
    // Passes the change down: a subview whose size changes autoresizes its own subviews in turn,
    // and inside an animation block these moves animate as well.
    sub->setFrame(f);
  }
}

// ---- Look -------------------------------------------------------------------

void View::setAlpha(double a) {
  if (!requireMainThread("View::setAlpha")) return;
  // Clamped before the comparison, so setAlpha(2) on an opaque view changes nothing and starts no
  // animation.
  a = std::clamp(a, 0.0, 1.0);
  if (a == alpha()) return;
  animateChange("opacity", layer_->presentation().opacity, a);
  layer_->setOpacity(a);
}

void View::setHidden(bool hidden) {
  if (requireMainThread("View::setHidden")) layer_->setHidden(hidden);
}

void View::setBackgroundColor(std::optional<Color> colour) {
  if (requireMainThread("View::setBackgroundColor")) layer_->setBackgroundColor(colour);
}

void View::setClipsToBounds(bool clips) {
  if (requireMainThread("View::setClipsToBounds")) layer_->setMasksToBounds(clips);
}

void View::setContentMode(ContentMode mode) {
  contentMode_ = mode;
  switch (mode) {
    case ContentMode::ScaleAspectFit:
      layer_->setContentsGravity(ContentsGravity::ResizeAspect);
      break;
    case ContentMode::ScaleAspectFill:
      layer_->setContentsGravity(ContentsGravity::ResizeAspectFill);
      break;
    case ContentMode::Center: layer_->setContentsGravity(ContentsGravity::Center); break;
    // Redraw also lands here; what sets it apart is boundsSizeChanged, which marks the view for
    // display on a new size.
    default: layer_->setContentsGravity(ContentsGravity::Resize); break;
  }
}

View* View::viewWithTag(int tag) {
  // Searches this view first, then each subview's whole subtree from back to front, so with
  // duplicate tags the first in that order is returned.
  if (tag_ == tag) return this;
  for (auto& sub : subviews_)
    if (View* found = sub->viewWithTag(tag)) return found;
  return nullptr;
}

// ---- Hierarchy --------------------------------------------------------------

void View::addSubview(const std::shared_ptr<View>& view) { insertSubview(view, subviews_.size()); }

void View::insertSubview(const std::shared_ptr<View>& view, std::size_t index) {
  if (!requireMainThread("View::addSubview")) return;
  // Keeps the hierarchy a tree. With a cycle, the upward walk in isDescendantOf and the downward
  // one in layoutIfNeeded would not end.
  if (!view || view.get() == this || isDescendantOf(view.get())) {
    log::error("ui", "refused to add a view to itself or to one of its own subviews");
    return;
  }
  adoptSubview(view, index);
}

void View::insertSubviewAbove(const std::shared_ptr<View>& view, const View* sibling) {
  auto it =
      std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == sibling; });
  std::size_t index =
      it == subviews_.end() ? subviews_.size() : std::size_t(it - subviews_.begin()) + 1;
  // adoptSubview takes the view out before inserting, which shifts later siblings down by one. In
  // [A, B, C], putting A above C gives 3, lowered to 2, and the result is [B, C, A].
  if (view && view->superview_ == this) {
    auto self = std::find(subviews_.begin(), subviews_.end(), view);
    if (std::size_t(self - subviews_.begin()) < index) --index;
  }
  insertSubview(view, index);
}

void View::insertSubviewBelow(const std::shared_ptr<View>& view, const View* sibling) {
  auto it =
      std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == sibling; });
  // An unknown sibling sends the view to the back here, whereas insertSubviewAbove puts it in
  // front.
  std::size_t index = it == subviews_.end() ? 0 : std::size_t(it - subviews_.begin());
  if (view && view->superview_ == this) {
    auto self = std::find(subviews_.begin(), subviews_.end(), view);
    if (std::size_t(self - subviews_.begin()) < index) --index;
  }
  insertSubview(view, index);
}

void View::adoptSubview(const std::shared_ptr<View>& view, std::size_t index) {
  // A move within the same parent just reorders the list; superview and window stay the same, so
  // no didMove callback runs.
  if (view->superview_ == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    subviews_.erase(it);
    subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
    return;
  }
  // A view has one parent at a time. Leaving the old one calls didMoveToSuperview with no
  // superview set, and joining this one calls it again below.
  if (view->superview_) view->removeFromSuperview();
  subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
  view->superview_ = this;
  view->setWindowRecursive(window_);
  view->didMoveToSuperview();
}

void View::bringSubviewToFront(const View* view) {
  auto it =
      std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  // A copy, because erase() invalidates the iterator and would otherwise drop this list's share of
  // the view.
  auto keep = *it;
  subviews_.erase(it);
  subviews_.push_back(keep);
}

void View::sendSubviewToBack(const View* view) {
  auto it =
      std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  auto keep = *it;
  subviews_.erase(it);
  subviews_.insert(subviews_.begin(), keep);
}

void View::detachSubview(View* view) {
  auto it =
      std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == view; });
  if (it != subviews_.end()) subviews_.erase(it);
}

void View::removeFromSuperview() {
  if (!requireMainThread("View::removeFromSuperview")) return;
  if (!superview_) return;
  // The superview may hold the last share. Without this one, detachSubview could destroy the view
  // while the lines below still use it.
  std::shared_ptr<View> keep = weak_from_this().lock();
  superview_->detachSubview(this);
  superview_ = nullptr;
  setWindowRecursive(nullptr);
  didMoveToSuperview();
}

bool View::isDescendantOf(const View* view) const {
  // Starts at the view itself, so a view counts as its own descendant; insertSubview and
  // endEditing rely on this.
  for (const View* v = this; v; v = v->superview_)
    if (v == view) return true;
  return false;
}

void View::setWindowRecursive(Window* window) {
  if (window_ == window) return;
  window_ = window;
  didMoveToWindow();
  // Copied after didMoveToWindow, so subviews added there are covered, while callbacks further
  // down may change subviews_ without upsetting the loop.
  auto subviews = subviews_;
  for (auto& sub : subviews) sub->setWindowRecursive(window);
}

// ---- Hit testing and conversion ---------------------------------------------

std::shared_ptr<View> View::hitTest(Point point, const Event* event) {
  // Each of these rules out the whole subtree, as does a point outside the bounds: a subview that
  // sticks out of its parent cannot be hit there.
  if (isHidden() || !userInteractionEnabled_ || alpha() < 0.01) return nullptr;
  if (!pointInside(point, event)) return nullptr;
  // Later subviews lie in front, so the search runs from the end of the list and the first hit
  // wins.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    const std::shared_ptr<View>& sub = *it;
    const AffineTransform toSub = sub->toSuperview().inverted();
    // A subview scaled to zero, for example, has no inverse to carry the point into its
    // coordinates, so it is passed over.
    if (!sub->toSuperview().invertible()) continue;
    if (auto hit = sub->hitTest(toSub.apply(point), event)) return hit;
  }
  return weak_from_this().lock();
}

bool View::pointInside(Point point, const Event*) const { return bounds().contains(point); }

namespace {

AffineTransform toRoot(const View* view) {
  AffineTransform t;
  // Stops at the view without a superview and leaves out that view's own centre and transform, so
  // the result is in the root's bounds coordinates.
  for (const View* v = view; v && v->superview(); v = v->superview()) {
    const Rect b = v->bounds();
    const Point c = v->center();
    t = concat(t, concat(concat(AffineTransform::translation(-b.midX(), -b.midY()), v->transform()),
                         AffineTransform::translation(c.x, c.y)));
  }
  return t;
}

AffineTransform between(const View* from, const View* to) {
  AffineTransform t = toRoot(from);
  // Goes up to the root and down again, which is meaningful when both views share a root. A null
  // `to` stops at the root's coordinates.
  if (to) t = concat(t, toRoot(to).inverted());
  return t;
}

}  // namespace

Point View::convertPointToView(Point p, const View* view) const {
  return between(this, view).apply(p);
}

Point View::convertPointFromView(Point p, const View* view) const {
  if (!view) return toRoot(this).inverted().apply(p);
  return view->convertPointToView(p, this);
}

Rect View::convertRectToView(const Rect& r, const View* view) const {
  return between(this, view).apply(r);
}

Rect View::convertRectFromView(const Rect& r, const View* view) const {
  if (!view) return toRoot(this).inverted().apply(r);
  return view->convertRectToView(r, this);
}

// ---- Size and layout --------------------------------------------------------

Size View::sizeThatFits(Size) const { return bounds().size; }

void View::sizeToFit() {
  const Rect f = frame();
  // Holds the frame's origin rather than its centre. The default sizeThatFits returns the current
  // bounds size, so a subclass has to override it for this to fit anything.
  setFrame({f.origin, sizeThatFits(f.size)});
}

void View::setNeedsLayout() { needsLayout_ = true; }

void View::layoutIfNeeded() {
  if (!requireMainThread("View::layoutIfNeeded")) return;
  if (needsLayout_) {
    // Cleared first, so a setNeedsLayout made during layoutSubviews survives for the next call.
    needsLayout_ = false;
    layoutSubviews();
  }
  // Subviews are visited even when this view was not marked, as they carry their own marks. They
  // come after it because its layout may resize them. The copy lets their layout change the list.
  auto subviews = subviews_;
  for (auto& sub : subviews) sub->layoutIfNeeded();
}

// An override that calls neither this nor applyConstraints leaves the view's constraints without
// effect.
void View::layoutSubviews() { applyConstraints(); }

void View::addConstraint(const LayoutConstraint& c) {
  constraints_.push_back(c);
  setNeedsLayout();
}

void View::addConstraints(const std::vector<LayoutConstraint>& cs) {
  for (const auto& c : cs) addConstraint(c);
}

void View::removeAllConstraints() {
  constraints_.clear();
  setNeedsLayout();
}

void View::applyConstraints() {
  // Each item is solved after the items its constraints read (a chain of any
  // length settles in one pass without moving a view twice); further passes
  // run until nothing moves, for what reads back through a cycle.
  struct Target {
    std::shared_ptr<View> item;
    // These point into constraints_, so that vector must not change until the passes are over.
    std::vector<const LayoutConstraint*> constraints;
  };
  std::vector<Target> targets;
  for (const LayoutConstraint& c : constraints_) {
    auto item = c.item.lock();
    // Values are worked out in the item's superview's coordinates, so an item without a superview
    // cannot be placed.
    if (!c.active || !item || !item->superview_) continue;
    auto it = std::find_if(targets.begin(), targets.end(),
                           [&](const Target& t) { return t.item == item; });
    if (it == targets.end()) it = targets.insert(targets.end(), Target{item, {}});
    it->constraints.push_back(&c);
  }
  // Depth-first: a target goes after every other target whose frame moves
  // the views it is placed against (that target or a subview of it).
  std::vector<const Target*> order;
  std::vector<int> state(targets.size(), 0);  // 0 new, 1 visiting, 2 placed
  std::function<void(std::size_t)> visit = [&](std::size_t i) {
    // Also returns for a target still being visited, which is what ends the recursion on a cycle.
    // If C is placed against B and B against A, the order is A, B, C however they were added.
    if (state[i] != 0) return;
    state[i] = 1;
    for (const LayoutConstraint* c : targets[i].constraints) {
      auto other = c->toItem.lock();
      if (!other) continue;
      for (std::size_t j = 0; j < targets.size(); ++j)
        if (j != i && other->isDescendantOf(targets[j].item.get())) visit(j);
    }
    state[i] = 2;
    order.push_back(&targets[i]);
  };
  for (std::size_t i = 0; i < targets.size(); ++i) visit(i);

  // An acyclic set normally moves in the first pass and is found still in the second, which
  // returns. The bound matters for cycles: 3 targets get at most 4 passes.
  const std::size_t passes = targets.size() + 1;
  for (std::size_t pass = 0; pass < passes; ++pass) {
    bool moved = false;
    for (const Target* target : order) {
      View& item = *target->item;
      Axis h, v;
      for (const LayoutConstraint* c : target->constraints) {
        // Without a living other item the constant stands alone. Otherwise a width of 200 with
        // multiplier 0.5 and constant -10 gives 90. Where two constraints set the same attribute,
        // the later one wins.
        double value = c->constant;
        if (auto other = c->toItem.lock())
          value = attributeOf(other->convertRectToView(other->bounds(), item.superview_),
                              c->toAttribute) *
                      c->multiplier +
                  c->constant;
        switch (c->attribute) {
          case LayoutAttribute::Left:
          case LayoutAttribute::Leading: h.start = value; break;
          case LayoutAttribute::Right:
          case LayoutAttribute::Trailing: h.end = value; break;
          case LayoutAttribute::Width: h.length = value; break;
          case LayoutAttribute::CenterX: h.centre = value; break;
          case LayoutAttribute::Top: v.start = value; break;
          case LayoutAttribute::Bottom: v.end = value; break;
          case LayoutAttribute::Height: v.length = value; break;
          case LayoutAttribute::CenterY: v.centre = value; break;
          case LayoutAttribute::None: break;
        }
      }
      // Solving starts from the current frame, so whatever the constraints leave open keeps its
      // present value.
      Rect f = item.frame();
      h.solve(f.origin.x, f.size.width);
      v.solve(f.origin.y, f.size.height);
      if (sameFrame(f, item.frame())) continue;
      item.setFrame(f);
      moved = true;
    }
    if (!moved) return;
  }
  log::warning("ui", "layout constraints still move views after " + std::to_string(passes) +
                         " passes: they contradict each other");
}

// ---- Drawing ----------------------------------------------------------------

void View::draw(GraphicsContext&, const Rect&) { drawsNothing_ = true; }

void View::setNeedsDisplay() { needsDisplay_ = true; }

void View::setNeedsDisplayInRect(const Rect&) { needsDisplay_ = true; }

const View::Backing* View::backingForDisplay(double scale) {
  if (drawsNothing_) return nullptr;
  const Rect b = bounds();
  // A new size alone does not redraw unless the content mode is Redraw; otherwise the old bitmap
  // is returned with the size it was drawn for.
  if (needsDisplay_ || !backing_.image) {
    // Rounded up so a partly covered pixel is kept: 10.2 wide at scale 2 is 20.4, so 21 pixels.
    // For an empty size, the earlier bitmap is returned if there is one.
    const int w = static_cast<int>(std::ceil(b.width() * scale));
    const int h = static_cast<int>(std::ceil(b.height() * scale));
    if (w <= 0 || h <= 0) return backing_.image ? &backing_ : nullptr;
    auto image = std::make_shared<RgbaImage>();
    image->width = w;
    image->height = h;
    image->pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
    {
      auto context = GraphicsContext::create(*image, scale);
      if (!context) return nullptr;
      // Moves the bounds origin to the bitmap's corner, so draw() can work in bounds coordinates
      // even when that origin is not zero.
      context->translate(-b.origin.x, -b.origin.y);
      draw(*context, b);
    }
    // The flag may have been set by the draw() call just made, in which case the blank image is
    // dropped.
    if (drawsNothing_) return nullptr;
    backing_ = {std::move(image), b.size};
    needsDisplay_ = false;
  }
  return &backing_;
}

// ---- Events -----------------------------------------------------------------

Responder* View::nextResponder() const {
  if (controller_) return controller_;
  return superview_;
}

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
  if (!requireMainThread("View::addGestureRecognizer") || !recognizer) return;
  // A recogniser serves one view at a time; leaving the old view also resets it.
  if (auto old = recognizer->view()) old->removeGestureRecognizer(recognizer.get());
  recognizer->view_ = weak_from_this();
  recognizers_.push_back(recognizer);
}

void View::removeGestureRecognizer(const GestureRecognizer* recognizer) {
  if (!requireMainThread("View::removeGestureRecognizer")) return;
  auto it = std::find_if(recognizers_.begin(), recognizers_.end(),
                         [&](auto& r) { return r.get() == recognizer; });
  if (it == recognizers_.end()) return;
  (*it)->view_.reset();
  (*it)->reset();
  recognizers_.erase(it);
}

// ---- Animation blocks -------------------------------------------------------

void View::animateChange(const char* key, const AnimationValue& from, const AnimationValue& to) {
  auto& blocks = openBlocks();
  // Outside a block, the setter's own write to the layer takes effect with no animation. Inside
  // nested blocks, the innermost one supplies the duration and delay.
  if (blocks.empty() || g_withoutAnimation > 0) return;
  const std::shared_ptr<AnimationBlock>& block = blocks.back();
  if (block->duration <= Duration::zero() || from == to) return;
  auto animation = std::make_shared<BasicAnimation>(key);
  animation->fromValue = from;
  animation->toValue = to;
  animation->setDuration(block->duration);
  animation->setBeginOffset(block->delay);
  // Counted before it is added, since adding may end an earlier animation under the same key, and
  // that one's completion lowers a count too.
  ++block->pending;
  animation->setCompletion([block](bool finished) { blockAnimationEnded(block, finished); });
  layer_->addAnimation(animation, key);
}

void View::animate(double duration, const std::function<void()>& animations,
                   std::function<void(bool finished)> completion) {
  animate(duration, 0, animations, std::move(completion));
}

void View::animate(double duration, double delay, const std::function<void()>& animations,
                   std::function<void(bool finished)> completion) {
  if (!requireMainThread("View::animate")) return;
  auto block = std::make_shared<AnimationBlock>();
  block->duration = seconds(duration);
  block->delay = seconds(delay);
  block->completion = std::move(completion);
  // The block counts itself until it is closed, so an animation replaced
  // inside it cannot complete it early.
  block->pending = 1;
  openBlocks().push_back(block);
  if (animations) log::runCatching("ui", "an animation block", animations);
  // Must match the push above; a block left on the stack would go on animating changes made after
  // this call.
  openBlocks().pop_back();
  // Also true when every animation added has already ended. The `true` passed below cannot hide an
  // interruption, because blockAnimationEnded combines it with the stored result.
  if (block->pending == 1) {
    // Nothing animates: the completion still waits for the loop (and the
    // delay), so chained blocks never recurse.
    RunLoop::main()->performAfter(block->delay, [block] { blockAnimationEnded(block, true); });
  } else {
    // Gives back the block's own count without reaching zero, so the last animation to end runs
    // the completion. Two running animations make 3, then 2 here, then 1 and 0 as they end.
    --block->pending;
  }
}

void View::performWithoutAnimation(const std::function<void()>& changes) {
  // Applies to blocks opened inside `changes` as well: their changes take effect at once, and
  // their completions still come through the run loop.
  ++g_withoutAnimation;
  if (changes) log::runCatching("ui", "changes without animation", changes);
  --g_withoutAnimation;
}

}  // namespace korva::ui

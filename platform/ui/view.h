// Views: a rectangle of the screen with its own coordinates, a layer that the
// compositor paints, subviews, and the touches that land in it.
//
// A superview owns its subviews (std::shared_ptr); a view knows its superview
// and window without owning them. All of it runs on the main thread: calls
// from other threads that change a view are refused and logged
// (main_thread.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/layer.h"
#include "platform/ui/touch.h"

namespace korva::ui {

class GraphicsContext;
class GestureRecognizer;
class Window;
class View;

// How a view's contents (its layer's image, or its drawn backing) fill its
// bounds, and whether a change of size redraws them.
enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Redraw, Center };

// Which margins and sizes follow the superview when its size changes.
enum AutoresizingMask : std::uint32_t {
  kAutoresizingNone = 0,
  kFlexibleLeftMargin = 1 << 0,
  kFlexibleWidth = 1 << 1,
  kFlexibleRightMargin = 1 << 2,
  kFlexibleTopMargin = 1 << 3,
  kFlexibleHeight = 1 << 4,
  kFlexibleBottomMargin = 1 << 5,
};

enum class LayoutAttribute {
  None,
  Left,
  Right,
  Top,
  Bottom,
  Leading,
  Trailing,
  Width,
  Height,
  CenterX,
  CenterY
};

// item.attribute = toItem.toAttribute × multiplier + constant, in the
// coordinates of item's superview. Without toItem: item.attribute = constant.
struct LayoutConstraint {
  std::weak_ptr<View> item;
  LayoutAttribute attribute = LayoutAttribute::None;
  std::weak_ptr<View> toItem;
  LayoutAttribute toAttribute = LayoutAttribute::None;
  double multiplier = 1;
  double constant = 0;
  bool active = true;
};

class View : public Responder, public std::enable_shared_from_this<View> {
 public:
  explicit View(Rect frame = {});
  ~View() override;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  Layer& layer() const { return *layer_; }

  // -- Geometry. The frame is in the superview's coordinates; the bounds are
  // the view's own (their origin shifts what the subviews show).
  Rect frame() const;
  virtual void setFrame(const Rect& frame);
  Rect bounds() const { return layer_->bounds(); }
  void setBounds(const Rect& bounds);
  Point center() const { return layer_->position(); }
  void setCenter(Point center);
  // The affine part of the layer's transform (the two are one stored value).
  AffineTransform transform() const { return layer_->transform().affine(); }
  void setTransform(const AffineTransform& t);
  void setLayerTransform(const Transform3D& t);

  // -- Look.
  double alpha() const { return layer_->opacity(); }
  void setAlpha(double alpha);
  bool isHidden() const { return layer_->isHidden(); }
  void setHidden(bool hidden);
  const std::optional<Color>& backgroundColor() const { return layer_->backgroundColor(); }
  void setBackgroundColor(std::optional<Color> colour);
  bool clipsToBounds() const { return layer_->masksToBounds(); }
  void setClipsToBounds(bool clips);
  bool isOpaque() const { return layer_->isOpaque(); }
  void setOpaque(bool opaque) { layer_->setOpaque(opaque); }
  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode mode);
  // The name the view answers to for finders such as the test driver, beside
  // any text it shows (an image-only bar button: its image's name).
  const std::string& accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  // The first view in this subtree (itself included) with the tag.
  View* viewWithTag(int tag);

  // -- Touch flags.
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
  bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
  void setMultipleTouchEnabled(bool enabled) { multipleTouchEnabled_ = enabled; }
  bool isExclusiveTouch() const { return exclusiveTouch_; }
  void setExclusiveTouch(bool exclusive) { exclusiveTouch_ = exclusive; }

  // -- Hierarchy.
  View* superview() const { return superview_; }
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  Window* window() const { return window_; }
  void addSubview(const std::shared_ptr<View>& view);
  // An index past the end appends.
  void insertSubview(const std::shared_ptr<View>& view, std::size_t index);
  void insertSubviewAbove(const std::shared_ptr<View>& view, const View* sibling);
  void insertSubviewBelow(const std::shared_ptr<View>& view, const View* sibling);
  void bringSubviewToFront(const View* view);
  void sendSubviewToBack(const View* view);
  void removeFromSuperview();
  bool isDescendantOf(const View* view) const;

  // -- Hit testing and conversion. Points are in this view's coordinates.
  // The deepest visible, interactive view under the point (null: none).
  virtual std::shared_ptr<View> hitTest(Point point, const Event* event);
  virtual bool pointInside(Point point, const Event* event) const;
  // `view` null means the window (the root of this view's tree).
  Point convertPointToView(Point point, const View* view) const;
  Point convertPointFromView(Point point, const View* view) const;
  Rect convertRectToView(const Rect& rect, const View* view) const;
  Rect convertRectFromView(const Rect& rect, const View* view) const;

  // -- Size and layout.
  virtual Size sizeThatFits(Size size) const;
  void sizeToFit();
  std::uint32_t autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(std::uint32_t mask) { autoresizingMask_ = mask; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool v) { autoresizesSubviews_ = v; }
  void setNeedsLayout();
  // Lays out this view and its subtree where marked.
  void layoutIfNeeded();
  // Called by layoutIfNeeded; the base applies this view's constraints.
  virtual void layoutSubviews();
  void addConstraint(const LayoutConstraint& constraint);
  void addConstraints(const std::vector<LayoutConstraint>& constraints);
  void removeAllConstraints();
  const std::vector<LayoutConstraint>& constraints() const { return constraints_; }

  // -- Drawing. Subclasses that draw override draw(); the compositor calls it
  // into a backing image at bounds × screen scale, only when marked (the
  // first time, after setNeedsDisplay, or on a resize with ContentMode::Redraw).
  // Meanwhile a resize stretches the old backing.
  virtual void draw(GraphicsContext& context, const Rect& rect);
  void setNeedsDisplay();
  void setNeedsDisplayInRect(const Rect& rect);
  bool needsDisplay() const { return needsDisplay_; }

  // -- Events.
  virtual void didMoveToWindow() {}
  virtual void didMoveToSuperview() {}
  Responder* nextResponder() const override;
  // A controller that stands between this view and its superview in the
  // responder chain (not owned).
  void setViewControllerResponder(Responder* controller) { controller_ = controller; }
  Responder* viewControllerResponder() const { return controller_; }

  void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
  void removeGestureRecognizer(const GestureRecognizer* recognizer);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const {
    return recognizers_;
  }

  // -- Animation blocks. Changes of frame, bounds, center, alpha and transform
  // made inside `animations` animate from their presentation to the new model
  // values over `duration`. `completion` runs once from the main loop, never
  // inside this call (even at 0 s), with finished = false when an animation
  // of the block was removed or replaced before its end.
  static void animate(double duration, const std::function<void()>& animations,
                      std::function<void(bool finished)> completion = nullptr);
  static void animate(double duration, double delay, const std::function<void()>& animations,
                      std::function<void(bool finished)> completion);
  // Runs `changes` without animating them, even inside an animation block.
  static void performWithoutAnimation(const std::function<void()>& changes);

  // -- For the compositor.
  struct Backing {
    std::shared_ptr<RgbaImage> image;
    Size size;  // bounds size it was drawn for
  };
  // Draws the backing if marked; null when the view does not draw.
  const Backing* backingForDisplay(double scale);

 protected:
  View(Rect frame, std::shared_ptr<Layer> layer);

 private:
  friend class Window;
  void setWindowRecursive(Window* window);
  void detachSubview(View* view);
  void adoptSubview(const std::shared_ptr<View>& view, std::size_t index);
  void resizeSubviews(Size oldSize);
  void boundsSizeChanged(Size oldSize);
  void animateChange(const char* key, const AnimationValue& from, const AnimationValue& to);
  void applyConstraints();
  // From this view's coordinates to its superview's (model values).
  AffineTransform toSuperview() const;

  std::shared_ptr<Layer> layer_;
  View* superview_ = nullptr;
  Window* window_ = nullptr;
  Responder* controller_ = nullptr;
  std::vector<std::shared_ptr<View>> subviews_;
  std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
  std::vector<LayoutConstraint> constraints_;
  ContentMode contentMode_ = ContentMode::ScaleToFill;
  int tag_ = 0;
  std::string accessibilityLabel_;
  bool userInteractionEnabled_ = true;
  bool multipleTouchEnabled_ = false;
  bool exclusiveTouch_ = false;
  std::uint32_t autoresizingMask_ = kAutoresizingNone;
  bool autoresizesSubviews_ = true;
  bool needsLayout_ = true;
  bool needsDisplay_ = true;
  bool drawsNothing_ = false;  // draw() is the base's: no backing is kept
  Backing backing_;
};

}  // namespace korva::ui

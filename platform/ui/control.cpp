/*
 * Turns touches into control events and draws the button, switch and segmented control. The touch
 * handlers of Control keep a tracking flag and the highlight, and report through
 * sendActionsForControlEvents; a touch that ends inside also calls tapped, where Switch and
 * SegmentedControl change their value and send value-changed. State flags feed state(), which
 * Button uses to pick its title, colour and images. Setters only store the value and ask for a
 * redraw, so what shows follows from the stored fields when draw next runs.
 */
#include "platform/ui/control.h"

#include <algorithm>
#include <cmath>

#include "platform/base/log.h"
#include "platform/ui/main_thread.h"

namespace korva::ui {
namespace {

const Color kSystemBlue{0, 0.48, 1, 1};

// A rectangle with round corners as the current path.
void roundedRect(GraphicsContext& c, const Rect& r, double radius) {
  const Rect b = r.standardized();
  // At most half of each side, so that opposite corners cannot overlap. A radius equal to half the
  // height gives round ends, which is how Switch draws its track.
  radius = std::min({radius, b.width() / 2, b.height() / 2});
  // Measured from the corner, not from where the curve starts: with radius 10 the control points
  // lie 4.477 from the corner and 5.523 from the curve's ends.
  const double k = radius * 0.4477;  // control distance of a quarter circle
  c.beginPath();
  c.moveTo({b.minX() + radius, b.minY()});
  c.addLineTo({b.maxX() - radius, b.minY()});
  c.addCurveTo({b.maxX() - k, b.minY()}, {b.maxX(), b.minY() + k}, {b.maxX(), b.minY() + radius});
  c.addLineTo({b.maxX(), b.maxY() - radius});
  c.addCurveTo({b.maxX(), b.maxY() - k}, {b.maxX() - k, b.maxY()}, {b.maxX() - radius, b.maxY()});
  c.addLineTo({b.minX() + radius, b.maxY()});
  c.addCurveTo({b.minX() + k, b.maxY()}, {b.minX(), b.maxY() - k}, {b.minX(), b.maxY() - radius});
  c.addLineTo({b.minX(), b.minY() + radius});
  c.addCurveTo({b.minX(), b.minY() + k}, {b.minX() + k, b.minY()}, {b.minX() + radius, b.minY()});
  c.closePath();
}

}  // namespace

// ---- Control ----------------------------------------------------------------

Control::Control(Rect frame) : View(frame) {}

void Control::addTarget(Action action, unsigned events) {
  // An empty action or an empty event mask is dropped here, so the sending loop can call what it
  // finds without a check.
  if (action && events) targets_.emplace_back(events, std::move(action));
}

void Control::sendActionsForControlEvents(unsigned events) {
  if (!requireMainThread("Control::sendActionsForControlEvents")) return;
  // Holds the control until the loop ends, since an action may drop the last other reference to
  // it.
  auto keep = weak_from_this().lock();  // null for a view that no shared_ptr owns
  // Iterates over a copy: an action may add or remove targets, which would invalidate iterators
  // into targets_. Such changes count from the next send, so targets removed midway still run this
  // time.
  auto targets = targets_;
  for (auto& target : targets)
    if (target.first & events)
      log::runCatching("ui", "a control action", [&] { target.second(*this); });
}

void Control::setEnabled(bool enabled) {
  enabled_ = enabled;
  setNeedsDisplay();
}
void Control::setSelected(bool selected) {
  selected_ = selected;
  setNeedsDisplay();
}
void Control::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  setNeedsDisplay();
}

unsigned Control::state() const {
  // Disabled hides the other flags, so a disabled and selected button looks up its disabled
  // entries. Highlighted and selected combine into one mask.
  if (!enabled_) return kControlStateDisabled;
  unsigned s = kControlStateNormal;
  if (highlighted_) s |= kControlStateHighlighted;
  if (selected_) s |= kControlStateSelected;
  return s;
}

std::shared_ptr<View> Control::hitTest(Point point, const Event* event) {
  // A disabled control reports no hit for itself or its subviews.
  if (!enabled_) return nullptr;
  return View::hitTest(point, event);
}

void Control::touchesBegan(const TouchList& touches, const Event&) {
  // Set before any action runs; the move, end and cancel handlers ignore touches unless this is
  // on.
  tracking_ = true;
  setHighlighted(true);
  sendActionsForControlEvents(touches.front()->tapCount() > 1
                                  ? kControlEventTouchDown | kControlEventTouchDownRepeat
                                  : kControlEventTouchDown);
}

void Control::touchesMoved(const TouchList& touches, const Event&) {
  if (!tracking_) return;
  const bool inside = pointInside(touches.front()->locationInView(this), nullptr);
  // The highlight follows the finger: it goes off when the touch leaves the control and comes back
  // when it returns, as tracking continues outside.
  setHighlighted(inside);
  sendActionsForControlEvents(inside ? kControlEventTouchDragInside
                                     : kControlEventTouchDragOutside);
}

void Control::touchesEnded(const TouchList& touches, const Event&) {
  if (!tracking_) return;
  // Tracking and highlight are cleared before the actions are sent, so an action already sees the
  // control at rest.
  tracking_ = false;
  setHighlighted(false);
  const Point at = touches.front()->locationInView(this);
  if (pointInside(at, nullptr)) {
    sendActionsForControlEvents(kControlEventTouchUpInside);
    // Comes after touch-up-inside, so for a switch the actions for that event still see the old
    // value, and those for value-changed see the new one.
    tapped(at);
  } else {
    sendActionsForControlEvents(kControlEventTouchUpOutside);
  }
}

void Control::touchesCancelled(const TouchList&, const Event&) {
  if (!tracking_) return;
  tracking_ = false;
  setHighlighted(false);
  sendActionsForControlEvents(kControlEventTouchCancel);
}

// ---- Button -----------------------------------------------------------------

Button::Button(ButtonType type, Rect frame)
    : Control(frame),
      type_(type),
      font_(type == ButtonType::System ? systemFont(15) : systemFont(18)) {}

// Looks for the exact state mask, then selected if that bit is set, then normal, and last a
// default value. An entry that is present but empty counts as not set, so giving a state a null
// image brings the fallback back. With only normal and selected filled, highlighted plus selected
// gives the selected entry, and disabled gives the normal one.
template <typename T>
T Button::pick(const std::map<unsigned, T>& table, unsigned state) {
  if (auto it = table.find(state); it != table.end() && it->second) return it->second;
  // Highlighted-and-selected falls back to selected; everything to normal.
  if (state & kControlStateSelected)
    if (auto it = table.find(kControlStateSelected); it != table.end() && it->second)
      return it->second;
  if (auto it = table.find(kControlStateNormal); it != table.end()) return it->second;
  return T{};
}

void Button::setTitle(std::optional<std::string> title, unsigned state) {
  titles_[state] = std::move(title);
  setNeedsDisplay();
}
std::optional<std::string> Button::titleForState(unsigned state) const {
  return pick(titles_, state);
}
void Button::setTitleColor(std::optional<Color> colour, unsigned state) {
  titleColours_[state] = colour;
  setNeedsDisplay();
}
Color Button::titleColorForState(unsigned state) const {
  // A colour from the table wins, including one set for the normal state; the built-in colours
  // below apply only when no fallback is filled either.
  if (auto c = pick(titleColours_, state)) return *c;
  if (type_ == ButtonType::System) {
    if (state & kControlStateDisabled) return {0.6, 0.6, 0.6, 1};
    Color c = kSystemBlue;
    if (state & kControlStateHighlighted) c.a = 0.3;
    return c;
  }
  return {1, 1, 1, 1};
}
void Button::setImage(std::shared_ptr<Image> image, unsigned state) {
  images_[state] = std::move(image);
  setNeedsDisplay();
}
std::shared_ptr<Image> Button::imageForState(unsigned state) const { return pick(images_, state); }
void Button::setBackgroundImage(std::shared_ptr<Image> image, unsigned state) {
  backgrounds_[state] = std::move(image);
  setNeedsDisplay();
}
std::shared_ptr<Image> Button::backgroundImageForState(unsigned state) const {
  return pick(backgrounds_, state);
}
void Button::setTitleFont(FontSpec font) {
  font_ = font;
  setNeedsDisplay();
}

Size Button::sizeThatFits(Size) const {
  Size s;
  // Image and title stand side by side, so their widths add up while the height is the larger of
  // the two. The background lies behind both and only sets a minimum: an image 20 wide, a title 60
  // wide and a background 100 wide give 100.
  if (auto image = currentImage()) s = image->size();
  if (auto title = currentTitle(); title && !title->empty()) {
    const TextExtent e = MeasureText(*title, font_);
    s.width += std::ceil(e.width);
    s.height = std::max(s.height, std::ceil(e.height));
  }
  if (auto bg = backgroundImageForState(state())) {
    s.width = std::max(s.width, bg->size().width);
    s.height = std::max(s.height, bg->size().height);
  }
  return s;
}

void Button::draw(GraphicsContext& context, const Rect& rect) {
  const unsigned s = state();
  if (auto bg = backgroundImageForState(s)) bg->drawInRect(context, rect);
  auto image = imageForState(s);
  const auto title = titleForState(s);
  const double titleWidth =
      title && !title->empty() ? std::ceil(MeasureText(*title, font_).width) : 0;
  const Size imageSize = image ? image->size() : Size{};
  // Centres image and title as one block. In a rectangle 100 wide from 0, an image of 20 and a
  // title of 60 start at 10, and the title then begins at 30.
  double x = rect.midX() - (imageSize.width + titleWidth) / 2;
  if (image) {
    image->drawInRect(context,
                      {x, rect.midY() - imageSize.height / 2, imageSize.width, imageSize.height});
    x += imageSize.width;
  }
  if (titleWidth > 0) {
    TextLayout layout;
    layout.font = font_;
    layout.alignment = TextAlignment::kCenter;
    // The title gets the width left of the rectangle's right edge if that is less than it needs.
    context.drawText(*title, {x, rect.minY(), std::min(titleWidth, rect.maxX() - x), rect.height()},
                     layout, titleColorForState(s));
  }
}

// ---- Switch -----------------------------------------------------------------

Switch::Switch(Rect frame) : Control({frame.origin, {51, 31}}) {}

void Switch::setOn(bool on, bool) {
  on_ = on;
  setNeedsDisplay();
}

void Switch::tapped(Point) {
  // The value changes first, so actions reading isOn() get the new one. The event is sent here and
  // not in setOn, which keeps program changes silent.
  setOn(!on_);
  sendActionsForControlEvents(kControlEventValueChanged);
}

void Switch::draw(GraphicsContext& context, const Rect& rect) {
  roundedRect(context, rect, rect.height() / 2);
  context.fillPath(on_ ? onTintColor : Color{0.9, 0.9, 0.9, 1});
  // The knob keeps a margin of 2 on each side. In a rectangle of 51 × 31 it is 27 across and
  // starts at x 2 when off and at 22 when on.
  const double d = rect.height() - 4;
  const double x = on_ ? rect.maxX() - d - 2 : rect.minX() + 2;
  context.beginPath();
  context.addEllipseInRect({x, rect.minY() + 2, d, d});
  context.fillPath({1, 1, 1, 1});
}

// ---- Segmented control --------------------------------------------------------

SegmentedControl::SegmentedControl(std::vector<std::string> items, Rect frame)
    : Control(frame), items_(std::move(items)) {}

std::string SegmentedControl::titleForSegment(int index) const {
  return index >= 0 && index < numberOfSegments() ? items_[index] : std::string();
}

void SegmentedControl::setTitle(std::string title, int index) {
  if (index < 0 || index >= numberOfSegments()) return;
  items_[index] = std::move(title);
  setNeedsDisplay();
}

void SegmentedControl::insertSegment(std::string title, int index) {
  // Out-of-range positions are pulled to the nearest end, so the insertion is never refused.
  index = std::clamp(index, 0, numberOfSegments());
  items_.insert(items_.begin() + index, std::move(title));
  // Keeps the same segment selected: with segment 1 selected, inserting at 0 or 1 moves the
  // selection to 2, inserting at 2 leaves it. kNoSegment is below every valid index and so stays
  // as it is.
  if (selected_ >= index) ++selected_;
  setNeedsDisplay();
}

void SegmentedControl::removeAllSegments() {
  items_.clear();
  selected_ = kNoSegment;
  setNeedsDisplay();
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
  // An index outside the segments clears the selection.
  selected_ = index >= 0 && index < numberOfSegments() ? index : kNoSegment;
  setNeedsDisplay();
}

Rect SegmentedControl::segmentRect(int index) const {
  const Rect b = bounds();
  // Avoids dividing by zero when there are no segments.
  if (numberOfSegments() == 0) return {};
  const double w = b.width() / numberOfSegments();
  return {b.minX() + w * index, b.minY(), w, b.height()};
}

void SegmentedControl::tapped(Point p) {
  for (int i = 0; i < numberOfSegments(); ++i) {
    if (!segmentRect(i).contains(p)) continue;
    // Tapping the selected segment again changes nothing and sends no value-changed.
    if (i != selected_) {
      setSelectedSegmentIndex(i);
      sendActionsForControlEvents(kControlEventValueChanged);
    }
    return;
  }
}

void SegmentedControl::draw(GraphicsContext& context, const Rect& rect) {
  StrokeStyle border;
  for (int i = 0; i < numberOfSegments(); ++i) {
    // Placed by the control's bounds, the same rectangles that tapped tests against, so what is
    // drawn and what is hit agree.
    const Rect r = segmentRect(i);
    const bool on = i == selected_;
    if (on) context.fillRect(r, tintColor);
    context.beginPath();
    // Half a point in, so the border's centre line runs inside the segment and not on its edge.
    context.addRect(r.insetBy(0.5, 0.5));
    context.strokePath(tintColor, border);
    TextLayout layout;
    layout.font = systemFont(13);
    layout.alignment = TextAlignment::kCenter;
    context.drawText(items_[i], r, layout, on ? Color{1, 1, 1, 1} : tintColor);
  }
  (void)rect;
}

}  // namespace korva::ui

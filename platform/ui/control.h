// Controls: views that turn touches into target actions. Button, switch and
// segmented control. Main thread only.
//
// A control keeps the touches that begin in it (they are not passed up).
// Value-changed fires for changes the user makes, never for the program's own
// setters.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/image.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace korva::ui {

enum ControlEvent : unsigned {
  kControlEventTouchDown = 1u << 0,
  kControlEventTouchDownRepeat = 1u << 1,
  kControlEventTouchDragInside = 1u << 2,
  kControlEventTouchDragOutside = 1u << 3,
  kControlEventTouchUpInside = 1u << 6,
  kControlEventTouchUpOutside = 1u << 7,
  kControlEventTouchCancel = 1u << 8,
  kControlEventValueChanged = 1u << 12,
  kControlEventEditingDidBegin = 1u << 16,
  kControlEventEditingChanged = 1u << 17,
  kControlEventEditingDidEnd = 1u << 18,
  kControlEventEditingDidEndOnExit = 1u << 19,
};

enum ControlState : unsigned {
  kControlStateNormal = 0,
  kControlStateHighlighted = 1u << 0,
  kControlStateDisabled = 1u << 1,
  kControlStateSelected = 1u << 2,
};

class Control : public View {
 public:
  using Action = std::function<void(Control&)>;
  explicit Control(Rect frame = {});

  void addTarget(Action action, unsigned events);
  void removeAllTargets() { targets_.clear(); }
  // Runs the actions registered for any of `events`, in the order added.
  void sendActionsForControlEvents(unsigned events);

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool enabled);
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted);
  // Disabled, then highlighted, selected or normal.
  unsigned state() const;

  std::shared_ptr<View> hitTest(Point point, const Event* event) override;
  void touchesBegan(const TouchList& touches, const Event& event) override;
  void touchesMoved(const TouchList& touches, const Event& event) override;
  void touchesEnded(const TouchList& touches, const Event& event) override;
  void touchesCancelled(const TouchList& touches, const Event& event) override;

 protected:
  // A completed tap inside the control (after touch-up-inside is sent).
  virtual void tapped(Point) {}
  bool tracking_ = false;

 private:
  std::vector<std::pair<unsigned, Action>> targets_;
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
};

enum class ButtonType { Custom, System };

// A title, an image and a background image per state (normal as fallback).
class Button : public Control {
 public:
  explicit Button(ButtonType type = ButtonType::Custom, Rect frame = {});
  ButtonType buttonType() const { return type_; }

  void setTitle(std::optional<std::string> title, unsigned state);
  std::optional<std::string> titleForState(unsigned state) const;
  void setTitleColor(std::optional<Color> colour, unsigned state);
  Color titleColorForState(unsigned state) const;
  void setImage(std::shared_ptr<Image> image, unsigned state);
  std::shared_ptr<Image> imageForState(unsigned state) const;
  void setBackgroundImage(std::shared_ptr<Image> image, unsigned state);
  std::shared_ptr<Image> backgroundImageForState(unsigned state) const;
  // What shows in the current state.
  std::optional<std::string> currentTitle() const { return titleForState(state()); }
  std::shared_ptr<Image> currentImage() const { return imageForState(state()); }
  FontSpec titleFont() const { return font_; }
  void setTitleFont(FontSpec font);

  Size sizeThatFits(Size size) const override;
  void draw(GraphicsContext& context, const Rect& rect) override;

 private:
  template <typename T>
  static T pick(const std::map<unsigned, T>& table, unsigned state);
  ButtonType type_;
  FontSpec font_;
  std::map<unsigned, std::optional<std::string>> titles_;
  std::map<unsigned, std::optional<Color>> titleColours_;
  std::map<unsigned, std::shared_ptr<Image>> images_;
  std::map<unsigned, std::shared_ptr<Image>> backgrounds_;
};

// On or off; a tap flips it and sends value-changed. 51 × 31 points.
class Switch : public Control {
 public:
  explicit Switch(Rect frame = {});
  bool isOn() const { return on_; }
  void setOn(bool on, bool animated = false);
  Color onTintColor{0.3, 0.85, 0.39, 1};
  Size sizeThatFits(Size) const override { return {51, 31}; }
  void draw(GraphicsContext& context, const Rect& rect) override;

 protected:
  void tapped(Point) override;

 private:
  bool on_ = false;
};

inline constexpr int kNoSegment = -1;

// Equal-width segments with titles; a tap on another segment selects it and
// sends value-changed.
class SegmentedControl : public Control {
 public:
  explicit SegmentedControl(std::vector<std::string> items = {}, Rect frame = {});
  int numberOfSegments() const { return static_cast<int>(items_.size()); }
  std::string titleForSegment(int index) const;
  void setTitle(std::string title, int index);
  void insertSegment(std::string title, int index);
  void removeAllSegments();
  int selectedSegmentIndex() const { return selected_; }
  void setSelectedSegmentIndex(int index);
  // The segment's rectangle in the control's coordinates.
  Rect segmentRect(int index) const;
  Color tintColor{0, 0.48, 1, 1};
  void draw(GraphicsContext& context, const Rect& rect) override;

 protected:
  void tapped(Point p) override;

 private:
  std::vector<std::string> items_;
  int selected_ = kNoSegment;
};

}  // namespace korva::ui

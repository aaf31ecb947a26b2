// Text entry: a one-line text field with a placeholder, a border style and a
// keyboard type, and the first-responder rule (one field edits at a time).
// Main thread only.
//
// Typing arrives through insertText (the driver's "type", the window's text
// input) into the first responder. A number-pad field takes digits only and
// has no return key.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/control.h"

namespace korva::ui {

class TextField;

enum class TextBorderStyle { None, Line, Bezel, RoundedRect };
enum class KeyboardType { Default, NumberPad, DecimalPad, ASCIICapable };
enum class ReturnKeyType { Default, Done, Go, Next, Search };

class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool shouldBeginEditing(TextField&) { return true; }
  virtual void didBeginEditing(TextField&) {}
  virtual bool shouldEndEditing(TextField&) { return true; }
  virtual void didEndEditing(TextField&) {}
  // The return key; the default answer is true (the field stays first responder).
  virtual bool shouldReturn(TextField&) { return true; }
  // A change about to be made: `replacement` replaces the whole text.
  virtual bool shouldChangeText(TextField&, const std::string& /*replacement*/) { return true; }
};

class TextField : public Control {
 public:
  explicit TextField(Rect frame = {});

  const std::string& text() const { return text_; }
  void setText(std::string text);
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string placeholder);
  TextBorderStyle borderStyle() const { return border_; }
  void setBorderStyle(TextBorderStyle style);
  KeyboardType keyboardType() const { return keyboard_; }
  void setKeyboardType(KeyboardType type) { keyboard_ = type; }
  ReturnKeyType returnKeyType() const { return returnKey_; }
  void setReturnKeyType(ReturnKeyType type) { returnKey_ = type; }
  bool hasReturnKey() const { return keyboard_ != KeyboardType::NumberPad; }
  FontSpec font() const { return font_; }
  void setFont(FontSpec font);
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment alignment);
  void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { delegate_ = std::move(delegate); }

  bool isFirstResponder() const;
  // False when the field is disabled or the delegate refuses.
  bool becomeFirstResponder();
  bool resignFirstResponder();
  // The field that is editing now, if any.
  static TextField* firstResponder();

  // Typed text: appended when the first responder, after the keyboard's rule
  // and the delegate's say. False when refused (nothing changes).
  bool insertText(const std::string& typed);
  bool deleteBackward();
  // The return key: false without one (number pad).
  bool pressReturn();

  void draw(GraphicsContext& context, const Rect& rect) override;
  ~TextField() override;

 protected:
  void tapped(Point) override { becomeFirstResponder(); }

 private:
  bool change(std::string replacement);
  std::string text_;
  std::string placeholder_;
  TextBorderStyle border_ = TextBorderStyle::None;
  KeyboardType keyboard_ = KeyboardType::Default;
  ReturnKeyType returnKey_ = ReturnKeyType::Default;
  FontSpec font_ = systemFont(17);
  TextAlignment alignment_ = TextAlignment::kLeft;
  std::weak_ptr<TextFieldDelegate> delegate_;
};

// Ends editing in `root`'s subtree: the first responder there resigns (with
// force, even when its delegate would refuse). True when one resigned.
bool endEditing(View& root, bool force);

}  // namespace korva::ui

/*
 * Runs text entry for a single field, with one global pointer naming the field being edited.
 * Taking focus asks this field's delegate, then makes the previous holder resign. insertText and
 * deleteBackward return early unless this field holds the pointer, then pass the whole new text
 * through change(), where the delegate may refuse it before it is stored and the event goes out.
 * setText skips the delegate and the event, and just stores and marks for redraw.
 */
#include "platform/ui/text_field.h"

#include <algorithm>

#include "platform/ui/main_thread.h"

namespace korva::ui {
namespace {

TextField* g_firstResponder = nullptr;  // main thread only
// True just while endEditing runs a forced resignation; resignFirstResponder then skips
// shouldEndEditing.
bool g_forcing = false;

bool digitsOnly(const std::string& s) {
  // An empty string passes, since all_of over no characters is true.
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

TextField::TextField(Rect frame) : Control(frame) {}

TextField::~TextField() {
  // The global is a raw pointer, so a field that dies while editing must clear it. No delegate
  // call or event follows.
  if (g_firstResponder == this) g_firstResponder = nullptr;
}

void TextField::setText(std::string text) {
  text_ = std::move(text);
  setNeedsDisplay();
}
void TextField::setPlaceholder(std::string placeholder) {
  placeholder_ = std::move(placeholder);
  setNeedsDisplay();
}
void TextField::setBorderStyle(TextBorderStyle style) {
  border_ = style;
  setNeedsDisplay();
}
void TextField::setFont(FontSpec font) {
  font_ = font;
  setNeedsDisplay();
}
void TextField::setTextAlignment(TextAlignment alignment) {
  alignment_ = alignment;
  setNeedsDisplay();
}

bool TextField::isFirstResponder() const { return g_firstResponder == this; }

TextField* TextField::firstResponder() { return g_firstResponder; }

bool TextField::becomeFirstResponder() {
  if (!requireMainThread("TextField::becomeFirstResponder") || !isEnabled()) return false;
  if (isFirstResponder()) return true;
  auto delegate = delegate_.lock();
  if (delegate && !delegate->shouldBeginEditing(*this)) return false;
  // The old field's delegate has its say last: if it refuses, the global is untouched and the old
  // field goes on editing.
  if (g_firstResponder && !g_firstResponder->resignFirstResponder()) return false;
  g_firstResponder = this;
  setNeedsDisplay();
  if (delegate) delegate->didBeginEditing(*this);
  sendActionsForControlEvents(kControlEventEditingDidBegin);
  return true;
}

bool TextField::resignFirstResponder() {
  if (!requireMainThread("TextField::resignFirstResponder") || !isFirstResponder()) return false;
  auto delegate = delegate_.lock();
  if (!g_forcing && delegate && !delegate->shouldEndEditing(*this)) return false;
  // Cleared before the callbacks, so didEndEditing and the event handlers already see this field
  // as no longer editing.
  g_firstResponder = nullptr;
  setNeedsDisplay();
  if (delegate) delegate->didEndEditing(*this);
  sendActionsForControlEvents(kControlEventEditingDidEnd);
  return true;
}

bool TextField::change(std::string replacement) {
  auto delegate = delegate_.lock();
  if (delegate && !delegate->shouldChangeText(*this, replacement)) return false;
  setText(std::move(replacement));
  sendActionsForControlEvents(kControlEventEditingChanged);
  return true;
}

bool TextField::insertText(const std::string& typed) {
  if (!isFirstResponder()) return false;
  if (keyboard_ == KeyboardType::NumberPad && !digitsOnly(typed)) return false;
  return change(text_ + typed);
}

bool TextField::deleteBackward() {
  if (!isFirstResponder() || text_.empty()) return false;
  std::string shorter = text_;
  // One UTF-8 character: drop continuation bytes, then the lead byte.
  while (!shorter.empty() && (static_cast<unsigned char>(shorter.back()) & 0xC0) == 0x80)
    shorter.pop_back();
  // For "é" (C3 A9), the loop drops A9, because A9 & C0 is 80, and this line drops C3. An ASCII
  // character skips the loop and loses its one byte here.
  if (!shorter.empty()) shorter.pop_back();
  return change(std::move(shorter));
}

bool TextField::pressReturn() {
  if (!isFirstResponder() || !hasReturnKey()) return false;
  // Holds a share of the field, so a handler that lets go of its last owner cannot destroy it
  // before the event is sent.
  auto keep = weak_from_this().lock();
  if (auto delegate = delegate_.lock()) delegate->shouldReturn(*this);
  sendActionsForControlEvents(kControlEventEditingDidEndOnExit);
  return true;
}

void TextField::draw(GraphicsContext& context, const Rect& rect) {
  if (border_ == TextBorderStyle::RoundedRect || border_ == TextBorderStyle::Line ||
      border_ == TextBorderStyle::Bezel) {
    context.fillRect(rect, {1, 1, 1, 1});
    context.beginPath();
    context.addRect(rect.insetBy(0.5, 0.5));
    StrokeStyle line;
    context.strokePath({0.8, 0.8, 0.8, 1}, line);
  }
  TextLayout layout;
  layout.font = font_;
  layout.alignment = alignment_;
  const Rect inside = rect.insetBy(7, 0);
  if (text_.empty())
    context.drawText(placeholder_, inside, layout, {0.78, 0.78, 0.8, 1});
  else
    context.drawText(text_, inside, layout, {0, 0, 0, 1});
}

bool endEditing(View& root, bool force) {
  TextField* field = TextField::firstResponder();
  // isDescendantOf counts a view as its own descendant, so this also works when `root` is the
  // field itself.
  if (!field || !field->isDescendantOf(&root)) return false;
  g_forcing = force;
  const bool ended = field->resignFirstResponder();
  g_forcing = false;
  return ended;
}

}  // namespace korva::ui

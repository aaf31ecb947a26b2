/*
 * Draws text and pictures for two views that start with user interaction off. The setters here
 * store a value and mark the view for redrawing; layout is worked out afresh for each measuring
 * and drawing, so no cached layout has to be kept in step. ImageView asks displayedImage() what to
 * show for both, and a repeating main-loop timer moves the frame counter behind that choice. The
 * timer pointer is itself the animating state: non-null means running.
 */
#include "platform/ui/label.h"

#include <algorithm>
#include <cmath>

namespace korva::ui {

// ---- Label ------------------------------------------------------------------

Label::Label(Rect frame) : View(frame) { setUserInteractionEnabled(false); }

void Label::setText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  setNeedsDisplay();
}
void Label::setFont(FontSpec font) {
  font_ = font;
  setNeedsDisplay();
}
void Label::setTextColor(Color colour) {
  textColor_ = colour;
  setNeedsDisplay();
}
void Label::setTextAlignment(TextAlignment alignment) {
  alignment_ = alignment;
  setNeedsDisplay();
}
void Label::setNumberOfLines(int lines) {
  // Negative counts become 0, and any value but 1 takes the word-wrapped path in layoutFor() and
  // sizeThatFits().
  numberOfLines_ = std::max(0, lines);
  setNeedsDisplay();
}
void Label::setLineBreakMode(LineBreak mode) {
  lineBreak_ = mode;
  setNeedsDisplay();
}
void Label::setAdjustsFontSizeToFitWidth(bool adjusts) {
  adjusts_ = adjusts;
  setNeedsDisplay();
}
void Label::setMinimumFontSize(double size) {
  minimumFontSize_ = std::max(0.0, size);
  setNeedsDisplay();
}
void Label::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  setNeedsDisplay();
}
void Label::setHighlightedTextColor(std::optional<Color> colour) {
  highlightedTextColor_ = colour;
  setNeedsDisplay();
}

double Label::effectiveFontSize() const {
  // Shrinking needs all three: the switch, exactly one line, and a minimum above 0; the default
  // minimum of 0 leaves it off.
  if (!adjusts_ || numberOfLines_ != 1 || minimumFontSize_ <= 0) return font_.size;
  return fittingFontSize(text_, font_, bounds().width(), minimumFontSize_);
}

TextLayout Label::layoutFor(double) const {
  TextLayout layout;
  layout.font = font_;
  layout.font.size = effectiveFontSize();
  layout.alignment = alignment_;
  // The chosen line break holds for a single line only; other counts wrap by words whatever
  // lineBreak_ says.
  layout.lineBreak = numberOfLines_ == 1 ? lineBreak_ : LineBreak::kWordWrap;
  layout.numberOfLines = numberOfLines_;
  return layout;
}

Size Label::sizeThatFits(Size size) const {
  if (text_.empty()) return {0, 0};
  if (numberOfLines_ == 1) {
    // Measures with font_ and not the shrunken size, so a squeezed label still asks for the room
    // its full-size text needs.
    const TextExtent e = MeasureText(text_, font_);
    return {std::ceil(e.width), std::ceil(e.height)};
  }
  TextLayout layout = layoutFor(size.width);
  layout.font = font_;
  const TextExtent e = MeasureTextInWidth(text_, layout, size.width > 0 ? size.width : 0);
  return {std::ceil(e.width), std::ceil(e.height)};
}

void Label::draw(GraphicsContext& context, const Rect& rect) {
  if (text_.empty()) return;
  const Color colour = highlighted_ && highlightedTextColor_ ? *highlightedTextColor_ : textColor_;
  context.drawText(text_, rect, layoutFor(rect.width()), colour);
}

// ---- ImageView --------------------------------------------------------------

ImageView::ImageView(std::shared_ptr<Image> image)
    : ImageView(image ? Rect{{0, 0}, image->size()} : Rect{}, image) {}

ImageView::ImageView(Rect frame, std::shared_ptr<Image> image)
    : View(frame), image_(std::move(image)) {
  setUserInteractionEnabled(false);
}

ImageView::~ImageView() { stopAnimating(); }

void ImageView::setImage(std::shared_ptr<Image> image) {
  image_ = std::move(image);
  setNeedsDisplay();
}

void ImageView::setHighlightedImage(std::shared_ptr<Image> image) {
  highlightedImage_ = std::move(image);
  setNeedsDisplay();
}

void ImageView::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  setNeedsDisplay();
}

std::shared_ptr<Image> ImageView::displayedImage() const {
  // Frames win over the highlighted image while the timer runs. The counter is not wrapped, so the
  // remainder picks the frame: with 3 frames a count of 7 shows index 1. This also keeps the index
  // in range if a shorter list is set during the run.
  if (animationTimer_ && !frames_.empty()) return frames_[frame_ % frames_.size()];
  if (highlighted_ && highlightedImage_) return highlightedImage_;
  return image_;
}

void ImageView::startAnimating() {
  if (frames_.empty() || animationTimer_) return;
  frame_ = 0;
  // Without a duration each frame lasts 1/30 s; 6 frames over 1.5 s give a step of 0.25 s. The
  // step is fixed here, so a duration set later counts from the next start.
  const double total = frameDuration_ > 0 ? frameDuration_ : frames_.size() / 30.0;
  const auto step =
      std::chrono::duration_cast<Duration>(std::chrono::duration<double>(total / frames_.size()));
  ImageView* self = this;  // the timer is invalidated in stopAnimating, before this view goes
  animationTimer_ = RunLoop::main()->scheduleTimer(step, true, [self](Timer&) {
    ++self->frame_;
    self->setNeedsDisplay();
  });
  setNeedsDisplay();
}

void ImageView::stopAnimating() {
  if (!animationTimer_) return;
  animationTimer_->invalidate();
  animationTimer_ = nullptr;
  setNeedsDisplay();
}

Size ImageView::sizeThatFits(Size) const {
  if (auto image = displayedImage()) return image->size();
  if (!frames_.empty() && frames_.front()) return frames_.front()->size();
  return bounds().size;
}

void ImageView::draw(GraphicsContext& context, const Rect& rect) {
  auto image = displayedImage();
  if (!image) return;
  // Stretchable images fill the view; others follow the content mode.
  const bool stretch = image->leftCapWidth() > 0 || image->topCapHeight() > 0;
  // Center and ResizeAspectFill can place the image beyond rect, so it is clipped; the saved state
  // keeps that clip from later drawing.
  context.saveGState();
  context.clipToRect(rect);
  image->drawInRect(context,
                    stretch ? rect : placeContents(image->size(), rect, layer().contentsGravity()));
  context.restoreGState();
}

}  // namespace korva::ui

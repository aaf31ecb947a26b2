// Labels and image views. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/graphics_context.h"
#include "platform/ui/image.h"
#include "platform/ui/view.h"

namespace korva::ui {

// One or more lines of text in the system font. With
// adjustsFontSizeToFitWidth a one-line text that is too wide is drawn
// smaller, never below minimumFontSize; otherwise it is cut by its line-break
// mode. The text is centred vertically.
class Label : public View {
 public:
  explicit Label(Rect frame = {});

  const std::string& text() const { return text_; }
  void setText(std::string text);
  const FontSpec& font() const { return font_; }
  void setFont(FontSpec font);
  const Color& textColor() const { return textColor_; }
  void setTextColor(Color colour);
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment alignment);
  int numberOfLines() const { return numberOfLines_; }
  void setNumberOfLines(int lines);
  LineBreak lineBreakMode() const { return lineBreak_; }
  void setLineBreakMode(LineBreak mode);
  bool adjustsFontSizeToFitWidth() const { return adjusts_; }
  void setAdjustsFontSizeToFitWidth(bool adjusts);
  double minimumFontSize() const { return minimumFontSize_; }
  void setMinimumFontSize(double size);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  const std::optional<Color>& highlightedTextColor() const { return highlightedTextColor_; }
  void setHighlightedTextColor(std::optional<Color> colour);

  // The font size the text is drawn at in the current width.
  double effectiveFontSize() const;
  // One line: the text's size; more: wrapped in size.width.
  Size sizeThatFits(Size size) const override;
  void draw(GraphicsContext& context, const Rect& rect) override;

 private:
  TextLayout layoutFor(double width) const;
  std::string text_;
  FontSpec font_ = systemFont(17);
  Color textColor_{0, 0, 0, 1};
  TextAlignment alignment_ = TextAlignment::kLeft;
  int numberOfLines_ = 1;
  LineBreak lineBreak_ = LineBreak::kTruncateTail;
  bool adjusts_ = false;
  double minimumFontSize_ = 0;
  bool highlighted_ = false;
  std::optional<Color> highlightedTextColor_;
};

// Shows an image (or its highlighted image) by its content mode; with frames
// set and animating, steps through them over animationDuration on the clock.
class ImageView : public View {
 public:
  explicit ImageView(std::shared_ptr<Image> image = nullptr);
  ImageView(Rect frame, std::shared_ptr<Image> image);

  const std::shared_ptr<Image>& image() const { return image_; }
  void setImage(std::shared_ptr<Image> image);
  const std::shared_ptr<Image>& highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(std::shared_ptr<Image> image);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  // The image that shows now.
  std::shared_ptr<Image> displayedImage() const;

  void setAnimationImages(std::vector<std::shared_ptr<Image>> images) {
    frames_ = std::move(images);
  }
  const std::vector<std::shared_ptr<Image>>& animationImages() const { return frames_; }
  void setAnimationDuration(double seconds) { frameDuration_ = seconds; }
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animationTimer_ != nullptr; }

  // The image's size in points; without one, the first animation frame's;
  // else the current size.
  Size sizeThatFits(Size size) const override;
  void draw(GraphicsContext& context, const Rect& rect) override;
  ~ImageView() override;

 private:
  std::shared_ptr<Image> image_;
  std::shared_ptr<Image> highlightedImage_;
  bool highlighted_ = false;
  std::vector<std::shared_ptr<Image>> frames_;
  double frameDuration_ = 0;
  std::size_t frame_ = 0;
  std::shared_ptr<Timer> animationTimer_;
};

}  // namespace korva::ui

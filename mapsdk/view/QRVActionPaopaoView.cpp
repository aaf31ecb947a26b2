/*
 * Builds the callout and lays it out around its texts. A standard callout gets its button on
 * construction but its size only in setText, which limits the button's width, lets the button
 * measure the texts, then widens the callout for the side views and stretches the button across
 * it. showAtPoint works from the size of that moment, so it has to follow each setText. Taps climb
 * the view tree to the callout, which passes them to its weakly held delegate.
 */
#include "mapsdk/view/QRVActionPaopaoView.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "mapsdk/view/StretchImageUtil.h"
#include "platform/graphics/text_drawing.h"
#include "platform/ui/graphics_context.h"

using korva::ui::Control;
using korva::ui::Label;
using korva::ui::Point;
using korva::ui::Rect;
using korva::ui::View;

namespace {

constexpr korva::ui::Color kTextColour{59 / 255.0, 59 / 255.0, 59 / 255.0, 1};
constexpr double kTitleFontSize = 15;
constexpr double kDetailFontSize = 13;

// The content's actions find their callout up the view tree, so that a
// control (or a custom view) kept beyond its callout never calls into a
// callout that is gone.
void clickOwningCallout(Control& control) {
  // A standard callout is the button's direct superview; in a custom one the search passes the
  // custom view first. Without a callout above the control, the tap does nothing.
  for (View* v = control.superview(); v != nullptr; v = v->superview()) {
    if (auto* callout = dynamic_cast<QRVActionPaopaoView*>(v)) {
      callout->onClickContentButton();
      return;
    }
  }
}

std::shared_ptr<Label> makeLabel(double fontSize) {
  auto label = std::make_shared<Label>();
  label->setBackgroundColor(std::nullopt);
  label->setTextColor(kTextColour);
  label->setTextAlignment(korva::TextAlignment::kCenter);
  label->setFont(korva::ui::systemFont(fontSize));
  return label;
}

korva::TextExtent measure(const std::optional<std::string>& text, const korva::FontSpec& font) {
  if (!text) return {};
  return korva::MeasureText(*text, font);
}

}  // namespace

// ---- PaopaoButton -------------------------------------------------------------

PaopaoButton::PaopaoButton(const std::string& leftImage, const std::string& highlightedLeftImage,
                           Rect leftStretchRect, const std::string& rightImage,
                           const std::string& highlightedRightImage, Rect rightStretchRect) {
  leftImage_ = StretchImageUtil::getStretchImageViewWithImageName(leftImage, highlightedLeftImage,
                                                                  leftStretchRect);
  rightImage_ = StretchImageUtil::getStretchImageViewWithImageName(
      rightImage, highlightedRightImage, rightStretchRect);
  addSubview(leftImage_);
  addSubview(rightImage_);
  // The labels are added after the two halves so that they lie in front of the bubble images.
  initElements();
  minWidth_ = 86;
  maxWidth_ = 300;
  paopaoHeight_ = 41;
  textPadding_ = 5;
}

void PaopaoButton::initElements() {
  label_ = makeLabel(kTitleFontSize);
  detailLabel_ = makeLabel(kDetailFontSize);
  addSubview(label_);
  addSubview(detailLabel_);
}

void PaopaoButton::setText(const std::optional<std::string>& text,
                           const std::optional<std::string>& detailText) {
  const auto title = measure(text, label_->font());
  const auto detail = measure(detailText, detailLabel_->font());
  // The padding counts on both sides. With the default limits of 86 and 300, a widest text of 120
  // gives 130, one of 20 gives 30 and is raised to 86, and one of 400 gives 410 and is cut to 300,
  // leaving the labels 290.
  const double content = std::max(title.width, detail.width) + 2 * textPadding_;
  double width = content;
  if (content > maxWidth_) {
    width = maxWidth_;
  } else if (content < minWidth_) {
    width = minWidth_;
  }
  // Both lines are centred as one block, rounded down to a whole point: heights 18 and 16 in a
  // bubble of 41 give floor(7 / 2) = 3, so the detail line starts at 21.
  const double titleY = std::floor((paopaoHeight_ - (title.height + detail.height)) / 2);
  label_->setFrame(Rect{textPadding_, titleY, width - 2 * textPadding_, title.height});
  label_->setText(text.value_or(""));
  if (detailText) {
    detailLabel_->setHidden(false);
    detailLabel_->setFrame(
        Rect{textPadding_, titleY + title.height, width - 2 * textPadding_, detail.height});
    detailLabel_->setText(*detailText);
  } else {
    detailLabel_->setHidden(true);
  }
  adjustPaopaoForWidth(width, 0);
}

void PaopaoButton::adjustPaopaoForWidth(double width, double leftOffset) {
  // Rounding down keeps the seam on a whole point, and the right half takes the rest, so no gap
  // opens: a width of 87 splits into 43 and 44.
  const double half = std::floor(width / 2);
  leftImage_->setFrame(Rect{0, 0, half, leftImage_->frame().size.height});
  rightImage_->setFrame(Rect{half, 0, width - half, rightImage_->frame().size.height});
  const Rect old = frame();
  setFrame(Rect{old.origin.x, old.origin.y, width, leftImage_->frame().size.height});
  // The offset is added to the labels' current frames, so a second call with the same offset would
  // move them again. setText puts them back to the padding first, which is why a shift must follow
  // a fresh setText. A hidden detail line can be left behind, since setText gives it a new frame
  // whenever it shows it.
  if (leftOffset > 0.00001) {
    label_->setFrame(label_->frame().offsetBy(leftOffset, 0));
    if (!detailLabel_->isHidden()) {
      detailLabel_->setFrame(detailLabel_->frame().offsetBy(leftOffset, 0));
    }
  }
}

void PaopaoButton::setHighlighted(bool highlighted) {
  Control::setHighlighted(highlighted);
  leftImage_->setHighlighted(highlighted);
  rightImage_->setHighlighted(highlighted);
}

// ---- QRVActionPaopaoView ------------------------------------------------------

QRVActionPaopaoView::QRVActionPaopaoView() { initStandard(nullptr, nullptr); }

QRVActionPaopaoView::QRVActionPaopaoView(std::shared_ptr<View> leftView,
                                         std::shared_ptr<View> rightView) {
  initStandard(std::move(leftView), std::move(rightView));
}

QRVActionPaopaoView::QRVActionPaopaoView(std::shared_ptr<View> customView) {
  if (!customView) {
    initStandard(nullptr, nullptr);
    return;
  }
  isCustom_ = true;
  const korva::ui::Size size = customView->frame().size;
  // The view's own origin is dropped so that it fills the callout exactly; showAtPoint moves the
  // callout instead.
  customView->setFrame(Rect{0, 0, size.width, size.height});
  setFrame(Rect{0, 0, size.width, size.height});
  addSubview(customView);
  auto button = std::make_shared<korva::ui::Button>(korva::ui::ButtonType::Custom,
                                                    Rect{0, 0, size.width, size.height});
  button->setEnabled(true);
  button->addTarget(clickOwningCallout, korva::ui::kControlEventTouchDown);
  customView->addSubview(button);
  // The button covers the whole custom view but goes behind its other subviews, so controls the
  // application put there stay in front of it.
  customView->sendSubviewToBack(button.get());
}

// The side views are shared with the caller and may outlive the callout, so they are detached
// rather than left attached to a parent that is going away.
QRVActionPaopaoView::~QRVActionPaopaoView() {
  if (leftView_) leftView_->removeFromSuperview();
  if (rightView_) rightView_->removeFromSuperview();
}

void QRVActionPaopaoView::initStandard(std::shared_ptr<View> leftView,
                                       std::shared_ptr<View> rightView) {
  isCustom_ = false;
  // The button is added before the side views, so they stay in front when it is later stretched
  // across the whole callout.
  initPaopaoButton();
  double widths = 0;
  for (auto* side : {&leftView, &rightView}) {
    if (!*side) continue;
    Rect f = (*side)->frame();
    // Width and height are capped separately, without keeping proportions: 50 × 20 becomes 32 ×
    // 20.
    f.size.width = std::min(f.size.width, kQRVPaopaoMaxSideWidth);
    f.size.height = std::min(f.size.height, kQRVPaopaoMaxSideHeight);
    (*side)->setFrame(f);
    addSubview(*side);
    widths += f.size.width;
  }
  // The parameters are moved only after the loop, which still reads them through pointers.
  leftView_ = std::move(leftView);
  rightView_ = std::move(rightView);
  leftViewRightViewWidth_ = static_cast<int>(widths);
}

void QRVActionPaopaoView::initPaopaoButton() {
  paopaoButton_ = std::make_shared<PaopaoButton>(
      middlePaopaoLeftImage(), middlePaopaoLeftHighlightedImage(),
      middlePaopaoLeftImageStretchRect(), middlePaopaoRightImage(),
      middlePaopaoRightHighlightedImage(), middlePaopaoRightImageStretchRect());
  paopaoButton_->addTarget(clickOwningCallout, korva::ui::kControlEventTouchUpInside);
  addSubview(paopaoButton_);
}

void QRVActionPaopaoView::setText(const std::optional<std::string>& text,
                                  const std::optional<std::string>& detailText) {
  // A custom callout never creates the button, so texts have no effect on it.
  if (!paopaoButton_) return;
  // With two side views 32 wide, 300 - 64 leaves 236, and the two allowances of 35 bring the
  // button's maximum to 166. The whole callout is then at most 166 + 70 = 236 wide.
  double maxWidth = kQRVPaopaoMaxControlWidth - leftViewRightViewWidth_;
  // The side views' widths count against the maximum twice: once in
  // leftViewRightViewWidth and once in the allowances.
  double left = 0;
  if (leftView_) {
    left = std::min(kQRVPaopaoMaxSideWidth, leftView_->frame().size.width) + kQRVPaopaoSideMargin;
    maxWidth -= left;
  }
  double right = 0;
  if (rightView_) {
    right = std::min(kQRVPaopaoMaxSideWidth, rightView_->frame().size.width) + kQRVPaopaoSideMargin;
    maxWidth -= right;
  }
  // The maximum must be set before the texts, because the button reads it only while measuring
  // them.
  paopaoButton_->setMaxWidth(maxWidth);
  paopaoButton_->setText(text, detailText);
  adjustLeftRightPaopaos(left, right);
}

void QRVActionPaopaoView::adjustLeftRightPaopaos(double leftWidth, double rightWidth) {
  // This copy keeps the width the texts asked for; the last step widens the button itself to the
  // callout's full width.
  const korva::ui::Size control = paopaoButton_->frame().size;
  const Rect old = frame();
  setFrame(
      Rect{old.origin.x, old.origin.y, control.width + leftWidth + rightWidth, control.height});
  const double height = paopaoButton_->paopaoHeight();
  if (leftView_) {
    Rect f = leftView_->frame();
    leftView_->setFrame(Rect{kQRVPaopaoLeftViewX, std::floor((height - f.size.height) / 2),
                             f.size.width, f.size.height});
  }
  if (rightView_) {
    Rect f = rightView_->frame();
    // This mirrors the left side's inset of 6. With a button of 100 and both allowances 35, the
    // callout is 170 wide and a right view of 32 runs from 132 to 164.
    rightView_->setFrame(Rect{control.width + leftWidth - kQRVPaopaoSideMargin,
                              std::floor((height - f.size.height) / 2), f.size.width,
                              f.size.height});
  }
  // The text moves right by the left allowance so that it clears the left view: with an allowance
  // of 35 the labels start at 40, past a view that ends at 38.
  paopaoButton_->adjustPaopaoForWidth(frame().size.width, leftWidth);
}

void QRVActionPaopaoView::showAtPoint(Point point) {
  const korva::ui::Size size = frame().size;
  // A callout of 170 × 41 shown at (200, 100) gets the origin (115, 59).
  setFrame(Rect{point.x - size.width / 2, point.y - size.height, size.width, size.height});
}

void QRVActionPaopaoView::onClickContentButton() {
  // Locking holds the delegate alive for the length of the call; one already gone is skipped.
  if (auto delegate = delegate_.lock()) delegate->onMoreButtonClicked();
}

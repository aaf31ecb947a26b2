// Callouts ("paopao", bubbles): the panel shown above a selected annotation
// view. A standard callout holds a PaopaoButton (the stretchable bubble with
// a title and a detail line), flanked by up to two side views; a custom
// callout wraps a view of the application's own. A tap on either only tells
// the delegate (the map view), which reports the selected annotation view to
// its own delegate; the callout stays open.
//
// The bubble's four images come from the SDK's bundle ("mapapi.bundle") by
// the screen-scale rule. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/control.h"
#include "platform/ui/geometry.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

class QRVActionPaopaoViewDelegate {
 public:
  virtual ~QRVActionPaopaoViewDelegate() = default;
  // The callout's content was tapped.
  virtual void onMoreButtonClicked() = 0;
};

// Sizes of a standard callout, in points.
inline constexpr double kQRVPaopaoMaxSideWidth = 32;
inline constexpr double kQRVPaopaoMaxSideHeight = 41;
inline constexpr double kQRVPaopaoMaxControlWidth = 300;
inline constexpr double kQRVPaopaoSideMargin = 3;
inline constexpr double kQRVPaopaoLeftViewX = 6;

// The content control of a standard callout: two stretchable halves of the
// bubble (with highlighted twins shown while touched) and the two text lines.
class PaopaoButton : public korva::ui::Control {
 public:
  // Stretch rectangles read: left cap, top cap, width, height (0: the
  // image's own).
  PaopaoButton(const std::string& leftImage, const std::string& highlightedLeftImage,
               korva::ui::Rect leftStretchRect, const std::string& rightImage,
               const std::string& highlightedRightImage, korva::ui::Rect rightStretchRect);

  const std::shared_ptr<korva::ui::Label>& label() const { return label_; }
  const std::shared_ptr<korva::ui::Label>& detailLabel() const { return detailLabel_; }
  const std::shared_ptr<korva::ui::ImageView>& leftImage() const { return leftImage_; }
  const std::shared_ptr<korva::ui::ImageView>& rightImage() const { return rightImage_; }
  double minWidth() const { return minWidth_; }
  void setMinWidth(double width) { minWidth_ = width; }
  double maxWidth() const { return maxWidth_; }
  void setMaxWidth(double width) { maxWidth_ = width; }
  double paopaoHeight() const { return paopaoHeight_; }
  void setPaopaoHeight(double height) { paopaoHeight_ = height; }

  // Sizes the control to the wider text (within the minimum and maximum
  // widths) and lays both lines out, centred in the bubble's height; no
  // detail text hides the detail line.
  void setText(const std::optional<std::string>& text,
               const std::optional<std::string>& detailText);
  // Stretches the bubble over `width` and moves the text right by
  // `leftOffset`.
  void adjustPaopaoForWidth(double width, double leftOffset);
  // Shows the highlighted halves while touched.
  void setHighlighted(bool highlighted) override;

 private:
  void initElements();

  std::shared_ptr<korva::ui::ImageView> leftImage_;
  std::shared_ptr<korva::ui::ImageView> rightImage_;
  std::shared_ptr<korva::ui::Label> label_;
  std::shared_ptr<korva::ui::Label> detailLabel_;
  double minWidth_ = 86;
  double maxWidth_ = 300;
  double paopaoHeight_ = 41;
  double textPadding_ = 5;
};

class QRVActionPaopaoView : public korva::ui::View {
 public:
  // A standard callout with no side views.
  QRVActionPaopaoView();
  // A standard callout; side views above 32 × 41 points are shrunk to fit.
  // Its frame stays zero until the texts are set.
  QRVActionPaopaoView(std::shared_ptr<korva::ui::View> leftView,
                      std::shared_ptr<korva::ui::View> rightView);
  // A custom callout around `customView`, as large as it, reacting on
  // touch-down; without a view, a standard callout with no side views.
  explicit QRVActionPaopaoView(std::shared_ptr<korva::ui::View> customView);
  // Takes the side views off the callout.
  ~QRVActionPaopaoView() override;

  // Sets both lines of a standard callout and lays it out around them.
  void setText(const std::optional<std::string>& text,
               const std::optional<std::string>& detailText);
  // Puts the middle of the callout's bottom edge at `point` (superview
  // coordinates); the size stays.
  void showAtPoint(korva::ui::Point point);
  // The content's action: tells a delegate that is still there.
  void onClickContentButton();

  const std::shared_ptr<PaopaoButton>& paopaoButton() const { return paopaoButton_; }
  const std::shared_ptr<PaopaoButton>& getPaopaoButton() const { return paopaoButton_; }
  bool getIsCustom() const { return isCustom_; }
  void setIsCustom(bool custom) { isCustom_ = custom; }
  std::shared_ptr<QRVActionPaopaoViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<QRVActionPaopaoViewDelegate>& delegate) {
    delegate_ = delegate;
  }
  const std::shared_ptr<korva::ui::View>& leftView() const { return leftView_; }
  const std::shared_ptr<korva::ui::View>& rightView() const { return rightView_; }
  int leftViewRightViewWidth() const { return leftViewRightViewWidth_; }

  // -- The bubble's images: names and stretch rectangles (left cap, top cap,
  // width, height; 0 means the image's own).
  static std::string middlePaopaoLeftImage() { return "icon_paopao_middle_left"; }
  static std::string middlePaopaoLeftHighlightedImage() {
    return "icon_paopao_middle_left_highlighted";
  }
  static korva::ui::Rect middlePaopaoLeftImageStretchRect() { return {10, 0, 0, 0}; }
  static std::string middlePaopaoRightImage() { return "icon_paopao_middle_right"; }
  static std::string middlePaopaoRightHighlightedImage() {
    return "icon_paopao_middle_right_highlighted";
  }
  static korva::ui::Rect middlePaopaoRightImageStretchRect() { return {9, 0, 0, 0}; }

 private:
  void initStandard(std::shared_ptr<korva::ui::View> leftView,
                    std::shared_ptr<korva::ui::View> rightView);
  void initPaopaoButton();
  // Sizes the callout around the control and the side allowances, places
  // the side views and stretches the control over the whole callout.
  void adjustLeftRightPaopaos(double leftWidth, double rightWidth);

  std::shared_ptr<korva::ui::View> leftView_;
  std::shared_ptr<korva::ui::View> rightView_;
  int leftViewRightViewWidth_ = 0;
  std::shared_ptr<PaopaoButton> paopaoButton_;
  bool isCustom_ = false;
  std::weak_ptr<QRVActionPaopaoViewDelegate> delegate_;
};

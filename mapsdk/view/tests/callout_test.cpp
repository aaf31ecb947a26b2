// Callouts: how wide the bubble grows with its texts and side views, where
// the lines and side views sit, where showAtPoint puts it, and which touch
// reaches the delegate.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mapsdk/view/QRVActionPaopaoView.h"
#include "mapsdk/view/tests/annotation_support.h"
#include "platform/graphics/text_drawing.h"
#include "platform/ui/tests/ui_test_support.h"

namespace {

using korva::ui::Point;
using korva::ui::Rect;
using korva::ui::View;

std::shared_ptr<View> side(double width, double height) {
  return std::make_shared<View>(Rect{0, 0, width, height});
}

class Callouts : public annotation_testing::WindowFixture {};

TEST_F(Callouts, WidthFollowsTheTextWithinTheLimitsLessTheSideViews) {
  const std::string longTitle(200, 'W');
  struct Case {
    const char* what;
    double left, right;  // 0: no side view
    std::string title;
    double maxWidth, controlWidth;
  };
  const Case cases[] = {
      {"short title", 0, 0, "A", 300, 86},
      {"long title", 0, 0, longTitle, 300, 300},
      // 300 - 32 (shrunk) - 35 (allowance)
      {"one wide left view", 40, 0, longTitle, 233, 233},
      // 300 - (20 + 32) - 23 - 35: the widths count twice
      {"both sides", 20, 40, longTitle, 190, 190},
      {"short title between sides", 20, 40, "A", 190, 86},
  };
  // The control width is the bubble without its side allowances. A short title stops at the
  // minimum of 86 even where 190 is allowed, and a long one stops at the row's maximum.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto left = c.left > 0 ? side(c.left, 30) : nullptr;
    auto right = c.right > 0 ? side(c.right, 50) : nullptr;
    QRVActionPaopaoView callout(left, right);
    EXPECT_EQ(callout.frame(), Rect{}) << "zero until the texts are set";
    callout.setText(c.title, "detail");
    auto button = callout.getPaopaoButton();
    ASSERT_NE(button, nullptr);
    EXPECT_DOUBLE_EQ(button->maxWidth(), c.maxWidth);
    // A side view takes its width, capped at 32, plus a gap of 3: 40 gives 35 and 20 gives 23.
    // With both sides and a long title the callout is 190 + 23 + 35 = 248 wide.
    const double allowL = left ? std::min(32.0, c.left) + 3 : 0;
    const double allowR = right ? std::min(32.0, c.right) + 3 : 0;
    const double width = c.controlWidth + allowL + allowR;
    EXPECT_DOUBLE_EQ(callout.frame().size.width, width);
    EXPECT_DOUBLE_EQ(button->frame().size.width, width) << "stretched over the whole callout";
    EXPECT_DOUBLE_EQ(callout.frame().size.height, 48) << "the bubble image's height";
    EXPECT_DOUBLE_EQ(button->label()->frame().origin.x, 5 + allowL)
        << "text right of the left view";
    // The two background halves must meet at the same whole point, or a seam or an overlap would
    // show: at 248 the left one is 124 wide and the right one starts at 124.
    EXPECT_DOUBLE_EQ(button->leftImage()->frame().size.width, std::floor(width / 2));
    EXPECT_DOUBLE_EQ(button->rightImage()->frame().origin.x, std::floor(width / 2));
    if (left) {
      // Centred in 41 points, not in the full 48 of the bubble: (41 - 30) / 2 is 5.5, floored to
      // 5.
      EXPECT_EQ(left->frame(), (Rect{6, std::floor((41 - 30) / 2.0), std::min(32.0, c.left), 30}));
    }
    // At a width of 248 the right view starts at 248 - 35 - 3 = 210 and ends at 242.
    if (right) {
      // Shrunk to 32 × 41, its right edge 6 points inside the callout's.
      EXPECT_EQ(right->frame(), (Rect{width - allowR - 3, 0, 32, 41}));
    }
    // Counts the capped widths without the gaps, so 20 and 40 give 52.
    EXPECT_EQ(callout.leftViewRightViewWidth(),
              static_cast<int>((left ? std::min(32.0, c.left) : 0) +
                               (right ? std::min(32.0, c.right) : 0)));
  }
}

TEST_F(Callouts, LinesAreCentredInTheBubbleAndAMissingDetailHidesItsLine) {
  QRVActionPaopaoView callout;
  auto button = callout.getPaopaoButton();
  // Measured with the button's own fonts, so the expected positions follow the platform's text
  // metrics instead of fixed numbers.
  const auto title = korva::MeasureText("Title", button->label()->font());
  const auto detail = korva::MeasureText("Detail", button->detailLabel()->font());

  callout.setText("Title", "Detail");
  EXPECT_EQ(button->label()->text(), "Title");
  EXPECT_EQ(button->detailLabel()->text(), "Detail");
  EXPECT_FALSE(button->detailLabel()->isHidden());
  // The two lines are centred as one block, with the detail directly under the title and the top
  // floored to a whole point.
  const double top = std::floor((41 - (title.height + detail.height)) / 2);
  EXPECT_DOUBLE_EQ(button->label()->frame().origin.y, top);
  EXPECT_DOUBLE_EQ(button->detailLabel()->frame().origin.y, top + title.height);
  // The minimum width less a margin of 5 on each side.
  EXPECT_DOUBLE_EQ(button->label()->frame().size.width, 86 - 10);
  EXPECT_DOUBLE_EQ(button->label()->font().size, 15);
  EXPECT_DOUBLE_EQ(button->detailLabel()->font().size, 13);

  callout.setText("Title", std::nullopt);
  EXPECT_TRUE(button->detailLabel()->isHidden());
  EXPECT_DOUBLE_EQ(button->label()->frame().origin.y, std::floor((41 - title.height) / 2));
  EXPECT_DOUBLE_EQ(button->label()->frame().origin.x, 5) << "set afresh, not shifted again";

  // A missing title becomes empty text, and the callout keeps its minimum width instead of closing
  // up.
  callout.setText(std::nullopt, std::nullopt);
  EXPECT_EQ(button->label()->text(), "");
  EXPECT_DOUBLE_EQ(callout.frame().size.width, 86);
}

TEST_F(Callouts, ShowAtPointPutsTheBottomCentreThere) {
  struct Case {
    Rect frame;
    Point at;
    Point origin;
  };
  // The origin is the point less half the width and the full height: (60 - 50, 90 - 40) is (10,
  // 50). In the second case the view's own origin (5, 5) plays no part.
  for (const auto& c :
       {Case{{0, 0, 100, 40}, {60, 90}, {10, 50}}, Case{{5, 5, 120, 50}, {100, 200}, {40, 150}}}) {
    auto custom = std::make_shared<View>(c.frame);
    QRVActionPaopaoView callout(custom);
    callout.showAtPoint(c.at);
    EXPECT_EQ(callout.frame(), (Rect{c.origin, c.frame.size}));
  }
}

class Clicks : public QRVActionPaopaoViewDelegate {
 public:
  void onMoreButtonClicked() override { ++count; }
  int count = 0;
};

TEST_F(Callouts, StandardOnesReactOnTouchUpInsideCustomOnesOnTouchDown) {
  auto delegate = std::make_shared<Clicks>();
  korva::ui::testing::Fingers fingers(*window_);

  auto standard = std::make_shared<QRVActionPaopaoView>();
  standard->setText("Title", "Detail");
  // Comes after setText, because a standard callout has no size before its texts are set and the
  // origin is worked out from the size.
  standard->showAtPoint({160, 100});
  standard->setDelegate(delegate);
  window_->addSubview(standard);
  // The callout is 48 high with its bottom at 100, so it spans 52 to 100 and this touch falls
  // inside it.
  auto finger = fingers.down({160, 70});
  EXPECT_EQ(delegate->count, 0);
  EXPECT_TRUE(standard->getPaopaoButton()->isHighlighted());
  EXPECT_TRUE(standard->getPaopaoButton()->leftImage()->isHighlighted()) << "pressed look";
  fingers.up(finger);
  EXPECT_EQ(delegate->count, 1);
  EXPECT_FALSE(standard->getPaopaoButton()->rightImage()->isHighlighted());
  standard->removeFromSuperview();

  auto content = std::make_shared<View>(Rect{0, 0, 80, 30});
  auto custom = std::make_shared<QRVActionPaopaoView>(content);
  EXPECT_TRUE(custom->getIsCustom());
  EXPECT_EQ(custom->getPaopaoButton(), nullptr);
  ASSERT_EQ(content->subviews().size(), 1u) << "the plain button behind the content";
  custom->showAtPoint({160, 300});
  custom->setDelegate(delegate);
  window_->addSubview(custom);
  // The middle of the custom callout, which spans 270 to 300.
  finger = fingers.down({160, 285});
  EXPECT_EQ(delegate->count, 2) << "on touch-down";
  fingers.up(finger);
  // The release must not count again, or one tap would report twice.
  EXPECT_EQ(delegate->count, 2);

  // Without a delegate (or once it is gone) a tap does nothing.
  delegate.reset();
  // No count is left to check; the tap only has to finish without a delegate to call.
  fingers.tap({160, 285});
}

TEST_F(Callouts, ACustomCalloutWithoutAViewIsAStandardOne) {
  // The typed null picks the constructor for custom content, which must then build the standard
  // button itself.
  QRVActionPaopaoView callout(std::shared_ptr<View>{});
  EXPECT_FALSE(callout.getIsCustom());
  ASSERT_NE(callout.getPaopaoButton(), nullptr);
}

}  // namespace

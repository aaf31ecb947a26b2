// The user-location marker and its accuracy circle on their own: the
// marker keeps the end of a touch from the views behind it; the circle's
// drawing (inset, colours) read from its backing, and its tilt.
#include <gtest/gtest.h>

#include <cmath>

#include "mapsdk/view/LocationView.h"
#include "mapsdk/view/SingleCircleView.h"
#include "mapsdk/view/tests/annotation_support.h"
#include "platform/ui/tests/ui_test_support.h"

namespace {

using korva::ui::Point;
using korva::ui::Rect;
using korva::ui::testing::Rgba;

class Place : public QRVAnnotation {
 public:
  korva::Coordinate coordinate() const override { return {39.9, 116.4}; }
};

class LocationViews : public annotation_testing::WindowFixture {};

TEST_F(LocationViews, TheMarkerKeepsTheEndOfATouchFromTheViewBehindIt) {
  auto behind = std::make_shared<korva::ui::testing::RecordingView>(Rect{0, 0, 320, 480});
  window_->addSubview(behind);
  auto marker = std::make_shared<LocationView>(std::make_shared<Place>(), std::nullopt);
  ASSERT_NE(marker->image(), nullptr) << "the bundle's centre-point image";
  EXPECT_TRUE(marker->enabled3D());
  EXPECT_TRUE(marker->canShowCallout());
  marker->setFrame({100, 100, 40, 40});
  behind->addSubview(marker);
  korva::ui::testing::Fingers fingers(*window_);
  // Out and back onto the marker: too far for a tap, so no recogniser
  // takes the touch.
  auto touch = fingers.down({120, 120});
  fingers.move(touch, {170, 120});
  fingers.move(touch, {121, 120});
  fingers.up(touch);
  EXPECT_EQ(behind->seen, (std::vector<std::string>{"began", "moved", "moved"}));
}

// The circle's backing at 4 pixels a point.
korva::RgbaImage drawnCircle(SingleCircleView& circle) {
  const korva::ui::View::Backing* backing = circle.backingForDisplay(4);
  EXPECT_NE(backing, nullptr);
  return backing ? *backing->image : korva::RgbaImage{};
}

// A straight colour as the premultiplied pixel it becomes.
Rgba premultiplied(const korva::ui::Color& c) {
  const auto channel = [&](double v) { return static_cast<int>(std::lround(v * c.a * 255)); };
  return {channel(c.r), channel(c.g), channel(c.b), static_cast<int>(std::lround(c.a * 255))};
}

void expectNear(const Rgba& actual, const Rgba& expected) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], 2) << "channel " << i;
}

TEST_F(LocationViews, ANarrowCircleIsDrawnFromTheCornerAndAWideOneInsetByTwoPoints) {
  // 3 points wide: the ellipse (0, 0, 3, 3), whose middle is painted (inset,
  // it would have no size at all).
  SingleCircleView narrow({0, 0, 3, 3});
  const korva::RgbaImage small = drawnCircle(narrow);
  ASSERT_EQ(small.width, 12);
  EXPECT_GT(korva::ui::testing::pixelAt(small, 6, 6)[3], 0);
  // 10 points wide: (2, 2, 6, 6), filled in the middle; the outline reaches
  // 0.8 points out, so the band left of x = 1.2 stays clear.
  SingleCircleView wide({0, 0, 10, 10});
  const korva::RgbaImage large = drawnCircle(wide);
  ASSERT_EQ(large.width, 40);
  expectNear(korva::ui::testing::pixelAt(large, 20, 20),
             premultiplied(SingleCircleView::kDefaultFillColor));
  EXPECT_EQ(korva::ui::testing::pixelAt(large, 3, 20)[3], 0);
}

TEST_F(LocationViews, TheCircleFillsAndOutlinesInItsColoursOrTheDefaults) {
  const korva::ui::Color red{1, 0, 0, 0.5}, green{0, 1, 0, 1};
  struct Case {
    const char* what;
    std::optional<korva::ui::Color> fill, stroke;
    korva::ui::Color expectedFill, expectedStroke;
  };
  const Case cases[] = {
      {"defaults", std::nullopt, std::nullopt, SingleCircleView::kDefaultFillColor,
       SingleCircleView::kDefaultStrokeColor},
      {"custom", red, green, red, green},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SingleCircleView circle({0, 0, 40, 40});
    circle.setFillColor(c.fill);
    circle.setStrokeColor(c.stroke);
    const korva::RgbaImage image = drawnCircle(circle);
    // The middle, and the outline 1.6 points wide on the ellipse's left edge
    // at x = 2 (its centre is opaque: no fill shows through it).
    expectNear(korva::ui::testing::pixelAt(image, 80, 80), premultiplied(c.expectedFill));
    expectNear(korva::ui::testing::pixelAt(image, 8, 80), premultiplied(c.expectedStroke));
  }
}

TEST_F(LocationViews, AFlatMapResetsTheCircleAndATiltTurnsItsTouchesOn) {
  SingleCircleView circle({0, 0, 40, 40});
  circle.setUserInteractionEnabled(false);
  circle.update3DView(30, -20);
  EXPECT_FALSE(circle.layer().transform().isIdentity());
  EXPECT_TRUE(circle.isUserInteractionEnabled());
  circle.setUserInteractionEnabled(false);
  circle.update3DView(0, 0);
  EXPECT_TRUE(circle.layer().transform().isIdentity());
  EXPECT_FALSE(circle.isUserInteractionEnabled()) << "left as it was";
}

}  // namespace

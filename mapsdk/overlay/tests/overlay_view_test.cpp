// Overlay views without a map: style setters and what they post, the model
// checks of the initialisers, texture sizes and padding, the passes' refusals
// and the conversions of an unlinked view.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "mapsdk/overlay/QRVOverlayGLViews.h"
#include "mapsdk/overlay/tests/overlay_test_support.h"
#include "platform/base/log.h"

namespace {

using korva::ui::Color;

// Counts the view-side posts alone. The log also records QRVGroundOverlayUpdate, which would
// otherwise inflate the totals the cases compare against.
int viewPosts(const OverlayNotificationLog& log) {
  return log.count(QRVNotificationUptateOverlays);
}

std::shared_ptr<QRVPolyline> twoPointLine() {
  const QRVMapPoint points[] = {{100, 100}, {200, 100}};
  return QRVPolyline::polylineWithPoints(points, 2);
}

// One view goes through all rows in table order, so a row's expected count depends on the state
// the rows before it left. Reordering or removing a row can change what the next ones should post.
TEST(OverlayViewStyleTest, SettersPostOnlyRealChanges) {
  auto view = std::make_shared<QRVPolylineView>(twoPointLine());
  std::shared_ptr<QRVOverlayView> seen;
  // The observer writes to a local through a reference capture, so it has to be removed by its
  // token before the test returns; the centre is a shared instance that outlives this test.
  auto token = QRVNotificationCenter::sharedInstance().defaultCenter().addObserver(
      nullptr, QRVNotificationUptateOverlays, nullptr, [&](const korva::Notification& n) {
        seen = n.objects.get<QRVOverlayView>(kQRVOverlayUpdateViewKey);
      });
  struct Case {
    const char* what;
    std::function<void()> change;
    // Expected number of QRVNotificationUptateOverlays posts from this one change.
    int posts;
  };
  const Color red{1, 0, 0, 1};
  // NaN compares unequal to itself, so setting it a second time still counts as a change and posts
  // again, unlike the repeated width of 3.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The keep-scale rows surround the tiling row on purpose: setting the flag to true posts nothing
  // while tiling is off, and setting it to false posts once after tiling is on.
  const Case cases[] = {
      {"width changes", [&] { view->setLineWidth(3); }, 1},
      {"same width", [&] { view->setLineWidth(3); }, 0},
      {"NaN width", [&] { view->setLineWidth(nan); }, 1},
      {"NaN width again", [&] { view->setLineWidth(nan); }, 1},
      {"stroke colour", [&] { view->setStrokeColor(red); }, 1},
      {"equal stroke colour",
       [&] {
         // A separately built colour with the same components, which shows that colours are
         // compared by value.
         view->setStrokeColor(Color{1, 0, 0, 1});
       },
       0},
      {"no stroke colour keeps it", [&] { view->setStrokeColor(std::nullopt); }, 0},
      {"fill colour", [&] { view->setFillColor(red); }, 1},
      {"dash", [&] { view->setLineDash(true); }, 1},
      {"same dash", [&] { view->setLineDash(true); }, 0},
      {"keep scale while not tiling", [&] { view->setKeepScale(true); }, 0},
      {"tiling", [&] { view->setTileTexture(true); }, 1},
      {"keep scale while tiling", [&] { view->setKeepScale(false); }, 1},
      {"focus off", [&] { view->setIsFocus(false); }, 1},
      {"focus off again", [&] { view->setIsFocus(false); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new log for each row starts its count at zero and stops observing at the end of the
    // iteration.
    OverlayNotificationLog log;
    // Cleared so that a view delivered in an earlier row cannot satisfy the check below.
    seen.reset();
    c.change();
    EXPECT_EQ(c.posts, viewPosts(log));
    if (c.posts > 0) {
      EXPECT_EQ(view, seen);
    }
  }
  // Still red after the row that passed no colour.
  EXPECT_EQ(red, view->strokeColor());
  EXPECT_FALSE(view->keepScale());
  QRVNotificationCenter::sharedInstance().defaultCenter().removeObserver(token);
}

// Each create answers null when the model is of another class or, as tried with the polyline view,
// is null. The second half pins the state of a view nothing has been set on.
TEST(OverlayViewStyleTest, InitialisersCheckTheModelClass) {
  const auto line = twoPointLine();
  const QRVMapPoint square[] = {{0, 0}, {10, 0}, {10, 10}};
  const auto polygon = QRVPolygon::polygonWithPoints(square, 3);
  const auto circle = QRVCircle::circleWithMapRect(QRVMapRectMake(0, 0, 100, 100));
  const auto ground = std::make_shared<QRVGroundOverlay>();
  EXPECT_TRUE(QRVPolylineView::create(line));
  EXPECT_FALSE(QRVPolylineView::create(circle));
  EXPECT_FALSE(QRVPolylineView::create(nullptr));
  EXPECT_TRUE(QRVPolygonView::create(polygon));
  EXPECT_FALSE(QRVPolygonView::create(line));
  EXPECT_TRUE(QRVCircleView::create(circle));
  EXPECT_FALSE(QRVCircleView::create(polygon));
  EXPECT_TRUE(QRVGroundOverlayView::create(ground));
  EXPECT_FALSE(QRVGroundOverlayView::create(circle));

  const auto view = QRVPolylineView::create(line);
  EXPECT_TRUE(view->isFocus());
  EXPECT_EQ(line, view->polyline());
  // Zero stands for no texture loaded yet.
  EXPECT_EQ(0u, view->strokeTextureID());
  EXPECT_FALSE(view->keepScaleFlag());
  EXPECT_EQ(0, view->strokeTextureCount());
  EXPECT_FALSE(view->delegate());  // the model was never shown
  EXPECT_TRUE(view->respondsToGlRender());
  EXPECT_EQ((Color{0, 0, 0, 0}), *view->backgroundColor());
}

TEST(OverlayViewTextureTest, ImagesArePaddedToPowersOfTwoInTheTopLeftCorner) {
  struct Case {
    std::uint32_t in, out;
  };
  // Powers of two map to themselves and other values round up, so 1025 gives 2048. Above
  // 0x80000000 the next power no longer fits in 32 bits and the result is 0.
  for (const Case c : {Case{0, 0},
                       {1, 1},
                       {3, 4},
                       {5, 8},
                       {8, 8},
                       {1025, 2048},
                       {0x80000000u, 0x80000000u},
                       {0x80000001u, 0}}) {
    EXPECT_EQ(c.out, Next2Pow2(c.in)) << c.in;
  }
  // A 3 x 5 image in a 4 x 8 texture.
  std::vector<std::uint8_t> image(3 * 5 * 4);
  // The 60 bytes get the distinct values 1 to 60. As none is zero, padding cannot be mistaken for
  // image data, and a misplaced byte shows.
  for (std::size_t k = 0; k < image.size(); ++k) image[k] = static_cast<std::uint8_t>(k + 1);
  const std::vector<std::uint8_t> texture = QRVTexturePixels(image.data(), 3, 5, 4, 8);
  // Fatal on a mismatch, because the loops below index all 128 bytes.
  ASSERT_EQ(4u * 8 * 4, texture.size());
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      for (std::uint32_t c = 0; c < 4; ++c) {
        // Image rows are 3 pixels apart and texture rows 4. Pixel x = 1, y = 2 starts at byte (2 *
        // 3 + 1) * 4 = 28 in the image and at (2 * 4 + 1) * 4 = 36 in the texture.
        const std::uint8_t want = x < 3 && y < 5 ? image[(y * 3 + x) * 4 + c] : 0;
        ASSERT_EQ(want, texture[(y * 4 + x) * 4 + c]) << x << "," << y;
      }
    }
  }
  // An empty result reports unusable input: a zero width, a texture narrower than the image (2
  // against 3), or null pixels.
  EXPECT_TRUE(QRVTexturePixels(image.data(), 0, 5, 4, 8).empty());
  EXPECT_TRUE(QRVTexturePixels(image.data(), 3, 5, 2, 8).empty());
  EXPECT_TRUE(QRVTexturePixels(nullptr, 3, 5, 4, 8).empty());
}

TEST(OverlayViewPassTest, PassesWithoutTextureOrColourSayWhyAndDrawNothing) {
  const QRVMapPoint points[] = {{100, 100}, {200, 100}, {300, 100}};
  // Three points make two segments, so there is one index for each.
  const korva::ValueArray indexes{korva::Value(0), korva::Value(1)};
  auto line = QRVPolyline::polylineWithPoints(points, 3, indexes);
  ASSERT_TRUE(line);
  QRVPolylineView view(line);
  {
    // Parts without part textures or colours.
    korva::log::CapturedLines log;
    view.glRender();
    EXPECT_TRUE(log.contains(kQRVOverlayNoPartTexturesNoColours));
  }
  {
    korva::log::CapturedLines log;
    // Texture 0 together with no colour leaves the pass nothing to draw with.
    view.renderTexturedLines(points, 3, 2, 0, std::nullopt, false, false, false);
    EXPECT_TRUE(log.contains(kQRVOverlayNoTextureNoColour));
    // Nothing for no points, without a word.
    view.renderTexturedLines(nullptr, 3, 2, 0, std::nullopt, false, false, false);
    view.renderTexturedLines(points, 0, 2, 0, std::nullopt, false, false, false);
    // The single line is the message of the first call, so the two calls without points added
    // none.
    EXPECT_EQ(1u, log.lines().size());
  }
  {
    korva::log::CapturedLines log;
    // This overload takes no colour; the view has loaded no texture, so the ID 7 is refused. The
    // new capture above ensures the message comes from this call.
    view.renderTexturedLines(points, 3, 2, 7, false);
    EXPECT_TRUE(log.contains(kQRVOverlayInvalidTextureID));
  }
  // Without a map view nothing can be drawn or loaded.
  view.setColors({Color{1, 0, 0, 1}});
  // With a colour set, the missing colour is no longer what stops the pass; it must still return
  // quietly and leave the texture ID at 0.
  view.glRender();
  EXPECT_EQ(0u, view.strokeTextureID());
  EXPECT_FALSE(view.loadStrokeTextureImages({}));
  EXPECT_FALSE(view.loadStrokeTextureImages({nullptr}));
}

// With no map view to ask, the conversions hand back the same numbers in the other type. The
// differing components would expose swapped coordinates or sizes.
TEST(OverlayViewConversionTest, AnUnlinkedViewAnswersItsInput) {
  QRVPolylineView view(twoPointLine());
  EXPECT_EQ((korva::ui::Point{3, 4}), view.pointForMapPoint({3, 4}));
  EXPECT_EQ(QRVMapPoint({3, 4}), view.mapPointForPoint({3, 4}));
  EXPECT_EQ(korva::ui::Rect(1, 2, 3, 4), view.rectForMapRect(QRVMapRectMake(1, 2, 3, 4)));
  EXPECT_EQ(QRVMapRectMake(1, 2, 3, 4), view.mapRectForRect({1, 2, 3, 4}));
  EXPECT_TRUE(view.canDrawMapRect(QRVMapRectMake(0, 0, 1, 1), 1));
}

}  // namespace

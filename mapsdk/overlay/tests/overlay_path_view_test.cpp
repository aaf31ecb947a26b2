// Path overlay views, and the GL overlay views' own 2-D drawing, into a
// bitmap without a map (their conversions then answer their input, so map
// points are view points): what is filled and stroked, the non-zero and
// even-odd rules, dashes, clips, lazily rebuilt paths, the style defaults and
// the grown bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "mapsdk/overlay/QRVCircle.h"
#include "mapsdk/overlay/QRVOverlayGLViews.h"
#include "mapsdk/overlay/QRVOverlayPathView.h"
#include "mapsdk/overlay/QRVPolygon.h"
#include "mapsdk/overlay/QRVPolyline.h"

namespace {

using korva::ui::Color;
using korva::ui::Point;

// Builds its path from a list of points (closed unless asked), counting the
// builds.
class ShapeView final : public QRVOverlayPathView {
 public:
  explicit ShapeView(std::vector<Point> points, bool closed = true)
      : points_(std::move(points)), closed_(closed) {}
  void createPath() override {
    ++builds;
    if (points_.empty()) return;
    QRVPath path;
    if (closed_) {
      path.addPolygon(points_);
    } else {
      path.moveTo(points_[0]);
      for (std::size_t k = 1; k < points_.size(); ++k) path.addLineTo(points_[k]);
    }
    setPath(std::move(path));
  }
  int builds = 0;

 private:
  std::vector<Point> points_;
  bool closed_;
};

struct Canvas {
  Canvas()
      : pixels(100 * 100 * 4, 0),
        context(korva::ui::GraphicsContext::createForPixels(pixels.data(), 100, 100)) {}
  // Pixel (x, y) as RGBA (red low), once the context has let the buffer go.
  std::uint32_t at(int x, int y) {
    context.reset();
    const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * 100 + x) * 4];
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  std::vector<std::uint8_t> pixels;
  std::unique_ptr<korva::ui::GraphicsContext> context;
};

constexpr std::uint32_t kClear = 0;
constexpr std::uint32_t kOpaqueRed = 0xFF0000FF;
constexpr std::uint32_t kOpaqueBlue = 0xFFFF0000;

const QRVMapRect kWhole = QRVMapRectMake(0, 0, 100, 100);

TEST(OverlayPathViewTest, DefaultsAndBoundsGrownByTheLineWidth) {
  ShapeView view({});
  EXPECT_FALSE(view.fillColor());
  EXPECT_FALSE(view.strokeColor());
  EXPECT_EQ(0, view.lineWidth());
  EXPECT_EQ(QRVOverlayPathView::kLineJoinRound, view.lineJoin());
  EXPECT_EQ(QRVOverlayPathView::kLineCapRound, view.lineCap());
  EXPECT_EQ(10.0, view.miterLimit());
  EXPECT_FALSE(view.lineDashPattern());
  EXPECT_TRUE(view.isPathView());
  EXPECT_FALSE(view.respondsToGlRender());
  view.setLineWidth(3);
  view.setFrame({20, 30, 100, 50});
  EXPECT_EQ(korva::ui::Rect(-3, -3, 106, 56), view.bounds());
}

TEST(OverlayPathViewTest, FillsInsideStrokesTheEdgeAndEmptyPathsDrawNothing) {
  ShapeView triangle({{10, 10}, {90, 10}, {50, 90}});
  triangle.setFillColor(Color{1, 0, 0, 1});
  triangle.setStrokeColor(Color{0, 0, 1, 1});
  triangle.setLineWidth(4);
  Canvas canvas;
  triangle.drawMapRect(kWhole, 1, *canvas.context);
  EXPECT_EQ(kOpaqueRed, canvas.at(50, 40));
  EXPECT_EQ(kOpaqueBlue, canvas.at(50, 10));  // on the top edge
  EXPECT_EQ(kClear, canvas.at(5, 80));
  EXPECT_EQ(1, triangle.builds);

  ShapeView empty({});
  empty.setFillColor(Color{1, 0, 0, 1});
  Canvas blank;
  empty.drawMapRect(kWhole, 1, *blank.context);
  blank.context.reset();
  EXPECT_EQ(1, empty.builds);
  EXPECT_FALSE(empty.path());
  for (std::size_t k = 0; k < blank.pixels.size(); ++k) ASSERT_EQ(0, blank.pixels[k]) << k;
}

TEST(OverlayPathViewTest, MissingColoursLeaveTheContextsOwn) {
  // No colours set: the context's opaque black fill shows.
  ShapeView square({{20, 20}, {80, 20}, {80, 80}, {20, 80}});
  Canvas canvas;
  square.drawMapRect(kWhole, 1, *canvas.context);
  EXPECT_EQ(0xFF000000u, canvas.at(50, 50));
  // A fill colour set on the context before stays when the view has none.
  Canvas green;
  green.context->setFillColor(Color{0, 1, 0, 1});
  square.drawMapRect(kWhole, 1, *green.context);
  EXPECT_EQ(0xFF00FF00u, green.at(50, 50));
}

TEST(OverlayPathViewTest, SelfOverlappingStarIsFilledAtItsCentre) {
  // A five-pointed star drawn in one stroke: its centre is wound twice.
  const std::vector<Point> star = {{50, 5}, {77, 90}, {5, 35}, {95, 35}, {23, 90}};
  ShapeView view(star);
  view.setFillColor(Color{1, 0, 0, 1});
  Canvas canvas;
  view.drawMapRect(kWhole, 1, *canvas.context);
  EXPECT_EQ(kOpaqueRed, canvas.at(50, 50));
  EXPECT_EQ(kOpaqueRed, canvas.at(50, 20));  // a point
}

TEST(OverlayPathViewTest, DashPatternAlternatesFromThePhase) {
  // A horizontal edge along y = 50 from x = 10, stroked 4 on, 2 off.
  ShapeView edge({{10, 50}, {90, 50}}, false);
  edge.setStrokeColor(Color{0, 0, 1, 1});
  edge.setLineWidth(2);
  edge.setLineCap(QRVOverlayPathView::kLineCapButt);
  edge.setLineDashPattern(std::vector<double>{4, 2});
  Canvas canvas;
  edge.drawMapRect(kWhole, 1, *canvas.context);
  for (int x = 10; x < 40; ++x) {
    const bool on = (x - 10) % 6 < 4;
    EXPECT_EQ(on, canvas.at(x, 50) == kOpaqueBlue) << x;
  }
  // Without a pattern the stroke is solid.
  edge.setLineDashPattern(std::nullopt);
  Canvas solid;
  edge.drawMapRect(kWhole, 1, *solid.context);
  for (int x = 10; x < 40; ++x) EXPECT_EQ(kOpaqueBlue, solid.at(x, 50)) << x;
}

TEST(OverlayPathViewTest, InvalidationDropsThePathSoTheNextDrawRebuildsIt) {
  ShapeView view({{10, 10}, {90, 10}, {50, 90}});
  view.setFillColor(Color{1, 0, 0, 1});
  Canvas canvas;
  view.drawMapRect(kWhole, 1, *canvas.context);
  view.drawMapRect(kWhole, 1, *canvas.context);
  EXPECT_EQ(1, view.builds);
  view.setNeedsDisplayInMapRect(kWhole);
  EXPECT_FALSE(view.path());
  EXPECT_TRUE(view.needsDisplay());
  view.drawMapRect(kWhole, 1, *canvas.context);
  EXPECT_EQ(2, view.builds);
  view.invalidatePath();
  EXPECT_FALSE(view.path());
}

// ---- The GL views drawn through 2-D graphics ------------------------------------------

TEST(OverlayGLViewPathTest, LinesAndAreasDrawWithTheContextsStyleInsideTheGrownClip) {
  // An open L: stroked in the context's colour and width (not the view's),
  // never closed or filled.
  const QRVMapPoint corner[] = {{20, 20}, {80, 20}, {80, 80}};
  QRVPolylineView line(QRVPolyline::polylineWithPoints(corner, 3));
  line.setStrokeColor(Color{0, 1, 0, 1});
  line.setLineWidth(2);
  Canvas canvas;
  canvas.context->setStrokeColor(Color{0, 0, 1, 1});
  canvas.context->setFillColor(Color{1, 0, 0, 1});
  canvas.context->setLineWidth(6);
  line.drawMapRect(kWhole, 1, *canvas.context);
  ASSERT_TRUE(line.path());
  EXPECT_EQ(kOpaqueBlue, canvas.at(50, 22));  // 2 off the line: inside a width of 6
  EXPECT_EQ(kOpaqueBlue, canvas.at(78, 50));
  EXPECT_EQ(kClear, canvas.at(50, 50));  // no closing edge, no fill
  EXPECT_EQ(kClear, canvas.at(60, 40));

  // The clip is the map rectangle grown by the view's line width: the left
  // 50 points and 2 more.
  Canvas clipped;
  clipped.context->setStrokeColor(Color{0, 0, 1, 1});
  clipped.context->setLineWidth(6);
  line.drawMapRect(QRVMapRectMake(0, 0, 50, 100), 1, *clipped.context);
  EXPECT_EQ(kOpaqueBlue, clipped.at(51, 20));
  EXPECT_EQ(kClear, clipped.at(53, 20));
  EXPECT_EQ(kClear, clipped.at(80, 50));

  // A star: filled by the even-odd rule (its twice-wound centre stays
  // empty), then stroked, in the context's colours.
  const QRVMapPoint star[] = {{50, 5}, {77, 90}, {5, 35}, {95, 35}, {23, 90}};
  QRVPolygonView area(QRVPolygon::polygonWithPoints(star, 5));
  Canvas filled;
  filled.context->setFillColor(Color{1, 0, 0, 1});
  filled.context->setStrokeColor(Color{0, 0, 1, 1});
  filled.context->setLineWidth(2);
  area.drawMapRect(kWhole, 1, *filled.context);
  EXPECT_EQ(kOpaqueRed, filled.at(50, 20));   // a point
  EXPECT_EQ(kClear, filled.at(50, 55));       // the centre
  EXPECT_EQ(kOpaqueBlue, filled.at(50, 35));  // on the edge across
}

TEST(OverlayGLViewPathTest, PathsNeedVerticesButACircleAlwaysHasOne) {
  QRVPolylineView line(QRVPolyline::polylineWithPoints(nullptr, 0));
  QRVPolygonView area(QRVPolygon::polygonWithPoints(nullptr, 0));
  Canvas canvas;
  line.drawMapRect(kWhole, 1, *canvas.context);
  area.drawMapRect(kWhole, 1, *canvas.context);
  EXPECT_FALSE(line.path());
  EXPECT_FALSE(area.path());
  QRVCircleView circle(std::make_shared<QRVCircle>());
  circle.createPath();
  ASSERT_TRUE(circle.path());
  EXPECT_TRUE(circle.path()->isEmpty());

  // Flat and north up the layer is left plain; tilted it turns about x and
  // takes touches.
  circle.setUserInteractionEnabled(false);
  circle.update3DView(0, 0);
  EXPECT_EQ(korva::ui::Transform3D::identity(), circle.layer().transform());
  EXPECT_FALSE(circle.isUserInteractionEnabled());
  circle.update3DView(10, -30);
  EXPECT_TRUE(circle.isUserInteractionEnabled());
  EXPECT_EQ(korva::ui::rotate(korva::ui::Transform3D::identity(), 30 * M_PI / 180, 1, 0, 0),
            circle.layer().transform());
}

}  // namespace

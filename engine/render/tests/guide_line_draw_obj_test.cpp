// The guide-line draw object: icons from oriented points and one by one,
// their texture references, and on Mesa each icon at its pixel size where
// its anchor lies (positions computed here from the status centre), turned
// by 360 - angle + the map's rotation.
#include "engine/render/CGuideLineDrawObj.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/model/CQVDBGeoMPoint.h"
#include "engine/model/CQVDBGeoObjSet.h"
#include "engine/render/tests/grid_draw_fixture.h"

namespace _korva_framework {
namespace {

using namespace grid_test;
using _korva_vi::CQVDBGeoBPointAngle;
using _korva_vi::Narrow;

constexpr int kSize = 256;
constexpr auto kGuideLayer = _korva_vi::QVDB_LAYER_POINT_ANGLES;
const Rgb kMagenta = {255, 0, 255};

CQVDBGeoBPointAngle Point(float x, float y, unsigned angle) {
  CQVDBGeoBPointAngle point;
  point.x = x;
  point.y = y;
  point.angle = angle;
  return point;
}

// A set of oriented points under a style id, copied into the geo layer.
void AddPoints(CQVDBGeoLayer& layer, unsigned style,
               std::initializer_list<CQVDBGeoBPointAngle*> points) {
  _korva_vi::CQVDBGeoObjSet set;
  set.Init(_korva_vi::QVDB_GEO_POINT_ANGLE);
  set.style = style;
  for (CQVDBGeoBPointAngle* point : points) set.Attach(point);
  layer.Add(set);
}

// What the frame's magenta pixels cover: count, bounding box, and the
// direction of their long axis in degrees (x right, y up, 0 to 180).
struct Shape {
  int count = 0;
  int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;  // rows from the top
  double axis = 0;
};

class GuideLineDrawObjTest : public GridGLTest {
 protected:
  std::unique_ptr<CGuideLineDrawObj> Make() {
    auto obj = std::make_unique<CGuideLineDrawObj>();
    obj->Init(Key(), &layer, 3.0f, kGuideLayer);
    return obj;
  }
  std::unique_ptr<CGuideLineDrawObj> Icon(int x, int y, int angle, unsigned style = ids::kGuide) {
    auto obj = Make();
    obj->Calculate(x, y, angle, 18, style, MAPSTYLE_NORMAL, _korva_vi::MAPSCENE_NORMAL);
    return obj;
  }
  CMapStatus Status(double cx, double cy, float rotation = 0) const {
    CMapStatus status;
    status.level = 18;
    status.centerX = cx;
    status.centerY = cy;
    status.rotation = rotation;
    return status;
  }
  // One frame of the status's rotation at level 18 (one map unit a pixel).
  void DrawFrame(CDrawObj& obj, const CMapStatus& status) {
    {
      View2D view(kSize, kSize, &layer);
      _korva_vi::_VPointF2 offset{0, 0};
      view.gl().SaveMatrix(offset, kSize, kSize, 0, status.rotation, 1, 0, 0);
      obj.Draw(status);
    }
    ASSERT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
  }
  Shape Magenta() const {
    const std::vector<std::uint8_t> pixels = m_framebuffer->ReadPixels();
    Shape s;
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int row = 0; row < kSize; ++row) {
      for (int col = 0; col < kSize; ++col) {
        const std::uint8_t* p = &pixels[(static_cast<std::size_t>(row) * kSize + col) * 4];
        if (Rgb{p[0], p[1], p[2]} != kMagenta) continue;
        ++s.count;
        s.left = std::min(s.left, col);
        s.right = std::max(s.right, col);
        s.top = std::min(s.top, row);
        s.bottom = std::max(s.bottom, row);
        const double x = col, y = -row;
        sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
      }
    }
    if (s.count == 0) return s;
    const double n = s.count, mx = sx / n, my = sy / n;
    const double cxx = sxx / n - mx * mx, cyy = syy / n - my * my, cxy = sxy / n - mx * my;
    s.axis = 0.5 * std::atan2(2 * cxy, cxx - cyy) * 180.0 / M_PI;
    if (s.axis < 0) s.axis += 180;
    return s;
  }
};

TEST_F(GuideLineDrawObjTest, OrientedPointsBecomeIconsOfTheirSetsPointRecord) {
  GeoLayer geo(kGuideLayer);
  CQVDBGeoBPointAngle a = Point(-30.7f, 20.9f, 90), b = Point(5, 6, 270);
  AddPoints(geo.layer, ids::kGuide, {&a, &b});
  AddPoints(geo.layer, ids::kIcon2, {&a});  // a record whose image the pack lacks
  AddPoints(geo.layer, 999, {&a});          // no record
  auto obj = Make();
  obj->Calculate(nullptr, &geo.layer, 18, MAPSTYLE_NORMAL, _korva_vi::MAPSCENE_NORMAL);
  ASSERT_EQ(3, obj->GetIcons().GetSize());
  const GuideLine& first = obj->GetIcons()[0];
  EXPECT_EQ(-30, first.x);
  EXPECT_EQ(20, first.y);
  EXPECT_EQ(90, first.angle);
  EXPECT_EQ("guide20x30.png", Narrow(first.key.textureName));
  EXPECT_EQ(270, obj->GetIcons()[1].angle);
  EXPECT_TRUE(obj->GetIcons()[2].key.textureName.IsEmpty());
  EXPECT_EQ(2, layer.ImageCount("guide20x30.png"));
  obj->Calculate(1, 2, 3, 18, 999, MAPSTYLE_NORMAL, _korva_vi::MAPSCENE_NORMAL);
  EXPECT_EQ(3, obj->GetIcons().GetSize()) << "a style id without a point record adds nothing";
  obj.reset();
  EXPECT_EQ(0, layer.ImageCount("guide20x30.png"));
}

TEST_F(GuideLineDrawObjTest, AnIconCoversItsImageSizeAroundItsSignedAnchor) {
  // 20 x 30 pixels of a 32 x 32 texture: texture coordinates up to
  // (0.625, 0.9375) show the image whole, none of the texture's padding.
  // The anchor lies west of x = 0, 40 left of and 20 above the centre.
  auto obj = Icon(-30, 2020, 0);
  MakeFrame(kSize, kSize);
  DrawFrame(*obj, Status(10, 2000));
  const Shape s = Magenta();
  EXPECT_EQ(20 * 30, s.count);
  EXPECT_EQ(kSize / 2 - 40 - 10, s.left);
  EXPECT_EQ(kSize / 2 - 40 + 9, s.right);
  EXPECT_EQ(kSize / 2 - 20 - 15, s.top);
  EXPECT_EQ(kSize / 2 - 20 + 14, s.bottom);
  EXPECT_NEAR(90.0, s.axis, 0.5) << "upright";
}

TEST_F(GuideLineDrawObjTest, AnIconIsTurnedByItsHeadingAgainstTheMapsRotation) {
  struct Case {
    int angle;
    float rotation;
    double axis;  // the long side's direction on screen, counter-clockwise
  } cases[] = {
      {90, 30, 30},  // 360 - 90 + 30 = 300 degrees: the long side at 90 + 300
      {90, 0, 0},
      {0, 30, 120},
  };
  MakeFrame(kSize, kSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle * 1000 + c.rotation);
    auto obj = Icon(1000, 2000, c.angle);
    DrawFrame(*obj, Status(1000, 2000, c.rotation));
    const Shape s = Magenta();
    EXPECT_NEAR(600, s.count, 30);
    EXPECT_NEAR(c.axis, s.axis, 2.0);
    EXPECT_NEAR(kSize / 2.0, (s.left + s.right + 1) / 2.0, 1.0) << "turned about its anchor";
    if (c.angle == 90 && c.rotation == 30) SaveArtifact("guide_line_draw_obj.png");
  }
}

TEST_F(GuideLineDrawObjTest, AnIconWithoutTextureEndsTheFramesIcons) {
  struct Case {
    unsigned first, second;
    int count;
  } cases[] = {{ids::kIcon2, ids::kGuide, 0}, {ids::kGuide, ids::kIcon2, 600}};
  MakeFrame(kSize, kSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    auto obj = Make();
    obj->Calculate(1000, 2000, 0, 18, c.first, MAPSTYLE_NORMAL, _korva_vi::MAPSCENE_NORMAL);
    obj->Calculate(1040, 2000, 0, 18, c.second, MAPSTYLE_NORMAL, _korva_vi::MAPSCENE_NORMAL);
    DrawFrame(*obj, Status(1000, 2000));
    EXPECT_EQ(c.count, Magenta().count);
  }
}

}  // namespace
}  // namespace _korva_framework

// The line draw objects: buffer names, which passes a line record makes,
// band widths, texture names given back, and drawing on Mesa where the tile
// key and the map status place the lines (expected pixels computed here from
// the bound, data level and status, not by the objects' placement code).
// The controller's shared road textures come from a stand-in controller set
// on the layer.
#include "engine/render/CLineDrawObj.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/gl_object.h"
#include "engine/model/CQVDBGeoBArcLable.h"
#include "engine/render/CSceneManger.h"
#include "engine/render/tests/grid_draw_fixture.h"

namespace _korva_framework {
namespace {

using namespace grid_test;
using _korva_vi::Narrow;
using _korva_vi::vi_map::AdoptGLName;
using _korva_vi::vi_map::CVGLName;
using _korva_vi::vi_map::CVGLNameKind;

constexpr int kSize = 256;
const Rgb kCasingGrey = {64, 64, 64};

// The part of the map controller the line objects read: "roadhat.png" and
// "roadhalohat.png" and the theme index. Its textures are 4 x 4 and sampled
// nearest, so that a band's pixels are exact: the halo hat opaque white, the
// hat white in its middle two columns and clear at the sides, which leaves
// the outer quarters of a cased road to its casing.
class RoadTextures : public IVMapbaseInterface {
 public:
  RoadTextures() {
    const std::uint8_t clear[4] = {0, 0, 0, 0}, white[4] = {255, 255, 255, 255};
    std::vector<std::uint8_t> hat, halo;
    for (int row = 0; row < 4; ++row) {
      for (int column = 0; column < 4; ++column) {
        const std::uint8_t* inner = column == 1 || column == 2 ? white : clear;
        hat.insert(hat.end(), inner, inner + 4);
        halo.insert(halo.end(), white, white + 4);
      }
    }
    m_hat = Texture(hat);
    m_halo = Texture(halo);
  }
  VHRESULT QueryInterface(const CVString&, void**) override { return V_E_NOINTERFACE; }
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  unsigned Update(unsigned, unsigned, int) override { return 0; }
  unsigned GetSharedTexture(const char* image) const override {
    const std::string name(image);
    if (name == "roadhat.png") return m_hat.get();
    if (name == "roadhalohat.png") return m_halo.get();
    return 0;
  }
  int GetThemeIndex() const override { return 0; }

 private:
  static CVGLName Texture(const std::vector<std::uint8_t>& rgba) {
    unsigned name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return AdoptGLName(CVGLNameKind::texture, name);
  }

  CVGLName m_hat;
  CVGLName m_halo;
};

// A line object under a style, with its own width.
void AddLine(CQVDBGeoLayer& geo, unsigned style, const std::vector<_VPointS3>& points,
             std::uint32_t ownWidth = 0) {
  CQVDBGeoBArc arc;
  SetPoints(arc, points);
  arc.ownWidth = ownWidth;
  geo.Add(arc.type, style, &arc);
}

// An arrow object holding one line per entry of `parts`, lent to `geo`
// (the arrow must outlive it).
void AttachArrow(CQVDBGeoLayer& geo, _korva_vi::CQVDBGeoBArcArrow& arrow, unsigned style,
                 const std::vector<std::vector<_VPointS3>>& parts) {
  const int n = static_cast<int>(parts.size());
  arrow.partCount = n;
  arrow.partObjects = std::make_unique<CQVDBGeoBArc[]>(parts.size());
  for (int i = 0; i < n; ++i) {
    SetPoints(arrow.partObjects[i], parts[static_cast<std::size_t>(i)]);
    arrow.parts.Add(&arrow.partObjects[i]);
  }
  geo.Attach(_korva_vi::QVDB_GEO_ARC_ARROW_SET, style, &arrow);
}

class LineDrawObjTest : public GridGLTest {
 protected:
  void SetUp() override {
    GridGLTest::SetUp();
    m_roads = std::make_unique<RoadTextures>();
    layer.SetMapControl(m_roads.get());
  }
  void TearDown() override {
    layer.SetMapControl(nullptr);
    m_roads.reset();
    GridGLTest::TearDown();
  }

  template <class Obj = CLineDrawObj>
  std::unique_ptr<Obj> Make(const CQVDBGeoLayer& geo, const CQVDBID& key, unsigned level = 18,
                            float depth = 5.0f) {
    auto obj = std::make_unique<Obj>();
    obj->Init(key, &layer, depth, static_cast<EQVDBGeoLayerType>(geo.type));
    obj->SetGeoLayerIndex(2);
    obj->Calculate(&key, const_cast<CQVDBGeoLayer*>(&geo), level, MAPSTYLE_NORMAL,
                   _korva_vi::MAPSCENE_NORMAL);
    return obj;
  }
  // The status at `level` centred `offset` map units right of and above the
  // tile's corner.
  CMapStatus Status(float level, double offset) const {
    CMapStatus status;
    status.level = level;
    status.centerX = m_key.bound.left + offset;
    status.centerY = m_key.bound.bottom + offset;
    return status;
  }
  // One frame of a scene holding `objects`.
  void DrawScene(const std::vector<CDrawObj*>& objects, const CMapStatus& status) {
    {
      View2D view(kSize, kSize, &layer);
      CSceneManger scene;
      for (CDrawObj* obj : objects) scene.AttachDrawObj(obj);
      scene.Draw(status);
    }
    ASSERT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
  }

  CQVDBID m_key = [] {
    CQVDBID key = Key(18, 18);
    key.bound = _korva_vi::CVRect(10000, 21024, 11024, 20000);
    return key;
  }();
  std::unique_ptr<RoadTextures> m_roads;
};

TEST_F(LineDrawObjTest, BufferNamesCarryTheClassAndTheGeoLayerIndex) {
  CQVDBGeoLayer geo;
  geo.type = _korva_vi::QVDB_LAYER_ARCS;
  const std::string ints = "18_-1_18_17_1_10000_11024_21024_20000_5_2_";
  auto line = Make(geo, m_key, 17);
  EXPECT_EQ(ints + "PolyLine_pt", Narrow(line->GetBandPositionName()));
  EXPECT_EQ(ints + "PolyLine_tx", Narrow(line->GetBandCoordinateName()));
  EXPECT_EQ(ints + "SimpleLine", Narrow(line->GetSimpleLineName()));
  auto arrows = Make<CArrowLineDrawObj>(geo, m_key, 17);
  EXPECT_EQ(ints + "arrow_PolyLine_pt", Narrow(arrows->GetBandPositionName()));
  EXPECT_EQ(ints + "arrow_PolyLine_tx", Narrow(arrows->GetBandCoordinateName()));
  EXPECT_TRUE(arrows->GetSimpleLineName().IsEmpty());
  auto single = Make<CSingleTextureDrawObj>(geo, m_key, 17);
  EXPECT_EQ(ints + "singletex_PolyLine_pt", Narrow(single->GetBandPositionName()));
  EXPECT_EQ(ints + "singletex_PolyLine_tx", Narrow(single->GetBandCoordinateName()));
  EXPECT_EQ(1, line->m_passFlag);
  EXPECT_EQ(0, arrows->m_passFlag);
  EXPECT_EQ(0, single->m_passFlag);
}

TEST_F(LineDrawObjTest, TheLineWidthDecidesBetweenSimpleLinesAndBands) {
  struct Case {
    unsigned style;
    int simple, bodies, casings;
  } cases[] = {
      {ids::kZeroWidth, 0, 0, 0},
      {ids::kThin, 1, 0, 0},
      {ids::kPlain, 0, 1, 0},
      {ids::kCased, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    CQVDBGeoLayer geo;
    geo.type = _korva_vi::QVDB_LAYER_ARCS;
    AddLine(geo, c.style, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
    AddLine(geo, c.style, {{5, 5, 0}});  // too short for a segment or band
    auto obj = Make(geo, m_key);
    EXPECT_EQ(c.simple, obj->GetSimpleLinePasses().GetSize());
    EXPECT_EQ(c.bodies, obj->GetBodyPasses().GetSize());
    EXPECT_EQ(c.casings, obj->GetCasingPasses().GetSize());
    if (c.simple != 0) {
      EXPECT_EQ(4, obj->GetSimpleLinePasses()[0].count) << "two segments, one index pair each";
      EXPECT_FLOAT_EQ(1.0f, obj->GetSimpleLinePasses()[0].width);
    }
    if (c.casings != 0) {
      const tagDrawKey& body = obj->GetBodyPasses()[0];
      const tagDrawKey& casing = obj->GetCasingPasses()[0];
      EXPECT_EQ(body.first, casing.first);
      EXPECT_EQ(body.count, casing.count);
      EXPECT_EQ(obj->GetBandVertices().GetSize(), body.count);
    }
    EXPECT_EQ(0, obj->GetArrowPasses().GetSize());
  }
}

TEST_F(LineDrawObjTest, OwnWidthsAddHalfTheRecordsExtraPixels) {
  // Drawn one level above its data (s = 0.5), a straight line's first body
  // pair (after the cap's three vertices) lies one half width off the line.
  struct Case {
    unsigned style;
    std::uint32_t ownWidth;
    float half;
  } cases[] = {
      {ids::kWideExtra, 40, 3.5f},  // 40 / 20 + (6 >> 1) * 0.5
      {ids::kWideExtra, 0, 0.5f},   // line width 2 * 0.5 / 2
      {ids::kCased, 40, 1.5f},      // no extra pixels: the cased width 6 * 0.5 / 2
  };
  const CQVDBID key = Key(17, 18);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.half);
    CQVDBGeoLayer geo;
    geo.type = _korva_vi::QVDB_LAYER_ARCS;
    AddLine(geo, c.style, {{0, 0, 0}, {10, 0, 0}}, c.ownWidth);
    auto obj = Make(geo, key, 18);
    ASSERT_EQ(10, obj->GetBandVertices().GetSize()) << "a capped two-point band";
    EXPECT_FLOAT_EQ(-c.half, obj->GetBandVertices()[3].y);
    EXPECT_FLOAT_EQ(c.half, obj->GetBandVertices()[4].y);
  }
}

TEST_F(LineDrawObjTest, AFailedBodyTextureStillBuildsArrowsAndNamesAreGivenBack) {
  CQVDBGeoLayer geo;
  geo.type = _korva_vi::QVDB_LAYER_ARCS;
  AddLine(geo, ids::kArrowNoBody, {{0, 0, 0}, {100, 0, 0}});
  auto obj = Make(geo, m_key);
  EXPECT_EQ(0, obj->GetBodyPasses().GetSize());
  ASSERT_EQ(1, obj->GetArrowPasses().GetSize());
  const tagDrawKey& arrow = obj->GetArrowPasses()[0];
  EXPECT_FALSE(arrow.textureName.IsEmpty());
  EXPECT_EQ(static_cast<int>(ids::kArrowNoBody), arrow.styleId);
  // 16 x 32 arrows: half width 8, 32 per repeat, whole repeats of a line
  // without casing: the 100-long line stops at 96.
  EXPECT_FLOAT_EQ(-8.0f, obj->GetBandVertices()[0].y);
  EXPECT_FLOAT_EQ(96.0f, obj->GetBandVertices()[obj->GetBandVertices().GetSize() - 1].x);
  const std::string name = Narrow(arrow.textureName);
  EXPECT_EQ(1, layer.ImageCount(name));
  EXPECT_EQ(-1, layer.ImageCount("missing"));
  obj.reset();
  EXPECT_EQ(0, layer.ImageCount(name));
}

TEST_F(LineDrawObjTest, SingleTextureLinesUseTwoPointObjectsOnlyStretchedOnce) {
  CQVDBGeoLayer two;
  two.type = _korva_vi::QVDB_LAYER_SINGLE_TEXTURE_ARCS;
  AddLine(two, ids::kGreenBody, {{0, 0, 0}, {100, 0, 0}});
  auto obj = Make<CSingleTextureDrawObj>(two, m_key);
  ASSERT_EQ(1, obj->GetBodyPasses().GetSize());
  EXPECT_EQ(6, obj->GetBodyPasses()[0].count);
  const TexCoordArray& v = obj->GetBandTexCoords();
  EXPECT_FLOAT_EQ(1.0f, v[v.GetSize() - 1]) << "the texture runs once along the segment";
  const std::string body = Narrow(obj->GetBodyPasses()[0].textureName);
  EXPECT_EQ(1, layer.ImageCount(body));

  CQVDBGeoLayer threes;
  threes.type = _korva_vi::QVDB_LAYER_SINGLE_TEXTURE_ARCS;
  AddLine(threes, ids::kGreenBody, {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
  AddLine(threes, ids::kGreenBody, {{0, 5, 0}, {10, 5, 0}, {20, 9, 0}});
  auto none = Make<CSingleTextureDrawObj>(threes, m_key);
  EXPECT_EQ(0, none->GetBodyPasses().GetSize());
  EXPECT_EQ(1, layer.ImageCount(body)) << "registered, then given back";
}

TEST_F(LineDrawObjTest, ArrowLinesRepeatTheBodyTextureAlongEveryPartWithoutOwnWidths) {
  CQVDBGeoLayer geo;
  geo.type = _korva_vi::QVDB_LAYER_ARC_ARROWS;
  _korva_vi::CQVDBGeoBArcArrow arrow;
  AttachArrow(geo, arrow, ids::kGreenBody, {{{0, 0, 0}, {64, 0, 0}}, {{0, 20, 0}, {0, 84, 0}}});
  arrow.partObjects[1].ownWidth = 400;
  auto obj = Make<CArrowLineDrawObj>(geo, m_key);
  ASSERT_EQ(1, obj->GetBodyPasses().GetSize());
  EXPECT_EQ(12, obj->GetBodyPasses()[0].count) << "two bands of two points";
  EXPECT_EQ("arrow16x32.png", Narrow(obj->GetBodyPasses()[0].textureName));
  // Line width 4: half width 2 for both parts; 32 per repeat.
  EXPECT_FLOAT_EQ(2.0f, obj->GetBandVertices()[2].y);
  EXPECT_FLOAT_EQ(-2.0f, obj->GetBandVertices()[8].x);
  const TexCoordArray& v = obj->GetBandTexCoords();
  EXPECT_FLOAT_EQ(2.0f, v[11]);
}

// Two cased roads crossing, at level 20 over a level-18 tile: a tile unit is
// 4 pixels, the tile corner 64 pixels left of and below the frame's centre.
// Each band is 6 units (24 pixels) wide: 6 pixels of casing on each side of
// a 12-pixel body.
TEST_F(LineDrawObjTest, EveryCasingOfALayerLiesUnderEveryBody) {
  CQVDBGeoLayer geo;
  geo.type = _korva_vi::QVDB_LAYER_ARCS;
  AddLine(geo, ids::kCased, {{0, 20, 0}, {40, 20, 0}});
  AddLine(geo, ids::kCased, {{20, 0, 0}, {20, 40, 0}});
  auto first = Make(geo, m_key);
  CQVDBGeoLayer second;
  second.type = _korva_vi::QVDB_LAYER_ARCS;
  AddLine(second, ids::kCased, {{30, 0, 0}, {30, 40, 0}});
  auto other = Make(second, m_key);
  MakeFrame(kSize, kSize);
  DrawScene({first.get(), other.get()}, Status(20, 16));
  // Frame pixel of a tile point: centre 128, +4 per unit from -64, y up.
  auto column = [](double x) { return static_cast<int>(128 - 64 + 4 * x); };
  auto row = [](double y) { return static_cast<int>(128 + 64 - 4 * y); };
  // The crossing, and the first road's middle inside the second road's
  // casing (2.25 units off its middle): body, whoever came first.
  EXPECT_EQ(kGreen, Pixel(column(20), row(20)));
  EXPECT_EQ(kGreen, Pixel(column(22.25), row(20)));
  // The other object's road (another object of the same layer) too.
  EXPECT_EQ(kGreen, Pixel(column(27.75), row(20)));
  EXPECT_EQ(kGreen, Pixel(column(30), row(20)));
  // Casing away from the crossing, on both sides of a body.
  EXPECT_EQ(kCasingGrey, Pixel(column(10), row(22.25)));
  EXPECT_EQ(kCasingGrey, Pixel(column(10), row(17.75)));
  EXPECT_EQ(kGreen, Pixel(column(10), row(20.5)));
  EXPECT_EQ(kWhite, Pixel(column(10), row(23.5)));
  EXPECT_EQ(1, first->m_passFlag);
  SaveArtifact("line_draw_obj.png");
}

TEST_F(LineDrawObjTest, SimpleLinesAreOnePixelWideWhereTheTilePutsThem) {
  CQVDBGeoLayer geo;
  geo.type = _korva_vi::QVDB_LAYER_ARCS;
  AddLine(geo, ids::kThin, {{0, 20, 0}, {40, 20, 0}});
  auto obj = Make(geo, m_key);
  MakeFrame(kSize, kSize);
  // Level 18, the centre half a pixel off the tile's units, so that the line
  // runs through pixel centres: y = 20 - 64.5 is row 128 + 44.
  DrawScene({obj.get()}, Status(18, 64.5));
  const int lineRow = 172;
  EXPECT_EQ(kGreen, Pixel(128 - 64 + 20, lineRow));
  EXPECT_EQ(kWhite, Pixel(128 - 64 + 20, lineRow - 1));
  EXPECT_EQ(kWhite, Pixel(128 - 64 + 20, lineRow + 1));
  EXPECT_NEAR(40, Count(kGreen), 1);
  SaveArtifact("simple_line_draw_obj.png");
}

TEST_F(LineDrawObjTest, SimpleLinesAskForEndIconsAtTheirSecondToLastPoint) {
  struct Case {
    int dataLevel;
    std::vector<_VPointS3> points;
    int x, y, angle;  // map units: the bound's corner + tile units * 2^(18 - data level)
  } cases[] = {
      {18, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, 10010, 20000, 0},
      {17, {{0, 0, 0}, {10, 5, 0}, {20, 5, 0}}, 10020, 20010, 90},
      {18, {{0, 0, 0}, {-3, 4, 0}, {-3, 0, 0}}, 9997, 20004, 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    CQVDBID key = m_key;
    key.dataLevel = static_cast<std::uint8_t>(c.dataLevel);
    CQVDBGeoLayer geo;
    geo.type = _korva_vi::QVDB_LAYER_ARCS;
    AddLine(geo, ids::kEndIcon, c.points);
    AddLine(geo, ids::kThin, c.points);  // a record without end icons
    auto obj = Make(geo, key);
    ASSERT_EQ(1, obj->GetEndIcons().GetIcons().GetSize());
    const GuideLine& icon = obj->GetEndIcons().GetIcons()[0];
    EXPECT_EQ(c.x, icon.x);
    EXPECT_EQ(c.y, icon.y);
    EXPECT_EQ(c.angle, icon.angle);
    EXPECT_EQ(2, obj->GetSimpleLinePasses().GetSize());
  }
}

TEST_F(LineDrawObjTest, EndIconsAreDrawnOverTheLineAtTheirAnchor) {
  const Rgb magenta = {255, 0, 255};
  CQVDBGeoLayer geo;
  geo.type = _korva_vi::QVDB_LAYER_ARCS;
  AddLine(geo, ids::kEndIcon, {{0, 20, 0}, {40, 20, 0}, {40, 60, 0}});
  auto obj = Make(geo, m_key);
  MakeFrame(kSize, kSize);
  // Level 18, one map unit a pixel: the anchor (tile 40, 20) lies 24 left
  // of and 44 below the centre; the 20 x 30 icon stands upright around it.
  DrawScene({obj.get()}, Status(18, 64));
  EXPECT_EQ(20 * 30, Count(magenta));
  EXPECT_EQ(magenta, Pixel(128 - 24, 128 + 44));
  EXPECT_EQ(magenta, Pixel(128 - 24 - 10, 128 + 44 - 15));
  EXPECT_EQ(magenta, Pixel(128 - 24 + 9, 128 + 44 + 14));
  EXPECT_NE(magenta, Pixel(128 - 24 + 10, 128 + 44));
  SaveArtifact("line_end_icon.png");
}

// A single-texture and an arrow-line object, each in its own layer of its
// kind: drawn once, with their bodies, every pixel of the band; after the
// layer dropped its GL resources the next frame makes them again.
TEST_F(LineDrawObjTest, ArrowAndSingleTextureObjectsDrawTheirBodiesOnce) {
  CQVDBGeoLayer single;
  single.type = _korva_vi::QVDB_LAYER_SINGLE_TEXTURE_ARCS;
  AddLine(single, ids::kGreenBody, {{0, 20, 0}, {40, 20, 0}});
  auto singleObj = Make<CSingleTextureDrawObj>(single, m_key);
  CQVDBGeoLayer arrows;
  arrows.type = _korva_vi::QVDB_LAYER_ARC_ARROWS;
  _korva_vi::CQVDBGeoBArcArrow arrow;
  AttachArrow(arrows, arrow, ids::kGreenBody, {{{8, 0, 0}, {8, 16, 0}}});
  auto arrowObj = Make<CArrowLineDrawObj>(arrows, m_key, 18, 6.0f);
  MakeFrame(kSize, kSize);
  // Bands 4 units wide: 16 x 160 and 16 x 64 pixels, apart.
  const int area = 16 * 160 + 16 * 64;
  DrawScene({singleObj.get(), arrowObj.get()}, Status(20, 16));
  EXPECT_EQ(area, Count(kGreen));
  EXPECT_EQ(kGreen, Pixel(128 - 64 + 4 * 20, 128 + 64 - 4 * 20));
  EXPECT_EQ(0, singleObj->m_passFlag);
  EXPECT_EQ(0, arrowObj->m_passFlag);
  SaveArtifact("textured_line_draw_obj.png");

  const std::string body = Narrow(singleObj->GetBodyPasses()[0].textureName);
  EXPECT_EQ(2, layer.ImageCount(body)) << "one reference per object";
  const std::string buffer = Narrow(singleObj->GetBandPositionName());
  EXPECT_EQ(1, layer.Counts(CBaseLayer::ResourceGroup::kBuffers)[buffer]);
  layer.ResetImageRes();
  EXPECT_EQ(0u, layer.GetVBOFromGroup(singleObj->GetBandPositionName()));
  DrawScene({singleObj.get(), arrowObj.get()}, Status(20, 16));
  EXPECT_EQ(area, Count(kGreen));
  EXPECT_NE(0u, layer.GetVBOFromGroup(singleObj->GetBandPositionName()));
  singleObj.reset();
  arrowObj.reset();
  EXPECT_EQ(0, layer.Counts(CBaseLayer::ResourceGroup::kBuffers)[buffer]);
  EXPECT_EQ(0, layer.ImageCount(body));
  layer.ReleaseImageRes();
}

}  // namespace
}  // namespace _korva_framework

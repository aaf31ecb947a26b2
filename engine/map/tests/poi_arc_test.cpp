// Road names and shields: the glyph layout, the two layout modes, the
// collision boxes, shields and the carry-over of line labels.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/map/tests/poi_fixture.h"

namespace _korva_framework::poi_test {
namespace {

using _korva_vi::_VPointF3;

constexpr double kDeg = 3.14159265358979323846 / 180.0;

const sArcMark* OnlyArc(const CPOIData& buffer) {
  return buffer.ShownArcs().size() == 1 ? buffer.ShownArcs().begin()->second.get() : nullptr;
}

// --- Glyph layout ---

TEST(ArcLayout, GlyphsOnAStraightRoadAreOneAdvanceApartAtTheSegmentAngle) {
  for (double angle : {0.0, 30.0, 135.0, 300.0}) {
    const double ux = std::cos(angle * kDeg), uy = std::sin(angle * kDeg);
    const double line[] = {5, 7, 5 + 200 * ux, 7 + 200 * uy};
    for (int reverse : {0, 1}) {
      sArcMark mark;
      mark.candidates.resize(1);
      ASSERT_EQ(1, CPOIData::ArcCoorTextrue(&mark, line, 2, 5, 10.0f, 0, 0, reverse));
      const RoadLabArc& c = mark.candidates[0];
      ASSERT_EQ(5u, c.offsets.size());
      for (int i = 0; i < 5; ++i) {
        const double along = 10.0 * (i + (reverse != 0 ? 0 : 1));
        EXPECT_NEAR(along * ux, c.offsets[i].x, 1e-3) << angle << " " << i;
        EXPECT_NEAR(along * uy, c.offsets[i].y, 1e-3) << angle << " " << i;
        EXPECT_NEAR(angle, c.angles[i], 1e-3);
      }
    }
  }
  // Too short for every glyph, a degenerate first segment, no advance.
  sArcMark mark;
  mark.candidates.resize(1);
  const double shortLine[] = {0, 0, 30, 0};
  EXPECT_EQ(0, CPOIData::ArcCoorTextrue(&mark, shortLine, 2, 5, 10.0f, 0, 0, 0));
  const double still[] = {0, 0, 0, 0, 30, 0};
  EXPECT_EQ(0, CPOIData::ArcCoorTextrue(&mark, still, 3, 1, 10.0f, 0, 0, 0));
  const double line[] = {0, 0, 300, 0};
  EXPECT_EQ(0, CPOIData::ArcCoorTextrue(&mark, line, 2, 3, 0.0f, 0, 0, 0));
  EXPECT_EQ(0, CPOIData::ArcCoorTextrue(&mark, line, 2, 3, 10.0f, 1, 0, 0)) << "no candidate 1";
}

TEST(ArcLayout, BendLimitsDependOnWideBends) {
  // A bend of `turn` degrees in the middle of a long line.
  for (auto [turn, wide, ok] :
       {std::tuple{20.0, 0, 1}, std::tuple{23.0, 0, 0}, std::tuple{40.0, 1, 1},
        std::tuple{46.0, 1, 0}, std::tuple{-20.0, 0, 1}, std::tuple{-23.0, 0, 0}}) {
    const double line[] = {
        0, 0, 100, 0, 100 + 100 * std::cos(turn * kDeg), 100 * std::sin(turn * kDeg)};
    sArcMark mark;
    mark.candidates.resize(1);
    EXPECT_EQ(ok, CPOIData::ArcCoorTextrue(&mark, line, 3, 3, 10.0f, 0, wide, 0))
        << turn << " wide " << wide;
  }
}

TEST(ArcLayout, UniquePointDropsNearDuplicates) {
  double points[] = {0, 0, 0.2, 0.1, 1, 0, 1.1, 0.3, 1.1, 2};
  ASSERT_EQ(3, CPOIData::UniquePoint(points, 5, 0.5f));
  EXPECT_EQ(1, points[2]);
  EXPECT_EQ(2, points[5]);
}

// --- Position mode ---

TEST_F(PoiDataTest, ASingleByteNameNeedsPointSixTwoOfTheLength) {
  // Font size 16 at level 18: a wide character advances 16 units, a
  // single-byte one 16 x 0.62.
  for (auto [name, advance] : {std::pair{CVString("abcd"), 16 * 0.62},
                               std::pair{Utf16(u"\u4e2d\u6587\u8def\u540d"), 16.0}}) {
    Camera(18.0f);
    auto set = Entities({}, {Road({{-300, 0}, {0, 0}, {300, 0}}, name, 1, {1})});
    Load(m_a, nullptr, set.get());
    const sArcMark* mark = OnlyArc(m_a);
    ASSERT_NE(nullptr, mark);
    ASSERT_EQ(1u, mark->candidates.size());
    const RoadLabArc& c = mark->candidates[0];
    ASSERT_EQ(4u, c.offsets.size());
    EXPECT_EQ(kCX, c.origin.x);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(advance * (i - 1), c.offsets[i].x, 1e-3) << i;
      EXPECT_NEAR(0.0, c.offsets[i].y, 1e-3);
    }
  }
}

TEST_F(PoiDataTest, SharpBendsAndSplitNeighboursRemoveACandidate) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> line;
    bool kept;
  };
  auto bent = [](double turn) {
    return std::vector<std::pair<double, double>>{
        {-300, 0},
        {0, 0},
        {30, 0},
        {30 + 200 * std::cos(turn * kDeg), 200 * std::sin(turn * kDeg)}};
  };
  auto corner = [](double turn) {
    return std::vector<std::pair<double, double>>{
        {-300, 0}, {0, 0}, {300 * std::cos(turn * kDeg), 300 * std::sin(turn * kDeg)}};
  };
  const Case cases[] = {
      {"20 degree bend ahead", bent(20), true},
      {"30 degree bend ahead", bent(30), false},
      // At the anchor no half bends; the halves' neighbouring glyphs may
      // differ by up to 64 degrees.
      {"60 degree corner at the anchor", corner(60), true},
      {"70 degree corner at the anchor", corner(70), false},
  };
  for (const Case& c : cases) {
    Camera(18.0f);
    auto set = Entities({}, {Road(c.line, CVString("abcdef"), 1, {1})});
    Load(m_a, nullptr, set.get());
    EXPECT_EQ(c.kept, m_a.ShownArcs().size() == 1) << c.what;
  }
}

TEST_F(PoiDataTest, TheFirstHalfFlipsOnlyWhenTheHalvesDisagreeByMoreThan165) {
  // Right to left: the halves agree, the backward half is turned once.
  auto straight = Entities({}, {Road({{300, 0}, {0, 0}, {-300, 0}}, CVString("abcd"), 1, {1})});
  Load(m_a, nullptr, straight.get());
  const sArcMark* mark = OnlyArc(m_a);
  ASSERT_NE(nullptr, mark);
  for (float a : mark->candidates[0].angles) EXPECT_NEAR(180.0f, a, 1e-3);

  // A hairpin at the anchor: back the way it came, 178 degrees apart once
  // turned, so the first half turns again and the neighbours agree.
  Camera(18.0f);
  auto hairpin = Entities({}, {Road({{300, 0}, {0, 0}, {300, 15}}, CVString("abcd"), 1, {1})});
  Load(m_a, nullptr, hairpin.get());
  mark = OnlyArc(m_a);
  ASSERT_NE(nullptr, mark);
  const auto& angles = mark->candidates[0].angles;
  ASSERT_EQ(4u, angles.size());
  EXPECT_NEAR(360.0f, angles[0], 1e-3);
  EXPECT_NEAR(360.0f, angles[1], 1e-3);
  EXPECT_NEAR(std::atan2(15.0, 300.0) / kDeg, angles[2], 1e-3);
}

TEST_F(PoiDataTest, EveryFittingLabelPositionIsKept) {
  const auto road =
      Road({{-390, 0}, {-200, 0}, {0, 0}, {200, 0}, {390, 0}}, CVString("abcd"), 1, {1, 2, 3});
  auto set = Entities({}, {road});
  Load(m_a, nullptr, set.get());
  const sArcMark* mark = OnlyArc(m_a);
  ASSERT_NE(nullptr, mark);
  ASSERT_EQ(3u, mark->candidates.size());
  EXPECT_EQ(static_cast<float>(kCX - 200), mark->candidates[0].anchor.x);
  EXPECT_EQ(static_cast<float>(kCX + 200), mark->candidates[2].anchor.x);

  Camera(18.0f);
  MarkScreen(380, 280, 420, 320);  // over the middle position
  Load(m_b, nullptr, set.get());
  mark = OnlyArc(m_b);
  ASSERT_NE(nullptr, mark);
  ASSERT_EQ(2u, mark->candidates.size());
  EXPECT_EQ(static_cast<float>(kCX - 200), mark->candidates[0].anchor.x);
  EXPECT_EQ(static_cast<float>(kCX + 200), mark->candidates[1].anchor.x);
}

TEST_F(PoiDataTest, ALabelIsKeptWithinPointThreeOfItsLevelAndLaidOutAgainBeyond) {
  const auto road = Road({{-300, 0}, {0, 0}, {300, 0}}, CVString("abcd"), 1, {1});
  auto set = Entities({}, {road});
  Camera(16.2f);
  Load(m_a, nullptr, set.get());
  ASSERT_NE(nullptr, OnlyArc(m_a));
  EXPECT_FLOAT_EQ(16.2f, OnlyArc(m_a)->level);

  Camera(16.4f);
  Load(m_b, &m_a, set.get(), _korva_vi::QVDE_LABEL_ALL, 0);
  ASSERT_NE(nullptr, OnlyArc(m_b)) << "kept in pass 0";
  EXPECT_FLOAT_EQ(16.2f, OnlyArc(m_b)->level);

  Camera(16.6f);
  Load(m_b, &m_a, set.get());
  ASSERT_NE(nullptr, OnlyArc(m_b));
  EXPECT_FLOAT_EQ(16.6f, OnlyArc(m_b)->level) << "laid out again";
  EXPECT_EQ(1u, m_b.FadingArcs().size()) << "the old layout fades";
}

TEST_F(PoiDataTest, AVanishedLineLabelFadesEvenOffScreen) {
  auto set = Entities({}, {Road({{-300, 0}, {0, 0}, {300, 0}}, CVString("abcd"), 1, {1})});
  Load(m_a, nullptr, set.get());
  ASSERT_EQ(1u, m_a.ShownArcs().size());
  m_a.ShownArcs().begin()->second->SetAlpha(0.6f);
  Camera(18.0f, 0.0f, 1.0f, kCX + 50000, kCY);
  auto none = Entities({});
  Load(m_b, &m_a, none.get());
  ASSERT_EQ(1u, m_b.FadingArcs().size());
  EXPECT_FLOAT_EQ(0.6f, m_b.FadingArcs().begin()->second->Alpha());
  // Faded out, or a level away: no further.
  m_b.FadingArcs().begin()->second->SetAlpha(0.01f);
  Load(m_c, &m_b, none.get());
  EXPECT_TRUE(m_c.FadingArcs().empty());
}

TEST_F(PoiDataTest, AFontSizeOfZeroDropsTheLabel) {
  auto set =
      Entities({}, {Road({{-300, 0}, {0, 0}, {300, 0}}, CVString("abcd"), 1, {1})}, P::kZeroFont);
  Load(m_a, nullptr, set.get());
  EXPECT_TRUE(m_a.ShownArcs().empty());
  _korva_vi::ROAD_LAB_POS_OPEN = 0;
  Load(m_a, nullptr, set.get());
  EXPECT_TRUE(m_a.ShownArcs().empty());
  EXPECT_TRUE(Taken().IsRectNull());
}

// --- Collision boxes ---

TEST_F(PoiDataTest, UprightNamesMarkOneBoxAndSlantedNamesOneBoxPerGlyph) {
  sArcMark mark;
  mark.fontSize = 16;
  mark.candidates.resize(1);
  RoadLabArc& c = mark.candidates[0];
  c.origin = {static_cast<float>(kCX), static_cast<float>(kCY), 0};
  c.offsets = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}};
  c.angles = {0, 10, 352};
  ASSERT_EQ(1, m_a.ArcMask(&mark, m_status, &m_gl, 0, 0, 0, 0));
  // Glyphs at x 400..420: grown by 16 / 2, then by 16 / 4.
  bool solid = false;
  const CVRect upright = Taken(&solid);
  EXPECT_TRUE(solid);
  EXPECT_TRUE(upright.EqualRect(CVRect(388, 288, 432, 312)));

  Camera(18.0f);
  c.offsets = {{0, 0, 0}, {10, 10, 0}, {20, 20, 0}};
  c.angles = {45, 45, 45};
  ASSERT_EQ(1, m_a.ArcMask(&mark, m_status, &m_gl, 0, 0, 0, 0));
  // Three 24-pixel squares around (400, 300), (410, 290), (420, 280).
  EXPECT_TRUE(Taken().EqualRect(CVRect(388, 268, 432, 312)));
  EXPECT_EQ(1, Cell(388, 311));
  EXPECT_EQ(1, Cell(431, 268));
  EXPECT_EQ(0, Cell(425, 305));
  EXPECT_EQ(0, Cell(389, 269));
  // Now taken: the same name does not fit again, even loosely.
  EXPECT_EQ(0, m_a.ArcMask(&mark, m_status, &m_gl, 0, 0, 0, 1));
}

// --- Legacy mode ---

TEST_F(PoiDataTest, LegacyModeTriesTheMiddleSegmentAboveLevelFifteenThenSlides) {
  _korva_vi::ROAD_LAB_POS_OPEN = 0;
  const auto road = Road({{-350, 0}, {-340, 0}, {340, 0}, {350, 0}}, CVString("abcd"), 1);
  auto set = Entities({}, {road});
  Camera(16.0f);
  Load(m_a, nullptr, set.get());
  const sArcMark* mark = OnlyArc(m_a);
  ASSERT_NE(nullptr, mark);
  ASSERT_EQ(1u, mark->candidates.size());
  EXPECT_EQ(static_cast<float>(kCX - 340), mark->candidates[0].origin.x) << "the middle segment";

  Camera(15.0f);
  Load(m_b, nullptr, set.get());
  mark = OnlyArc(m_b);
  ASSERT_NE(nullptr, mark);
  EXPECT_LT(mark->candidates[0].origin.x, static_cast<float>(kCX - 345)) << "from the start";

  // A taken start moves the window on by one character width.
  Camera(15.0f);
  MarkScreen(0, 0, 370, 600);
  Load(m_b, nullptr, set.get());
  mark = OnlyArc(m_b);
  ASSERT_NE(nullptr, mark);
  EXPECT_GT(mark->candidates[0].origin.x, static_cast<float>(kCX - 345));
  // The re-placed label of a previous buffer is kept as it was.
  Camera(15.0f);
  Load(m_c, &m_b, set.get(), _korva_vi::QVDE_LABEL_ALL, 0);
  ASSERT_NE(nullptr, OnlyArc(m_c));
  EXPECT_EQ(mark->candidates[0].origin.x, OnlyArc(m_c)->candidates[0].origin.x);
}

// --- Shields ---

TEST_F(PoiDataTest, ShieldsAreSampledFromTheMiddleOutAndMarkedWithTheIntegerMask) {
  _korva_vi::ROAD_LAB_POS_OPEN = 0;
  const auto road = Road({{-200, 0}, {0, 0}, {200, 0}}, CVString("M1"), 1);
  auto set = Entities({}, {road}, P::kShield);
  Load(m_a, nullptr, set.get());
  const sArcMark* mark = OnlyArc(m_a);
  ASSERT_NE(nullptr, mark);
  EXPECT_FALSE(mark->iconKey.IsEmpty());
  EXPECT_EQ(static_cast<int>(kCX - 200), mark->iconAnchor[0]);
  EXPECT_EQ(static_cast<int>(kCY), mark->iconAnchor[1]);
  // "shield.png" 24 x 16 around (200, 300), grown by the margin 4.
  bool solid = false;
  EXPECT_TRUE(Taken(&solid).EqualRect(CVRect(184, 288, 216, 312)));
  EXPECT_TRUE(solid);

  // The first sample is taken: the next one, a font size (12) further on.
  Camera(18.0f);
  MarkScreen(0, 0, 224, 600);
  Load(m_a, nullptr, set.get());
  mark = OnlyArc(m_a);
  ASSERT_NE(nullptr, mark);
  EXPECT_EQ(static_cast<int>(kCX - 164), mark->iconAnchor[0]);
  // The next load keeps the shield where it was, before anything new.
  Camera(18.0f);
  Load(m_c, &m_a, set.get(), _korva_vi::QVDE_LABEL_ALL, 0);
  ASSERT_NE(nullptr, OnlyArc(m_c));
  EXPECT_EQ(static_cast<int>(kCX - 164), OnlyArc(m_c)->iconAnchor[0]);
  EXPECT_TRUE(Taken().EqualRect(CVRect(220, 288, 252, 312)));

  // An adapt shield grows with its text: "M1" at size 12 is 24 x 12, the box
  // that plus twice the stretch region's left x (10) and top y (8).
  Camera(18.0f);
  auto adapt = Entities({}, {road}, P::kAdaptShield);
  Load(m_b, nullptr, adapt.get());
  ASSERT_NE(nullptr, OnlyArc(m_b));
  EXPECT_TRUE(Taken().EqualRect(CVRect(174, 282, 226, 318)));
}

}  // namespace
}  // namespace _korva_framework::poi_test

// Point-label placement: the mask boxes, the two passes, displacement,
// the carry-over of vanished labels and the texture references.
#include <gtest/gtest.h>

#include <set>

#include "engine/gfx/texture.h"
#include "engine/map/PoiMarkDataInternal.h"
#include "engine/map/tests/poi_fixture.h"

namespace _korva_framework::poi_test {
namespace {

using _korva_vi::_VPointF2;

// --- Boxes ---

TEST_F(PoiDataTest, IconAndTextBoxesByPositionAtDpiOneAndTwo) {
  // Icon 20 x 20, text 60 x 20, both margins 4: the marked box is the
  // bounding box of icon and text grown by (4 - 2) x the DPI scale.
  struct Case {
    int position;
    bool withText;
    int l, t, r, b;  // in units of the DPI scale, around the point
  };
  const Case cases[] = {
      {0, true, -30, -10, 30, 30}, {1, true, -10, -10, 70, 10},  {2, true, -30, -30, 30, 10},
      {3, true, -70, -10, 10, 10}, {4, true, -10, -10, 10, 10},  {101, false, 0, -20, 20, 0},
      {105, false, 0, -20, 20, 0}, {102, false, -20, -20, 0, 0}, {106, false, -20, -20, 0, 0},
      {103, false, -20, 0, 0, 20}, {107, false, -20, 0, 0, 20},  {104, false, 0, 0, 20, 20},
      {108, false, 0, 0, 20, 20},  {0, false, -10, -10, 10, 10},
  };
  tagImageTextrueRes icon, text;
  icon.imageWidth = icon.imageHeight = 20;
  text.imageWidth = 60;
  text.imageHeight = 20;
  for (int dpi : {1, 2}) {
    for (const Case& c : cases) {
      Camera(18.0f, 0.0f, static_cast<float>(dpi));
      EPOIPOS position = static_cast<EPOIPOS>(c.position);
      ASSERT_EQ(1, m_a.POIMask(_VPointF2{400, 300}, position, &icon, c.withText ? &text : nullptr,
                               m_status, 0, 4, 4, CVString("k"), 1, 0))
          << c.position << " dpi " << dpi;
      bool solid = false;
      const CVRect got = Taken(&solid);
      const int g = 2 * dpi;
      const CVRect want(400 + c.l * dpi - g, 300 + c.t * dpi - g, 400 + c.r * dpi + g,
                        300 + c.b * dpi + g);
      EXPECT_TRUE(solid);
      EXPECT_TRUE(got.EqualRect(&want)) << c.position << " dpi " << dpi << ": " << got.left << ","
                                        << got.top << "," << got.right << "," << got.bottom;
    }
  }
  // Both textures at an adapt corner, at 5, or beyond 108: nothing.
  for (int position : {5, 101, 109, 255}) {
    Camera(18.0f);
    EPOIPOS p = static_cast<EPOIPOS>(position);
    EXPECT_EQ(0, m_a.POIMask(_VPointF2{400, 300}, p, &icon, position == 109 ? nullptr : &text,
                             m_status, 0, 4, 4, CVString("k"), 1, 0))
        << position;
    EXPECT_TRUE(Taken().IsRectNull());
  }
}

TEST_F(PoiDataTest, StyledLabelsMarkTheirIconTextAndAdaptBoxes) {
  // Icon only: "poi.png" 20 x 20 with padding 4. Text only: "abc" at size 20
  // is estimated 60 x 20, text padding 0. Adapt: "bubble.png" 40 x 30 whose
  // stretch region is 10..30 by 8..22, so the box is 40 - 20 + 60 by
  // 30 - 14 + 20.
  struct Case {
    std::uint32_t style;
    int placement, adapt;
    CVRect want;
  };
  const Case cases[] = {
      {P::kIconOnly, 1, 255, CVRect(388, 288, 412, 312)},
      {P::kTextOnly, 1, 255, CVRect(370, 290, 430, 310)},
      {P::kAdapt, 1, 101, CVRect(398, 262, 482, 302)},
      {P::kAdapt, 1, 103, CVRect(318, 298, 402, 338)},
      // Adapt code 255: the text position code (1) is used, the box centred.
      {P::kAdapt, 1, 255, CVRect(358, 280, 442, 320)},
  };
  for (const Case& c : cases) {
    Camera(18.0f);
    auto set = Entities({Poi(0, 0, c.style, 1, "abc", c.placement, c.adapt)});
    Load(m_a, nullptr, set.get());
    ASSERT_EQ(1u, m_a.ShownPOIs().size()) << c.style << "/" << c.adapt;
    bool solid = false;
    const CVRect got = Taken(&solid);
    EXPECT_TRUE(solid);
    EXPECT_TRUE(got.EqualRect(&c.want)) << c.style << "/" << c.adapt << ": " << got.left << ","
                                        << got.top << "," << got.right << "," << got.bottom;
  }
}

TEST_F(PoiDataTest, UnplaceablePositionsNeverShow) {
  for (auto [style, placement, adapt] : {std::tuple{P::kPoi, 255, 255}, std::tuple{P::kPoi, 5, 255},
                                         std::tuple{P::kAdapt, 255, 255}}) {
    Camera(18.0f);
    auto set = Entities({Poi(0, 0, style, 1, "abc", placement, adapt)});
    Load(m_a, nullptr, set.get());
    EXPECT_TRUE(m_a.ShownPOIs().empty()) << style << " " << placement;
    EXPECT_TRUE(Taken().IsRectNull());
  }
}

// --- Passes ---

TEST_F(PoiDataTest, PreviousLabelsArePlacedFirstAndMayOverlapByTwoPixels) {
  // Two text labels of one rank 61 pixels apart: their 60-pixel boxes leave
  // one free column, less than the two a new label needs.
  const auto old = Poi(0, 0, P::kTextOnly, 5, "abc");
  const auto fresh = Poi(61, 0, P::kTextOnly, 5, "xyz");
  auto first = Entities({old});
  Load(m_a, nullptr, first.get());
  ASSERT_EQ(1u, m_a.ShownPOIs().size());

  // Without a previous buffer the first in rank order wins the place.
  Camera(18.0f);
  auto both = Entities({fresh, old});
  Load(m_b, nullptr, both.get());
  EXPECT_EQ(1u, m_b.ShownPOIs().count(Key(fresh)));
  EXPECT_EQ(0u, m_b.ShownPOIs().count(Key(old)));

  // With it, the label that was shown keeps its place before any new one.
  Camera(18.0f);
  Load(m_b, &m_a, both.get());
  EXPECT_EQ(1u, m_b.ShownPOIs().count(Key(old)));
  EXPECT_EQ(0u, m_b.ShownPOIs().count(Key(fresh)));

  // Overlap tolerated in pass 0: 2 pixels yes, 3 no. The old box is
  // 370..430 by 290..310.
  for (auto [overlap, placed] : {std::pair{2, true}, std::pair{3, false}}) {
    Camera(18.0f);
    MarkScreen(0, 0, 370 + overlap, 600);
    auto set = Entities({old});
    Load(m_b, &m_a, set.get(), _korva_vi::QVDE_LABEL_ALL, 0);
    EXPECT_EQ(placed, m_b.ShownPOIs().count(Key(old)) == 1) << overlap;
  }
  // A new label needs 2 free pixels: a taken cell 2 pixels away refuses it,
  // 3 pixels away does not.
  for (auto [gap, placed] : {std::pair{2, false}, std::pair{3, true}}) {
    Camera(18.0f);
    MarkScreen(0, 0, 370 - gap + 1, 600);
    auto set = Entities({old});
    Load(m_b, nullptr, set.get());
    EXPECT_EQ(placed, m_b.ShownPOIs().count(Key(old)) == 1) << gap;
  }
}

TEST_F(PoiDataTest, EqualRanksPlaceThePointLabelFirst) {
  const auto poi = Poi(0, 0, P::kTextOnly, 5, "abc");
  for (auto [roadRank, poiWins] : {std::pair{5, true}, std::pair{6, false}, std::pair{4, true}}) {
    Camera(18.0f);
    // A road through the point, its label position on it.
    auto set =
        Entities({poi}, {Road({{-300, 0}, {0, 0}, {300, 0}}, CVString("abcd"), roadRank, {1})});
    Load(m_a, nullptr, set.get());
    EXPECT_EQ(poiWins, m_a.ShownPOIs().size() == 1) << roadRank;
    EXPECT_EQ(poiWins, m_a.ShownArcs().empty()) << roadRank;
  }
}

TEST_F(PoiDataTest, ATiltedMapKeepsTheTopOfTheWindowFree) {
  // At 60 degrees the top is lowered to (1 - cos 60) x 600 / 2 = 150.
  Camera(18.0f, -60.0f);
  const int top = m_status.window.top;
  std::vector<CQVDBGeoMPointLable> pois;
  for (int i = 0; i < 12; ++i) {
    double wx = 0, wy = 0;
    if (m_gl.Screen2World(400, 20 + 50 * i, wx, wy) == 0) continue;
    pois.push_back(Poi(wx, wy, P::kTextOnly, 20 - i, ("p" + std::to_string(i)).c_str()));
  }
  auto set = Entities(pois);
  Load(m_a, nullptr, set.get());
  EXPECT_EQ(top, m_status.window.top) << "the window top is restored";
  ASSERT_FALSE(m_a.ShownPOIs().empty());
  const CVRect taken = Taken();
  EXPECT_GE(taken.top, 150);
  for (int y = -160; y < 150; ++y) {
    for (int x = -160; x < kW + 160; x += 7) ASSERT_EQ(0, Cell(x, y)) << x << "," << y;
  }
}

// --- Displacement ---

TEST_F(PoiDataTest, AHigherRankDisplacesLowerLabelsWithTheirCellsAndKeys) {
  const auto low = Poi(0, 0, P::kTextOnly, 2, "abc");
  const auto lower = Poi(0, 30, P::kTextOnly, 1, "def");
  const auto high = Poi(20, 15, P::kTextOnly, 9, "xyz");
  auto first = Entities({low, lower});
  Load(m_a, nullptr, first.get());
  ASSERT_EQ(2u, m_a.ShownPOIs().size());
  // Pass 0 re-places both; the new higher-ranked label overlaps both and
  // pushes them out in pass 1.
  Camera(18.0f);
  auto second = Entities({high, low, lower});
  Load(m_b, &m_a, second.get());
  EXPECT_EQ(1u, m_b.ShownPOIs().size());
  EXPECT_EQ(1u, m_b.ShownPOIs().count(Key(high)));
  EXPECT_EQ(nullptr, CPOIData::m_LoaderMask.FindLabel(Key(low)));
  EXPECT_EQ(nullptr, CPOIData::m_LoaderMask.FindLabel(Key(lower)));
  EXPECT_NE(nullptr, CPOIData::m_LoaderMask.FindLabel(Key(high)));
  // Only the winner's cells are left: 390..450 by 275..295.
  bool solid = false;
  const CVRect got = Taken(&solid);
  EXPECT_TRUE(solid);
  EXPECT_TRUE(got.EqualRect(CVRect(390, 275, 450, 295)));

  // A lower rank cannot displace.
  Camera(18.0f);
  auto third = Entities({Poi(20, 15, P::kTextOnly, 1, "xyz"), low});
  Load(m_c, &m_a, third.get());
  EXPECT_EQ(1u, m_c.ShownPOIs().count(Key(low)));
  EXPECT_EQ(1u, m_c.ShownPOIs().size());
}

// --- Carry-over ---

TEST_F(PoiDataTest, VanishedLabelsFadeWithTheirAlphaUntilTooFaintOrTooFar) {
  const auto a = Poi(0, 0, P::kPoi, 3, "abc");
  const auto b = Poi(0, 200, P::kTextOnly, 2, "def");
  auto first = Entities({a, b});
  Load(m_a, nullptr, first.get());
  ASSERT_EQ(2u, m_a.ShownPOIs().size());
  m_a.ShownPOIs().at(Key(a))->SetAlpha(0.7f);

  // `a` vanishes from the data while on screen.
  Camera(18.0f);
  auto second = Entities({b});
  Load(m_b, &m_a, second.get());
  ASSERT_EQ(1u, m_b.FadingPOIs().count(Key(a)));
  const sPOIMark& fading = *m_b.FadingPOIs().at(Key(a));
  EXPECT_FLOAT_EQ(0.7f, fading.Alpha());
  EXPECT_FALSE(fading.iconKey.IsEmpty());
  EXPECT_EQ(1u, m_b.ShownPOIs().count(Key(b)));

  // Still fading: carried on; below 0.05 or more than a level away: dropped.
  struct Case {
    float alpha, level;
    bool carried;
  };
  for (const Case& c : {Case{0.3f, 18.0f, true}, Case{0.04f, 18.0f, false}, Case{0.3f, 19.0f, true},
                        Case{0.3f, 19.2f, false}}) {
    m_b.FadingPOIs().at(Key(a))->SetAlpha(c.alpha);
    Camera(c.level);
    Load(m_c, &m_b, second.get());
    EXPECT_EQ(c.carried, m_c.FadingPOIs().count(Key(a)) == 1) << c.alpha << " " << c.level;
  }
  // Off screen a vanished point label is not carried.
  Camera(18.0f, 0.0f, 1.0f, kCX + 5000, kCY);
  auto none = Entities({});
  Load(m_c, &m_a, none.get());
  EXPECT_TRUE(m_c.FadingPOIs().empty());
}

TEST_F(PoiDataTest, AStyleChangeFadesTheOldLookAndPlacesTheNewOne) {
  auto poi = Poi(0, 0, P::kPoi, 3, "abc");
  auto first = Entities({poi});
  Load(m_a, nullptr, first.get());
  ASSERT_EQ(1u, m_a.ShownPOIs().size());
  const CVString oldIcon = m_a.ShownPOIs().begin()->second->iconKey;
  ASSERT_FALSE(oldIcon.IsEmpty());

  poi.styleId = P::kTextOnly;
  Camera(18.0f);
  auto second = Entities({poi});
  Load(m_b, &m_a, second.get());
  ASSERT_EQ(1u, m_b.FadingPOIs().count(Key(poi)));
  EXPECT_TRUE(m_b.FadingPOIs().at(Key(poi))->iconKey == oldIcon);
  ASSERT_EQ(1u, m_b.ShownPOIs().count(Key(poi)));
  const sPOIMark& shown = *m_b.ShownPOIs().at(Key(poi));
  EXPECT_TRUE(shown.iconKey.IsEmpty());
  EXPECT_EQ(static_cast<int>(P::kTextOnly), shown.styleId);
  EXPECT_EQ(0.0f, shown.Alpha());
}

TEST_F(PoiDataTest, EmptySetsLeaveTheBufferEmptyAndSetsWithoutLabelsStillCarryFades) {
  auto first = Entities({Poi(0, 0, P::kTextOnly, 3, "abc")});
  Load(m_a, nullptr, first.get());
  ASSERT_EQ(1u, m_a.ShownPOIs().size());

  // No entity set: nothing happens, the buffer stays empty.
  Camera(18.0f);
  Load(m_b, &m_a, nullptr);
  EXPECT_TRUE(m_b.ShownPOIs().empty());
  EXPECT_TRUE(m_b.FadingPOIs().empty());
  EXPECT_TRUE(Taken().IsRectNull());

  // A set without tiles, or with a tile without label layers, places
  // nothing and still carries the fades.
  CQVDBEntiySet empty;
  Load(m_b, &m_a, &empty);
  EXPECT_TRUE(m_b.ShownPOIs().empty());
  EXPECT_EQ(1u, m_b.FadingPOIs().size());
  auto noLabels = Entities({});
  Load(m_c, &m_a, noLabels.get());
  EXPECT_TRUE(m_c.ShownPOIs().empty());
  EXPECT_EQ(1u, m_c.FadingPOIs().size());
}

TEST_F(PoiDataTest, WithoutAMaskGridNothingIsPlaced) {
  auto set = Entities({Poi(0, 0, P::kTextOnly, 3, "abc")},
                      {Road({{-300, 100}, {0, 100}, {300, 100}}, CVString("road"), 1, {1})});
  // As after a failed allocation: no grid at all.
  CPOIData::m_LoaderMask.SetSize(0, 0);
  Load(m_a, nullptr, set.get());
  EXPECT_TRUE(m_a.ShownPOIs().empty());
  EXPECT_TRUE(m_a.ShownArcs().empty());
  Camera(18.0f);
  Load(m_a, nullptr, set.get());
  EXPECT_EQ(1u, m_a.ShownPOIs().size());
  EXPECT_EQ(1u, m_a.ShownArcs().size());
}

// --- References ---

TEST_F(PoiDataTest, TextureReferencesBalanceOverLoadsAndReleases) {
  auto first = Entities({Poi(0, 0, P::kPoi, 3, "abc"), Poi(0, 100, P::kAdapt, 2, "def", 1, 101),
                         Poi(-200, 0, P::kTextOnly, 1, "ghi")},
                        {Road({{-300, -150}, {0, -150}, {300, -150}}, CVString("road"), 1, {1}),
                         Road({{-300, 250}, {300, 250}}, CVString("M1"), 0, {})},
                        P::kRoad);
  Load(m_a, nullptr, first.get());
  ASSERT_EQ(3u, m_a.ShownPOIs().size());
  ASSERT_EQ(1u, m_a.ShownArcs().size());
  std::set<CVString> keys;
  auto holders = [&](const CVString& key) {
    int n = 0;
    for (const CPOIData* buffer : {&m_a, &m_b, &m_c}) {
      for (const auto* pois : {&buffer->ShownPOIs(), &buffer->FadingPOIs()}) {
        for (const auto& [k, mark] : *pois) n += (mark->iconKey == key) + (mark->textKey == key);
      }
      for (const auto* arcs : {&buffer->ShownArcs(), &buffer->FadingArcs()}) {
        for (const auto& [k, mark] : *arcs) n += (mark->iconKey == key) + (mark->textKey == key);
      }
    }
    return n;
  };
  auto collect = [&](const CPOIData& buffer) {
    for (const auto& [k, mark] : buffer.ShownPOIs())
      keys.insert(mark->iconKey), keys.insert(mark->textKey);
    for (const auto& [k, mark] : buffer.FadingPOIs())
      keys.insert(mark->iconKey), keys.insert(mark->textKey);
    for (const auto& [k, mark] : buffer.ShownArcs())
      keys.insert(mark->iconKey), keys.insert(mark->textKey);
    for (const auto& [k, mark] : buffer.FadingArcs())
      keys.insert(mark->iconKey), keys.insert(mark->textKey);
  };
  auto check = [&](const char* when) {
    for (const CVString& key : keys) {
      if (!key.IsEmpty()) {
        EXPECT_EQ(holders(key), RefCount(key)) << when;
      }
    }
  };
  collect(m_a);
  check("after one load");
  // Half the labels stay, the rest vanish, one changes style.
  Camera(18.0f);
  auto second =
      Entities({Poi(0, 0, P::kTextOnly, 3, "abc"), Poi(0, 100, P::kAdapt, 2, "def", 1, 101)},
               {Road({{-300, -150}, {0, -150}, {300, -150}}, CVString("road"), 1, {1})});
  Load(m_b, &m_a, second.get());
  collect(m_b);
  check("after the second load");
  Camera(18.2f);
  Load(m_c, &m_b, second.get());
  collect(m_c);
  check("after the third load");
  m_a.Release();
  m_b.Release();
  m_c.Release();
  EXPECT_GT(keys.size(), 3u);
  for (const CVString& key : keys) {
    if (!key.IsEmpty()) {
      EXPECT_EQ(0, RefCount(key));
    }
  }
}

// --- Measured text sizes ---

TEST_F(PoiDataTest, AttachedTexturesPlaceTheNextLoadWithTheirMeasuredSizes) {
  const auto latin = Poi(0, -100, P::kTextOnly, 2, "Latin");
  auto chinese = Poi(0, 100, P::kTextOnly, 1, "x");
  chinese.name = Utf16(u"\u4e2d\u6587\u8def");
  auto set = Entities({latin, chinese});
  Load(m_a, nullptr, set.get());
  ASSERT_EQ(2u, m_a.ShownPOIs().size());
  // Before drawing: the estimate, size x characters.
  tagImageTextrueRes* estimated =
      m_layer.GetImageFromGroup(m_a.ShownPOIs().at(Key(latin))->textKey);
  ASSERT_NE(nullptr, estimated);
  EXPECT_EQ(100, estimated->imageWidth);

  // The render thread draws them: attach makes the textures and measures.
  auto* font = static_cast<_korva_vi::tagMapDisFontStyle*>(
      m_style.GetResParam(P::kTextOnly, 18, _korva_vi::MAPDISSTYLE_TEXT, _korva_vi::MAPSTYLE_NORMAL,
                          _korva_vi::MAPSCENE_NORMAL));
  ASSERT_NE(nullptr, font);
  std::vector<std::pair<CVString, tagImageTextrueRes>> measured;
  for (const auto& [key, mark] : m_a.ShownPOIs()) {
    tagImageTextrueRes* entry = m_layer.AttachTextrueToGroup(
        mark->textKey, font, mark->text.GetBuffer(), _korva_vi::MAPSCENE_NORMAL);
    ASSERT_NE(nullptr, entry);
    measured.emplace_back(key, tagImageTextrueRes());
    measured.back().second.imageWidth = entry->imageWidth;
    measured.back().second.imageHeight = entry->imageHeight;
  }
  // The next load places each with the measured size (text padding 0, so
  // the box is exactly the text).
  for (const auto& [key, size] : measured) {
    Camera(18.0f);
    const bool isLatin = key == Key(latin);
    if (isLatin) {
      EXPECT_NE(100, size.imageWidth) << "measured, not estimated";
    }
    auto one = Entities({isLatin ? latin : chinese});
    Load(m_b, &m_a, one.get());
    ASSERT_EQ(1u, m_b.ShownPOIs().count(key));
    bool solid = false;
    const CVRect got = Taken(&solid);
    EXPECT_TRUE(solid);
    EXPECT_NEAR(size.imageWidth, got.Width(), 1) << (isLatin ? "latin" : "chinese");
    EXPECT_NEAR(size.imageHeight, got.Height(), 1);
  }
}

// --- Label types 16 and 1 ---

TEST_F(PoiDataTest, LabelTypeSixteenKeepsPointLabelsAndRecomputesRoads) {
  auto first = Entities({Poi(0, 0, P::kTextOnly, 3, "abc")},
                        {Road({{-300, -150}, {0, -150}, {300, -150}}, CVString("road"), 1, {1})});
  Load(m_a, nullptr, first.get());
  ASSERT_EQ(1u, m_a.ShownPOIs().size());
  ASSERT_EQ(1u, m_a.ShownArcs().size());
  Camera(18.0f);
  // The new data has no point labels at all: the old ones are copied.
  auto roads = Entities({}, {Road({{-300, 150}, {0, 150}, {300, 150}}, CVString("other"), 1, {1})});
  Load(m_b, &m_a, roads.get(), _korva_vi::QVDE_LABEL_ROADS);
  EXPECT_EQ(1u, m_b.ShownPOIs().size());
  EXPECT_EQ(1u, m_b.ShownArcs().size());
  EXPECT_EQ(1u, m_b.ShownArcs().count(ArcKey(P::kRoad, 18, CVString("other")) +
                                      CVString("1000000_2000150")));
  EXPECT_EQ(1u, m_b.FadingArcs().size());
}

TEST_F(PoiDataTest, LabelTypeOneKeepsRoadsOnTheSameLevelAndRecomputesPoints) {
  auto first = Entities({Poi(0, 0, P::kTextOnly, 3, "abc")},
                        {Road({{-300, -150}, {0, -150}, {300, -150}}, CVString("road"), 1, {1})});
  Load(m_a, nullptr, first.get());
  ASSERT_EQ(1u, m_a.ShownArcs().size());
  auto points = Entities({Poi(0, 100, P::kTextOnly, 3, "new")});
  for (auto [level, kept] : {std::pair{18.2f, 1u}, std::pair{18.6f, 0u}}) {
    Camera(level);
    Load(m_b, &m_a, points.get(), _korva_vi::QVDE_LABEL_POINTS);
    EXPECT_EQ(kept, m_b.ShownArcs().size()) << level;
    EXPECT_EQ(1u, m_b.ShownPOIs().size());
  }
}

}  // namespace
}  // namespace _korva_framework::poi_test

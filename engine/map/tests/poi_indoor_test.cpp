// The indoor POI layer's placement, in the label world of label_world.h with
// the label preset as the indoor scene: the marked boxes, the direction
// search, the passes over the engine's label set, the competition with the
// POI mark layer's labels and the texture references.
#include "engine/map/PoiIndoorMarkLayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/tests/gl_test_support.h"
#include "engine/map/PoiMarkDataInternal.h"
#include "engine/map/tests/label_world.h"
#include "engine/map/tests/loader_mask_checks.h"
#include "engine/render/tests/style_fixture.h"

namespace _korva_framework::poi_test {
namespace {

namespace dg = korva::datagen;
using _korva_vi::_VPointF2;
using _korva_vi::vi_map::CVQGL;

// A label `dx`, `dy` Mercator units from the centre, stored as the indoor
// engine stores it: in sixteenths of a unit.
CQVDBGeoMPointLable IndoorPoi(double dx, double dy, std::uint32_t style, int rank, const char* name,
                              int placement = 0) {
  CQVDBGeoMPointLable poi = Poi(dx, dy, style, rank, name, placement);
  poi.x = static_cast<int>((kCX + dx) * 16);
  poi.y = static_cast<int>((kCY + dy) * 16);
  return poi;
}

CVString IndoorKey(double dx, double dy, int level, const char* name) {
  return CPOIIndoorData::LabelKey(static_cast<int>(kCX + dx), static_cast<int>(kCY + dy), level, 16,
                                  CVString(name));
}

class PoiIndoorTest : public _korva_vi::StyleDirTest, protected LoaderMaskChecks {
 protected:
  void SetUp() override {
    StyleDirTest::SetUp();
    File(IndoorRoot() + "baseindoormap.sty", dg::style_file(dg::label_style_preset()));
    File(IndoorRoot() + "ResPackIndoorMap.rs", dg::label_style_pack());
    std::string error;
    ASSERT_TRUE(m_world.Open(m_root, gfx_test::SharedContext(), &error)) << error;
    void* out = nullptr;
    ASSERT_EQ(V_S_OK,
              IVBasemappoiIndoorFactory::CreateInstance(CVString(kIndoorPoiLayerInterface), &out));
    m_layer = dynamic_cast<CPoiIndoorMarkLayer*>(static_cast<CBaseLayer*>(out));
    ASSERT_NE(nullptr, m_layer);
    m_layer->AttachSytleMan(&m_world.m_style);
    m_layer->SetQGL(&m_world.m_gl);
    m_layer->SetDataEngine(&m_source);
    m_world.Attach(m_base);
    Camera(19.0f);
  }
  void TearDown() override {
    if (m_layer != nullptr) {
      EXPECT_EQ(0, m_layer->Release());
    }
    m_base.Release();
    CPOIData::m_LoaderMask.RemoveAllLabels();
    CVQGL::SetDpiScale(1.0f);
    StyleDirTest::TearDown();
  }

  void Camera(float level, float overlook = 0.0f, float dpi = 1.0f) {
    ASSERT_TRUE(m_world.Camera(m_status, level, overlook, dpi));
  }
  // One placement pass of the layer over `labels` as the POI mark layer runs
  // it, `before` marking the fresh mask first; the status it left.
  CMapStatus Pass(const std::vector<CQVDBGeoMPointLable>& labels, float level = 19.0f,
                  float overlook = 0.0f, const std::function<void()>& before = {}) {
    Camera(level, overlook);
    if (before) before();
    m_source.set = Entities(labels);
    CMapStatus status = m_status;
    m_took = m_layer->CaluateMask(status, CPOIData::m_LoaderMask, 1);
    m_layer->SubmitMask();
    return status;
  }
  const CPOIIndoorData::PoiMap& Placed() { return m_layer->Buffer(DATA_CONTROL_READY).POIs(); }

  static std::string Text(const CVRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
  }
  int Refs() const {
    int total = 0;
    for (const auto& [name, count] : m_layer->GroupCounts(CBaseLayer::ResourceGroup::kImages)) {
      total += count;
    }
    return total;
  }

  LabelWorld m_world;
  LabelSource m_source;
  CPoiIndoorMarkLayer* m_layer = nullptr;
  CPOIData m_base;
  CMapStatus m_status;
  int m_took = 0;
};

// --- Boxes and directions ---

TEST_F(PoiIndoorTest, BoxesMarkIconAndTextByDirectionGrownAndHeldInsideTheWindow) {
  // Icon 20 x 20, text 60 x 20 at (400, 300): the bounding box of both in
  // units of the DPI scale, grown by 22 + 4 pixels.
  struct Case {
    int direction;
    bool icon, text;
    int l, t, r, b;
  };
  const Case cases[] = {
      {0, true, true, -30, -10, 30, 30},  {1, true, true, -10, -10, 70, 10},
      {2, true, true, -30, -30, 30, 10},  {3, true, true, -70, -10, 10, 10},
      {4, true, true, -10, -10, 10, 10},  {0, true, false, -10, -10, 10, 10},
      {3, false, true, -30, -10, 30, 10},
  };
  const PoiImageSize icon{20, 20}, text{60, 20};
  CPOIIndoorData& buffer = m_layer->Buffer(DATA_CONTROL_LOADING);
  for (int dpi : {1, 2}) {
    for (const Case& c : cases) {
      Camera(19.0f, 0.0f, static_cast<float>(dpi));
      EPOIPOS direction = static_cast<EPOIPOS>(c.direction);
      const CVString key("k");
      ASSERT_EQ(1,
                buffer.POIMask(_VPointF2{400, 300}, direction, c.icon ? &icon : nullptr,
                               c.text ? &text : nullptr, m_status, &CPOIData::m_LoaderMask, key, 7))
          << c.direction << " dpi " << dpi;
      EXPECT_EQ(c.direction, direction);
      bool solid = false;
      const CVRect got = Taken(&solid);
      const CVRect want(400 + c.l * dpi - 26, 300 + c.t * dpi - 26, 400 + c.r * dpi + 26,
                        300 + c.b * dpi + 26);
      EXPECT_TRUE(solid);
      EXPECT_TRUE(got.EqualRect(&want))
          << c.direction << " dpi " << dpi << ": " << Text(got) << " want " << Text(want);
      const tagLableMaskRecord* record = CPOIData::m_LoaderMask.FindLabel(key);
      ASSERT_NE(nullptr, record);
      EXPECT_EQ(7u, record->rank);
      const CVRect cells(want.left + 160, want.top + 160, want.right + 160, want.bottom + 160);
      EXPECT_TRUE(record->rect.EqualRect(&cells)) << Text(record->rect);
    }
  }
  // Near the top-left corner the box stops at the window.
  Camera(19.0f);
  EPOIPOS right = POI_POS_RIGHT;
  ASSERT_EQ(1, buffer.POIMask(_VPointF2{20, 300}, right, &icon, &text, m_status,
                              &CPOIData::m_LoaderMask, CVString("edge"), 1));
  const CVRect edge(0, 264, 116, 336);
  EXPECT_TRUE(Taken().EqualRect(&edge)) << Text(Taken());
  // Directions beyond 5, and no images at all: nothing.
  for (int d : {6, 7, 255}) {
    Camera(19.0f);
    EPOIPOS direction = static_cast<EPOIPOS>(d);
    EXPECT_EQ(0, buffer.POIMask(_VPointF2{400, 300}, direction, &icon, &text, m_status,
                                &CPOIData::m_LoaderMask, CVString("k"), 1))
        << d;
    EXPECT_TRUE(Taken().IsRectNull()) << d;
  }
  EPOIPOS below = POI_POS_BELOW;
  EXPECT_EQ(0, buffer.POIMask(_VPointF2{400, 300}, below, nullptr, nullptr, m_status,
                              &CPOIData::m_LoaderMask, CVString("k"), 1));
}

TEST_F(PoiIndoorTest, ABlockedDirectionIsSearchedBelowAboveRightLeft) {
  // Cells only the box of one direction covers (icon 20 x 20, text 60 x 20
  // at (400, 300)); taken cells without a registered owner cannot be won.
  const auto below = [] { MarkScreen(395, 340, 405, 345); };
  const auto above = [] { MarkScreen(395, 250, 405, 255); };
  const auto right = [] { MarkScreen(460, 298, 465, 302); };
  const auto left = [] { MarkScreen(320, 298, 325, 302); };
  struct Case {
    const char* what;
    int given;
    std::vector<std::function<void()>> blocked;
    int placed;  // -1: not placed
  };
  const Case cases[] = {
      {"free", 0, {}, 0},
      {"its own direction first", 3, {}, 3},
      {"below taken", 0, {below}, 2},
      {"below and above taken", 0, {below, above}, 1},
      {"all but the left taken", 0, {below, above, right}, 3},
      {"every side taken", 0, {below, above, right, left}, -1},
      {"5 searches from below", 5, {}, 0},
      {"5 with below taken", 5, {below}, 2},
  };
  const PoiImageSize icon{20, 20}, text{60, 20};
  CPOIIndoorData& buffer = m_layer->Buffer(DATA_CONTROL_LOADING);
  for (const Case& c : cases) {
    Camera(19.0f);
    for (const auto& block : c.blocked) block();
    EPOIPOS direction = static_cast<EPOIPOS>(c.given);
    const int placed = buffer.POIMask(_VPointF2{400, 300}, direction, &icon, &text, m_status,
                                      &CPOIData::m_LoaderMask, CVString("k"), 5);
    EXPECT_EQ(c.placed >= 0 ? 1 : 0, placed) << c.what;
    if (c.placed >= 0) {
      EXPECT_EQ(c.placed, direction) << c.what;
    }
  }
}

// --- Passes over the engine's labels ---

TEST_F(PoiIndoorTest, LabelsOfTheIndoorEngineArePlacedWithTheirKeysTexturesAndRecords) {
  const CVString cafe = Utf16(u"\u5496\u5561");
  auto chinese = IndoorPoi(120, -80, P::kTextOnly, 4, "");
  chinese.name = cafe;
  Pass({IndoorPoi(0, 0, P::kPoi, 5, "abc", 1), IndoorPoi(-120, 80, P::kIconOnly, 3, ""), chinese});
  EXPECT_EQ(1, m_took);
  EXPECT_EQ(1, m_source.calls);
  EXPECT_EQ(4112, m_source.lastType);
  EXPECT_EQ(19, m_source.lastLevel);
  EXPECT_EQ(0, m_source.lastLabelType);
  ASSERT_EQ(3u, Placed().size());

  const auto it = Placed().find(IndoorKey(0, 0, 19, "abc"));
  ASSERT_NE(Placed().end(), it);
  const sPOIMark& mark = *it->second;
  EXPECT_EQ(static_cast<int>(kCX), mark.x);
  EXPECT_EQ(static_cast<int>(kCY), mark.y);
  EXPECT_EQ(19, mark.level);
  EXPECT_EQ(1, mark.position);
  EXPECT_EQ(5, mark.rank);
  EXPECT_EQ(7u, mark.uidHigh);
  EXPECT_EQ(5u, mark.uidLow);
  EXPECT_EQ(4, mark.iconMargin);
  EXPECT_EQ(4, mark.textMargin);
  EXPECT_EQ(CPOIIndoorData::TextKey(P::kPoi, 19, 16, CVString("abc")), mark.textKey);
  EXPECT_FALSE(mark.iconKey.IsEmpty());

  // A nameless label is an icon alone, a text-only style a text alone.
  const sPOIMark& nameless = *Placed().at(IndoorKey(-120, 80, 19, ""));
  EXPECT_TRUE(nameless.textKey.IsEmpty());
  EXPECT_EQ(mark.iconKey, nameless.iconKey);
  const sPOIMark& text = *Placed().at(CPOIIndoorData::LabelKey(
      static_cast<int>(kCX + 120), static_cast<int>(kCY - 80), 19, 16, cafe));
  EXPECT_TRUE(text.iconKey.IsEmpty());
  EXPECT_FALSE(text.textKey.IsEmpty());
  // The icon is shared: two references; each text one.
  EXPECT_EQ(2, m_layer->GetImageFromGroup(mark.iconKey)->refCount);
  EXPECT_EQ(1, m_layer->GetImageFromGroup(mark.textKey)->refCount);

  // The nameless label's box is its icon's: at (400 - 240, 300 - 160).
  Camera(19.0f);
  m_source.set = Entities({IndoorPoi(-120, 80, P::kIconOnly, 3, "")});
  CMapStatus status = m_status;
  ASSERT_EQ(1, m_layer->CaluateMask(status, CPOIData::m_LoaderMask, 1));
  const CVRect icon(160 - 10 - 26, 140 - 10 - 26, 160 + 10 + 26, 140 + 10 + 26);
  EXPECT_TRUE(Taken().EqualRect(&icon)) << Text(Taken());
  m_layer->SubmitMask();
}

TEST_F(PoiIndoorTest, KeysAreFormattedWithoutTheLocale) {
  EXPECT_EQ(CVString("id_12958000.000000_-4825000.000000_1916_Caf\xC3\xA9"),
            CPOIIndoorData::LabelKey(12958000, -4825000, 19, 16, CVString("Caf\xC3\xA9")));
  EXPECT_EQ(CVString("60_19_16abc"), CPOIIndoorData::TextKey(60, 19, 16, CVString("abc")));
}

TEST_F(PoiIndoorTest, PlacementStartsAtTheRoundedLevelSeventeen) {
  struct Case {
    float level;
    int took;
    int asked;  // the level GetLable was asked for; -1 not asked
  };
  for (const Case& c : {Case{16.4f, 0, -1}, Case{16.6f, 1, 17}, Case{17.0f, 1, 17}}) {
    m_source.calls = 0;
    m_source.lastLevel = -1;
    Pass({IndoorPoi(0, 0, P::kPoi, 5, "abc")}, c.level);
    EXPECT_EQ(c.took, m_took) << c.level;
    EXPECT_EQ(c.asked, m_source.lastLevel) << c.level;
  }
  // Hidden, the layer takes no part.
  m_layer->Show(0);
  Pass({IndoorPoi(0, 0, P::kPoi, 5, "abc")});
  EXPECT_EQ(0, m_took);
}

TEST_F(PoiIndoorTest, ATiltedViewPlacesNothingAboveTheLoweredWindowTop) {
  std::vector<CQVDBGeoMPointLable> labels;
  for (int i = 0; i < 8; ++i) {
    labels.push_back(IndoorPoi(-175 + 50 * i, 420 - 80 * i, P::kIconOnly, 1, ""));
  }
  const CMapStatus status = Pass(labels, 19.0f, -45.0f);
  const int top = static_cast<int>((1 - std::cos(45 * 3.14159265358979 / 180)) * kH / 2);
  EXPECT_EQ(top, status.window.top);
  int placed = 0, above = 0;
  for (const auto& poi : labels) {
    float x = 0, y = 0;
    const bool shown = Placed().count(IndoorKey(poi.x / 16 - kCX, poi.y / 16 - kCY, 19, "")) != 0;
    if (!poi_detail::ProjectRelative(&m_world.m_gl, m_status, poi.x / 16, poi.y / 16, x, y)) {
      EXPECT_FALSE(shown);
      continue;
    }
    const bool inside = poi_detail::RoundHalfAway(y) >= top;
    EXPECT_FALSE(shown && !inside) << y;
    placed += shown ? 1 : 0;
    above += poi_detail::RoundHalfAway(y) < top ? 1 : 0;
  }
  EXPECT_GT(placed, 0);
  EXPECT_GT(above, 0);
}

TEST_F(PoiIndoorTest, CarriedLabelsKeepTheirDirectionAndAChangedOneStartsTransparent) {
  const auto label = IndoorPoi(0, 0, P::kPoi, 5, "abc", 0);
  const CVString key = IndoorKey(0, 0, 19, "abc");
  const auto blockBelow = [] { MarkScreen(395, 340, 405, 345); };

  Pass({label});
  ASSERT_EQ(1u, Placed().count(key));
  EXPECT_EQ(0, Placed().at(key)->position);
  Placed().at(key)->SetAlpha(1.0f);

  // Below is taken now: the carried label turns above and starts at alpha 0.
  Pass({label}, 19.0f, 0.0f, blockBelow);
  ASSERT_EQ(1u, Placed().count(key));
  EXPECT_EQ(2, Placed().at(key)->position);
  EXPECT_EQ(0.0f, Placed().at(key)->Alpha());
  Placed().at(key)->SetAlpha(1.0f);

  // Free again: it stays above, and keeps its alpha.
  Pass({label});
  EXPECT_EQ(2, Placed().at(key)->position);
  EXPECT_EQ(1.0f, Placed().at(key)->Alpha());

  // A new label whose key the previous buffer has, with another style, takes
  // the previous direction but new textures.
  auto restyled = label;
  restyled.styleId = P::kTextOnly;
  Pass({restyled});
  ASSERT_EQ(1u, Placed().count(key));
  EXPECT_EQ(2, Placed().at(key)->position);
  EXPECT_TRUE(Placed().at(key)->iconKey.IsEmpty());

  // Every reference goes with the buffers.
  EXPECT_GT(Refs(), 0);
  m_layer->ClearLayer();
  EXPECT_EQ(0, Refs());
  EXPECT_EQ(CBaseLayer::kLoadRequested, m_layer->m_loadState.load());
  EXPECT_EQ(0, m_layer->GetDataControl().GetSwapStatus());
}

// --- Competing with the POI mark layer ---

TEST_F(PoiIndoorTest, AnIndoorAndABaseMapLabelCompeteByRank) {
  struct Case {
    int indoorRank, baseRank;
    bool indoorWins;
  };
  for (const Case& c : {Case{5, 9, false}, Case{9, 5, true}}) {
    SCOPED_TRACE(c.indoorRank);
    m_layer->ClearLayer();
    m_base.Release();
    Camera(19.0f);
    m_source.set = Entities({IndoorPoi(0, 0, P::kPoi, c.indoorRank, "abc")});
    CMapStatus status = m_status;
    ASSERT_EQ(1, m_layer->CaluateMask(status, CPOIData::m_LoaderMask, 1));
    const CVString indoorKey = IndoorKey(0, 0, 19, "abc");
    ASSERT_NE(nullptr, CPOIData::m_LoaderMask.FindLabel(indoorKey));
    const CVRect indoorBox = Taken();

    // The POI mark layer places its own after its extensions.
    auto base = Entities({Poi(0, 0, P::kPoi, c.baseRank, "xyz")});
    CMapStatus baseStatus = m_status;
    m_base.SetData(nullptr, base.get(), baseStatus, _korva_vi::MAPSTYLE_NORMAL,
                   _korva_vi::QVDE_LABEL_ALL, 1);
    m_layer->SubmitMask();

    EXPECT_EQ(c.indoorWins, Placed().count(indoorKey) == 1);
    EXPECT_EQ(c.indoorWins, CPOIData::m_LoaderMask.FindLabel(indoorKey) != nullptr);
    EXPECT_EQ(c.indoorWins, m_base.ShownPOIs().empty());
    bool solid = false;
    const CVRect taken = Taken(&solid);
    EXPECT_TRUE(solid);
    if (c.indoorWins) {
      EXPECT_TRUE(taken.EqualRect(&indoorBox)) << Text(taken);
    } else {
      // Only the base label's cells are left: well inside the indoor box.
      EXPECT_GT(taken.left, indoorBox.left);
      EXPECT_GT(taken.top, indoorBox.top);
      EXPECT_LT(taken.bottom, indoorBox.bottom);
      EXPECT_EQ(0, Refs()) << "the loser's textures are released";
    }
  }
}

TEST_F(PoiIndoorTest, ALabelOnShowIsNotRecalledAndARegistrationOutlivingTheLayerGivesUp) {
  Pass({IndoorPoi(0, 0, P::kPoi, 5, "abc")});
  const CVString key = IndoorKey(0, 0, 19, "abc");
  int wait = 1;
  ASSERT_NE(nullptr, m_layer->GetDataControl().GetShowData(m_status, wait));
  CPOIIndoorData& shown = m_layer->Buffer(DATA_CONTROL_SHOW);
  ASSERT_EQ(1u, shown.POIs().count(key));
  EXPECT_EQ(0, shown.Recall(key));
  EXPECT_EQ(1u, shown.POIs().count(key));

  // The layer goes while its labels are still registered in the mask: a
  // stronger label takes their place without calling into it.
  Camera(19.0f);
  m_source.set = Entities({IndoorPoi(0, 0, P::kPoi, 5, "abc")});
  CMapStatus status = m_status;
  ASSERT_EQ(1, m_layer->CaluateMask(status, CPOIData::m_LoaderMask, 1));
  const CVRect box = Taken();
  EXPECT_EQ(0, m_layer->Release());
  m_layer = nullptr;
  const CVRect cells(box.left + 160, box.top + 160, box.right + 160, box.bottom + 160);
  EXPECT_EQ(1, CPOIData::m_LoaderMask.PKRank(100, cells, nullptr));
  EXPECT_EQ(nullptr, CPOIData::m_LoaderMask.FindLabel(key));
  EXPECT_TRUE(Taken().IsRectNull());
}

}  // namespace
}  // namespace _korva_framework::poi_test

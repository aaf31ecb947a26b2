// The POI mark layer in the label world: loads, fades on the stepped tick
// source, extension layers and the hit test.
#include <gtest/gtest.h>

#include "engine/base/fcrypt.h"
#include "engine/map/tests/poi_layer_fixture.h"

namespace _korva_framework::poi_test {
namespace {

// ---------------------------------------------------------------- settings

TEST(PoiLayerStyle, StyleIndexForEveryModeWithAndWithoutSatellite) {
  // `normal` and `satellite` are the indices expected with the satellite map off and on; -1 is the
  // answer for a mode without a style.
  struct Case {
    int mode, normal, satellite;
  };
  // Modes 1 to 3 share one pair, 9 and 11 ignore the satellite flag, and 7 and 0 have no index in
  // either case.
  const Case cases[] = {{1, 0, 5},   {2, 0, 5},   {3, 0, 5},    {4, 7, 9},   {5, 10, 12},
                        {6, 14, 15}, {9, 19, 19}, {11, 21, 21}, {7, -1, -1}, {0, -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.normal, CPoiMarkLayer::StyleIndexFor(c.mode, false)) << c.mode;
    EXPECT_EQ(c.satellite, CPoiMarkLayer::StyleIndexFor(c.mode, true)) << c.mode;
  }
  // From here the layer's own state is checked: it derives the index again from the stored mode
  // and flag on each setter call, so mode 4 moves from 7 to 9 when the satellite map comes on.
  CPoiMarkLayer layer;
  layer.SetStyleMode(4);
  EXPECT_EQ(7, layer.PoiStyleIndex());
  layer.ShowSatelliteMap(1, 0);
  EXPECT_EQ(9, layer.PoiStyleIndex());
  layer.SetStyleMode(8);  // unknown: the index stays
  EXPECT_EQ(9, layer.PoiStyleIndex());
  // Mode 8 is stored although it has no index, so switching the satellite map off finds nothing to
  // change to, and 9, left over from mode 4, stays.
  layer.ShowSatelliteMap(0, 0);
  EXPECT_EQ(8, layer.GetStyleMode());
  EXPECT_EQ(9, layer.PoiStyleIndex());
  // 14 rather than 15 shows that the satellite flag was cleared by the call above even though the
  // index did not move then.
  layer.SetStyleMode(6);
  EXPECT_EQ(14, layer.PoiStyleIndex());
}

TEST(PoiLayerStyle, FactoryAnswersOnlyItsInterface) {
  // Starts non-null so that the check below can tell that a refused request clears the pointer.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(V_E_NOINTERFACE, IVBasemappoiFactory::CreateInstance(CVString("other"), &out));
  EXPECT_EQ(nullptr, out);
  ASSERT_EQ(V_S_OK, IVBasemappoiFactory::CreateInstance(CVString(kPoiLayerInterface), &out));
  auto* layer = static_cast<CBaseLayer*>(out);
  void* again = nullptr;
  // A successful query returns the same pointer and takes a reference of its own, hence two
  // releases: the first leaves 1, the second 0.
  EXPECT_EQ(V_S_OK, layer->QueryInterface(CVString(kPoiLayerInterface), &again));
  EXPECT_EQ(out, again);
  EXPECT_EQ(1, layer->Release());
  EXPECT_EQ(0, layer->Release());
}

// ---------------------------------------------------------------- fades

TEST(PoiLayerFade, CurvesAsSteppedFrames) {
  PoiFadeMap fades;
  const CVString key("k");
  float alpha = 0.0f;
  // An empty key gets no animation: the call reports nothing running and leaves no entry in the
  // map.
  EXPECT_EQ(0, RunAlphaAnimation(fades, CVString(), alpha, true, 0));
  EXPECT_TRUE(fades.empty());
  // Fade-in: starts where the label is, rises as 0.5 (t / 100)^2, then 1.0.
  const std::uint32_t start = 0xFFFFFFF0u;  // the tick wraps during the fade
  // The first call for a key only records the start tick. The result is 1 while the fade runs and
  // 0 once it has ended.
  EXPECT_EQ(1, RunAlphaAnimation(fades, key, alpha, true, start));
  EXPECT_EQ(0.0f, alpha);
  // start + 50 wraps to 34; the unsigned difference is still 50, so alpha is 0.5 x 0.5 x 0.5 =
  // 0.125.
  EXPECT_EQ(1, RunAlphaAnimation(fades, key, alpha, true, start + 50));
  EXPECT_FLOAT_EQ(0.125f, alpha);
  EXPECT_EQ(1, RunAlphaAnimation(fades, key, alpha, true, start + 100));
  EXPECT_FLOAT_EQ(0.5f, alpha);
  // 100 ms still counts as running; one tick later alpha jumps from 0.5 to 1.0. Later calls must
  // keep answering 0, or a finished label would ask for frames for ever.
  EXPECT_EQ(0, RunAlphaAnimation(fades, key, alpha, true, start + 101));
  EXPECT_EQ(1.0f, alpha);
  EXPECT_EQ(0, RunAlphaAnimation(fades, key, alpha, true, start + 102));
  EXPECT_EQ(1.0f, alpha);
  // Fade-out: 1 - 0.5 f(t), then 0.
  PoiFadeMap out;
  alpha = 1.0f;
  EXPECT_EQ(1, RunAlphaAnimation(out, key, alpha, false, 1000));
  EXPECT_EQ(1.0f, alpha);
  // f is 0 at the start, 0.875 halfway and 1 at 100 ms, so alpha goes 1.0, 0.5625, 0.5 and then
  // drops to 0.
  EXPECT_EQ(1, RunAlphaAnimation(out, key, alpha, false, 1050));
  EXPECT_NEAR(1.0f - 0.5f * 0.875f, alpha, 1e-5);
  EXPECT_EQ(1, RunAlphaAnimation(out, key, alpha, false, 1100));
  EXPECT_NEAR(0.5f, alpha, 1e-5);
  EXPECT_EQ(0, RunAlphaAnimation(out, key, alpha, false, 1101));
  EXPECT_EQ(0.0f, alpha);
  // An entry already faint ends at once.
  PoiFadeMap faint;
  // The fade-out curve never goes below 0.5, so a label at 0.2 would flash brighter if it followed
  // it; it goes straight to 0 instead.
  alpha = 0.2f;
  RunAlphaAnimation(faint, key, alpha, false, 0);
  EXPECT_EQ(0, RunAlphaAnimation(faint, key, alpha, false, 1));
  EXPECT_EQ(0.0f, alpha);
}

TEST_F(PoiLayerTest, NewLabelsFadeInVanishedFadeOutAndFramesOnlyWhileFading) {
  const auto a = Poi(-100, 0, P::kIconOnly, 5, "a");
  const auto b = Poi(100, 0, P::kIconOnly, 5, "b");
  ASSERT_EQ(1, Load(Entities({a, b})));
  EXPECT_EQ(1, m_source.calls);
  EXPECT_EQ(1, m_source.lastType);
  EXPECT_EQ(18, m_source.lastLevel);
  EXPECT_EQ(0, m_source.lastLabelType);
  // The ticks move only by hand, so however many frames the textures take, no fade time passes
  // here.
  Settle();
  m_requests.codes.clear();
  Frame();  // textures ready: the fades start now
  // The pointer belongs to the buffer on show and is good only until a later load is swapped in,
  // which is why it is fetched again below.
  const sPOIMark* ma = Shown(Key(a));
  ASSERT_NE(nullptr, ma);
  EXPECT_EQ(0.0f, ma->Alpha());
  std::vector<float> seen;
  for (int step = 0; step < 4; ++step) {
    Ticks().Advance(40);
    Frame();
    seen.push_back(ma->Alpha());
  }
  // 40 ms gives 0.5 x 0.16 = 0.08 and 80 ms gives 0.5 x 0.64 = 0.32.
  EXPECT_FLOAT_EQ(0.08f, seen[0]);
  EXPECT_FLOAT_EQ(0.32f, seen[1]);
  EXPECT_EQ(1.0f, seen[2]);  // 120 ms
  EXPECT_EQ(1.0f, seen[3]);
  EXPECT_EQ(3, m_requests.Count(102));  // the start and the two running frames
  m_requests.codes.clear();
  // With every fade finished a frame posts no further request, so a still map does not keep
  // redrawing itself.
  Frame();
  EXPECT_EQ(0, m_requests.Count(102));

  // `a` stays with its fade state; `b` fades out and is not drawn afterwards.
  ASSERT_EQ(1, Load(Entities({a})));
  // The loaded buffer goes on show in this frame, and the fade-out of `b` starts at the current
  // tick, so its alpha is still 1.0 below.
  Frame();
  ma = Shown(Key(a));
  ASSERT_NE(nullptr, ma);
  EXPECT_EQ(1.0f, ma->Alpha());
  const auto& fading = m_layer->Buffer(DATA_CONTROL_SHOW).FadingPOIs();
  ASSERT_EQ(1u, fading.count(Key(b)));
  const sPOIMark* mb = fading.at(Key(b)).get();
  EXPECT_EQ(1.0f, mb->Alpha());
  Read();
  // The icon is 20 x 20 around x = 500, so at most 400 pixels can match; 300 leaves room for
  // pixels that are not plain red.
  EXPECT_GT(Count(kW / 2 + 90, 290, kW / 2 + 110, 310, Red), 300);
  Ticks().Advance(60);
  Frame();
  EXPECT_GT(mb->Alpha(), 0.5f);
  EXPECT_LT(mb->Alpha(), 1.0f);
  Ticks().Advance(60);
  m_requests.codes.clear();
  Frame();
  EXPECT_EQ(0.0f, mb->Alpha());
  EXPECT_EQ(0, m_requests.Count(102));
  Read();
  EXPECT_EQ(0, Count(kW / 2 + 90, 290, kW / 2 + 110, 310, Red));
  EXPECT_GT(Count(kW / 2 - 110, 290, kW / 2 - 90, 310, Red), 300);
  // Both labels faded in, yet each map ends with one entry: the finished fade-in of `a` stays
  // recorded, so it does not start again, while that of `b` is dropped.
  EXPECT_EQ(1u, m_layer->FadeMap(true, true).size());
  EXPECT_EQ(1u, m_layer->FadeMap(true, false).size());
}

TEST_F(PoiLayerTest, ZoomingOutHidesEverythingZoomingInHidesOnlyLineLabels) {
  const auto poi = Poi(0, 0, P::kIconOnly, 5, "p");
  const auto road = Road({{-300, -100}, {0, -100}, {300, -100}}, CVString("Main"), 1, {1});
  ASSERT_EQ(1, Load(Entities({poi}, {road})));
  // Adding up both buffers keeps the check independent of whether the load has already been handed
  // from one to the other.
  ASSERT_EQ(1u, m_layer->Buffer(DATA_CONTROL_LOADING).ShownArcs().size() +
                    m_layer->Buffer(DATA_CONTROL_READY).ShownArcs().size());
  SettleAndFade();
  Read();
  Save("poi_layer_zoom_base");
  // World y grows upwards and screen y downwards, so the road at -100 appears around row 400.
  const int roadPixels = Count(0, 380, kW, 420, [](std::uint32_t c) { return !Black(c); });
  EXPECT_GT(roadPixels, 50);
  EXPECT_GT(Count(390, 290, 410, 310, Red), 300);

  // The camera moves without a load: the buffer stays at level 18.
  m_status.level = 16.5f;
  Frame();
  Read();
  EXPECT_EQ(0, Count(0, 0, kW, kH, [](std::uint32_t c) { return !Black(c); }));
  m_status.level = 19.5f;
  Frame();
  Read();
  EXPECT_GT(Count(390, 290, 410, 310, Red), 300);
  // Counting starts at row 320, below the icon, which ends at 310; what could remain there is the
  // road label.
  EXPECT_EQ(0, Count(0, 320, kW, kH, [](std::uint32_t c) { return !Black(c); }));
}

// ---------------------------------------------------------------- loads

TEST_F(PoiLayerTest, LoadsOnlyOnRequestOrSettleAndExtensionsGoFirst) {
  const auto poi = Poi(0, 0, P::kPoi, 5, "Cafe");
  ExtensionLayer ext;
  // Exactly the place of the icon at the screen centre, so the POI and the extension compete for
  // the same cells.
  ext.rect = CVRect(390, 290, 410, 310);
  PoiMarkExtElement element;
  element.calculate = [&ext](CMapStatus& s, tagLableMask& m, int f) {
    return ext.CaluateMask(s, m, f);
  };
  element.submit = [&ext] { ext.SubmitMask(); };
  // The pointer identifies the extension when it is removed; the two callbacks carry the actual
  // calls.
  element.layer = &ext;
  m_layer->AddPoiMarkExtLayer(element);
  ASSERT_EQ(1u, m_layer->ExtensionCount());

  ASSERT_EQ(1, Load(Entities({poi})));
  EXPECT_EQ(1, ext.calculations);
  EXPECT_EQ(1, ext.lastForce);
  EXPECT_EQ(1, ext.submits);
  // The extension's cells came first: the POI at the same place is refused.
  EXPECT_TRUE(m_layer->Buffer(DATA_CONTROL_READY).ShownPOIs().empty());

  // Nothing due: no load, no calculation, the submit all the same.
  m_source.set = Entities({poi});
  // The result is 1 because a finished buffer waits to be shown, not because data was loaded;
  // after the frame has swapped it the same call gives 0.
  EXPECT_EQ(1, m_layer->Req(m_status));  // the swap is still pending
  Frame();
  EXPECT_EQ(0, m_layer->Req(m_status));
  EXPECT_EQ(1, m_source.calls);
  EXPECT_EQ(1, ext.calculations);
  // One submit from the load and one from each of the two calls that loaded nothing.
  EXPECT_EQ(3, ext.submits);
  // An extension that wants a load makes one without the controller.
  ext.wants = 1;
  // Moved to the corner so that the POI finds its cells free this time.
  ext.rect = CVRect(0, 0, 10, 10);
  EXPECT_EQ(1, m_layer->Req(m_status));
  EXPECT_EQ(2, m_source.calls);
  EXPECT_EQ(1u, m_layer->Buffer(DATA_CONTROL_READY).ShownPOIs().size());
  EXPECT_EQ(4, ext.submits);

  // `ext` is destroyed at the end of this body, before TearDown releases the layer, so the
  // callbacks that refer to it have to go first.
  m_layer->RemovePoiMarkExtLayer(&ext);
  EXPECT_EQ(0u, m_layer->ExtensionCount());
}

TEST_F(PoiLayerTest, NoDataKeepsTheLabelsAndClearLayerReloadsWithoutSeeding) {
  const auto poi = Poi(0, 0, P::kIconOnly, 5, "p");
  ASSERT_EQ(1, Load(Entities({poi})));
  SettleAndFade();
  // The engine has nothing: the load still counts, the labels stay.
  EXPECT_EQ(1, Load(nullptr));
  Frame();
  ASSERT_NE(nullptr, Shown(Key(poi)));
  // Clearing requests a load itself, marks the buffer and empties the fade map, but leaves the
  // labels in place; that is why Req is called below without Load.
  m_layer->ClearLayer();
  EXPECT_EQ(CBaseLayer::kLoadRequested, m_layer->m_loadState);
  EXPECT_EQ(1, m_layer->Buffer(DATA_CONTROL_SHOW).IsCleared());
  EXPECT_TRUE(m_layer->FadeMap(true, true).empty());
  // Still drawn until the reload replaces it; the reload starts it afresh.
  m_source.set = Entities({poi});
  EXPECT_EQ(1, m_layer->Req(m_status));
  Frame();
  const sPOIMark* mark = Shown(Key(poi));
  ASSERT_NE(nullptr, mark);
  // A normal reload would pass on the alpha of 1.0; a cleared buffer seeds nothing, so the label
  // starts from 0.
  EXPECT_EQ(0.0f, mark->Alpha());
}

// ---------------------------------------------------------------- hit test

TEST_F(PoiLayerTest, HitTestAnswersTheFirstPoiInMapOrder) {
  auto a = Poi(0, 0, P::kIconOnly, 5, "a");
  auto b = Poi(5, 0, P::kIconOnly, 5, "b");  // overlaps a
  auto c = Poi(-200, 0, P::kIconOnly, 5, "c");
  c.uidHigh = 0;
  c.uidLow = 0;
  auto d = Poi(200, 0, P::kIconOnly, 5, "d");
  d.flag = 0;  // not clickable
  ASSERT_EQ(1, Load(Entities({a, b, c, d})));
  SettleAndFade();
  const auto& shown = m_layer->Buffer(DATA_CONTROL_SHOW).ShownPOIs();
  ASSERT_EQ(1u, shown.count(Key(a)));
  // The icons lie 5 pixels apart, so the mask may refuse `b`; the expectation below adapts to
  // either outcome.
  const bool both = shown.count(Key(b)) != 0;

  CVBundle result;
  // Three pixels right of `a` is inside both icons. The last argument comes back unchanged as
  // "dis".
  ASSERT_EQ(1, m_layer->GetNearlyObjID(&result, _korva_vi::CVPoint(a.x + 3, a.y), 42));
  _korva_vi::CVBundleArray* items = result.GetBundleArray(CVString("dataset"));
  ASSERT_NE(nullptr, items);
  ASSERT_EQ(1, items->GetSize());
  CVBundle& item = (*items)[0];
  EXPECT_EQ(17, item.GetInt(CVString("ty")));
  EXPECT_EQ(42, item.GetInt(CVString("dis")));
  // The first of the overlapping pair in key order answers.
  const CVString first = both ? std::min(Key(a), Key(b)) : Key(a);
  const sPOIMark& expected = *shown.at(first);
  EXPECT_TRUE(*item.GetString(CVString("tx")) == expected.text);
  char uid[31] = {};
  ASSERT_GT(_korva_vi::FcryptUidCodec_encode(uid, 31, expected.uidHigh, expected.uidLow), 0);
  EXPECT_TRUE(*item.GetString(CVString("ud")) == CVString(uid));
  ASSERT_NE(nullptr, item.GetString(CVString("geo")));
  EXPECT_FALSE(item.GetString(CVString("geo"))->IsEmpty());

  // A uid of zero does not prevent a hit; the item just carries an empty "ud".
  ASSERT_EQ(1, m_layer->GetNearlyObjID(&result, _korva_vi::CVPoint(c.x, c.y), 0));
  EXPECT_TRUE(
      result.GetBundleArray(CVString("dataset"))->GetAt(0).GetString(CVString("ud"))->IsEmpty());
  EXPECT_EQ(0, m_layer->GetNearlyObjID(&result, _korva_vi::CVPoint(d.x, d.y), 0));
  EXPECT_EQ(0, m_layer->GetNearlyObjID(&result, _korva_vi::CVPoint(a.x, a.y + 100), 0));
  m_layer->m_clickable = 0;
  EXPECT_EQ(0, m_layer->GetNearlyObjID(&result, _korva_vi::CVPoint(a.x, a.y), 0));
  // Set back to 1 so that the last check depends on the hidden layer alone.
  m_layer->m_clickable = 1;
  m_layer->Show(0);
  EXPECT_EQ(0, m_layer->GetNearlyObjID(&result, _korva_vi::CVPoint(a.x, a.y), 0));
}

TEST_F(PoiLayerTest, ScreenRectsFollowThePosition) {
  auto poi = Poi(0, 0, P::kPoi, 5, "Cafe", 1);
  ASSERT_EQ(1, Load(Entities({poi})));
  SettleAndFade();
  const sPOIMark* mark = Shown(Key(poi));
  ASSERT_NE(nullptr, mark);
  // A copy, so the position can be varied without touching the label on show.
  sPOIMark copy(*mark);
  PoiScreenRect icon, text;
  struct Case {
    int position;
    float dx, dy;  // where the text's centre lies from the point
  };
  // Screen y grows downwards: 0 puts the text below the point, 1 to the right, 2 above, 3 to the
  // left and 4 on it.
  const Case cases[] = {{0, 0, 10}, {1, 10, 0}, {2, 0, -10}, {3, -10, 0}, {4, 0, 0}};
  for (const Case& c : cases) {
    copy.position = c.position;
    ASSERT_TRUE(m_layer->GetPOIScreenRect(copy, icon, text)) << c.position;
    ASSERT_TRUE(icon.valid && text.valid);
    EXPECT_FLOAT_EQ(400 + c.dx, (text.left + text.right) / 2) << c.position;
    EXPECT_FLOAT_EQ(300 + c.dy, (text.top + text.bottom) / 2) << c.position;
    // The icon stays centred on the point whatever the position code; only the text moves.
    EXPECT_FLOAT_EQ(400 - 10 - copy.iconMargin, icon.left);
  }
  copy.position = 5;
  EXPECT_FALSE(m_layer->GetPOIScreenRect(copy, icon, text));
}

}  // namespace
}  // namespace _korva_framework::poi_test

// The map controller: creation through the registry, the shared engines and
// their counts, duplicates, teardown, and the layer registry with its draw
// order. Layers are real CBaseLayer subclasses registered under the layer
// components' names; the style engine is the real one; the data-engine
// facade is a counted component of the test's own under the facade's name.
#include "engine/map/VMapControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/data/CQVDEQuery.h"
#include "engine/map/tests/map_test_support.h"
#include "engine/traffic_indoor/indoor/CQVDEDataIDR.h"
#include "engine/traffic_indoor/traffic/CQVDEDataITS.h"

namespace _korva_framework {
namespace {

using namespace map_test;

// Walks the reference count through two creations: 2 after them, 3 with AddRef, then back down to
// 0. A second Create returns the same object, so each successful Create needs a Release of its
// own.
TEST_F(MapControlTest, TheFactoryHandsOutTheFirstControllerAndCountsIt) {
  IVMapbaseInterface* first = Create();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, Create());
  EXPECT_EQ(3, first->AddRef()) << "two creations, then this reference";
  EXPECT_EQ(2, first->Release());
  void* out = nullptr;
  // Neither a foreign interface name nor a null output pointer is served. Both refusals leave the
  // count alone, as the Release further down still answers 1.
  EXPECT_EQ(V_E_NOINTERFACE, IVMapbaseFactory::CreateInstance(CVString("korva_map_other"), &out));
  EXPECT_EQ(V_E_NOINTERFACE,
            IVMapbaseFactory::CreateInstance(CVString(kMapControlInterface), nullptr));
  EXPECT_EQ(2, first->GetMapRenderType());
  // The engines are counted per controller and not per creation: two creations of one controller
  // hold each engine once.
  EXPECT_EQ(1, CountOf(CVMapControl::SharedDataEngine()));
  EXPECT_EQ(1, CountOf(CVMapControl::SharedStyle()));
  EXPECT_EQ(1, first->Release());
  EXPECT_EQ(0, first->Release());
}

TEST_F(MapControlTest, DuplicatesShareTheEnginesAndTheLastOneReleasesThem) {
  // The counter is static and runs on through all tests of the process, so only its growth can be
  // checked.
  const int destroyedBefore = CountedFacade::destroyed;
  IVMapbaseInterface* first = Create();
  ASSERT_NE(nullptr, first);
  CVBundle start;
  start.SetString(CVString("stylerespath"), CVString("/a/"));
  first->Init(&start);
  // A duplicate is a separate controller with its own count, but it takes one more reference on
  // the same facade and the same style engine.
  IVMapbaseInterface* second = first->CreateDuplicate();
  ASSERT_NE(nullptr, second);
  EXPECT_NE(first, second);
  EXPECT_EQ(1, static_cast<CVMapControl*>(second)->IsDuplicate());
  start.SetString(CVString("stylerespath"), CVString("/b/"));
  second->Init(&start);
  // Counts the controllers that have been through Init. Creating or duplicating one does not enter
  // it in this list.
  EXPECT_EQ(2, CVMapControl::LiveControlCount());
  // These pointers are borrowed and add no reference, so the expected counts are those of the
  // controllers alone.
  IVInterface* facade = CVMapControl::SharedDataEngine();
  IVInterface* style = CVMapControl::SharedStyle();
  EXPECT_EQ(2, CountOf(facade));
  EXPECT_EQ(2, CountOf(style));
  // Init again only moves the controller to the tail of the list.
  second->Init(&start);
  EXPECT_EQ(2, CVMapControl::LiveControlCount());

  // Releasing the first controller destroys it and returns its engine references, 2 down to 1. The
  // engines live on because the duplicate still holds them.
  EXPECT_EQ(0, first->Release());
  EXPECT_EQ(1, CVMapControl::LiveControlCount());
  EXPECT_EQ(facade, CVMapControl::SharedDataEngine());
  EXPECT_EQ(1, CountOf(facade));
  EXPECT_EQ(1, CountOf(style));
  // The first controller is gone: the factory makes a new first one.
  IVMapbaseInterface* third = Create();
  ASSERT_NE(nullptr, third);
  // A controller takes its engine references at creation, so the count is 2 again although the
  // third one is not initialised.
  EXPECT_EQ(2, CountOf(facade));
  EXPECT_EQ(0, third->Release()) << "never initialised: not in the list";
  EXPECT_EQ(0, second->Release()) << "the last live controller, never resumed";
  // The facade goes away exactly once, with the last controller. From here on the borrowed engine
  // pointers must not be used.
  EXPECT_EQ(destroyedBefore + 1, CountedFacade::destroyed);
}

// Stands in for a component that cannot be had: it reports no interface and leaves the output
// untouched.
VHRESULT RefusingFactory(const CVString&, void**) { return V_E_NOINTERFACE; }

TEST_F(MapControlTest, WithoutAFacadeTheControllerHasNoEngines) {
  // The emptied registry has lost the controller's factory too, which is why it is registered
  // again next to the refusing one.
  CVComServer::InitComServer();  // forgets the test facade
  CVComServer::ComRegist(CVString(kDataEngineComponent), &RefusingFactory);
  CVComServer::ComRegist(CVString(kMapControlComponent), &IVMapbaseFactory::CreateInstance);
  IVMapbaseInterface* control = Create();
  ASSERT_NE(nullptr, control);
  EXPECT_EQ(nullptr, CVMapControl::SharedDataEngine());
  // The style engine is absent as well: a controller without a facade gets neither. It can still
  // be created and released, but its Init answers 0.
  EXPECT_EQ(nullptr, CVMapControl::SharedStyle());
  EXPECT_EQ(0, control->Init(nullptr));
  EXPECT_EQ(0, control->Release());
}

TEST_F(MapControlTest, OnlyTheFirstSuccessfulInitSetsUpTheStyleEngine) {
  IVMapbaseInterface* first = Create();
  ASSERT_NE(nullptr, first);
  CVBundle start;
  start.SetString(CVString("stylerespath"), CVString("/a/"));
  start.SetInt(CVString("ndpi"), 326);
  start.SetFloat(CVString("fdpi"), 326.0f);
  // A failed facade Init sets nothing up and is tried again by the next Init.
  CountedFacade::initResult = 0;
  EXPECT_EQ(0, first->Init(&start));
  EXPECT_TRUE(Style()->GetStylePath().IsEmpty());
  CountedFacade::initResult = 1;
  EXPECT_EQ(1, first->Init(&start));
  // Two calls reached the facade, the failed one and its repeat. A failed Init thus does not count
  // as done.
  EXPECT_EQ(2, Facade()->inits);
  EXPECT_TRUE(Facade()->lastStyleRoot == CVString("/a/"));
  EXPECT_TRUE(Style()->GetStylePath() == CVString("/a/"));

  IVMapbaseInterface* second = first->CreateDuplicate();
  ASSERT_NE(nullptr, second);
  start.SetString(CVString("stylerespath"), CVString("/b/"));
  start.SetInt(CVString("ndpi"), 100);
  // The duplicate's Init succeeds without reaching the facade again. Its path "/b/" and density
  // 100 are dropped, and the shared style engine keeps "/a/" and 326.
  EXPECT_EQ(1, second->Init(&start));
  EXPECT_EQ(2, Facade()->inits) << "the facade is initialised once";
  EXPECT_TRUE(Style()->GetStylePath() == CVString("/a/"));
  EXPECT_EQ(326, Style()->GetDensity());
  EXPECT_EQ(0, second->Release());
  EXPECT_EQ(0, first->Release());
}

TEST_F(MapControlTest, InitMakesTheTrafficAndIndoorEnginesKnownToTheKindEngineFactory) {
  const char* const names[] = {_korva_vi::CQVDEDataITS::kInterfaceName,
                               _korva_vi::CQVDEDataIDR::kInterfaceName};
  void* made = nullptr;
  for (const char* name : names) {
    // The registry is shared by the whole process and an earlier test may have filled it. Clearing
    // both names first makes sure that this test's Init is what registers them.
    _korva_vi::IVQVDEBaseFactory::Register(name, nullptr);
    ASSERT_EQ(V_E_NOINTERFACE, _korva_vi::IVQVDEBaseFactory::CreateInstance(CVString(name), &made))
        << name;
  }
  IVMapbaseInterface* control = Create();
  ASSERT_NE(nullptr, control);
  CVBundle start;
  control->Init(&start);
  for (const char* name : names) {
    ASSERT_EQ(V_S_OK, _korva_vi::IVQVDEBaseFactory::CreateInstance(CVString(name), &made)) << name;
    // An answer of 0 shows that the creator held the only reference, so the made engine is gone
    // and nothing leaks into later tests.
    EXPECT_EQ(0, static_cast<_korva_vi::IVQVDBaseInterface*>(made)->Release()) << name;
  }
  EXPECT_EQ(0, control->Release());
}

TEST_F(MapControlTest, NdpiAbove180MeansDensityClass2AndTheLargerFontScale) {
  struct Case {
    int ndpi, densityClass;
    float fontScale;
  };
  // The two cases sit on either side of the limit: 180 still gives class 1 and scale 1.2, while
  // 181 gives class 2 and 1.3.
  for (const Case& c : {Case{180, 1, 1.2f}, Case{181, 2, 1.3f}}) {
    IVMapbaseInterface* control = Create();
    ASSERT_NE(nullptr, control);
    CVBundle size;
    size.SetInt(CVString("cx"), 640);
    size.SetInt(CVString("cy"), 480);
    CVBundle start;
    start.SetBundle(CVString("viewsize"), size);
    start.SetInt(CVString("ndpi"), c.ndpi);
    // The same in both cases, so the dpi scale stays at 0.5 while the font scale changes. The font
    // scale therefore follows "ndpi" and not this value.
    start.SetFloat(CVString("fdpi"), 163.0f);
    start.SetInt(CVString("maptmpmax"), 500);
    EXPECT_EQ(1, control->Init(&start));
    EXPECT_EQ(c.densityClass, Facade()->lastScreenType) << c.ndpi;
    EXPECT_EQ(500, Facade()->lastMapLimit);
    EXPECT_FLOAT_EQ(c.fontScale, _korva_vi::vi_map::CVQGL::GetFontScale()) << c.ndpi;
    EXPECT_FLOAT_EQ(0.5f, _korva_vi::vi_map::CVQGL::GetDpiScale());
    EXPECT_EQ(c.ndpi, Style()->GetDensity());
    // The last controller takes the facade with it, so the next one starts
    // uninitialised.
    EXPECT_EQ(0, control->Release());
  }
}

TEST_F(MapControlTest, StreetLookAngleAndControlMode) {
  IVMapbaseInterface* control = Create();
  ASSERT_NE(nullptr, control);
  auto* map = static_cast<CVMapControl*>(control);
  struct Case {
    float value;
    float angle;
  };
  const float pi = 3.14159265f;
  // A value v gives the angle 2 * pi / v, so 4 gives about 1.571. Zero cannot be divided by and
  // selects pi / 3, about 1.047, which is also what 6 gives. The case of 4 is therefore the one
  // that proves the value is used.
  for (const Case& c : {Case{0, pi / 3}, Case{6, 2 * pi / 6}, Case{4, 2 * pi / 4}}) {
    CVBundle start;
    start.SetFloat(CVString("streetlookangle"), c.value);
    // The same controller is initialised three times, and the angle is taken over each time,
    // unlike the style settings, which are fixed by the first success.
    control->Init(&start);
    EXPECT_NEAR(c.angle, map->GetStreetViewAngle(), 1e-5) << c.value;
  }
  EXPECT_EQ(1, map->IsInitialised());
  EXPECT_EQ(1, control->SetMapControlMode(1, 1));
  // This call answers 1 too, yet the mode read back afterwards is still 1.
  EXPECT_EQ(1, control->SetMapControlMode(2, 0));
  EXPECT_EQ(1, control->GetMapControlMode());
  EXPECT_EQ(0, control->Release());
}

// --- Layer registry ---

class LayerRegistryTest : public MapControlTest {
 protected:
  void SetUp() override {
    MapControlTest::SetUp();
    m_control = static_cast<CVMapControl*>(Create());
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use m_control
    // without a check.
    ASSERT_NE(nullptr, m_control);
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed, hence the null check. The controller goes before the
    // base class cleans up, and the answer 0 shows that no test left a reference behind.
    if (m_control != nullptr) {
      EXPECT_EQ(0, m_control->Release());
    }
    MapControlTest::TearDown();
  }
  // Adds a layer by tag alone, with the same update type for all. The handle is 0 when the
  // registry refuses the tag.
  LayerHandle Add(const char* tag) {
    return m_control->AddLayer(nullptr, UPDATA_TYPE_STATUS_CHANGE, 0, CVString(tag));
  }
  // Goes through the registry's lookup instead of casting the handle, so the result is null for a
  // handle that is not registered or a layer of another class.
  TestLayer* Layer(LayerHandle h) { return dynamic_cast<TestLayer*>(m_control->LayerOfId(h)); }
  // The draw list as "tag:type" words.
  std::string Order() {
    // Writes the draw list as one string, so a single comparison covers both order and element
    // types. Tag characters are narrowed to char, which is enough for the plain ASCII tags used
    // here.
    std::string out;
    for (const DrawElement& e : m_control->GetDrawList()) {
      if (!out.empty()) out += ' ';
      const CVString tag = e.layer->GetTag();
      for (int i = 0; i < tag.GetLength(); ++i) out += static_cast<char>(tag[i]);
      out += ':' + std::to_string(e.type);
    }
    return out;
  }
  CVMapControl* m_control = nullptr;
};

TEST_F(LayerRegistryTest, DrawOrderFollowsEachTagsRule) {
  for (const char* tag : {"map", "its", "mappoi", "indoor", "poiindoormarklayer", "heatmap"})
    ASSERT_NE(0u, Add(tag)) << tag;
  // The order differs from that of creation: "indoor" and "heatmap" are slotted in between "map"
  // and "its". "mappoi" is one layer but has two draw elements, types 1 and 2.
  EXPECT_EQ("map:0 indoor:0 heatmap:0 its:0 mappoi:1 mappoi:2 poiindoormarklayer:1", Order());
  ASSERT_NE(0u, Add("ground"));
  ASSERT_NE(0u, Add("sdktile"));
  ASSERT_NE(0u, Add("tile"));
  // "sdktile" is added after "ground" and yet drawn before it, directly behind "indoor", while
  // "tile" follows "ground".
  EXPECT_EQ(
      "map:0 indoor:0 sdktile:0 ground:0 tile:0 heatmap:0 its:0 mappoi:1 mappoi:2 "
      "poiindoormarklayer:1",
      Order());
  // The layer list keeps creation order.
  EXPECT_EQ(0, m_control->GetLayerPosByTag(CVString("map")));
  // "tile" is the ninth layer created, so its position is 8, although it is the fifth to be drawn.
  // "mappoi" takes one place here and two in the draw list.
  EXPECT_EQ(8, m_control->GetLayerPosByTag(CVString("tile")));

  // Initial states.
  struct State {
    const char* tag;
    int shown, clickable;
  };
  for (const State& s :
       {State{"map", 1, 0}, State{"mappoi", 1, 1}, State{"its", 0, 0}, State{"heatmap", 0, 0},
        State{"indoor", 1, 0}, State{"poiindoormarklayer", 1, 1}, State{"tile", 0, 0},
        State{"ground", 1, 0}}) {
    TestLayer* layer = Layer(m_control->GetLayerIDByTag(CVString(s.tag)));
    EXPECT_EQ(s.shown, layer->m_shown) << s.tag;
    EXPECT_EQ(s.clickable, layer->m_clickable) << s.tag;
    // Every layer is given the one shared facade, so none of them works on data of its own.
    EXPECT_EQ(CVMapControl::SharedDataEngine(), layer->Engine()) << s.tag;
  }
}

TEST_F(LayerRegistryTest, LayersWithoutTheirAnchorGoToTheTailAndUnknownTagsChangeNothing) {
  ASSERT_NE(0u, Add("indoor"));
  ASSERT_NE(0u, Add("map"));
  ASSERT_NE(0u, Add("ground"));
  // "indoor" and "map" find no anchor and are appended in the order they come. "ground" does find
  // "indoor" and goes right behind it, ahead of "map".
  EXPECT_EQ("indoor:0 ground:0 map:0", Order());
  // Taken before the refused tags, so the check at the end shows that a refusal leaves no layer
  // object behind.
  const int live = g_liveLayers;
  // "Map" is among them because tags are compared with regard to case, and the empty string
  // because it names no layer.
  for (const char* tag : {"itsevent", "compass", "Map", ""}) {
    EXPECT_EQ(0u, Add(tag)) << tag;
  }
  EXPECT_EQ("indoor:0 ground:0 map:0", Order());
  EXPECT_EQ(3u, m_control->GetLayerList().size());
  EXPECT_EQ(live, g_liveLayers);
}

TEST_F(LayerRegistryTest, SwitchLayerExchangesTheFirstPairItMeets) {
  const LayerHandle its = Add("its");
  const LayerHandle poi = Add("mappoi");
  EXPECT_EQ("its:0 mappoi:1 mappoi:2", Order());
  // The draw list is walked from the front and the first two neighbouring roles that match are
  // exchanged: places 0 and 1 here. The second POI element keeps its place 2.
  EXPECT_EQ(1, m_control->SwitchLayer(poi, its));
  EXPECT_EQ("mappoi:1 its:0 mappoi:2", Order()) << "traffic and the first POI element";
  EXPECT_EQ(1, m_control->SwitchLayer(its, poi));
  EXPECT_EQ("its:0 mappoi:1 mappoi:2", Order());

  // Both POI elements before traffic: the second one is exchanged.
  const LayerHandle map = Add("map");
  // The map was appended at the tail, so exchanging it with traffic at the head swaps places 0 and
  // 3 and leaves both POI elements in the middle.
  EXPECT_EQ(1, m_control->SwitchLayer(its, map));
  EXPECT_EQ("map:0 mappoi:1 mappoi:2 its:0", Order());
  EXPECT_EQ(1, m_control->SwitchLayer(poi, its));
  EXPECT_EQ("map:0 mappoi:1 its:0 mappoi:2", Order());

  // Neither a layer paired with itself nor an unknown handle is an exchange. Both answer 0 and
  // leave the order alone.
  EXPECT_EQ(0, m_control->SwitchLayer(poi, poi));
  EXPECT_EQ(0, m_control->SwitchLayer(poi, 12345));
  EXPECT_EQ("map:0 mappoi:1 its:0 mappoi:2", Order());
  EXPECT_EQ(2, m_control->GetLayerPos(map)) << "the layer list is not reordered";
}

TEST_F(LayerRegistryTest, RemovedAndUnknownHandlesAreNeverTouched) {
  const LayerHandle map = Add("map");
  const LayerHandle poi = Add("mappoi");
  // A made-up number must be looked up and turned down, not taken for a pointer, although handles
  // are plain numbers to the caller.
  EXPECT_EQ(0, m_control->RemoveLayer(0xDEAD0));
  EXPECT_EQ(2, g_liveLayers);
  m_control->ReleaseImageRes(0xDEAD0);

  // Removing the POI layer takes both of its draw elements out along with it, so no entry in the
  // draw list points at a destroyed layer.
  EXPECT_EQ(1, m_control->RemoveLayer(poi));
  EXPECT_EQ(1, g_liveLayers);
  EXPECT_EQ("map:0", Order());
  EXPECT_EQ(0, m_control->RemoveLayer(poi));
  // Every operation on the removed handle looks it up first (ASan watches).
  m_control->ReleaseImageRes(poi);
  m_control->ShowLayers(poi, 0);
  m_control->ShowLayers(4, 0);  // the POI reference was cleared with it
  m_control->SetLayersClickable(poi, 1);
  m_control->UpdataLayers(poi);
  m_control->ClearLayer(poi);
  m_control->SetFocus(poi, 1, 1, CVBundle());
  m_control->SetDataUpdataType(poi, UPDATA_TYPE_PERIODIC, 10);
  EXPECT_EQ(0, m_control->SetLayerSceneMode(poi, _korva_vi::MAPSCENE_INDOOR));
  EXPECT_EQ(0, m_control->LayersIsShow(poi));
  EXPECT_EQ(-1, m_control->GetLayerPos(poi));
  EXPECT_EQ(0, m_control->SwitchLayer(map, poi));
  m_control->UpdataBaseLayers();
  m_control->ClearLayer(kAllLayers);
  // Only the clear of all layers reached the map. The earlier ClearLayer on the removed handle did
  // not spill over to it.
  EXPECT_EQ(1, Layer(map)->clears);
}

TEST_F(LayerRegistryTest, TagQueriesShowingAndReloads) {
  const LayerHandle map = Add("map");
  const LayerHandle poi = Add("mappoi");
  const LayerHandle its = Add("its");
  EXPECT_EQ(map, m_control->GetLayerIDByTag(CVString("map")));
  // A tag that is not found yields kAllLayers, the same value that UpdataLayers and ClearLayer
  // take for every layer. Test the result before passing it on.
  EXPECT_EQ(kAllLayers, m_control->GetLayerIDByTag(CVString("nothing")));
  // Gives a registered layer an empty tag, so the two lookups below could match it if empty tags
  // were compared.
  Layer(its)->SetTag(CVString());
  EXPECT_EQ(kAllLayers, m_control->GetLayerIDByTag(CVString())) << "an empty tag never matches";
  EXPECT_EQ(-1, m_control->GetLayerPosByTag(CVString()));

  // The number 4 is not a handle from AddLayer. It addresses the POI layer directly, as the next
  // check by handle shows.
  m_control->ShowLayers(4, 0);
  EXPECT_EQ(0, m_control->LayersIsShow(poi));
  EXPECT_EQ(0, Layer(poi)->m_loadState);
  m_control->ShowLayers(poi, 1);
  EXPECT_EQ(1, m_control->LayersIsShow(poi));
  EXPECT_EQ(1, Layer(poi)->m_loadState) << "showing requests a reload";

  // Clears the request left by showing the layer, so that the 1 expected below can only come from
  // UpdataLayers.
  Layer(poi)->m_loadState = 0;
  m_control->UpdataLayers(kAllLayers);
  EXPECT_EQ(1, Layer(map)->m_loadState);
  EXPECT_EQ(1, Layer(poi)->m_loadState);
  EXPECT_EQ(0, Layer(its)->m_loadState) << "hidden layers are not reloaded";

  EXPECT_EQ(1, m_control->SetLayerSceneMode(map, _korva_vi::MAPSCENE_INDOOR));
  EXPECT_EQ(_korva_vi::MAPSCENE_INDOOR, Layer(map)->Scene());
  // Changing the scene mode also clears the layer, since its content belongs to the old scene.
  EXPECT_EQ(1, Layer(map)->clears);
  m_control->SetFocus(map, 7, 1, CVBundle());
  EXPECT_EQ(7u, Layer(map)->focusId);
  m_control->SetLayersClickable(map, 1);
  EXPECT_EQ(1, Layer(map)->m_clickable);
  m_control->ClearLayer(kAllLayers);
  // Two clears for the map, one from the scene change and one from the clear of all layers. The
  // POI layer has had only the latter.
  EXPECT_EQ(2, Layer(map)->clears);
  EXPECT_EQ(1, Layer(poi)->clears);
  EXPECT_EQ(0u, m_control->InsertLayerAt(0, nullptr, UPDATA_TYPE_NONE, 0, CVString("map")));
}

// --- Map status ---

TEST_F(MapControlTest, StatusSetsApplyLimitsAndAnEqualStatusChangesNothing) {
  IVMapbaseInterface* control = Create();
  ASSERT_NE(nullptr, control);
  auto* map = static_cast<CVMapControl*>(control);

  CMapStatus status;
  status.centerX = 1000;
  status.centerY = 2000;
  status.level = 25;  // above the highest level of mode 1
  status.window = CVRect{0, 0, 400, 300};
  // The status is passed by reference and may be changed by the call: the level 25 comes back as
  // 21. Callers that need their own value must keep a copy.
  EXPECT_EQ(1, control->SetMapStatus(status, 0, 0, 0));
  EXPECT_FLOAT_EQ(21, status.level) << "the caller's status is limited in place";
  EXPECT_EQ(1, CMapStatus::IsEqualMapBound(status, control->GetMapStatus()));
  EXPECT_EQ(1, map->IsStatusChanged());
  EXPECT_EQ(0, control->IsRunning());

  // The same status again: nothing changes, and the answer is still 1.
  CMapStatus equal = control->GetMapStatus();
  // Asks for an animation of 300, but the status equals the current one, so the call answers 1
  // without starting anything.
  EXPECT_EQ(1, control->SetMapStatus(equal, 1, 300, 0));
  EXPECT_EQ(0, control->IsRunning()) << "an equal status starts no animation";
  EXPECT_FLOAT_EQ(21, equal.level);

  // A tilted status flagged as untiltable is flattened in mode 1.
  CMapStatus flat = control->GetMapStatus();
  flat.overlook = -30;
  flat.street.noTilt = 1;
  // The tilt of -30 is dropped because the street part forbids tilting. The check reads the
  // controller's status and not the copy passed in.
  control->SetMapStatus(flat, 0, 0, 0);
  EXPECT_FLOAT_EQ(0, control->GetMapStatus().overlook);

  // Animated: the current status stays until frames move it.
  CMapStatus target = control->GetMapStatus();
  target.centerX += 5000;
  // The move from 1000 to 6000 is only begun here. No frame runs in this test, so the centre still
  // reads 1000 while the animation counts as running.
  EXPECT_EQ(1, control->SetMapStatus(target, 1, 300, 0));
  EXPECT_EQ(1, control->IsRunning());
  EXPECT_DOUBLE_EQ(1000, control->GetMapStatus().centerX);
  control->StopAnimation();
  EXPECT_EQ(0, control->IsRunning());

  // Limits are kept as set.
  MapStatusLimits limits;
  limits.Reset(2);
  // Replaces the limits used so far. From now on the lowest level is 18, so the level 5 set below
  // is raised to 18, just as 25 was lowered to 21 before.
  control->SetMapStatusLimits(limits);
  EXPECT_FLOAT_EQ(18, control->GetMapStatusLimits().minLevel);
  CMapStatus low = control->GetMapStatus();
  low.level = 5;
  control->SetMapStatus(low, 0, 0, 0);
  EXPECT_FLOAT_EQ(18, control->GetMapStatus().level);
  EXPECT_EQ(0, control->Release());
}

}  // namespace
}  // namespace _korva_framework

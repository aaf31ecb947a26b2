// The POI mark layer end to end: a controller with the real data-engine
// facade, whose tiles the map-data server serves from a datagen world with
// point labels (icons, Chinese and Latin names, ranks, uids) and road
// labels; the datagen label theme; the texture loader rendering the text;
// frames drawn as the view draws them on Mesa, the tick source stepped;
// taps asked of the controller, and clears and style-mode changes reloading.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "engine/base/CComplexPt.h"
#include "engine/base/fcrypt.h"
#include "engine/data/tests/served_world.h"
#include "engine/map/PoiMarkLayer.h"
#include "engine/model/CQVDBGeoBArcLable.h"
#include "engine/map/tests/map_view_support.h"

namespace _korva_framework::map_test {
namespace {

namespace dg = korva::datagen;
namespace fs = std::filesystem;
using P = dg::LabelStylePreset;
using _korva_vi::CQVDBID;
using _korva_vi::CVArray;

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr float kLevel = 18.0f;

struct PointSpec {
  double dx, dy;  // Mercator units from the view's centre
  std::uint32_t style;
  const char* name;  // UTF-8
  std::uint32_t rank;
  std::uint64_t uid;
  std::uint8_t placement;
  bool clickable = true;
};

// Spread far enough apart that every label fits.
const PointSpec kPoints[] = {
    {-250, 150, P::kIconOnly, "icon", 9, 0x0000000100000002ull, 0},
    {0, 150, P::kPoi, "\xE5\x92\x96\xE5\x95\xA1\xE9\xA6\x86", 8, 0x0000000300000004ull, 0},
    {250, 150, P::kPoi, "Museum", 7, 0x0000000500000006ull, 1},
    {-250, -50, P::kTextOnly, "Station", 6, 0, 0},
    {250, -50, P::kAdapt, "\xE5\x85\xAC\xE5\x9B\xAD Park", 5, 0x0000000700000008ull, 0},
    {0, -50, P::kIconOnly, "gate", 4, 0x0000000900000010ull, 0, false},
};

class PoiServed : public data_test::ServedWorld {
 protected:
  void ShapeWorld(dg::WorldSpec& world) override {
    world.tile_levels = {18};
    m_origin = {static_cast<double>(world.cities[0].directory.x),
                static_cast<double>(world.cities[0].directory.y)};
    // Away from the demo features, in the middle of a level-18 tile.
    constexpr int kTile = 256;
    const auto snap = [](double v) {
      const auto i = static_cast<long long>(v);
      return static_cast<double>(i - ((i % kTile) + kTile) % kTile);
    };
    m_viewCentre = {snap(m_origin.x) + 40 * kTile + kTile / 2.0,
                    snap(m_origin.y) + 40 * kTile + kTile / 2.0};
    dg::FeatureSet features;
    for (const PointSpec& p : kPoints) {
      const std::size_t i =
          features.point(p.style, {m_viewCentre.x + p.dx, m_viewCentre.y + p.dy}, p.name, p.rank);
      features[i].uid = p.uid;
      features[i].placement = p.placement;
      features[i].clickable = p.clickable;
    }
    const std::size_t road = features.line(2, {{m_viewCentre.x - 350, m_viewCentre.y - 200},
                                               {m_viewCentre.x + 350, m_viewCentre.y - 200}});
    features.road_label(P::kRoad, road, "Ring Road", 4);
    world.features = features;
  }

  void SetUp() override {
    ServedWorld::SetUp();
    if (HasFatalFailure()) return;
    _korva_vi::VSetTickSource(korva_test::SteppedTicks::Get());
    m_savedPositions = _korva_vi::ROAD_LAB_POS_OPEN.load();
    CVComServer::ComRegist(CVString(kMapControlComponent), &IVMapbaseFactory::CreateInstance);
    const fs::path style = m_dir / "style";
    fs::create_directories(style);
    std::string error;
    ASSERT_TRUE(dg::write_theme(style.string() + "/", 1,
                                {{"map.sty", dg::style_file(dg::label_style_preset())},
                                 {"map.rs", dg::label_map_style_pack()}},
                                &error))
        << error;
    void* out = nullptr;
    ASSERT_EQ(V_S_OK, CVComServer::ComCreateInstance(CVString(kMapControlComponent),
                                                     CVString(kMapControlInterface), &out));
    m_control = static_cast<CVMapControl*>(static_cast<IVMapbaseInterface*>(out));
    const std::string root = (m_dir / "data").string() + "/";
    _korva_vi::CVBundle start;
    start.SetString(CVString("stylerespath"), Str(style.string() + "/"));
    start.SetString(CVString("cfgdataroot"), Str(m_cfgRoot));
    start.SetString(CVString("idrdataroot"), Str(root + "idr/"));
    start.SetString(CVString("vmpdataroot"), Str(m_offlineRoot));
    start.SetString(CVString("tmpdataroot"), Str(m_tmpRoot));
    start.SetString(CVString("importroot"), Str(root + "import/"));
    _korva_vi::CVBundle size;
    size.SetInt(CVString("cx"), kWidth);
    size.SetInt(CVString("cy"), kHeight);
    start.SetBundle(CVString("viewsize"), size);
    start.SetInt(CVString("ndpi"), 160);
    start.SetFloat(CVString("fdpi"), 326.0f);
    for (const char* limit : {"maptmpmax", "domtmpmax", "itstmpmax", "ssgtmpmax"}) {
      start.SetInt(CVString(limit), 20971520);
    }
    ASSERT_EQ(1, m_control->Init(&start));
    m_view = std::make_unique<TestView>(m_control);
  }

  void TearDown() override {
    m_view.reset();
    if (m_control != nullptr) {
      if (m_framebuffer != nullptr) m_control->GetQGL()->VGQLUnInit();
      EXPECT_EQ(0, m_control->Release());
    }
    m_framebuffer.reset();
    TestView::Deliver();
    _korva_vi::ROAD_LAB_POS_OPEN = m_savedPositions;
    _korva_vi::VSetTickSource(nullptr);
    ServedWorld::TearDown();
  }

  // The view's tiles downloaded through the facade and decoded into its
  // cache, where the label query finds them.
  void FetchTiles() {
    _korva_vi::IVMapDataengineInterface* facade = CVMapControl::SharedDataEngine();
    ASSERT_NE(nullptr, facade);
    _korva_vi::tagQuadrangle view = ViewQuad();
    CVArray<CQVDBID> ids;
    ASSERT_EQ(1, facade->GetIDSet(1, static_cast<std::uint16_t>(kLevel), &view, ids, 0, nullptr, 0,
                                  nullptr));
    ASSERT_GT(ids.GetSize(), 0);
    ServeMissingAsEmpty(ids);
    CVArray<CQVDBID> again;
    ASSERT_EQ(1, facade->GetIDSet(1, static_cast<std::uint16_t>(kLevel), &view, again, 1, nullptr,
                                  0, nullptr));
    ASSERT_TRUE(Eventually([&] { return facade->IsExisted(1, ids) == 1; }));
    for (int i = 0; i < ids.GetSize(); ++i) facade->GetBacks(1, &ids[i], 1, nullptr);
  }
  _korva_vi::tagQuadrangle ViewQuad() const {
    const auto x = static_cast<int>(m_viewCentre.x);
    const auto y = static_cast<int>(m_viewCentre.y);
    return data_test::Quad(
        CVRect(x - kWidth / 2, y + kHeight / 2, x + kWidth / 2, y - kHeight / 2));
  }

  void MakeSurface() {
    ASSERT_NO_FATAL_FAILURE(MakeViewSurface(*m_view, kWidth, kHeight, m_framebuffer));
  }
  void ShowView() {
    CMapStatus status;
    status.level = kLevel;
    status.centerX = m_viewCentre.x;
    status.centerY = m_viewCentre.y;
    status.window = CVRect{0, 0, kWidth, kHeight};
    ASSERT_EQ(1, m_control->SetMapStatus(status, 0, 0, 0));
  }
  CPoiMarkLayer* AddPoiLayer() {
    const LayerHandle handle =
        m_control->AddLayer(nullptr, UPDATA_TYPE_STATUS_SETTLE, 0, CVString("mappoi"));
    return dynamic_cast<CPoiMarkLayer*>(m_control->LayerOfId(handle));
  }
  // Frames as the view draws them, time moving 20 ms a frame, until the
  // layer shows `count` point labels and no frame is wanted any more.
  bool DrawUntilSettled(CPoiMarkLayer* layer, std::size_t count) {
    return m_view->RunUntil([&] {
      korva_test::SteppedTicks::Get()->Advance(20);
      // Frames go on while the layer still waits for a texture, as they do
      // while its draw asks for them.
      m_view->drawing = true;
      const CPOIData& shown = layer->Buffer(DATA_CONTROL_SHOW);
      if (shown.ShownPOIs().size() != count) return false;
      auto textured = [layer](const CVString& key) {
        const tagImageTextrueRes* entry = layer->GetImageFromGroup(key);
        return key.IsEmpty() || (entry != nullptr && entry->GlName() != 0);
      };
      for (const auto& [key, mark] : shown.ShownPOIs()) {
        if (mark->Alpha() < 1.0f || !textured(mark->iconKey) || !textured(mark->textKey)) {
          return false;
        }
      }
      for (const auto& [key, mark] : shown.ShownArcs()) {
        if (mark->Alpha() < 1.0f || !textured(mark->textKey)) return false;
      }
      m_view->Frame();
      return true;
    });
  }
  LayerHandle Handle(CPoiMarkLayer* layer) { return m_control->IdOfLayer(layer); }
  // Where a point label's map point lies on the screen (level 18: one unit
  // a pixel).
  static _korva_vi::CVPoint ScreenOf(const PointSpec& p) {
    return _korva_vi::CVPoint(kWidth / 2 + static_cast<int>(p.dx),
                              kHeight / 2 - static_cast<int>(p.dy));
  }
  // The served labels loaded by the POI layer of a shown view and drawn,
  // faded in with their textures.
  void ShowServedLabels(CPoiMarkLayer*& layer) {
    ASSERT_NO_FATAL_FAILURE(FetchTiles());
    layer = AddPoiLayer();
    ASSERT_NE(nullptr, layer);
    ASSERT_NO_FATAL_FAILURE(MakeSurface());
    ASSERT_NO_FATAL_FAILURE(ShowView());
    m_control->UpdataLayers(Handle(layer));
    ASSERT_TRUE(DrawUntilSettled(layer, std::size(kPoints)));
  }
  // Frames until a load has replaced the cleared labels.
  bool WaitForReload(CPoiMarkLayer* layer) {
    return m_view->RunUntil([&] {
      korva_test::SteppedTicks::Get()->Advance(20);
      m_view->drawing = true;
      return layer->Buffer(DATA_CONTROL_SHOW).IsCleared() == 0;
    });
  }
  std::uint32_t Pixel(const std::vector<std::uint8_t>& px, int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * kWidth + x) * 4;
    return px[i] | (px[i + 1] << 8) | (px[i + 2] << 16) |
           (static_cast<std::uint32_t>(px[i + 3]) << 24);
  }
  static bool Red(std::uint32_t c) {
    return (c & 0xFF) > 200 && ((c >> 8) & 0xFF) < 60 && ((c >> 16) & 0xFF) < 60;
  }
  // The frame as a PNG under the build tree's artifacts; the folder is made
  // here, as no earlier test of the program may have made it.
  void Save(const std::string& name) {
    const std::filesystem::path dir = KORVA_MAP_ARTIFACT_DIR;
    std::filesystem::create_directories(dir);
    std::string error;
    EXPECT_TRUE(m_framebuffer->SavePng((dir / name).string(), &error)) << error;
  }

  dg::WorldPoint m_origin{};
  dg::WorldPoint m_viewCentre{};
  CVMapControl* m_control = nullptr;
  std::unique_ptr<TestView> m_view;
  std::unique_ptr<korva::OffscreenFramebuffer> m_framebuffer;
  int m_savedPositions = 1;
};

TEST_F(PoiServed, ServedLabelsAreDrawnOnceAndAnswerTapsThroughTheController) {
  CPoiMarkLayer* layer = nullptr;
  ASSERT_NO_FATAL_FAILURE(ShowServedLabels(layer));
  Save("poi_served.png");
  const std::vector<std::uint8_t> px = m_framebuffer->ReadPixels();

  // Every served label once, by its name.
  const CPOIData& shown = layer->Buffer(DATA_CONTROL_SHOW);
  std::multiset<std::string> names;
  for (const auto& [key, mark] : shown.ShownPOIs()) names.insert(data_test::Narrow(mark->text));
  EXPECT_EQ(1u, names.count("icon"));
  EXPECT_EQ(1u, names.count("Museum"));
  EXPECT_EQ(1u, names.count("Station"));
  EXPECT_EQ(1u, names.count("gate"));
  ASSERT_EQ(1u, shown.ShownArcs().size());
  EXPECT_EQ("Ring Road", data_test::Narrow(shown.ShownArcs().begin()->second->text));

  // Icons at their projected points (level 18: one unit a pixel).
  for (const PointSpec& p : kPoints) {
    if (p.style != P::kIconOnly && p.style != P::kPoi) continue;
    const _korva_vi::CVPoint at = ScreenOf(p);
    EXPECT_TRUE(Red(Pixel(px, at.x, at.y))) << p.name;
    EXPECT_TRUE(Red(Pixel(px, at.x - 8, at.y - 8))) << p.name;
    EXPECT_FALSE(Red(Pixel(px, at.x - 12, at.y))) << p.name;
  }
  // Text beside the icons and along the road: dark pixels on the light
  // background, below "咖啡馆"'s icon, right of "Museum"'s and on the road.
  auto dark = [&](int l, int t, int r, int b) {
    int n = 0;
    for (int y = t; y < b; ++y) {
      for (int x = l; x < r; ++x) n += (Pixel(px, x, y) & 0xFF) < 90 ? 1 : 0;
    }
    return n;
  };
  EXPECT_GT(dark(360, 160, 440, 190), 40);
  EXPECT_GT(dark(660, 135, 760, 165), 40);
  EXPECT_GT(dark(0, 480, kWidth, 520), 40);
  EXPECT_EQ(0, dark(0, 200, 100, 300));

  // A tap on the icon of "Museum", asked of the POI layer and of every
  // layer, answers its item.
  const PointSpec& museum = kPoints[2];
  for (const LayerHandle handle : {Handle(layer), kAllLayers}) {
    _korva_vi::CVBundle result;
    ASSERT_EQ(1, m_control->GetNearlyObjID(handle, ScreenOf(museum), result, 7)) << handle;
    const _korva_vi::CVBundleArray* items = result.GetBundleArray(CVString("dataset"));
    ASSERT_NE(nullptr, items);
    ASSERT_EQ(1, items->GetSize());
    const _korva_vi::CVBundle& item = items->GetAt(0);
    EXPECT_EQ(17, item.GetInt(CVString("ty")));
    EXPECT_EQ(7, item.GetInt(CVString("dis")));
    ASSERT_NE(nullptr, item.GetString(CVString("tx")));
    EXPECT_EQ("Museum", data_test::Narrow(*item.GetString(CVString("tx"))));
    char uid[31] = {};
    ASSERT_GT(_korva_vi::FcryptUidCodec_encode(uid, 31, static_cast<unsigned>(museum.uid >> 32),
                                               static_cast<unsigned>(museum.uid)),
              0);
    ASSERT_NE(nullptr, item.GetString(CVString("ud")));
    EXPECT_EQ(std::string(uid), data_test::Narrow(*item.GetString(CVString("ud"))));
    // "geo" is the POI's map point in the geometry text form.
    ASSERT_NE(nullptr, item.GetString(CVString("geo")));
    _korva_vi::CComplexPt geometry;
    ASSERT_EQ(
        1, geometry.JsonToComplexPt(data_test::Narrow(*item.GetString(CVString("geo"))).c_str()));
    EXPECT_NEAR(m_viewCentre.x + museum.dx, geometry.GetPartPt(0, 0).x, 1);
    EXPECT_NEAR(m_viewCentre.y + museum.dy, geometry.GetPartPt(0, 0).y, 1);
  }

  // The answer is 0 beside the labels, on a POI that is drawn but not
  // clickable, while the layer is hidden and while the layer is not
  // clickable; each answer comes back once the layer is restored.
  const PointSpec& gate = kPoints[5];
  ASSERT_FALSE(gate.clickable);
  ASSERT_TRUE(Red(Pixel(px, ScreenOf(gate).x, ScreenOf(gate).y)));
  const _korva_vi::CVPoint beside(ScreenOf(museum).x - 30, ScreenOf(museum).y);
  for (const LayerHandle handle : {Handle(layer), kAllLayers}) {
    _korva_vi::CVBundle result;
    EXPECT_EQ(0, m_control->GetNearlyObjID(handle, ScreenOf(gate), result, 7)) << handle;
    EXPECT_EQ(0, m_control->GetNearlyObjID(handle, beside, result, 7)) << handle;
  }
  struct Switch {
    const char* what;
    std::function<void(int)> set;
  };
  const Switch switches[] = {
      {"shown", [&](int on) { m_control->ShowLayers(Handle(layer), on); }},
      {"clickable", [&](int on) { m_control->SetLayersClickable(Handle(layer), on); }},
  };
  for (const Switch& s : switches) {
    for (const LayerHandle handle : {Handle(layer), kAllLayers}) {
      _korva_vi::CVBundle result;
      s.set(0);
      EXPECT_EQ(0, m_control->GetNearlyObjID(handle, ScreenOf(museum), result, 7)) << s.what;
      s.set(1);
      EXPECT_EQ(1, m_control->GetNearlyObjID(handle, ScreenOf(museum), result, 7)) << s.what;
    }
  }
}

TEST_F(PoiServed, ClearingAndStyleModeChangesReloadTheLabels) {
  CPoiMarkLayer* layer = nullptr;
  ASSERT_NO_FATAL_FAILURE(ShowServedLabels(layer));

  // Clearing reloads: the next pass fills a fresh buffer that fades in again.
  m_control->ClearLayer(Handle(layer));
  EXPECT_EQ(1, layer->Buffer(DATA_CONTROL_SHOW).IsCleared());
  ASSERT_TRUE(WaitForReload(layer));
  ASSERT_TRUE(DrawUntilSettled(layer, std::size(kPoints)));

  // A mode change clears the labels, which are loaded again with the
  // controller's new theme index and the layer's style index for the mode,
  // and drawn again at their points.
  struct Case {
    int mode, themeIndex, styleIndex;
  };
  for (const Case& c : {Case{2, 1, 0}, Case{4, 0, 7}}) {
    ASSERT_EQ(1, m_control->SetStyleMode(c.mode));
    EXPECT_EQ(c.styleIndex, layer->PoiStyleIndex()) << c.mode;
    EXPECT_EQ(1, layer->Buffer(DATA_CONTROL_SHOW).IsCleared()) << c.mode;
    ASSERT_TRUE(WaitForReload(layer)) << c.mode;
    EXPECT_EQ(c.themeIndex, layer->Buffer(DATA_CONTROL_SHOW).m_themeIndex) << c.mode;
    ASSERT_TRUE(DrawUntilSettled(layer, std::size(kPoints))) << c.mode;
    const std::vector<std::uint8_t> px = m_framebuffer->ReadPixels();
    for (const PointSpec& p : kPoints) {
      if (p.style != P::kIconOnly && p.style != P::kPoi) continue;
      EXPECT_TRUE(Red(Pixel(px, ScreenOf(p).x, ScreenOf(p).y))) << p.name << " mode " << c.mode;
    }
  }
  Save("poi_served_style_mode.png");
  // The mode already set clears nothing.
  ASSERT_EQ(1, m_control->SetStyleMode(4));
  EXPECT_EQ(0, layer->Buffer(DATA_CONTROL_SHOW).IsCleared());
}

TEST_F(PoiServed, RemovingTheLayerWhileTexturesLoad) {
  ASSERT_NO_FATAL_FAILURE(FetchTiles());
  CPoiMarkLayer* layer = AddPoiLayer();
  ASSERT_NE(nullptr, layer);
  ASSERT_NO_FATAL_FAILURE(MakeSurface());
  ASSERT_NO_FATAL_FAILURE(ShowView());
  m_control->UpdataLayers(Handle(layer));
  // The first frame with labels asks the loader for their textures.
  ASSERT_TRUE(m_view->RunUntil([&] {
    korva_test::SteppedTicks::Get()->Advance(20);
    return layer->Buffer(DATA_CONTROL_SHOW).ShownPOIs().size() == std::size(kPoints);
  }));
  m_view->Frame();
  EXPECT_NE(-1, m_control->RemoveLayer(Handle(layer)));
  m_view->Frame();
}

}  // namespace
}  // namespace _korva_framework::map_test

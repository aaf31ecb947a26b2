// The custom tile layer added through a controller set up as the map view
// does it, with its own custom-tile engine fed by a synchronous or an
// asynchronous tile callback; passes driven from the test thread, frames
// drawn on Mesa and read back.
#include "engine/map/SDKTileLayer.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CVMem.h"
#include "engine/map/tests/map_view_support.h"
#include "tools/datagen/images.h"
#include "tools/map-demo/served_map.h"

namespace _korva_framework {
namespace {

namespace fs = std::filesystem;
namespace dg = korva::datagen;
using _korva_vi::CVRect;
using _korva_vi::vi_map::CVMsg;
using map_test::TestView;

// Level-15 custom tiles are 2048 map units, 256 pixels at level 15.
constexpr int kSide15 = 2048;
constexpr int kColumn0 = 6000, kRow0 = 2000;
constexpr int kX0 = kSide15 * kColumn0, kY0 = kSide15 * kRow0;
constexpr int kColumns = 4, kRows = 3;

// An opaque colour of its own for each tile (x, y).
std::uint32_t TileColour(int x, int y) {
  return 0xFF000000u | static_cast<std::uint32_t>(40 + 50 * (x - kColumn0)) |
         (static_cast<std::uint32_t>(60 + 60 * (y - kRow0)) << 8) | (0x30u << 16);
}

// 256 × 256 pixels of one colour, as a callback hands them over.
void* TilePixels(std::uint32_t colour) {
  auto* block = static_cast<std::uint32_t*>(_korva_vi::CVMem::Allocate(262144, __FILE__, 0));
  std::fill(block, block + 65536, colour);
  return block;
}

// What the tile callbacks saw.
struct Calls {
  static void Reset() {
    layers.clear();
    asked.clear();
    slots.clear();
    answer = true;
  }
  static inline std::vector<LayerHandle> layers;
  static inline std::vector<std::pair<int, int>> asked;
  static inline std::vector<std::intptr_t> slots;
  static inline bool answer = true;
};

int SyncTiles(CVBundle* bundle, LayerHandle layer, void** slot) {
  Calls::layers.push_back(layer);
  Calls::slots.push_back(reinterpret_cast<std::intptr_t>(*slot) & 0xFFFFFFFF);
  const int x = bundle->GetInt(CVString("x")), y = bundle->GetInt(CVString("y"));
  Calls::asked.emplace_back(x, y);
  EXPECT_EQ(1, bundle->GetInt(CVString("isSync")));
  if (!Calls::answer) return 0;
  bundle->SetHandle(CVString("imagedata"), TilePixels(TileColour(x, y)));
  bundle->SetInt(CVString("imagedatalength"), 262144);
  return 1;
}

int AsyncTiles(CVBundle* bundle, LayerHandle layer, void**) {
  Calls::layers.push_back(layer);
  Calls::asked.emplace_back(bundle->GetInt(CVString("x")), bundle->GetInt(CVString("y")));
  EXPECT_EQ(0, bundle->GetInt(CVString("isSync")));
  return 1;
}

class SDKTileLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, CVMapControl::LiveControlCount());
    Calls::Reset();
    const char* home = std::getenv("KORVA_HOME");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_root = fs::path(home != nullptr ? home : "/tmp") / (std::string("sdktile_") + info->name());
    fs::remove_all(m_root);
    fs::create_directories(m_root / "style");
    CVComServer::InitComServer();
    CVComServer::ComRegist(CVString(kMapControlComponent), &IVMapbaseFactory::CreateInstance);
    ASSERT_EQ(1, CVMsg::GlobalInit());
    _korva_vi::VSetTickSource(korva_test::SteppedTicks::Get());
    std::string error;
    ASSERT_TRUE(dg::write_theme(
        StylePath(), 1,
        {{"map.sty", dg::style_file(dg::map_style_preset())}, {"map.rs", dg::map_style_pack()}},
        &error))
        << error;
  }

  void TearDown() override {
    DropControl();
    m_framebuffer.reset();
    TestView::Deliver();
    CVMsg::GlobalUnInit();
    _korva_vi::VSetTickSource(nullptr);
    CVComServer::UnitComServer();
    fs::remove_all(m_root);
  }

  std::string StylePath() const { return (m_root / "style").string() + "/"; }

  void MakeControl(int width, int height) {
    void* out = nullptr;
    ASSERT_EQ(V_S_OK, CVComServer::ComCreateInstance(CVString(kMapControlComponent),
                                                     CVString(kMapControlInterface), &out));
    m_control = static_cast<CVMapControl*>(static_cast<IVMapbaseInterface*>(out));
    CVBundle start =
        korva::map_demo::ViewStartBundle(StylePath(), (m_root / "data").string(), width, height);
    ASSERT_EQ(1, m_control->Init(&start));
    m_view = std::make_unique<TestView>(m_control);
    ASSERT_NO_FATAL_FAILURE(map_test::MakeViewSurface(*m_view, width, height, m_framebuffer));
    m_width = width;
    m_height = height;
  }
  void DropControl() {
    m_view.reset();
    if (m_control == nullptr) return;
    m_control->GetQGL()->VGQLUnInit();
    EXPECT_EQ(0, m_control->Release());
    m_control = nullptr;
    m_layer = nullptr;
    TestView::Deliver();
  }

  // A tile layer added as the map view adds it, initialised for `source`
  // and given the level range and rectangle; still hidden.
  LayerHandle AddTileLayer(LayerDataCallBack callback, int source, int minLevel, int maxLevel,
                           const CVRect& rect) {
    const LayerHandle id =
        m_control->AddLayer(callback, static_cast<EEXTENSIONUPDATATYPE>(UPDATA_TYPE_STATUS_CHANGE),
                            180000, CVString("sdktile"));
    EXPECT_NE(0u, id);
    m_layer = dynamic_cast<CSDKTileLayer*>(m_control->LayerOfId(id));
    EXPECT_NE(nullptr, m_layer);
    if (m_layer == nullptr) return id;
    EXPECT_EQ(0, m_layer->m_shown) << "created hidden";
    CVBundle init;
    init.SetHandle(CVString("sdktileaddr"), reinterpret_cast<void*>(id));
    init.SetInt(CVString("datasource"), source);
    EXPECT_EQ(1, m_control->InitSDKTileDataEngine(init));
    EXPECT_EQ(1, Update(id, minLevel, maxLevel, rect));
    return id;
  }
  int Update(LayerHandle id, int minLevel, int maxLevel, const CVRect& rect) {
    CVBundle para;
    para.SetHandle(CVString("sdktileaddr"), reinterpret_cast<void*>(id));
    para.SetInt(CVString("minlevel"), minLevel);
    para.SetInt(CVString("maxlevel"), maxLevel);
    para.SetInt(CVString("rectl"), rect.left);
    para.SetInt(CVString("rectt"), rect.top);
    para.SetInt(CVString("rectr"), rect.right);
    para.SetInt(CVString("rectb"), rect.bottom);
    return m_control->UpdateSDKTilePara(para);
  }

  // The view centred on a map point at a level; the data thread stays
  // paused. The drawing status after one frame.
  CMapStatus Show(double x, double y, float level) {
    CMapStatus status;
    status.level = level;
    status.centerX = x;
    status.centerY = y;
    status.window = CVRect{0, 0, m_width, m_height};
    EXPECT_EQ(1, m_control->SetMapStatus(status, 0, 0, 0));
    m_control->OnPause();
    { _korva_vi::CVMutexGuard barrier(m_control->GetDataLock()); }
    m_view->Frame();
    return m_control->GetDrawingMapStatus();
  }
  int Pass(const CMapStatus& s) {
    _korva_vi::CVMutexGuard hold(m_control->GetDataLock());
    m_layer->m_loadState = CBaseLayer::kLoadRequested;
    return m_layer->Req(s);
  }
  const CSDKTileData* Shown() const {
    return static_cast<const CSDKTileData*>(
        m_layer->GetDataControl().GetBufferData(DATA_CONTROL_SHOW));
  }
  // The pixel under a map point (flat, unrotated view).
  std::uint32_t ColourAt(const CMapStatus& s, double x, double y) const {
    const double k = std::exp2(s.level - 18.0);
    const int px = static_cast<int>(std::floor((x - s.centerX) * k + m_width / 2.0));
    const int py = static_cast<int>(std::floor((y - s.centerY) * k + m_height / 2.0));
    std::uint8_t p[4] = {0, 0, 0, 0};
    glReadPixels(px, py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  std::uint32_t Centre(const CMapStatus& s, int x, int y) const {
    return ColourAt(s, (x + 0.5) * kSide15, (y + 0.5) * kSide15);
  }
  CVRect Block() const { return CVRect(kX0, kY0 + kRows * kSide15, kX0 + kColumns * kSide15, kY0); }

  fs::path m_root;
  CVMapControl* m_control = nullptr;
  std::unique_ptr<TestView> m_view;
  std::unique_ptr<korva::OffscreenFramebuffer> m_framebuffer;
  CSDKTileLayer* m_layer = nullptr;
  int m_width = 0, m_height = 0;
};

// Twelve tiles of a synchronous callback come in one pass and each shows
// its own colour over its square, right up to its corners; the callback
// hears the layer's id (never its address) and the slot's 23. Each tile is
// one draw manager of three draw objects (the image, two empty road
// layers), pooled; the pool's limit is min(2 × keys, 20).
TEST_F(SDKTileLayerTest, SynchronousTilesShowTheirColoursInTheirSquares) {
  MakeControl(kColumns * 256 - 2, kRows * 256 - 2);
  const LayerHandle id = AddTileLayer(&SyncTiles, 0, 3, 21, Block());
  ASSERT_NE(nullptr, m_layer);
  EXPECT_NE(reinterpret_cast<LayerHandle>(static_cast<CBaseLayer*>(m_layer)), id);
  const CMapStatus s = Show(kX0 + kColumns * kSide15 / 2.0, kY0 + kRows * kSide15 / 2.0, 15);
  const std::uint32_t bare = Centre(s, kColumn0, kRow0);
  m_control->ShowLayers(id, 1);
  ASSERT_EQ(1, Pass(s));
  m_view->Frame();
  m_view->Frame();
  ASSERT_NE(nullptr, Shown());
  ASSERT_EQ(12u, Shown()->m_tiles.size());
  EXPECT_EQ(0, Shown()->m_missing.GetSize());
  EXPECT_EQ(3, Shown()->m_depth);
  for (const GridDrawLayerMan* tile : Shown()->m_tiles) {
    ASSERT_EQ(3u, tile->drawObjs.size());
    EXPECT_EQ(9, tile->drawObjs[0]->type);
    EXPECT_EQ(CSDKTileLayer::kTileKind, tile->id.kind);
    EXPECT_EQ(1, tile->GetRef()) << "listed by the shown set only";
  }
  EXPECT_EQ(12u, m_layer->PoolSize());
  EXPECT_EQ(20u, m_layer->GetPoolLimit());
  ASSERT_FALSE(Calls::layers.empty());
  for (LayerHandle heard : Calls::layers) EXPECT_EQ(id, heard);
  for (std::intptr_t slot : Calls::slots) EXPECT_EQ(23, slot);

  for (int x = kColumn0; x < kColumn0 + kColumns; ++x) {
    for (int y = kRow0; y < kRow0 + kRows; ++y) {
      EXPECT_EQ(TileColour(x, y), Centre(s, x, y)) << x << ", " << y;
      EXPECT_EQ(TileColour(x, y), ColourAt(s, x * kSide15 + 9, y * kSide15 + 9));
      EXPECT_EQ(TileColour(x, y), ColourAt(s, (x + 1) * kSide15 - 9, (y + 1) * kSide15 - 9));
    }
  }
  EXPECT_NE(bare, TileColour(kColumn0, kRow0));

  // A pass over the same view takes every tile from the pool: the callback
  // is not asked again.
  const std::size_t asked = Calls::asked.size();
  ASSERT_EQ(1, Pass(s));
  m_view->Frame();
  EXPECT_EQ(asked, Calls::asked.size());
  EXPECT_EQ(12u, Shown()->m_tiles.size());

  // A view of a single tile's square: the limit follows its keys.
  const CMapStatus one = Show((kColumn0 + 0.5) * kSide15, (kRow0 + 0.5) * kSide15, 15);
  ASSERT_EQ(1, Pass(one));
  m_view->Frame();
  const auto keys = static_cast<std::uint32_t>(Shown()->m_tiles.size());
  EXPECT_EQ(std::min(2 * keys, 20u), m_layer->GetPoolLimit());

  // Releasing the sets gives every count back.
  {
    _korva_vi::CVMutexGuard hold(m_control->GetDataLock());
    m_layer->ClearLayer();
  }
  EXPECT_EQ(0u, m_layer->PoolSize());
}

// A set built from the pool: attaching a pooled tile drops exactly the key
// at its index and counts the tile; releasing the set gives every count
// back and empties it.
TEST_F(SDKTileLayerTest, AttachingDropsItsKeyAndReleasingGivesEveryCountBack) {
  MakeControl(kColumns * 256 - 2, kRows * 256 - 2);
  const LayerHandle id = AddTileLayer(&SyncTiles, 0, 3, 21, Block());
  ASSERT_NE(nullptr, m_layer);
  m_control->ShowLayers(id, 1);
  const CMapStatus s = Show(kX0 + kColumns * kSide15 / 2.0, kY0 + kRows * kSide15 / 2.0, 15);
  ASSERT_EQ(1, Pass(s));
  m_view->Frame();
  const std::vector<GridDrawLayerMan*> tiles = Shown()->m_tiles;
  ASSERT_GE(tiles.size(), 3u);

  _korva_vi::CVMutexGuard hold(m_control->GetDataLock());
  CSDKTileData set;
  set.m_layer = m_layer;
  for (int i = 0; i < 3; ++i) set.m_missing.SetAtGrow(i, tiles[static_cast<std::size_t>(i)]->id);
  tiles[1]->IncreaseRef();
  set.AttachData(tiles[1], 1, 0);
  ASSERT_EQ(2, set.m_missing.GetSize());
  EXPECT_TRUE(set.m_missing[0] == tiles[0]->id);
  EXPECT_TRUE(set.m_missing[1] == tiles[2]->id);
  EXPECT_EQ(3, set.m_depth);

  // The rest from the pool, at the head of which each lands.
  m_layer->GetSDKTileDataFromPool(&set);
  EXPECT_EQ(0, set.m_missing.GetSize());
  ASSERT_EQ(3u, set.GetData().size());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(2, tiles[static_cast<std::size_t>(i)]->GetRef()) << i;

  set.Release();
  EXPECT_TRUE(set.GetData().empty());
  EXPECT_EQ(0, set.m_depth);
  for (const GridDrawLayerMan* tile : tiles) EXPECT_EQ(1, tile->GetRef());
}

// The level range and the data rectangle bound loading and drawing; an
// update with a bad range keeps the range but takes the rectangle.
TEST_F(SDKTileLayerTest, TheRangeAndTheRectangleBoundLoadingAndDrawing) {
  MakeControl(512, 512);
  const LayerHandle id = AddTileLayer(&SyncTiles, 0, 14, 16, Block());
  ASSERT_NE(nullptr, m_layer);
  m_control->ShowLayers(id, 1);
  const double cx = (kColumn0 + 1) * kSide15, cy = (kRow0 + 1) * kSide15;

  struct Case {
    float level;
    int loads;
  };
  const Case cases[] = {{13.9f, 0}, {14.0f, 1}, {16.0f, 1}, {16.2f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    const CMapStatus s = Show(cx, cy, c.level);
    EXPECT_EQ(c.loads, Pass(s));
  }

  struct Para {
    int minLevel, maxLevel, wantMin, wantMax;
  };
  const Para paras[] = {{2, 10, 14, 16}, {12, 11, 14, 16}, {5, 5, 5, 5}, {3, 21, 3, 21}};
  const CVRect elsewhere(0, 100, 100, 0);
  for (const Para& p : paras) {
    SCOPED_TRACE(p.minLevel);
    EXPECT_EQ(1, Update(id, p.minLevel, p.maxLevel, elsewhere));
    EXPECT_EQ(p.wantMin, m_layer->MinLevel());
    EXPECT_EQ(p.wantMax, m_layer->MaxLevel());
    EXPECT_EQ(elsewhere.right, m_layer->DataRect().right);
  }

  // Outside the rectangle nothing is asked for; the tiles loaded before
  // still draw while the level is in range.
  ASSERT_EQ(1, Update(id, 3, 21, Block()));
  CMapStatus s = Show((kColumn0 + 0.5) * kSide15, (kRow0 + 0.5) * kSide15, 15);
  ASSERT_EQ(1, Pass(s));
  m_view->Frame();
  m_view->Frame();
  EXPECT_EQ(TileColour(kColumn0, kRow0), Centre(s, kColumn0, kRow0));
  ASSERT_EQ(1, Update(id, 3, 21, elsewhere));
  const std::size_t asked = Calls::asked.size();
  EXPECT_EQ(0, Pass(s));
  EXPECT_EQ(asked, Calls::asked.size());
  m_view->Frame();
  EXPECT_EQ(TileColour(kColumn0, kRow0), Centre(s, kColumn0, kRow0));
  ASSERT_EQ(1, Update(id, 3, 14, elsewhere));
  s = Show((kColumn0 + 0.5) * kSide15, (kRow0 + 0.5) * kSide15, 15);
  m_view->Frame();
  EXPECT_NE(TileColour(kColumn0, kRow0), Centre(s, kColumn0, kRow0));
}

// A refused tile stays missing and is asked for again on the next pass.
// Initialisation: a URL source without "url" leaves the layer uninitialised
// and it loads nothing; an unknown source changes nothing.
TEST_F(SDKTileLayerTest, RefusedTilesAreAskedAgainAndABadInitialisationLoadsNothing) {
  MakeControl(256, 256);
  const LayerHandle id = AddTileLayer(&SyncTiles, 0, 3, 21, Block());
  ASSERT_NE(nullptr, m_layer);
  m_control->ShowLayers(id, 1);
  const CMapStatus s = Show((kColumn0 + 0.5) * kSide15, (kRow0 + 0.5) * kSide15, 15);
  Calls::answer = false;
  ASSERT_EQ(1, Pass(s));
  const std::size_t asked = Calls::asked.size();
  ASSERT_GT(asked, 0u);
  m_view->Frame();
  EXPECT_EQ(static_cast<int>(asked), Shown()->m_missing.GetSize());
  EXPECT_EQ(1, Pass(s));
  EXPECT_EQ(2 * asked, Calls::asked.size());

  CVBundle init;
  init.SetHandle(CVString("sdktileaddr"), reinterpret_cast<void*>(id));
  init.SetInt(CVString("datasource"), 7);
  EXPECT_EQ(1, m_control->InitSDKTileDataEngine(init)) << "an unknown source changes nothing";
  init.SetInt(CVString("datasource"), 1);
  init.SetString(CVString("url"), CVString(""));
  EXPECT_EQ(0, m_control->InitSDKTileDataEngine(init));
  EXPECT_EQ(0, m_layer->IsInitialised());
  EXPECT_EQ(0, Pass(s));
  EXPECT_EQ(2 * asked, Calls::asked.size());
}

// The asynchronous source: the callback is asked once, the answer handed to
// the controller later files the tile, whose square shows it after the
// reload the arrival asks for.
TEST_F(SDKTileLayerTest, AnAsynchronousAnswerShowsAfterTheReload) {
  MakeControl(256, 256);
  const CVRect square(kX0, kY0 + kSide15, kX0 + kSide15, kY0);
  const LayerHandle id = AddTileLayer(&AsyncTiles, 2, 3, 21, square);
  ASSERT_NE(nullptr, m_layer);
  m_control->ShowLayers(id, 1);
  const CMapStatus s = Show((kColumn0 + 0.5) * kSide15, (kRow0 + 0.5) * kSide15, 15);
  const std::uint32_t bare = Centre(s, kColumn0, kRow0);
  ASSERT_EQ(1, Pass(s));
  ASSERT_EQ(1u, Calls::asked.size());
  EXPECT_EQ(std::make_pair(kColumn0, kRow0), Calls::asked[0]);
  EXPECT_EQ(id, Calls::layers[0]);
  EXPECT_EQ(1, Pass(s));
  EXPECT_EQ(1u, Calls::asked.size()) << "one request outstanding";

  CVBundle answer;
  answer.SetInt(CVString("x"), kColumn0);
  answer.SetInt(CVString("y"), kRow0);
  answer.SetInt(CVString("zoom"), 15);
  answer.SetHandle(CVString("imagedata"), TilePixels(0xFF3366CC));
  answer.SetInt(CVString("imagedatalength"), 262144);
  m_control->SetSDKTileData(id, answer);
  TestView::Deliver();
  EXPECT_EQ(CBaseLayer::kLoadRequested, m_layer->m_loadState) << "the arrival reloads the layer";
  {
    _korva_vi::CVMutexGuard hold(m_control->GetDataLock());
    ASSERT_EQ(1, m_layer->Req(s));
  }
  m_view->Frame();
  m_view->Frame();
  EXPECT_EQ(0xFF3366CCu, Centre(s, kColumn0, kRow0));
  EXPECT_NE(bare, Centre(s, kColumn0, kRow0));
}

// Removal answers 1 once, then 0; the map is bare again, and the id names
// nothing afterwards, not even a layer added in its place.
TEST_F(SDKTileLayerTest, RemovalLeavesTheMapBareAndTheIdNamesNothing) {
  MakeControl(256, 256);
  const LayerHandle id = AddTileLayer(&SyncTiles, 0, 3, 21, Block());
  ASSERT_NE(nullptr, m_layer);
  m_control->ShowLayers(id, 1);
  const CMapStatus s = Show((kColumn0 + 0.5) * kSide15, (kRow0 + 0.5) * kSide15, 15);
  const std::uint32_t bare = Centre(s, kColumn0, kRow0);
  ASSERT_EQ(1, Pass(s));
  m_view->Frame();
  m_view->Frame();
  ASSERT_EQ(TileColour(kColumn0, kRow0), Centre(s, kColumn0, kRow0));

  EXPECT_EQ(1, m_control->RemoveLayer(id));
  m_layer = nullptr;
  EXPECT_EQ(0, m_control->RemoveLayer(id));
  m_view->Frame();
  EXPECT_EQ(bare, Centre(s, kColumn0, kRow0));

  const LayerHandle again =
      m_control->AddLayer(&SyncTiles, static_cast<EEXTENSIONUPDATATYPE>(UPDATA_TYPE_STATUS_CHANGE),
                          180000, CVString("sdktile"));
  ASSERT_NE(0u, again);
  EXPECT_NE(id, again);
  EXPECT_EQ(nullptr, m_control->LayerOfId(id));
  EXPECT_EQ(0, m_control->CleanSDKTileDataCache(id));
  EXPECT_EQ(0, m_control->RemoveLayer(id));
  EXPECT_EQ(1, m_control->RemoveLayer(again));
}

}  // namespace
}  // namespace _korva_framework

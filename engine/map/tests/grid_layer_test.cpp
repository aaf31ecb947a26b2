// The base-map grid layer with the real data-engine facade fed by the
// map-data server (tools/map-data-server serving the grid_world.h block):
// the pool and its limits, the per-pass budgets, the satellite switch, a
// held tile reply and the end of a view's loading, driven pass by pass from
// the test thread on a controller that never starts its data thread; then
// the whole road through a resumed controller played like the map view,
// checked by pixels on Mesa.
#include "engine/map/GridLayer.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/config/data_url_settings.h"
#include "engine/map/tests/served_layer_fixture.h"
#include "tools/datagen/block_world.h"

namespace _korva_framework {
namespace {

namespace gw = korva::datagen::block_world;
namespace mds = korva::map_data_server;
using _korva_vi::vi_map::CVMsg;
using map_test::TestView;
using Preset = korva::datagen::MapStylePreset;

constexpr std::uint32_t kGridImage = 0xFFE0F0F0;  // "background_grid.png" of the pack

// Forwards everything to the real controller and records the reload
// messages a layer sends it.
class RecordingControl final : public IVMapbaseInterface {
 public:
  explicit RecordingControl(IVMapbaseInterface* real) : m_real(real) {}
  VHRESULT QueryInterface(const CVString&, void**) override { return V_E_NOINTERFACE; }
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  unsigned int Update(unsigned int message, unsigned int code, int value) override {
    if (message == 0xFF09) reloads.push_back({code, value});
    return m_real->Update(message, code, value);
  }
  std::vector<std::pair<unsigned, int>> reloads;

 private:
  IVMapbaseInterface* m_real;
};

class GridLayerTest : public map_test::ServedLayerTest<CGridLayer> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenRoot("grid_" + TestName(true)));

    std::string error;
    ASSERT_TRUE(korva::datagen::write_world((m_root / "world").string(), gw::World(), &error))
        << error;
    ASSERT_TRUE(gw::WriteStyle(StylePath(), &error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartSockets());
  }

  void StartServer() {
    ASSERT_NO_FATAL_FAILURE(ServedLayerTest::StartServer());
    ASSERT_TRUE(_korva_vi::SetDataUrlOrigin(_korva_vi::EDataUrlBase::kGrid, Origin()));
  }

  // The base-map layer, added by tag as the view adds it.
  void AddMap(EEXTENSIONUPDATATYPE type, unsigned interval) {
    ASSERT_NO_FATAL_FAILURE(AddLayer("map", type, interval));
  }

  // The view centred on the middle of the block's tile (column, row) plus
  // an offset in map units.
  void Show(int column, int row, float level = 16, double dx = 0, double dy = 0, float overlook = 0,
            float rotation = 0) {
    const auto corner = gw::TileCorner(column, row);
    CMapStatus status;
    status.level = level;
    status.overlook = overlook;
    status.rotation = rotation;
    status.centerX = corner.x + gw::kSide / 2 + dx;
    status.centerY = corner.y + gw::kSide / 2 + dy;
    status.window = _korva_vi::CVRect{0, 0, m_width, m_height};
    ASSERT_EQ(1, m_control->SetMapStatus(status, 0, 0, 0));
    if (m_driven) {
      // Setting a status resumes the controller; a pass already past its
      // pause check ends before the lock is ours.
      m_control->OnPause();
      _korva_vi::CVMutexGuard barrier(m_control->GetDataLock());
    }
    m_centerX = m_control->GetMapStatus().centerX;
    m_centerY = m_control->GetMapStatus().centerY;
    m_level = m_control->GetMapStatus().level;
  }

  // --- Driving the layer from the test thread (no data thread runs) ---

  // One frame; afterwards the drawing status holds the view's corners.
  CMapStatus Frame() {
    m_view->Frame();
    return m_control->GetDrawingMapStatus();
  }
  CGridData* Set(EDATACONTROLTYPE role) const {
    return static_cast<CGridData*>(m_layer->GetDataControl().GetBufferData(role));
  }
  _korva_vi::IVMapDataengineInterface* Facade() const { return CVMapControl::SharedDataEngine(); }
  // The keys of the drawing status's view, as the layer asks for them.
  _korva_vi::CVArray<_korva_vi::CQVDBID> ViewKeys(const CMapStatus& s) {
    _korva_vi::tagQuadrangle view = CGridLayer::ViewOf(s);
    _korva_vi::CVArray<_korva_vi::CQVDBID> keys;
    Facade()->GetIDSet(1, static_cast<std::uint16_t>(std::lround(s.level)), &view, keys, 0, nullptr,
                       0, nullptr);
    return keys;
  }
  // Has the data engine fetch the view's tiles and waits until it holds them.
  void Fetch(const CMapStatus& s) {
    _korva_vi::tagQuadrangle view = CGridLayer::ViewOf(s);
    _korva_vi::CVArray<_korva_vi::CQVDBID> keys;
    ASSERT_EQ(1, Facade()->GetIDSet(1, static_cast<std::uint16_t>(std::lround(s.level)), &view,
                                    keys, 1, nullptr, 0, nullptr));
    ASSERT_TRUE(korva::RunLoop::main()->runUntil([&] { return Facade()->IsExisted(1, keys) == 1; },
                                                 std::chrono::seconds(20)));
  }
  // Passes and frames until the shown set lists every tile of the view.
  void LoadView() {
    CMapStatus s = Frame();
    Fetch(s);
    for (int pass = 0; pass < 200; ++pass) {
      m_layer->Req(s);
      s = Frame();
      const CGridData* shown = Set(DATA_CONTROL_SHOW);
      if (shown->m_missing.GetSize() == 0 && !shown->GetData().tiles.empty()) return;
    }
    FAIL() << "the view never completed";
  }
  // Delivers what the bus holds and forgets the reloads that tile arrivals
  // asked for, so that the next pass answers the status change.
  void Settle() {
    TestView::Deliver();
    m_layer->m_loadState = 0;
  }
  std::set<GridDrawLayerMan*> PoolTiles() const {
    std::set<GridDrawLayerMan*> out;
    for (const auto& tile : m_layer->Pool()) out.insert(tile.get());
    return out;
  }

  // --- Pixels ---

  // The GL window pixel (origin bottom-left) under the map point, for a flat
  // unrotated status: 2^(level - 18) pixels a map unit from the centre.
  std::pair<int, int> Pixel(double x, double y) const {
    const double k = std::exp2(m_level - 18.0);
    return {static_cast<int>(std::floor((x - m_centerX) * k + m_width / 2.0)),
            static_cast<int>(std::floor((y - m_centerY) * k + m_height / 2.0))};
  }
  // The colour at a point of the tile (column, row), in tile units.
  std::uint32_t ColourAt(int column, int row, double x, double y) const {
    const auto corner = gw::TileCorner(column, row);
    const auto [px, py] = Pixel(corner.x + x, corner.y + y);
    return PixelAt(px, py);
  }
  std::vector<std::uint32_t> Frame32() const {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(m_width) * m_height);
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
  }

  // Plays the view as the display link does, the clock moving on, until a
  // frame of the current status shows every tile of its view at its level
  // and Draw has answered 0.
  void Play() {
    ASSERT_TRUE(m_view->RunUntil([&] {
      korva_test::SteppedTicks::Get()->Advance(10);
      const CGridData* shown = Set(DATA_CONTROL_SHOW);
      const CMapStatus drawn = m_control->GetDrawingMapStatus();
      const CMapStatus wanted = m_control->GetMapStatus();
      if (drawn.level != wanted.level || drawn.overlook != wanted.overlook ||
          drawn.rotation != wanted.rotation || drawn.centerX != wanted.centerX ||
          drawn.centerY != wanted.centerY) {
        return false;
      }
      for (const GridDrawLayerMan* tile : shown->GetData().tiles) {
        if (tile->id.level != std::lround(wanted.level)) return false;
      }
      return !m_view->drawing && m_layer->GetDataControl().GetSwapStatus() == 0 &&
             shown->m_missing.GetSize() == 0 && !shown->GetData().tiles.empty();
    }));
  }

  // Each tile key of the server's record asked for at most once.
  void ExpectNoTileAskedTwice() {
    std::multiset<std::string> asked;
    for (const auto& entry : m_server->journal()) {
      if (entry.route != "vUnit") continue;
      for (const auto& [name, value] : entry.parameters) {
        if (name != "c") continue;
        std::size_t start = 0;
        for (;;) {
          const std::size_t comma = value.find(',', start);
          asked.insert(value.substr(start, comma == std::string::npos ? comma : comma - start));
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
      }
    }
    EXPECT_FALSE(asked.empty());
    for (const std::string& key : asked) EXPECT_EQ(1u, asked.count(key)) << key;
  }

  // A resumed controller with the base map as the view adds it, centred on
  // the block's tile (0, 0) at level 16, played until its view is complete.
  void PlayedMap(int width, int height) {
    m_driven = false;
    MakeControl(width, height);
    AddMap(static_cast<EEXTENSIONUPDATATYPE>(UPDATA_TYPE_STATUS_CHANGE | UPDATA_TYPE_STATUS_SETTLE),
           500);
    m_control->OnResume();
    Show(0, 0);
    Play();
  }

  // The flat frame's colours in the block's tile (column, row): fill inside
  // both areas, the style's background where the tile is bare, every area
  // edge within a pixel of where the key's bound and the status put it, as
  // many fill pixels as the area covers, give or take its perimeter, and the
  // road, body and casing colours across the roads.
  void ExpectStyledTile(int column, int row) {
    SCOPED_TRACE(testing::Message() << "tile " << column << ", " << row);
    EXPECT_EQ(Preset::kBackground, ColourAt(column, row, 250, 600));
    EXPECT_EQ(Preset::kBackground, ColourAt(column, row, 50, 50));
    const std::vector<std::uint32_t> frame = Frame32();
    const auto corner = gw::TileCorner(column, row);
    for (const gw::Box& box : {gw::kArea, gw::kBordered}) {
      const double midX = (box.left + box.right) / 2.0, midY = (box.bottom + box.top) / 2.0;
      EXPECT_EQ(Preset::kAreaFill, ColourAt(column, row, midX, midY));
      const auto [left, bottom] = Pixel(corner.x + box.left, corner.y + box.bottom);
      const auto [right, top] = Pixel(corner.x + box.right, corner.y + box.top);
      const auto [cx, cy] = Pixel(corner.x + midX, corner.y + midY);
      auto fill = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < m_width && y < m_height &&
               frame[static_cast<std::size_t>(y) * m_width + x] == Preset::kAreaFill;
      };
      int first = cx, last = cx, low = cy, high = cy;
      while (fill(first - 1, cy)) --first;
      while (fill(last + 1, cy)) ++last;
      while (fill(cx, low - 1)) --low;
      while (fill(cx, high + 1)) ++high;
      EXPECT_NEAR(left, first, 1);
      EXPECT_NEAR(right, last + 1, 1);
      EXPECT_NEAR(bottom, low, 1);
      EXPECT_NEAR(top, high + 1, 1);
      int count = 0;
      for (int y = bottom - 2; y < top + 2; ++y) {
        for (int x = left - 2; x < right + 2; ++x) count += fill(x, y) ? 1 : 0;
      }
      const int w = right - left, h = top - bottom;
      EXPECT_NEAR(w * h, count, 2 * (w + h));
    }
    ExpectRoads(column, row);
  }

  // Across both roads of the tile (column, row), whose centre lines fall on
  // pixel edges at level 16, where a style width unit is a pixel: the plain
  // road's 4-wide band shows its colour over the middle half the road hat
  // leaves opaque; the cased road's 10-wide band shows its body colour over
  // the middle half and the casing colour in the outer quarters.
  void ExpectRoads(int column, int row) {
    const auto corner = gw::TileCorner(column, row);
    const int plain = Pixel(corner.x + 300, corner.y + gw::kPlainRoadY).second;
    const int x = Pixel(corner.x + 300, 0).first;
    for (const auto& [at, want] :
         std::vector<std::pair<int, std::uint32_t>>{{plain - 1, Preset::kLineColour},
                                                    {plain, Preset::kLineColour},
                                                    {plain - 3, Preset::kBackground},
                                                    {plain + 2, Preset::kBackground}}) {
      EXPECT_EQ(want, PixelAt(x, at)) << "plain road, row " << at - plain << " from its centre";
    }
    const int cased = Pixel(corner.x + gw::kCasedRoadX, 0).first;
    const int y = Pixel(0, corner.y + 600).second;
    for (const auto& [at, want] :
         std::vector<std::pair<int, std::uint32_t>>{{cased - 2, Preset::kCasedLineColour},
                                                    {cased + 1, Preset::kCasedLineColour},
                                                    {cased - 4, Preset::kCasing},
                                                    {cased + 3, Preset::kCasing},
                                                    {cased - 6, Preset::kBackground},
                                                    {cased + 5, Preset::kBackground}}) {
      EXPECT_EQ(want, PixelAt(at, y)) << "cased road, column " << at - cased << " from its centre";
    }
  }

  double m_centerX = 0, m_centerY = 0;
  float m_level = 0;
  // The test thread makes the layer's passes; the controller stays paused.
  bool m_driven = true;
};

// --- The layer pass by pass ---

TEST_F(GridLayerTest, AViewCoveredByPooledTilesBuildsNothingOnAStatusChange) {
  MakeControl(256, 256);
  AddMap(UPDATA_TYPE_STATUS_CHANGE, 0);
  // Which neighbours the data engine lists with a view depends on where the
  // view came from: each view is visited twice from the same side.
  for (int round = 0; round < 2; ++round) {
    Show(0, 0);
    LoadView();
    Show(1, 1);
    LoadView();
  }
  const std::set<GridDrawLayerMan*> pooled = PoolTiles();

  Show(0, 0);
  const CMapStatus back = Frame();
  Settle();
  ASSERT_EQ(1, m_layer->Req(back));
  EXPECT_EQ(1, m_layer->GetDataControl().GetSwapStatus()) << "published at once";
  EXPECT_EQ(pooled, PoolTiles()) << "nothing was built";
  const CGridData* ready = Set(DATA_CONTROL_READY);
  EXPECT_EQ(0, ready->m_missing.GetSize());
  EXPECT_EQ(static_cast<std::size_t>(ViewKeys(back).GetSize()), ready->GetData().tiles.size());
  for (GridDrawLayerMan* tile : ready->GetData().tiles) EXPECT_TRUE(pooled.count(tile));
}

TEST_F(GridLayerTest, APanWithTwoCachedNewTilesBuildsThemInTheSamePass) {
  MakeControl(256, 256);
  AddMap(UPDATA_TYPE_STATUS_CHANGE, 0);
  Show(0, 0);
  LoadView();
  const std::set<GridDrawLayerMan*> before = PoolTiles();
  // A tenth of a tile right: the data engine already holds the new tiles.
  Show(0, 0, 16, gw::kSide / 10.0, 0);
  const CMapStatus panned = Frame();
  Fetch(panned);
  const auto keys = ViewKeys(panned);
  int fresh = 0;
  for (int i = 0; i < keys.GetSize(); ++i) {
    bool pooled = false;
    for (GridDrawLayerMan* tile : before) pooled = pooled || tile->id == keys[i];
    fresh += pooled ? 0 : 1;
  }
  ASSERT_GE(fresh, 1);
  ASSERT_LE(fresh, 2);
  Settle();
  ASSERT_EQ(1, m_layer->Req(panned));
  const CGridData* ready = Set(DATA_CONTROL_READY);
  EXPECT_EQ(0, ready->m_missing.GetSize());
  ASSERT_EQ(static_cast<std::size_t>(keys.GetSize()), ready->GetData().tiles.size());
  int built = 0;
  for (GridDrawLayerMan* tile : ready->GetData().tiles) built += before.count(tile) == 0 ? 1 : 0;
  EXPECT_EQ(fresh, built);
}

TEST_F(GridLayerTest, SatelliteClearsAndRebuildsAndWithoutRoadsHidesLinesAndAreas) {
  MakeControl(256, 256);
  AddMap(UPDATA_TYPE_STATUS_CHANGE, 0);
  Show(0, 0);
  LoadView();
  const auto inArea = [&] {
    return ColourAt(0, 0, (gw::kArea.left + gw::kArea.right) / 2.0,
                    (gw::kArea.bottom + gw::kArea.top) / 2.0);
  };
  const auto inBordered = [&] {
    return ColourAt(0, 0, (gw::kBordered.left + gw::kBordered.right) / 2.0,
                    (gw::kBordered.bottom + gw::kBordered.top) / 2.0);
  };
  ASSERT_EQ(Preset::kAreaFill, inArea());
  const std::size_t shown = Set(DATA_CONTROL_SHOW)->GetData().tiles.size();

  m_layer->ShowSatelliteMap(1, 0);
  EXPECT_EQ(CGridLayer::kKindSatellite, m_layer->GetDataKind());
  EXPECT_EQ(0u, m_layer->PoolSize());
  EXPECT_EQ(shown, m_layer->RetiredSize()) << "tiles on screen are kept";
  EXPECT_EQ(CBaseLayer::kLoadRequested, m_layer->m_loadState);
  EXPECT_EQ(5, m_layer->GetMapStyle());
  // The tiles still on screen: without roads their areas (7) are left out,
  // the bordered areas (15) are not.
  Frame();
  EXPECT_NE(Preset::kAreaFill, inArea());
  EXPECT_EQ(Preset::kAreaFill, inBordered());

  m_layer->ShowSatelliteMap(0, 0);
  EXPECT_EQ(CGridLayer::kKindMap, m_layer->GetDataKind());
  EXPECT_EQ(1, m_layer->GetOverlay());
  EXPECT_EQ(0, m_layer->GetMapStyle());
  LoadView();
  EXPECT_EQ(Preset::kAreaFill, inArea());
  for (GridDrawLayerMan* tile : Set(DATA_CONTROL_SHOW)->GetData().tiles) {
    EXPECT_TRUE(PoolTiles().count(tile)) << "rebuilt into the pool";
  }
  // The next tile built into the pool takes the retired ones with it, now
  // that no set lists them.
  Show(1, 1);
  LoadView();
  EXPECT_EQ(0u, m_layer->RetiredSize());
}

TEST_F(GridLayerTest, APoolWhoseTailIsReferencedIsNotTrimmed) {
  MakeControl(256, 256);
  AddMap(UPDATA_TYPE_STATUS_CHANGE, 0);
  const std::uint32_t limit = m_layer->GetPoolLimit();
  ASSERT_EQ(40u, limit);
  std::vector<GridDrawLayerMan*> added;
  auto add = [&] {
    GridDrawLayerMan* tile = std::make_unique<GridDrawLayerMan>().release();
    m_layer->AddGridDataToPool(tile);  // the pool owns it; its count stands for one set
    added.push_back(tile);
  };
  for (std::uint32_t i = 0; i <= limit; ++i) add();
  // Every set but the one listing the oldest tile lets go.
  for (std::size_t i = 1; i < added.size(); ++i) added[i]->DecreaseRef();
  add();
  EXPECT_EQ(limit + 2, m_layer->PoolSize()) << "a referenced tail stops the trim";
  EXPECT_EQ(added.front(), m_layer->Pool().back().get());

  added.front()->DecreaseRef();
  add();
  EXPECT_EQ(limit, m_layer->PoolSize());
  EXPECT_EQ(added.back(), m_layer->Pool().front().get());
}

TEST_F(GridLayerTest, AHeldReplyShowsTheGridImageThenTheTile) {
  MakeControl(256, 256);
  AddMap(UPDATA_TYPE_STATUS_CHANGE, 0);
  Show(0, 0);
  CMapStatus s = Frame();
  mds::Control hold;
  hold.hold = true;
  m_server->set_control("vUnit", hold);
  m_layer->m_loadState = CBaseLayer::kLoadRequested;
  ASSERT_EQ(1, m_layer->Req(s));
  ASSERT_TRUE(korva::RunLoop::main()->runUntil(
      [&] {
        for (const auto& e : m_server->journal()) {
          if (e.route == "vUnit") return true;
        }
        return false;
      },
      std::chrono::seconds(20)));
  s = Frame();
  ASSERT_GT(Set(DATA_CONTROL_SHOW)->m_missing.GetSize(), 0);
  EXPECT_EQ(kGridImage, ColourAt(0, 0, 250, 600));
  EXPECT_EQ(kGridImage, ColourAt(0, 0, 250, 250));

  m_server->release();
  ASSERT_TRUE(korva::RunLoop::main()->runUntil(
      [&] { return Facade()->IsExisted(1, ViewKeys(s)) == 1; }, std::chrono::seconds(20)));
  for (int pass = 0; pass < 50 && Set(DATA_CONTROL_SHOW)->m_missing.GetSize() > 0; ++pass) {
    m_layer->Req(s);
    s = Frame();
  }
  EXPECT_EQ(Preset::kBackground, ColourAt(0, 0, 250, 600));
  EXPECT_EQ(Preset::kAreaFill, ColourAt(0, 0, 250, 250));
}

TEST_F(GridLayerTest, TheControllerHearsOfTheViewsLastTileInAPassOfCode16Or0) {
  MakeControl(256, 256);
  AddMap(UPDATA_TYPE_STATUS_CHANGE, 0);
  RecordingControl recorder(m_control);
  m_layer->SetMapControl(&recorder);
  // Several tiles in view, none pooled, all at hand: a status change builds
  // only thumbnails (none exist), the later passes one tile each.
  Show(0, 0, 16, gw::kSide / 2.0, gw::kSide / 4.0);
  CMapStatus s = Frame();
  Fetch(s);
  Settle();
  const int total = ViewKeys(s).GetSize();
  ASSERT_GT(total, 2);
  ASSERT_EQ(1, m_layer->Req(s));
  EXPECT_TRUE(recorder.reloads.empty()) << "not on a status change";
  EXPECT_EQ(total, Set(DATA_CONTROL_READY)->m_missing.GetSize());

  // Code 0 once it is shown: the budget, one tile.
  s = Frame();
  ASSERT_EQ(1, m_layer->Req(s));
  EXPECT_EQ(total - 1, Set(DATA_CONTROL_READY)->m_missing.GetSize());
  // Code 16 while that is not shown yet: twice the budget.
  ASSERT_EQ(1, m_layer->GetDataControl().GetSwapStatus());
  ASSERT_EQ(1, m_layer->Req(s));
  EXPECT_EQ(std::max(0, total - 3), Set(DATA_CONTROL_READY)->m_missing.GetSize());
  // Then a tile a pass until the view is complete, and the message with it.
  for (int pass = 0; pass < 10 && Set(DATA_CONTROL_READY)->m_missing.GetSize() > 0; ++pass) {
    EXPECT_TRUE(recorder.reloads.empty());
    s = Frame();
    m_layer->Req(s);
  }
  ASSERT_EQ(1u, recorder.reloads.size());
  EXPECT_EQ(std::make_pair(11u, 0), recorder.reloads.front());
  s = Frame();
  EXPECT_EQ(0, m_layer->Req(s)) << "a complete view loads nothing more";
  EXPECT_EQ(1u, recorder.reloads.size());
  m_layer->SetMapControl(m_control);
}

// --- The whole road, played like the map view ---

TEST_F(GridLayerTest, AStyledMapFromServedTilesAndAgainFromTheTemporaryStore) {
  PlayedMap(256, 256);
  ExpectStyledTile(0, 0);
  Save("grid_256.png");
  ExpectNoTileAskedTwice();
  const std::vector<std::uint32_t> served = Frame32();

  DropControl();
  StopServer();
  PlayedMap(256, 256);
  EXPECT_TRUE(served == Frame32()) << "the temporary store gives the same map";
}

TEST_F(GridLayerTest, SeveralTilesInATallFrameAndATiltedRotatedOne) {
  PlayedMap(720, 1280);
  // Columns 0 and 1 and rows -2 to 2 lie wholly in the frame.
  for (int column = 0; column <= 1; ++column) {
    for (int row = -2; row <= 2; ++row) {
      if (column == gw::kEmptyColumn && row == gw::kEmptyRow) continue;
      ExpectStyledTile(column, row);
    }
  }
  for (int x = 0; x < gw::kSide; x += 64) {
    for (int y = 0; y < gw::kSide; y += 64) {
      const auto corner = gw::TileCorner(gw::kEmptyColumn, gw::kEmptyRow);
      if (Pixel(corner.x + x + 8, corner.y + y + 8).first >= m_width) continue;
      EXPECT_EQ(Preset::kBackground, ColourAt(gw::kEmptyColumn, gw::kEmptyRow, x + 8, y + 8))
          << "the empty tile at " << x << ", " << y;
    }
  }
  Save("grid_720x1280.png");

  Show(0, 0, 19, 0, 0, -60, 30);
  ASSERT_EQ(-60.0f, m_control->GetMapStatus().overlook);
  Play();
  Save("grid_720x1280_tilted.png");
  _korva_vi::vi_map::CVQGL* gl = m_control->GetQGL();
  // The sky covers the top of the window down to 75 rows below its band.
  const int skyRows = m_control->GetSkyBandHeight() + 75;
  ASSERT_GT(m_control->GetSkyBandHeight(), 0);
  for (int x : {4, m_width / 2, m_width - 4}) {
    EXPECT_EQ(0xFFFFC080u, PixelAt(x, m_height - 4)) << "day sky at the top, column " << x;
    EXPECT_EQ(0xFFFFC080u, PixelAt(x, m_height - skyRows + 2)) << "day sky, column " << x;
  }
  int checked = 0;
  for (int column = gw::kFirstColumn; column <= gw::kLastColumn; ++column) {
    for (int row = gw::kFirstRow; row <= gw::kLastRow; ++row) {
      const auto corner = gw::TileCorner(column, row);
      for (const gw::Box& box : {gw::kArea, gw::kBordered}) {
        const double x = corner.x + (box.left + box.right) / 2.0;
        const double y = corner.y + (box.bottom + box.top) / 2.0;
        float sx = 0, sy = 0;
        if (gl->World2ScreenFF(static_cast<float>(x - m_centerX), static_cast<float>(y - m_centerY),
                               0, sx, sy) != 1) {
          continue;
        }
        const int px = static_cast<int>(std::floor(sx));
        const int py = static_cast<int>(std::floor(m_height - sy));
        if (px < 0 || px >= m_width || py < 0 || py >= m_height - skyRows) {
          continue;
        }
        const bool empty = column == gw::kEmptyColumn && row == gw::kEmptyRow;
        EXPECT_EQ(empty ? Preset::kBackground : Preset::kAreaFill, PixelAt(px, py))
            << "tile " << column << ", " << row << " at " << px << ", " << py;
        ++checked;
      }
    }
  }
  EXPECT_GE(checked, 1);
}

}  // namespace
}  // namespace _korva_framework

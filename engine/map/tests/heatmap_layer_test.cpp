// The heat-map layer with the real data-engine facade and heat-map engine
// fed by the map-data server's heat-map route (datagen PNG tiles over
// HTTPS, absent tiles answered empty), switched on through a controller set
// up as the map view does it; passes driven from the test thread on the
// stepped clock, frames drawn on Mesa and read back.
#include "engine/map/HeatmapLayer.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/config/data_url_settings.h"
#include "engine/map/tests/quiet_data_engine.h"
#include "engine/map/tests/served_layer_fixture.h"
#include "tools/datagen/grid.h"
#include "tools/datagen/images.h"

namespace _korva_framework {
namespace {

namespace dg = korva::datagen;
using _korva_vi::CQVDBID;
using _korva_vi::CVArray;

constexpr int kKind = CHeatmapLayer::kDataKind;
// The corner of the served block: on tile edges of every level from 11 up.
constexpr int kX0 = 2048 * 6000, kY0 = 2048 * 2000;
constexpr int kSide15 = 2048;  // a level-15 tile, 256 pixels at level 15
constexpr int kColumns = 4, kRows = 3;

// A different opaque colour for each level-15 tile of the block.
std::uint32_t TileColour(int column, int row) {
  return 0xFF000000u | static_cast<std::uint32_t>(40 + 50 * column) |
         (static_cast<std::uint32_t>(60 + 60 * row) << 8) | (0x30u << 16);
}
constexpr std::uint32_t kLevel11Colour = 0xFF2040C0;

// The real facade behind a recorder of the layer's calls.
class RecordingFacade final : public map_test_support::QuietDataEngine {
 public:
  explicit RecordingFacade(_korva_vi::IVMapDataengineInterface* real) : m_real(real) {}
  int GetIDSet(int type, std::uint16_t level, _korva_vi::tagQuadrangle* view, CVArray<CQVDBID>& ids,
               int request, CVBundle* options, unsigned expand, _korva_vi::CVRect* rect) override {
    ++queries;
    return m_real->GetIDSet(type, level, view, ids, request, options, expand, rect);
  }
  _korva_vi::CQVDBEntiySet* GetBacks(int type, CQVDBID* keys, int count, CVBundle* b) override {
    ++backs;
    return m_real->GetBacks(type, keys, count, b);
  }
  int OnCommand(int action, void* in, void** out) override {
    actions.push_back(action);
    return m_real->OnCommand(action, in, out);
  }
  int queries = 0;
  int backs = 0;
  std::vector<int> actions;

 private:
  _korva_vi::IVMapDataengineInterface* m_real;
};

class HeatmapLayerTest : public map_test::ServedLayerTest<CHeatmapLayer> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenRoot("heatmap_" + TestName(false)));
    ASSERT_NO_FATAL_FAILURE(WriteTheme(dg::map_style_preset()));
    for (int column = 0; column < kColumns; ++column) {
      for (int row = 0; row < kRows; ++row) {
        const std::uint32_t c = TileColour(column, row);
        WriteTile(15, kX0 + column * kSide15 + 1, kY0 + row * kSide15 + 1,
                  dg::solid_image(256, 256, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
      }
    }
    WriteTile(11, kX0 + 1, kY0 + 1,
              dg::solid_image(256, 256, kLevel11Colour & 0xFF, (kLevel11Colour >> 8) & 0xFF,
                              (kLevel11Colour >> 16) & 0xFF));
    ASSERT_NO_FATAL_FAILURE(StartServer());
    m_origin = _korva_vi::DataUrlOrigin(_korva_vi::EDataUrlBase::kHeatMap);
    ASSERT_TRUE(_korva_vi::SetDataUrlProxyOrigin(Origin()));
    ASSERT_TRUE(_korva_vi::SetDataUrlOrigin(_korva_vi::EDataUrlBase::kHeatMap, Origin()));
    ASSERT_NO_FATAL_FAILURE(StartSockets());
  }

  void TearDown() override {
    ServedLayerTest::TearDown();
    _korva_vi::SetDataUrlOrigin(_korva_vi::EDataUrlBase::kHeatMap, m_origin);
  }

  void WriteTile(int level, std::int64_t x, std::int64_t y, const dg::Rgba& image) {
    const auto key = dg::grid_key_at(dg::GridKind::kHeatMap, level, x, y);
    ASSERT_TRUE(key);
    const std::string name = "heatmap/" + std::to_string(level) + "_" +
                             std::to_string(key->column) + "_" + std::to_string(key->row) + ".png";
    std::string error;
    ASSERT_TRUE(dg::write_file((m_root / "world" / name).string(), dg::encode_png(image), &error))
        << error;
  }

  void MakeControl(int width, int height) {
    ASSERT_NO_FATAL_FAILURE(ServedLayerTest::MakeControl(width, height, [](CVBundle& start) {
      // The image stores' limit (the heat map's too).
      start.SetInt(CVString("domtmpmax"), 52428800);
    }));
    ASSERT_NO_FATAL_FAILURE(AddLayer("heatmap"));
    EXPECT_EQ(0, m_layer->m_shown);
    m_recorder = std::make_unique<RecordingFacade>(CVMapControl::SharedDataEngine());
    m_layer->SetDataEngine(m_recorder.get());
  }

  // The view centred on a map point at a level; the data thread stays
  // paused. The drawing status after one frame.
  CMapStatus Show(double x, double y, float level) {
    CMapStatus status;
    status.level = level;
    status.centerX = x;
    status.centerY = y;
    status.window = _korva_vi::CVRect{0, 0, m_width, m_height};
    EXPECT_EQ(1, m_control->SetMapStatus(status, 0, 0, 0));
    m_control->OnPause();
    { _korva_vi::CVMutexGuard barrier(m_control->GetDataLock()); }
    m_view->Frame();
    return m_control->GetDrawingMapStatus();
  }
  int Pass(const CMapStatus& s, int loadState) {
    _korva_vi::CVMutexGuard hold(m_control->GetDataLock());
    m_layer->m_loadState = loadState;
    return m_layer->Req(s);
  }
  // Has the engine fetch the view's tiles and waits until it holds each.
  void Fetch(const CMapStatus& s) {
    _korva_vi::tagQuadrangle view = CHeatmapLayer::ViewOf(s);
    _korva_vi::IVMapDataengineInterface* facade = CVMapControl::SharedDataEngine();
    CVArray<CQVDBID> keys;
    ASSERT_EQ(1, facade->GetIDSet(kKind, static_cast<std::uint16_t>(std::lround(s.level)), &view,
                                  keys, 1, nullptr, 0, nullptr));
    ASSERT_GT(keys.GetSize(), 0);
    ASSERT_TRUE(korva::RunLoop::main()->runUntil(
        [&] {
          for (int i = 0; i < keys.GetSize(); ++i) {
            CQVDBID key = keys[i];
            if (facade->GetBacks(kKind, &key, 1, nullptr) == nullptr) return false;
          }
          return true;
        },
        std::chrono::seconds(20)))
        << Described(keys);
  }
  // The keys (with "+" where the engine has the tile) and the requests the
  // server saw, for a failure message.
  std::string Described(CVArray<CQVDBID>& keys) {
    std::string out = std::to_string(keys.GetSize()) + " keys;";
    for (int i = 0; i < keys.GetSize(); ++i) {
      CQVDBID key = keys[i];
      out += " " + std::to_string(key.column) + "_" + std::to_string(key.row) + "@" +
             std::to_string(key.level) +
             (CVMapControl::SharedDataEngine()->GetBacks(kKind, &key, 1, nullptr) ? "+" : "-");
    }
    for (const auto& e : m_server->journal()) {
      out += " [" + e.route;
      for (const auto& [k, v] : e.parameters) out += " " + k + "=" + v;
      out += "]";
    }
    return out;
  }
  const CHeatmapData* Shown() const {
    return static_cast<const CHeatmapData*>(
        m_layer->GetDataControl().GetBufferData(DATA_CONTROL_SHOW));
  }
  // The pixel under a map point (flat, unrotated view).
  std::uint32_t ColourAt(const CMapStatus& s, double x, double y) const {
    const double k = std::exp2(s.level - 18.0);
    const int px = static_cast<int>(std::floor((x - s.centerX) * k + m_width / 2.0));
    const int py = static_cast<int>(std::floor((y - s.centerY) * k + m_height / 2.0));
    return PixelAt(px, py);
  }
  int Actions(int action) const {
    return static_cast<int>(
        std::count(m_recorder->actions.begin(), m_recorder->actions.end(), action));
  }

  std::string m_origin;
  std::unique_ptr<RecordingFacade> m_recorder;
};

// A view of twelve level-15 tiles whose data is at hand builds five, then
// five (the first five from the pool), then two, each pass followed by a
// swap; then every tile shows its own colour over its square, and the
// default image went to the engine once.
TEST_F(HeatmapLayerTest, TwelveTilesComeFiveFiveAndTwoAndShowTheirColours) {
  MakeControl(kColumns * 256 - 2, kRows * 256 - 2);
  const double cx = kX0 + kColumns * kSide15 / 2.0, cy = kY0 + kRows * kSide15 / 2.0;
  const CMapStatus s = Show(cx, cy, 15);
  m_control->ShowHotMap(1, 0, CVString(""));
  ASSERT_EQ(1, m_layer->m_shown);
  ASSERT_NO_FATAL_FAILURE(Fetch(s));

  struct Step {
    int loadState;
    int result;
    std::size_t shown;
    std::size_t missing;
  };
  const Step steps[] = {
      {CBaseLayer::kLoadRequested, 1, 5, 7}, {0, 1, 10, 2}, {0, 1, 12, 0}, {0, 0, 12, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.shown);
    EXPECT_EQ(step.result, Pass(s, step.loadState));
    m_view->Frame();
    ASSERT_NE(nullptr, Shown());
    EXPECT_EQ(step.shown, Shown()->m_tiles.size());
    EXPECT_EQ(step.missing, static_cast<std::size_t>(Shown()->m_missing.GetSize()));
  }
  EXPECT_EQ(40u, m_layer->GetPoolLimit());
  EXPECT_EQ(12u, m_layer->PoolSize());
  EXPECT_EQ(1, Actions(115));
  EXPECT_EQ(1, m_layer->DefaultImageSent());

  m_view->Frame();
  for (int column = 0; column < kColumns; ++column) {
    for (int row = 0; row < kRows; ++row) {
      EXPECT_EQ(TileColour(column, row),
                ColourAt(s, kX0 + (column + 0.5) * kSide15, kY0 + (row + 0.5) * kSide15))
          << column << ", " << row;
      // Within a pixel of the tile's corner on either side.
      EXPECT_EQ(TileColour(column, row),
                ColourAt(s, kX0 + column * kSide15 + 9, kY0 + row * kSide15 + 9));
    }
  }
  Save("heatmap.png");

  // Clearing empties the pool and the image group's references and makes
  // the next pass load again.
  m_control->ShowHotMap(1, 7, CVString("user"));  // another city clears the layer
  EXPECT_EQ(0u, m_layer->PoolSize());
  EXPECT_EQ(CBaseLayer::kLoadRequested, m_layer->m_loadState);
  for (const auto& entry : m_layer->GroupCounts(CBaseLayer::ResourceGroup::kImages)) {
    EXPECT_EQ(0, entry.second);
  }
  const int queries = m_recorder->queries;
  EXPECT_EQ(1, Pass(s, m_layer->m_loadState));
  EXPECT_EQ(queries + 1, m_recorder->queries);
  EXPECT_EQ(1, Actions(115)) << "once per layer";
}

// Below level 11 (10.9, not rounded) nothing is asked or drawn, even when
// shown; at 11 the level-11 tile draws. A tile whose image left the group
// draws nothing, without error.
TEST_F(HeatmapLayerTest, NothingBelowLevelElevenAndAMissingImageDrawsNothing) {
  MakeControl(256, 256);
  const double cx = kX0 + 16384, cy = kY0 + 16384;
  CMapStatus s = Show(cx, cy, 10.9f);
  const std::uint32_t bare = ColourAt(s, cx, cy);
  m_control->ShowHotMap(1, 0, CVString(""));
  EXPECT_EQ(0, Pass(s, CBaseLayer::kLoadRequested));
  EXPECT_EQ(0, m_recorder->queries);
  m_view->Frame();
  EXPECT_EQ(bare, ColourAt(s, cx, cy));

  s = Show(cx, cy, 11.0f);
  ASSERT_NO_FATAL_FAILURE(Fetch(s));
  EXPECT_EQ(1, Pass(s, CBaseLayer::kLoadRequested));
  m_view->Frame();
  ASSERT_EQ(1u, Shown()->m_tiles.size());
  m_view->Frame();
  EXPECT_EQ(kLevel11Colour, ColourAt(s, cx, cy));
  Save("heatmap_level11.png");

  // Back at 10.9 the loaded tile is not drawn either.
  s = Show(cx, cy, 10.9f);
  m_view->Frame();
  EXPECT_EQ(bare, ColourAt(s, cx, cy));

  s = Show(cx, cy, 11.0f);
  GridDrawLayerMan* tile = Shown()->m_tiles[0];
  ASSERT_FALSE(tile->drawObjs.empty());
  ASSERT_FALSE(tile->drawObjs[0]->images.empty());
  const CVString name = tile->drawObjs[0]->images[0]->name;
  ASSERT_NE(nullptr, m_layer->TakeImageFromGroup(name));
  m_view->Frame();
  EXPECT_EQ(bare, ColourAt(s, cx, cy));
}

}  // namespace
}  // namespace _korva_framework

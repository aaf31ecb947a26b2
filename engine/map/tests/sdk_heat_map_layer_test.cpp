// The application heat-map layer added for the tag "tile" through a
// controller set up as the map view does it, with a data callback playing
// the view's heat-map overlay; passes driven from the test thread, frames
// drawn on Mesa and read back.
#include "engine/map/SDKHeatMapLayer.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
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

// Level-15 cells are 2048 map units, 256 pixels at level 15.
constexpr int kSide15 = 2048;
constexpr int kColumn0 = 6000, kRow0 = 2000;

// An opaque colour of its own for each cell (x, y).
std::uint32_t CellColour(int x, int y) {
  return 0xFF000000u | static_cast<std::uint32_t>(40 + 20 * ((x - kColumn0) & 7)) |
         (static_cast<std::uint32_t>(60 + 20 * ((y - kRow0) & 7)) << 8) | (0x30u << 16);
}

// What the callback saw and how it answers.
struct Calls {
  enum class Answer { kImage, kRefuse, kNoImage, kZeroWidth, kTooWide };
  static void Reset() {
    asked.clear();
    layers.clear();
    slots.clear();
    types.clear();
    answer = Answer::kImage;
    special.clear();
  }
  static inline std::vector<std::string> asked;  // "x_y_zoom"
  static inline std::vector<LayerHandle> layers;
  static inline std::vector<std::intptr_t> slots;
  static inline std::vector<int> types;
  static inline Answer answer = Answer::kImage;
  // Cells answered with a given premultiplied pixel instead of their colour.
  static inline std::map<std::pair<int, int>, std::uint32_t> special;
};

int HeatCells(CVBundle* bundle, LayerHandle layer, void** slot) {
  const int x = bundle->GetInt(CVString("x")), y = bundle->GetInt(CVString("y"));
  const int zoom = bundle->GetInt(CVString("zoom"));
  Calls::asked.push_back(std::to_string(x) + "_" + std::to_string(y) + "_" + std::to_string(zoom));
  Calls::layers.push_back(layer);
  Calls::slots.push_back(reinterpret_cast<std::intptr_t>(*slot) & 0xFFFFFFFF);
  Calls::types.push_back(bundle->GetInt(CVString("layer_type")));
  using Answer = Calls::Answer;
  if (Calls::answer == Answer::kRefuse) return 0;
  if (Calls::answer == Answer::kNoImage) return 1;
  const auto it = Calls::special.find({x, y});
  const std::uint32_t colour = it != Calls::special.end() ? it->second : CellColour(x, y);
  auto* block = static_cast<std::uint32_t*>(_korva_vi::CVMem::Allocate(262144, __FILE__, 0));
  std::fill(block, block + 65536, colour);
  bundle->SetHandle(CVString("image_data"), block);
  bundle->SetInt(CVString("image_width"), Calls::answer == Answer::kZeroWidth ? 0
                                          : Calls::answer == Answer::kTooWide ? 4097
                                                                              : 256);
  bundle->SetInt(CVString("image_height"), 256);
  return 1;
}

// Counts message 999 for one controller.
class CleanRecorder final : public _korva_vi::vi_map::CVMsgObserver {
 public:
  explicit CleanRecorder(void* control) : m_control(control) {
    CVMsg::AttachMsgObserver(999, this);
  }
  ~CleanRecorder() override { CVMsg::DetachMsgObserver(999, this); }
  int Update(void* data, unsigned int id, unsigned int, int) override {
    if (data == m_control && id == 999) ++count;
    return 0;
  }
  int count = 0;

 private:
  void* m_control;
};

class SDKHeatMapLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, CVMapControl::LiveControlCount());
    Calls::Reset();
    const char* home = std::getenv("KORVA_HOME");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_root = fs::path(home != nullptr ? home : "/tmp") / (std::string("sdkheat_") + info->name());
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
    m_view.reset();
    if (m_control != nullptr) {
      m_control->GetQGL()->VGQLUnInit();
      EXPECT_EQ(0, m_control->Release());
      m_control = nullptr;
    }
    m_framebuffer.reset();
    TestView::Deliver();
    CVMsg::GlobalUnInit();
    _korva_vi::VSetTickSource(nullptr);
    CVComServer::UnitComServer();
    fs::remove_all(m_root);
  }

  std::string StylePath() const { return (m_root / "style").string() + "/"; }

  // A controller on a width × height surface with the heat-map layer added
  // as the view's overlay adds it (update type 6, 500), still hidden.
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
    m_id = m_control->AddLayer(&HeatCells, static_cast<EEXTENSIONUPDATATYPE>(6), 500,
                               CVString("tile"));
    ASSERT_NE(0u, m_id);
    m_layer = dynamic_cast<CSDKHeatMapLayer*>(m_control->LayerOfId(m_id));
    ASSERT_NE(nullptr, m_layer);
    EXPECT_EQ(0, m_layer->m_shown) << "created hidden";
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
  // Shows, loads and draws a view (two frames: the switch, then a steady one).
  CMapStatus LoadAndDraw(double x, double y, float level) {
    const CMapStatus s = Show(x, y, level);
    EXPECT_EQ(1, Pass(s));
    m_view->Frame();
    return s;
  }
  const CSDKHeatMapLayerData* Shown() const {
    return static_cast<const CSDKHeatMapLayerData*>(
        m_layer->GetDataControl().GetBufferData(DATA_CONTROL_SHOW));
  }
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

  fs::path m_root;
  CVMapControl* m_control = nullptr;
  std::unique_ptr<TestView> m_view;
  std::unique_ptr<korva::OffscreenFramebuffer> m_framebuffer;
  CSDKHeatMapLayer* m_layer = nullptr;
  LayerHandle m_id = 0;
  int m_width = 0, m_height = 0;
};

// Every cell in view is asked for once with the contract's keys, the id the
// controller answered and the slot's 89076, and shows its image over its
// square; the next frames and a view panned away and back draw the kept
// textures without asking again. A half-transparent premultiplied pixel is
// drawn as its straight colour.
TEST_F(SDKHeatMapLayerTest, CellsShowTheirImagesOnceAskedAndKeepThem) {
  MakeControl(510, 510);
  // Alpha 128 and red 64 premultiplied: straight red 127.
  Calls::special[{kColumn0 + 1, kRow0 + 1}] = 0x80000040u;
  const double cx = (kColumn0 + 1) * kSide15, cy = (kRow0 + 1) * kSide15;
  const CMapStatus bareView = Show(cx, cy, 15);
  const std::uint32_t bare = Centre(bareView, kColumn0 + 1, kRow0 + 1);
  m_control->ShowLayers(m_id, 1);
  const CMapStatus s = LoadAndDraw(cx, cy, 15);
  ASSERT_NE(nullptr, Shown());
  ASSERT_EQ(4, Shown()->GetCount()) << "a 2 × 2 block of level-15 cells";
  ASSERT_EQ(4u, Calls::asked.size());
  std::vector<std::string> asked = Calls::asked;
  std::sort(asked.begin(), asked.end());
  const std::string c0 = std::to_string(kColumn0), c1 = std::to_string(kColumn0 + 1);
  const std::string r0 = std::to_string(kRow0), r1 = std::to_string(kRow0 + 1);
  EXPECT_EQ((std::vector<std::string>{c0 + "_" + r0 + "_15", c0 + "_" + r1 + "_15",
                                      c1 + "_" + r0 + "_15", c1 + "_" + r1 + "_15"}),
            asked);
  for (LayerHandle heard : Calls::layers) EXPECT_EQ(m_id, heard);
  EXPECT_NE(reinterpret_cast<LayerHandle>(static_cast<CBaseLayer*>(m_layer)), m_id);
  for (std::intptr_t slot : Calls::slots) EXPECT_EQ(89076, slot);
  for (int type : Calls::types) EXPECT_EQ(89076, type);
  for (const auto& cell : Shown()->GetData()) {
    EXPECT_EQ(15, cell->level);
    EXPECT_EQ(kSide15, cell->cellWidth);
    EXPECT_EQ(cell->xIndex * kSide15, cell->left);
    EXPECT_EQ(cell->yIndex * kSide15, cell->bottom);
  }

  EXPECT_EQ(CellColour(kColumn0, kRow0), Centre(s, kColumn0, kRow0));
  EXPECT_EQ(CellColour(kColumn0 + 1, kRow0), Centre(s, kColumn0 + 1, kRow0));
  EXPECT_EQ(CellColour(kColumn0, kRow0 + 1), Centre(s, kColumn0, kRow0 + 1));
  // Straight (127, 0, 0, 128) over the bare map.
  const std::uint32_t half = Centre(s, kColumn0 + 1, kRow0 + 1);
  const auto channel = [](std::uint32_t c, int i) {
    return static_cast<int>((c >> (8 * i)) & 0xFF);
  };
  for (int i = 0; i < 3; ++i) {
    const double want = (i == 0 ? 127.0 : 0.0) * 128 / 255 + channel(bare, i) * (127.0 / 255);
    EXPECT_NEAR(want, channel(half, i), 2.0) << "channel " << i;
  }

  // Kept textures: no callback for the same cells, even after panning away.
  m_view->Frame();
  EXPECT_EQ(4u, Calls::asked.size());
  LoadAndDraw(cx + 8 * kSide15, cy, 15);
  EXPECT_EQ(8u, Calls::asked.size());
  const CMapStatus back = LoadAndDraw(cx, cy, 15);
  EXPECT_EQ(8u, Calls::asked.size());
  EXPECT_EQ(CellColour(kColumn0, kRow0), Centre(back, kColumn0, kRow0));
  EXPECT_EQ(8, m_layer->ImageCount());
}

// A cell without an acceptable image draws nothing and is asked again on
// the next frame; the handed buffers are freed either way (the sanitiser
// sees them).
TEST_F(SDKHeatMapLayerTest, CellsWithoutAnAcceptableImageAreAskedAgain) {
  MakeControl(256, 256);
  m_control->ShowLayers(m_id, 1);
  const double cx = (kColumn0 + 0.5) * kSide15, cy = (kRow0 + 0.5) * kSide15;
  const CMapStatus bareView = Show(cx, cy, 15);
  const std::uint32_t bare = Centre(bareView, kColumn0, kRow0);
  using Answer = Calls::Answer;
  for (Answer answer : {Answer::kRefuse, Answer::kNoImage, Answer::kZeroWidth, Answer::kTooWide}) {
    SCOPED_TRACE(static_cast<int>(answer));
    Calls::Reset();
    Calls::answer = answer;
    const CMapStatus s = LoadAndDraw(cx, cy, 15);
    const std::size_t first = Calls::asked.size();
    EXPECT_GT(first, 0u);
    EXPECT_EQ(bare, Centre(s, kColumn0, kRow0));
    m_view->Frame();
    ASSERT_NE(nullptr, Shown());
    EXPECT_EQ(first + static_cast<std::size_t>(Shown()->GetCount()), Calls::asked.size())
        << "asked again";
    EXPECT_EQ(0, m_layer->ImageCount());
  }
  Calls::answer = Answer::kImage;
  const CMapStatus s = LoadAndDraw(cx, cy, 15);
  EXPECT_EQ(CellColour(kColumn0, kRow0), Centre(s, kColumn0, kRow0));
}

// More images held than about four screens of cells: message 999 after
// every drawn cell. Clearing the cache through the controller lets the base
// free them, and the cells are asked for again.
TEST_F(SDKHeatMapLayerTest, TooManyImagesPostTheCleanMessageUntilTheCacheIsCleared) {
  const int limits[][3] = {{1024, 768, 120}, {512, 512, 64}, {256, 256, 36}, {100, 100, 16}};
  for (const auto& l : limits) EXPECT_EQ(l[2], CSDKHeatMapLayer::ImageLimit(l[0], l[1]));

  MakeControl(256, 256);
  CleanRecorder cleans(m_control);
  m_control->ShowLayers(m_id, 1);
  const double cy = (kRow0 + 0.5) * kSide15;
  // One cell a view, one column further each time: 36 images are allowed.
  int column = kColumn0;
  for (; column < kColumn0 + 36; ++column) LoadAndDraw((column + 0.5) * kSide15, cy, 15);
  TestView::Deliver();
  EXPECT_EQ(0, cleans.count);
  EXPECT_EQ(36, m_layer->ImageCount());
  LoadAndDraw((column + 0.5) * kSide15, cy, 15);
  TestView::Deliver();
  EXPECT_EQ(37, m_layer->ImageCount());
  const int afterLoad = cleans.count;
  EXPECT_GT(afterLoad, 0);
  m_view->Frame();
  TestView::Deliver();
  EXPECT_GT(cleans.count, afterLoad) << "repeated on every frame while above";

  m_control->ClearHeatMapCache();
  EXPECT_EQ(0, m_layer->ImageCount());
  const std::size_t asked = Calls::asked.size();
  m_view->Frame();
  TestView::Deliver();
  EXPECT_EQ(asked + 1, Calls::asked.size()) << "the shown cell is asked again";
  EXPECT_EQ(1, m_layer->ImageCount());
  const auto counts = m_layer->GroupCounts(CBaseLayer::ResourceGroup::kImages);
  EXPECT_EQ(1u, counts.size()) << "the dropped images were freed";
  const int settled = cleans.count;
  m_view->Frame();
  TestView::Deliver();
  EXPECT_EQ(settled, cleans.count);
}

// The cell grid: bounds, keys (negative indices included) and the cases
// that keep the previous cells; a view that needs more than 5000 cells
// keeps the block around the centre.
TEST_F(SDKHeatMapLayerTest, CellGridKeepsWithinTheWorldTheLevelsAndTheArray) {
  MakeControl(256, 256);
  const double m = std::exp2(26 - 15);
  ASSERT_TRUE(m_layer->QueryData(15, -1.5 * m, -0.5 * m, 0.5 * m, 0.5 * m, 0, 0));
  EXPECT_EQ((std::vector<CVString>{CVString("-2_-1_15"), CVString("-1_-1_15"), CVString("0_-1_15"),
                                   CVString("-2_0_15"), CVString("-1_0_15"), CVString("0_0_15")}),
            m_layer->CellKeys());
  const std::vector<CVString> kept = m_layer->CellKeys();

  struct Keep {
    int level;
    double left, bottom, right, top;
  };
  const Keep keeps[] = {
      {2, 0, 0, m, m},         // below 3
      {23, 0, 0, 16, 16},      // above 22
      {15, 4e7, 0, 5e7, m},    // east of the world
      {15, 0, -5e7, m, -4e7},  // south of the world
      {15, 10, 10, 10, 20},    // empty
  };
  for (const Keep& k : keeps) {
    SCOPED_TRACE(k.level);
    EXPECT_FALSE(m_layer->QueryData(k.level, k.left, k.bottom, k.right, k.top, 0, 0));
    EXPECT_EQ(kept, m_layer->CellKeys());
  }

  // The world edge: level 3 has 8 × 8 cells in all.
  ASSERT_TRUE(m_layer->QueryData(3, -1e9, -1e9, 1e9, 1e9, 0, 0));
  EXPECT_EQ(64u, m_layer->CellKeys().size());

  // Level 22 over 200 × 100 cells: a block of at most 5000 around the
  // centre cell, of the view's shape.
  const double c = 16;
  const double cx = 1000 * c + 5, cy = 3000 * c + 5;
  ASSERT_TRUE(m_layer->QueryData(22, cx - 100 * c, cy - 50 * c, cx + 100 * c, cy + 50 * c, cx, cy));
  const std::vector<CVString> keys = m_layer->CellKeys();
  EXPECT_LE(keys.size(), 5000u);
  EXPECT_GE(keys.size(), 4900u);
  EXPECT_NE(keys.end(), std::find(keys.begin(), keys.end(), CVString("1000_3000_22")));
  // The corners of the view are left out, the cells next to the centre kept.
  EXPECT_EQ(keys.end(), std::find(keys.begin(), keys.end(), CVString("900_2950_22")));
  EXPECT_NE(keys.end(), std::find(keys.begin(), keys.end(), CVString("1001_3001_22")));

  // A view at a level outside 3..22 loads the previous cells again.
  m_control->ShowLayers(m_id, 1);
  ASSERT_TRUE(m_layer->QueryData(15, 0, 0, m, m, 0, 0));
  CMapStatus s = Show(0.5 * m, 0.5 * m, 3);
  s.level = 2.4f;  // the controller keeps its own levels from 3
  ASSERT_EQ(1, Pass(s));
  EXPECT_EQ((std::vector<CVString>{CVString("0_0_15")}), m_layer->CellKeys());
}

// Removal: the layer goes with its cells and images (the sanitiser checks
// the frees) and its id names nothing.
TEST_F(SDKHeatMapLayerTest, RemovalFreesTheLayerAndItsIdNamesNothing) {
  MakeControl(256, 256);
  m_control->ShowLayers(m_id, 1);
  LoadAndDraw((kColumn0 + 0.5) * kSide15, (kRow0 + 0.5) * kSide15, 15);
  EXPECT_GT(m_layer->ImageCount(), 0);
  EXPECT_EQ(1, m_control->RemoveLayer(m_id));
  m_layer = nullptr;
  EXPECT_EQ(nullptr, m_control->LayerOfId(m_id));
  EXPECT_EQ(0, m_control->RemoveLayer(m_id));
  m_control->ClearHeatMapCache();  // nothing left to clear
}

}  // namespace
}  // namespace _korva_framework

// The style engine against themes on disk: theme choice and switches, the
// fallback from the current theme to the default theme, reloads, the merge
// messages, custom mode and the component interface.
#include "engine/render/Style.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <atomic>
#include <utility>
#include <vector>

#include "engine/render/CustomConfig.h"
#include "engine/render/tests/style_fixture.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVMsg.h"
#include "tools/datagen/resource_packs.h"
#include "tools/datagen/service_replies.h"

namespace _korva_vi {
namespace {

// Style ids (cell keys) and records of the test themes.
enum : std::uint32_t {
  // The values are the keys a lookup asks for, while the numbers in the remarks are ids of the
  // records those keys lead to. Several keys may lead to one record, as with kWater and kShore.
  kRoad = 100,     // line 1001 in theme 1, 1002 in theme 2
  kWater = 101,    // surface 1011
  kShore = 102,    // the same surface 1011, under a style id no rule names
  kStopped = 500,  // car: [5001 surface, end, 5002 line]
  kWalk = 501,     // car surface, reduct surface, map line 5013
  kCarOnly = 600,  // theme 2 car: surface only; theme 1 map: line 6002
  kIcon = 700,     // point 7001 "roadhat.png"
  kIndoor = 800,   // indoor line 8001
  kLand = 900,     // surface 9001
};

// Alpha is in the top byte and red in the lowest, so 0xFF0000FF reads back as r = 1, b = 0, and
// 0xFF00FF00 as g = 1.
constexpr std::uint32_t kTheme1Background = 0xFF0000FF;
constexpr std::uint32_t kTheme2Background = 0xFF00FF00;

dg::StyleFile Theme1Map() {
  dg::StyleFile file;
  file.background = kTheme1Background;
  // The cells cover levels 1 to 5, which is why lookups at levels 0 and 6 find nothing.
  file.cells_on_levels(1, 5, kRoad, {1001})
      .cells_on_levels(1, 5, kWater, {1011})
      .cells_on_levels(1, 5, kShore, {1011})
      .cells_on_levels(1, 5, kWalk, {5013})
      .cells_on_levels(1, 5, kCarOnly, {6002})
      .cells_on_levels(1, 5, kIcon, {7001})
      .cells_on_levels(1, 5, kLand, {9001});
  file.lines = {LineRecord(1001, 0xFF000001), LineRecord(5013, 0xFF005013),
                LineRecord(6002, 0xFF006002)};
  file.polygons = {AreaRecord(1011, 0xFF101010), AreaRecord(9001, 0xFF909090)};
  dg::StylePoint icon;
  icon.id = 7001;
  icon.image = "roadhat";
  file.points.push_back(icon);
  return file;
}

// The four bytes differ, so a swapped channel would show: r is 0x10, g 0x20, b 0x40 and a 0x80.
constexpr std::uint32_t kReductBackground = 0x80402010;

// Gives kWalk a surface but no line, so a line lookup has to go on past this scene to the map.
dg::StyleFile Theme1Reduct() {
  dg::StyleFile file = CellsFile(kWalk, {5012}, 5);
  file.background = kReductBackground;
  file.polygons = {AreaRecord(5012, 1)};
  return file;
}

dg::StyleFile Theme1Car() {
  dg::StyleFile file = CellsFile(kStopped, {5001, 0xFFFFFFFF, 5002}, 5);
  file.cells_on_levels(1, 5, kWalk, {5011});
  file.polygons = {AreaRecord(5001, 1), AreaRecord(5011, 1)};
  file.lines = {LineRecord(5002, 1)};
  return file;
}

class StyleEngineTest : public StyleDirTest {
 protected:
  void SetUp() override {
    StyleDirTest::SetUp();
    // Theme 1 has styles for map, reduct and car. Tests of the other scenes rely on their files
    // being absent, so adding one here changes what those tests prove.
    Theme(1, {{"map.sty", dg::style_file(Theme1Map())},
              {"reduct.sty", dg::style_file(Theme1Reduct())},
              {"car.sty", dg::style_file(Theme1Car())},
              {"map.rs", dg::map_style_pack()}});
    dg::StyleFile indoor = CellsFile(kIndoor, {8001}, 5);
    indoor.lines = {LineRecord(8001, 0xFF008001)};
    // The indoor base map lies under its own root, apart from the theme folders, and kIndoor
    // appears in no theme file.
    File(IndoorRoot() + "baseindoormap.sty", dg::style_file(indoor));
  }
  // The engine goes before the base fixture cleans up. The custom style switch is a global, so it
  // is cleared here to keep it from leaking into the next test.
  void TearDown() override {
    m_engine.reset();
    g_qrsdk_custom_style_enable = 0;
    StyleDirTest::TearDown();
  }

  // Leaves out a reduct scene, an image pack and a line for kCarOnly, so requests for these have
  // to be answered by theme 1. Tests call it themselves, because some need the folder to be
  // missing at first.
  void WriteTheme2() {
    dg::StyleFile map = CellsFile(kRoad, {1002}, 5);
    map.background = kTheme2Background;
    map.lines = {LineRecord(1002, 0xFF000002)};
    dg::StyleFile car = CellsFile(kCarOnly, {6001}, 5);
    car.polygons = {AreaRecord(6001, 1)};
    Theme(2, {{"map.sty", dg::style_file(map)}, {"car.sty", dg::style_file(car)}});
  }

  // Builds the engine at the first call, so a test can still change the files on disk beforehand.
  // Later calls return the same instance with the theme and scene that the test has set since.
  CVStyle& Engine() {
    if (!m_engine) {
      m_engine = std::make_unique<CVStyle>();
      m_engine->SetTheme(1);
      m_engine->InitResParam(V(StylePath()), V(IndoorRoot()), 2, 0, 1.5f);
    }
    return *m_engine;
  }

  // With the defaults no scene is named, so the one set through SetMapSence decides where the
  // search starts. The result is a pointer to a record the engine keeps, and the tests do not
  // delete it.
  tagMapDisStyle* Lookup(std::uint32_t id, EMAPDISSTYLE kind, unsigned level = 1,
                         EMAPSTYLE style = MAPSTYLE_NORMAL, EMAPSCENE scene = MAPSCENE_NONE) {
    return Engine().GetResParam(id, level, kind, style, scene);
  }
  // Null gives 0, so a failed lookup shows up as a wrong colour instead of a crash. The cast is
  // valid only for a record that was looked up as a line.
  static unsigned long LineColour(const tagMapDisStyle* record) {
    return record == nullptr ? 0 : static_cast<const tagMapDisLineStyle*>(record)->lineColor;
  }
  // The same for surfaces: the record must have been looked up with MAPDISSTYLE_SURFACE.
  static unsigned long FillColour(const tagMapDisStyle* record) {
    return record == nullptr ? 0 : static_cast<const tagMapDisSurfaceStyle*>(record)->fillColor;
  }

  std::unique_ptr<CVStyle> m_engine;
};

TEST_F(StyleEngineTest, FirstLookupLoadsTheBaseMapOfThemeOne) {
  Engine().SetMapSence(static_cast<EMAPSCENE>(2));
  ASSERT_NE(Lookup(kStopped, MAPDISSTYLE_SURFACE), nullptr);
  EXPECT_EQ(1, Engine().GetCurrentThemeNumber());
  ASSERT_NE(Engine().GetDefaultTheme(), nullptr);
  EXPECT_NE(Engine().GetDefaultTheme()->GetSence(MapStyleSence::MAP), nullptr);
  EXPECT_NE(Engine().GetDefaultTheme()->GetSence(MapStyleSence::CAR), nullptr);
  // The bus scene is not part of that chain, so it stays unloaded.
  EXPECT_EQ(nullptr, Engine().GetDefaultTheme()->GetSence(MapStyleSence::BUS));
  // Records of theme 1 carry its number from the start.
  auto* icon = static_cast<tagMapDisIconStyle*>(Lookup(kIcon, MAPDISSTYLE_POINT));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(1, icon->theme);
  // 1.5 is the scale passed to InitResParam in Engine().
  EXPECT_EQ(1.5f, icon->densityScale);
}

TEST_F(StyleEngineTest, WithoutThemeOneNothingIsAnsweredAndColoursFallBack) {
  // Must come before the first Engine() call, so that the engine never sees theme 1.
  std::filesystem::remove_all(StylePath() + "mode_1");
  EXPECT_EQ(0, Engine().CheckStyleInit());
  EXPECT_EQ(nullptr, Lookup(kRoad, MAPDISSTYLE_LINE));
  const tagCOLOR4F grid = Engine().GetGridBackGroundDefaultClr();
  // With no style to read, the grid falls back to opaque yellow, while the plain background has
  // blue at 1 and alpha 0.
  EXPECT_EQ(1.0f, grid.r);
  EXPECT_EQ(1.0f, grid.g);
  EXPECT_EQ(0.0f, grid.b);
  EXPECT_EQ(1.0f, grid.a);
  const tagCOLOR4F back = Engine().GetBackGroundDefaultClr(MAPSTYLE_NORMAL, MAPSCENE_NONE);
  EXPECT_EQ(1.0f, back.b);
  EXPECT_EQ(0.0f, back.a);
  EXPECT_EQ(0, Engine().ResetMapStyle(1));
}

TEST_F(StyleEngineTest, SetThemeNeedsTheFolderAndSwitchesAtTheNextLookup) {
  EXPECT_EQ(0xFF000001u, LineColour(Lookup(kRoad, MAPDISSTYLE_LINE)));
  // Theme 2 has no folder yet, so the request is refused and theme 1 keeps answering.
  EXPECT_EQ(0, Engine().SetTheme(2));
  EXPECT_EQ(0xFF000001u, LineColour(Lookup(kRoad, MAPDISSTYLE_LINE)));
  EXPECT_EQ(1, Engine().GetCurrentThemeNumber());

  WriteTheme2();
  EXPECT_EQ(1, Engine().SetTheme(2));
  // The switch is accepted but still pending: the number stays 1 until the next lookup carries it
  // out.
  EXPECT_EQ(1, Engine().GetCurrentThemeNumber());
  const tagMapDisStyle* theme1Road = Lookup(kRoad, MAPDISSTYLE_LINE);
  EXPECT_EQ(2, Engine().GetCurrentThemeNumber());
  EXPECT_EQ(0xFF000002u, LineColour(theme1Road));
  const tagCOLOR4F back = Engine().GetBackGroundDefaultClr(MAPSTYLE_NORMAL, MAPSCENE_NONE);
  // Theme 2's background 0xFF00FF00 has its green byte at 0xFF, which reads back as 1.
  EXPECT_EQ(1.0f, back.g);

  // Back to theme 1: the default theme instance answers again.
  EXPECT_EQ(1, Engine().SetTheme(1));
  EXPECT_EQ(0xFF000001u, LineColour(Lookup(kRoad, MAPDISSTYLE_LINE)));
  EXPECT_EQ(1, Engine().GetCurrentThemeNumber());
}

TEST_F(StyleEngineTest, ARequestedThemeWithoutFolderFallsBackToThemeOne) {
  WriteTheme2();
  Engine().SetTheme(2);
  // The folder existed when SetTheme accepted the number and is gone when the switch is carried
  // out, so the check has to be made again at that point.
  std::filesystem::remove_all(StylePath() + "mode_2");
  EXPECT_EQ(1, Engine().CheckStyleInit());
  EXPECT_EQ(1, Engine().GetCurrentThemeNumber());
}

TEST_F(StyleEngineTest, ChainWalkTerminatorAndFallbackToTheDefaultTheme) {
  Engine().SetMapSence(static_cast<EMAPSCENE>(2));  // car
  // [5001, end, 5002]: 5001 is a surface; the terminator ends the walk, so
  // the line in "map" is never reached.
  EXPECT_EQ(nullptr, Lookup(kStopped, MAPDISSTYLE_LINE));
  // car (surface only), reduct (surface only), map (line 5013).
  EXPECT_EQ(0xFF005013u, LineColour(Lookup(kWalk, MAPDISSTYLE_LINE)));
  // Levels 0 and 6 lie just outside the range 1 to 5 of the cells. The nearest level is not used
  // in their place.
  EXPECT_EQ(nullptr, Lookup(kWalk, MAPDISSTYLE_LINE, 0));
  EXPECT_EQ(nullptr, Lookup(kWalk, MAPDISSTYLE_LINE, 6));

  WriteTheme2();
  Engine().SetTheme(2);
  // Theme 2's car and map know nothing of a line for 600: theme 1's map does.
  EXPECT_EQ(0xFF006002u, LineColour(Lookup(kCarOnly, MAPDISSTYLE_LINE)));
  // Borrowing a record from theme 1 does not change the current theme.
  EXPECT_EQ(2, Engine().GetCurrentThemeNumber());
  // The surface comes from theme 2's own car style, record 6001.
  EXPECT_NE(nullptr, Lookup(kCarOnly, MAPDISSTYLE_SURFACE));
}

TEST_F(StyleEngineTest, MapStyleSixteenAndSceneSevenUseTheIndoorBaseMap) {
  // The scene set on the engine makes no difference here: either the indoor style or the indoor
  // scene in the call is enough to reach the indoor base map, and with neither the key is unknown.
  for (int mapScene : {0, 2, 6}) {
    Engine().SetMapSence(static_cast<EMAPSCENE>(mapScene));
    EXPECT_EQ(0xFF008001u,
              LineColour(Lookup(kIndoor, MAPDISSTYLE_LINE, 1, MAPSTYLE_INDOOR, MAPSCENE_NONE)));
    EXPECT_EQ(0xFF008001u,
              LineColour(Lookup(kIndoor, MAPDISSTYLE_LINE, 1, MAPSTYLE_NORMAL, MAPSCENE_INDOOR)));
    EXPECT_EQ(nullptr, Lookup(kIndoor, MAPDISSTYLE_LINE));
  }
  // The indoor style wins even over a scene named in the call.
  EXPECT_EQ(MapStyleSence::INDOOR, Engine().GetSenceType(MAPSTYLE_INDOOR, MAPSCENE_NORMAL));
  // With MAPSCENE_NONE the engine's own scene decides: 5 gives traffic, 6 gives foot, and 9 ends
  // up at the map.
  Engine().SetMapSence(static_cast<EMAPSCENE>(5));
  EXPECT_EQ(MapStyleSence::TRAFFIC, Engine().GetSenceType(MAPSTYLE_NORMAL, MAPSCENE_NONE));
  Engine().SetMapSence(static_cast<EMAPSCENE>(6));
  EXPECT_EQ(MapStyleSence::FOOT, Engine().GetSenceType(MAPSTYLE_NORMAL, MAPSCENE_NONE));
  Engine().SetMapSence(static_cast<EMAPSCENE>(9));
  EXPECT_EQ(MapStyleSence::MAP, Engine().GetSenceType(MAPSTYLE_NORMAL, MAPSCENE_NONE));
}

TEST_F(StyleEngineTest, UpdateMapStyleReloadsTheMarkedScenesOfEveryTheme) {
  const tagMapDisStyle* before = Lookup(kRoad, MAPDISSTYLE_LINE);
  ASSERT_NE(before, nullptr);
  CVStyleTheme* theme1 = Engine().GetDefaultTheme();
  CVStyleSence* scene = theme1->GetSence(MapStyleSence::MAP);
  // The argument is a set of bits, one for each scene to reload. Zero marks nothing, so the check
  // that follows keeps the loaded scene object.
  EXPECT_EQ(0, Engine().UpdateMapStyle(0));
  EXPECT_EQ(0, Engine().IsHaveUpdated());
  Engine().CheckStyleInit();
  EXPECT_EQ(scene, theme1->GetSence(MapStyleSence::MAP));

  Engine().UpdateMapStyle(1);
  EXPECT_EQ(1, Engine().IsHaveUpdated());
  Engine().CheckStyleInit();
  EXPECT_EQ(0, Engine().IsHaveUpdated());
  // The scene is gone but not yet loaded again, which is left to the next lookup. The custom theme
  // loses its map scene in the same step.
  EXPECT_EQ(nullptr, theme1->GetSence(MapStyleSence::MAP));
  EXPECT_EQ(nullptr, Engine().GetCustomTheme()->GetSence(MapStyleSence::MAP));
  // The record handed out before the reload is still readable.
  EXPECT_EQ(0xFF000001u, LineColour(before));
  const tagMapDisStyle* after = Lookup(kRoad, MAPDISSTYLE_LINE);
  // The old record is still alive, so its address cannot have been reused, and a different pointer
  // does prove a fresh load.
  EXPECT_NE(before, after);
  EXPECT_EQ(0xFF000001u, LineColour(after));
}

TEST_F(StyleEngineTest, BackgroundOfASceneWithoutStyleComesFromItsBasicScene) {
  Engine().SetMapSence(static_cast<EMAPSCENE>(4));  // cycle: no style file, basic scene reduct
  tagCOLOR4F colour = Engine().GetBackGroundDefaultClr(MAPSTYLE_NORMAL, MAPSCENE_NONE);
  // The colour comes from the reduct background 0x80402010: red is 16 / 255, about 0.063, and
  // alpha 128 / 255, about 0.502.
  EXPECT_FLOAT_EQ(0x10 / 255.0f, colour.r);
  EXPECT_FLOAT_EQ(0x80 / 255.0f, colour.a);
  Engine().SetMapSence(static_cast<EMAPSCENE>(6));  // foot: no style file, basic scene map
  colour = Engine().GetBackGroundDefaultClr(MAPSTYLE_NORMAL, MAPSCENE_NONE);
  EXPECT_EQ(1.0f, colour.r);
  EXPECT_EQ(0.0f, colour.g);
  // The indoor base map has no head colour of its own: the file's 0.
  colour = Engine().GetBackGroundDefaultClr(MAPSTYLE_INDOOR, MAPSCENE_NONE);
  // No channel can be negative, so a sum of 0 means that each of the four is 0.
  EXPECT_EQ(0.0f, colour.r + colour.g + colour.b + colour.a);
}

TEST_F(StyleEngineTest, SceneZeroOperationsFallBackToTheDefaultTheme) {
  WriteTheme2();  // no pack, no extension styles
  Engine().SetTheme(2);
  // Carries out the pending switch, so that the calls below really start from theme 2 and have to
  // fall back.
  ASSERT_EQ(1, Engine().CheckStyleInit());
  EXPECT_EQ(2, Engine().GetCurrentThemeNumber());
  std::uint8_t* data = nullptr;
  int length = 0;
  ASSERT_EQ(1, Engine().GetHemDataDefaultImage(data, length));
  // The image arrives in an array the caller owns and must free with delete[].
  delete[] data;
  tagMapDisIconStyle icon;
  icon.name = "road.png";
  EXPECT_EQ(1, Engine().LoadImage(&icon));
  EXPECT_EQ(nullptr, Engine().GetLineDrawParam(60));
}

TEST_F(StyleEngineTest, RegisteredComponentIsCreatedByName) {
  using _korva_framework::CVComServer;
  // The server has to be running before the component is registered, and it is shut down after the
  // last reference is released.
  ASSERT_EQ(_korva_framework::V_S_OK, CVComServer::InitComServer());
  EXPECT_EQ(_korva_framework::V_S_OK, RegisterStyleComponent());
  void* out = nullptr;
  ASSERT_EQ(_korva_framework::V_S_OK,
            CVComServer::ComCreateInstance(CVString(kStyleComponentName),
                                           CVString(kStyleInterfaceName), &out));
  auto* style = static_cast<IVStyleInterface*>(out);
  // SetTheme is not called here, so theme 1 is what a new engine uses by default.
  style->InitResParam(V(StylePath()), V(IndoorRoot()), 2, 0, 1.0f);
  EXPECT_EQ(0xFF000001u, LineColour(style->GetResParam(kRoad, 1, MAPDISSTYLE_LINE, MAPSTYLE_NORMAL,
                                                       MAPSCENE_NONE)));
  // Creation hands over a single reference, so one Release brings the count to 0.
  EXPECT_EQ(0, style->Release());
  CVComServer::UnitComServer();
}

TEST_F(StyleEngineTest, ComponentInterfaceAndReferenceCount) {
  void* out = nullptr;
  // An unknown interface name is refused and leaves the output null. A null output pointer gets
  // the same error code.
  EXPECT_EQ(_korva_framework::V_E_NOINTERFACE,
            IVStyleFactory::CreateInstance(CVString("korva_map_style_x"), &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(_korva_framework::V_E_NOINTERFACE,
            IVStyleFactory::CreateInstance(CVString(kStyleInterfaceName), nullptr));
  ASSERT_EQ(_korva_framework::V_S_OK,
            IVStyleFactory::CreateInstance(CVString(kStyleInterfaceName), &out));
  auto* style = static_cast<IVStyleInterface*>(out);
  void* again = nullptr;
  EXPECT_EQ(_korva_framework::V_E_NOINTERFACE,
            style->QueryInterface(CVString("korva_map_style_0"), &again));
  EXPECT_EQ(nullptr, again);
  EXPECT_EQ(2, style->AddRef());  // the count was still 1
  // A successful query adds a reference and returns the same object, so the count goes 1, 2 by
  // AddRef, 3 here, and then 2, 1 and 0 through the three releases.
  EXPECT_EQ(_korva_framework::V_S_OK, style->QueryInterface(CVString(kStyleInterfaceName), &again));
  EXPECT_EQ(style, again);
  EXPECT_EQ(2, style->Release());
  EXPECT_EQ(1, style->Release());
  // Starts at 9, a value no result below has, so an output left unwritten would be noticed.
  unsigned tw = 9, th = 9;
  // Sizes are rounded up to a power of two: 5 becomes 8, while 1 and 64 already are powers and
  // stay. Zero stays 0.
  style->GetTextureSize(5, 1, &tw, &th);
  EXPECT_EQ(8u, tw);
  EXPECT_EQ(1u, th);
  style->GetTextureSize(0, 64, &tw, &th);
  EXPECT_EQ(0u, tw);
  EXPECT_EQ(64u, th);
  EXPECT_EQ(0, style->Release());
}

TEST_F(StyleEngineTest, DefaultImagesAndIconsComeFromTheBaseMapPack) {
  std::uint8_t* data = nullptr;
  int length = 0;
  ASSERT_EQ(1, Engine().GetHemDataDefaultImage(data, length));
  // The PNG signature alone takes 8 bytes, so a real image must be longer. Its bytes 1 to 3 spell
  // "PNG".
  EXPECT_GT(length, 8);
  EXPECT_EQ(0, std::memcmp(data + 1, "PNG", 3));
  delete[] data;
  ASSERT_EQ(1, Engine().GetDomDataDefaultImage(data, length));
  // 0xFF 0xD8 is the marker that opens a JPEG stream.
  EXPECT_EQ(0xFF, data[0]);
  EXPECT_EQ(0xD8, data[1]);
  delete[] data;

  // A car lookup's icon is loaded through car, reduct and map.
  Engine().SetMapSence(static_cast<EMAPSCENE>(2));
  auto* icon = static_cast<tagMapDisIconStyle*>(Lookup(kIcon, MAPDISSTYLE_POINT));
  ASSERT_NE(icon, nullptr);
  ASSERT_EQ(1, Engine().LoadIconImage(icon, MAPSCENE_NONE));
  EXPECT_EQ(16, icon->image.textureWidth);
  // roadhat.png is clear at its sides and white in the middle.
  EXPECT_EQ(0x00, icon->image.pixels[3]);
  // Pixels take four bytes, so index 3 above is the alpha of the first pixel and 4 * 8 + 1 the
  // green of pixel 8, in the middle of the 16 pixel row.
  EXPECT_EQ(0xFF, icon->image.pixels[4 * 8 + 1]);
  // A name that is in no pack makes the three loaders return 0.
  tagMapDisIconStyle missing;
  missing.name = "nothing.png";
  EXPECT_EQ(0, Engine().LoadIconImage(&missing, MAPSCENE_NONE));
  EXPECT_EQ(0, Engine().LoadImage(&missing));
  EXPECT_EQ(0, Engine().LoadIconImageEx(&missing));
}

// Collects the messages the engine posts. Posting and waiting may happen on different threads, so
// the list is read and written under the lock.
class PosterLog {
 public:
  // The returned function holds a plain pointer to this log, so the log has to outlive every
  // engine it is given to.
  ResPackMessagePoster Poster() {
    return [this](unsigned int msg, unsigned int wParam, int lParam) {
      std::lock_guard<std::mutex> hold(m_lock);
      m_posts.push_back({msg, wParam, lParam});
      m_changed.notify_all();
    };
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> hold(m_lock);
    // The condition looks at the total number of posts, so one that arrived before the wait began
    // still counts. The 20 second limit turns a lost message into a failed test instead of a hang.
    return m_changed.wait_for(hold, std::chrono::seconds(20),
                              [&] { return m_posts.size() >= count; });
  }
  // Returns a copy made under the lock, so the caller can read it while further posts arrive.
  std::vector<std::tuple<unsigned, unsigned, int>> Posts() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_posts;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::tuple<unsigned, unsigned, int>> m_posts;
};

TEST_F(StyleEngineTest, MergeMessagesQueueMergesAndTheReloadServesTheNewerPack) {
  // The message hub must be up before the engine is created by the first Engine() call below,
  // since requests are also sent through the hub.
  ASSERT_EQ(1, vi_map::CVMsg::GlobalInit());
  PosterLog log;
  Engine().SetMergePoster(log.Poster());
  auto* icon = static_cast<tagMapDisIconStyle*>(Lookup(kIcon, MAPDISSTYLE_POINT));
  ASSERT_EQ(1, Engine().LoadIconImage(icon, MAPSCENE_NONE));
  // The icon from the old pack is white at the top left, so its green byte is 0xFF. The new icon
  // is red there, with green 0, and this byte tells the two packs apart.
  EXPECT_EQ(0xFF, icon->image.pixels[1]);

  // A complete downloaded pack whose icon is another colour.
  File(StylePath() + "mode_1/map.rs_svc",
       dg::resource_pack({{"roadhat.png", dg::split_colour_png(16, 16, 0, 0, 0xFF0000FF)}},
                         {2, 1, false, true}));
  // These two parameter pairs, 13 with 1 and 11 with 0, are not merge requests: the result is 0
  // and nothing is posted. The requests are 13 and 14 with a last argument of 0.
  EXPECT_EQ(0, Engine().Update(nullptr, 65289, 13, 1));
  EXPECT_EQ(0, Engine().Update(nullptr, 65289, 11, 0));
  EXPECT_EQ(1, vi_map::CVMsg::SendMessage(65289, 13, 0, nullptr));
  // Waiting for the first result before making the second request fixes the order in which the two
  // posts are compared below.
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(1, Engine().Update(nullptr, 65289, 14, 0));
  ASSERT_TRUE(log.WaitFor(2));
  const auto posts = log.Posts();
  EXPECT_EQ(std::make_tuple(65289u, 13u, 1), posts[0]);
  EXPECT_EQ(std::make_tuple(65289u, 14u, 1), posts[1]);
  // The merged pack waits beside the current one as map.rs_new until a reload takes it up.
  EXPECT_TRUE(std::filesystem::exists(StylePath() + "mode_1/map.rs_new"));

  // Until the reload the scene keeps its pack.
  auto* same = static_cast<tagMapDisIconStyle*>(Lookup(kIcon, MAPDISSTYLE_POINT));
  EXPECT_EQ(icon, same);
  // 0xFFFFFF7F has each bit set except bit 7, so the map scene's bit 0 is included. The lookup
  // that follows carries out the reload.
  Engine().UpdateMapStyle(static_cast<int>(0xFFFFFF7F));
  auto* reloaded = static_cast<tagMapDisIconStyle*>(Lookup(kIcon, MAPDISSTYLE_POINT));
  ASSERT_NE(reloaded, nullptr);
  EXPECT_NE(icon, reloaded);
  ASSERT_EQ(1, Engine().LoadIconImage(reloaded, MAPSCENE_NONE));
  EXPECT_EQ(0xFF, reloaded->image.pixels[0]);
  EXPECT_EQ(0x00, reloaded->image.pixels[1]);
  // The reload has taken the merged file away, so it is not there to be picked up a second time.
  EXPECT_FALSE(std::filesystem::exists(StylePath() + "mode_1/map.rs_new"));
  // The old record keeps its own image.
  EXPECT_EQ(0xFF, icon->image.pixels[1]);
  // Ends the engine while the log and the hub still exist. The log is a local and would otherwise
  // be gone before the fixture's engine, and the send below can then show that the engine has left
  // the hub.
  m_engine.reset();
  EXPECT_EQ(0, vi_map::CVMsg::SendMessage(65289, 13, 0, nullptr)) << "detached";
  vi_map::CVMsg::GlobalUnInit();
}

class StyleCustomTest : public StyleEngineTest {
 protected:
  // Writes the index, which ties feature names to style ids, and the rules, then tells the engine
  // where the rules are. In the index land is kLand, water is kWater and highway is kRoad, while
  // kShore is left out. The files are written first, so they exist whenever the engine decides to
  // read them.
  void Custom(const std::string& rules) {
    TextFile(StylePath() + "CustomIndex",
             R"({"land":[900],"green":[],"water":[101],"building":[],"manmade":[],)"
             R"("boundary":[],"highway":[100]})");
    TextFile(CustomPath(), rules);
    Engine().InitCustomFileParam(V(CustomPath()));
  }
  std::string CustomPath() const { return (m_root / "custom.json").string(); }
};

constexpr const char* kWaterAndLand =
    R"([{"featureType":"water","elementType":"geometry.fill","stylers":{"color":"#0000ff"}},)"
    R"({"featureType":"land","elementType":"all","stylers":{"color":"#00ff00"}}])";

TEST_F(StyleCustomTest, WaterRuleRecolorsOnlyItsOwnStyleId) {
  Custom(kWaterAndLand);
  g_qrsdk_custom_style_enable = 1;
  // Setting the global switch changes nothing by itself: the record keeps its colour until
  // ResetMapStyle(1) turns custom mode on.
  const tagMapDisStyle* plain = Lookup(kWater, MAPDISSTYLE_SURFACE);
  EXPECT_EQ(0xFF101010u, FillColour(plain));
  ASSERT_EQ(1, Engine().ResetMapStyle(1));
  EXPECT_EQ(1, Engine().GetCustomMode());

  const tagMapDisStyle* water = Lookup(kWater, MAPDISSTYLE_SURFACE);
  // The rule says #0000ff with red first, while the record keeps red in the lowest byte, so blue
  // becomes 0xFFFF0000.
  EXPECT_EQ(0xFFFF0000u, FillColour(water));
  EXPECT_EQ(water, Lookup(kWater, MAPDISSTYLE_SURFACE));  // one copy per style id
  // The same record reached through a style id no rule names keeps its colour.
  EXPECT_EQ(0xFF101010u, FillColour(Lookup(kShore, MAPDISSTYLE_SURFACE)));
  // The recolouring is done on a copy, so the record handed out before custom mode is unchanged.
  EXPECT_EQ(0xFF101010u, FillColour(plain));

  // The land colour becomes the background.
  const tagCOLOR4F grid = Engine().GetGridBackGroundDefaultClr();
  // The land rule #00ff00 gives r = 0 and g = 1. Without it the red channel would be 1, as it is
  // again after custom mode is left.
  EXPECT_EQ(0.0f, grid.r);
  EXPECT_EQ(1.0f, grid.g);
  EXPECT_EQ(1.0f, grid.a);
  EXPECT_EQ(1.0f, Engine().GetBackGroundDefaultClr(MAPSTYLE_NORMAL, MAPSCENE_NONE).g);

  ASSERT_EQ(1, Engine().ResetMapStyle(0));
  EXPECT_EQ(0xFF101010u, FillColour(Lookup(kWater, MAPDISSTYLE_SURFACE)));
  EXPECT_EQ(1.0f, Engine().GetGridBackGroundDefaultClr().r);
  // Leaving custom mode does not free the recoloured copy, so a pointer taken earlier can still be
  // used.
  EXPECT_EQ(0xFFFF0000u, FillColour(water));  // still readable
}

TEST_F(StyleCustomTest, GridColourWinsOverLand) {
  Custom(R"([{"featureType":"grid","elementType":"all","stylers":{"color":"#102030"}},)"
         R"({"featureType":"land","elementType":"all","stylers":{"color":"#00ff00"}}])");
  g_qrsdk_custom_style_enable = 1;
  ASSERT_EQ(1, Engine().ResetMapStyle(1));
  // Both rules could supply this colour. The result is 0x10, 0x20, 0x30 over 255, which is the
  // grid rule, and not the land rule's pure green.
  const tagCOLOR4F grid = Engine().GetGridBackGroundDefaultClr();
  EXPECT_FLOAT_EQ(0x10 / 255.0f, grid.r);
  EXPECT_FLOAT_EQ(0x20 / 255.0f, grid.g);
  EXPECT_FLOAT_EQ(0x30 / 255.0f, grid.b);
}

TEST_F(StyleCustomTest, WithTheSwitchOffNothingChanges) {
  Custom(kWaterAndLand);
  g_qrsdk_custom_style_enable = 0;
  // The call still reports success, but with the global switch off the rules have no effect on
  // surfaces or on the grid.
  ASSERT_EQ(1, Engine().ResetMapStyle(1));
  EXPECT_EQ(0xFF101010u, FillColour(Lookup(kWater, MAPDISSTYLE_SURFACE)));
  EXPECT_EQ(1.0f, Engine().GetGridBackGroundDefaultClr().r);
}

TEST_F(StyleCustomTest, CustomSceneReloadedBeforeCustomModeReadsTheFilesWhenSwitchedOn) {
  Custom(kWaterAndLand);
  g_qrsdk_custom_style_enable = 1;
  ASSERT_EQ(1, Engine().CheckStyleInit());
  // Marks the map scene, and the check after it drops the scene from the custom theme too, which
  // sets up a load with custom mode still off.
  Engine().UpdateMapStyle(1);
  ASSERT_EQ(1, Engine().CheckStyleInit());
  // Loaded again while the custom theme's switch is off: no custom files yet.
  ASSERT_EQ(1, Engine().GetCustomTheme()->CheckLoad(MapStyleSence::MAP));
  EXPECT_EQ(0, Engine().GetCustomTheme()->GetSence(MapStyleSence::MAP)->IsCustomLoaded());
  // The scene is already loaded without its rules, so turning the mode on has to read them now.
  // Without that the lookup below would return the plain 0xFF101010.
  ASSERT_EQ(1, Engine().ResetMapStyle(1));
  EXPECT_EQ(0xFFFF0000u, FillColour(Lookup(kWater, MAPDISSTYLE_SURFACE)));
  // Reloaded while switched on: read at load.
  Engine().UpdateMapStyle(1);
  EXPECT_EQ(0xFFFF0000u, FillColour(Lookup(kWater, MAPDISSTYLE_SURFACE)));
}

// Reads every field of a record the way draw objects and labels do, and the
// image once a loader answered for it.
std::uint64_t ReadAll(CVStyle& engine, tagMapDisStyle* record) {
  if (record == nullptr) return 0;
  // What is read goes into a sum that is returned, so the compiler cannot drop the reads as
  // unused.
  std::uint64_t sum = static_cast<std::uint64_t>(record->kind);
  // The kind stored in the record decides which cast is valid, so it is read first.
  switch (record->kind) {
    case MAPDISSTYLE_POINT:
    // Arrows use the same record type as points, so both kinds share this branch.
    case MAPDISSTYLE_ARROW: {
      auto* icon = static_cast<tagMapDisIconStyle*>(record);
      sum += static_cast<std::uint64_t>(icon->name.GetLength()) + icon->arrowColor + icon->theme +
             icon->scene + icon->adapt +
             static_cast<std::uint64_t>(icon->insets[0] + icon->insets[3]) +
             static_cast<std::uint64_t>(icon->densityScale + icon->iconScale) +
             static_cast<std::uint64_t>(icon->iconPadding);
      sum += static_cast<std::uint64_t>(icon->GetKey().GetLength());
      if (engine.LoadIconImage(icon, MAPSCENE_NONE) == 1) {
        const tagImageRes& image = icon->image;
        sum += static_cast<std::uint64_t>(image.textureWidth * image.textureHeight);
        // Reads both ends of the pixel buffer. The test for empty is needed because front() and
        // back() are undefined on an empty vector.
        if (!image.pixels.empty()) sum += image.pixels.front() + image.pixels.back();
        tagImageRes copy = image;  // as a texture task copies it
        sum += copy.pixels.size();
      }
      break;
    }
    case MAPDISSTYLE_LINE: {
      auto* line = static_cast<tagMapDisLineStyle*>(record);
      sum += line->lineColor + line->casingColor + line->flags + line->lineWidth +
             line->casedWidth + line->extraWidth + line->firstEndCap + line->secondEndCap +
             static_cast<std::uint64_t>(line->field17 + line->endIcon) + line->wholeRepeats +
             static_cast<std::uint64_t>(line->bodyTexture.GetLength() +
                                        line->secondTexture.GetLength());
      break;
    }
    case MAPDISSTYLE_SURFACE: {
      auto* surface = static_cast<tagMapDisSurfaceStyle*>(record);
      sum += surface->fillColor + surface->borderWidth + surface->borderColor +
             static_cast<std::uint64_t>(surface->imageFormat + surface->texture.GetLength());
      break;
    }
    default: break;
  }
  return sum;
}

// Two threads look up records and load icons while this thread reloads scenes and switches theme
// and mode. The readers keep using raw record pointers after GetResParam has returned, so a record
// must remain readable even if its scene is dropped meanwhile.
TEST_F(StyleCustomTest, LookupsAndIconLoadsRaceReloadsThemeSwitchesAndCustomMode) {
  WriteTheme2();
  Custom(kWaterAndLand);
  g_qrsdk_custom_style_enable = 1;
  // Created here, before the threads start, because Engine() builds the instance on demand without
  // a lock. The readers then use this reference.
  CVStyle& engine = Engine();
  ASSERT_EQ(1, engine.CheckStyleInit());
  constexpr int kRounds = 2000;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> total{0};
  std::atomic<int> readerRounds{0};
  const auto reader = [&](unsigned seed) {
    const std::uint32_t ids[] = {kRoad,    kWater, kShore,  kStopped, kWalk,
                                 kCarOnly, kIcon,  kIndoor, kLand};
    std::uint64_t sum = 0;
    // Runs until the stop flag is set, but at least 200 rounds, so a reader that starts late still
    // does its share.
    for (unsigned round = 0; !stop.load() || round < 200; ++round) {
      // The unsigned product wraps around, which scatters the choices, and the seed makes the two
      // readers differ. Bit 3 picks the indoor style and (r >> 4) % 6 the level, 1 to 6. Round 1
      // with seed 1 gives r = 2654435762: bit 3 is clear and 165902235 % 6 is 3, so it looks up
      // the normal style at level 4. Level 6 has no cells, so misses are covered as well.
      const unsigned r = round * 2654435761u + seed;
      const auto style = (r & 8) ? MAPSTYLE_INDOOR : MAPSTYLE_NORMAL;
      for (std::uint32_t id : ids) {
        for (int kind = 0; kind <= MAPDISSTYLE_ARROW; ++kind) {
          sum += ReadAll(engine,
                         engine.GetResParam(id, 1 + (r >> 4) % 6, static_cast<EMAPDISSTYLE>(kind),
                                            style, MAPSCENE_NONE));
        }
      }
      const tagCOLOR4F back = engine.GetBackGroundDefaultClr(style, MAPSCENE_NONE);
      const tagCOLOR4F grid = engine.GetGridBackGroundDefaultClr();
      sum += static_cast<std::uint64_t>((back.r + back.a + grid.g) * 10.0f);
      // A record local to the round, so these two loads write to nothing the other reader can see,
      // unlike the shared records loaded in ReadAll.
      tagMapDisIconStyle icon;
      icon.name = "roadhat.png";
      sum += static_cast<std::uint64_t>(engine.LoadImage(&icon) + engine.LoadIconImageEx(&icon));
      readerRounds.fetch_add(1);
      // A frame's lookups, then the other threads' turn: two readers going
      // round without a break keep the read lock taken and the reloads
      // waiting for the write lock.
      std::this_thread::yield();
    }
    total.fetch_add(sum);
  };
  // The lambda refers to locals of this test, so both threads must be joined before the test
  // returns.
  std::thread first(reader, 1u);
  std::thread second(reader, 7u);
  for (int round = 0; round < kRounds; ++round) {
    // Goes through scenes 0 to 6 in turn.
    engine.SetMapSence(static_cast<EMAPSCENE>(round % 7));
    // Multiples of 3 mark each bit but bit 7, other multiples of 5 mark bit 7 alone, and the rest
    // mark a single bit: round 1 gives 2 and round 4 gives 0x10.
    engine.UpdateMapStyle(round % 3 == 0 ? 0xFFFFFF7F : (round % 5 == 0 ? 0x80 : 1 << (round % 8)));
    // Rounds 0, 8 and 16 ask for theme 2, rounds 4 and 12 for theme 1, so the theme keeps changing
    // under the readers.
    if (round % 4 == 0) engine.SetTheme(round % 8 == 0 ? 2 : 1);
    // Custom mode goes on at rounds 0 and 100 and off at 50 and 150, and so on in turn.
    if (round % 50 == 0) engine.ResetMapStyle(round % 100 == 0 ? 1 : 0);
    // Another map controller starting with the same values.
    if (round % 10 == 0) engine.InitResParam(V(StylePath()), V(IndoorRoot()), 2, 0, 1.5f);
    // Carries out what was requested above, so reloads and switches happen on this thread too and
    // not just inside the readers' lookups.
    engine.CheckStyleInit();
  }
  // Must come before the joins, because the readers do not leave their loop until the flag is set.
  stop.store(true);
  first.join();
  second.join();
  // Two readers with at least 200 rounds each.
  EXPECT_GE(readerRounds.load(), 400);
  EXPECT_GT(total.load(), 0u);
}

}  // namespace
}  // namespace _korva_vi

// The layer base: the load check under a stepped clock, and the resource
// groups on real GL (Mesa) with icons from a datagen pack through the real
// style engine and text rendered by the engine's text path.
#include "engine/render/BaseLayer.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/gfx/CVQGL.h"
#include "engine/gfx/tests/gl_test_support.h"
#include "engine/render/Style.h"
#include "engine/render/tests/style_fixture.h"
#include "engine/render/tests/test_layer.h"
#include "engine/system/tests/manual_ticks.h"
#include "tools/datagen/resource_packs.h"

namespace _korva_framework {
namespace {

using _korva_vi::CVString;
using _korva_vi::MAPSCENE_NONE;
using _korva_vi::tagMapDisFontStyle;
using _korva_vi::tagMapDisIconStyle;

using render_test::TestLayer;

// Release does nothing because the tests keep these sets on the stack, where the scope ends their
// life.
class Data : public CBaseLayerData {
 public:
  void Release() override {}
};

// Only the centre's x varies and the level stays 10, so two calls with the same x describe a map
// that stood still, and a different x is a move.
CMapStatus At(double x) {
  CMapStatus status;
  status.centerX = x;
  status.level = 10;
  return status;
}

// --- Load check ---

TEST(LayerLoadCheck, HiddenLayerAnswersItsPendingStateAndRecordsNothing) {
  korva_test::ManualTicks ticks;
  TestLayer layer;
  layer.SetDataUpdataType(UPDATA_TYPE_STATUS_CHANGE, 0);
  EXPECT_EQ(2, layer.IsNeedLoad(At(1)));
  // A hidden layer answers whatever m_loadState holds, so the handled load is cleared first; a
  // leftover code would spoil the 0 expected after Show(0).
  layer.m_loadState = 0;
  layer.Show(0);
  EXPECT_EQ(0, layer.IsNeedLoad(At(5)));
  layer.m_loadState = 1;
  EXPECT_EQ(1, layer.IsNeedLoad(At(6)));
  EXPECT_EQ(0, layer.IsNeedLoadPrejudge(At(6)));
  layer.m_loadState = 0;
  layer.Show(1);
  // Status 1 was recorded before hiding; nothing since.
  EXPECT_EQ(0, layer.IsNeedLoad(At(1)));
  // The answer 2 shows that change detection works again after Show(1), so the 0 before it came
  // from an unchanged status and not from a layer that is still hidden.
  EXPECT_EQ(2, layer.IsNeedLoad(At(2)));
}

TEST(LayerLoadCheck, SettleTimerAnswersFourOnceTheMapStoodStillLongEnough) {
  korva_test::ManualTicks ticks;
  TestLayer layer;
  layer.SetDataUpdataType(UPDATA_TYPE_STATUS_SETTLE, 500);
  // Each step moves the map after 400 ticks, less than the interval of 500. In all 2000 ticks pass
  // without an answer, because the wait counts from the latest move and not from the start.
  for (int i = 1; i <= 5; ++i) {
    ticks.Advance(400);
    EXPECT_EQ(0, layer.IsNeedLoad(At(i))) << "moving, step " << i;
  }
  ticks.Advance(500);
  EXPECT_EQ(0, layer.IsNeedLoad(At(5))) << "exactly the interval is not more";
  EXPECT_EQ(0, layer.IsNeedLoadPrejudge(At(5)));
  ticks.Advance(1);
  // At 501 ticks after the last move the prejudge answers 1 where the real check answers 4. Asking
  // it changes nothing: even after it was shown the moved status 6, IsNeedLoad still finds the map
  // settled at 5.
  EXPECT_EQ(1, layer.IsNeedLoadPrejudge(At(5)));
  EXPECT_EQ(0, layer.IsNeedLoadPrejudge(At(6))) << "a move is no settle";
  EXPECT_EQ(4, layer.IsNeedLoad(At(5)));
  layer.m_loadState = 0;  // what Req does with the code
  ticks.Advance(5000);
  EXPECT_EQ(0, layer.IsNeedLoad(At(5))) << "the timer was cleared";
  EXPECT_EQ(0, layer.IsNeedLoadPrejudge(At(5)));
}

TEST(LayerLoadCheck, PeriodicReloadAnswersEightEveryIntervalAndKeepsItUntilHandled) {
  korva_test::ManualTicks ticks(5000);
  TestLayer layer;
  layer.SetDataUpdataType(UPDATA_TYPE_PERIODIC, 1000);
  EXPECT_EQ(8, layer.IsNeedLoad(At(0))) << "the first check is more than 1000 ms after tick 0";
  EXPECT_EQ(8, layer.IsNeedLoad(At(0))) << "kept until Req resets it";
  layer.m_loadState = 0;
  // The last periodic load was at tick 5000. Tick 6000 is exactly one interval later and not
  // enough; tick 6001 is the first that is more than 1000 away.
  ticks.Advance(1000);
  EXPECT_EQ(0, layer.IsNeedLoad(At(0)));
  EXPECT_EQ(0, layer.IsNeedLoadPrejudge(At(0)));
  ticks.Advance(1);
  EXPECT_EQ(1, layer.IsNeedLoadPrejudge(At(0)));
  EXPECT_EQ(8, layer.IsNeedLoad(At(0)));
}

TEST(LayerLoadCheck, PendingSwapAnswersSixteenWhateverChangedAndRecordsNothing) {
  korva_test::ManualTicks ticks;
  TestLayer layer;
  Data shown, ready, loading;
  layer.GetDataControl().InitDataControl(&shown, &ready, &loading);
  // Both kinds of check are switched on so that the pending swap has something to take precedence
  // over. The clock never advances here, so the settle timer cannot add an answer of its own.
  layer.SetDataUpdataType(UPDATA_TYPE_STATUS_CHANGE | UPDATA_TYPE_STATUS_SETTLE, 500);
  EXPECT_EQ(2, layer.IsNeedLoad(At(1)));
  layer.m_loadState = 0;
  layer.GetDataControl().SwapBuffers();
  // Status 9 differs from the recorded 1 and would answer 2 without the swap. After CancelSwap,
  // status 1 must still count as unchanged, which fails if this call records 9.
  EXPECT_EQ(16, layer.IsNeedLoad(At(9)));
  EXPECT_EQ(0, layer.IsNeedLoadPrejudge(At(9)));
  EXPECT_EQ(0, layer.m_loadState) << "16 is answered, never stored";
  layer.GetDataControl().CancelSwap();
  EXPECT_EQ(0, layer.IsNeedLoad(At(1))) << "status 9 was not recorded";
}

TEST(LayerLoadCheck, ForcedReloadRestartsTheTimerOfATimedLayer) {
  korva_test::ManualTicks ticks(100000);
  TestLayer layer;
  layer.SetDataUpdataType(UPDATA_TYPE_PERIODIC, 1000);
  // State 1 is a load asked for from outside the timer. It is answered at tick 100000 and becomes
  // the new starting point, so at 101000 exactly 1000 ticks have passed and no periodic load is
  // due.
  layer.m_loadState = 1;
  EXPECT_EQ(1, layer.IsNeedLoad(At(0)));
  EXPECT_EQ(1, layer.IsNeedLoadPrejudge(At(0)));
  layer.m_loadState = 0;
  ticks.Advance(1000);
  EXPECT_EQ(0, layer.IsNeedLoad(At(0))) << "the forced load counted as the last one";
}

TEST(LayerBase, DefaultsWithoutLoaderOrInterface) {
  TestLayer layer;
  EXPECT_EQ(0, layer.DrawAfter());
  void* out = nullptr;
  EXPECT_EQ(V_E_NOINTERFACE, layer.QueryInterface(CVString("anything_control"), &out));
  EXPECT_EQ(nullptr, out);
  layer.SetTag(CVString("map"));
  EXPECT_EQ(CVString("map"), layer.GetTag());
  EXPECT_EQ(1, layer.GetStyleMode());
  // This layer has recorded no buffer named 1, so there is no size to compare with and the check
  // refuses.
  EXPECT_EQ(0, layer.IsVBOBufferSizeValid(1, 4, __FILE__, __LINE__));
}

// uid and levels follow the source, but text2 does not: assignment keeps the target's own text and
// copy construction starts with an empty one. Code that needs text2 in a copy has to set it
// itself.
TEST(LayerBase, RecordCopiesKeepTheirOwnSecondText) {
  Attribute a;
  a.uid = CVString("u1");
  a.text2 = CVString("mine");
  a.levels.push_back({3, 4});
  Attribute b;
  b.text2 = CVString("kept");
  b = a;
  EXPECT_EQ(CVString("u1"), b.uid);
  EXPECT_EQ(CVString("kept"), b.text2);
  EXPECT_EQ(1u, b.levels.size());
  const Attribute c(a);
  EXPECT_TRUE(c.text2.IsEmpty());
  EXPECT_EQ(-1, Attribute().direction);
}

// --- Groups on GL ---

class LayerGroupsTest : public gfx_test::GLTest {
 protected:
  void SetUp() override { MakeSurface(16, 16); }
  static tagImageRes Image(int w, int h, int bits = 32) {
    tagImageRes image;
    image.imageWidth = image.textureWidth = w;
    image.imageHeight = image.textureHeight = h;
    image.pixelSize = bits;
    // The buffer holds exactly the bytes the size calls for: 4 x 4 at 32 bits makes 64, and 4 x 2
    // at 16 bits makes 16. Texture and image sizes are equal, so there is no padding.
    image.pixels.assign(static_cast<std::size_t>(w) * h * (bits / 8), 0x7F);
    return image;
  }
  TestLayer layer;
};

TEST_F(LayerGroupsTest, ImageCountsNeverGoBelowZeroAndOnlyUnreferencedEntriesAreFreed) {
  const tagImageRes image = Image(4, 4);
  const CVString a("a"), b("b");
  EXPECT_EQ(nullptr, layer.AddImageToGroup(a, nullptr));
  EXPECT_EQ(nullptr, layer.AddImageToGroup(CVString(), &image));
  tagImageTextrueRes* ea = layer.AddImageToGroup(a, &image);
  ASSERT_NE(nullptr, ea);
  EXPECT_EQ(ea, layer.AddImageToGroup(a, &image));
  EXPECT_EQ(2, ea->refCount);
  ASSERT_EQ(ea, layer.AttachImageToGroup(a, &image));
  const unsigned ta = ea->GlName();
  EXPECT_EQ(GL_TRUE, glIsTexture(ta));
  // Two adds were counted, so the third release is one too many and the count has to stop at 0
  // instead of reaching -1. The entry itself is still there, which is why ea can be read
  // afterwards.
  for (int i = 0; i < 3; ++i) layer.ReleaseTextrueFromGroup(a);
  EXPECT_EQ(0, ea->refCount);
  EXPECT_EQ(nullptr, layer.GetImageFromGroup(a)) << "count 0 reads as absent";

  tagImageTextrueRes* eb = layer.AddImageToGroup(b, &image);
  layer.AddImageToGroup(b, &image);
  ASSERT_EQ(eb, layer.AttachImageToGroup(b, &image));
  const unsigned tb = eb->GlName();

  // Only a has count 0; b was added twice and must survive. The entry behind ea goes away here, so
  // from now on the test uses the saved name ta and no longer touches ea.
  layer.ReleaseImageRes();
  EXPECT_EQ(GL_FALSE, glIsTexture(ta));
  EXPECT_EQ(GL_TRUE, glIsTexture(tb));
  EXPECT_EQ(eb, layer.GetImageFromGroup(b));
  EXPECT_EQ(2, eb->refCount);
  EXPECT_EQ(nullptr, layer.AttachImageToGroup(a, &image)) << "a is gone";

  // A reset deletes the GL texture but keeps the entry, its count and its sizes, so eb remains a
  // valid pointer whose GL name reads 0.
  layer.ResetImageRes();
  EXPECT_EQ(GL_FALSE, glIsTexture(tb));
  EXPECT_EQ(0u, eb->GlName());
  EXPECT_EQ(2, eb->refCount);
  EXPECT_EQ(4, eb->textureWidth);
}

TEST_F(LayerGroupsTest, AttachRefusesMissingPixelsUnknownNamesAndShortBuffers) {
  tagImageRes image = Image(4, 4);
  const CVString a("a");
  EXPECT_EQ(nullptr, layer.AttachImageToGroup(a, &image)) << "never added";
  layer.AddImageToGroup(a, &image);
  tagImageRes empty = Image(4, 4);
  empty.pixels.clear();
  EXPECT_EQ(nullptr, layer.AttachImageToGroup(a, &empty));
  tagImageRes shorter = Image(4, 4);
  // A 4 x 4 image at 32 bits needs 64 bytes and only 10 are left. The upload has to be refused,
  // since GL would read past the end of the buffer.
  shorter.pixels.resize(10);
  EXPECT_EQ(nullptr, layer.AttachImageToGroup(a, &shorter));
  EXPECT_EQ(0u, layer.GetImageFromGroup(a)->GlName());
  tagImageRes rgb565 = Image(4, 2, 16);
  EXPECT_NE(nullptr, layer.AttachImageToGroup(a, &rgb565));
  // The entry was added from an image 4 high; a successful attach takes over the size of the image
  // it was given.
  EXPECT_EQ(2, layer.GetImageFromGroup(a)->textureHeight);
}

TEST_F(LayerGroupsTest, VertexBuffersAreSharedRecordedAndRecreatedAfterAReset) {
  const float bytes[6] = {0, 1, 2, 3, 4, 5};
  const CVString v("tile_1");
  EXPECT_EQ(0u, layer.AddVBOToGroup(v, bytes, 0));
  const unsigned buffer = layer.AddVBOToGroup(v, bytes, sizeof bytes);
  ASSERT_NE(0u, buffer);
  EXPECT_EQ(GL_TRUE, glIsBuffer(buffer));
  // A second add under the same name returns the existing buffer instead of making another.
  EXPECT_EQ(buffer, layer.AddVBOToGroup(v, bytes, sizeof bytes));
  EXPECT_EQ(buffer, layer.GetVBOFromGroup(v));
  EXPECT_EQ(1, layer.IsVBOBufferSizeValid(buffer, sizeof bytes, __FILE__, __LINE__));
  EXPECT_EQ(0, layer.IsVBOBufferSizeValid(buffer, 4, __FILE__, __LINE__));

  // The name stays in the group while its buffer is deleted, so the next add must make a new
  // buffer instead of returning the dead name.
  layer.ResetImageRes();
  EXPECT_EQ(GL_FALSE, glIsBuffer(buffer));
  EXPECT_EQ(0u, layer.GetVBOFromGroup(v)) << "referenced, but its buffer is gone";
  const unsigned again = layer.AddVBOToGroup(v, bytes, sizeof bytes);
  ASSERT_NE(0u, again);
  EXPECT_EQ(GL_TRUE, glIsBuffer(again));
  // The count restarted at 1: one release frees it.
  layer.ReleaseVBOFromGroup(v);
  layer.ReleaseVBOFromGroup(v);
  // After this the buffer, its group entry and its recorded size must all be gone; the three
  // checks below look at one each.
  layer.ReleaseImageRes();
  EXPECT_EQ(GL_FALSE, glIsBuffer(again));
  EXPECT_EQ(0u, layer.GetVBOFromGroup(v));
  EXPECT_EQ(0, layer.IsVBOBufferSizeValid(again, sizeof bytes, __FILE__, __LINE__));
}

TEST_F(LayerGroupsTest, ABufferNameThatStoppedBeingABufferIsForgotten) {
  const float bytes[2] = {1, 2};
  const CVString v("v");
  unsigned buffer = layer.AddVBOToGroup(v, bytes, sizeof bytes);
  ASSERT_NE(0u, buffer);
  glDeleteBuffers(1, &buffer);  // as a lost context would
  EXPECT_EQ(0u, layer.GetVBOFromGroup(v));
  EXPECT_EQ(0, layer.IsVBOBufferSizeValid(buffer, sizeof bytes, __FILE__, __LINE__));
  // GL may hand out a deleted name again, so the new name is only compared with 0 and with what
  // the group returns, not with the old one.
  const unsigned made = layer.AddVBOToGroup(v, bytes, sizeof bytes);
  EXPECT_NE(0u, made);
  EXPECT_EQ(made, layer.GetVBOFromGroup(v));
}

TEST_F(LayerGroupsTest, TextEntriesAreEstimatedFirstAndMeasuredInPointsOnceRendered) {
  tagMapDisFontStyle font;
  font.size[0] = 20;
  font.textColor = 0xFF000000;
  // Each double backslash is a single one in the string. It parts the text into ab, cdef and g,
  // hence the greater height expected than for plain.
  const std::u16string three = u"ab\\cdef\\g";
  const std::u16string plain = u"abc";
  // The pointers lead into the two local strings, which therefore have to stay alive and unchanged
  // until the end of the test.
  const auto* threeText = reinterpret_cast<const unsigned short*>(three.c_str());
  const auto* plainText = reinterpret_cast<const unsigned short*>(plain.c_str());
  struct Case {
    const char* name;
    const unsigned short* text;
    int width, height;
  };
  // Three characters at size 20 are estimated at 60 by 20. The last case passes no text and gets
  // the same size, because its name abc is used as the text.
  for (const Case& c : {Case{"three", threeText, 110, 70}, Case{"plain", plainText, 60, 20},
                        Case{"abc", nullptr, 60, 20}}) {
    tagImageTextrueRes* e = layer.AddTextrueToGroup(CVString(c.name), &font, c.text, MAPSCENE_NONE);
    ASSERT_NE(nullptr, e) << c.name;
    EXPECT_EQ(c.width, e->imageWidth) << c.name;
    EXPECT_EQ(c.height, e->imageHeight) << c.name;
    EXPECT_EQ(1, e->refCount);
  }
  EXPECT_EQ(nullptr,
            layer.AttachTextrueToGroup(CVString("never"), &font, plainText, MAPSCENE_NONE));
  EXPECT_EQ(nullptr, layer.GetImageFromGroup(CVString("never")));

  // At DPI scale 2 the text is drawn twice as large and measured back in points.
  const float dpi = _korva_vi::vi_map::CVQGL::GetDpiScale();
  _korva_vi::vi_map::CVQGL::SetDpiScale(1.0f);
  tagImageTextrueRes* one =
      layer.AttachTextrueToGroup(CVString("plain"), &font, plainText, MAPSCENE_NONE);
  ASSERT_NE(nullptr, one);
  // The width is copied now because the second attach uses the same name and may measure again the
  // entry that one points to.
  const int widthAt1 = one->imageWidth;
  _korva_vi::vi_map::CVQGL::SetDpiScale(2.0f);
  tagImageTextrueRes* two =
      layer.AttachTextrueToGroup(CVString("plain"), &font, plainText, MAPSCENE_NONE);
  _korva_vi::vi_map::CVQGL::SetDpiScale(dpi);
  ASSERT_NE(nullptr, two);
  EXPECT_EQ(GL_TRUE, glIsTexture(two->GlName()));
  EXPECT_GT(widthAt1, 0);
  // Text drawn at scale 2 is measured in pixels and brought back to points, so the width should
  // hardly change. Two points of slack allow for glyphs that do not scale exactly.
  EXPECT_NEAR(widthAt1, two->imageWidth, 2);
  EXPECT_GE(two->textureWidth, two->imageWidth);

  // A rendered text entry that comes back keeps its texture and restarts at 1.
  layer.ReleaseTextrueFromGroup(CVString("plain"));
  EXPECT_EQ(two, layer.AddTextrueToGroup(CVString("plain"), &font, plainText, MAPSCENE_NONE));
  EXPECT_EQ(1, two->refCount);
}

class LayerIconTest : public _korva_vi::StyleDirTest {
 protected:
  // Writes a style directory whose only icon, 7001, is filed under 700 on levels 1 to 5, and only
  // then starts the engine that reads it. This fixture does not derive from GLTest, so it makes
  // the shared context current itself.
  void SetUp() override {
    StyleDirTest::SetUp();
    _korva_vi::dg::StyleFile map;
    map.cells_on_levels(1, 5, 700, {7001});
    _korva_vi::dg::StylePoint icon;
    icon.id = 7001;
    icon.image = "roadhat";
    map.points.push_back(icon);
    Theme(1, {{"map.sty", _korva_vi::dg::style_file(map)},
              {"map.rs", _korva_vi::dg::map_style_pack()}});
    m_engine.SetTheme(1);
    m_engine.InitResParam(V(StylePath()), V(IndoorRoot()), 2, 0, 1.0f);
    korva::GLContext* context = gfx_test::SharedContext();
    ASSERT_NE(nullptr, context);
    ASSERT_TRUE(context->MakeCurrent());
  }
  _korva_vi::CVStyle m_engine;
};

TEST_F(LayerIconTest, IconTexturesComeFromTheStyleEnginesPack) {
  TestLayer layer;
  layer.AttachSytleMan(&m_engine);
  auto* icon = static_cast<tagMapDisIconStyle*>(m_engine.GetResParam(
      700, 1, _korva_vi::MAPDISSTYLE_POINT, _korva_vi::MAPSTYLE_NORMAL, MAPSCENE_NONE));
  ASSERT_NE(nullptr, icon);
  const CVString key = icon->GetKey();
  // Adding loads the pixels through the style engine and leaves the GL name at 0; attaching then
  // makes the texture. AttachSytleMan must come first, as the layer gets the icon from that
  // engine.
  tagImageTextrueRes* e = layer.AddTextrueToGroup(key, icon, nullptr, MAPSCENE_NONE);
  ASSERT_NE(nullptr, e) << "the engine loaded the icon's pixels";
  EXPECT_EQ(16, e->textureWidth);
  EXPECT_EQ(0u, e->GlName()) << "no GL work on the data thread";
  ASSERT_EQ(e, layer.AttachTextrueToGroup(key, icon, nullptr, MAPSCENE_NONE));
  EXPECT_EQ(GL_TRUE, glIsTexture(e->GlName()));

  tagMapDisIconStyle missing;
  missing.name = CVString("nothing.png");
  // The failed add leaves no entry behind, so the attach after it finds nothing either.
  EXPECT_EQ(nullptr, layer.AddTextrueToGroup(CVString("m"), &missing, nullptr, MAPSCENE_NONE));
  EXPECT_EQ(nullptr, layer.AttachTextrueToGroup(CVString("m"), &missing, nullptr, MAPSCENE_NONE));
  layer.ReleaseTextrueFromGroup(key);
  layer.ReleaseImageRes();
  EXPECT_EQ(nullptr, layer.GetImageFromGroup(key));
}

TEST_F(LayerGroupsTest, TheSetThatLeavesTheScreenFreesUnreferencedEntries) {
  Data shown, ready;
  shown.m_layer = &layer;
  ready.m_layer = &layer;
  layer.GetDataControl().InitDataControl(&shown, &ready, nullptr);
  const tagImageRes image = Image(2, 2);
  const CVString a("a");
  layer.AddImageToGroup(a, &image);
  tagImageTextrueRes* e = layer.AttachImageToGroup(a, &image);
  ASSERT_NE(nullptr, e);
  const unsigned texture = e->GlName();
  layer.ReleaseTextrueFromGroup(a);
  // SwapBuffers only requests the swap. GetShowData carries it out, and the set leaving the screen
  // then has the layer free the texture, whose count is already 0.
  layer.GetDataControl().SwapBuffers();
  int wait = 0;
  layer.GetDataControl().GetShowData(CMapStatus(), wait);
  EXPECT_EQ(GL_FALSE, glIsTexture(texture));
}

// The data thread adds and releases names while the main thread attaches,
// releases unreferenced entries and resets; counts stay consistent.
TEST_F(LayerGroupsTest, DataThreadAndMainThreadShareTheGroups) {
  constexpr int kRounds = 3000;
  const tagImageRes image = Image(2, 2);
  std::vector<CVString> names;
  for (int i = 0; i < 8; ++i) names.emplace_back(("n" + std::to_string(i)).c_str());
  // The data thread only raises this flag and the main thread tests it after the join, so the
  // assertion itself runs on the main thread.
  std::atomic<bool> failed{false};
  std::thread data([&] {
    for (int r = 0; r < kRounds; ++r) {
      const CVString& name = names[r % names.size()];
      tagImageTextrueRes* e = layer.AddImageToGroup(name, &image);
      // Between its add and its release this thread holds a reference, so the entry must be found,
      // and be the same one, even while the main thread frees unreferenced entries.
      if (e == nullptr || layer.GetImageFromGroup(name) != e) failed = true;
      layer.ReleaseTextrueFromGroup(name);
    }
  });
  for (int r = 0; r < kRounds; ++r) {
    // Steps of 3 over 8 names visit 0, 3, 6, 1, 4, 7, 2, 5, so each name gets its turn in an order
    // unlike the data thread's.
    const CVString& name = names[(r * 3) % names.size()];
    // The result is ignored because the name may not be in the group at this moment; either
    // outcome is valid here.
    layer.AttachImageToGroup(name, &image);
    if (r % 7 == 0) layer.ReleaseImageRes();
    if (r % 501 == 0) layer.ResetImageRes();
  }
  data.join();
  EXPECT_FALSE(failed);
  // Each add was paired with a release, so once the data thread has ended no name may still count
  // as referenced.
  for (const CVString& name : names) EXPECT_EQ(nullptr, layer.GetImageFromGroup(name));
  layer.ReleaseImageRes();
  for (const CVString& name : names)
    EXPECT_EQ(nullptr, layer.AttachImageToGroup(name, &image)) << "every entry was freed";
}

}  // namespace
}  // namespace _korva_framework

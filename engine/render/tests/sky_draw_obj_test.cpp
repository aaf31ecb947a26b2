// The sky draw object on Mesa: the band from the window's top down to the
// controller's sky band height + 75 pixels in the day-sky texture, nothing
// without a band or a sky image.
#include "engine/render/CSkyDrawObj.h"

#include <gtest/gtest.h>

#include "engine/render/tests/grid_draw_fixture.h"
#include "engine/render/tests/shared_texture_control.h"

namespace _korva_framework {
namespace {

using namespace grid_test;

constexpr int kWidth = 64;
constexpr int kHeight = 1080;
const Rgb kSky = {120, 180, 240};  // the test pack's "daysky.png"

class SkyDrawObjTest : public GridGLTest {
 protected:
  void SetUp() override {
    GridGLTest::SetUp();
    ASSERT_TRUE(m_control.Load(m_engine, {"daysky.png"}));
    layer.SetMapControl(&m_control);
    m_sky.Init(CQVDBID(), &layer, 8100.0f, static_cast<EQVDBGeoLayerType>(-1));
    m_status.level = 18;
    m_status.window = _korva_vi::CVRect(0, 0, kWidth, kHeight);
  }
  void TearDown() override {
    layer.SetMapControl(nullptr);
    GridGLTest::TearDown();
  }
  void DrawFrame() {
    {
      View2D view(kWidth, kHeight, &layer);
      m_sky.Draw(m_status);
    }
    ASSERT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
  }

  render_test::SharedTextureControl m_control;
  CSkyDrawObj m_sky;
  CMapStatus m_status;
};

TEST_F(SkyDrawObjTest, TheBandCoversTheTopOfTheWindowDownToItsHeightAndSeventyFiveMore) {
  EXPECT_EQ(64u, m_control.GetSkyImageHeight());
  m_control.skyBandHeight = 100;
  MakeFrame(kWidth, kHeight);
  DrawFrame();
  SaveArtifact("sky_draw_obj.png");
  // 2-D y from 540 - 175 = 365 up to 540: rows 0 to 174 from the top.
  EXPECT_EQ(175 * kWidth, Count(kSky));
  for (int column : {0, kWidth - 1}) {
    EXPECT_EQ(kSky, Pixel(column, 0));
    EXPECT_EQ(kSky, Pixel(column, 174));
    EXPECT_EQ(kWhite, Pixel(column, 175));
  }
}

TEST_F(SkyDrawObjTest, NothingWithoutABandASkyImageOrAController) {
  struct Case {
    const char* name;
    int band;
    unsigned imageHeight;
    bool control;
  } cases[] = {
      {"band height 0", 0, 64, true},
      {"no sky image", 100, 0, true},
      {"no controller", 100, 64, false},
  };
  MakeFrame(kWidth, kHeight);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_control.skyBandHeight = c.band;
    m_control.skyImageHeight = c.imageHeight;
    layer.SetMapControl(c.control ? &m_control : nullptr);
    DrawFrame();
    EXPECT_EQ(0, Count(kSky));
  }
}

}  // namespace
}  // namespace _korva_framework

// The ground-image layer through a controller that adds "ground" as the map
// view does (AddLayer, ShowLayers, the view's bundles with CVMem pixels),
// drawn on Mesa with the real data thread and the stepped tick source; its
// data set; and the SDK heat-map layer's data set.
#include "engine/map/GroundLayer.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/base/CVMem.h"
#include "engine/map/SDKHeatMapLayerData.h"
#include "engine/map/tests/map_view_support.h"

namespace _korva_framework {
namespace {

using namespace map_test;

constexpr std::uint32_t kRed = 0xFF0000FF;
constexpr std::uint32_t kGreen = 0xFF00FF00;

// A CVMem buffer of w x h copies of one premultiplied RGBA pixel, as the
// view hands it over.
void* Pixels(int w, int h, std::uint32_t rgba) {
  auto* p = static_cast<std::uint32_t*>(
      _korva_vi::CVMem::Allocate(static_cast<unsigned>(w * h * 4), __FILE__, __LINE__));
  for (int i = 0; i < w * h; ++i) p[i] = rgba;
  return p;
}

struct Overlay {
  int id = 1;
  int w = 4, h = 4;
  std::uint32_t rgba = kRed;
  float alpha = 1;
  int level = 18;
  double x = 0, y = 0, dx = 0, dy = 0;
  int center = 0;
};

CVBundle Bundle(CBaseLayer* layer, const Overlay& o, bool withPixels = true) {
  CVBundle b;
  b.SetHandle(CVString("groundaddr"), layer);
  b.SetInt(CVString("imgindex"), o.id);
  b.SetInt(CVString("id"), o.id);
  if (withPixels) b.SetHandle(CVString("imgdata"), Pixels(o.w, o.h, o.rgba));
  b.SetFloat(CVString("alpha"), o.alpha);
  b.SetInt(CVString("w"), o.w);
  b.SetInt(CVString("h"), o.h);
  b.SetInt(CVString("level"), o.level);
  b.SetDouble(CVString("x"), o.x);
  b.SetDouble(CVString("y"), o.y);
  b.SetDouble(CVString("distancex"), o.dx);
  b.SetDouble(CVString("distancey"), o.dy);
  b.SetInt(CVString("center"), o.center);
  return b;
}

constexpr double kCX = 12958000;
constexpr double kCY = 4825000;
constexpr int kSize = 256;

class GroundTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    // The real ground layer; the other tags keep their test layers.
    CVComServer::InitComServer();
    CVComServer::ComRegist(CVString(kDataEngineComponent), &FacadeFactory);
    CVComServer::ComRegist(CVString(kMapControlComponent), &IVMapbaseFactory::CreateInstance);
  }
  // The controller's new ground layer, added by tag as the view adds it.
  CGroundLayer* AddGround() {
    return dynamic_cast<CGroundLayer*>(m_control->LayerOfId(
        m_control->AddLayer(nullptr, UPDATA_TYPE_NONE, 0, CVString("ground"))));
  }
  // A resumed controller drawing into a kSize square, with a shown ground layer.
  void MakeGround(float level = 18, float rotation = 0, float overlook = 0) {
    MakeControl();
    MakeSurface(kSize, kSize);
    m_layer = AddGround();
    ASSERT_NE(nullptr, m_layer);
    m_control->ShowLayers(m_control->IdOfLayer(m_layer), 1);
    CMapStatus status;
    status.level = level;
    status.rotation = rotation;
    status.overlook = overlook;
    status.centerX = kCX;
    status.centerY = kCY;
    status.window = _korva_vi::CVRect{0, 0, kSize, kSize};
    ASSERT_EQ(1, m_control->SetMapStatus(status, 0, 0, 0));
  }
  // Draws until the shown set is the published one: `records` records, each
  // with its image's current key. (A frame that finds the buffer lock taken
  // by the data thread draws the older set and asks for another frame.)
  void DrawPublished(std::size_t records) {
    ASSERT_TRUE(korva_test::Eventually([&] {
      m_view->Frame();
      const auto* shown = static_cast<const CGroundData*>(
          m_layer->GetDataControl().GetBufferData(DATA_CONTROL_SHOW));
      if (shown == nullptr || shown->GetData().size() != records) return false;
      for (const tagGroundDrawParam& p : shown->GetData()) {
        if (!(p.key == m_layer->GetImgKey(p.imageIndex))) return false;
      }
      return true;
    }));
    TestView::Deliver();
  }
  // Asks the layer to load, waits (drawing nothing) until the data thread
  // has published the new set, then draws it.
  void LoadAndDraw(std::size_t records = 1) {
    m_control->UpdataLayers(m_control->IdOfLayer(m_layer));
    ASSERT_TRUE(korva_test::Eventually([&] {
      return m_layer->m_loadState == 0 && m_layer->GetDataControl().GetSwapStatus() == 1;
    }));
    DrawPublished(records);
  }
  // RGBA at a screen point (origin top-left, as World2Screen answers).
  std::uint32_t ScreenPixel(float sx, float sy) {
    return PixelAt(static_cast<int>(std::floor(sx)), static_cast<int>(std::floor(kSize - sy)));
  }
  void Save(const std::string& name) {
    std::filesystem::create_directories(KORVA_MAP_ARTIFACT_DIR);
    std::string error;
    EXPECT_TRUE(m_framebuffer->SavePng(std::string(KORVA_MAP_ARTIFACT_DIR) + "/" + name, &error))
        << error;
  }
  unsigned TextureOf(int index) {
    tagImageTextrueRes* e = m_layer->GetImageFromGroup(m_layer->GetImgKey(index));
    return e != nullptr ? e->GlName() : 0;
  }

  CGroundLayer* m_layer = nullptr;
};

// --- Preparing images (no frame needed) ---

TEST_F(GroundTest, ImagesAreKeptStraightAlphaInTheirTextureSize) {
  MakeControl();
  CGroundLayer* layer = AddGround();
  ASSERT_NE(nullptr, layer);

  // 300 x 200 goes into a zeroed 512 x 256.
  Overlay big;
  big.id = 7;
  big.w = 300;
  big.h = 200;
  big.rgba = 0xFF112233;
  ASSERT_EQ(1, layer->AddGroundData(Bundle(layer, big)));
  const _korva_vi::tagImageRes* image = layer->GetImgRes(7);
  ASSERT_NE(nullptr, image);
  EXPECT_EQ(300, image->imageWidth);
  EXPECT_EQ(200, image->imageHeight);
  EXPECT_EQ(512, image->textureWidth);
  EXPECT_EQ(256, image->textureHeight);
  ASSERT_EQ(512u * 256 * 4, image->pixels.size());
  EXPECT_EQ(0x33, image->pixels[(199 * 512 + 299) * 4]);
  EXPECT_EQ(0, image->pixels[(199 * 512 + 300) * 4]) << "right of the image";
  EXPECT_EQ(0, image->pixels[(200 * 512) * 4 + 3]) << "below the image";
  EXPECT_FLOAT_EQ(300.0f / 512, static_cast<float>(image->imageWidth) / image->textureWidth);
  EXPECT_FLOAT_EQ(200.0f / 256, static_cast<float>(image->imageHeight) / image->textureHeight);

  // Un-premultiplied with the overlay's alpha; transparent stays, and a
  // channel above its alpha clamps.
  struct Case {
    std::uint32_t in;
    float alpha;
    std::uint8_t out[4];
  };
  const Case cases[] = {
      {0x80003264, 0.5f, {199, 99, 0, 64}},  // (100, 50, 0, 128)
      {0x00030201, 0.5f, {1, 2, 3, 0}},      // alpha 0: unchanged
      {0x640000C8, 1.0f, {255, 0, 0, 100}},  // (200, 0, 0, 100)
      {0xFF0000FF, 2.0f, {255, 0, 0, 255}},  // alpha clamped to 1
      {0xFF0000FF, -1.f, {255, 0, 0, 0}},    // alpha clamped to 0
  };
  int id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(id);
    Overlay o;
    o.id = ++id;
    o.w = o.h = 1;
    o.rgba = c.in;
    o.alpha = c.alpha;
    layer->AddGroundData(Bundle(layer, o));
    const _korva_vi::tagImageRes* kept = layer->GetImgRes(id);
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(0, std::memcmp(c.out, kept->pixels.data(), 4));
  }

  // A second overlay with a kept index shares the kept image (its own
  // pixels are freed: LSan would report them).
  Overlay again = big;
  again.rgba = 0xFF000000;
  EXPECT_EQ(1, layer->AddGroundData(Bundle(layer, again)));
  EXPECT_EQ(image, layer->GetImgRes(7));
  EXPECT_EQ(0x33, image->pixels[0]);

  // Refused sizes keep the overlay without an image; index 0 has none.
  for (auto [w, h] : {std::pair{0, 4}, std::pair{4, -1}, std::pair{4097, 4}, std::pair{4, 4097}}) {
    Overlay bad;
    bad.id = 50;
    bad.w = w;
    bad.h = h;
    CVBundle b = Bundle(layer, bad, false);
    b.SetHandle(CVString("imgdata"), Pixels(4, 4, kRed));
    EXPECT_EQ(1, layer->AddGroundData(b)) << w << "x" << h;
    EXPECT_EQ(nullptr, layer->GetImgRes(50));
  }
  Overlay none;
  none.id = 0;
  EXPECT_EQ(1, layer->AddGroundData(Bundle(layer, none)));
  EXPECT_EQ(nullptr, layer->GetImgRes(0));

  CVBundle unknown;
  unknown.SetInt(CVString("id"), 999);
  EXPECT_EQ(0, layer->RemoveGroundData(unknown));
  EXPECT_EQ(0, layer->UpdateGroundData(Bundle(layer, [] {
    Overlay o;
    o.id = 998;
    return o;
  }())));
}

// --- Drawing ---

TEST_F(GroundTest, RectangleImagesCoverTheirMapRectangle) {
  struct View {
    const char* name;
    float rotation, overlook;
  };
  for (const View& v : {View{"flat", 0, 0}, View{"rotated", 30, 0}, View{"tilted", 20, -40}}) {
    SCOPED_TRACE(v.name);
    MakeGround(18, v.rotation, v.overlook);
    Overlay o;
    o.x = kCX - 60;
    o.y = kCY - 40;
    o.dx = 100;
    o.dy = 70;
    m_layer->AddGroundData(Bundle(m_layer, o));
    LoadAndDraw();
    Save(std::string("ground_rect_") + v.name + ".png");

    _korva_vi::vi_map::CVQGL* gl = m_control->GetQGL();
    const auto screen = [&](double x, double y) {
      float sx = 0, sy = 0;
      EXPECT_EQ(1, gl->World2ScreenFF(static_cast<float>(x - kCX), static_cast<float>(y - kCY), 0,
                                      sx, sy));
      return std::pair{sx, sy};
    };
    const auto [mx, my] = screen(o.x + o.dx / 2, o.y + o.dy / 2);
    EXPECT_EQ(kRed, ScreenPixel(mx, my));
    // Each edge lies within a pixel of where World2Screen puts it: a pixel
    // and a half inwards is the image, as far outwards is not.
    const std::pair<double, double> corners[] = {
        {o.x, o.y}, {o.x + o.dx, o.y}, {o.x + o.dx, o.y + o.dy}, {o.x, o.y + o.dy}};
    for (int i = 0; i < 4; ++i) {
      const auto [ax, ay] = screen(corners[i].first, corners[i].second);
      const auto [bx, by] = screen(corners[(i + 1) % 4].first, corners[(i + 1) % 4].second);
      const float ex = (ax + bx) / 2, ey = (ay + by) / 2;
      const float len = std::hypot(mx - ex, my - ey);
      const float ux = (mx - ex) / len, uy = (my - ey) / len;
      EXPECT_EQ(kRed, ScreenPixel(ex + 1.5f * ux, ey + 1.5f * uy)) << "inside edge " << i;
      EXPECT_NE(kRed, ScreenPixel(ex - 1.5f * ux, ey - 1.5f * uy)) << "outside edge " << i;
    }
    TearDown();
    SetUp();
  }
}

TEST_F(GroundTest, CentreImagesScaleWithTheLevelAndAlphaBlends) {
  for (float level : {16.0f, 17.0f}) {
    SCOPED_TRACE(level);
    MakeGround(level);
    Overlay o;
    o.w = o.h = 8;
    o.level = 16;
    o.center = 1;
    o.x = kCX;
    o.y = kCY;
    m_layer->AddGroundData(Bundle(m_layer, o));
    Overlay half;
    half.id = 2;
    half.w = half.h = 8;
    half.level = 16;
    half.center = 1;
    half.alpha = 0.5f;
    half.x = kCX - 40 * std::exp2(18 - level);
    half.y = kCY;
    m_layer->AddGroundData(Bundle(m_layer, half));
    LoadAndDraw(2);
    Save(level == 16 ? "ground_centre_16.png" : "ground_centre_17.png");
    // The image grows up and right from the window centre: 8 pixels at its
    // own level, 16 one level closer.
    const int side = level == 16 ? 8 : 16;
    const int c = kSize / 2;
    EXPECT_EQ(kRed, PixelAt(c + 1, c + 1));
    EXPECT_EQ(kRed, PixelAt(c + side - 2, c + side - 2));
    EXPECT_NE(kRed, PixelAt(c + side + 1, c + side + 1));
    EXPECT_NE(kRed, PixelAt(c - 2, c + 1));
    // Half alpha: half the red over half the clear colour.
    const std::uint32_t background = PixelAt(4, 4);
    const std::uint32_t blended = PixelAt(c - 40 + 2, c + 2);
    for (int shift : {0, 8, 16}) {
      const int under = static_cast<int>((background >> shift) & 0xFF);
      const int over = static_cast<int>((kRed >> shift) & 0xFF);
      EXPECT_NEAR((over * 127 + under * 128) / 255, static_cast<int>((blended >> shift) & 0xFF), 3)
          << "channel at bit " << shift;
    }
    TearDown();
    SetUp();
  }
}

TEST_F(GroundTest, UpdatesRemovalAndResetsKeepTexturesRight) {
  MakeGround(18);
  Overlay o;
  o.x = kCX - 20;
  o.y = kCY - 20;
  o.dx = o.dy = 40;
  m_layer->AddGroundData(Bundle(m_layer, o));
  LoadAndDraw();
  EXPECT_EQ(kRed, PixelAt(kSize / 2, kSize / 2));
  const unsigned first = TextureOf(1);
  ASSERT_NE(0u, first);

  // New pixels: from the next load on, every frame shows them, from one
  // texture that stays as it is.
  o.rgba = kGreen;
  ASSERT_EQ(1, m_layer->UpdateGroundData(Bundle(m_layer, o)));
  EXPECT_EQ(1u, m_layer->RetiredCount()) << "the old texture waits for the next draw";
  LoadAndDraw();
  EXPECT_EQ(0u, m_layer->RetiredCount());
  EXPECT_EQ(GL_FALSE, glIsTexture(first));
  const unsigned second = TextureOf(1);
  ASSERT_NE(0u, second);
  for (int load = 0; load < 5; ++load) {
    SCOPED_TRACE(load);
    LoadAndDraw();
    EXPECT_EQ(kGreen, PixelAt(kSize / 2, kSize / 2));
    EXPECT_EQ(second, TextureOf(1));
    EXPECT_EQ(GL_TRUE, glIsTexture(second));
    m_view->Frame();
    EXPECT_EQ(kGreen, PixelAt(kSize / 2, kSize / 2));
  }
  Save("ground_updated.png");

  // After the GL resources were reset the next frames draw the same pixels.
  m_control->ResetImageRes();
  ASSERT_TRUE(korva_test::Eventually(
      [&] { return m_layer->m_loadState == 0 && m_layer->GetDataControl().GetSwapStatus() == 1; }));
  DrawPublished(1);
  EXPECT_EQ(kGreen, PixelAt(kSize / 2, kSize / 2));
  m_view->Frame();
  EXPECT_EQ(kGreen, PixelAt(kSize / 2, kSize / 2));

  // Removal deletes the texture at once.
  const unsigned shown = TextureOf(1);
  ASSERT_NE(0u, shown);
  CVBundle removal;
  removal.SetHandle(CVString("groundaddr"), m_layer);
  removal.SetInt(CVString("id"), 1);
  EXPECT_EQ(1, m_layer->RemoveGroundData(removal));
  EXPECT_EQ(GL_FALSE, glIsTexture(shown));
  EXPECT_EQ(nullptr, m_layer->GetImgRes(1));
  LoadAndDraw(0);
  EXPECT_NE(kGreen, PixelAt(kSize / 2, kSize / 2));
}

TEST_F(GroundTest, OverlaysChangeWhileTheDataThreadLoads) {
  MakeGround(18);
  std::set<unsigned> textures;
  for (int round = 0; round < 2000; ++round) {
    const int id = 1 + round % 5;
    Overlay o;
    o.id = id;
    o.x = kCX - 100 + id * 30;
    o.y = kCY;
    o.dx = o.dy = 20;
    o.rgba = round % 2 == 0 ? kRed : kGreen;
    switch (round % 3) {
      case 0: m_layer->AddGroundData(Bundle(m_layer, o)); break;
      case 1: m_layer->UpdateGroundData(Bundle(m_layer, o)); break;
      default: {
        CVBundle removal;
        removal.SetInt(CVString("id"), id);
        m_layer->RemoveGroundData(removal);
      }
    }
    if (round % 4 == 0) m_control->UpdataLayers(m_control->IdOfLayer(m_layer));
    if (round % 7 == 0) {
      TestView::Deliver();
      m_view->Frame();
      for (int i = 1; i <= 5; ++i) {
        if (unsigned t = TextureOf(i)) textures.insert(t);
      }
    }
    // Whether the frames above caught a texture depends on the data thread's
    // pace; every 420 rounds (an add, a load request and a frame all fall on
    // them) draw until the set holding the overlay just added is published
    // and shown, so the churn surely ends with textures to account for.
    if (round % 420 == 0) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(korva_test::Eventually([&] {
        m_view->Frame();
        return TextureOf(id) != 0;
      }));
      textures.insert(TextureOf(id));
      TestView::Deliver();
    }
  }
  // Everything removed: once the sets are refilled and shown, nothing holds
  // a texture any more.
  for (int id = 1; id <= 5; ++id) {
    CVBundle removal;
    removal.SetInt(CVString("id"), id);
    while (m_layer->RemoveGroundData(removal) == 1) {
    }
  }
  LoadAndDraw(0);
  m_view->Frame();
  for (int id = 1; id <= 5; ++id) EXPECT_EQ(nullptr, m_layer->GetImgRes(id));
  for (unsigned t : textures) EXPECT_EQ(GL_FALSE, glIsTexture(t)) << t;
  EXPECT_FALSE(textures.empty());
}

// --- The data sets ---

TEST_F(GroundTest, GroundDataRegistersEachImageOnceAndReleasesWhatItRegistered) {
  MakeControl();
  CGroundLayer* layer = AddGround();
  ASSERT_NE(nullptr, layer);
  Overlay o;
  o.id = 3;
  layer->AddGroundData(Bundle(layer, o));
  const CVString key = layer->GetImgKey(3);
  ASSERT_FALSE(key.IsEmpty());

  CGroundData set;
  set.m_layer = layer;
  std::vector<tagGroundDrawParam> list(2);
  list[0].imageIndex = list[1].imageIndex = 3;
  list[1].id = 1;
  set.SetData(list, CMapStatus());
  ASSERT_EQ(2u, set.GetData().size());
  EXPECT_TRUE(set.GetData()[0].key == key);
  EXPECT_TRUE(set.GetData()[1].key == key);
  tagImageTextrueRes* entry = layer->GetImageFromGroup(key);
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(2, entry->refCount) << "one registration per record, one entry";
  set.Release();
  EXPECT_TRUE(set.GetData().empty());
  EXPECT_EQ(nullptr, layer->GetImageFromGroup(key));

  // Records without a kept image get no key; releasing them releases nothing.
  list[0].imageIndex = list[1].imageIndex = 77;
  set.SetData(list, CMapStatus());
  EXPECT_TRUE(set.GetData()[0].key.IsEmpty());
  set.Release();
  EXPECT_TRUE(set.GetData().empty());
}

TEST(SDKHeatMapLayerDataTest, SetsHoldTheirOwnCopies) {
  CSDKHeatMapLayerData set;
  set.SetData(nullptr, 0, CMapStatus());
  EXPECT_EQ(0, set.GetCount());

  auto a = std::make_unique<CSDKHeatMapLayerDataModel>();
  a->key = CVString("3_4_15");
  a->imageData = {1, 2, 3, 4};
  a->imageWidth = a->imageHeight = 1;
  a->level = 15;
  a->left = 10;
  a->top = 20;
  a->xIndex = 3;
  a->yIndex = 4;
  auto b = std::make_unique<CSDKHeatMapLayerDataModel>();
  b->key = CVString("5_6_15");
  const CSDKHeatMapLayerDataModel* models[] = {a.get(), b.get()};
  set.SetData(models, 2, CMapStatus());
  ASSERT_EQ(2, set.GetCount());
  // The caller changes and frees its models; the set keeps its copies.
  a->imageData[0] = 9;
  a->key = CVString("x");
  a.reset();
  b.reset();
  const CSDKHeatMapLayerDataModel& copy = *set.GetData()[0];
  EXPECT_TRUE(copy.key == CVString("3_4_15"));
  EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3, 4}), copy.imageData);
  EXPECT_EQ(15, copy.level);
  EXPECT_DOUBLE_EQ(20, copy.top);
  EXPECT_EQ(4, copy.yIndex);
  EXPECT_TRUE(set.GetData()[1]->key == CVString("5_6_15"));

  set.SetData(models, 0, CMapStatus());
  EXPECT_EQ(0, set.GetCount()) << "count 0 leaves an empty set";
  set.Release();
  set.Release();
  EXPECT_EQ(0, set.GetCount());
}

}  // namespace
}  // namespace _korva_framework

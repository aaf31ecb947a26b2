// The indoor POI layer end to end (indoor_served.h): one building whose
// floor tile carries point labels (icons, Chinese and Latin names, ranks,
// uids) under the label preset as the indoor scene; the indoor layer
// fetches the tiles, the POI mark layer drives the placement, frames are
// drawn as the view draws them and read back, taps asked of the controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/base/CComplexPt.h"
#include "engine/base/CVCMMap.h"
#include "engine/base/fcrypt.h"
#include "engine/map/GridIndoorLayer.h"
#include "engine/map/PoiIndoorMarkLayer.h"
#include "engine/map/PoiMarkDataInternal.h"
#include "engine/map/tests/indoor_served.h"

namespace _korva_framework {
namespace {

namespace dg = korva::datagen;
using P = dg::LabelStylePreset;
using indoor_test::kLevel;

const std::string kBuilding = "00000000000000003001";

// A `uid` of 0 stands for a label whose tap answers an empty uid. `placement` is the side of the
// icon the text goes to: 0 below, 1 right, 2 above, 3 left; the drawing test expects the placed
// mark to keep it.
struct LabelSpec {
  const char* name;  // UTF-8
  double dx, dy;     // map units from the building's centre
  std::uint32_t style;
  std::uint32_t rank;
  std::uint64_t uid;
  std::uint8_t placement;
};

// Far enough apart that every label fits in every view below; the icons
// carry their direction's text on four different sides.
const LabelSpec kLabels[] = {
    {"Museum", -100, 70, P::kPoi, 7, 0x0000000100000002ull, 0},
    {"\xE5\x92\x96\xE5\x95\xA1\xE9\xA6\x86", 70, 70, P::kPoi, 8, 0x0000000300000004ull, 1},
    {"Shop \xE5\x95\x86\xE5\xBA\x97", 70, -40, P::kPoi, 5, 0, 2},
    {"Gym", -100, -40, P::kPoi, 6, 0x0000000500000006ull, 3},
    {"", -15, -40, P::kIconOnly, 4, 0x0000000700000008ull, 0},
    {"Hall", -15, 70, P::kTextOnly, 3, 0x0000000900000010ull, 0},
    // A row of plain names, so that a first frame has more than six textures
    // to make.
    {"A1", -140, -120, P::kTextOnly, 1, 11, 0},
    {"A2", -70, -120, P::kTextOnly, 1, 12, 0},
    {"A3", 0, -120, P::kTextOnly, 1, 13, 0},
    {"A4", 70, -120, P::kTextOnly, 1, 14, 0},
    {"A5", 140, -120, P::kTextOnly, 1, 15, 0},
};
// LoadLabels waits for exactly this many marks, so a new entry in kLabels must fit the view as
// well, and kTextures must be raised for each new name.
constexpr std::size_t kLabelCount = std::size(kLabels);
// The distinct textures: the shared icon and every name.
constexpr int kTextures = 1 + 10;

// Runs the three layers against one served building. Show sets the camera, Frame draws and hands
// back the status it drew with, and Pass does the data thread's work on the test's own thread.
// LoadLabels alternates the two until the shown buffer is complete; after that a test can look up
// marks, read pixels or tap. MakeControl has to come first, since the layer pointers are null
// until then.
class PoiIndoorServed : public indoor_test::IndoorServedTest {
 protected:
  // The middle half of the block in both directions: with a side of 1000 it runs from 250 to 750.
  // The fields are left, top, right, bottom, and y grows upwards, so top is the larger value.
  dg::WorldRect Footprint() const {
    const std::int64_t l = m_block.bound.left + m_side / 4;
    const std::int64_t b = m_block.bound.bottom + m_side / 4;
    return {l, b + m_side / 2, l + m_side / 2, b};
  }
  // Dividing by 2.0 keeps a half unit that integer division would drop.
  dg::WorldPoint Centre() const {
    const dg::WorldRect r = Footprint();
    return {(r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0};
  }
  // Two scales meet here: the description's position and footprint are in sixteenths of a map
  // unit, while the label features are given in plain map units.
  std::vector<dg::IndoorBuilding> Buildings() const override {
    const dg::WorldRect r = Footprint();
    dg::IndoorBuilding b;
    b.block = m_block;
    dg::IndoorDescription& d = b.description;
    d.building_id = kBuilding;
    d.type = 7;
    // The product has to fit 32 signed bits: 12958000 becomes 207328000, well below the limit of
    // about 2147 million.
    const auto sixteenth = [](std::int64_t v) { return static_cast<std::int32_t>(v * 16); };
    d.position = {sixteenth(r.left), sixteenth(r.bottom)};
    d.footprint = {{sixteenth(r.left), sixteenth(r.bottom)},
                   {sixteenth(r.right), sixteenth(r.bottom)},
                   {sixteenth(r.right), sixteenth(r.top)},
                   {sixteenth(r.left), sixteenth(r.top)}};
    d.default_floor = "F1";
    d.floor_names = {"F1"};
    dg::IndoorOutline outline;
    outline.elements = {dg::IndoorOutlineElement::attribute(1)};
    d.outlines = {dg::indoor_outline(outline)};
    dg::IndoorFloor f;
    f.name = "F1";
    const dg::WorldPoint c = Centre();
    for (const LabelSpec& s : kLabels) {
      // point() returns the index of the feature it added, through which the uid and the placement
      // are filled in afterwards.
      const std::size_t i = f.features.point(s.style, {c.x + s.dx, c.y + s.dy}, s.name, s.rank);
      f.features[i].uid = s.uid;
      f.features[i].placement = s.placement;
    }
    b.floors.push_back(std::move(f));
    return {b};
  }
  dg::StyleFile IndoorStyle() const override { return dg::label_style_preset(); }
  dg::Bytes IndoorPack() const override { return dg::label_style_pack(); }

  void MakeControl() {
    ASSERT_NO_FATAL_FAILURE(MakeBareControl(900, 900));
    m_indoor = AddLayer<CGridIndoorLayer>("indoor", UPDATA_TYPE_STATUS_CHANGE);
    m_poi = AddLayer<CPoiMarkLayer>("mappoi", UPDATA_TYPE_STATUS_SETTLE);
    m_layer = AddLayer<CPoiIndoorMarkLayer>("poiindoormarklayer", UPDATA_TYPE_STATUS_SETTLE);
    ASSERT_NE(nullptr, m_indoor);
    ASSERT_NE(nullptr, m_poi);
    ASSERT_NE(nullptr, m_layer);
    // The indoor label layer takes part as an extension of the POI mark layer. Without it a pass
    // of m_poi would place no indoor labels and LoadLabels would run into its timeout.
    ASSERT_EQ(1u, m_poi->ExtensionCount());
  }
  // The pointers only borrow layers of the control, so they are cleared along with it.
  void DropControl() override {
    IndoorServedTest::DropControl();
    m_indoor = nullptr;
    m_poi = nullptr;
    m_layer = nullptr;
  }
  LayerHandle Handle() const { return m_control->IdOfLayer(m_layer); }

  void ShowCentre(float level = kLevel, float overlook = 0, float rotation = 0) {
    const dg::WorldPoint c = Centre();
    Show(c.x, c.y, level, overlook, rotation);
  }
  // One pass of the indoor layer and the POI mark layer (which places the
  // indoor labels), as the data thread runs them.
  void Pass(const CMapStatus& s) {
    // Held across both layers, so the pass is one step to whoever else takes the data lock. The
    // indoor layer goes first, as its tiles supply the labels the second one places.
    _korva_vi::CVMutexGuard hold(m_control->GetDataLock());
    for (CBaseLayer* layer :
         {static_cast<CBaseLayer*>(m_indoor), static_cast<CBaseLayer*>(m_poi)}) {
      // Set by hand before each Req, so that a layer an earlier pass has already served is asked
      // again.
      layer->m_loadState = CBaseLayer::kLoadRequested;
      layer->Req(s);
    }
  }
  // Frames and passes until every label (or, with `all` false, any) is
  // shown for the frame's level with its textures. Every frame's texture
  // creations are recorded.
  bool LoadLabels(bool all = true) {
    // Each turn draws first, then checks, then runs a pass. On success no pass follows the last
    // frame, so the buffer on show is still the one that was checked. Gives false if 30 seconds go
    // by without a complete buffer.
    return korva::RunLoop::main()->runUntil(
        [&] {
          korva_test::SteppedTicks::Get()->Advance(10);
          const CMapStatus s = Frame();
          // A frame that drew no labels leaves the count of the last pass.
          if (m_layer->Buffer(DATA_CONTROL_SHOW).m_level == poi_detail::RoundHalfAway(s.level)) {
            m_created.push_back(m_layer->TexturesCreated());
          }
          if (Complete(s, all)) return true;
          Pass(s);
          return false;
        },
        std::chrono::seconds(30));
  }
  // With `all` the count must match exactly, so a surplus mark fails just as a missing one does.
  // The level is compared too, because after a zoom the buffer on show still holds the marks of
  // the old level.
  bool Complete(const CMapStatus& s, bool all) {
    const CPOIIndoorData& shown = m_layer->Buffer(DATA_CONTROL_SHOW);
    if ((all ? shown.POIs().size() != kLabelCount : shown.POIs().empty()) ||
        shown.m_level != poi_detail::RoundHalfAway(s.level)) {
      return false;
    }
    for (const auto& [key, mark] : shown.POIs()) {
      for (const CVString* name : {&mark->iconKey, &mark->textKey}) {
        // An empty key means the label has no such image: an icon without a name, or a name
        // without an icon.
        if (name->IsEmpty()) continue;
        const tagImageTextrueRes* entry = m_layer->GetImageFromGroup(*name);
        // The entry can exist before its texture does; a GL name of 0 means it is still to be
        // made.
        if (entry == nullptr || entry->GlName() == 0) return false;
      }
    }
    return true;
  }

  static CVString Name(const LabelSpec& s) {
    // The length is in bytes, not characters: the three Chinese characters of the second label
    // count as 9.
    return _korva_vi::CVCMMap::Utf8ToUnicode(s.name, static_cast<unsigned>(std::strlen(s.name)));
  }
  // Rebuilds the key the placement used, with the control's current level, so after a zoom it
  // finds nothing until the new placement is on show. The pointer belongs to the buffer and must
  // not be kept across a pass, a frame or a clear.
  const sPOIMark* Mark(const LabelSpec& s) {
    const dg::WorldPoint c = Centre();
    // Follows the stored coordinate: rounded to sixteenths, then cut to whole units. 1000.5
    // becomes 16008 and then 1000; rounding straight to units would give 1001 and miss the key.
    const int x = static_cast<int>(std::llround((c.x + s.dx) * 16)) / 16;
    const int y = static_cast<int>(std::llround((c.y + s.dy) * 16)) / 16;
    const auto& pois = m_layer->Buffer(DATA_CONTROL_SHOW).POIs();
    const auto it = pois.find(CPOIIndoorData::LabelKey(
        x, y, poi_detail::RoundHalfAway(m_control->GetMapStatus().level), 16, Name(s)));
    return it != pois.end() ? it->second.get() : nullptr;
  }
  // The screen pixel (y downwards) of a label's point.
  _korva_vi::_VDPoint Screen(const sPOIMark& mark) {
    _korva_vi::_VDPoint out{0, 0};
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_NE(
        0, m_control->GeoPointToScrpt(
               _korva_vi::_VDPoint{static_cast<double>(mark.x), static_cast<double>(mark.y)}, out));
    return out;
  }

  // The frame's pixels (rows bottom-up).
  std::vector<std::uint8_t> ReadFrame() {
    // Four bytes a pixel, so rows are already aligned to 4 bytes and GL's default packing adds no
    // padding.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(m_width) * m_height * 4);
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
  }
  // The box starts inside out so that the first pixel sets all four sides. Until then it means
  // nothing, and sumX / count would divide by zero, so check `count` first. The bounds include
  // their pixels: a width is maxX - minX + 1.
  struct Blob {
    int count = 0;
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9, sumX = 0, sumY = 0;
    void Add(int x, int y) {
      ++count;
      minX = std::min<double>(minX, x), maxX = std::max<double>(maxX, x);
      minY = std::min<double>(minY, y), maxY = std::max<double>(maxY, y);
      sumX += x, sumY += y;
    }
  };
  // Pixels of the icon's red and of dark text within `radius` of the screen
  // point (x, y downwards), in screen coordinates.
  void Look(const std::vector<std::uint8_t>& px, double sx, double sy, int radius, Blob& red,
            Blob& dark) const {
    for (int y = static_cast<int>(sy) - radius; y <= static_cast<int>(sy) + radius; ++y) {
      for (int x = static_cast<int>(sx) - radius; x <= static_cast<int>(sx) + radius; ++x) {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height) continue;
        // Turns the row over, as the pixels are stored bottom-up: in a frame 900 high, screen row
        // 0 is row 899 of `px`.
        const std::uint8_t* p = &px[(static_cast<std::size_t>(m_height - 1 - y) * m_width + x) * 4];
        if (p[0] > 200 && p[1] < 60 && p[2] < 60) red.Add(x, y);
        // The alpha test keeps cleared, transparent black pixels from counting as text.
        if (p[0] < 90 && p[1] < 90 && p[2] < 90 && p[3] > 200) dark.Add(x, y);
      }
    }
  }

  CGridIndoorLayer* m_indoor = nullptr;
  CPoiMarkLayer* m_poi = nullptr;
  CPoiIndoorMarkLayer* m_layer = nullptr;
  std::vector<int> m_created;
};

TEST(PoiIndoorComponent, TheFactoryAnswersOnlyItsInterface) {
  // Starts non-null, so the null found below must have been written by the refusing call.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(static_cast<VHRESULT>(0x80004001),
            IVBasemappoiIndoorFactory::CreateInstance(
                CVString("korva_map_vbaseindoorlayer_control"), &out));
  EXPECT_EQ(nullptr, out);
  ASSERT_EQ(V_S_OK,
            IVBasemappoiIndoorFactory::CreateInstance(CVString(kIndoorPoiLayerInterface), &out));
  // The void pointer has to go back to CBaseLayer first; dynamic_cast needs a class type to reach
  // the two interfaces from.
  auto* layer = static_cast<CBaseLayer*>(out);
  EXPECT_NE(nullptr, dynamic_cast<IVBasemapPoiIndoorLayerInterface*>(layer));
  EXPECT_NE(nullptr, dynamic_cast<IVPoiMarkExtension*>(layer));
  EXPECT_EQ(1, layer->m_shown);
  EXPECT_EQ(0, layer->Req(CMapStatus()));
  // The factory hands over one reference, hence 2 here. The second Release below gives up the last
  // one, and `layer` must not be used after it.
  EXPECT_EQ(2, layer->AddRef());
  EXPECT_EQ(1, layer->Release());
  EXPECT_EQ(0, layer->Release());
  const LayerTagInfo* info = FindLayerTag(CVString("poiindoormarklayer"));
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(&IVBasemappoiIndoorFactory::CreateInstance, info->factory);
  EXPECT_STREQ(kIndoorPoiLayerComponent, info->component);
}

TEST_F(PoiIndoorServed, LabelsAreDrawnUprightAtTheirPointsFlatRotatedAndTilted) {
  ASSERT_NO_FATAL_FAILURE(MakeControl());
  struct View {
    const char* what;
    float overlook, rotation;
  };
  for (const View& v : {View{"flat", 0, 0}, View{"rotated", 0, 30}, View{"tilted", -30, 30}}) {
    SCOPED_TRACE(v.what);
    ASSERT_NO_FATAL_FAILURE(ShowCentre(kLevel, v.overlook, v.rotation));
    // Counts are kept per view. The exact total is checked only for the flat one, which comes
    // first and finds no textures made yet.
    m_created.clear();
    ASSERT_TRUE(LoadLabels());
    for (int created : m_created) EXPECT_LE(created, 6);
    if (v.overlook == 0 && v.rotation == 0) {
      // The first load: a frame made six textures and left the rest to the
      // next.
      EXPECT_NE(m_created.end(), std::find(m_created.begin(), m_created.end(), 6));
      // With at most six a frame, the 11 textures take at least two frames, for example 6 and then
      // 5. The icon shared by several labels counts once.
      int total = 0;
      for (int created : m_created) total += created;
      EXPECT_EQ(kTextures, total);
    }
    // One more frame, nothing left to make, then the pixels.
    Frame();
    EXPECT_EQ(0, m_layer->TexturesCreated());
    const std::vector<std::uint8_t> px = ReadFrame();
    Save(std::string("poi_indoor_") + v.what + ".png");
    for (const LabelSpec& s : kLabels) {
      SCOPED_TRACE(s.name);
      const sPOIMark* mark = Mark(s);
      ASSERT_NE(nullptr, mark);
      const _korva_vi::_VDPoint at = Screen(*mark);
      Blob red, dark;
      Look(px, at.x, at.y, 70, red, dark);
      if (s.style == P::kTextOnly) {
        EXPECT_EQ(0, red.count);
        ASSERT_GT(dark.count, 0);
        // The 1 makes up for inclusive bounds: pixels 10 to 19 cover 10 up to 20, and (10 + 19 +
        // 1) / 2 gives their middle, 15.
        EXPECT_NEAR(at.x, (dark.minX + dark.maxX + 1) / 2, 3);
        EXPECT_NEAR(at.y, (dark.minY + dark.maxY + 1) / 2, 3);
        continue;
      }
      // The icon: 20 x 20 red, upright, centred on the point.
      ASSERT_GT(red.count, 0);
      EXPECT_NEAR(at.x, (red.minX + red.maxX + 1) / 2, 1.0);
      EXPECT_NEAR(at.y, (red.minY + red.maxY + 1) / 2, 1.0);
      // Upright: a square turned by 30 degrees would fill about half its box.
      const double w = red.maxX - red.minX + 1, h = red.maxY - red.minY + 1;
      // In numbers: turned by 30 degrees, a 20 pixel square has a box 27.3 pixels wide and fills
      // 400 of its 746 pixels, about 0.54.
      EXPECT_GE(red.count, 0.95 * w * h) << w << " x " << h;
      EXPECT_NEAR(w, h, 1.0);
      if (s.name[0] == '\0') {
        EXPECT_EQ(0, dark.count);
        continue;
      }
      ASSERT_GT(dark.count, 0);
      // The mean offset of the text from the point serves only the failure message further down.
      const double dx = dark.sumX / dark.count - at.x;
      const double dy = dark.sumY / dark.count - at.y;
      // Checks the picture against the direction stored in the mark; y grows downwards, so text
      // below the icon has the larger y. The comparison after the switch then holds the mark to
      // the direction the tile asked for.
      switch (mark->position) {
        case POI_POS_BELOW: EXPECT_GT(dark.minY, red.maxY); break;
        case POI_POS_RIGHT: EXPECT_GT(dark.minX, red.maxX); break;
        case POI_POS_ABOVE: EXPECT_LT(dark.maxY, red.minY); break;
        case POI_POS_LEFT: EXPECT_LT(dark.maxX, red.minX); break;
        default: ADD_FAILURE() << "direction " << mark->position;
      }
      EXPECT_EQ(s.placement, mark->position) << dx << ", " << dy;
    }
  }
}

TEST_F(PoiIndoorServed, AZoomShowsNothingUntilThePlacementForTheNewLevelArrives) {
  ASSERT_NO_FATAL_FAILURE(MakeControl());
  ASSERT_NO_FATAL_FAILURE(ShowCentre());
  ASSERT_TRUE(LoadLabels());
  ASSERT_NO_FATAL_FAILURE(ShowCentre(20.0f));
  Frame();
  Frame();
  // Only frames have run since the zoom, no pass, so the old placement is still in the buffer; the
  // frame must leave it undrawn rather than show it at the wrong level.
  EXPECT_EQ(kLevel, m_layer->Buffer(DATA_CONTROL_SHOW).m_level);
  Blob red, dark;
  // A radius of 299 around the middle of a 900 pixel view covers pixels 151 to 749.
  Look(ReadFrame(), m_width / 2.0, m_height / 2.0, 299, red, dark);
  EXPECT_EQ(0, red.count);
  EXPECT_EQ(0, dark.count);
  // Any label will do here, as the view at the new level need not hold all eleven.
  ASSERT_TRUE(LoadLabels(false));
  EXPECT_EQ(20, m_layer->Buffer(DATA_CONTROL_SHOW).m_level);
  Blob red20, dark20;
  Look(ReadFrame(), m_width / 2.0, m_height / 2.0, 299, red20, dark20);
  EXPECT_GT(red20.count, 0);
}

TEST_F(PoiIndoorServed, TapsAnswerTheLabelWithItsUidTextAndPoint) {
  ASSERT_NO_FATAL_FAILURE(MakeControl());
  ASSERT_NO_FATAL_FAILURE(ShowCentre());
  ASSERT_TRUE(LoadLabels());
  Frame();
  // Taps the pixel of the label's own point, cut to whole pixels, and returns the number of
  // objects found. A missing mark is reported and counts as 0, so the cases below that expect 0
  // still fail if the label has gone.
  auto tap = [&](const LabelSpec& s, LayerHandle handle, CVBundle& result) {
    const sPOIMark* mark = Mark(s);
    EXPECT_NE(nullptr, mark);
    if (mark == nullptr) return 0;
    const _korva_vi::_VDPoint at = Screen(*mark);
    return m_control->GetNearlyObjID(
        handle, _korva_vi::CVPoint(static_cast<int>(at.x), static_cast<int>(at.y)), result, 25);
  };
  for (const LabelSpec& s : kLabels) {
    if (s.name[0] == '\0') continue;
    SCOPED_TRACE(s.name);
    // Asked of this layer alone and of all layers together; both must give a single item, so no
    // other layer may add one at the same spot.
    for (LayerHandle handle : {Handle(), kAllLayers}) {
      CVBundle result;
      ASSERT_EQ(1, tap(s, handle, result));
      const auto* items = result.GetBundleArray(CVString("dataset"));
      ASSERT_NE(nullptr, items);
      ASSERT_EQ(1, items->GetSize());
      const CVBundle& item = (*items)[0];
      EXPECT_EQ(17, item.GetInt(CVString("ty")));
      EXPECT_EQ(25, item.GetInt(CVString("dis")));
      std::string uid;
      if (s.uid != 0) {
        char text[31] = {};
        // The low word goes first, then the high one: 0x0000000100000002 is encoded from 2 and 1.
        ASSERT_GT(_korva_vi::FcryptUidCodec_encode(text, 31, static_cast<unsigned>(s.uid),
                                                   static_cast<unsigned>(s.uid >> 32)),
                  0);
        uid = text;
      }
      EXPECT_EQ(uid, indoor_test::Narrow(item.GetString(CVString("ud"))));
      EXPECT_EQ(*item.GetString(CVString("tx")), Mark(s)->text);
      // The answer carries the label's own point, not the place that was tapped.
      _korva_vi::CComplexPt point(_korva_vi::_VPoint{Mark(s)->x, Mark(s)->y});
      CVString geo;
      ASSERT_GT(point.ComplexPtToJson(&geo), 0);
      EXPECT_EQ(geo, *item.GetString(CVString("geo")));
    }
  }
  // A label without a name, a hidden layer and a layer that takes no taps:
  // nothing.
  const LabelSpec& nameless = kLabels[4];
  CVBundle result;
  // The fifth entry has an icon on screen but no name. The index is fixed, so kLabels must keep
  // its order.
  EXPECT_EQ(0, tap(nameless, Handle(), result));
  m_layer->m_clickable = 0;
  EXPECT_EQ(0, tap(kLabels[0], Handle(), result));
  // Put back before the layer is hidden, so that each 0 has a single cause.
  m_layer->m_clickable = 1;
  m_control->ShowLayers(Handle(), 0);
  EXPECT_EQ(0, tap(kLabels[0], Handle(), result));
  m_control->ShowLayers(Handle(), 1);
  Frame();
  // Answers again once both switches are back, which shows that the zeros came from them and not
  // from a lost label.
  EXPECT_EQ(1, tap(kLabels[0], Handle(), result));
}

TEST_F(PoiIndoorServed, ClearingReleasesEveryTextureAndRunsANewPlacement) {
  ASSERT_NO_FATAL_FAILURE(MakeControl());
  ASSERT_NO_FATAL_FAILURE(ShowCentre());
  ASSERT_TRUE(LoadLabels());
  // Sums references, not textures: an icon shared by several labels adds one for each.
  auto refs = [&] {
    int total = 0;
    for (const auto& [name, count] : m_layer->GroupCounts(CBaseLayer::ResourceGroup::kImages)) {
      total += count;
    }
    return total;
  };
  EXPECT_GT(refs(), 0);
  // Reset first, so that the request found below can only come from ClearLayer.
  m_poi->m_loadState = 0;
  m_control->ClearLayer(Handle());
  // Checked before any frame or pass, so the references have to be gone when ClearLayer returns.
  EXPECT_EQ(0, refs());
  EXPECT_EQ(CBaseLayer::kLoadRequested, m_poi->m_loadState.load()) << "(0xFF09, 11) reloads it";
  EXPECT_TRUE(m_layer->Buffer(DATA_CONTROL_SHOW).POIs().empty());
  ASSERT_TRUE(LoadLabels());
  EXPECT_GT(refs(), 0);
}

}  // namespace
}  // namespace _korva_framework

// The tile draw object's buffer names, tile images and release, and the tile
// draw list: counts, empty tiles, destruction, and every name a tile's
// builders registered given back when its list is destroyed.
#include "engine/render/GridDrawObj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/base/CVMem.h"
#include "engine/gfx/tests/gl_test_support.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBGeoImage.h"
#include "engine/render/GridDrawLayerMan.h"
#include "engine/render/tests/grid_draw_fixture.h"

namespace _korva_framework {
namespace {

using namespace grid_test;
using Group = CBaseLayer::ResourceGroup;
using _korva_vi::CQVDBGeoImage;
using _korva_vi::Narrow;
using _korva_vi::tagMapDisIconStyle;

// FormatVBOKey gives one object three names that share a head and differ in the suffix F3, Tex or
// S3. The index is the fourth field of the head, so objects with different indexes never share a
// buffer name: index 3 gives 17_-1_18_3, index 0 gives 17_16_18_0.
TEST(GridDrawObjNames, BufferNamesComeFromTheKeyAndTheLayerIndex) {
  struct Case {
    const char* name;
    int requestLevel;
    const char* building;
    const char* floor;
    int index;
    const char* head;  // without the suffix
  } cases[] = {
      {"requested level unset", 255, "", "", 3, "17_-1_18_3_1_1000_2000_3000_2000_"},
      {"requested level set", 16, "", "", 0, "17_16_18_0_1_1000_2000_3000_2000_"},
      {"building without floor", 255, "12345678901234567890", "", 1,
       "17_-1_18_1_1_1000_2000_3000_2000_"},
      {"floor without building", 255, "", "F1", 1, "17_-1_18_1_1_1000_2000_3000_2000_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CQVDBID key = Key(18, 17);
    // The level is narrowed to 8 bits and 255 stands for unset, which the name prints as -1; a set
    // level such as 16 is printed as it is.
    key.requestLevel = static_cast<std::uint8_t>(c.requestLevel);
    key.buildingId = CVString(c.building);
    key.floorId = CVString(c.floor);
    GridDrawObj obj;
    // Building and floor count only as a pair: the two rows that set just one of them expect a
    // name with no trace of it.
    obj.FormatVBOKey(&key, c.index);
    EXPECT_EQ(std::string(c.head) + "F3", Narrow(obj.vboKeyF3));
    EXPECT_EQ(std::string(c.head) + "Tex", Narrow(obj.vboKeyTex));
    EXPECT_EQ(std::string(c.head) + "S3", Narrow(obj.vboKeyS3));
  }
  // With both ids set, building and then floor follow the suffix, not the head, so the same tile
  // and index on another floor gets other names.
  CQVDBID indoor = Key(18, 17);
  indoor.buildingId = CVString("12345678901234567890");
  indoor.floorId = CVString("F2");
  GridDrawObj obj;
  obj.FormatVBOKey(&indoor, 2);
  EXPECT_EQ("17_-1_18_2_1_1000_2000_3000_2000_F312345678901234567890F2", Narrow(obj.vboKeyF3));
  EXPECT_EQ("17_-1_18_2_1_1000_2000_3000_2000_Tex12345678901234567890F2", Narrow(obj.vboKeyTex));
  GridDrawObj none;
  // A null key is accepted and leaves the names empty, the state in which release has no buffer to
  // give back.
  none.FormatVBOKey(nullptr, 0);
  EXPECT_TRUE(none.vboKeyF3.IsEmpty());
}

// An image object with w x h pixels of `bits`, each byte numbered.
CQVDBGeoImage Image(unsigned w, unsigned h, unsigned bits, unsigned bytes = 0) {
  CQVDBGeoImage image;
  // A byte count of 0 means the size the dimensions imply, so 300 x 200 at 32 bits gives 240000;
  // any other value lets a case claim more pixels than it supplies.
  if (bytes == 0) bytes = w * h * (bits / 8);
  auto* pixels = static_cast<char*>(_korva_vi::CVMem::Allocate(bytes, __FILE__, __LINE__));
  // The pattern makes neighbouring rows differ, so a row copied to the wrong place shows: in a 300
  // wide, 32 bit image row 0 starts with 1 and row 1, at byte 1200, with 209 (8401 modulo 256).
  for (unsigned i = 0; i < bytes; ++i) pixels[i] = static_cast<char>(i * 7 + 1);
  image.SetData(pixels, bytes, w, h, bits);
  image.imageWord1 = 11;
  image.imageWord2 = 22;
  return image;
}

using GridImageTest = GridDrawTest;

// Each side is rounded up to a power of two on its own, 300 to 512 and 200 to 256, and the image
// keeps its true size beside the texture size.
TEST_F(GridImageTest, ImagesGetPowerOfTwoTexturesWithTheirRowsAtTheRowStarts) {
  GeoLayer geo(_korva_vi::QVDB_LAYER_IMAGES);
  const CQVDBGeoImage source = Image(300, 200, 32);
  geo.layer.Add(source.type, 1, &source);
  CQVDBGeoImage empty;
  geo.layer.Add(empty.type, 1, &empty);  // no pixels: skipped
  const CQVDBID key = Key();
  auto obj = Obj(_korva_vi::QVDB_LAYER_IMAGES);
  obj->CalculateGridImage(&key, geo.get(), 18);
  ASSERT_EQ(1u, obj->images.size());
  const tagGridImage& image = *obj->images[0];
  EXPECT_EQ(300, image.imageWidth);
  EXPECT_EQ(200, image.imageHeight);
  EXPECT_EQ(512, image.textureWidth);
  EXPECT_EQ(256, image.textureHeight);
  EXPECT_EQ(32, image.pixelSize);
  EXPECT_EQ(11, image.placement[0]);
  EXPECT_EQ(22, image.placement[1]);
  ASSERT_EQ(512u * 256 * 4, image.pixels.size());
  // First, second and last row are compared because the strides differ: a source row is 1200 bytes
  // and a texture row 2048, so row 199 moves from byte 238800 to byte 407552. A single block copy
  // would get only row 0 right.
  for (int row : {0, 1, 199}) {
    EXPECT_EQ(
        0, std::memcmp(image.pixels.data() + row * 512 * 4, source.pixels + row * 300 * 4, 300 * 4))
        << "row " << row;
    // Column 300 is the first one right of the image, and its zero shows that the copy stopped at
    // the end of the source row.
    EXPECT_EQ(0, image.pixels[(row * 512 + 300) * 4]) << "after row " << row;
  }
  EXPECT_EQ(0, image.pixels[200 * 512 * 4]) << "rows past the image stay as allocated";
  EXPECT_EQ("18_1_1000_2000_3000_2000", Narrow(image.name));
  EXPECT_EQ(1, layer.ImageCount("18_1_1000_2000_3000_2000"));
  obj.reset();
  // ImageCount answers -1 for a name the group does not hold, so 0 means the entry is still there
  // with no references left.
  EXPECT_EQ(0, layer.ImageCount("18_1_1000_2000_3000_2000"));
}

// The name depends on the tile alone, so the count rises once per image, while each record keeps
// its own texture size.
TEST_F(GridImageTest, ImagesOfOneTileShareTheirNameAndKeepTheirRecords) {
  GeoLayer geo(_korva_vi::QVDB_LAYER_IMAGES);
  const CQVDBGeoImage a = Image(16, 16, 32), b = Image(8, 8, 32);
  geo.layer.Add(a.type, 1, &a);
  geo.layer.Add(b.type, 1, &b);
  const CQVDBID key = Key();
  auto obj = Obj();
  obj->CalculateGridImage(&key, geo.get(), 18);
  ASSERT_EQ(2u, obj->images.size());
  EXPECT_EQ(16, obj->images[0]->textureWidth);
  EXPECT_EQ(8, obj->images[1]->textureWidth);
  EXPECT_EQ(2, layer.ImageCount("18_1_1000_2000_3000_2000"));

  // A name the layer already holds gains one more reference.
  auto second = Obj();
  second->CalculateGridImage(&key, geo.get(), 18);
  EXPECT_EQ(4, layer.ImageCount("18_1_1000_2000_3000_2000"));
  // ReleaseData gives back one reference for each image record, taking the count from 4 to 2, and
  // leaves those of the second object alone.
  obj->ReleaseData();
  EXPECT_TRUE(obj->images.empty());
  EXPECT_EQ(2, layer.ImageCount("18_1_1000_2000_3000_2000"));
  second.reset();
  EXPECT_EQ(0, layer.ImageCount("18_1_1000_2000_3000_2000"));
}

// A refused image still gets a record and a registered name, only with texture width 0 and no
// pixels.
TEST_F(GridImageTest, ImagesATileCannotHoldAreKeptWithoutPixels) {
  struct Case {
    const char* name;
    unsigned w, h, bits, bytes;
    // Zero marks a refused image. 4096 is still accepted while 4097 is not, 3 x 3 at 16 bits
    // rounds up to 4, and 4 x 4 at 32 bits needs 64 bytes, so 63 is one too few.
    int textureWidth;
  } cases[] = {
      {"wider than 4096", 4097, 1, 32, 0, 0},
      {"higher than 4096", 1, 4097, 32, 0, 0},
      {"8 bits", 4, 4, 8, 0, 0},
      {"fewer bytes than claimed", 4, 4, 32, 63, 0},
      {"16 bits", 3, 3, 16, 0, 4},
      {"24 bits", 4096, 1, 24, 0, 4096},
  };
  const CQVDBID key = Key();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeoLayer geo(_korva_vi::QVDB_LAYER_IMAGES);
    const CQVDBGeoImage image = Image(c.w, c.h, c.bits, c.bytes);
    geo.layer.Add(image.type, 1, &image);
    auto obj = Obj();
    obj->CalculateGridImage(&key, geo.get(), 18);
    ASSERT_EQ(1u, obj->images.size());
    EXPECT_EQ(c.textureWidth, obj->images[0]->textureWidth);
    EXPECT_EQ(c.textureWidth == 0, obj->images[0]->pixels.empty());
    // The reference is taken even for a refused image, so code that releases one per record stays
    // balanced.
    EXPECT_EQ(1, layer.ImageCount("18_1_1000_2000_3000_2000"));
  }
}

// Buffer names are registered by the drawing layer on the GL thread; the
// object gives back only the names it was given.
using GridBufferNamesTest = GridGLTest;

TEST_F(GridBufferNamesTest, ReleaseGivesBackOnlyTheBufferNamesThatWereSet) {
  const CQVDBID key = Key();
  const float bytes[3] = {1, 2, 3};
  auto named = Obj();
  named->FormatVBOKey(&key, 0);
  ASSERT_NE(0u, layer.AddVBOToGroup(named->vboKeyF3, bytes, sizeof bytes));
  ASSERT_NE(0u, layer.AddVBOToGroup(named->vboKeyTex, bytes, sizeof bytes));
  // The second registration raises the Tex count to 2. The object gives back one reference per
  // name, so 1 must remain below, while F3 goes from 1 to 0.
  ASSERT_NE(0u, layer.AddVBOToGroup(named->vboKeyTex, bytes, sizeof bytes));
  const auto before = layer.Counts(Group::kBuffers);

  auto unnamed = Obj();
  // Releasing and then destroying runs the release path twice on an object whose names were never
  // formatted.
  unnamed->ReleaseData();
  unnamed.reset();
  EXPECT_EQ(before, layer.Counts(Group::kBuffers)) << "no names, no change";

  named.reset();
  const auto after = layer.Counts(Group::kBuffers);
  // The lookup with at() throws on a missing name, so the entry must outlive its last reference.
  EXPECT_EQ(0, after.at("18_-1_18_0_1_1000_2000_3000_2000_F3"));
  EXPECT_EQ(1, after.at("18_-1_18_0_1_1000_2000_3000_2000_Tex"));
  layer.ReleaseImageRes();
}

// --- Tile draw list ---

class CountingDrawObj : public CDrawObj {
 public:
  // The counter belongs to the test and must outlive the object, whose destructor writes to it.
  explicit CountingDrawObj(int* destroyed) : m_destroyed(destroyed) {}
  ~CountingDrawObj() override { ++*m_destroyed; }
  void Draw(const CMapStatus&) override {}

 private:
  int* m_destroyed;
};

TEST(GridDrawLayerManTest, StartsEmptyAndCountsTheBuffersThatShowIt) {
  GridDrawLayerMan list;
  EXPECT_EQ(0, list.GetRef());
  // IsEmpty reports a flag and not the vectors: a new list holds no objects and still answers 0.
  EXPECT_EQ(0, list.IsEmpty());
  EXPECT_EQ(0.0f, list.fade);
  EXPECT_TRUE(list.drawObjs.empty());
  EXPECT_TRUE(list.sceneObjs.empty());
  EXPECT_EQ(CQVDBID(), list.id);

  // Pooled and shown by one buffer, then that buffer is recycled: the pool
  // still holds the list, at count 0.
  std::vector<std::unique_ptr<GridDrawLayerMan>> pool;
  pool.push_back(std::make_unique<GridDrawLayerMan>());
  GridDrawLayerMan* shown = pool.back().get();
  shown->IncreaseRef();
  EXPECT_EQ(1, shown->GetRef());
  shown->DecreaseRef();
  EXPECT_EQ(0, shown->GetRef());
  shown->DecreaseRef();
  EXPECT_EQ(0, shown->GetRef()) << "never below 0";
  EXPECT_EQ(shown, pool.back().get());
}

TEST(GridDrawLayerManTest, ReleaseAndDestructionDestroyEveryObjectOnce) {
  int destroyed = 0;
  auto list = std::make_unique<GridDrawLayerMan>();
  for (int i = 0; i < 3; ++i)
    list->sceneObjs.push_back(std::make_unique<CountingDrawObj>(&destroyed));
  list->drawObjs.push_back(std::make_unique<GridDrawObj>());
  // ReleaseData empties both vectors but leaves the list usable, which the push after it relies
  // on.
  EXPECT_EQ(0, list->ReleaseData());
  EXPECT_EQ(3, destroyed);
  EXPECT_TRUE(list->sceneObjs.empty());
  EXPECT_TRUE(list->drawObjs.empty());
  list->sceneObjs.push_back(std::make_unique<CountingDrawObj>(&destroyed));
  list.reset();
  // Three objects went with ReleaseData and one with the destructor; a higher count would mean
  // that an object was destroyed twice.
  EXPECT_EQ(4, destroyed);
}

TEST(GridDrawLayerManTest, DrawObjectBaseKeepsWhatInitGives) {
  int destroyed = 0;
  CountingDrawObj obj(&destroyed);
  EXPECT_EQ(0.0f, obj.GetDepth());
  EXPECT_EQ(-1, obj.GetKind());
  EXPECT_EQ(nullptr, obj.GetLayer());
  GridTestLayer layer;
  const CQVDBID key = Key();
  obj.Init(key, &layer, 12.5f, _korva_vi::QVDB_LAYER_ARCS);
  // The class does not override Calculate, so this runs the inherited one with a null geo layer,
  // and the values from Init must survive it.
  obj.Calculate(&key, nullptr, 18, MAPSTYLE_NORMAL, _korva_vi::MAPSCENE_NORMAL);
  EXPECT_EQ(key, obj.GetID());
  EXPECT_EQ(&layer, obj.GetLayer());
  EXPECT_EQ(12.5f, obj.GetDepth());
  EXPECT_EQ(4, obj.GetKind());
}

using TileDrawListTest = GridBufferNamesTest;

// An empty tile yields a real list and not null: it carries the tile's id and a fade of 1, unlike
// a new list's 0, and only the flag tells that there is nothing to draw.
TEST_F(TileDrawListTest, AnEntityWithoutGeoLayersGivesAnEmptyTile) {
  _korva_vi::CQVDBEntiy entity;
  entity.SetID(Key());
  auto list = BuildTileDrawList(entity, &layer, {});
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(1, list->IsEmpty());
  EXPECT_TRUE(list->drawObjs.empty());
  EXPECT_EQ(Key(), list->id);
  EXPECT_EQ(1.0f, list->fade);
  EXPECT_EQ(0, list->GetRef());

  // A stored tile without data says so in its entity.
  entity.presence = 1;
  GeoLayer lines(_korva_vi::QVDB_LAYER_ARCS);
  lines.Line(ids::kPlain, {{0, 0, 0}, {100, 0, 0}});
  entity.Add(lines.layer);
  EXPECT_EQ(1, BuildTileDrawList(entity, &layer, {})->IsEmpty());
}

// Build a dense tile's list the way the layers do, register its buffers as a
// drawing layer would, destroy it: every count is back where it was.
TEST_F(TileDrawListTest, DestroyingATilesListGivesBackEveryNameItsBuildersRegistered) {
  const DenseTile tile(6);
  _korva_vi::CQVDBEntiy entity;
  ASSERT_TRUE(tile.Decode(entity));
  ASSERT_GE(entity.GetSize(), 3);
  // Something registered before the tile, under a name the tile uses too.
  tagMapDisIconStyle probe;
  probe.name = CVString("road.png");
  ASSERT_NE(nullptr,
            layer.AddTextrueToGroup(probe.name, &probe, nullptr, _korva_vi::MAPSCENE_NONE));
  // Taken after the probe is registered, so the baseline holds a reference that destroying the
  // list must not give back.
  const auto imagesBefore = layer.Counts(Group::kImages);

  // Both rounds use the same layer and baseline, so a reference left over from the first would
  // also show in the second.
  for (bool vbo : {true, false}) {
    SCOPED_TRACE(vbo ? "vertex buffers" : "arrays");
    TileDrawOptions options;
    options.vertexBuffers = vbo;
    auto list = BuildTileDrawList(entity, &layer, options);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(0, list->IsEmpty());
    ASSERT_GE(list->drawObjs.size(), 3u) << "lines, areas and buildings";
    int passes = 0;
    for (const auto& obj : list->drawObjs) {
      passes +=
          obj->lineBodyPasses.GetSize() + obj->housePasses.GetSize() + obj->surfacePasses.GetSize();
      if (!vbo) continue;
      const GridLineArrays& set0 = obj->LineSet(0);
      // An object without line vertices, such as one that has only fills, has nothing to upload
      // here.
      if (set0.vertices.GetSize() == 0) continue;
      // The size is in bytes: 12 for each vertex of three floats.
      ASSERT_NE(0u, layer.AddVBOToGroup(obj->vboKeyF3, set0.vertices.GetData(),
                                        set0.vertices.GetSize() * 12));
      ASSERT_NE(0u, layer.AddVBOToGroup(obj->vboKeyTex, set0.texCoords.GetData(),
                                        set0.texCoords.GetSize() * 4));
    }
    EXPECT_GT(passes, 0);
    // Without this check the comparison after the reset would also pass if the builders had
    // registered nothing.
    EXPECT_NE(imagesBefore, layer.Counts(Group::kImages)) << "arrow and body textures held";
    list.reset();
    for (const auto& [name, count] : layer.Counts(Group::kImages)) {
      const auto it = imagesBefore.find(name);
      // Released names stay in the group, so one the baseline lacks must stand at 0 and one it has
      // at its old count.
      EXPECT_EQ(it == imagesBefore.end() ? 0 : it->second, count) << name;
    }
    for (const auto& [name, count] : layer.Counts(Group::kBuffers)) EXPECT_EQ(0, count) << name;
  }
  layer.ReleaseImageRes();
}

}  // namespace
}  // namespace _korva_framework

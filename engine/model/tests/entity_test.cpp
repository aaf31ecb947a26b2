/*
 * Checks how CQVDBEntiy turns a whole map tile into layers, sets and objects, from both a binary
 * form with an offset table and a block form of nested messages read through a CQVMDPBContex
 * cursor. Read returns the number of bytes taken, equal to the tile size on success, and 0 when
 * the tile is refused. Ordinary tiles come from the datagen encoders, while the small Tile builder
 * makes odd or broken layouts. A new Read replaces what the entity held, so tests reuse one
 * entity, and pointers into it must not outlive the next Read or Release.
 */
#include "engine/model/CQVDBEntiy.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/tests/allocation_watch.h"
#include "engine/base/vtime.h"
#include "engine/model/CQVDBEntiySet.h"
#include "engine/model/CQVDBGeoBArcLable.h"
#include "engine/model/CQVDBGeoMArcLable.h"
#include "engine/model/CQVDBGeoMPoint.h"
#include "engine/model/CQVMDPBContex.h"
#include "engine/model/tests/geo_test_support.h"
#include "engine/model/tests/model_test_support.h"
#include "tools/datagen/features.h"

namespace dg = korva::datagen::pb;
namespace datagen = korva::datagen;
using namespace _korva_vi;
using model_test::Ascii;
using model_test::Bytes;
using model_test::Chars;
using model_test::KeyOf;
using model_test::Size;

namespace {

// One tile's worth of features: a named point, a road with its label, an area.
struct City {
  // Places the features at fractions of the tile's width w from its lower left corner, so they
  // move with the key's bounds. The same w scales the vertical offsets, which relies on the tile
  // being at least 0.55 of its width tall.
  City() {
    key = *datagen::vector_key_at(15, 12'000'000, 4'000'000);
    const double l = static_cast<double>(key.bound.left), b = static_cast<double>(key.bound.bottom);
    const double w = static_cast<double>(key.bound.right - key.bound.left);
    features.point(101, {l + w * 0.3, b + w * 0.3}, "Museum", 5);
    // Index 0 is the point because it was the first feature added; adding another feature before
    // it would put this placement on the wrong one.
    features[0].placement = 2;
    // The road has to exist before its label, since road_label takes the index returned here.
    const std::size_t road = features.line(
        201, {{l + w * 0.1, b + w * 0.5}, {l + w * 0.5, b + w * 0.55}, {l + w * 0.9, b + w * 0.5}});
    features.road_label(301, road, "Main Street", 3);
    features.area(
        401, {{l + w * 0.6, b + w * 0.1}, {l + w * 0.8, b + w * 0.1}, {l + w * 0.8, b + w * 0.3}});
  }
  datagen::FeatureSet features;
  datagen::TileKey key;
};

// Counts layers by type whether or not they hold sets, so an empty layer also adds 1.
int CountType(CQVDBEntiy& e, int type) {
  int n = 0;
  for (int i = 0; i < e.GetSize(); ++i) n += e.layers[i]->type == type;
  return n;
}

// Passes over empty layers of the wanted type, so sets[0] exists when it is taken. The result
// still belongs to the entity; nullptr means no layer of that type has a set.
CQVDBGeoObjSet* FirstSet(CQVDBEntiy& e, int layerType) {
  for (int i = 0; i < e.GetSize(); ++i) {
    if (e.layers[i]->type == layerType && e.layers[i]->GetSize() > 0) return e.layers[i]->sets[0];
  }
  return nullptr;
}

// Binary tile builder: layer records, set entries, set data.
struct Tile {
  struct Set {
    std::int32_t style;
    Bytes data;
  };
  std::vector<std::pair<std::uint16_t, std::uint8_t>> layers;
  std::vector<Set> sets;
  // Writes a count byte, 3 bytes per layer, 8 bytes per set entry (style, then offset), then the
  // set data. Nothing checks that the layers' set counts add up to sets.size(), which lets tests
  // build tables that disagree.
  Bytes Encode() const {
    Bytes out{static_cast<std::uint8_t>(layers.size())};
    for (auto [count, type] : layers) {
      datagen::append_le16(out, count);
      out.push_back(type);
    }
    // Offsets count from the start of the tile, so the first set's data begins after the whole
    // table. With one layer and three sets that is 1 + 3 + 24 = 28. An entry holds no length: a
    // set ends where the next begins, and an empty set shares its offset with the next one.
    std::uint32_t at = static_cast<std::uint32_t>(out.size() + 8 * sets.size());
    for (const Set& s : sets) {
      datagen::append_le32(out, static_cast<std::uint32_t>(s.style));
      datagen::append_le32(out, at);
      at += static_cast<std::uint32_t>(s.data.size());
    }
    for (const Set& s : sets) datagen::append(out, s.data);
    return out;
  }
};

// Encodes one set's data: a 16-bit object count, a 16-bit size for each object, then the records
// back to back. A set holding just kLine takes 2 + 2 + 9 = 13 bytes.
Bytes PointSet(std::initializer_list<Bytes> records) {
  Bytes out;
  datagen::append_le16(out, static_cast<std::uint16_t>(records.size()));
  for (const Bytes& r : records) datagen::append_le16(out, static_cast<std::uint16_t>(r.size()));
  for (const Bytes& r : records) datagen::append(out, r);
  return out;
}

// A line record of nine bytes: a mask byte, then the points (1, 2) and (3, 4) as little-endian
// 16-bit pairs.
const Bytes kLine = {0xFF, 1, 0, 2, 0, 3, 0, 4, 0};

}  // namespace

TEST(Entity, ReadsDatagenTilesInBothFormsAlike) {
  City city;
  CQVDBID key = KeyOf(city.key);
  const Bytes binary = datagen::binary_tile(city.features, city.key);
  CQVDBEntiy fromBinary;
  fromBinary.SetID(key);
  ASSERT_EQ(fromBinary.Read(Chars(binary), Size(binary), 1000), Size(binary));
  // The four sums cover the whole entity only if no layer has a type other than 3, 4, 5 or 7.
  EXPECT_EQ(CountType(fromBinary, 3) + CountType(fromBinary, 4) + CountType(fromBinary, 5) +
                CountType(fromBinary, 7),
            fromBinary.GetSize());
  CQVDBGeoObjSet* labels = FirstSet(fromBinary, 5);
  ASSERT_NE(labels, nullptr);
  ASSERT_EQ(labels->objects.GetSize(), 1);
  auto* roadLabel = static_cast<CQVDBGeoBArcLable*>(labels->objects[0]);
  EXPECT_GE(roadLabel->parts.GetSize(), 1);  // its line built from a record elsewhere in the tile
  // The references are gone once they have been turned into parts, so a null here shows that the
  // entity's Read also attached the label.
  EXPECT_EQ(roadLabel->refs, nullptr);
  EXPECT_EQ(model_test::Units(roadLabel->name, 23), "Main Street");
  CQVDBGeoObjSet* points = FirstSet(fromBinary, 3);
  ASSERT_NE(points, nullptr);
  ASSERT_EQ(points->objects.GetSize(), 1);
  EXPECT_EQ(Ascii(static_cast<CQVDBGeoMPointLable*>(points->objects[0])->name), "Museum");
  EXPECT_EQ(static_cast<CQVDBGeoMPointLable*>(points->objects[0])->styleId, 101u);

  const Bytes block = datagen::block_unit(city.features, city.key).encode();
  CQVMDPBContex cursor;
  // The cursor gets the tile's bounds before the read, as the block's point is later compared with
  // the binary one in the same coordinates.
  cursor.SetBound(key.bound);
  CQVDBEntiy fromBlock;
  fromBlock.SetID(key);
  ASSERT_EQ(fromBlock.Read(cursor, Chars(block), Size(block), 0), Size(block));
  ASSERT_NE(FirstSet(fromBlock, 5), nullptr);
  auto* blockLabel = static_cast<CQVDBGeoBArcLable*>(FirstSet(fromBlock, 5)->objects[0]);
  EXPECT_EQ(blockLabel->parts.GetSize(), roadLabel->parts.GetSize());
  auto* blockPoint = static_cast<CQVDBGeoMPointLable*>(FirstSet(fromBlock, 3)->objects[0]);
  EXPECT_EQ(Ascii(blockPoint->name), "Museum");
  // The two encodings may round a coordinate differently, so x may differ by up to 1.
  EXPECT_NEAR(blockPoint->x, static_cast<CQVDBGeoMPointLable*>(points->objects[0])->x, 1);

  CVArray<CQVDBGeoLayer*> found;
  found.Add(nullptr);  // counts include what was there
  EXPECT_EQ(fromBlock.GetBacks(found), 1 + CountType(fromBlock, 4) + CountType(fromBlock, 7));
  // GetLabel appends to the same array and returns its full size, so the total is the null entry,
  // the layers from GetBacks, and the label layers of types 3 and 5.
  const int withLabels = fromBlock.GetLabel(found);
  EXPECT_EQ(withLabels, found.GetSize());
  EXPECT_EQ(withLabels, 1 + CountType(fromBlock, 4) + CountType(fromBlock, 7) +
                            CountType(fromBlock, 3) + CountType(fromBlock, 5));
  CQVDBGeoLayer* labelLayer = nullptr;
  EXPECT_EQ(fromBlock.GetLabel(3, labelLayer), 1);
  EXPECT_EQ(fromBlock.GetLabel(4, labelLayer), 0);
  // The type of the second argument picks the overload: a layer pointer above, a pointer to an
  // array of sets here.
  CQVDBGeoObjSet** labelSets = nullptr;
  EXPECT_EQ(fromBlock.GetLabel(5, labelSets), 1);
  ASSERT_NE(labelSets, nullptr);

  // Deep copies survive their source.
  CQVDBEntiy copy(fromBinary);
  // roadLabel and points refer to objects inside fromBinary, so they must not be used after this
  // call; the checks below go through the copy.
  fromBinary.Release();
  EXPECT_EQ(fromBinary.GetSize(), 0);
  EXPECT_EQ(fromBinary.GetID().bound.left, key.bound.left);  // the key stays
  ASSERT_NE(FirstSet(copy, 5), nullptr);
  EXPECT_GE(static_cast<CQVDBGeoBArcLable*>(FirstSet(copy, 5)->objects[0])->parts.GetSize(), 1);
}

TEST(Entity, BinaryTileLayoutCases) {
  CQVDBEntiy e;
  const Bytes noLayers = {0, 9, 9, 9};
  // A count byte of 0 ends the reading at once: the bytes after it are not examined, yet the whole
  // size is reported as taken.
  EXPECT_EQ(e.Read(Chars(noLayers), 4, 1000), 4u);
  EXPECT_EQ(e.GetSize(), 0);

  Tile empty;
  // 0x8005 has its top bit set and counts as no sets at all, not as 32773 or 5, so this tile needs
  // no set table and is 1 + 2 * 3 = 7 bytes long.
  empty.layers = {{0x8005, 4}, {0, 7}};
  Bytes bytes = empty.Encode();
  ASSERT_EQ(e.Read(Chars(bytes), Size(bytes), 1000), Size(bytes));
  ASSERT_EQ(e.GetSize(), 2);
  EXPECT_EQ(e.layers[0]->GetSize(), 0);
  EXPECT_EQ(e.layers[1]->type, 7);

  Tile sets;
  sets.layers = {{3, 4}};
  // Three forms of a set: no bytes at all, an object count of zero, and one line. The binary form
  // keeps all three, whereas the block form drops an empty set. Their offsets are 28, 28 and 30,
  // and the tile ends at 43.
  sets.sets = {{11, {}}, {12, {0, 0}}, {13, PointSet({kLine})}};
  bytes = sets.Encode();
  ASSERT_EQ(e.Read(Chars(bytes), Size(bytes), 1000), Size(bytes));
  ASSERT_EQ(e.layers[0]->GetSize(), 3);
  EXPECT_EQ(e.layers[0]->sets[0]->objects.GetSize(), 0);
  EXPECT_EQ(e.layers[0]->sets[1]->objects.GetSize(), 0);
  EXPECT_EQ(e.layers[0]->sets[2]->objects.GetSize(), 1);
  EXPECT_EQ(e.layers[0]->sets[2]->GetStyle(), 13u);

  struct Bad {
    const char* what;
    Bytes tile;
  };
  // Captures bytes by reference, so it must run while bytes still holds the three-set tile above.
  // Index 1 + 3 + 8 + 4 = 16 is the low byte of the second set's offset, which turns 28 into 255,
  // beyond the third set's 30. Index 27 is the high byte of the third set's offset, which puts it
  // far past the tile's 43 bytes.
  auto patched = [&](std::size_t at, std::uint8_t value) {
    Bytes b = bytes;
    b[at] = value;
    return b;
  };
  Tile oneByte;
  oneByte.layers = {{1, 4}};
  oneByte.sets = {{1, {7}}};
  Tile shortObject;
  shortObject.layers = {{1, 4}};
  Bytes cut = PointSet({kLine});
  // Byte 2 is the low byte of the first object size, after the two-byte object count.
  cut[2] = 8;  // recorded size one byte short
  shortObject.sets = {{1, cut}};
  Tile longObject;
  longObject.layers = {{1, 4}};
  // The line reader takes whole points and stops after 9 bytes, so the recorded size of 10 does
  // not match and the set is refused.
  Bytes extra = PointSet({Bytes{0xFF, 1, 0, 2, 0, 3, 0, 4, 0, 5}});
  longObject.sets = {{1, extra}};
  const Bad bad[] = {
      {"header past the end", Bytes{3, 1, 0}},
      {"range of one byte", oneByte.Encode()},
      {"end offset below its start", patched(1 + 3 + 8 + 4, 0xFF)},
      {"offset past N", patched(1 + 3 + 16 + 4 + 3, 0x7F)},
      {"object one byte short", shortObject.Encode()},
      {"object one byte long", longObject.Encode()},
  };
  for (const Bad& b : bad) {
    // A fresh entity with a marked id shows that a refused read leaves no layers behind and does
    // not touch the key.
    CQVDBEntiy r;
    r.id.level = 9;
    EXPECT_EQ(r.Read(Chars(b.tile), Size(b.tile), 1000), 0u) << b.what;
    EXPECT_EQ(r.GetSize(), 0) << b.what;
    EXPECT_EQ(r.id.level, 9) << b.what;
  }
  // An unsupported type refuses the whole binary tile even when its layer has no sets. The block
  // form differs: it skips a layer of type 6 and accepts type 15.
  for (int type : {0, 1, 2, 6, 10, 11, 14, 15, 200}) {
    Tile t;
    t.layers = {{0, static_cast<std::uint8_t>(type)}};
    const Bytes tb = t.Encode();
    EXPECT_EQ(e.Read(Chars(tb), Size(tb), 1000), 0u) << type;
  }
}

TEST(Entity, AHugeDeclaredSetTableIsRefusedBeforeAnySetIsMade) {
  Bytes tile{255};
  for (int i = 0; i < 255; ++i) {
    datagen::append_le16(tile, 32767);
    tile.push_back(4);
  }
  // 1 + 255 * 3 = 766, so the tile ends where its set table would begin. The table would need 255
  // * 32767 * 8 bytes, about 67 million.
  tile.resize(766, 0);
  if (!korva_test::AllocationWatch::Available()) {
    GTEST_SKIP() << "needs the sanitizer runtime's allocation hooks";
  }
  CQVDBEntiy e;
  std::size_t allocations = 0;
  {
    // The entity is made before the watch starts and the count is taken before it ends, so the
    // number covers little more than the read itself.
    korva_test::AllocationWatch watch;
    EXPECT_EQ(e.Read(Chars(tile), Size(tile), 1000), 0u);
    allocations = watch.count();
  }
  // Making the eight million sets the table declares would take as many allocations.
  EXPECT_LT(allocations, 1000u);
  EXPECT_EQ(e.GetSize(), 0);
}

TEST(Entity, BlockLayersTypesTimingAndPlacement) {
  const auto line = dg::GeoObjectMessage().road_line(dg::RoadLineMessage().points({2, 2, 4, 4}));
  const auto surface =
      dg::GeoObjectMessage().surface(dg::SurfaceMessage().points({2, 2, 4, 4, 6, 2}));
  auto layerOf = [](int type, const dg::GeoObjectMessage& object) {
    return dg::GeoLayerMessage().layer_type(type).object_set(
        dg::GeoObjectSetMessage().style_id(5).object(object));
  };
  dg::BlockUnitMessage many;
  for (int i = 0; i < 257; ++i) many.layer(dg::GeoLayerMessage().layer_type(4));
  Bytes bytes = many.encode();
  CQVMDPBContex cursor;
  CQVDBEntiy e;
  ASSERT_EQ(e.Read(cursor, Chars(bytes), Size(bytes), 0), Size(bytes));
  EXPECT_EQ(e.GetSize(), 257);  // every layer, not a count modulo 256

  // Taken once so that all windows share one base. The nearest edge is 10 seconds away, so a clock
  // tick during the test changes nothing.
  const std::uint32_t now = V_GetTimeSecs();
  // Seven layers go in. In the timed set, the first object has expired, the second is not valid
  // yet, the third has a future window but no time word, and the fourth is valid now.
  bytes = dg::BlockUnitMessage()
              .layer(layerOf(15, surface))
              .layer(layerOf(16, line))
              .layer(layerOf(6, line))
              .layer(dg::GeoLayerMessage().layer_type(7))
              .layer(dg::GeoLayerMessage().layer_type(4).object_set(
                  dg::GeoObjectSetMessage().style_id(1)))
              .layer(dg::GeoLayerMessage().layer_type(4).object_set(
                  dg::GeoObjectSetMessage()
                      .object(dg::GeoObjectMessage()
                                  .road_line(dg::RoadLineMessage().points({2, 2}))
                                  .time_word(1)
                                  .valid_from(now - 100)
                                  .valid_to(now - 10))
                      .object(dg::GeoObjectMessage()
                                  .road_line(dg::RoadLineMessage().points({2, 2}))
                                  .time_word(1)
                                  .valid_from(now + 100)
                                  .valid_to(now + 200))
                      .object(dg::GeoObjectMessage()
                                  .road_line(dg::RoadLineMessage().points({2, 2}))
                                  .valid_from(now + 100)
                                  .valid_to(now + 200))
                      .object(dg::GeoObjectMessage()
                                  .road_line(dg::RoadLineMessage().points({2, 2}))
                                  .time_word(3)
                                  .valid_from(now - 100)
                                  .valid_to(now + 100))))
              .layer(dg::GeoLayerMessage().layer_type(3).object_set(
                  dg::GeoObjectSetMessage().style_id(77).object(
                      dg::GeoObjectMessage().poi(dg::PoiMessage().placement(255).label("hidden")))))
              .encode();
  ASSERT_EQ(e.Read(cursor, Chars(bytes), Size(bytes), 0), Size(bytes));
  // With type 6 gone, later layers move down by one: type 7 is at index 2, the empty set's layer
  // at 3, the timed one at 4 and the point layer at 5.
  ASSERT_EQ(e.GetSize(), 6);  // layer 6 skipped
  EXPECT_EQ(e.layers[0]->type, 15);
  ASSERT_EQ(e.layers[0]->GetSize(), 1);
  // The layer type decides the class of its sets: type 15 gives bordered areas, type 16 plain
  // lines.
  EXPECT_EQ(e.layers[0]->sets[0]->type, QVDB_GEO_BORDER_REGION2D);
  EXPECT_EQ(e.layers[0]->sets[0]->objects.GetSize(), 1);
  EXPECT_EQ(e.layers[1]->sets[0]->type, QVDB_GEO_ARC);
  EXPECT_EQ(e.layers[2]->type, 7);
  EXPECT_EQ(e.layers[2]->GetSize(), 0);  // an empty layer is kept
  EXPECT_EQ(e.layers[3]->GetSize(), 0);  // an empty set is dropped
  const CQVDBGeoObjSet* timed = e.layers[4]->sets[0];
  ASSERT_EQ(timed->objects.GetSize(), 2);      // expired and not yet valid are left out
  EXPECT_EQ(timed->objects[0]->timeWord, 0u);  // two of three tags: listed, not stamped
  EXPECT_EQ(timed->objects[1]->timeWord, 3u);
  // The set's block holds the objects that were read, while objects lists a selection of them.
  // Placement 255 keeps the label out of that list, so it has to be reached through GetBlock.
  CQVDBGeoObjSet* hidden = e.layers[5]->sets[0];
  EXPECT_EQ(hidden->objects.GetSize(), 0);
  ASSERT_NE(hidden->GetBlock(), nullptr);
  auto* label = static_cast<CQVDBGeoMPointLable*>(hidden->GetBlock()->At(0));
  EXPECT_EQ(Ascii(label->name), "hidden");  // read and styled, just not listed
  EXPECT_EQ(label->styleId, 77u);
}

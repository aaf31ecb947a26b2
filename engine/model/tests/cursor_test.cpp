/*
 * Drives the block cursor the way a reader of map data would: decode a block and a name table,
 * select a layer, then a set, then an object, and read the message at that position. One small
 * encoded block serves the tests, with road lines in layer 0 and a label in layer 1 that points
 * back at two of them. The tests cover the normal walk, positions past the end, repeated and
 * failed parses, and lists kept for reuse between parses.
 */
#include "engine/model/CQVMDPBContex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/model/tests/pb_test_support.h"
#include "tools/datagen/pb/messages.h"

namespace dg = korva::datagen::pb;
using _korva_vi::CQVMDPBContex;
using _korva_vi::CVRect;
using korva::datagen::Bytes;
using model_test::NumbersOf;
using model_test::TextOf;

namespace {

// Layer 0: roads (two sets: 2 and 1 lines); layer 1: labels referring to them.
Bytes RoadBlock() {
  // The two numbers are first and first + 1, so the first number alone tells which line was
  // reached: 10, 20 or 30.
  auto line = [](std::uint32_t first) {
    return dg::GeoObjectMessage().road_line(dg::RoadLineMessage().points({first, first + 1}));
  };
  return dg::BlockUnitMessage()
      .layer(
          dg::GeoLayerMessage()
              .layer_type(5)
              .object_set(dg::GeoObjectSetMessage().style_id(11).object(line(10)).object(line(20)))
              .object_set(dg::GeoObjectSetMessage().style_id(12).object(line(30))))
      .layer(dg::GeoLayerMessage().layer_type(6).object_set(
          dg::GeoObjectSetMessage().style_id(13).object(dg::GeoObjectMessage().road_label(
              dg::RoadLabMessage()
                  .name_index(1)
                  .road_layer(0)
                  .road(dg::RoadIndexMessage().set_index(0).object_index(1))
                  .road(dg::RoadIndexMessage().set_index(1).object_index(0))))))
      .encode();
}

Bytes Names() { return dg::AllNameMessage().name("First Rd").name("Second Rd").encode(); }

}  // namespace

TEST(BlockCursor, WalksADecodedBlockAndFollowsRoadReferences) {
  CQVMDPBContex cursor;
  Bytes block = RoadBlock();
  Bytes names = Names();
  cursor.SetBound(CVRect(1000, 2000, 2000, 1000));
  ASSERT_EQ(cursor.ParseBlockUnit(block.data(), model_test::Length(block)), 1);
  ASSERT_EQ(cursor.ParseNameSet(names.data(), model_test::Length(names)), 1);
  EXPECT_EQ(cursor.GetBound().left, 1000);

  ASSERT_EQ(cursor.GetLayerCount(), 2);
  cursor.SetLayer(0);
  EXPECT_EQ(cursor.GetLayerType(), 5);
  ASSERT_EQ(cursor.GetObjSetCount(), 2);
  std::vector<std::uint32_t> firstPoints;
  for (int j = 0; j < cursor.GetObjSetCount(); ++j) {
    cursor.SetObjSet(j);
    // The feature id comes from the set's style_id, 11 for set 0 and 12 for set 1.
    EXPECT_EQ(cursor.GetFeatureID(), 11u + j);
    for (int k = 0; k < cursor.GetObjCount(); ++k) {
      cursor.SetObj(k);
      firstPoints.push_back(NumbersOf(cursor.GetRoadLine().points)[0]);
    }
  }
  EXPECT_EQ(firstPoints, (std::vector<std::uint32_t>{10, 20, 30}));

  cursor.SetLayer(1);
  cursor.SetObjSet(0);
  cursor.SetObj(0);
  const auto& label = cursor.GetRoadLabel();
  char* name = nullptr;
  ASSERT_EQ(cursor.GetName(label.name_index, name), 1);
  EXPECT_STREQ(name, "Second Rd");
  // Attached roads are found through a road layer of their own, here 0, while layer 1 with the
  // label stays selected. Each reference then names a set and an object in it: (0, 1) leads to the
  // line starting at 20 and (1, 0) to the one starting at 30.
  cursor.SetRoadLayer(label.road_layer);
  const auto* roads =
      _korva_vi::PBListOf<pb_dezadu_vectordata_RoadIndexMessage>(label.road_indices);
  ASSERT_NE(roads, nullptr);
  std::vector<std::uint32_t> attached;
  for (int i = 0; i < roads->GetSize(); ++i) {
    cursor.SetRoadIndex((*roads)[i]);
    attached.push_back(NumbersOf(cursor.GetAttachedRoadLine().points)[0]);
  }
  EXPECT_EQ(attached, (std::vector<std::uint32_t>{20, 30}));
}

TEST(BlockCursor, PositionsOutOfRangeGiveZerosMinusOneAndEmptyMessages) {
  CQVMDPBContex cursor;
  char* name = nullptr;
  EXPECT_EQ(cursor.GetName(0, name), 0);  // never parsed a name set
  EXPECT_EQ(cursor.GetLayerCount(), 0);
  EXPECT_EQ(cursor.GetLayerType(), -1);
  EXPECT_FALSE(cursor.GetObj().has_road_line);
  cursor.Release();  // nothing to release

  Bytes block = RoadBlock();
  Bytes names = Names();
  ASSERT_EQ(cursor.ParseBlockUnit(block.data(), model_test::Length(block)), 1);
  ASSERT_EQ(cursor.ParseNameSet(names.data(), model_test::Length(names)), 1);
  EXPECT_EQ(cursor.GetName(2, name), 0);  // equal to the count
  // Read as a signed number this index would be -1 and pass a plain "less than count" check, so it
  // has to be refused as well.
  EXPECT_EQ(cursor.GetName(0xFFFFFFFFu, name), 0);

  cursor.SetLayer(2);
  EXPECT_EQ(cursor.GetLayerType(), -1);
  EXPECT_EQ(cursor.GetObjSetCount(), 0);
  EXPECT_EQ(cursor.GetLayer().has_layer_type, false);
  cursor.SetLayer(static_cast<unsigned>(-1));
  EXPECT_EQ(cursor.GetLayerType(), -1);

  cursor.SetLayer(0);
  cursor.SetObjSet(5);
  // Set 5 does not exist in layer 0, which has two sets, so the id falls back to 0 and the object
  // count to 0, and a loop over the objects does not run.
  EXPECT_EQ(cursor.GetFeatureID(), 0u);
  EXPECT_EQ(cursor.GetObjCount(), 0);
  cursor.SetObjSet(0);
  cursor.SetObj(2);  // the set holds 2 objects
  const auto& obj = cursor.GetObj();
  EXPECT_FALSE(obj.has_image || obj.has_surface || obj.has_surface3d || obj.has_road_line ||
               obj.has_poi || obj.has_road_label || obj.has_guide_line || obj.has_road_arrow ||
               obj.has_single_texture_line || obj.has_time_word);
  EXPECT_EQ(cursor.GetRoadLine().points.arg, nullptr);
  EXPECT_EQ(cursor.GetPoi().label.arg, nullptr);

  // A road reference can miss at each of its three steps: object 9 in a set of two, set 7 in a
  // layer of two sets, and road layer 9 in a block of two layers. Each must give a line without
  // points.
  pb_dezadu_vectordata_RoadIndexMessage nowhere{};
  nowhere.set_index = 0;
  nowhere.object_index = 9;
  cursor.SetRoadLayer(0);
  cursor.SetRoadIndex(nowhere);
  EXPECT_EQ(cursor.GetAttachedRoadLine().points.arg, nullptr);
  nowhere.set_index = 7;
  nowhere.object_index = 0;
  cursor.SetRoadIndex(nowhere);
  EXPECT_EQ(cursor.GetAttachedRoadLine().points.arg, nullptr);
  cursor.SetRoadLayer(9);
  EXPECT_EQ(cursor.GetAttachedRoadLine().points.arg, nullptr);
}

TEST(BlockCursor, ParsingAgainReplacesTheBlockAndAFailedParseKeepsNothingUsable) {
  CQVMDPBContex cursor;
  Bytes first = RoadBlock();
  Bytes second = dg::BlockUnitMessage().layer(dg::GeoLayerMessage().layer_type(9)).encode();
  ASSERT_EQ(cursor.ParseBlockUnit(first.data(), model_test::Length(first)), 1);
  // There is no Release between the two parses, so the count of 1 below shows that the new block
  // replaced the two old layers and was not added to them.
  ASSERT_EQ(cursor.ParseBlockUnit(second.data(), model_test::Length(second)), 1);
  EXPECT_EQ(cursor.GetLayerCount(), 1);
  cursor.SetLayer(0);
  EXPECT_EQ(cursor.GetLayerType(), 9);

  // Cut inside the second layer: the first layer stays until released.
  ASSERT_EQ(cursor.ParseBlockUnit(first.data(), model_test::Length(first) - 3), 0);
  EXPECT_EQ(cursor.GetLayerCount(), 1);
  cursor.Release();
  EXPECT_EQ(cursor.GetLayerCount(), 0);
  EXPECT_EQ(cursor.ParseBlockUnit(first.data(), -4), 0);
  EXPECT_EQ(cursor.ParseNameSet(nullptr, 3), 0);
}

TEST(BlockCursor, SharedListsGiveTheSameContentOnASecondDecode) {
  g_bUseSharedMem = true;
  {
    CQVMDPBContex cursor;
    Bytes block = RoadBlock();
    ASSERT_EQ(cursor.ParseBlockUnit(block.data(), model_test::Length(block)), 1);
    cursor.SetLayer(1);
    const auto& before = cursor.GetRoadLabel();
    // The list's address is copied out before the second decode, because `before` refers to a
    // message that the decode may rewrite.
    const void* roads = before.road_indices.arg;
    ASSERT_EQ(cursor.ParseBlockUnit(block.data(), model_test::Length(block)), 1);
    // No layer is selected again after the second parse, so finding the label here also requires
    // that layer 1 stays selected. The equal address shows that the list was refilled in place.
    const auto& after = cursor.GetRoadLabel();
    EXPECT_EQ(after.road_indices.arg, roads);
    EXPECT_EQ(after.name_index, 1u);
    cursor.SetLayer(0);
    cursor.SetObjSet(1);
    EXPECT_EQ(NumbersOf(cursor.GetRoadLine().points), (std::vector<std::uint32_t>{30, 31}));
  }  // the cursor frees its shared lists (LSan checks)
  // The flag is global, so it is put back for the tests that follow, and only after the cursor has
  // been destroyed with the flag still set.
  g_bUseSharedMem = false;
}

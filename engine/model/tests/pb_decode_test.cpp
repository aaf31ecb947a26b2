/*
 * Round-trips protobuf messages: a fixture builder encodes them, the nanopb-based decoders read
 * them, and the tests compare the decoded fields. Repeated fields, texts and byte strings hang off
 * the arg pointer of a callback field, which the helpers At, CountOf, NumbersOf and TextOf unpack.
 * A decoded message owns that memory, so each decode is paired with the release function of its
 * message type, also after a failure. Besides valid input, the tests cover empty elements,
 * repeated fields, truncated blocks, refused arguments and the mode in which lists are kept for
 * reuse, switched by the global g_bUseSharedMem.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/model/nanopb_map.h"
#include "engine/model/tests/pb_test_support.h"
#include "tools/datagen/pb/messages.h"

namespace dg = korva::datagen::pb;
using korva::datagen::Bytes;
using model_test::At;
using model_test::CountOf;
using model_test::NumbersOf;
using model_test::TextOf;

namespace {

using Style = pb_dezadu_vectorstyle_SceneMessage;
using Layer = pb_dezadu_vectordata_GeoLayerMessage;
using ObjSet = pb_dezadu_vectordata_GeoObjectSetMessage;
using Obj = pb_dezadu_vectordata_GeoObjectMessage;

// Passed to list(2, ...) to write a number list that is present but empty, which the decoders
// treat differently from a list that is absent.
const std::span<const std::uint32_t> kNoNumbers;

// A block whose single object is `object`.
Bytes BlockOf(const dg::GeoObjectMessage& object) {
  // Gives the object index 0 in the only set of the only layer, which is the path OnlyObject
  // follows back.
  return dg::BlockUnitMessage()
      .layer(dg::GeoLayerMessage().object_set(dg::GeoObjectSetMessage().object(object)))
      .encode();
}

// Taking the bytes by value gives the decoder a writable buffer and accepts temporaries. That copy
// is gone on return, while the tests go on reading texts and lists from the block, so the decoded
// message must not point into its input. The caller releases the block.
bool DecodeBlock(Bytes bytes, pb_dezadu_vectordata_BlockUnitMessage& block) {
  return nanopb_decode_repeated_vmap_block_unit_message(bytes.data(),
                                                        static_cast<int>(bytes.size()), &block);
}

// Expects a successfully decoded block made by BlockOf. The reference points into the block's own
// lists, so it is not to be used once those lists are freed.
const Obj& OnlyObject(const pb_dezadu_vectordata_BlockUnitMessage& block) {
  const Layer& layer = At<Layer>(block.layers, 0);
  return At<Obj>(At<ObjSet>(layer.object_sets, 0).objects, 0);
}

}  // namespace

TEST(PbDecode, StyleSceneWithLevelsCellsDrawIdsAndAllSixStyleLists) {
  // The two levels have different cell counts, so cells stored under the wrong level would show.
  // The draw id 300000 lies between 2^14 and 2^21 and therefore takes three varint bytes, next to
  // ids that fit in one.
  Bytes bytes =
      dg::SceneMessage()
          .head(dg::HeadMessage().version(7).background(0x11223344))
          .level(dg::LevelMessage().cell(dg::CellMessage().set(1, 5).draw_ids({10, 11, 300000})))
          .level(dg::LevelMessage()
                     .cell(dg::CellMessage().draw_ids({1}))
                     .cell(dg::CellMessage().draw_ids({2, 3})))
          .body(dg::BodyMessage()
                    .point_style(dg::PointStyle()
                                     .set(1, -4)
                                     .text4("icon.png")
                                     .nine_grid(dg::NineGG().set(3, 9)))
                    .point_text_style(dg::PointTextStyle().set(5, -6).set(9, 9))
                    .arrow_style(dg::ArrowStyle().text4("arrow"))
                    .line_style(dg::LineStyle().text13("dash").text14("tex").set(20, -20))
                    .line_style(dg::LineStyle().set(2, 2))
                    .polygon_style(dg::PolygonStyle().text5("fill"))
                    .polygon3d_style(dg::Polygon3dStyle().set(8, 88)))
          .encode();
  Style scene;
  ASSERT_TRUE(
      nanopb_decode_vectorstyle_scenemessage(bytes.data(), model_test::Length(bytes), &scene));
  EXPECT_TRUE(scene.has_head);
  EXPECT_EQ(scene.head.version, 7u);
  EXPECT_EQ(scene.head.background, 0x11223344u);
  // The counts are asserted before the elements are indexed, so a short list stops the test
  // instead of being read past its end.
  ASSERT_EQ(CountOf<pb_dezadu_vectorstyle_LevelMessage>(scene.levels), 2);
  const auto& level0 = At<pb_dezadu_vectorstyle_LevelMessage>(scene.levels, 0);
  const auto& level1 = At<pb_dezadu_vectorstyle_LevelMessage>(scene.levels, 1);
  ASSERT_EQ(CountOf<pb_dezadu_vectorstyle_CellMessage>(level0.cells), 1);
  EXPECT_EQ(At<pb_dezadu_vectorstyle_CellMessage>(level0.cells, 0).field1, 5u);
  EXPECT_EQ(NumbersOf(At<pb_dezadu_vectorstyle_CellMessage>(level0.cells, 0).draw_ids),
            (std::vector<std::uint32_t>{10, 11, 300000}));
  ASSERT_EQ(CountOf<pb_dezadu_vectorstyle_CellMessage>(level1.cells), 2);
  EXPECT_EQ(NumbersOf(At<pb_dezadu_vectorstyle_CellMessage>(level1.cells, 1).draw_ids),
            (std::vector<std::uint32_t>{2, 3}));

  const auto& body = scene.body;
  const auto& point = At<pb_dezadu_vectorstyle_PointStyle>(body.point_styles, 0);
  // A negative value checks that the sign survives decoding; the field set by number 1 in the
  // builder is read back as field1.
  EXPECT_EQ(point.field1, -4);
  EXPECT_EQ(TextOf(point.text4), "icon.png");
  EXPECT_TRUE(point.has_nine_grid);
  EXPECT_EQ(point.nine_grid.field3, 9u);
  EXPECT_EQ(At<pb_dezadu_vectorstyle_PointTextStyle>(body.point_text_styles, 0).field5, -6);
  EXPECT_EQ(TextOf(At<pb_dezadu_vectorstyle_ArrowStyle>(body.arrow_styles, 0).text4), "arrow");
  ASSERT_EQ(CountOf<pb_dezadu_vectorstyle_LineStyle>(body.line_styles), 2);
  const auto& line = At<pb_dezadu_vectorstyle_LineStyle>(body.line_styles, 0);
  EXPECT_EQ(TextOf(line.text13), "dash");
  EXPECT_EQ(TextOf(line.text14), "tex");
  EXPECT_EQ(line.field20, -20);
  // The second line style was written without texts. An absent text has a null arg, which TextOf
  // shows as "<null>", and that is distinct from an empty text.
  EXPECT_EQ(TextOf(At<pb_dezadu_vectorstyle_LineStyle>(body.line_styles, 1).text13), "<null>");
  EXPECT_EQ(TextOf(At<pb_dezadu_vectorstyle_PolygonStyle>(body.polygon_styles, 0).text5), "fill");
  EXPECT_EQ(At<pb_dezadu_vectorstyle_Polygon3dStyle>(body.polygon3d_styles, 0).field8, 88u);

  // Release frees what hangs off the arg pointers and sets them to null, but leaves plain numbers
  // as they were.
  nanopb_release_vectorstyle_scenemessage(&scene);
  EXPECT_EQ(scene.levels.arg, nullptr);
  EXPECT_EQ(scene.body.line_styles.arg, nullptr);
  EXPECT_EQ(scene.head.version, 7u);  // scalars stay
}

TEST(PbDecode, ContainerInBothModesAndAnEmptyPayload) {
  // The zero byte in the middle means the payload has to be handled by length; treated as a C
  // string it would end after two bytes.
  const Bytes payload = {0x78, 0x9c, 0x00, 0xff, 0x10};
  for (int mode : {0, 1}) {
    Bytes bytes = dg::ContainerMessage()
                      .mode(mode)
                      .patched_md5("0123456789abcdef0123456789abcdef")
                      .payload_md5("fedcba9876543210fedcba9876543210")
                      .payload(payload)
                      .unpacked_length(4096)
                      .encode();
    pb_dezadu_vectorstyle_ContainerMessage c;
    ASSERT_TRUE(nanopb_decode_container_message(bytes.data(), model_test::Length(bytes), &c));
    EXPECT_EQ(c.mode, mode);
    EXPECT_EQ(TextOf(c.patched_md5), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(TextOf(c.payload_md5), "fedcba9876543210fedcba9876543210");
    // A byte string is stored as a record of data and length, unlike a text, so it needs this cast
    // and not TextOf.
    const auto* record = static_cast<const tag_PBByteRecord*>(c.payload.arg);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Bytes(record->data, record->data + record->length), payload);
    EXPECT_EQ(c.unpacked_length, 4096);
    nanopb_release_container_message(&c);
    EXPECT_EQ(c.payload.arg, nullptr);
  }
  // Zero-length bytes leave no record; a zero-length text is an empty text.
  Bytes empty = dg::ContainerMessage().payload(Bytes{}).patched_md5("").encode();
  pb_dezadu_vectorstyle_ContainerMessage c;
  ASSERT_TRUE(nanopb_decode_container_message(empty.data(), model_test::Length(empty), &c));
  EXPECT_EQ(c.payload.arg, nullptr);
  // The two empty fields come out differently: the payload arg is null, while the text arg points
  // to a string of length zero. Code that tests for a present payload can rely on the pointer, but
  // for a text the pointer says only that the field was sent.
  ASSERT_NE(c.patched_md5.arg, nullptr);
  EXPECT_EQ(TextOf(c.patched_md5), "");
  nanopb_release_container_message(&c);
}

TEST(PbDecode, ReplyHeadWithThreeMessageHeadsEncodesBackToTheSameHead) {
  // The heads describe adjoining ranges: 0 + 12 = 12 and 12 + 300 = 312. The last one adds two
  // edge values, a negative length and an empty name, which must also survive the trip back
  // through the encoder.
  Bytes bytes = dg::RepHead()
                    .md5("d41d8cd98f00b204e9800998ecf8427e")
                    .text2("x")
                    .message_head(dg::MessageHead().offset(0).length(12).name("Result"))
                    .message_head(dg::MessageHead().offset(12).length(300).name("Tiles"))
                    .message_head(dg::MessageHead().offset(312).length(-1).name(""))
                    .encode();
  nano_RepHead head;
  ASSERT_TRUE(nanopb_decode_map_rephead(bytes.data(), model_test::Length(bytes), &head));
  EXPECT_EQ(TextOf(head.data_md5), "d41d8cd98f00b204e9800998ecf8427e");
  ASSERT_EQ(CountOf<nano_RepHead_nano_MessageHead>(head.heads), 3);
  EXPECT_EQ(At<nano_RepHead_nano_MessageHead>(head.heads, 1).offset, 12);
  EXPECT_EQ(At<nano_RepHead_nano_MessageHead>(head.heads, 1).length, 300);
  EXPECT_EQ(TextOf(At<nano_RepHead_nano_MessageHead>(head.heads, 0).name), "Result");
  EXPECT_EQ(At<nano_RepHead_nano_MessageHead>(head.heads, 2).length, -1);

  void* encoded = nullptr;
  int length = 0;
  // On success the encoder hands over a newly allocated buffer and its length. The caller frees it
  // with CVMem::Deallocate, separately from the release of the message itself.
  ASSERT_EQ(nanopb_encode_map_rephead(&head, &encoded, &length), 1);
  // Our encoder writes what the fixture writer wrote, field for field.
  EXPECT_EQ(
      Bytes(static_cast<std::uint8_t*>(encoded), static_cast<std::uint8_t*>(encoded) + length),
      bytes);
  _korva_vi::CVMem::Deallocate(encoded);
  nanopb_release_map_rephead(&head);

  // An empty list encodes only the texts; a null list fails.
  nano_RepHead bare{};
  nanopb_map_set_string(&bare.data_md5, "ab");
  // An empty list on the stack, standing for a head list that is present but has no elements.
  _korva_vi::PBList<nano_RepHead_nano_MessageHead> none;
  bare.heads.arg = &none;
  ASSERT_EQ(nanopb_encode_map_rephead(&bare, &encoded, &length), 1);
  // 0x0a is field 1 with wire type 2, (1 << 3) | 2, followed by length 2 and the letters. 0x12 is
  // field 2 with the same wire type and length 0, so the second text is written as empty although
  // it was not set.
  EXPECT_EQ(
      Bytes(static_cast<std::uint8_t*>(encoded), static_cast<std::uint8_t*>(encoded) + length),
      (Bytes{0x0a, 0x02, 'a', 'b', 0x12, 0x00}));
  _korva_vi::CVMem::Deallocate(encoded);
  bare.heads.arg = nullptr;
  // This marker is not a usable address and is not dereferenced. It shows that a failed encode
  // leaves the output pointer alone, so after a failure there is nothing to deallocate.
  encoded = reinterpret_cast<void*>(1);
  EXPECT_EQ(nanopb_encode_map_rephead(&bare, &encoded, &length), 0);
  EXPECT_EQ(encoded, reinterpret_cast<void*>(1));
  // The list was a stack object and its pointer is null by now, so the text is the one thing left
  // to free here.
  nanopb_release_map_string(&bare.data_md5);
}

TEST(PbDecode, OfflineVersionPackageHeaderAndIndoorDescription) {
  // Both texts look alike, so different dates make a swap of the two fields visible.
  Bytes version = dg::OfflineVersion().map_version("20261201").search_version("20261115").encode();
  OfflineVersion v;
  ASSERT_TRUE(nanopb_decode_offline_version(version.data(), model_test::Length(version), &v));
  EXPECT_EQ(TextOf(v.map_version), "20261201");
  EXPECT_EQ(TextOf(v.search_version), "20261115");
  nanopb_release_offline_version(&v);

  // The second entry starts where the first one's stored bytes end: 16 + 1000 = 1016. The unpacked
  // length plays no part in that offset.
  Bytes header =
      dg::PackageHeader()
          .sub_data(dg::SubDataIndex().kind(0).offset(16).stored_length(1000).unpacked_length(4000))
          .sub_data(dg::SubDataIndex().kind(1).offset(1016).stored_length(50).unpacked_length(80))
          .encode();
  pb_dezadu_vectordata_PackageHeader h;
  ASSERT_TRUE(nanopb_decode_vmap_package_header(header.data(), model_test::Length(header), &h));
  ASSERT_EQ(CountOf<pb_dezadu_vectordata_SubDataIndex>(h.sub_data), 2);
  const auto& names = At<pb_dezadu_vectordata_SubDataIndex>(h.sub_data, 1);
  EXPECT_EQ(names.kind, 1);
  EXPECT_EQ(names.offset, 1016u);
  EXPECT_EQ(names.stored_length, 50u);
  EXPECT_EQ(names.unpacked_length, 80u);
  nanopb_release_vmap_package_header(&h);

  // Nests lists in lists: a building is an element of the description, and its from-to pairs are a
  // list of their own inside it.
  Bytes des = dg::DesExt()
                  .text1("mall")
                  .building(dg::Buildings().text1("B1").set(2, -3).from_to(
                      dg::FromTo().from("F1").to("F2")))
                  .text3("t3")
                  .block_index(dg::BlockIndex().set(1, 1).set(9, -9))
                  .center(dg::CenterPoint().x(100).y(-200))
                  .bound(dg::Bound().top(10).bottom(-10).left(-5).right(5))
                  .encode();
  DesExt d;
  ASSERT_TRUE(nanopb_decode_des_ext(des.data(), model_test::Length(des), &d));
  EXPECT_EQ(TextOf(d.text1), "mall");
  EXPECT_EQ(TextOf(d.text3), "t3");
  const auto& building = At<Buildings>(d.buildings, 0);
  EXPECT_EQ(TextOf(building.text1), "B1");
  EXPECT_EQ(building.field2, -3);
  EXPECT_EQ(TextOf(At<FromTo>(building.from_to, 0).from), "F1");
  EXPECT_EQ(TextOf(At<FromTo>(building.from_to, 0).to), "F2");
  EXPECT_EQ(At<BlockIndex>(d.block_indices, 0).field9, -9);
  // Center and bound are single nested messages held in place, so a has flag marks their presence,
  // whereas the lists are tested through their arg pointer.
  EXPECT_TRUE(d.has_center && d.has_bound);
  EXPECT_EQ(d.center.y, -200);
  EXPECT_EQ(d.bound.left, -5);
  nanopb_release_des_ext(&d);
  EXPECT_EQ(d.buildings.arg, nullptr);
}

TEST(PbDecode, AThousandNamesKeepTheirOrder) {
  dg::AllNameMessage message;
  // Index 0, 7, 14 and so on get a space and three bytes above 0x7F, so lengths vary and bytes
  // outside ASCII have to pass through unchanged.
  for (int i = 0; i < 1000; ++i)
    message.name("name-" + std::to_string(i) + (i % 7 == 0 ? " \xe8\xb7\xaf" : ""));
  Bytes bytes = message.encode();
  pb_dezadu_vectordata_AllNameMessage names;
  ASSERT_TRUE(
      nanopb_decode_repeated_all_name_message(bytes.data(), model_test::Length(bytes), &names));
  // The elements of this list are themselves callback fields, each with a text behind its arg, so
  // TextOf works directly on an element.
  ASSERT_EQ(CountOf<pb_callback_t>(names.names), 1000);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(TextOf(At<pb_callback_t>(names.names, i)),
              "name-" + std::to_string(i) + (i % 7 == 0 ? " \xe8\xb7\xaf" : ""));
  }
  nanopb_release_repeated_all_name_message(&names);
  EXPECT_EQ(names.names.arg, nullptr);
}

TEST(PbDecode, BlockWithEveryGeoObjectKind) {
  const Bytes png = {0x89, 'P', 'N', 'G', 0, 1, 2};
  dg::GeoObjectSetMessage set;
  set.style_id(42)
      .object(dg::GeoObjectMessage().image(dg::GridImageMessage().image(png)))
      .object(
          dg::GeoObjectMessage().surface(dg::SurfaceMessage().level_mask(3).points({1, 2, 3, 4})))
      .object(dg::GeoObjectMessage().surface3d(dg::Surface3DMessage().points({5, 6}).height(30)))
      .object(
          dg::GeoObjectMessage().road_line(dg::RoadLineMessage().points({7, 8, 9}).line_word(4)))
      .object(dg::GeoObjectMessage()
                  .poi(dg::PoiMessage()
                           .x(100)
                           .y(200)
                           .uid(0x123456789ABCDEFull)
                           .rank(5)
                           .name_index(17)
                           .label("Park"))
                  .time_word(7)
                  .valid_from(8)
                  .valid_to(9))
      .object(dg::GeoObjectMessage().road_label(
          dg::RoadLabMessage()
              .rank(2)
              .name_index(3)
              .road(dg::RoadIndexMessage().set_index(0).object_index(3))
              .road(dg::RoadIndexMessage().set_index(1).object_index(0))
              .road_layer(1)
              .position(dg::RoadLabPosMessage().point_index(4).pos_mask(1))
              .positions_flag(2)))
      .object(dg::GeoObjectMessage().guide_line(
          dg::GuideLineMessage().point(dg::PointMessage().x(1).y(2)).angle(90)))
      .object(dg::GeoObjectMessage().road_arrow(
          dg::RoadArrowMessage()
              .road(dg::RoadIndexMessage().set_index(2).object_index(1))
              .road_layer(0)))
      .object(dg::GeoObjectMessage().single_texture_line(dg::RoadLineMessage().points({10, 11})));
  // The layer word has bits in both halves, so cutting it to 32 bits would leave 1 and fail the
  // check. The second layer carries just its type.
  Bytes bytes = dg::BlockUnitMessage()
                    .layer(dg::GeoLayerMessage()
                               .layer_type(3)
                               .object_set(set)
                               .draw_depth(12)
                               .layer_word(0xFFFFFFFF00000001ull)
                               .border_depth(13))
                    .layer(dg::GeoLayerMessage().layer_type(4))
                    .encode();
  pb_dezadu_vectordata_BlockUnitMessage block;
  ASSERT_TRUE(DecodeBlock(bytes, block));
  ASSERT_EQ(CountOf<Layer>(block.layers), 2);
  const Layer& layer = At<Layer>(block.layers, 0);
  EXPECT_EQ(layer.layer_type, 3u);
  EXPECT_EQ(layer.draw_depth, 12u);
  EXPECT_EQ(layer.layer_word, 0xFFFFFFFF00000001ull);
  EXPECT_EQ(layer.border_depth, 13u);
  EXPECT_EQ(At<Layer>(block.layers, 1).layer_type, 4u);
  // A list that was not sent has a null arg, and CountOf reports that as -1, not 0. Code walking
  // the sets has to allow for it.
  EXPECT_EQ(CountOf<ObjSet>(At<Layer>(block.layers, 1).object_sets), -1);
  const ObjSet& s = At<ObjSet>(layer.object_sets, 0);
  EXPECT_EQ(s.style_id, 42u);
  ASSERT_EQ(CountOf<Obj>(s.objects), 9);
  auto obj = [&](int i) -> const Obj& { return At<Obj>(s.objects, i); };

  const auto* image = static_cast<const tag_PBByteRecord*>(obj(0).image.image.arg);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(Bytes(image->data, image->data + image->length), png);
  EXPECT_TRUE(obj(1).has_surface);
  EXPECT_EQ(obj(1).surface.level_mask, 3u);
  EXPECT_EQ(NumbersOf(obj(1).surface.points), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(NumbersOf(obj(2).surface3d.points), (std::vector<std::uint32_t>{5, 6}));
  EXPECT_EQ(obj(2).surface3d.height, 30u);
  EXPECT_EQ(NumbersOf(obj(3).road_line.points), (std::vector<std::uint32_t>{7, 8, 9}));
  EXPECT_EQ(obj(3).road_line.line_word, 4u);
  const auto& poi = obj(4).poi;
  EXPECT_EQ(poi.x, 100u);
  EXPECT_EQ(poi.y, 200u);
  // The id needs more than 32 bits, so a narrowed field would lose its upper part.
  EXPECT_EQ(poi.id, 0x123456789ABCDEFull);
  EXPECT_EQ(poi.rank, 5u);
  EXPECT_EQ(poi.name_index, 17u);
  EXPECT_EQ(TextOf(poi.label), "Park");
  // The poi was written without an override, and the has flag is what separates that from an
  // override of 0.
  EXPECT_FALSE(poi.has_placement_override);
  EXPECT_TRUE(obj(4).has_time_word && obj(4).has_valid_from && obj(4).has_valid_to);
  // The three times are checked through one sum, 7 + 8 + 9 = 24.
  EXPECT_EQ(obj(4).time_word + obj(4).valid_from + obj(4).valid_to, 24u);
  const auto& label = obj(5).road_label;
  EXPECT_EQ(label.rank, 2u);
  // This label refers to the name table by index and carries no text of its own, so its text stays
  // null.
  EXPECT_EQ(TextOf(label.label), "<null>");
  EXPECT_EQ(label.name_index, 3u);
  ASSERT_EQ(CountOf<pb_dezadu_vectordata_RoadIndexMessage>(label.road_indices), 2);
  EXPECT_EQ(At<pb_dezadu_vectordata_RoadIndexMessage>(label.road_indices, 0).object_index, 3u);
  EXPECT_EQ(At<pb_dezadu_vectordata_RoadIndexMessage>(label.road_indices, 1).set_index, 1u);
  EXPECT_EQ(At<pb_dezadu_vectordata_RoadLabPosMessage>(label.positions, 0).point_index, 4u);
  EXPECT_EQ(label.positions_flag, 2u);
  EXPECT_TRUE(obj(6).guide_line.has_point);
  EXPECT_EQ(obj(6).guide_line.point.y, 2u);
  EXPECT_EQ(obj(6).guide_line.angle, 90u);
  EXPECT_EQ(At<pb_dezadu_vectordata_RoadIndexMessage>(obj(7).road_arrow.road_indices, 0).set_index,
            2u);
  EXPECT_TRUE(obj(7).road_arrow.has_road_layer);
  EXPECT_EQ(NumbersOf(obj(8).single_texture_line.points), (std::vector<std::uint32_t>{10, 11}));
  // Both line kinds use the same message type but sit in different fields of the object; decoding
  // one must not mark the other as present.
  EXPECT_FALSE(obj(8).has_road_line);

  nanopb_release_repeated_vmap_block_unit_message(&block);
  EXPECT_EQ(block.layers.arg, nullptr);
}

TEST(PbDecode, EmptyListsAndEmptyRequiredElementsFailTheWholeDecode) {
  // In both blocks the bad part is a points list of length zero deep inside an object. The second
  // also has a valid level mask, which does not rescue it: the error travels up and the whole
  // block is refused.
  const std::vector<Bytes> failing = {
      BlockOf(dg::GeoObjectMessage().surface(dg::SurfaceMessage().list(2, kNoNumbers))),
      BlockOf(dg::GeoObjectMessage().road_line(
          dg::RoadLineMessage().level_mask(1).list(2, kNoNumbers))),
  };
  for (const Bytes& bytes : failing) {
    pb_dezadu_vectordata_BlockUnitMessage block;
    EXPECT_FALSE(DecodeBlock(bytes, block));
    // Layers and sets may already have been allocated when the decode fails, so the release is
    // needed on this path too.
    nanopb_release_repeated_vmap_block_unit_message(&block);
  }
  // The same rule holds in the style messages: a cell with an empty draw-id list fails the whole
  // scene.
  Bytes scene = dg::SceneMessage()
                    .level(dg::LevelMessage().cell(dg::CellMessage().list(2, kNoNumbers)))
                    .encode();
  Style s;
  EXPECT_FALSE(nanopb_decode_vectorstyle_scenemessage(scene.data(), model_test::Length(scene), &s));
  nanopb_release_vectorstyle_scenemessage(&s);

  // A head without fields is written as an element of length zero. The valid digest text before it
  // does not keep the reply head from failing.
  Bytes head = dg::RepHead().md5("m").message_head(dg::MessageHead()).encode();
  nano_RepHead h;
  EXPECT_FALSE(nanopb_decode_map_rephead(head.data(), model_test::Length(head), &h));
  nanopb_release_map_rephead(&h);

  // The first two put the empty element directly in the description. The third hides it one level
  // down, in a building that is itself valid, so the failure has to pass through an additional
  // level.
  const std::vector<Bytes> indoor = {
      dg::DesExt().building(dg::Buildings()).encode(),
      dg::DesExt().block_index(dg::BlockIndex()).encode(),
      dg::DesExt().building(dg::Buildings().text1("b").from_to(dg::FromTo())).encode(),
  };
  // The loop copies each message because this decoder is called on the buffer directly; the block
  // loop above gets its copy inside DecodeBlock.
  for (Bytes bytes : indoor) {
    DesExt d;
    EXPECT_FALSE(nanopb_decode_des_ext(bytes.data(), model_test::Length(bytes), &d));
    nanopb_release_des_ext(&d);
  }
}

TEST(PbDecode, EmptyLayerSetAndObjectElementsDecodeAsEmptyElements) {
  // The counterpart of the failing cases: layers, sets and objects may be empty. The three layers
  // move the empty element one level deeper each time, and each still takes its place in its list,
  // so the positions of later elements do not shift.
  Bytes bytes = dg::BlockUnitMessage()
                    .layer(dg::GeoLayerMessage())
                    .layer(dg::GeoLayerMessage().object_set(dg::GeoObjectSetMessage()))
                    .layer(dg::GeoLayerMessage().object_set(
                        dg::GeoObjectSetMessage().object(dg::GeoObjectMessage())))
                    .encode();
  pb_dezadu_vectordata_BlockUnitMessage block;
  ASSERT_TRUE(DecodeBlock(bytes, block));
  ASSERT_EQ(CountOf<Layer>(block.layers), 3);
  EXPECT_FALSE(At<Layer>(block.layers, 0).has_layer_type);
  EXPECT_EQ(CountOf<ObjSet>(At<Layer>(block.layers, 0).object_sets), -1);
  const ObjSet& emptySet = At<ObjSet>(At<Layer>(block.layers, 1).object_sets, 0);
  EXPECT_FALSE(emptySet.has_style_id);
  EXPECT_EQ(CountOf<Obj>(emptySet.objects), -1);
  const Obj& emptyObj = At<Obj>(At<ObjSet>(At<Layer>(block.layers, 2).object_sets, 0).objects, 0);
  // The object exists in its list with no has flag set among those checked, so code reading it
  // must look at the flags before choosing a kind.
  EXPECT_FALSE(emptyObj.has_poi || emptyObj.has_surface || emptyObj.has_road_line ||
               emptyObj.has_time_word);
  nanopb_release_repeated_vmap_block_unit_message(&block);
}

TEST(PbDecode, ARepeatedTextKeepsItsLastValueAndMixedPackingMakesOneList) {
  // allow_duplicates lets the builder write one field twice. For a single text the later value
  // replaces the earlier one, as protobuf prescribes.
  Bytes version =
      dg::OfflineVersion().allow_duplicates().map_version("first").map_version("second").encode();
  OfflineVersion v;
  ASSERT_TRUE(nanopb_decode_offline_version(version.data(), model_test::Length(version), &v));
  EXPECT_EQ(TextOf(v.map_version), "second");
  nanopb_release_offline_version(&v);

  // The same optional surface twice merges: a packed run, then unpacked numbers.
  dg::GeoObjectMessage object;
  // Repeating a nested message merges it instead of replacing it, so the numbers of the second
  // surface are appended to those of the first. The first run is packed into one field and the
  // second has a field per number, and both must land in the same list in order.
  object.allow_duplicates()
      .surface(dg::SurfaceMessage().points({1, 2}))
      .surface(dg::SurfaceMessage().unpacked().points({3, 400000}));
  pb_dezadu_vectordata_BlockUnitMessage block;
  ASSERT_TRUE(DecodeBlock(BlockOf(object), block));
  EXPECT_EQ(NumbersOf(OnlyObject(block).surface.points),
            (std::vector<std::uint32_t>{1, 2, 3, 400000}));
  nanopb_release_repeated_vmap_block_unit_message(&block);
}

TEST(PbDecode, RefusesNullAndNonPositiveLengthsLeavingTheMessageUntouched) {
  // The bytes form a valid message and each call below spoils one argument, so a refusal can be
  // traced to that argument alone.
  Bytes bytes = dg::OfflineVersion().map_version("v").encode();
  OfflineVersion v;
  // Fills the message with a pattern, so that even clearing it would be noticed. The arguments
  // therefore have to be checked before the decoder initialises its output.
  std::memset(&v, 0xA5, sizeof v);
  EXPECT_FALSE(nanopb_decode_offline_version(bytes.data(), -1, &v));
  EXPECT_FALSE(nanopb_decode_offline_version(bytes.data(), 0, &v));
  EXPECT_FALSE(nanopb_decode_offline_version(nullptr, 5, &v));
  EXPECT_FALSE(nanopb_decode_offline_version(bytes.data(), model_test::Length(bytes), nullptr));
  const auto* raw = reinterpret_cast<const unsigned char*>(&v);
  for (std::size_t i = 0; i < sizeof v; ++i) ASSERT_EQ(raw[i], 0xA5) << i;
  // Releasing null must be harmless. The message v is not released, because its pointers hold the
  // fill pattern and not allocated memory.
  nanopb_release_offline_version(nullptr);
}

TEST(PbDecode, ABlockCutAtEveryOffsetDecodesOrFailsAndReleasesEverything) {
  // Mixes texts, nested lists, number lists and a byte string, so the cuts below interrupt the
  // decoder at different stages of allocation.
  dg::GeoObjectSetMessage set;
  set.style_id(1)
      .object(dg::GeoObjectMessage().poi(dg::PoiMessage().x(1).label("label text")).time_word(3))
      .object(
          dg::GeoObjectMessage().road_label(dg::RoadLabMessage()
                                                .label("Main St")
                                                .road(dg::RoadIndexMessage().set_index(0))
                                                .position(dg::RoadLabPosMessage().point_index(1))))
      .object(dg::GeoObjectMessage().surface(dg::SurfaceMessage().points({1, 2, 3, 4, 5, 6})))
      .object(dg::GeoObjectMessage().image(dg::GridImageMessage().image(Bytes(40, 7))));
  const Bytes whole =
      dg::BlockUnitMessage().layer(dg::GeoLayerMessage().layer_type(2).object_set(set)).encode();
  int decoded = 0;
  // Starts at 1 because a length of 0 is refused up front, and runs to the full size so that the
  // uncut block is included.
  for (std::size_t cut = 1; cut <= whole.size(); ++cut) {
    // A fresh buffer of exactly `cut` bytes, so a read past it is caught.
    std::vector<std::uint8_t> prefix(whole.begin(),
                                     whole.begin() + static_cast<std::ptrdiff_t>(cut));
    pb_dezadu_vectordata_BlockUnitMessage block;
    // Either result is accepted for a cut block. What must hold in both cases is that the release
    // works and leaves a null list.
    if (nanopb_decode_repeated_vmap_block_unit_message(prefix.data(), static_cast<int>(cut),
                                                       &block))
      ++decoded;
    nanopb_release_repeated_vmap_block_unit_message(&block);
    EXPECT_EQ(block.layers.arg, nullptr);
  }
  EXPECT_GE(decoded, 1);  // at least the whole block
}

TEST(PbDecode, SharedListsAreKeptAcrossDecodesAndRefilledInPlace) {
  Bytes bytes = BlockOf(
      dg::GeoObjectMessage()
          .road_line(dg::RoadLineMessage().points({1, 2, 3}))
          .road_label(dg::RoadLabMessage().label("x").road(dg::RoadIndexMessage().set_index(4))));
  // With this global on, release keeps the lists for reuse instead of freeing them. It has to be
  // on before the first release for the addresses to be comparable.
  g_bUseSharedMem = true;
  // Zeroed explicitly, because in this mode the decoder reuses lists the message already holds, so
  // the pointers must start as null and not as leftover stack contents.
  pb_dezadu_vectordata_BlockUnitMessage block{};
  ASSERT_TRUE(DecodeBlock(bytes, block));
  // The addresses are remembered at three depths: the layer list, a number list and a list inside
  // a label. Reuse has to work at each of them.
  const void* layers = block.layers.arg;
  const void* points = OnlyObject(block).road_line.points.arg;
  const void* roads = OnlyObject(block).road_label.road_indices.arg;
  nanopb_release_repeated_vmap_block_unit_message(&block);
  // Released: lists kept, contents cleared.
  ASSERT_EQ(block.layers.arg, layers);
  // The list keeps its three places and the numbers in them become 0. After a release in this mode
  // the count therefore says nothing about valid data; the cleared has flag below does.
  EXPECT_EQ(NumbersOf(OnlyObject(block).road_line.points), (std::vector<std::uint32_t>{0, 0, 0}));
  EXPECT_FALSE(OnlyObject(block).has_road_line);
  ASSERT_TRUE(DecodeBlock(bytes, block));
  EXPECT_EQ(block.layers.arg, layers);
  EXPECT_EQ(OnlyObject(block).road_line.points.arg, points);
  EXPECT_EQ(OnlyObject(block).road_label.road_indices.arg, roads);
  // Three numbers and not six: the second decode writes over the kept places instead of appending
  // behind them.
  EXPECT_EQ(NumbersOf(OnlyObject(block).road_line.points), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(TextOf(OnlyObject(block).road_label.label), "x");
  EXPECT_EQ(At<pb_dezadu_vectordata_RoadIndexMessage>(OnlyObject(block).road_label.road_indices, 0)
                .set_index,
            4u);
  // The kept layer element is likewise refilled, so the count stays at 1 and does not grow with
  // each decode.
  EXPECT_EQ(CountOf<Layer>(block.layers), 1);
  // Switching the mode off before the last release makes that release free the kept lists and
  // reset the pointer. It also restores the setting the other tests run with.
  g_bUseSharedMem = false;
  nanopb_release_repeated_vmap_block_unit_message(&block);
  EXPECT_EQ(block.layers.arg, nullptr);
}

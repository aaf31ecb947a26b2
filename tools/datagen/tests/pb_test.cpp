// Every builder's bytes are checked against protoc's own raw decoding, so the
// fixtures rest on the wire format rather than on our reading of it.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tools/datagen/pb/messages.h"
#include "tools/datagen/pb/wire.h"
#include "tools/datagen/tests/protoc.h"

namespace korva::datagen::pb {
namespace {

// The lowest layer is checked against bytes worked out by hand, since the builders in the cases
// further down rest on it. The buffer is cleared between steps because the helpers append to it.
TEST(PbWire, VarintsZigzagAndFixedFollowTheWireFormat) {
  Bytes b;
  // 300 is 2 x 128 + 44, so the low group 44 goes first with the continuation bit set, 0xAC,
  // followed by 0x02.
  put_varint(b, 300);
  EXPECT_EQ(b, (Bytes{0xAC, 0x02}));
  b.clear();
  // A negative number is widened to 64 bits of ones. Nine bytes carry 63 of them and the tenth
  // carries the last, which is why the size is ten and the final byte 0x01.
  put_signed_varint(b, -1);
  EXPECT_EQ(b.size(), 10u);
  EXPECT_EQ(b.back(), 0x01);
  // Zigzag folds the sign into bit 0: n becomes 2n, or -2n - 1 when negative. Small negative
  // numbers therefore stay short, where the plain signed form above takes ten bytes.
  EXPECT_EQ(zigzag(0), 0u);
  EXPECT_EQ(zigzag(-1), 1u);
  EXPECT_EQ(zigzag(1), 2u);
  // The smallest 32-bit value maps to the largest unsigned one, so the whole 32-bit range fits
  // without spilling into higher bits.
  EXPECT_EQ(zigzag(-2147483648LL), 4294967295u);
  b.clear();
  // The key byte is field 1 shifted by three plus wire type 5, 0x0D, and the value follows with
  // its least significant byte first.
  put_fixed32_field(b, 1, 0x01020304);
  EXPECT_EQ(b, (Bytes{0x0D, 0x04, 0x03, 0x02, 0x01}));
  b.clear();
  // C++ has no zero-length arrays, so a one-element array lends its address and the span takes a
  // count of zero.
  const std::uint64_t none[] = {0};
  // An empty packed list still writes its key and a zero length, so a reader can see that the
  // field was present.
  put_packed_field(b, 2, std::span<const std::uint64_t>(none, 0));
  EXPECT_EQ(b, (Bytes{0x12, 0x00}));
  b.clear();
  // Without packing each element brings its own key, so an empty list leaves no trace at all. Two
  // of the message cases below repeat this difference through the builders.
  put_unpacked_field(b, 2, std::span<const std::uint64_t>(none, 0));
  EXPECT_TRUE(b.empty());
}

// One builder result and the text protoc should print for it. The name serves as the test's name
// and as the failure message, so it must be unique within its suite. Name and dump are plain
// pointers and need storage that outlives the run, which string literals have.
struct Case {
  const char* what;
  Bytes bytes;
  const char* dump;
};

// Holds no state of its own; it only ties the case type to the test, so each suite below can
// supply its own list of cases.
class PbDump : public ::testing::TestWithParam<Case> {};

// Raw decoding knows no schema, so the dump has field numbers in place of names and shows varints
// as unsigned. A length-delimited value is printed as a nested message when its bytes happen to
// parse as one, and as a quoted string otherwise. Changing sample bytes can therefore change the
// shape of the expected text: the two bytes 08 01 would appear as field 1 with value 1.
TEST_P(PbDump, ProtocDecodesTheExpectedFields) {
  const Case& c = GetParam();
  // The whole text is compared, indentation and order included, so a field written in another
  // position fails even if its value is right.
  EXPECT_EQ(protoc_decode_raw(c.bytes), c.dump) << c.what;
}

// GoogleTest builds the test name from this, so the names may hold letters and digits but no
// spaces or punctuation.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.what; }

// The scene nests every style message under one body, and the container covers strings, raw bytes
// and an explicit zero. A -1 in a signed field prints as 18446744073709551615, its 64-bit pattern,
// and the background 0xFF102030 as 4279246896. The draw ids 10 and 11 form one packed run that
// protoc prints as the characters \n and \013. A level without content still appears, as an empty
// string. In the container, mode 0 is written because it was set, not because of its value, and
// the payload bytes go out as given.
INSTANTIATE_TEST_SUITE_P(
    Styles, PbDump,
    ::testing::Values(
        Case{"Scene",
             SceneMessage()
                 .head(HeadMessage().version(7).set(2, 1).background(0xFF102030))
                 .level(LevelMessage().cell(CellMessage().set(1, 4).draw_ids({10, 11})))
                 .level(LevelMessage())
                 .body(BodyMessage()
                           .point_style(
                               PointStyle()
                                   .set(1, -1)
                                   .set(2, 2)
                                   .set(3, 3)
                                   .text4("p.png")
                                   .set(5, 5)
                                   .nine_grid(NineGG().set(1, 1).set(2, 2).set(3, 3).set(4, 4))
                                   .set(7, 7)
                                   .set(8, 8))
                           .point_text_style(PointTextStyle()
                                                 .set(1, 1)
                                                 .set(2, 2)
                                                 .set(3, 3)
                                                 .set(4, 4)
                                                 .set(5, -5)
                                                 .set(6, 6)
                                                 .set(7, 7)
                                                 .set(8, 8)
                                                 .set(9, 9))
                           .arrow_style(ArrowStyle().set(1, 1).set(2, 2).set(3, 3).text4("a.png"))
                           .line_style(LineStyle()
                                           .set(1, 1)
                                           .set(2, 2)
                                           .set(3, 3)
                                           .set(4, 4)
                                           .set(12, 12)
                                           .text13("l.png")
                                           .text14("n.png")
                                           .set(15, 15)
                                           .set(20, 20))
                           .polygon_style(PolygonStyle()
                                              .set(1, 1)
                                              .set(2, 2)
                                              .set(3, 3)
                                              .set(4, 4)
                                              .text5("f.png")
                                              .set(6, 6))
                           .polygon3d_style(Polygon3dStyle()
                                                .set(1, 1)
                                                .set(2, 2)
                                                .set(3, 3)
                                                .set(4, 4)
                                                .set(5, 5)
                                                .set(6, 6)
                                                .set(7, 7)
                                                .set(8, 8)))
                 .encode(),
             "1 {\n  1: 7\n  2: 1\n  3: 4279246896\n}\n"
             "2 {\n  1 {\n    1: 4\n    2: \"\\n\\013\"\n  }\n}\n"
             "2: \"\"\n"
             "3 {\n"
             "  1 {\n    1: 18446744073709551615\n    2: 2\n    3: 3\n    4: \"p.png\"\n    5: 5\n"
             "    6 {\n      1: 1\n      2: 2\n      3: 3\n      4: 4\n    }\n    7: 7\n    8: 8\n "
             " }\n"
             "  2 {\n    1: 1\n    2: 2\n    3: 3\n    4: 4\n    5: 18446744073709551611\n    6: "
             "6\n    7: 7\n    8: 8\n"
             "    9: 9\n  }\n"
             "  3 {\n    1: 1\n    2: 2\n    3: 3\n    4: \"a.png\"\n  }\n"
             "  4 {\n    1: 1\n    2: 2\n    3: 3\n    4: 4\n    12: 12\n    13: \"l.png\"\n    "
             "14: \"n.png\"\n"
             "    15: 15\n    20: 20\n  }\n"
             "  5 {\n    1: 1\n    2: 2\n    3: 3\n    4: 4\n    5: \"f.png\"\n    6: 6\n  }\n"
             "  6 {\n    1: 1\n    2: 2\n    3: 3\n    4: 4\n    5: 5\n    6: 6\n    7: 7\n    8: "
             "8\n  }\n"
             "}\n"},
        Case{"ContainerWhole",
             ContainerMessage()
                 .mode(0)
                 .patched_md5("x")
                 .payload_md5("y")
                 .payload(Bytes{0x78, 0x9C, 0x03, 0x00})
                 .unpacked_length(1234)
                 .encode(),
             "1: 0\n2: \"x\"\n3: \"y\"\n4: \"x\\234\\003\\000\"\n5: 1234\n"}),
    CaseName);

// Covers the header, the name list and one layer holding each kind of object. The empty middle
// name is kept, which matters where names are addressed by index. Each object kind has its own
// field in the object message, such as 4 for a road line and 5 for a POI, while 7 to 9 belong to
// the object itself. The same line message serves fields 4 and 12. Two values, 1 << 40 and
// 0x100000002, do not fit in 32 bits and would show any narrowing. The object set is field 2 but
// prints after field 5, because fields are written in the order they were set.
INSTANTIATE_TEST_SUITE_P(
    VectorData, PbDump,
    ::testing::Values(
        Case{
            "PackageHeader",
            PackageHeader()
                .sub_data(SubDataIndex().kind(0).offset(16).stored_length(100).unpacked_length(300))
                .sub_data(SubDataIndex().kind(1).offset(116).stored_length(20).unpacked_length(40))
                .encode(),
            "1 {\n  1: 0\n  2: 16\n  3: 100\n  4: 300\n}\n1 {\n  1: 1\n  2: 116\n  3: 20\n  4: "
            "40\n}\n"},
        Case{"AllName", AllNameMessage().name("Elm").name("").name("Oak").encode(),
             "1: \"Elm\"\n1: \"\"\n1: \"Oak\"\n"},
        Case{"BlockUnitWithEveryObjectKind",
             BlockUnitMessage()
                 .layer(
                     GeoLayerMessage()
                         .layer_type(9)
                         .draw_depth(3)
                         .layer_word(1ULL << 40)
                         .border_depth(4)
                         .object_set(
                             GeoObjectSetMessage()
                                 .style_id(77)
                                 .object(GeoObjectMessage().image(GridImageMessage().image(Bytes{
                                     0x89, 'P'})))
                                 .object(GeoObjectMessage().surface(
                                     SurfaceMessage().level_mask(255).points({4, 2})))
                                 .object(GeoObjectMessage().surface3d(
                                     Surface3DMessage().level_mask(1).points({6}).height(12)))
                                 .object(GeoObjectMessage().road_line(RoadLineMessage()
                                                                          .level_mask(2)
                                                                          .points({3, 5})
                                                                          .set(3, 9)
                                                                          .line_word(8)))
                                 .object(GeoObjectMessage().poi(PoiMessage()
                                                                    .x(250)
                                                                    .y(199)
                                                                    .level_mask(128)
                                                                    .uid(0x100000002ULL)
                                                                    .rank(5)
                                                                    .placement(2)
                                                                    .name_index(1)
                                                                    .label("Elm")
                                                                    .placement_override(3)
                                                                    .flag(1)))
                                 .object(GeoObjectMessage().road_label(
                                     RoadLabMessage()
                                         .rank(9)
                                         .set(2, 1)
                                         .label("Ash")
                                         .name_index(0)
                                         .road(RoadIndexMessage().set_index(0).object_index(1))
                                         .road_layer(2)
                                         .position(RoadLabPosMessage().point_index(1).pos_mask(64))
                                         .positions_flag(2)))
                                 .object(GeoObjectMessage()
                                             .time_word(1)
                                             .valid_from(2)
                                             .valid_to(3)
                                             .guide_line(GuideLineMessage()
                                                             .point(PointMessage().x(10).y(20))
                                                             .angle(90)
                                                             .set(3, 1)))
                                 .object(GeoObjectMessage().road_arrow(
                                     RoadArrowMessage()
                                         .road(RoadIndexMessage().set_index(1))
                                         .road_layer(0)))
                                 .object(GeoObjectMessage().single_texture_line(
                                     RoadLineMessage().points({1, 1})))))
                 .encode(),
             "1 {\n"
             "  1: 9\n  3: 3\n  4: 1099511627776\n  5: 4\n"
             "  2 {\n"
             "    1: 77\n"
             "    2 {\n      1 {\n        2: \"\\211P\"\n      }\n    }\n"
             "    2 {\n      2 {\n        1: 255\n        2: \"\\004\\002\"\n      }\n    }\n"
             "    2 {\n      3 {\n        1: 1\n        2: \"\\006\"\n        3: 12\n      }\n    "
             "}\n"
             "    2 {\n      4 {\n        1: 2\n        2: \"\\003\\005\"\n        3: 9\n        "
             "4: 8\n      }\n    }\n"
             "    2 {\n      5 {\n        1: 250\n        2: 199\n        3: 128\n        4: "
             "4294967298\n        5: 5\n"
             "        6: 2\n        7: 1\n        8: \"Elm\"\n        9: 3\n        10: 1\n      "
             "}\n    }\n"
             "    2 {\n      6 {\n        1: 9\n        2: 1\n        3: \"Ash\"\n        4: 0\n"
             "        5 {\n          1: 0\n          2: 1\n        }\n        6: 2\n"
             "        7 {\n          1: 1\n          2: 64\n        }\n        8: 2\n      }\n    "
             "}\n"
             "    2 {\n      7: 1\n      8: 2\n      9: 3\n"
             "      10 {\n        1 {\n          1: 10\n          2: 20\n        }\n        2: "
             "90\n        3: 1\n      }\n    }\n"
             "    2 {\n      11 {\n        1 {\n          1: 1\n        }\n        2: 0\n      }\n "
             "   }\n"
             "    2 {\n      12 {\n        2: \"\\001\\001\"\n      }\n    }\n"
             "  }\n"
             "}\n"}),
    CaseName);

// Two signed encodings meet here. The result's error is zigzag, so -3 is written as 2 x 3 - 1 = 5,
// while the center's x of -10 is a plain signed varint and prints as 18446744073709551606. In the
// reply head the second message starts at offset 4, where the first, four bytes long, ends. The
// bound's values 4, 3, 1 and 2 all differ from their field numbers, so a side written to the wrong
// field would show in the dump.
INSTANTIATE_TEST_SUITE_P(
    RepliesAndIndoor, PbDump,
    ::testing::Values(
        Case{"RepHead",
             RepHead()
                 .md5("d41d8c")
                 .text2("t")
                 .message_head(MessageHead().offset(0).length(4).name("Result"))
                 .message_head(MessageHead().offset(4).length(9).name("Offline"))
                 .encode(),
             "1: \"d41d8c\"\n2: \"t\"\n3 {\n  1: 0\n  2: 4\n  3: \"Result\"\n}\n3 {\n  1: 4\n  2: "
             "9\n  3: \"Offline\"\n}\n"},
        Case{"ResultErrorIsZigzag", Result().type(1).error(-3).encode(), "1: 1\n2: 5\n"},
        Case{"OfflineVersion", OfflineVersion().map_version("m20").search_version("s20").encode(),
             "1: \"m20\"\n2: \"s20\"\n"},
        Case{"DesExt",
             DesExt()
                 .text1("b1")
                 .building(Buildings().text1("B").set(2, -2).from_to(FromTo().from("F1").to("F2")))
                 .text3("c")
                 .block_index(BlockIndex().set(1, 1).set(5, 5).set(9, 9))
                 .center(CenterPoint().x(-10).y(20))
                 .bound(Bound().top(4).bottom(3).left(1).right(2))
                 .encode(),
             "1: \"b1\"\n"
             "2 {\n  1: \"B\"\n  2: 18446744073709551614\n  3 {\n    1: \"F1\"\n    2: \"F2\"\n  "
             "}\n}\n"
             "3: \"c\"\n"
             "4 {\n  1: 1\n  5: 5\n  9: 9\n}\n"
             "5 {\n  1: 18446744073709551606\n  2: 20\n}\n"
             "6 {\n  1: 4\n  2: 3\n  3: 1\n  4: 2\n}\n"}),
    CaseName);

// These cases cover the ways to leave the normal form. Fields normally come out in the order they
// were set; the out-of-order switch reverses three of them here. Setting a singular field twice
// keeps the later value unless duplicates were allowed beforehand. Unknown fields keep their place
// among the known ones, as 15 to 18 do between 1 and 2. Single numbers set on a list field gather
// into one packed run, whereas unpacked mode writes a key for each number. The last two cases set
// a packed empty list, which leaves an empty field, against an unpacked one, which leaves nothing.
INSTANTIATE_TEST_SUITE_P(
    Switches, PbDump,
    ::testing::Values(
        Case{"OutOfOrder", PoiMessage().x(1).y(2).level_mask(3).out_of_order().encode(),
             "3: 3\n2: 2\n1: 1\n"},
        Case{"SettingAgainReplaces", PoiMessage().label("Elm").label("Oak").encode(),
             "8: \"Oak\"\n"},
        Case{"NonRepeatedFieldTwice",
             PoiMessage().allow_duplicates().label("Elm").label("Oak").encode(),
             "8: \"Elm\"\n8: \"Oak\"\n"},
        Case{"UnknownFields",
             RoadIndexMessage()
                 .set_index(1)
                 .unknown_varint(15, 7)
                 .unknown_fixed32(16, 1)
                 .unknown_fixed64(17, 2)
                 .unknown_bytes(18, Bytes{'z'})
                 .object_index(2)
                 .encode(),
             "1: 1\n15: 7\n16: 0x00000001\n17: 0x0000000000000002\n18: \"z\"\n2: 2\n"},
        Case{"UnpackedList", RoadLineMessage().unpacked().points({4, 2, 3, 5}).encode(),
             "2: 4\n2: 2\n2: 3\n2: 5\n"},
        Case{"NumbersOneByOneJoinOneList", CellMessage().set(2, 1).set(2, 2).encode(),
             "2: \"\\001\\002\"\n"},
        Case{"EmptyElements",
             GeoObjectSetMessage().object(GeoObjectMessage()).object(GeoObjectMessage()).encode(),
             "2: \"\"\n2: \"\"\n"},
        Case{"ZeroLengthPackedList",
             GeoObjectMessage().road_line(RoadLineMessage().level_mask(1).points({})).encode(),
             "4 {\n  1: 1\n  2: \"\"\n}\n"},
        Case{"EmptyUnpackedListWritesNothing",
             SurfaceMessage().unpacked().level_mask(1).points({}).encode(), "1: 1\n"}),
    CaseName);

// Wrong use ends the process with a message instead of returning an error, so a mistyped fixture
// cannot slip through as odd bytes. Each statement runs in a child process, and its error output
// must match the given pattern.
TEST(PbMessage, MisuseStopsWithTheFieldNamed) {
  // The POI fields set in the cases above go up to 10, so 11 is the first number past them.
  EXPECT_DEATH(PoiMessage().set(11, 1), "PoiMessage field 11: not in the schema");
  // Field 8 is the label, a string, and does not take a number.
  EXPECT_DEATH(PoiMessage().set(8, 1), "PoiMessage field 8: value of the wrong kind");
  // Field 1 is the unsigned x coordinate. The same call on a point style is accepted above,
  // because its field 1 is signed.
  EXPECT_DEATH(PoiMessage().set(1, -1), "out of uint32 range");
  // The LL suffix is needed, as shifting a plain int by 40 is undefined; the result lies far
  // beyond 32 bits.
  EXPECT_DEATH(Result().set(1, 1LL << 40), "out of int32 range");
  // The unknown-field calls only take numbers outside the schema. Field 15 passes on the same
  // message above, while 1 is its set index.
  EXPECT_DEATH(RoadIndexMessage().unknown_varint(1, 0), "is a known field");
  // Field 4 takes a road line, so the type of a nested message is checked along with the field
  // number; a POI belongs in field 5.
  EXPECT_DEATH(GeoObjectMessage().add(4, PoiMessage()), "embedded message of the wrong type");
}

}  // namespace
}  // namespace korva::datagen::pb

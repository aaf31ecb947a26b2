/*
 * Checks lines, road labels, arrows and merged labels, from binary records and from messages. A
 * binary label is read in two steps: Read keeps references to line records, then Attach resolves
 * them against the whole tile. The message form resolves its roads during Read, through the block
 * cursor. Merged labels collect lines with Append, join them with Serial and can then be thinned
 * with Rare. Label anchors also depend on the global ROAD_LAB_POS_OPEN, so the tests that rely on
 * it set it themselves.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/CQVDBBuffer.h"
#include "engine/model/CQVDBGeoBArc.h"
#include "engine/model/CQVDBGeoBArcLable.h"
#include "engine/model/CQVDBGeoMArcLable.h"
#include "engine/model/tests/geo_test_support.h"

namespace dg = korva::datagen::pb;
using namespace _korva_vi;
using model_test::Bytes;
using model_test::Chars;
using model_test::Join;
using model_test::Le16;
using model_test::Size;
using model_test::Units;

namespace {

Bytes LineRecord(std::uint8_t mask, std::initializer_list<std::uint16_t> xy) {
  Bytes out{mask};
  korva::datagen::append(out, Le16(xy));
  return out;
}

// GetLengthF is in bytes, so it is divided by the float size. The result has three values per
// point.
std::vector<float> PointsOf(const CQVDBGeoBArc& line) {
  return std::vector<float>(line.GetDataF(), line.GetDataF() + line.GetLengthF() / sizeof(float));
}

// The numbers are alternating x and y deltas, not positions; the sign sits in bit 0.
dg::GeoObjectMessage Line(std::initializer_list<std::uint32_t> numbers) {
  return dg::GeoObjectMessage().road_line(dg::RoadLineMessage().points(numbers));
}

// A block: layer 0 holds a road label (object 0) or arrow, layer 1 holds the
// roads `roads` (one set).
Bytes LabelBlock(const dg::GeoObjectMessage& label,
                 std::initializer_list<dg::GeoObjectMessage> roads) {
  // One set holds all the roads, so a label refers to them as layer 1, set 0 and an object index
  // that follows the order of roads.
  dg::GeoObjectSetMessage roadSet;
  for (const auto& r : roads) roadSet.object(r);
  return dg::BlockUnitMessage()
      .layer(dg::GeoLayerMessage().object_set(dg::GeoObjectSetMessage().object(label)))
      .layer(dg::GeoLayerMessage().object_set(roadSet))
      .encode();
}

struct BlockCursor {
  // Parses the member rather than the parameter, which has been moved from by then. It leaves the
  // cursor on layer 0, set 0, object 0, the label.
  explicit BlockCursor(Bytes b) : bytes(std::move(b)) {
    ok = cursor.ParseBlockUnit(bytes.data(), static_cast<int>(bytes.size())) == 1;
    cursor.SetLayer(0);
    cursor.SetObjSet(0);
    cursor.SetObj(0);
  }
  Bytes bytes;
  CQVMDPBContex cursor;
  bool ok = false;
};

}  // namespace

TEST(GeoLines, BinaryLineRecordsReadWholePointsOnly) {
  CQVDBGeoBArc line;
  const Bytes nine = LineRecord(0x81, {1, 2, 65535, 4});
  EXPECT_EQ(line.Read(Chars(nine), 9, 0), 9u);
  EXPECT_EQ(line.levelMask, 0x81);
  ASSERT_EQ(line.GetCount(), 2u);
  // Two points of three 16-bit values take 12 bytes, although the record stores no z, which is
  // filled with 0.
  EXPECT_EQ(line.GetLength(), 12u);
  EXPECT_EQ(static_cast<std::uint16_t>(line.GetData()[3]), 65535);
  EXPECT_EQ(line.GetData()[5], 0);
  Bytes ten = nine;
  ten.push_back(7);
  EXPECT_EQ(line.Read(Chars(ten), 10, 0), 9u);  // the set reader then rejects it
  // Four bytes hold the mask and less than one point, so the read fails and also clears the
  // earlier points.
  EXPECT_EQ(line.Read(Chars(nine), 4, 0), 0u);
  EXPECT_EQ(line.GetData(), nullptr);
  EXPECT_EQ(line.Init(Chars(nine), 9), 9u);

  const Bytes shape = Le16({5, 6, 7, 8, 9});
  // Parser expects bare coordinates without a mask byte. Ten bytes hold two points, so it takes 8
  // and leaves the last two.
  EXPECT_EQ(line.Parser(Chars(shape), 10), 8u);
  EXPECT_EQ(line.GetCount(), 2u);
  EXPECT_EQ(line.GetData()[3], 7);
  EXPECT_EQ(line.Parser(Chars(shape), 3), 0u);
}

TEST(GeoLines, LineMessagesDecodeSignInBitZeroDeltas) {
  model_test::OneObjectCursor c(
      {Line({4, 2, 3, 5}), Line({4, 2, 3, 5, 9}), Line({4}),
       dg::GeoObjectMessage().road_line(dg::RoadLineMessage().level_mask(3).line_word(7)),
       dg::GeoObjectMessage().single_texture_line(dg::RoadLineMessage().points({200, 0}))});
  ASSERT_TRUE(c.ok);
  CQVDBGeoBArc line;
  ASSERT_EQ(line.Read(c.cursor), 1);
  // 4 is +2 and 2 is +1, giving (0.02, 0.01). Then 3 is -1 and 5 is -2, and adding these deltas
  // gives (0.01, -0.01).
  EXPECT_EQ(PointsOf(line), (std::vector<float>{0.02f, 0.01f, 0.0f, 0.01f, -0.01f, 0.0f}));
  EXPECT_EQ(line.GetCount(), 2u);
  c.cursor.SetObj(1);
  // The fifth number has no partner and is dropped, leaving the same two points.
  ASSERT_EQ(line.Read(c.cursor), 1);
  EXPECT_EQ(line.GetCount(), 2u);
  c.cursor.SetObj(2);
  EXPECT_EQ(line.Read(c.cursor), 0);
  EXPECT_EQ(line.GetDataF(), nullptr);
  c.cursor.SetObj(3);
  EXPECT_EQ(line.Read(c.cursor), 0);  // no list
  // The other fields are read even when the missing point list makes the result 0.
  EXPECT_EQ(line.lineWord, 7u);
  c.cursor.SetObj(4);
  CQVDBGeoBArcSingleTexture textured;
  EXPECT_EQ(textured.GetObjType(), QVDB_GEO_ARC_SINGLE_TEXTURE);
  ASSERT_EQ(textured.Read(c.cursor), 1);
  EXPECT_EQ(PointsOf(textured), (std::vector<float>{1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(line.Read(c.cursor), 0);  // the plain line reads field 4 only

  CQVDBGeoBArcSingleTexture copy(textured);
  EXPECT_EQ(copy.GetObjType(), QVDB_GEO_ARC_SINGLE_TEXTURE);
  textured.Release();
  EXPECT_EQ(PointsOf(copy), (std::vector<float>{1.0f, 0.0f, 0.0f}));
}

TEST(GeoLines, BinaryRoadLabelsAttachTheirPartsFromTheTile) {
  // Tile: [label record][line record A][line record B]
  const Bytes lineA = LineRecord(1, {0, 0, 10, 10});
  const Bytes lineB = LineRecord(2, {10, 10, 20, 0, 30, 5});
  const Bytes name = Le16({'M', 'a', 'i', 'n'});
  auto labelRecord = [&](std::uint32_t offsetA, std::uint32_t offsetB) {
    Bytes out{0xFF};
    korva::datagen::append_le16(out, 9);
    out.push_back(2);
    korva::datagen::append(out, name);
    korva::datagen::append_le32(out, offsetA);
    korva::datagen::append_le16(out, static_cast<std::uint16_t>(lineA.size()));
    korva::datagen::append_le32(out, offsetB);
    korva::datagen::append_le16(out, static_cast<std::uint16_t>(lineB.size()));
    return out;
  };
  // Offsets have a fixed width, so a record built with zeros has the final size: 4 + 8 + 2 * 6 =
  // 24. Line A then starts at 24 and line B at 33, and the tile is 46 bytes long.
  const std::uint32_t labelSize = static_cast<std::uint32_t>(labelRecord(0, 0).size());
  const Bytes tile = Join({labelRecord(labelSize, labelSize + Size(lineA)), lineA, lineB});

  CQVDBGeoBArcLable label;
  // Read is given just the label's own bytes. The name has no stored length: it is what lies
  // between the four header bytes and the references, here 24 - 4 - 12 = 8 bytes or four units.
  ASSERT_EQ(label.Read(Chars(tile), labelSize, 1000), labelSize);
  EXPECT_EQ(label.rank, 9);
  EXPECT_EQ(label.partCount, 2);
  EXPECT_EQ(Units(label.name, 23), "Main");
  EXPECT_EQ(label.refLength, 12u);
  // Attach needs the whole tile because the offsets count from its start, and on success it
  // returns the tile's full size.
  EXPECT_EQ(label.Attach(Chars(tile), Size(tile)), Size(tile));
  ASSERT_EQ(label.parts.GetSize(), 2);
  EXPECT_EQ(label.parts[1]->GetCount(), 3u);
  EXPECT_EQ(label.refs, nullptr);
  EXPECT_EQ(label.Attach(Chars(tile), Size(tile)), 0u);  // once only, nothing changed
  EXPECT_EQ(label.parts.GetSize(), 2);

  CQVDBBuffer scratch;
  // A very large tolerance leaves just the two ends of each part, so line B goes from three points
  // to two while line A stays as it is.
  EXPECT_EQ(label.Rare(1 << 20, &scratch), 1);
  EXPECT_EQ(label.parts[1]->GetCount(), 2u);

  CQVDBGeoBArcLable copy(label);
  label.Release();
  ASSERT_EQ(copy.parts.GetSize(), 2);
  EXPECT_EQ(copy.parts[0]->GetCount(), 2u);
  EXPECT_EQ(Units(copy.name, 23), "Main");

  // A part outside the tile, or of the wrong length, releases the label.
  const Bytes outside = Join({labelRecord(labelSize, 5000), lineA, lineB});
  // Read succeeds because it does not check where the references point; Attach finds that out.
  ASSERT_EQ(label.Read(Chars(outside), labelSize, 1000), labelSize);
  EXPECT_EQ(label.Attach(Chars(outside), Size(outside)), 0u);
  EXPECT_EQ(label.parts.GetSize(), 0);
  EXPECT_EQ(label.refs, nullptr);
  EXPECT_EQ(Units(label.name, 23), "");
  // 0xFFFFFFF0 lies far past the 46-byte tile, but would be -16 as a signed number, so it must not
  // slip through a range check.
  const Bytes wrapped = Join({labelRecord(0xFFFFFFF0u, labelSize), lineA, lineB});
  ASSERT_EQ(label.Read(Chars(wrapped), labelSize, 1000), labelSize);
  EXPECT_EQ(label.Attach(Chars(wrapped), Size(wrapped)), 0u);
}

TEST(GeoLines, BinaryRoadLabelRecordEdges) {
  CQVDBGeoBArcLable label;
  // The record is used up by its header and one reference, so the name is empty.
  Bytes noName{0xFF, 1, 0, 1, 0, 0, 0, 0, 9, 0};  // k = 1, 4 + 6 bytes
  EXPECT_EQ(label.Read(Chars(noName), Size(noName), 0), Size(noName));
  EXPECT_EQ(label.name[0], 0);
  Bytes sixty{0xFF, 1, 0, 0};
  for (int i = 0; i < 30; ++i)
    korva::datagen::append_le16(sixty, static_cast<std::uint16_t>('a' + i % 26));
  EXPECT_EQ(label.Read(Chars(sixty), Size(sixty), 0), Size(sixty));
  // A name of 30 units is cut to the 23 that fit, with no terminator. Code that reads name has to
  // stop at 23 units as well as at a zero.
  EXPECT_EQ(Units(label.name, 23).size(), 23u);
  EXPECT_EQ(label.name[22], 'a' + 22);
  EXPECT_EQ(label.Attach(Chars(sixty), Size(sixty)), 0u);  // no parts to resolve
  Bytes negative = sixty;
  // The part count is a signed byte here, so 0x80 is negative and the record is refused.
  negative[3] = static_cast<char>(0x80);
  EXPECT_EQ(label.Read(Chars(negative), Size(negative), 0), 0u);
  Bytes tooMany{0xFF, 1, 0, 2, 0, 0, 0, 0, 9, 0};  // two references do not fit
  EXPECT_EQ(label.Read(Chars(tooMany), Size(tooMany), 0), 0u);
  EXPECT_EQ(label.Read(Chars(tooMany), 3, 0), 0u);
}

TEST(GeoLines, ThreeDimensionalLinesAndLabels) {
  Bytes record{0x0F};
  korva::datagen::append(record, Le16({1, 2, 3, 4, 5, 6}));
  CQVDBGeoBArc3D line;
  EXPECT_EQ(line.Read(Chars(record), Size(record), 0), Size(record));
  ASSERT_EQ(line.GetCount(), 2u);
  // Read takes x, y and z from the record but stores 0 for z, while Init keeps all three.
  EXPECT_EQ(line.GetData()[2], 0);  // z dropped by Read
  EXPECT_EQ(line.Init(Chars(record), Size(record)), Size(record));
  EXPECT_EQ(line.GetData()[5], 6);  // kept by Init
  EXPECT_EQ(line.Read(Chars(record), 1, 0), 0u);
  EXPECT_EQ(line.GetObjType(), QVDB_GEO_ARC3D);

  Bytes label{0xFF, 3, 0, 1};
  // Four header bytes, a name of one unit and one reference of six bytes, so the line record
  // starts at 12.
  const std::uint32_t partOffset = 4 + 2 + 6;
  korva::datagen::append(label, Le16({'A'}));
  korva::datagen::append_le32(label, partOffset);
  korva::datagen::append_le16(label, static_cast<std::uint16_t>(record.size()));
  const Bytes tile = Join({label, record});
  CQVDBGeoBArc3DLable label3d;
  ASSERT_EQ(label3d.Read(Chars(tile), partOffset, 0), partOffset);
  ASSERT_EQ(label3d.Attach(Chars(tile), Size(tile)), Size(tile));
  // Parts of a 3D label keep their heights, like Init and unlike Read.
  EXPECT_EQ(label3d.parts[0]->GetData()[5], 6);
  CQVDBGeoBArc3DLable copy = label3d;
  label3d.Release();
  EXPECT_EQ(copy.parts[0]->GetCount(), 2u);
}

TEST(GeoLines, MessageRoadLabelsNamesAnchorsAndParts) {
  const auto labelWith = [](std::string name) {
    return dg::GeoObjectMessage().road_label(
        dg::RoadLabMessage()
            .rank(4)
            .label(name)
            .road_layer(1)
            .road(dg::RoadIndexMessage().set_index(0).object_index(1))
            .road(dg::RoadIndexMessage().set_index(0).object_index(0))
            .position(dg::RoadLabPosMessage().point_index(1).pos_mask(0x0F))
            .positions_flag(2));
  };
  BlockCursor b(
      LabelBlock(labelWith(std::string(30, 'n')), {Line({2, 2, 2, 2}), Line({4, 4, 4, 4, 4, 4})}));
  ASSERT_TRUE(b.ok);
  CQVDBGeoBArcLable label;
  // Cleared first, so the 1 checked below must come from this Read.
  ROAD_LAB_POS_OPEN = 0;
  ASSERT_EQ(label.Read(b.cursor), 1);
  EXPECT_EQ(label.rank, 4);
  // The message form cuts a name of more than 23 units to 22 and adds a terminator. A name of
  // exactly 23 units is kept whole and has none.
  EXPECT_EQ(Units(label.name, 23).size(), 22u);
  EXPECT_EQ(label.name[22], 0);
  ASSERT_EQ(label.parts.GetSize(), 2);
  EXPECT_EQ(label.parts[0]->GetCount(), 3u);  // object 1 of the road set first
  EXPECT_EQ(label.parts[1]->GetCount(), 2u);
  ASSERT_EQ(label.positions.GetSize(), 1);
  EXPECT_EQ(label.positions[0].posMask, 0x0Fu);
  // The anchor sits on point 1 of the first part, so its index along the joined parts is also 1.
  EXPECT_EQ(label.positions[0].mergedIndex, 1u);
  EXPECT_EQ(label.hasPositions, 1u);
  EXPECT_EQ(ROAD_LAB_POS_OPEN.load(), 1);
  EXPECT_EQ(label.Attach(b.cursor), 0);  // already has parts

  BlockCursor exact(LabelBlock(labelWith(std::string(23, 'm')), {Line({2, 2}), Line({2, 2})}));
  ASSERT_EQ(label.Read(exact.cursor), 1);
  EXPECT_EQ(Units(label.name, 23), std::string(23, 'm'));

  // A part that does not resolve releases the label, which still counts as read.
  BlockCursor missing(LabelBlock(labelWith("x"), {Line({2, 2})}));
  // There is just one road, so the reference to object 1 leads nowhere. The result is still 1, so
  // callers have to look at parts to tell a usable label from a released one.
  ASSERT_EQ(label.Read(missing.cursor), 1);
  EXPECT_EQ(label.parts.GetSize(), 0);
  EXPECT_EQ(label.name[0], 0);
  EXPECT_EQ(label.positions.GetSize(), 0);

  // Field 8 of 1: no anchors, and the flag closes.
  BlockCursor closed(LabelBlock(dg::GeoObjectMessage().road_label(
                                    dg::RoadLabMessage()
                                        .road(dg::RoadIndexMessage().set_index(0).object_index(0))
                                        .road_layer(1)
                                        .position(dg::RoadLabPosMessage().point_index(1))
                                        .positions_flag(1)),
                                {Line({2, 2, 2, 2})}));
  ASSERT_EQ(label.Read(closed.cursor), 1);
  EXPECT_EQ(label.hasPositions, 0u);
  EXPECT_EQ(label.positions.GetSize(), 0);
  EXPECT_EQ(ROAD_LAB_POS_OPEN.load(), 0);
  EXPECT_EQ(label.parts.GetSize(), 1);
}

TEST(GeoLines, TwoHundredReferencesGiveTwoHundredPartsForLabelsAndArrows) {
  dg::RoadLabMessage labelMessage;
  dg::RoadArrowMessage arrowMessage;
  // The label takes road i % 2 and the arrow the opposite one, so the last parts differ: object 1
  // with three points for the label, object 0 with two for the arrow. 200 is more than a signed
  // byte can hold, so the count must not be narrowed to one.
  for (int i = 0; i < 200; ++i) {
    labelMessage.road(dg::RoadIndexMessage().set_index(0).object_index(i % 2));
    arrowMessage.road(dg::RoadIndexMessage().set_index(0).object_index(1 - i % 2));
  }
  labelMessage.road_layer(1);
  arrowMessage.road_layer(1);
  // One object carries both messages, and the label and arrow classes each read their own.
  BlockCursor b(LabelBlock(dg::GeoObjectMessage().road_label(labelMessage).road_arrow(arrowMessage),
                           {Line({2, 2, 2, 2}), Line({2, 2, 2, 2, 2, 2})}));
  ASSERT_TRUE(b.ok);
  CQVDBGeoBArcLable label;
  ASSERT_EQ(label.Read(b.cursor), 1);
  EXPECT_EQ(label.partCount, 200);
  ASSERT_EQ(label.parts.GetSize(), 200);
  EXPECT_EQ(label.parts[199]->GetCount(), 3u);

  CQVDBGeoBArcArrow arrow;
  EXPECT_EQ(arrow.GetObjType(), QVDB_GEO_ARC_LABLE);
  // An arrow is read from messages alone: its byte versions of Read and Attach return 0.
  EXPECT_EQ(arrow.Read(nullptr, 0, 0), 0u);
  EXPECT_EQ(arrow.Attach(Chars(b.bytes), Size(b.bytes)), 0u);
  ASSERT_EQ(arrow.Read(b.cursor), 1);
  ASSERT_EQ(arrow.parts.GetSize(), 200);
  EXPECT_EQ(arrow.parts[0]->GetCount(), 3u);
  CQVDBGeoBArcArrow copy(arrow);
  arrow.Release();
  ASSERT_EQ(copy.parts.GetSize(), 200);
  EXPECT_EQ(copy.parts[199]->GetCount(), 2u);
}

TEST(GeoLines, MergedLabelsCountJoinAndThinTheirParts) {
  CQVDBGeoMArcLable merged;
  EXPECT_EQ(merged.GetPosCount(), 0u);
  CQVDBID key;
  key.dataLevel = 16;
  key.bound = CVRect(1000, 3000, 3000, 2000);

  CQVDBGeoBArc one;
  const Bytes onePoint = LineRecord(1, {100, 200});
  ASSERT_EQ(one.Read(Chars(onePoint), Size(onePoint), 0), 5u);
  // A line of one point is accepted but adds no segment, so the position count stays at 0.
  EXPECT_EQ(merged.Append(&key, &one), 1);
  EXPECT_EQ(merged.GetPosCount(), 0u);
  merged.Release();

  CQVDBGeoBArc first;
  const Bytes two = LineRecord(1, {100, 200, 110, 200});
  ASSERT_EQ(first.Read(Chars(two), Size(two), 0), 9u);
  first.positions.Add(RoadLabPos{0, 0, 1, 3, 1});
  CQVDBGeoBArc second;
  const Bytes three = LineRecord(1, {110, 200, 120, 210, 130, 200});
  ASSERT_EQ(second.Read(Chars(three), Size(three), 0), 13u);
  second.positions.Add(RoadLabPos{0, 0, 2, 3, 2});
  ROAD_LAB_POS_OPEN = 1;
  // A null key is refused and nothing is stored: the count after the next call is 1, from that
  // call alone.
  EXPECT_EQ(merged.Append(nullptr, &first), 0);
  EXPECT_EQ(merged.Append(&key, &first), 1);
  EXPECT_EQ(merged.GetPosCount(), 1u);
  EXPECT_EQ(merged.Append(&key, &second), 1);
  // Each line adds its points less one, because neighbours share the joint: 1 + 2 = 3.
  EXPECT_EQ(merged.GetPosCount(), 3u);
  ASSERT_EQ(merged.positions.GetSize(), 2);
  EXPECT_EQ(merged.positions[0].mergedIndex, 1u);
  // The anchor's own index 2 is raised by the 1 counted before this line was appended.
  EXPECT_EQ(merged.positions[1].mergedIndex, 3u);  // counted from the joint point

  // Joins the appended lines into one array and empties sources. The shared point (110, 200) is
  // stored once, so 2 + 3 points become 4.
  ASSERT_EQ(merged.Serial(), 1);
  EXPECT_EQ(merged.sources.GetSize(), 0);
  ASSERT_EQ(merged.GetCount(), 4u);
  // Points move from tile units to the key's coordinates, here at 4 per unit from the left and
  // bottom edges: 1000 + 100 * 4 = 1400 and 2000 + 200 * 4 = 2800.
  EXPECT_FLOAT_EQ(merged.GetData()[0], 1400.0f);
  EXPECT_FLOAT_EQ(merged.GetData()[1], 2800.0f);
  EXPECT_FLOAT_EQ(merged.GetData()[3], 1440.0f);
  EXPECT_FLOAT_EQ(merged.GetData()[9], 1520.0f);
  EXPECT_EQ(merged.Serial(), 0);  // nothing left to join

  CQVDBBuffer scratch;
  // Indices of points that thinning must keep. Such a large tolerance would otherwise leave just
  // the two ends; with index 1 held, three points remain and the one at x = 1480 goes.
  const int kept[] = {1};
  EXPECT_EQ(merged.Rare(1 << 20, &scratch, kept, 1), 1);
  EXPECT_EQ(merged.GetCount(), 3u);
  CQVDBGeoMArcLable copy(merged);
  merged.Release();
  EXPECT_EQ(copy.GetCount(), 3u);
  EXPECT_FLOAT_EQ(copy.GetData()[3], 1440.0f);

  const unsigned short text[23] = {'R', 'd'};
  // The length is in bytes and has to cover the whole name array: 23 units of 2 bytes are 46, so
  // 45 is refused.
  EXPECT_EQ(copy.SetName(text, 45), 0);
  EXPECT_EQ(copy.SetName(text, 46), 1);
  EXPECT_EQ(Units(copy.name, 23), "Rd");
  // The flag is global, so it is put back for the tests that run later in the same process.
  ROAD_LAB_POS_OPEN = 0;
}

/*
 * Exercises reading of map points, angled points, point labels and event labels from their three
 * sources: packed byte records, decoded messages and JSON. Byte records are built by hand from
 * kPoint and LabelRecord, while message input goes through an OneObjectCursor, whose SetObj
 * selects what the next Read takes. Objects are reused between reads on purpose, so the checks
 * also show which fields a read resets, which it keeps and what a refused read leaves behind. The
 * label test changes the static screen type of CQVDCPhone and puts it back to 0 once the cases
 * that depend on it are done.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/base/MD5.h"
#include "engine/base/cJSON.h"
#include "engine/config/CQVDCPhone.h"
#include "engine/model/CQVDBGeoMEventLable.h"
#include "engine/model/CQVDBGeoMPoint.h"
#include "engine/model/tests/geo_test_support.h"
#include "engine/model/tests/model_test_support.h"

namespace dg = korva::datagen::pb;
using namespace _korva_vi;
using model_test::Ascii;
using model_test::Bytes;
using model_test::Chars;
using model_test::Join;
using model_test::Le16;
using model_test::OneObjectCursor;
using model_test::Size;

namespace {

// One mask byte, then x and y as little-endian 32-bit values: 0x05, 0x10 = 16 and 0x20 = 32, nine
// bytes in total.
const Bytes kPoint = {0x05, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00};

// A point-label record: point, uid low/high, rank, placement, name bytes.
Bytes LabelRecord(std::uint8_t placement, const Bytes& name) {
  // The fixed part takes 9 + 4 + 4 + 2 + 1 = 20 bytes, and the name fills the rest of the record
  // without a length or terminator. The 19-byte read further down relies on this sum.
  Bytes out = kPoint;
  korva::datagen::append_le32(out, 0x11111111);
  korva::datagen::append_le32(out, 0x22222222);
  korva::datagen::append_le16(out, 7);
  out.push_back(placement);
  korva::datagen::append(out, name);
  return out;
}

}  // namespace

TEST(GeoPoints, PointRecordsAndMessages) {
  CQVDBGeoMPoint p;
  EXPECT_EQ(p.Read(Chars(kPoint), 9, 0), 9u);
  EXPECT_EQ(p.levelMask, 5);
  EXPECT_EQ(p.x, 16);
  EXPECT_EQ(p.y, 32);
  // Eight bytes are one short of a point. The read returns 0 and also clears the coordinates left
  // by the read before.
  EXPECT_EQ(p.Read(Chars(kPoint), 8, 0), 0u);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  // A marker value separates two kinds of refusal: a short record resets the point, while a null
  // pointer or a zero size returns before any field is written.
  p.x = 4;
  EXPECT_EQ(p.Read(nullptr, 9, 0), 0u);
  EXPECT_EQ(p.Read(Chars(kPoint), 0, 0), 0u);
  EXPECT_EQ(p.x, 4);  // untouched
  EXPECT_EQ(p.GetObjType(), QVDB_GEO_POINT);

  // Message coordinates are hundredths of a unit counted from the left and bottom of the bound.
  // Here x is 1000 + 250 / 100 = 1002.5, cut to 1002, and y is 2000 + 1.99, cut to 2001. The mask
  // 0x1F3 keeps its low byte, 0xF3.
  OneObjectCursor c({dg::GeoObjectMessage().poi(dg::PoiMessage().x(250).y(199).level_mask(0x1F3))},
                    CVRect(1000, 3000, 3000, 2000));
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(p.Read(c.cursor), 1);
  EXPECT_EQ(p.x, 1002);
  EXPECT_EQ(p.y, 2001);
  EXPECT_EQ(p.levelMask, 0xF3);

  OneObjectCursor g({dg::GeoObjectMessage().guide_line(
      dg::GuideLineMessage().point(dg::PointMessage().x(250).y(1)).angle(270))});
  CQVDBGeoBPointAngle angle;
  EXPECT_EQ(angle.Read(nullptr, 5, 0), 0u);
  ASSERT_EQ(angle.Read(g.cursor), 1);
  // The angled point holds floats, so the fraction that the integer point drops survives: 1000 +
  // 2.5 and 2000 + 0.01.
  EXPECT_FLOAT_EQ(angle.x, 1002.5f);
  EXPECT_FLOAT_EQ(angle.y, 2000.01f);
  EXPECT_EQ(angle.angle, 270u);
  EXPECT_EQ(angle.GetObjType(), QVDB_GEO_POINT_ANGLE);
}

TEST(GeoPoints, PointLabelRecordsNamesAndPlacementBytes) {
  CQVDBGeoMPointLable label;
  EXPECT_EQ(label.source, CQVDBGeoMPointLable::kFromBinary);
  const Bytes name = model_test::Le16({'P', 'a', 'r', 'k'});
  const Bytes record = LabelRecord(0xA3, name);
  // The same record is refused with 999 as the last argument and read with 1000. The refusal also
  // moves source from its initial kFromBinary to kReleased, and the next successful read moves it
  // back.
  EXPECT_EQ(label.Read(Chars(record), Size(record), 999), 0u);
  EXPECT_EQ(label.placement, 255);
  EXPECT_EQ(label.source, CQVDBGeoMPointLable::kReleased);
  // One byte less than the 20-byte fixed part, so the record is refused whatever name follows.
  EXPECT_EQ(label.Read(Chars(record), 19, 1000), 0u);

  CQVDCPhone::SetScreenType(1);  // low definition: low half 3 lacks bit 3
  ASSERT_EQ(label.Read(Chars(record), Size(record), 1000), Size(record));
  EXPECT_EQ(label.placement, 255);
  EXPECT_EQ(label.source, CQVDBGeoMPointLable::kFromBinary);
  EXPECT_EQ(label.uidLow, 0x11111111u);
  EXPECT_EQ(label.uidHigh, 0x22222222u);
  EXPECT_EQ(label.rank, 7);
  EXPECT_EQ(Ascii(label.name), "Park");
  // The placement byte 0xA3 carries one half per screen type. The high half 1010 has bit 3 set,
  // and its low three bits, 010, give position 2; without bit 3 the placement stays 255.
  CQVDCPhone::SetScreenType(2);  // high half 0xA: bit 3 set, position 2
  ASSERT_EQ(label.Read(Chars(record), Size(record), 1000), Size(record));
  EXPECT_EQ(label.placement, 2);
  // The screen type is static, so it would otherwise carry over into later reads and tests.
  CQVDCPhone::SetScreenType(0);

  // Thirty units go in and 22 are stored, yet the return value still covers the whole record of 20
  // + 60 = 80 bytes. A caller stepping through records by that value is not thrown off by a cut
  // name.
  Bytes sixty;
  for (int i = 0; i < 30; ++i)
    korva::datagen::append_le16(sixty, static_cast<std::uint16_t>('a' + i % 26));
  const Bytes longName = LabelRecord(0x80, sixty);
  ASSERT_EQ(label.Read(Chars(longName), Size(longName), 1000), Size(longName));
  EXPECT_EQ(label.name.GetLength(), 22);
  // A zero unit ends the name early, so the x after it is dropped, but the bytes behind it still
  // count as consumed.
  const Bytes stopped = LabelRecord(0x80, Le16({'a', 'b', 'c', 'd', 'e', 0, 'x'}));
  ASSERT_EQ(label.Read(Chars(stopped), Size(stopped), 1000), Size(stopped));
  EXPECT_EQ(Ascii(label.name), "abcde");
  // An odd last byte is a unit of its own.
  Bytes odd = LabelRecord(0x80, Le16({'a'}));
  odd.push_back('b');
  ASSERT_EQ(label.Read(Chars(odd), Size(odd), 1000), Size(odd));
  EXPECT_EQ(Ascii(label.name), "ab");
}

TEST(GeoPoints, PointLabelMessagesTakeTextOrTheNameTable) {
  // Table entries are addressed from zero: index 1 is "One", and index 9 lies past the end.
  const Bytes names = dg::AllNameMessage().name("Zero").name("One").encode();
  OneObjectCursor c({dg::GeoObjectMessage().poi(dg::PoiMessage()
                                                    .x(100)
                                                    .y(300)
                                                    .uid(0x0000000500000006ull)
                                                    .rank(70000)
                                                    .placement(3)
                                                    .placement_override(6)
                                                    .flag(1)
                                                    .label("Museum")),
                     dg::GeoObjectMessage().poi(dg::PoiMessage().name_index(1).label("")),
                     dg::GeoObjectMessage().poi(dg::PoiMessage().name_index(9).flag(2))},
                    CVRect(1000, 3000, 3000, 2000), names);
  ASSERT_TRUE(c.ok);
  CQVDBGeoMPointLable label;
  // A message read leaves styleId alone, so a value set beforehand has to survive it.
  label.styleId = 44;
  ASSERT_EQ(label.Read(c.cursor), 1);
  EXPECT_EQ(label.x, 1001);
  EXPECT_EQ(label.y, 2003);
  // The 64-bit uid is split into halves: 0x0000000500000006 gives 5 and 6.
  EXPECT_EQ(label.uidHigh, 5u);
  EXPECT_EQ(label.uidLow, 6u);
  // The rank is narrowed to 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(label.rank, static_cast<std::uint16_t>(70000));
  EXPECT_EQ(label.placement, 3);
  EXPECT_EQ(label.placementOverride, 6);
  EXPECT_EQ(label.flag, 0u);
  EXPECT_EQ(Ascii(label.name), "Museum");
  EXPECT_EQ(label.source, CQVDBGeoMPointLable::kReleased);
  EXPECT_EQ(label.styleId, 44u);  // kept

  // The second object has an empty text, so the name comes from table entry 1. It also has no
  // placement override, and the 6 from the first object must give way to 255.
  c.cursor.SetObj(1);
  ASSERT_EQ(label.Read(c.cursor), 1);
  EXPECT_EQ(Ascii(label.name), "One");
  EXPECT_EQ(label.placementOverride, 255);
  c.cursor.SetObj(2);
  // The message carries flag 2 but the label keeps the 1 set here, just as it kept 0 above: this
  // read does not take the flag from the message.
  label.flag = 1;
  ASSERT_EQ(label.Read(c.cursor), 1);
  EXPECT_TRUE(label.name.IsEmpty());
  EXPECT_EQ(label.flag, 1u);

  // The copy must hold its own name, so changing the original afterwards does not show in it.
  CQVDBGeoMPointLable copy(label);
  label.name = "changed";
  EXPECT_TRUE(copy.name.IsEmpty());
}

namespace {

struct ParsedEvent {
  // Owns the parsed tree for the scope of the test, so it is also freed when a failing ASSERT
  // returns early. The root has to be checked for null before use, since text that does not parse
  // gives no tree.
  explicit ParsedEvent(const std::string& json) : root(cJSON_Parse(json.c_str(), 0)) {}
  ~ParsedEvent() { cJSON_Delete(root); }
  cJSON* root;
};

// Rebuilds the digest part of an event id. Each character is widened to two little-endian bytes
// before hashing, because the engine's strings hold 16-bit units. The zeroed 33-byte buffer leaves
// room for 32 characters and a terminator.
std::string DigestOfUtf16(const std::string& ascii) {
  Bytes bytes;
  for (char ch : ascii) korva::datagen::append_le16(bytes, static_cast<std::uint16_t>(ch));
  unsigned char out[33] = {};
  MD5::MD5Check(out, bytes.data(), static_cast<unsigned>(bytes.size()));
  return reinterpret_cast<const char*>(out);
}

}  // namespace

TEST(GeoPoints, EventLabelsFromJsonWithTheirIdentifier) {
  ParsedEvent e(R"({"title":"Works","des":"Lane closed","geo":"1|12.5,-7.5","type":"7","style":3,)"
                R"("starttime":100,"endtime":200})");
  ASSERT_NE(e.root, nullptr);
  CQVDBGeoMEventLable event;
  event.cityCode = 131;
  // A value the reader does not produce here, so the 0 checked below must have been written by
  // Read itself.
  int error = -5;
  ASSERT_EQ(event.Read(e.root, error), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Ascii(event.title), "Works");
  EXPECT_EQ(Ascii(event.description), "Lane closed");
  EXPECT_EQ(event.x, 13);  // half away from zero
  EXPECT_EQ(event.y, -8);
  EXPECT_EQ(event.eventType, 7);
  EXPECT_EQ(event.style, 3);
  EXPECT_EQ(event.startTime, 100);
  EXPECT_EQ(event.endTime, 200);
  // The digest covers the rounded position, type, style, times, title and description, in that
  // order. The four characters of "131_" plus 27 of the digest make the 31 that are kept.
  const std::string expected =
      ("131_" + DigestOfUtf16("13,-8,0,7,3,100,200WorksLane closed")).substr(0, 31);
  EXPECT_EQ(std::string(event.id), expected);
  EXPECT_EQ(std::string(event.id).size(), 31u);

  struct Case {
    const char* json;
    int result, error, x, type;
  };
  // The failing rows also pin the reading order: with a bad style both x and type are already set,
  // with a bad type x is 5 but type is still its initial -1, and with a missing title neither is
  // touched. A type string without a number, such as "x", reads as 0 and is no error.
  const Case cases[] = {
      // kind 2: position unchanged, still an identifier
      {R"({"title":"t","des":"d","geo":"2|5,5","type":"x","style":1,"starttime":0,"endtime":0})", 0,
       0, 0, 0},
      // no "|", or no ",": unchanged
      {R"({"title":"t","des":"d","geo":"1,5","type":"1","style":1,"starttime":0,"endtime":0})", 0,
       0, 0, 1},
      {R"({"title":"t","des":"d","geo":"1|5","type":"1","style":1,"starttime":0,"endtime":0})", 0,
       0, 0, 1},
      // a part over 31 characters: unchanged
      {R"({"title":"t","des":"d","geo":"1|0000000000000000000000000000000005,5","type":"1","style":1,"starttime":0,"endtime":0})",
       0, 0, 0, 1},
      // wrong kinds end the read with error 3
      {R"({"title":"t","des":"d","geo":"1|5,5","type":"1","style":"3","starttime":0,"endtime":0})",
       -1, 3, 5, 1},
      {R"({"title":"t","des":"d","geo":"1|5,5","type":7,"style":3,"starttime":0,"endtime":0})", -1,
       3, 5, -1},
      {R"({"des":"d"})", -1, 3, 0, -1},
      {R"([1,2])", -1, 3, 0, -1},
  };
  for (const Case& c : cases) {
    ParsedEvent parsed(c.json);
    ASSERT_NE(parsed.root, nullptr) << c.json;
    CQVDBGeoMEventLable ev;
    ev.cityCode = 5;
    int err = -5;
    EXPECT_EQ(ev.Read(parsed.root, err), c.result) << c.json;
    EXPECT_EQ(err, c.error) << c.json;
    EXPECT_EQ(ev.x, c.x) << c.json;
    EXPECT_EQ(ev.eventType, c.type) << c.json;
    if (c.result == 0) {
      // Searching backwards from position 0 can match only at the start, so this tests for the
      // prefix "5_".
      EXPECT_EQ(std::string(ev.id).rfind("5_", 0), 0u) << c.json;
    }
  }
  EXPECT_EQ(event.Read(nullptr, error), -1);

  CQVDBGeoMEventLable copy(event);
  copy.pointCount = 1;
  // Two values for one point, both zero from make_unique. Writing 9 into the copy after second was
  // taken must leave second at 0, which shows that the array is duplicated and not shared.
  copy.points = std::make_unique<std::int32_t[]>(2);
  CQVDBGeoMEventLable second = copy;
  copy.points[0] = 9;
  EXPECT_EQ(second.points[0], 0);
  EXPECT_STREQ(second.id, event.id);
  event.Release();
  EXPECT_EQ(event.eventType, -1);
  EXPECT_EQ(event.id[0], '\0');
}

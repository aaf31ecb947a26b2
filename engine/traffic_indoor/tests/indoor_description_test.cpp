// Indoor building descriptions read from records written by the fixture
// writer, plain and packed, sound and damaged.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "engine/traffic_indoor/indoor/CQVDEBaseIDRDes.h"
#include "tools/datagen/compress.h"
#include "tools/datagen/indoor_description.h"
#include "tools/datagen/pb/messages.h"

namespace {

using _korva_vi::CIDRFloorOutline;
using _korva_vi::CQVDEBaseIDRDes;
using _korva_vi::CVArray;
using _korva_vi::CVString;
namespace dg = korva::datagen;
namespace pb = korva::datagen::pb;

using Element = dg::IndoorOutlineElement;

// Packs the elements into the bytes of one floor outline, with the counts and sizes left to the
// writer. Tests that need a wrong count fill in the outline struct themselves.
dg::Bytes Outline(std::vector<Element> elements) {
  dg::IndoorOutline o;
  o.elements = std::move(elements);
  return dg::indoor_outline(o);
}

// Three corners, not four: (at, at), (at + 16, at) and (at + 16, at + 16). A different offset for
// each floor lets a test tell which outline it got back.
dg::Bytes Square(std::int32_t at) {
  return Outline({Element::points(0, {{at, at}, {at + 16, at}, {at + 16, at + 16}})});
}

// A mall of four floors with a footprint, two linked buildings and an
// extension carrying blocks, centre, bound and floor links.
dg::IndoorDescription Mall() {
  dg::IndoorDescription d;
  d.stamp = 7;
  // Positions and footprint points are stored in sixteenths: 160 reads back as 10.0 and -320 as
  // -20.0.
  d.position = {160, -320};
  d.footprint = {{0, 0}, {1600, 0}, {1600, 1600}, {0, 1600}};
  d.building_id = "12345678901234567890";
  d.type = 3;
  // The default is the second name on purpose: a reader that simply took the first floor would
  // give B1 and be noticed.
  d.default_floor = "F1";
  d.floor_names = {"B1", "F1", "F2", "F3"};
  for (int i = 0; i < 4; ++i) d.outlines.push_back(Square(i * 100));
  d.linked_ids = {"11111111111111111111", "22222222222222222222"};
  d.extension = pb::DesExt()
                    .text1("mall")
                    .building(pb::Buildings()
                                  .text1("99999999999999999999")
                                  .from_to(pb::FromTo().from("F1").to("L2")))
                    .block_index(pb::BlockIndex()
                                     .set(1, 9)
                                     .set(2, 1)
                                     .set(3, 2)
                                     .set(4, 3)
                                     .set(5, 4)
                                     .set(6, 400)
                                     .set(7, 100)
                                     .set(8, 10)
                                     .set(9, 90))
                    .center(pb::CenterPoint().x(50).y(-60))
                    .bound(pb::Bound().top(400).bottom(100).left(10).right(90))
                    .encode();
  return d;
}

// Returns what the reader reports: the number of record bytes it used, or 0 when it refused the
// record. Comparing the result with record.size() therefore checks that nothing was left over.
unsigned Read(CQVDEBaseIDRDes& des, const dg::Bytes& record) {
  return des.Read(reinterpret_cast<const char*>(record.data()),
                  static_cast<unsigned>(record.size()));
}

// Keeps the low byte of each character, which is enough for the plain ASCII names and ids used
// here.
std::string Narrow(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s[i]);
  return out;
}

// Takes the names from the decoded outlines, not from m_arrFloorNames. An outline that was skipped
// is missing from the list, and one without a name gives an empty string.
std::vector<std::string> Names(const CQVDEBaseIDRDes& des) {
  std::vector<std::string> out;
  for (int i = 0; i < des.m_arrFloorOutlines.GetSize(); ++i)
    out.push_back(Narrow(des.m_arrFloorOutlines[i].m_strFloorName));
  return out;
}

// The state expected after a refused record. It samples fields from the head, the payload and the
// extension, so a reader that stopped halfway and kept its earlier results would fail it.
bool IsEmpty(const CQVDEBaseIDRDes& des) {
  return des.m_nFormat == 0 && des.m_nStamp == 0 && des.m_strBuildingId.IsEmpty() &&
         des.m_arrFloorNames.IsEmpty() && des.m_arrFloorOutlines.IsEmpty() &&
         des.m_arrOutlinePoints.IsEmpty() && des.m_arrLinkedIds.IsEmpty() &&
         des.m_arrBlockUnits.IsEmpty() && des.m_rcBound.IsRectNull();
}

// The expected bytes are put together by hand and compared with the writer's, then the same bytes
// go to the reader. This ties both sides to one layout; a round trip alone would not notice the
// same mistake made in both.
TEST(IndoorDescriptionWriter, SmallRecordMatchesItsHandWrittenBytes) {
  dg::IndoorDescription d;
  d.stamp = 2;
  d.position = {16, -16};
  d.footprint = {{32, 48}};
  d.building_id = "B";
  d.type = 0x0102;
  d.default_floor = "F1";
  d.floor_names = {"F1"};
  d.outlines = {Outline({Element::attribute(6)})};
  dg::Bytes expected = {2, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0};  // stamp, 1000, plain
  dg::Bytes payload;
  // Appends to the payload only. The head is kept apart because its last word, the payload size,
  // is not known until the payload is complete.
  auto add = [&payload](std::initializer_list<std::uint8_t> bytes) {
    payload.insert(payload.end(), bytes);
  };
  // Little-endian words: 16 is 1.0 in sixteenths, and F0 FF FF FF is -16 in two's complement, so
  // -1.0.
  add({16, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF});   // position 1, -1
  // L counts bytes, not points: one point is two 4-byte words, hence 8. The values 32 and 48
  // divided by 16 give (2, 3).
  add({8, 0, 0, 0, 32, 0, 0, 0, 48, 0, 0, 0});  // L, one point (2, 3)
  add({'B'});
  // One letter and 19 zeros fill the fixed 20 bytes of the id.
  payload.resize(payload.size() + 19);  // the id's padding
  add({0, 0, 0, 0});                    // E
  payload.resize(payload.size() + 39);  // not read
  // The type is two bytes, low byte first, so 0x0102 appears as 2, 1. The floor name is filled up
  // with zeros to four bytes.
  add({0, 2, 1, 'F', '1', 0, 0});       // K, type, default floor
  add({1, 0, 2, 0, 'F', '1'});          // F, S, names
  // Has to match the length of the outline that follows: 2 bytes of element count, 6 of element
  // head and 2 of data make 10.
  add({10, 0, 0, 0});                   // outline size
  add({1, 0, 2, 0, 0, 0, 2, 0, 6, 0});  // one attribute element of 2 bytes
  // Completes the head: the three words above and this one make 16 bytes.
  dg::append_le32(expected, static_cast<std::uint32_t>(payload.size()));
  dg::append(expected, payload);
  ASSERT_EQ(dg::indoor_description_record(d), expected);

  CQVDEBaseIDRDes des;
  ASSERT_EQ(Read(des, expected), expected.size());
  EXPECT_EQ(des.m_nStamp, 2u);
  EXPECT_EQ(des.m_nFormat, 1000u);
  EXPECT_DOUBLE_EQ(des.m_dPositionX, 1.0);
  EXPECT_DOUBLE_EQ(des.m_dPositionY, -1.0);
  ASSERT_EQ(des.m_arrOutlinePoints.GetSize(), 1);
  EXPECT_DOUBLE_EQ(des.m_arrOutlinePoints[0].x, 2.0);
  EXPECT_DOUBLE_EQ(des.m_arrOutlinePoints[0].y, 3.0);
  EXPECT_EQ(Narrow(des.m_strBuildingId), "B");
  EXPECT_EQ(des.m_nBuildingType, 0x0102);
  // Reading sets the current floor to the default one; the record has no field of its own for it.
  EXPECT_EQ(Narrow(des.m_strCurrentFloor), "F1");
  ASSERT_EQ(des.m_arrFloorOutlines.GetSize(), 1);
  EXPECT_EQ(des.m_arrFloorOutlines[0].m_nAttribute, 6);
}

TEST(IndoorDescription, MallDecodesEveryPart) {
  const dg::Bytes record = dg::indoor_description_record(Mall());
  CQVDEBaseIDRDes des;
  ASSERT_EQ(Read(des, record), record.size());
  EXPECT_EQ(des.m_nStamp, 7u);
  EXPECT_DOUBLE_EQ(des.m_dPositionX, 10.0);
  EXPECT_DOUBLE_EQ(des.m_dPositionY, -20.0);
  ASSERT_EQ(des.m_arrOutlinePoints.GetSize(), 4);
  EXPECT_DOUBLE_EQ(des.m_arrOutlinePoints[2].x, 100.0);
  EXPECT_EQ(Narrow(des.m_strBuildingId), "12345678901234567890");
  EXPECT_EQ(des.m_nBuildingType, 3);
  EXPECT_EQ(Narrow(des.m_strDefaultFloor), "F1");
  EXPECT_EQ(Narrow(des.m_strCurrentFloor), "F1");
  EXPECT_EQ(des.m_nFloorCount, 4);
  // Four names and F = 4: four outlines named in text order.
  EXPECT_EQ(Names(des), (std::vector<std::string>{"B1", "F1", "F2", "F3"}));
  // Index 2 is F2, whose outline starts at 200, so its second point has x = 200 + 16 = 216.
  // Outline points stay whole numbers and are not divided by 16 like the position and the
  // footprint.
  const auto& element = des.m_arrFloorOutlines[2].m_arrElements[0];
  ASSERT_EQ(element.m_arrPoints.GetSize(), 3);
  EXPECT_EQ(element.m_arrPoints[1].x, 216);
  ASSERT_EQ(des.m_arrLinkedIds.GetSize(), 2);
  EXPECT_EQ(Narrow(des.m_arrLinkedIds[1]), "22222222222222222222");

  ASSERT_EQ(des.m_arrBlockUnits.GetSize(), 1);
  // The numbered fields of the block index map in order: 1 is m_nFirst, 2 to 5 are the four block
  // numbers, and 6 to 9 are top, bottom, left and right. Top (400) is larger than bottom (100)
  // here.
  const auto& unit = des.m_arrBlockUnits[0];
  EXPECT_EQ(unit.m_nFirst, 9);
  EXPECT_EQ(unit.m_nBlock1, 1);
  EXPECT_EQ(unit.m_nBlock4, 4);
  EXPECT_EQ(unit.m_rcBound.left, 10);
  EXPECT_EQ(unit.m_rcBound.top, 400);
  EXPECT_EQ(unit.m_rcBound.right, 90);
  EXPECT_EQ(unit.m_rcBound.bottom, 100);
  EXPECT_EQ(des.m_ptCentre.x, 50);
  EXPECT_EQ(des.m_ptCentre.y, -60);
  EXPECT_EQ(des.m_rcBound.top, 400);
  EXPECT_EQ(des.m_rcBound.left, 10);

  CVArray<CVString> links;
  // Links are looked up by "building|floor" with the building's own id, and the answers have the
  // same form: F1 here leads to L2 of the linked building.
  ASSERT_EQ(des.GetFloorLinks(CVString("12345678901234567890|F1"), links), 1);
  ASSERT_EQ(links.GetSize(), 1);
  EXPECT_EQ(Narrow(links[0]), "99999999999999999999|L2");
  EXPECT_EQ(des.GetFloorLinks(CVString("12345678901234567890|F2"), links), 0);
}

TEST(IndoorDescription, PackedRecordDecodesLikeItsPlainTwinAndReportsItsFullLength) {
  dg::IndoorDescription d = Mall();
  const dg::Bytes plain = dg::indoor_description_record(d);
  d.packed = true;
  const dg::Bytes packed = dg::indoor_description_record(d);
  // Makes sure the second record really is compressed; otherwise the comparison below would set
  // two plain records against each other.
  ASSERT_LT(packed.size(), plain.size());

  CQVDEBaseIDRDes a, b;
  ASSERT_EQ(Read(a, plain), plain.size());
  // The result counts the compressed bytes of the record, not the size after inflation, so a
  // caller can use it to step over the record in both forms.
  ASSERT_EQ(Read(b, packed), packed.size());
  EXPECT_EQ(Names(a), Names(b));
  EXPECT_EQ(a.m_arrOutlinePoints.GetSize(), b.m_arrOutlinePoints.GetSize());
  EXPECT_EQ(a.m_arrBlockUnits.GetSize(), b.m_arrBlockUnits.GetSize());
  EXPECT_EQ(a.m_ptCentre, b.m_ptCentre);
  EXPECT_TRUE(a.m_rcBound.EqualRect(b.m_rcBound));
  CVArray<CVString> links;
  EXPECT_EQ(b.GetFloorLinks(CVString("12345678901234567890|F1"), links), 1);
}

TEST(IndoorDescription, TrailingPayloadBytesAreNeverReportedAsTheFullRecord) {
  // Payload bytes past the extension: the plain form reports only what it
  // used, the packed form refuses the record.
  dg::IndoorDescription d = Mall();
  // The declared size includes the three extra bytes, so the payload itself is in order and only
  // its last bytes belong to no field.
  d.payload_size = static_cast<std::uint32_t>(dg::indoor_description_payload(d).size() + 3);
  d.trailing = {1, 2, 3};
  const dg::Bytes plain = dg::indoor_description_record(d);
  CQVDEBaseIDRDes des;
  EXPECT_EQ(Read(des, plain), plain.size() - 3);

  d = Mall();
  d.extension_length = 0;
  d.packed = true;
  d.extension.clear();
  // The packed record is assembled by hand so that the extra bytes are inside the compressed data.
  dg::Bytes payload = dg::indoor_description_payload(d);
  payload.insert(payload.end(), {1, 2, 3});
  dg::Bytes packed;
  dg::append_le32(packed, 7);
  dg::append_le32(packed, 1000);
  const dg::Bytes stored = dg::zlib_compress(payload);
  dg::append_le32(packed, static_cast<std::uint32_t>(stored.size()));
  // The size after inflation counts the extra bytes too, so inflation succeeds and the refusal
  // comes from the three bytes left over after decoding.
  dg::append_le32(packed, static_cast<std::uint32_t>(payload.size()));
  dg::append(packed, stored);
  EXPECT_EQ(Read(des, packed), 0u);
  // The plain record was read into the same object just before, so this also shows that a refusal
  // clears earlier contents.
  EXPECT_TRUE(IsEmpty(des));
}

TEST(IndoorDescription, FloorNamesFollowTheText) {
  // Each row gives the raw floor text, the number of outlines, the names expected from the text
  // and the names expected on the outlines. Names and outlines are paired by position, and neither
  // list has to be as long as the other.
  struct Case {
    std::string text;
    int floors;
    std::vector<std::string> names;
    std::vector<std::string> outlines;
  } cases[] = {
      {"B1|F1", 2, {"B1", "F1"}, {"B1", "F1"}},
      {"B1|F1|", 2, {"B1", "F1", ""}, {"B1", "F1"}},  // the last name is empty
      {"F1", 3, {"F1"}, {"F1", "", ""}},              // outlines beyond the names
      {"", 1, {}, {""}},
  };
  for (const Case& c : cases) {
    dg::IndoorDescription d;
    d.building_id = "B";
    // Sets the text directly instead of floor_names, so that a trailing bar or an empty text
    // reaches the reader exactly as written.
    d.floor_text = c.text;
    // The floor count follows from the number of outlines, independently of how many names the
    // text holds.
    for (int i = 0; i < c.floors; ++i) d.outlines.push_back(Square(i));
    CQVDEBaseIDRDes des;
    const dg::Bytes record = dg::indoor_description_record(d);
    ASSERT_EQ(Read(des, record), record.size()) << c.text;
    std::vector<std::string> names;
    for (int i = 0; i < des.m_arrFloorNames.GetSize(); ++i)
      names.push_back(Narrow(des.m_arrFloorNames[i]));
    EXPECT_EQ(names, c.names) << c.text;
    EXPECT_EQ(Names(des), c.outlines) << c.text;
  }
}

TEST(IndoorDescription, ExtensionWithoutItsFirstFieldAddsNothing) {
  dg::IndoorDescription d = Mall();
  // Every other part is present and well formed, so a value found afterwards would show that the
  // reader took it without the first field. The record as a whole is still accepted at its full
  // length.
  d.extension = pb::DesExt()
                    .building(pb::Buildings().text1("9").from_to(pb::FromTo().from("F1").to("F2")))
                    .block_index(pb::BlockIndex().set(2, 1))
                    .center(pb::CenterPoint().x(5).y(6))
                    .bound(pb::Bound().top(1).bottom(2).left(3).right(4))
                    .encode();
  const dg::Bytes record = dg::indoor_description_record(d);
  CQVDEBaseIDRDes des;
  ASSERT_EQ(Read(des, record), record.size());
  EXPECT_TRUE(des.m_arrBlockUnits.IsEmpty());
  EXPECT_EQ(des.m_ptCentre, _korva_vi::CVPoint());
  EXPECT_TRUE(des.m_rcBound.IsRectNull());
  CVArray<CVString> links;
  EXPECT_EQ(des.GetFloorLinks(CVString("12345678901234567890|F1"), links), 0);
}

TEST(IndoorDescription, AbsentBoundSidesStayZeroAndEveryPairIsLinked) {
  dg::IndoorDescription d = Mall();
  // The first field is present but empty, and that is enough: its presence decides whether the
  // rest is read, not its text.
  d.extension =
      pb::DesExt()
          .text1("")
          .building(pb::Buildings()
                        .text1("OTHER")
                        .from_to(pb::FromTo().from("F1").to("1"))
                        .from_to(pb::FromTo().from("F1").to("2"))
                        .from_to(pb::FromTo().from("F2")))
          .building(pb::Buildings().text1("THIRD").from_to(pb::FromTo().from("F1").to("#")))
          .building(pb::Buildings().set(2, 4).from_to(pb::FromTo().from("F1").to("x")))  // no name
          .bound(pb::Bound().top(9).right(7))
          .encode();
  const dg::Bytes record = dg::indoor_description_record(d);
  CQVDEBaseIDRDes des;
  ASSERT_EQ(Read(des, record), record.size());
  EXPECT_EQ(des.m_rcBound.top, 9);
  EXPECT_EQ(des.m_rcBound.right, 7);
  EXPECT_EQ(des.m_rcBound.left, 0);
  EXPECT_EQ(des.m_rcBound.bottom, 0);
  CVArray<CVString> links;
  ASSERT_EQ(des.GetFloorLinks(CVString("12345678901234567890|F1"), links), 1);
  std::vector<std::string> got;
  for (int i = 0; i < links.GetSize(); ++i) got.push_back(Narrow(links[i]));
  // Links keep the order of the record, first by building and then by pair. The "#" comes through
  // as ordinary text, and the building without a name adds nothing.
  EXPECT_EQ(got, (std::vector<std::string>{"OTHER|1", "OTHER|2", "THIRD|#"}));
  ASSERT_EQ(des.GetFloorLinks(CVString("12345678901234567890|F2"), links), 1);
  // A pair without a target keeps its bar and an empty floor. The array still held three links
  // from the call before, so finding this one at index 0 shows that the call replaces the
  // contents.
  EXPECT_EQ(Narrow(links[0]), "OTHER|");
}

TEST(IndoorDescription, CopiesKeepTheSwitchedFloorAndTheListedFields) {
  const dg::Bytes record = dg::indoor_description_record(Mall());
  CQVDEBaseIDRDes des;
  ASSERT_EQ(Read(des, record), record.size());
  // F3 differs from the default F1, so finding it in a copy proves that the field was copied and
  // not set again from the default.
  des.m_strCurrentFloor = CVString("F3");

  CQVDEBaseIDRDes copy(des);
  EXPECT_EQ(Narrow(copy.m_strCurrentFloor), "F3");
  EXPECT_EQ(Names(copy), Names(des));
  EXPECT_EQ(copy.m_arrOutlinePoints.GetSize(), 4);
  // The copy constructor leaves the links, blocks, centre and bound behind.
  EXPECT_TRUE(copy.m_arrLinkedIds.IsEmpty());
  EXPECT_TRUE(copy.m_arrBlockUnits.IsEmpty());
  EXPECT_TRUE(copy.m_rcBound.IsRectNull());

  // Assignment also takes the linked ids, the blocks and the centre, which the copy constructor
  // does not. Code that needs them must assign to an existing object, since "T x = y" calls the
  // copy constructor.
  CQVDEBaseIDRDes assigned;
  assigned = des;
  EXPECT_EQ(Narrow(assigned.m_strCurrentFloor), "F3");
  EXPECT_EQ(assigned.m_arrLinkedIds.GetSize(), 2);
  EXPECT_EQ(assigned.m_arrBlockUnits.GetSize(), 1);
  EXPECT_EQ(assigned.m_ptCentre, des.m_ptCentre);
  // Neither takes the floor-link map.
  CVArray<CVString> links;
  const CVString key("12345678901234567890|F1");
  // The source is asked first, so the zeros below cannot come from a wrong key.
  EXPECT_EQ(des.GetFloorLinks(key, links), 1);
  EXPECT_EQ(assigned.GetFloorLinks(key, links), 0);
  EXPECT_EQ(copy.GetFloorLinks(key, links), 0);
}

TEST(IndoorDescription, ShortRecordsAndForeignFormatsFail) {
  CQVDEBaseIDRDes des;
  dg::IndoorDescription d = Mall();
  dg::Bytes record = dg::indoor_description_record(d);
  // A good read fills the object first; the checks for emptiness below then show that a failed
  // read clears it.
  ASSERT_EQ(Read(des, record), record.size());

  // Sixteen bytes are exactly the four words of the head, which still announces a payload.
  record.resize(16);  // a head without its payload
  EXPECT_EQ(Read(des, record), 0u);
  EXPECT_TRUE(IsEmpty(des));
  EXPECT_EQ(des.Read(nullptr, 100), 0u);

  // A foreign format fails even when everything after it would decode, and
  // leaves nothing of the record behind (not even its stamp).
  d.format = 999;
  record = dg::indoor_description_record(d);
  EXPECT_EQ(Read(des, record), 0u);
  EXPECT_TRUE(IsEmpty(des));
  d.packed = true;
  // Added to the 16-byte head in 32 bits, this size wraps round to 0, so a plain check of the sum
  // against the record length would let it pass.
  d.stored_size = 0xFFFFFFF0u;
  record = dg::indoor_description_record(d);
  EXPECT_EQ(Read(des, record), 0u);
}

// Every row spoils a sound record in one respect, and the reader must then return 0 and keep
// nothing, not even the parts that come before the damage.
TEST(IndoorDescription, HostileRecordsFailWhole) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*damage)(dg::IndoorDescription&);
  } cases[] = {
      {"points past the payload", [](dg::IndoorDescription& d) { d.points_length = 0xFFFFFFF8u; }},
      {"extension past the payload",
       [](dg::IndoorDescription& d) { d.extension_length = 0xFFFFFFFFu; }},
      {"floor text past the payload",
       [](dg::IndoorDescription& d) { d.floor_text_length = 0xFFFF; }},
      {"outline sizes past the payload",
       [](dg::IndoorDescription& d) {
         // Two sizes, because their 32-bit sum wraps as well: 0xFFFFFFFF twice gives 0xFFFFFFFE.
         d.outline_sizes = {0xFFFFFFFFu, 0xFFFFFFFFu};
       }},
      {"more floors than sizes", [](dg::IndoorDescription& d) { d.floor_count = 0x7FFF; }},
      {"negative floor count", [](dg::IndoorDescription& d) { d.floor_count = -1; }},
      {"negative linked count", [](dg::IndoorDescription& d) { d.linked_count = -2; }},
      {"linked ids past the payload", [](dg::IndoorDescription& d) { d.linked_count = 127; }},
      {"payload past the record", [](dg::IndoorDescription& d) { d.payload_size = 1u << 20; }},
      {"stored size not below the payload",
       [](dg::IndoorDescription& d) {
         d.packed = true;
         // Equal to the payload size: the compressed form has to be strictly smaller.
         d.stored_size = static_cast<std::uint32_t>(dg::indoor_description_payload(d).size());
       }},
      {"stored bytes past the record",
       [](dg::IndoorDescription& d) {
         d.packed = true;
         // One less than the payload size, so it passes the comparison between the two sizes, but
         // the record does not hold that many compressed bytes.
         d.stored_size = static_cast<std::uint32_t>(dg::indoor_description_payload(d).size() - 1);
       }},
      {"short inflation",
       [](dg::IndoorDescription& d) {
         d.packed = true;
         // Declares one byte more than the data inflates to.
         d.payload_size = static_cast<std::uint32_t>(dg::indoor_description_payload(d).size() + 1);
       }},
      {"payload above 16 MiB",
       [](dg::IndoorDescription& d) {
         d.packed = true;
         // 16 << 20 is 16,777,216, so this is one byte above the limit.
         d.payload_size = (16u << 20) + 1;
       }},
  };
  for (const Case& c : cases) {
    // A fresh mall for each row, so that no damage carries over to the next one.
    dg::IndoorDescription d = Mall();
    c.damage(d);
    const dg::Bytes record = dg::indoor_description_record(d);
    CQVDEBaseIDRDes des;
    EXPECT_EQ(Read(des, record), 0u) << c.name;
    EXPECT_TRUE(IsEmpty(des)) << c.name;
  }
}

TEST(IndoorDescription, DamagedOutlinesAndElementsAreSkippedAlone) {
  dg::IndoorDescription d = Mall();
  Element ragged = Element::points(1, {{1, 2}});
  ragged.data.push_back(0);  // 9 bytes: not a whole number of points
  Element oversized = Element::points(0, {{1, 2}});
  // The element holds 8 bytes of data but claims 1000, which would run beyond the end of its
  // outline.
  oversized.size = 1000;  // past the outline
  dg::IndoorOutline none;
  none.elements = {Element::points(0, {{1, 1}})};
  // The element's bytes are written, but the count says there are none, so the outline ends up
  // empty.
  none.count = 0;
  d.outlines = {
      Outline({Element::points(0, {{1, 1}}), ragged, Element::raw(7, {1, 2, 3}),
               Element::attribute(5, 4), Element::attribute(9, 2)}),
      Outline({oversized}),
      dg::indoor_outline(none),
      Square(3),
  };
  // An outline whose size in the table is larger than what it spans.
  d.outlines.push_back(Square(4));
  // The extra byte is counted in the size table but belongs to no element.
  d.outlines.back().push_back(0);
  d.floor_names = {"A", "B", "C", "D", "E"};
  const dg::Bytes record = dg::indoor_description_record(d);
  CQVDEBaseIDRDes des;
  // Damage inside an outline costs that outline or element only; the record still counts as read
  // in full.
  ASSERT_EQ(Read(des, record), record.size());
  // B, C and E are dropped. The fourth outline is still called D, so names go by the position in
  // the record and not by the position among the outlines kept.
  EXPECT_EQ(Names(des), (std::vector<std::string>{"A", "D"}));
  const CIDRFloorOutline& first = des.m_arrFloorOutlines[0];
  // The point list and both attributes stay; the ragged list and the
  // unknown type go. Only the two-byte attribute is the outline's.
  ASSERT_EQ(first.m_arrElements.GetSize(), 3);
  // The elements kept close up in their old order: the point list, then the attributes 5 and 9.
  EXPECT_EQ(first.m_arrElements[0].m_nType, 0);
  EXPECT_EQ(first.m_arrElements[1].m_nAttribute, 5);
  EXPECT_EQ(first.m_arrElements[2].m_nAttribute, 9);
  EXPECT_EQ(first.m_nAttribute, 9);
}

TEST(IndoorDescription, ReadingAgainLeavesNothingOfTheLastBuilding) {
  CQVDEBaseIDRDes des;
  const dg::Bytes mall = dg::indoor_description_record(Mall());
  ASSERT_EQ(Read(des, mall), mall.size());
  // Has no linked buildings and no extension, so anything of that kind found after the second read
  // could only come from the mall.
  dg::IndoorDescription plain;
  plain.building_id = "SHED";
  plain.floor_names = {"G"};
  plain.outlines = {Square(0)};
  const dg::Bytes shed = dg::indoor_description_record(plain);
  ASSERT_EQ(Read(des, shed), shed.size());
  EXPECT_EQ(Narrow(des.m_strBuildingId), "SHED");
  EXPECT_TRUE(des.m_arrLinkedIds.IsEmpty());
  EXPECT_TRUE(des.m_arrBlockUnits.IsEmpty());
  EXPECT_TRUE(des.m_rcBound.IsRectNull());
  CVArray<CVString> links;
  // Asks with the mall's own id, which had a link after the first read: the floor-link map is
  // emptied along with the visible fields.
  EXPECT_EQ(des.GetFloorLinks(CVString("12345678901234567890|F1"), links), 0);
}

}  // namespace

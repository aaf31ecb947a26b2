// The indoor reply package against replies written by the fixture writer,
// delivered whole and in growing prefixes.
#include <gtest/gtest.h>

#include <vector>

#include "engine/traffic_indoor/indoor/CQVDEIDRBinaryPackage.h"
#include "tools/datagen/indoor_reply.h"

namespace {

using _korva_vi::CQVDBID;
using _korva_vi::CQVDEIDRBinaryPackage;
namespace dg = korva::datagen;

using Record = dg::IndoorReplyRecord;

// Keys differ only in block1 unless a test passes another building or floor, so a lookup that
// misses can be traced to one field.
CQVDBID Key(unsigned block, const char* building = "B", const char* floor = "F1") {
  CQVDBID k;
  k.kind = 4112;
  k.level = 18;
  k.block1 = block;
  k.buildingId = building;
  k.floorId = floor;
  return k;
}

// Sets m_nReqCount apart from the array because the package goes by the count, not by the array's
// size; KeysMatchByIndoorTile lowers it afterwards. Key i stands for reply record i, since records
// carry no id.
void Request(CQVDEIDRBinaryPackage& p, int n) {
  p.Init();
  for (int i = 0; i < n; ++i) p.m_arrReqID.Add(Key(static_cast<unsigned>(i)));
  p.m_nReqCount = n;
}

// Passes the buffer from its start with the total received so far, not just the new piece. The
// package keeps pointers into these bytes, so they must outlive every look at m_pRecord.
unsigned Feed(CQVDEIDRBinaryPackage& p, const dg::Bytes& bytes, size_t upto, int force = 0) {
  return p.Read(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(upto), force);
}

dg::Bytes Filled(std::size_t n, std::uint8_t v) { return dg::Bytes(n, v); }

// Pins the layout the other tests rely on: a four-byte count, eight bytes for each record (length,
// then a word the reader skips), then the payloads back to back. Three records with lengths 2, -2
// and 1 give 4 + 3 * 8 + 3 = 31 bytes; the missing one adds a table entry but no payload.
TEST(IndoorReplyWriter, MatchesItsHandWrittenBytes) {
  const dg::Bytes bytes =
      dg::indoor_reply_package({Record::of({7, 8}), Record::missing(-2), Record::of({9})},
                               {.count = std::nullopt, .unread = 0x01020304});
  const dg::Bytes expected = {3, 0, 0, 0, 2, 0, 0, 0, 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF,
                              4, 3, 2, 1, 1, 0, 0, 0, 4, 3, 2, 1, 7,    8,    9};
  EXPECT_EQ(bytes, expected);
}

TEST(IndoorReplyPackage, RecordsCompleteAsTheyArrive) {
  // Lengths 10, 0, 10 with only 15 record bytes in: the first two are loaded.
  const dg::Bytes bytes = dg::indoor_reply_package(
      {Record::of(Filled(10, 1)), Record::of({}), Record::of(Filled(10, 2))});
  // The table ends at byte 28, so the records end at 38, 38 and 48. With 28 + 15 = 43 bytes in,
  // the third still lacks five.
  const size_t table = 4 + 8 * 3;
  CQVDEIDRBinaryPackage p;
  Request(p, 3);
  EXPECT_EQ(Feed(p, bytes, table + 15), table + 15);
  EXPECT_EQ(p.m_nRecordCount, 3);
  EXPECT_EQ(p.m_nLoadedCount, 2);
  EXPECT_EQ(p.IsHaveReadedData(), 1);
  EXPECT_EQ(p.IsHaveInvalidIdx(), 1);  // the empty second record
  EXPECT_EQ(p.m_pRecord[0], reinterpret_cast<const char*>(bytes.data()) + table);
  // The empty record moves nothing, so the third starts where the second does. Its pointer and
  // length are already set although its bytes are incomplete; only m_nLoadedCount tells how far
  // the records can be read.
  EXPECT_EQ(p.m_pRecord[2], reinterpret_cast<const char*>(bytes.data()) + table + 10);
  EXPECT_EQ(p.m_nRecordLength[2], 10);

  // The same bytes again complete nothing new.
  Feed(p, bytes, table + 15);
  EXPECT_EQ(p.m_nLoadedCount, 2);
  // The flag speaks for the latest Read alone, while m_nLoadedCount adds up over all of them.
  EXPECT_EQ(p.IsHaveReadedData(), 0);

  Feed(p, bytes, bytes.size());
  EXPECT_EQ(p.m_nLoadedCount, 3);
  EXPECT_EQ(p.IsHaveReadedData(), 1);
}

// A negative length counts as loaded and is kept as it came, but moves the payload offset by
// nothing. Record 1 therefore starts right behind the table and record 3 two bytes later.
TEST(IndoorReplyPackage, NegativeLengthsTakeNoBytes) {
  const dg::Bytes bytes = dg::indoor_reply_package(
      {Record::missing(-1), Record::of({5, 5}), Record::missing(-2), Record::of({6})});
  CQVDEIDRBinaryPackage p;
  Request(p, 4);
  Feed(p, bytes, bytes.size());
  EXPECT_EQ(p.m_nLoadedCount, 4);
  const char* records = reinterpret_cast<const char*>(bytes.data()) + 4 + 8 * 4;
  EXPECT_EQ(p.m_pRecord[1], records);
  EXPECT_EQ(p.m_pRecord[3], records + 2);
  EXPECT_EQ(p.m_nRecordLength[0], -1);
  EXPECT_EQ(p.IsHaveInvalidIdx(), 1);
}

TEST(IndoorReplyPackage, CountsOutsideTheRequestAreRefused) {
  const std::vector<Record> two = {Record::of({1}), Record::of({2})};
  struct Case {
    const char* name;
    int requested;
    std::int32_t count;
    int force;
    // Forcing lifts only the comparison with the requested count. A negative count, one above 500
    // or a table longer than the input still loads nothing: 400 records would need 4 + 400 * 8 =
    // 3204 bytes, and this reply has 22.
    int loaded;
  } cases[] = {
      {"more than requested", 1, 2, 0, 0}, {"more than requested, forced", 1, 2, 1, 2},
      {"nothing requested", 0, 2, 0, 0},   {"nothing requested, forced", 0, 2, 1, 2},
      {"negative", 2, -1, 0, 0},           {"negative, forced", 2, -1, 1, 0},
      {"above 500, forced", 2, 501, 1, 0}, {"table past the bytes", 2, 400, 1, 0},
  };
  for (const Case& c : cases) {
    const dg::Bytes bytes = dg::indoor_reply_package(two, {.count = c.count});
    CQVDEIDRBinaryPackage p;
    Request(p, c.requested);
    // Read returns the full length for refused replies too, so its result does not tell refusal
    // from success; the loaded count does.
    EXPECT_EQ(Feed(p, bytes, bytes.size(), c.force), bytes.size()) << c.name;
    EXPECT_EQ(p.m_nLoadedCount, c.loaded) << c.name;
  }

  // A header alone (four bytes or fewer) is not read at all.
  const dg::Bytes bytes = dg::indoor_reply_package(two);
  CQVDEIDRBinaryPackage p;
  Request(p, 2);
  Feed(p, bytes, 4);
  EXPECT_EQ(p.m_nRecordCount, 0);
}

// The table ends at byte 36. Two lengths of 0x7FFFFFFF add up to 0xFFFFFFFE, so in 32 bits the
// second record would end at 34, inside the 37 bytes fed, and look received. The one-byte record
// behind them must stay unloaded as well.
TEST(IndoorReplyPackage, RecordsEndingPastTheWordRangeNeverLoad) {
  // Lengths whose sum overflows 32 bits must not wrap around to "received".
  const dg::Bytes bytes = dg::indoor_reply_package(
      {Record{{}, 0x7FFFFFFF}, Record{{}, 0x7FFFFFFF}, Record{{}, 0x7FFFFFFF}, Record::of({1})});
  CQVDEIDRBinaryPackage p;
  Request(p, 4);
  Feed(p, bytes, bytes.size());
  EXPECT_EQ(p.m_nLoadedCount, 0);
  EXPECT_EQ(p.m_pRecord[1], nullptr);
}

TEST(IndoorReplyPackage, KeysMatchByIndoorTile) {
  const dg::Bytes bytes = dg::indoor_reply_package({Record::of({1}), Record::of({2})});
  CQVDEIDRBinaryPackage p;
  Request(p, 3);
  p.m_nReqCount = 2;  // the third key is not part of the request
  // Table of two records (4 + 16) plus the one byte of the first, so the second key is requested
  // but not loaded.
  Feed(p, bytes, 4 + 16 + 1);
  ASSERT_EQ(p.m_nLoadedCount, 1);

  CQVDBID same = Key(0);
  same.bound = _korva_vi::CVRect(1, 2, 3, 4);  // not part of the tile's identity
  same.requestLevel = 9;
  EXPECT_EQ(p.IsHaveSendedData(&same), 1);
  EXPECT_EQ(p.IsHaveLoadedData(&same), 1);
  const CQVDBID second = Key(1);
  EXPECT_EQ(p.IsHaveSendedData(&second), 1);
  EXPECT_EQ(p.IsHaveLoadedData(&second), 0);
  const CQVDBID third = Key(2);
  EXPECT_EQ(p.IsHaveSendedData(&third), 0);
  const CQVDBID otherFloor = Key(0, "B", "F2");
  const CQVDBID otherBuilding = Key(0, "C");
  EXPECT_EQ(p.IsHaveSendedData(&otherFloor), 0);
  EXPECT_EQ(p.IsHaveLoadedData(&otherBuilding), 0);
  EXPECT_EQ(p.IsHaveSendedData(nullptr), 0);

  p.Release();
  EXPECT_EQ(p.IsHaveSendedData(&same), 0);
  EXPECT_EQ(p.m_nLoadedCount, 0);
}

}  // namespace

// The traffic package reader against packages written by the fixture writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/traffic_indoor/traffic/CQVIDBinaryPackage.h"
#include "tools/datagen/traffic_package.h"

namespace {

using _korva_vi::CQVDBID;
using _korva_vi::CQVIDBCity2TimeStampMap;
using _korva_vi::CQVIDBinaryPackage;
namespace dg = korva::datagen;

dg::TrafficElement Element(int arcs) {
  dg::TrafficElement e;
  dg::TrafficGroup g;
  g.style = 7;
  for (int a = 0; a < arcs; ++a) g.arcs.push_back({{0, 0}, {static_cast<std::int16_t>(a), 10}});
  e.groups.push_back(g);
  e.states.assign(static_cast<size_t>(arcs), 1);
  return e;
}

// Each test needs city ids of its own: city stamps are shared across reader objects, so a stamp
// already seen would no longer count as a change. The item carries the stamp and, as shape stamp,
// stamp + 1; a stamp of 500 gives 500 and 501.
dg::TrafficRecord Record(std::int32_t column, std::int16_t city, std::uint32_t stamp) {
  dg::TrafficRecord r;
  r.left = column * 8192;
  r.right = r.left + 8192;
  r.top = 8192;
  r.cities.push_back({city, stamp, 0, stamp + 1});
  r.elements = {Element(3), Element(1)};
  return r;
}

// Uses the kind, traffic level and display level that a grid query at level 18 gives, so only the
// column tells these keys apart.
CQVDBID Key(std::uint32_t column) {
  CQVDBID k;
  k.kind = 16;
  k.baseLevel = 17;
  k.level = 18;
  k.column = column;
  return k;
}

// A package reader expecting `n` keys, columns 0..n-1.
void Request(CQVIDBinaryPackage& p, int n) {
  p.Init();
  for (int i = 0; i < n; ++i) p.m_arrReqID.Add(Key(static_cast<std::uint32_t>(i)));
  // The count is kept apart from the key array and has to agree with it, or the reader reports no
  // news.
  p.m_nReqCount = n;
}

// The length counts from the start of the body, so a later call passes everything received so far,
// not just the new part. Read is expected to return that same length.
unsigned Feed(CQVIDBinaryPackage& p, const dg::Bytes& bytes, size_t upto) {
  return p.Read(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(upto));
}

TEST(TrafficPackageWriter, OneRecordMatchesItsHandWrittenBytes) {
  // Fields get distinct values, several of them negative, so that a swapped field, a wrong byte
  // order or a lost sign shows up: 0x01020304 must come out as 04 03 02 01.
  dg::TrafficRecord r;
  r.shape_version = 0x01020304;
  r.state_bits = 2;
  r.state_version = 5;
  r.time = 6;
  r.left = -1;
  r.bottom = 2;
  r.right = 3;
  r.top = 4;
  r.refresh = 60;
  r.cities.push_back({-2, 9, 0, 10});
  dg::TrafficElement e;
  e.groups.push_back({-3, {{{1, -1}}}});
  e.states = {2};
  r.elements = {e};
  // Offsets count from the start of the enclosing block. An element sits at 6, after a 2-byte
  // count and one 4-byte offset; the group sits at 8 within its element, after a 4-byte count and
  // one 4-byte offset. T and S are the byte sizes of the state and shape blocks.
  const dg::Bytes expected = {
      0x04, 0x03, 0x02, 0x01, 0x02, 0x00, 0x05, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00,
      0x00,  // versions, time
      0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,
      0x00,                                                        // bound
      0x02, 0x00, 0x09, 0x00, 0x00, 0x00, 0x1A, 0x00, 0x00, 0x00,  // kind 2, T 9, S 26
      0x3C, 0x00, 0x01, 0x00, 0x0D, 0x00, 0x00, 0x00,              // refresh 60, M 1, version 13
      0xFE, 0xFF, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00,
      0x00,  // city -2
      // state: 1 element at 6; 1 value; 2 in the top two bits
      0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x80,
      // shape: 1 element at 6; 1 group at 8; style -3, 1 arc of 4 bytes, (1, -1)
      0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0xFD,
      0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x04, 0x00, 0x01, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(dg::traffic_record(r), expected);
  const dg::Bytes package = dg::traffic_package({expected});
  // The 38-byte header has 32 bytes for the magic, the version at 32 and the record count at 36.
  // One 4-byte offset per record follows, so a lone record starts at 38 + 4 = 42, the value stored
  // at byte 38.
  ASSERT_EQ(package.size(), 38u + 4u + expected.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(package.data())), "KORVA");
  EXPECT_EQ(package[32], 13);
  EXPECT_EQ(package[36], 1);
  EXPECT_EQ(package[38], 42);
}

TEST(TrafficPackage, ChunkedDeliveryLoadsTheSameRecordsAsOneRead) {
  const dg::Bytes bytes = dg::traffic_package({dg::traffic_record(Record(0, 901, 100)),
                                               dg::traffic_record(Record(1, 902, 100)),
                                               dg::traffic_record(Record(2, 903, 100))});
  CQVIDBinaryPackage whole;
  Request(whole, 3);
  EXPECT_EQ(Feed(whole, bytes, bytes.size()), bytes.size());
  ASSERT_EQ(whole.m_nLoadedCount, 3);
  EXPECT_EQ(whole.IsHaveReadedData(), 1);
  EXPECT_EQ(whole.IsHaveInvalidIdx(), 0);
  // Cuts the body at each inner byte, including inside the header and the offset table, where the
  // first read can't load a record yet but must still return its length.
  for (size_t split = 1; split < bytes.size(); ++split) {
    CQVIDBinaryPackage chunked;
    Request(chunked, 3);
    int seen = 0;
    for (size_t upto : {split, bytes.size()}) {
      EXPECT_EQ(Feed(chunked, bytes, upto), upto);
      // Adds up the records that each read reports as new. A total of 3 means none is missed or
      // announced twice when a record is completed by the second read.
      if (chunked.IsHaveReadedData()) seen += chunked.m_nLoadedCount - chunked.m_nPrevLoadedCount;
    }
    ASSERT_EQ(chunked.m_nLoadedCount, 3) << split;
    EXPECT_EQ(seen, 3) << split;
    for (int i = 0; i < 3; ++i) {
      // Records are kept as pointers into the fed body, so they are compared as distances from its
      // start. The body must stay in place while they are in use.
      EXPECT_EQ(chunked.m_pRecord[i] - reinterpret_cast<const char*>(bytes.data()),
                whole.m_pRecord[i] - reinterpret_cast<const char*>(bytes.data()));
      EXPECT_EQ(chunked.m_nRecordLength[i], whole.m_nRecordLength[i]);
      EXPECT_EQ(chunked.m_nStateLength[i], whole.m_nStateLength[i]);
      EXPECT_EQ(chunked.m_nShapeLength[i], whole.m_nShapeLength[i]);
    }
  }
  // The same body again brings nothing new.
  Feed(whole, bytes, bytes.size());
  EXPECT_EQ(whole.IsHaveReadedData(), 0);
}

TEST(TrafficPackage, BadHeadersAreIgnoredAndLeaveTheCountsAlone) {
  const std::vector<dg::Bytes> records = {dg::traffic_record(Record(0, 911, 1))};
  struct Case {
    const char* name;
    dg::TrafficPackageOptions options;
  };
  // Each case spoils one header field and leaves the rest valid, so a failure points at that
  // field's check. With one key requested, a record count of 2 is too many and -1 is refused as
  // well.
  std::vector<Case> cases(5);
  cases[0].name = "bad magic";
  cases[0].options.bad_magic = true;
  cases[1].name = "KORVA and other bytes";
  cases[1].options.magic_with_trailing_bytes = true;
  cases[2].name = "version 12";
  cases[2].options.version = 12;
  cases[3].name = "N above the request";
  cases[3].options.count = 2;
  cases[4].name = "negative N";
  cases[4].options.count = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const dg::Bytes bytes = dg::traffic_package(records, c.options);
    CQVIDBinaryPackage p;
    Request(p, 1);
    p.m_nLoadedCount = 0;
    EXPECT_EQ(Feed(p, bytes, bytes.size()), bytes.size());
    EXPECT_EQ(p.m_nLoadedCount, 0);
    EXPECT_EQ(p.m_nPrevLoadedCount, 0);
    EXPECT_EQ(p.IsHaveReadedData(), 0);
  }
  // Too short for a header, null data, no request: nothing, and the length back.
  CQVIDBinaryPackage p;
  Request(p, 1);
  const dg::Bytes bytes = dg::traffic_package(records);
  EXPECT_EQ(Feed(p, bytes, 37), 37u);
  EXPECT_EQ(p.Read(nullptr, 100), 100u);
  p.m_nReqCount = 0;
  EXPECT_EQ(Feed(p, bytes, bytes.size()), bytes.size());
  EXPECT_EQ(p.m_nLoadedCount, 0);
}

TEST(TrafficPackage, StateOnlyAndShapeOnlyRecordsAreAccepted) {
  dg::TrafficRecord stateOnly = Record(0, 921, 1);
  stateOnly.with_shape = false;
  dg::TrafficRecord shapeOnly = Record(1, 922, 1);
  shapeOnly.with_state = false;
  const dg::Bytes a = dg::traffic_record(stateOnly);
  const dg::Bytes b = dg::traffic_record(shapeOnly);
  const dg::Bytes bytes = dg::traffic_package({a, b});
  CQVIDBinaryPackage p;
  Request(p, 2);
  Feed(p, bytes, bytes.size());
  ASSERT_EQ(p.m_nLoadedCount, 2);
  // A missing part is marked with kAbsent and doesn't stop the record from loading; the record
  // length still covers all its bytes.
  EXPECT_EQ(p.m_nShapeLength[0], CQVIDBinaryPackage::kAbsent);
  EXPECT_EQ(p.m_nStateLength[1], CQVIDBinaryPackage::kAbsent);
  EXPECT_EQ(p.m_nRecordLength[0], static_cast<int>(a.size()));
  EXPECT_EQ(p.m_nRecordLength[1], static_cast<int>(b.size()));
}

TEST(TrafficPackage, HostileOffsetsAndLengthsWaitOrStopWithoutReadingPastTheBody) {
  const dg::Bytes r0 = dg::traffic_record(Record(0, 931, 1));
  struct Case {
    const char* name;
    std::vector<dg::Bytes> records;
    std::vector<std::optional<std::int32_t>> offsets;
    int loaded;
  };
  dg::TrafficRecord longState = Record(1, 932, 1);
  // As a signed number this length is -2, and added to a position in 32 bits it wraps to just
  // before it, so a check that simply adds and compares would let it through.
  longState.state_length = 0xFFFFFFFEu;
  dg::TrafficRecord longShape = Record(1, 933, 1);
  longShape.shape_length = 1000000;
  // The first record is intact in each case, so a bad second one must leave the count at 1. With
  // two records the first begins at 38 + 2 * 4 = 46, and two offsets pointing there are accepted,
  // hence 2.
  const std::vector<Case> cases = {
      {"negative offset", {r0, r0}, {std::nullopt, -5}, 1},
      {"offset past the end", {r0, r0}, {std::nullopt, 1 << 30}, 1},
      {"overlapping offsets", {r0, r0}, {std::nullopt, 46}, 2},  // both at the first record
      {"T past the record", {r0, dg::traffic_record(longState)}, {}, 1},
      {"S past the record", {r0, dg::traffic_record(longShape)}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dg::TrafficPackageOptions o;
    o.offsets = c.offsets;
    const dg::Bytes bytes = dg::traffic_package(c.records, o);
    CQVIDBinaryPackage p;
    Request(p, 2);
    // Exact-size heap copy so ASan sees any read past the body.
    std::vector<char> body(bytes.begin(), bytes.end());
    p.Read(body.data(), static_cast<unsigned>(body.size()));
    EXPECT_EQ(p.m_nLoadedCount, c.loaded);
  }
}

TEST(TrafficPackage, CityItemsFeedTheSharedStampsAndRecordShapeChangesOnce) {
  CQVIDBCity2TimeStampMap stamps;
  const dg::Bytes bytes = dg::traffic_package({dg::traffic_record(Record(0, 941, 500))});
  CQVIDBinaryPackage p;
  Request(p, 1);
  Feed(p, bytes, bytes.size());
  // This object was never handed to the reader, yet it knows the city, because the stamps are
  // shared between instances. City 941 now holds 500, so data stamped 499 counts as expired.
  EXPECT_EQ(stamps.IsExist(941), 1);
  EXPECT_EQ(stamps.IsDataExpired(941, 499), 1);
  ASSERT_EQ(p.m_mapCityShapeStamp.count(941), 1u);
  EXPECT_EQ(p.m_mapCityShapeStamp[941], 501u);
  // A second package with the same shape stamp is no change.
  CQVIDBinaryPackage again;
  Request(again, 1);
  Feed(again, bytes, bytes.size());
  EXPECT_EQ(again.m_mapCityShapeStamp.count(941), 0u);
  p.Release();
  EXPECT_TRUE(p.m_mapCityShapeStamp.empty());
  EXPECT_EQ(p.m_nReqCount, 0);
}

TEST(TrafficPackage, KeyQueriesCompareTheTrafficTile) {
  const dg::Bytes bytes = dg::traffic_package({dg::traffic_record(Record(0, 951, 1))});
  CQVIDBinaryPackage p;
  Request(p, 2);
  Feed(p, bytes, bytes.size());  // N 1 of 2: the first key loaded
  CQVDBID first = Key(0);
  first.requestLevel = 9;  // not part of the traffic tile
  CQVDBID second = Key(1);
  CQVDBID other = Key(5);
  // The second key was requested and so counts as sent, but with N at 1 only the first is loaded.
  // Column 5 was never requested.
  EXPECT_EQ(p.IsHaveSendedData(&first), 1);
  EXPECT_EQ(p.IsHaveSendedData(&second), 1);
  EXPECT_EQ(p.IsHaveSendedData(&other), 0);
  EXPECT_EQ(p.IsHaveLoadedData(&first), 1);
  EXPECT_EQ(p.IsHaveLoadedData(&second), 0);
  EXPECT_EQ(p.IsHaveLoadedData(nullptr), 0);
  // Counts that disagree with the keys give no news and no invalid index.
  p.m_nReqCount = 3;
  EXPECT_EQ(p.IsHaveReadedData(), 0);
  EXPECT_EQ(p.IsHaveInvalidIdx(), 0);
}

}  // namespace

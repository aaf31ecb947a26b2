// The vector reply package read as the reply arrives (datagen's reply
// writer), its refusals of damaged heads, the same-tile queries, and the
// checks of a stored tile record's head.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/data/vector/CQVMDBinaryPackage.h"
#include "tools/datagen/replies.h"

namespace {

using _korva_vi::CQVDBID;
using _korva_vi::CQVMDBinaryPackage;
using _korva_vi::VectorTileHead;
namespace dg = korva::datagen;

// Keys differ in block4 alone; Ask gives each entry its index there, so Key(i) is the key of reply
// entry i.
CQVDBID Key(std::uint32_t block4) {
  CQVDBID key;
  key.kind = 1;
  key.level = 18;
  key.block1 = 7;
  key.block4 = block4;
  return key;
}

// Sets both the key list and m_nReqCount, because the package goes by the count and not by the
// length of the list.
void Ask(CQVMDBinaryPackage& package, int keys) {
  package.Init();
  for (int i = 0; i < keys; ++i) package.m_arrReqID.Add(Key(static_cast<std::uint32_t>(i)));
  package.m_nReqCount = keys;
}

// Hands over the first `n` bytes of the reply, counted from its start and not from the previous
// call, just as a growing receive buffer would.
unsigned Read(CQVMDBinaryPackage& package, const dg::Bytes& body, std::size_t n) {
  return package.Read(reinterpret_cast<const char*>(body.data()), static_cast<unsigned>(n));
}

TEST(VectorReplyPackage, EntriesCompleteAsTheirLastByteArrives) {
  const dg::Bytes a(20, 0xA1), b(9, 0xB2);
  const dg::Bytes body = dg::VectorReply().record(a).empty().unchanged().record(b).encode();
  // A count of 4 bytes and 8 bytes for each of the four entries: the table ends at 36, record a at
  // 56 and record b at 65.
  const std::size_t table = 4 + 8 * 4;
  CQVMDBinaryPackage package;
  Ask(package, 4);

  // Nothing before the fifth byte, nor before the whole table.
  EXPECT_EQ(4u, Read(package, body, 4));
  // The four bytes already hold the whole count, yet it is not taken up before more has arrived.
  EXPECT_EQ(0, package.m_nRecordCount);
  Read(package, body, table - 1);
  EXPECT_EQ(0, package.m_nLoadedCount);
  EXPECT_EQ(0, package.IsHaveReadedData());

  // 55 bytes: the table is complete but record a lacks its last byte. Entries 1 and 2 need no
  // bytes and still wait, since entries complete in order.
  Read(package, body, table + a.size() - 1);
  EXPECT_EQ(4, package.m_nRecordCount);
  EXPECT_EQ(0, package.m_nLoadedCount);
  EXPECT_EQ(0, package.IsHaveReadedData());

  // The first record's last byte also completes the two that carry nothing.
  Read(package, body, table + a.size());
  // The previous and the present count bound what this call completed: from 0 up to 3, that is
  // entries 0, 1 and 2.
  EXPECT_EQ(0, package.m_nPrevLoadedCount);
  EXPECT_EQ(3, package.m_nLoadedCount);
  EXPECT_EQ(1, package.IsHaveReadedData());
  EXPECT_EQ(1, package.IsHaveInvalidIdx());
  EXPECT_EQ(std::vector<char>(a.begin(), a.end()),
            std::vector<char>(package.m_pRecord[0], package.m_pRecord[0] + a.size()));
  // A negative length marks an entry without bytes: -1 for the empty one, -2 for the unchanged
  // one.
  EXPECT_EQ(-1, package.m_nRecordLength[1]);
  EXPECT_EQ(-2, package.m_nRecordLength[2]);

  // The same bytes again complete nothing new.
  Read(package, body, table + a.size());
  EXPECT_EQ(0, package.IsHaveReadedData());

  Read(package, body, body.size());
  EXPECT_EQ(3, package.m_nPrevLoadedCount);
  EXPECT_EQ(4, package.m_nLoadedCount);
  EXPECT_EQ(1, package.IsHaveReadedData());
  // Records point into the buffer given to Read and are not copies, so that buffer must outlive
  // their use. Record b follows a directly, as the two entries between them take no space.
  EXPECT_EQ(body.data() + table + a.size(),
            reinterpret_cast<const unsigned char*>(package.m_pRecord[3]));
}

TEST(VectorReplyPackage, DamagedHeadsAreNeverRead) {
  struct Case {
    const char* name;
    dg::Bytes body;
    int asked;
  };
  const dg::Bytes record(8, 1);
  // The count 0x80000001 is negative when read as a signed 32-bit number, so a plain signed
  // comparison with the one key asked would let it pass.
  const std::vector<Case> cases = {
      {"top bit set", dg::VectorReply().record(record).announce(0x80000001u).encode(), 1},
      {"more than asked", dg::VectorReply().empty().empty().encode(), 1},
      {"over 500", dg::VectorReply().empty().announce(501).encode(), 500},
      {"nothing asked", dg::VectorReply().empty().encode(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CQVMDBinaryPackage package;
    Ask(package, c.asked);
    // A refused head still answers the full length; the refusal shows only in the counts that stay
    // 0.
    EXPECT_EQ(c.body.size(), Read(package, c.body, c.body.size()));
    EXPECT_EQ(0, package.m_nLoadedCount);
    EXPECT_EQ(0, package.IsHaveReadedData());
  }
}

TEST(VectorReplyPackage, LengthsSumBeyondFourGigabytesNeverComplete) {
  // Two entries near INT32_MAX wrap a 32-bit sum back into the bytes read.
  const dg::Bytes body = dg::VectorReply().code(0x7FFFFFFF).code(0x7FFFFFFF).code(4).encode();
  // The table ends at 28. Twice 0x7FFFFFFF is 4294967294, which is -2 in 32 bits, so a wrapped sum
  // would put the third record at 26 to 30, inside these 32 bytes, and make it look complete.
  dg::Bytes padded = body;
  padded.resize(body.size() + 4, 0);
  CQVMDBinaryPackage package;
  Ask(package, 3);
  Read(package, padded, padded.size());
  EXPECT_EQ(0, package.m_nLoadedCount);
  EXPECT_EQ(nullptr, package.m_pRecord[2]);
}

TEST(VectorReplyPackage, SameTileQueriesFollowRequestedAndCompletedKeys) {
  const dg::Bytes body = dg::VectorReply().empty().record(dg::Bytes(30, 3)).encode();
  CQVMDBinaryPackage package;
  Ask(package, 2);
  // One byte short: the empty first entry is complete, while the second is requested but not
  // loaded.
  Read(package, body, body.size() - 1);
  const CQVDBID first = Key(0), second = Key(1), other = Key(9);
  EXPECT_EQ(1, package.IsHaveSendedData(&first));
  EXPECT_EQ(1, package.IsHaveSendedData(&second));
  EXPECT_EQ(0, package.IsHaveSendedData(&other));
  EXPECT_EQ(0, package.IsHaveSendedData(nullptr));
  EXPECT_EQ(1, package.IsHaveLoadedData(&first));
  EXPECT_EQ(0, package.IsHaveLoadedData(&second));

  // A cleared requested count (a failed request) makes the keys unsent.
  package.m_nReqCount = 0;
  EXPECT_EQ(0, package.IsHaveSendedData(&first));
  // The loaded count was not touched, yet the first key no longer counts as loaded: this query
  // depends on the requested count too.
  EXPECT_EQ(0, package.IsHaveLoadedData(&first));

  package.Release();
  EXPECT_EQ(0, package.m_arrReqID.GetSize());
  EXPECT_EQ(0, package.m_nRecordCount);
  EXPECT_EQ(nullptr, package.m_pRecord[0]);
}

TEST(VectorTileHead, DecodableRecords) {
  struct Case {
    const char* name;
    dg::TileRecordOptions options;
    std::size_t block;
    bool known;
    bool decodable;
  };
  const std::vector<Case> cases = {
      {"3000 packed", {1, 3000, true}, 400, true, true},
      {"2000 raw", {1, 2000, false}, 40, true, true},
      {"2500", {1, 2500, false}, 40, false, false},
      {"1000", {1, 1000, false}, 40, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const dg::Bytes record = dg::tile_record(dg::Bytes(c.block, 0), c.options);
    const auto head = VectorTileHead::Of(record.data(), record.size());
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(c.known, head->KnownFormat());
    EXPECT_EQ(c.decodable, head->Decodable(record.size()));
    // rawLength is the unpacked size, so it equals the block's length for the packed record as
    // well.
    EXPECT_EQ(c.block, head->rawLength);
    // A record one byte shorter than its head announces is refused, whatever its format.
    EXPECT_FALSE(head->Decodable(record.size() - 1));
  }
  EXPECT_FALSE(VectorTileHead::Of(nullptr, 16).has_value());
  // The head takes 16 bytes, so 15 cannot hold one.
  dg::Bytes shortRecord(15, 0);
  EXPECT_FALSE(VectorTileHead::Of(shortRecord.data(), shortRecord.size()).has_value());

  // Builds a head without a record, to try lengths at their limits. The sizes passed to Decodable
  // below are the 16 head bytes plus the packed length, as in 16 + 10 = 26.
  auto head = [](std::uint32_t raw, std::uint32_t packed) {
    VectorTileHead h;
    h.format = 3000;
    h.rawLength = raw;
    h.packedLength = packed;
    return h;
  };
  EXPECT_FALSE(head(0, 0).Decodable(16));
  EXPECT_FALSE(head(100, 100).Decodable(200));  // packed not below raw
  EXPECT_TRUE(head(100, 99).Decodable(16 + 99));
  EXPECT_FALSE(head(VectorTileHead::kMaxRawLength + 1, 10).Decodable(26));
  // The greatest raw length is itself allowed; one more, as above, is refused.
  EXPECT_TRUE(head(VectorTileHead::kMaxRawLength, 10).Decodable(26));
}

}  // namespace

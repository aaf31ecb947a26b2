/*
 * Tests gzip decoding into a growing heap buffer, the one-call wrapper around it, and a separate
 * pair of functions for the zlib container. GzipMember builds its input with zlib itself, so the
 * expected results do not lean on the code being tested. Uncompress runs the wrapper and checks
 * who owns the output on success and on failure. The later tests drive write directly to pin down
 * the output limit and the growth of the buffer.
 */
#include "engine/base/CGZIP2A.h"

#include "engine/base/CVMem.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <string>
#include <vector>

using namespace _korva_vi;

namespace {

using Bytes = std::vector<unsigned char>;

// A gzip member made by zlib's own gzip writer, optionally with a file name
// in its header.
Bytes GzipMember(const std::string& text, const char* name = nullptr) {
  z_stream zs{};
  // Window bits of 31 mean 15, the largest window, plus 16, which asks zlib for a gzip header and
  // trailer in place of its own.
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  gz_header header{};
  if (name != nullptr) {
    header.name = reinterpret_cast<Bytef*>(const_cast<char*>(name));
    // Adds a CRC of the header itself, so the decoder has two optional fields to get past before
    // the data starts.
    header.hcrc = 1;
    // zlib keeps the pointer and reads it during deflate, so header must live until then; the call
    // has to come after the init and before the first deflate.
    deflateSetHeader(&zs, &header);
  }
  // The spare 256 bytes cover header, trailer and the overhead on tiny inputs, so a single
  // Z_FINISH call can complete the stream.
  Bytes out(text.size() + 256);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// text is filled only when rc is 1.
struct Result {
  int rc;
  std::string text;
};

// Takes the data by value because the wrapper wants a non-const pointer. The default limit of 1
// GiB is far above what these tests decode, so it never decides a result.
Result Uncompress(Bytes data, unsigned limit = 1u << 30) {
  char* out = nullptr;
  unsigned len = 0;
  const int rc = UncompressGzip(reinterpret_cast<char*>(data.data()),
                                static_cast<unsigned>(data.size()), &out, &len, limit);
  Result r{rc, {}};
  if (rc == 1) {
    // The text is copied and the terminator, which len does not count, is checked before the block
    // is released. On success the block belongs to the caller.
    r.text.assign(out, len);
    EXPECT_EQ(out[len], '\0');
    CVMem::Deallocate(out);
  } else {
    // A failed decode hands out no buffer, so there is nothing to free.
    EXPECT_EQ(out, nullptr);
  }
  return r;
}

}  // namespace

TEST(Gzip, DecodesAMemberIntoABlockSizedBufferEndingInZero) {
  Bytes data = GzipMember("hello world");
  CGZIP2A gz(data.data(), static_cast<int>(data.size()), 1024);
  ASSERT_EQ(gz.Gzip(), 1);
  EXPECT_EQ(gz.capacity(), 1024);
  char* out = nullptr;
  unsigned len = 0;
  // RawOutData passes the buffer to the caller, who releases it with CVMem::Deallocate although gz
  // is still alive.
  ASSERT_EQ(gz.RawOutData(&out, &len), 1);
  EXPECT_EQ(std::string(out, len), "hello world");
  EXPECT_EQ(out[11], '\0');
  CVMem::Deallocate(out);
}

TEST(Gzip, DecodesMembersNamesAndLargeBodies) {
  std::string large;
  // An item adds 2 to 6 characters, so the text is at least 40000 bytes long and exceeds deflate's
  // 32 KiB window.
  for (int i = 0; i < 20000; ++i) large += std::to_string(i * 7919 % 10007) + ",";
  Bytes two = GzipMember("first part, ");
  const Bytes second = GzipMember("second part");
  two.insert(two.end(), second.begin(), second.end());

  struct Case {
    const char* name;
    Bytes data;
    std::string expected;
  };
  // Input that does not open with both magic bytes is copied through and counts as success, even a
  // lone first magic byte.
  const Case cases[] = {
      {"two members", two, "first part, second part"},
      {"file name and header crc", GzipMember("named", "file.txt"), "named"},
      {"large", GzipMember(large), large},
      {"not gzip", Bytes{'p', 'l', 'a', 'i', 'n'}, "plain"},
      {"one byte of magic only", Bytes{0x1f}, "\x1f"},
  };
  for (const Case& c : cases) {
    const Result r = Uncompress(c.data);
    EXPECT_EQ(r.rc, 1) << c.name;
    // A plain comparison keeps a failure from printing the whole large text.
    EXPECT_TRUE(r.text == c.expected) << c.name;
  }
}

TEST(Gzip, DamagedTruncatedOrMismatchedDataFails) {
  const Bytes good = GzipMember("some text that compresses somewhat, some text");
  Bytes badCrc = good;
  // The trailer is the last 8 bytes: 4 of CRC, then 4 of length. This flips a bit in the first CRC
  // byte.
  badCrc[badCrc.size() - 8] ^= 0x01;
  Bytes damaged = good;
  // A header without optional fields is 10 bytes long, so index 12 lies in the compressed data.
  damaged[12] ^= 0xFF;
  Bytes secondDamaged = good;
  Bytes member = GzipMember("more");
  member[member.size() - 7] ^= 0x10;  // CRC of the second member
  secondDamaged.insert(secondDamaged.end(), member.begin(), member.end());
  Bytes trailing = good;
  // Unknown bytes are copied only at the very start of the input; after a complete member they are
  // an error.
  trailing.push_back('x');
  Bytes badMethod = good;
  // Byte 2 names the method, where 8 is deflate, and byte 3 holds the flags, whose top three bits
  // are reserved.
  badMethod[2] = 7;
  Bytes reservedFlag = good;
  reservedFlag[3] = 0x20;

  const std::pair<const char*, Bytes> cases[] = {
      {"crc mismatch", badCrc},
      {"damaged deflate data", damaged},
      {"second member's crc", secondDamaged},
      {"truncated inside the data", Bytes(good.begin(), good.begin() + 20)},
      {"truncated inside the trailer", Bytes(good.begin(), good.end() - 2)},
      {"truncated inside the header", Bytes(good.begin(), good.begin() + 6)},
      {"trailing garbage", trailing},
      {"unknown method", badMethod},
      {"reserved flag", reservedFlag},
  };
  for (const auto& [name, data] : cases) {
    EXPECT_EQ(Uncompress(data).rc, 0) << name;
  }
}

TEST(Gzip, RefusesMissingArgumentsAndAnEmptyBody) {
  char byte = 'x';
  char* out = nullptr;
  unsigned len = 0;
  EXPECT_EQ(UncompressGzip(&byte, 0, &out, &len, 100), 0);
  EXPECT_EQ(UncompressGzip(nullptr, 1, &out, &len, 100), 0);
  EXPECT_EQ(UncompressGzip(&byte, 1, nullptr, &len, 100), 0);
  // A null input fails even though the length claims 10 bytes.
  CGZIP2A none(nullptr, 10, 1024);
  EXPECT_EQ(none.Gzip(), 0);
}

// Regression: a few KiB of gzip used to inflate to whatever they claimed.
TEST(Gzip, OutputBeyondTheCallersLimitFailsTheDecode) {
  const std::string text(100000, 'a');
  Bytes two = GzipMember(text);
  const Bytes second = GzipMember(text);
  two.insert(two.end(), second.begin(), second.end());
  struct Case {
    const char* name;
    Bytes data;
    unsigned limit;
    int rc;
  };
  // The limit is inclusive and applies to the total over all members: two of 100000 bytes fail at
  // 150000 and pass at 200000. A plain copy obeys it too.
  const Case cases[] = {
      {"exactly the limit", GzipMember(text), 100000, 1},
      {"one byte over", GzipMember(text), 99999, 0},
      {"second member passes it", two, 150000, 0},
      {"both members within it", two, 200000, 1},
      {"plain copy over it", Bytes{'p', 'l', 'a', 'i', 'n'}, 4, 0},
      {"no output allowed", GzipMember("x"), 0, 0},
  };
  for (const Case& c : cases) {
    const Result r = Uncompress(c.data, c.limit);
    EXPECT_EQ(r.rc, c.rc) << c.name;
    if (c.rc == 1) {
      // In the cases that succeed the limit equals the output size, so it also serves as the
      // expected length.
      EXPECT_EQ(r.text.size(), c.limit) << c.name;
    }
  }
  // The output stops growing at the limit instead of holding what was claimed.
  const Bytes bomb = GzipMember(std::string(8 << 20, '\0'));
  CGZIP2A gz(const_cast<unsigned char*>(bomb.data()), static_cast<int>(bomb.size()), 1024);
  gz.SetOutputLimit(64 * 1024);
  EXPECT_EQ(gz.Gzip(), 0);
  // The bound is the limit plus one block, 66560 bytes, against the 8 MiB the member would inflate
  // to.
  EXPECT_LE(gz.capacity(), 64 * 1024 + 1024);
}

TEST(Gzip, OutputGrowsInWholeBlocksAtLeastDoubling) {
  CGZIP2A gz(nullptr, 0, 1024);
  // With no input the call fails, but it leaves an empty first block that write can fill.
  gz.Gzip();  // allocates the first block
  const Bytes chunk(3000, 'a');
  EXPECT_EQ(gz.write(chunk.data(), 3000), 3000);
  // Doubling 1024 gives 2048, which is too little, so the 3000 bytes are rounded up to 3 blocks.
  EXPECT_EQ(gz.capacity(), 3072);  // straight to the blocks it needs
  EXPECT_EQ(gz.write(chunk.data(), 72), 72);
  EXPECT_EQ(gz.capacity(), 3072);
  EXPECT_EQ(gz.write(chunk.data(), 1), 1);
  EXPECT_EQ(gz.capacity(), 6144);  // twice what it had
  EXPECT_EQ(gz.write(nullptr, 5), 0);
}

// Output arriving one inflated window at a time must not move the buffer on
// every window: refusing a bomb at the HTTP client's limit used to cost
// thousands of moves of a block tens of MiB long.
TEST(Gzip, WindowByWindowOutputGrowsAFewDozenTimes) {
  struct Case {
    const char* name;
    int limit;
    int total;        // bytes offered, one 4 KiB window at a time
    int accepted;     // bytes the output takes before a write is refused
    int mostGrowths;  // times the capacity may change on the way
    int mostCapacity;
  };
  // By the rule above the capacity goes from 1024 to 4096 and then doubles, so 8 MiB takes 1 + 11
  // = 12 growths. In the last case 24 windows make 98304 bytes and a 25th would pass 100000;
  // 100352 is that limit rounded up to 98 blocks.
  const Case cases[] = {
      {"8 MiB, no limit", INT_MAX, 8 << 20, 8 << 20, 14, 16 << 20},
      {"a bomb stopped at 6 MiB", 6 << 20, 32 << 20, 6 << 20, 14, (6 << 20) + 1024},
      {"a limit between blocks", 100000, 1 << 20, 98304, 8, 100352},
  };
  const Bytes window(4096, 'w');
  for (const Case& c : cases) {
    CGZIP2A gz(nullptr, 0, 1024);
    gz.Gzip();
    gz.SetOutputLimit(c.limit);
    int accepted = 0;
    int growths = 0;
    for (int offered = 0; offered < c.total; offered += 4096) {
      const int before = gz.capacity();
      // A window not taken in full ends the loop and is not counted.
      if (gz.write(window.data(), 4096) != 4096) break;
      accepted += 4096;
      if (gz.capacity() != before) ++growths;
    }
    EXPECT_EQ(accepted, c.accepted) << c.name;
    EXPECT_LE(growths, c.mostGrowths) << c.name;
    EXPECT_LE(gz.capacity(), c.mostCapacity) << c.name;
    EXPECT_GE(gz.capacity(), accepted) << c.name;
  }
}

TEST(Gzip, ZlibContainerRoundTrips) {
  const std::string text(5000, 'z');
  std::vector<char> packed(6000), back(6000);
  // The length is the capacity on entry and the number of bytes written on return.
  unsigned packedLen = static_cast<unsigned>(packed.size());
  ASSERT_EQ(
      CompressGzip(packed.data(), &packedLen, text.data(), static_cast<unsigned>(text.size())), 1);
  EXPECT_LT(packedLen, 200u);
  unsigned backLen = static_cast<unsigned>(back.size());
  ASSERT_EQ(UncompressGzipData(back.data(), &backLen, packed.data(), packedLen), 1);
  EXPECT_EQ(std::string(back.data(), backLen), text);
  // Must be set again, since the call before replaced the capacity with the decoded length.
  backLen = 100;  // too small
  EXPECT_EQ(UncompressGzipData(back.data(), &backLen, packed.data(), packedLen), 0);
}

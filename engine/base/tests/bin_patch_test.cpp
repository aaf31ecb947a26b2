/*
 * Makes binary patches with the differ or by hand, applies them to old data and checks the result
 * byte for byte. A patch has three blocks: control holds triples of diff length, extra length and
 * old-position seek, diff holds bytes added to old bytes, and extra holds bytes copied as they
 * are. The hand-made patches can break the agreement between these blocks and the declared sizes.
 * The _ex functions carry the same data in a zlib stream. A patch set up by bin_patch_init is
 * given back with bin_patch_release.
 */
#include "engine/base/bin_patch.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace _korva_vi;

namespace {

using Bytes = std::vector<unsigned char>;

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform and a
// failure can be repeated.
Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A parsed patch assembled by hand, released with the fixture.
struct HandPatch {
  _bin_patch_data_t p;
  // The sizes are set directly and never checked against the blocks, which lets a case declare a
  // patch that contradicts its own content.
  HandPatch(int oldSize, int newSize) {
    EXPECT_EQ(bin_patch_init(&p), 0);
    p.old_size = oldSize;
    p.new_size = newSize;
  }
  ~HandPatch() { bin_patch_release(&p); }
  // Numbers go in low byte first whatever the host order, so 0x80000005 is stored as 05 00 00 80.
  void Control(std::initializer_list<std::uint32_t> raw) {
    for (std::uint32_t v : raw) {
      const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                  static_cast<unsigned char>(v >> 16),
                                  static_cast<unsigned char>(v >> 24)};
      bin_block_write(&p.control, b, 4);
    }
  }
  void Diff(const Bytes& b) { bin_block_write(&p.diff, b.data(), static_cast<int>(b.size())); }
  void Extra(const Bytes& b) { bin_block_write(&p.extra, b.data(), static_cast<int>(b.size())); }
};

// Sign bit of a control number. The other 31 bits are the magnitude, so kNegative | 5 means -5,
// unlike two's complement.
constexpr std::uint32_t kNegative = 0x80000000u;

}  // namespace

TEST(BinPatch, DiffThenPatchReproducesTheNewFileExactly) {
  const Bytes base = RandomBytes(5000, 1);
  Bytes appended = base;
  const Bytes tail = RandomBytes(700, 2);
  appended.insert(appended.end(), tail.begin(), tail.end());
  Bytes shuffled;  // the same blocks of 500 bytes in reverse order
  // The index is unsigned, so the test must be i >= 500: after the last block i is 0 and the loop
  // ends without wrapping. 5000 is a multiple of 500, so no bytes are left over.
  for (size_t i = base.size(); i >= 500; i -= 500)
    shuffled.insert(shuffled.end(), base.begin() + (i - 500), base.begin() + i);
  Bytes edited = base;
  for (size_t i = 100; i < edited.size(); i += 97) edited[i] ^= 0x5A;
  const Bytes largeOld = RandomBytes(300000, 3);
  Bytes largeNew = largeOld;
  // Dropping 8000 bytes and then inserting 20000 makes 312000 new bytes, with matching stretches
  // that sit at shifted positions on both sides of the insertion.
  largeNew.erase(largeNew.begin() + 1000, largeNew.begin() + 9000);
  const Bytes insert = RandomBytes(20000, 4);
  largeNew.insert(largeNew.begin() + 150000, insert.begin(), insert.end());

  struct Case {
    const char* name;
    Bytes oldData, newData;
  };
  const Case cases[] = {
      {"identical", base, base},
      {"appended", base, appended},
      {"truncated", appended, base},
      {"shuffled", base, shuffled},
      {"scattered edits", base, edited},
      {"unrelated", Text("a small old file"), RandomBytes(3000, 5)},
      {"one byte", Text("x"), Text("y")},
      {"large", largeOld, largeNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int oldLen = static_cast<int>(c.oldData.size());
    const int newLen = static_cast<int>(c.newData.size());
    // The fixed 4096 bytes matter for tiny inputs, where headers outweigh content: the one-byte
    // case gets 2 + 1 + 4096 bytes.
    Bytes packed(static_cast<size_t>(newLen) * 2 + oldLen + 4096);
    // Goes in as the capacity and comes back as the packed size, which the patch call below needs.
    int packedLen = static_cast<int>(packed.size());
    ASSERT_GT(bin_patch_diff_ex(packed.data(), &packedLen, c.oldData.data(), oldLen,
                                c.newData.data(), newLen),
              0);

    Bytes out(static_cast<size_t>(newLen));
    int outLen = newLen;
    // This form returns the new length on success, while bin_patch_patch returns 0.
    EXPECT_EQ(
        bin_patch_patch_ex(packed.data(), packedLen, c.oldData.data(), oldLen, out.data(), &outLen),
        newLen);
    EXPECT_EQ(outLen, newLen);
    EXPECT_TRUE(out == c.newData);
  }
}

TEST(BinPatch, PatchOfIdenticalFilesIsOneRunOfZeroDifferences) {
  const Bytes data = RandomBytes(4000, 9);
  _bin_patch_data_t p;
  ASSERT_EQ(bin_patch_init(&p), 0);
  ASSERT_EQ(bin_patch_diff(&p, data.data(), 4000, data.data(), 4000), 0);
  // One triple of three 4-byte numbers, so the whole file is covered by a single run.
  EXPECT_EQ(p.control.length, 12);
  EXPECT_EQ(p.extra.length, 0);
  ASSERT_EQ(p.diff.length, 4000);
  EXPECT_TRUE(std::all_of(p.diff.data, p.diff.data + 4000, [](unsigned char c) { return c == 0; }));
  bin_patch_release(&p);
}

TEST(BinPatch, EmptyFilesDiffButAreRefusedWhenPatching) {
  const Bytes data = Text("content");
  // Diffing from or to nothing is well defined...
  for (bool emptyOld : {true, false}) {
    _bin_patch_data_t p;
    ASSERT_EQ(bin_patch_init(&p), 0);
    // One arm is a temporary, so the conditional yields a temporary copy even when it picks data.
    // Binding it to a const reference keeps it alive until the end of the pass.
    const Bytes& oldData = emptyOld ? Bytes{} : data;
    const Bytes& newData = emptyOld ? data : Bytes{};
    ASSERT_EQ(bin_patch_diff(&p, oldData.data(), static_cast<int>(oldData.size()), newData.data(),
                             static_cast<int>(newData.size())),
              0);
    // With no old bytes to match, the 7 bytes of "content" are stored as extra data.
    EXPECT_EQ(p.extra.length, emptyOld ? 7 : 0);
    // ...but a patch only ever applies to an existing file and makes a non-empty one.
    Bytes out(16);
    int outLen = 16;
    EXPECT_EQ(
        bin_patch_patch(&p, oldData.data(), static_cast<int>(oldData.size()), out.data(), &outLen),
        -1);
    EXPECT_EQ(outLen, 16);
    bin_patch_release(&p);
  }
}

TEST(BinPatch, ControlNumbersAreSignAndMagnitude) {
  // Old "ABCDEFGH", zero diff bytes, so each run copies old bytes:
  // (3, 1, 2): "ABC" then extra "x", old position 0 + 3 + 2 = 5
  // (2, 0, -5 as 05 00 00 80): "FG", old position 5 + 2 - 5 = 2
  // (1, 0, 0 written as 00 00 00 80): "C"
  HandPatch h(8, 7);
  h.Control({3, 1, 2, 2, 0, kNegative | 5, 1, 0, kNegative | 0});
  // The runs of 3, 2 and 1 use six diff bytes, which with the one extra byte fill the declared 7.
  h.Diff(Bytes(6, 0));
  h.Extra(Text("x"));
  const Bytes old = Text("ABCDEFGH");
  Bytes out(7);
  int outLen = 7;
  ASSERT_EQ(bin_patch_patch(&h.p, old.data(), 8, out.data(), &outLen), 0);
  EXPECT_EQ(std::string(out.begin(), out.end()), "ABCxFGC");
  EXPECT_EQ(outLen, 7);
}

TEST(BinPatch, OldBytesOutsideTheOldDataCountAsAbsent) {
  // Seek to -2 first (x = 0, y = 0 only moves), then a 4-byte run whose first
  // two old indexes are negative: those output bytes are the diff bytes alone.
  HandPatch h(4, 4);
  h.Control({0, 0, kNegative | 2, 4, 0, 0});
  h.Diff({10, 20, 1, 1});
  const Bytes old = {100, 101, 102, 103};
  Bytes out(4);
  int outLen = 4;
  ASSERT_EQ(bin_patch_patch(&h.p, old.data(), 4, out.data(), &outLen), 0);
  // The run covers old indexes -2 to 1. The first two give 10 and 20 alone, the others 100 + 1 and
  // 101 + 1.
  EXPECT_EQ(out, (Bytes{10, 20, 101, 102}));

  // Seeks far past the end in both directions never reach memory outside old.
  HandPatch far(4, 2);
  // Two maximal seeks add up to 4294967294, more than an int holds. After one byte and the seek
  // back the position is 2147483648, still outside the four old bytes, so the output is the diff
  // bytes 7 and 8.
  far.Control({0, 0, 0x7FFFFFFF, 0, 0, 0x7FFFFFFF, 1, 0, kNegative | 0x7FFFFFFF, 1, 0, 0});
  far.Diff({7, 8});
  // The capacity may exceed the declared new size, here 4 against 2.
  outLen = 4;
  ASSERT_EQ(bin_patch_patch(&far.p, old.data(), 4, out.data(), &outLen), 0);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 8);
}

// A number is two 32-bit words, low word first, with its sign in the top bit of the second: 1
// followed by 0x80000000 is -1.
TEST(BinPatch, ControlNumbersOfTheEightByteFormReadTheLowWordAndTheTopSignBit) {
  HandPatch h(8, 4);
  // (2, 0, -1) then (2, 0, 0), each number 8 bytes.
  h.Control({2, 0, 0, 0, 1, kNegative, 2, 0, 0, 0, 0, 0});
  h.Diff(Bytes(4, 0));
  const Bytes old = Text("ABCDEFGH");
  Bytes out(4);
  int outLen = 4;
  ASSERT_EQ(bin_patch_patch_origin(&h.p, old.data(), 8, out.data(), &outLen), 0);
  // The first run copies "AB" and leaves the old position at 2; the seek of -1 moves it to 1, so
  // the second run copies "BC".
  EXPECT_EQ(std::string(out.begin(), out.end()), "ABBC");
}

TEST(BinPatch, MalformedPatchesFailWithoutWritingPastTheOutput) {
  const Bytes old = Text("ABCDEFGH");
  struct Case {
    const char* name;
    int oldSize, newSize, capacity;
    // Aggregate initialization of the local array below keeps the lists' backing arrays alive as
    // long as the cases. Building a Case by assignment from a temporary list would leave this
    // dangling.
    std::initializer_list<std::uint32_t> control;
    Bytes diff, extra;
  };
  // Lengths are judged as a running total: with 2 diff bytes and 3 extra bytes the diff run fits
  // in 4, but the extra run ends at 5. The seek-only row makes no output at all, so its control
  // block is used up before the new size is reached.
  const Case cases[] = {
      {"capacity one byte short", 8, 4, 3, {4, 0, 0}, Bytes(4, 0), {}},
      {"old size differs from the data", 7, 4, 4, {4, 0, 0}, Bytes(4, 0), {}},
      {"new size zero", 8, 0, 4, {}, {}, {}},
      {"negative diff length", 8, 4, 4, {kNegative | 1, 0, 0}, Bytes(4, 0), {}},
      {"negative extra length", 8, 4, 4, {0, kNegative | 1, 0}, {}, Bytes(4, 0)},
      {"diff run past the new size", 8, 4, 4, {5, 0, 0}, Bytes(5, 0), {}},
      {"extra run past the new size", 8, 4, 4, {2, 3, 0}, Bytes(2, 0), Bytes(3, 0)},
      {"diff block runs out", 8, 4, 4, {4, 0, 0}, Bytes(3, 0), {}},
      {"extra block runs out", 8, 4, 4, {0, 4, 0}, {}, Bytes(2, 0)},
      {"control block runs out", 8, 4, 4, {2, 0, 0, 2, 0}, Bytes(4, 0), {}},
      {"only seeks", 8, 4, 4, {0, 0, 1, 0, 0, 1}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandPatch h(c.oldSize, c.newSize);
    h.Control(c.control);
    h.Diff(c.diff);
    h.Extra(c.extra);
    // The output sits inside a guarded buffer: bytes after the capacity must survive.
    Bytes guarded(static_cast<size_t>(c.capacity) + 8, 0xEE);
    int outLen = c.capacity;
    EXPECT_EQ(bin_patch_patch(&h.p, old.data(), 8, guarded.data(), &outLen), -1);
    // Bytes before the capacity are not compared, so nothing is promised about their content after
    // a failed patch.
    EXPECT_TRUE(std::all_of(guarded.begin() + c.capacity, guarded.end(),
                            [](unsigned char b) { return b == 0xEE; }));
  }
}

TEST(BinPatch, CompressedPatchThatIsTruncatedOrLiesAboutItsBlocksFailsAndKeepsTheCapacity) {
  const Bytes old = RandomBytes(2000, 11);
  Bytes nw = old;
  nw[500] ^= 1;
  // Count first, then value: 100 bytes of 7, which brings the new data to 2100.
  nw.insert(nw.end(), 100, 7);
  Bytes packed(8000);
  int packedLen = 8000;
  ASSERT_GT(bin_patch_diff_ex(packed.data(), &packedLen, old.data(), 2000, nw.data(), 2100), 0);

  Bytes out(4096);
  // Truncated stream.
  int outLen = 4096;
  EXPECT_EQ(bin_patch_patch_ex(packed.data(), packedLen - 5, old.data(), 2000, out.data(), &outLen),
            -1);
  EXPECT_EQ(outLen, 4096);
  // A valid stream whose header declares more bytes than it carries.
  Bytes raw(packed.size() * 4);
  uLongf rawLen = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &rawLen, packed.data(), static_cast<uLong>(packedLen)), Z_OK);
  // The header is five 4-byte numbers: the two sizes at 0 and 4, then the control, diff and extra
  // lengths at 8, 12 and 16.
  raw[16] = static_cast<unsigned char>(raw[16] + 1);  // one more extra byte than present
  // Compressing again gives the altered data a correct zlib checksum, so the refusal has to come
  // from the block lengths and not from inflating.
  Bytes lying(compressBound(rawLen));
  uLongf lyingLen = lying.size();
  ASSERT_EQ(compress(lying.data(), &lyingLen, raw.data(), rawLen), Z_OK);
  EXPECT_EQ(bin_patch_patch_ex(lying.data(), static_cast<int>(lyingLen), old.data(), 2000,
                               out.data(), &outLen),
            -1);
  // The output buffer too small for the declared new size.
  outLen = 2099;
  EXPECT_EQ(bin_patch_patch_ex(packed.data(), packedLen, old.data(), 2000, out.data(), &outLen),
            -1);
  EXPECT_EQ(outLen, 2099);
  // Not a zlib stream at all.
  outLen = 4096;
  EXPECT_EQ(bin_patch_patch_ex(old.data(), 2000, old.data(), 2000, out.data(), &outLen), -1);
}

TEST(BinPatch, SerializeAndReserializeRoundTripAndRefuseShortBuffers) {
  HandPatch h(8, 4);
  h.Control({4, 0, 0});
  h.Diff({1, 2, 3, 4});
  // 20 header bytes, 12 control bytes and 4 diff bytes; one byte less is refused in both
  // directions.
  Bytes out(36);
  int outLen = 35;
  EXPECT_EQ(bin_patch_serialize(&h.p, out.data(), &outLen), -1);
  outLen = 36;
  ASSERT_EQ(bin_patch_serialize(&h.p, out.data(), &outLen), 36);

  // Never passed to bin_patch_init: reserialize fills it in from nothing, and the test releases it
  // after the call that succeeds.
  _bin_patch_data_t back;
  EXPECT_EQ(bin_patch_reserialize(&back, out.data(), 35), -1);
  ASSERT_EQ(bin_patch_reserialize(&back, out.data(), 36), 36);
  EXPECT_EQ(back.old_size, 8);
  EXPECT_EQ(back.new_size, 4);
  EXPECT_EQ(back.control.length, 12);
  EXPECT_EQ(back.diff.length, 4);
  EXPECT_EQ(back.extra.length, 0);
  bin_patch_release(&back);

  out[8] = 0xFF, out[9] = 0xFF, out[10] = 0xFF, out[11] = 0xFF;  // negative control length
  EXPECT_EQ(bin_patch_reserialize(&back, out.data(), 36), -1);
}

TEST(BinPatch, BlocksGrowInMebibyteStepsOrByTheRequestPlusAStep) {
  _bin_block_t b{};
  ASSERT_EQ(bin_block_realloc(&b, 10), 0);
  EXPECT_EQ(b.capacity, 0x100000);
  const Bytes big(0x180000, 1);
  ASSERT_EQ(bin_block_write(&b, big.data(), static_cast<int>(big.size())), 0);
  // The request is larger than one step, so the new capacity is the old one plus the request plus
  // a step, 0x380000 in all.
  EXPECT_EQ(b.capacity, 0x100000 + 0x180000 + 0x100000);
  EXPECT_EQ(b.length, 0x180000);
  unsigned char one;
  // With the read position at the end, even a single byte is refused rather than read short.
  b.read_pos = b.length;
  EXPECT_EQ(bin_block_read(&b, &one, 1), -1);
  // The block stands alone, with no patch whose release would free it.
  free(b.data);
}

/*
 * Builds and applies binary patches that turn one byte buffer into another. Diffing sorts the
 * suffixes of the old data, searches them for long matches with the new data and fills three
 * blocks: control triples, byte differences and literal extra bytes. Serialising puts a 20-byte
 * header before those blocks, and the _ex functions wrap the result in a zlib stream. Applying
 * replays the triples in order and consumes each block through its own read position, so the
 * blocks must be empty before diffing and unread before patching.
 */
#include "engine/base/bin_patch.h"

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace _korva_vi {
namespace {

// Blocks start at this size (1 MiB) and grow by at least as much, which keeps reallocations rare.
constexpr int kBlockStep = 0x100000;
constexpr int kHeaderSize = 20;

int ReadLe32(const unsigned char* b) {
  // Assembled unsigned so that the shift into the top bit is well defined. Values from 0x80000000
  // up come out negative, which the header checks rely on to reject them.
  const std::uint32_t v =
      static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
      (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  return static_cast<int>(v);
}

void WriteLe32(unsigned char* b, int value) {
  const auto v = static_cast<std::uint32_t>(value);
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
  b[2] = static_cast<unsigned char>(v >> 16);
  b[3] = static_cast<unsigned char>(v >> 24);
}

// 32-bit sign and magnitude: the top bit of the last byte is the sign.
std::int64_t ReadControl4(const unsigned char* b) {
  const std::int64_t magnitude =
      static_cast<std::int64_t>(b[0]) | (static_cast<std::int64_t>(b[1]) << 8) |
      (static_cast<std::int64_t>(b[2]) << 16) | (static_cast<std::int64_t>(b[3] & 0x7F) << 24);
  return (b[3] & 0x80) ? -magnitude : magnitude;
}

// The classic 8-byte number, of which only the low 32 bits of magnitude count.
std::int64_t ReadControl8(const unsigned char* b) {
  // The detour through uint32_t keeps magnitudes of 0x80000000 and above positive; bytes 4 to 6
  // are ignored.
  const std::int64_t magnitude = static_cast<std::int64_t>(static_cast<std::uint32_t>(ReadLe32(b)));
  return (b[7] & 0x80) ? -magnitude : magnitude;
}

// Inverse of ReadControl4: -5 is stored as 05 00 00 80, not in two's complement.
void WriteControl4(unsigned char* b, int value) {
  const std::uint32_t magnitude =
      value < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(value))
                : static_cast<std::uint32_t>(value);
  WriteLe32(b, static_cast<int>(magnitude & 0x7FFFFFFF));
  if (value < 0) b[3] |= 0x80;
}

// Clears the struct after freeing so that no stale pointer, length or capacity remains.
void BlockFree(_bin_block_t* block) {
  std::free(block->data);
  *block = _bin_block_t{};
}

// Overwrites the struct without freeing anything, so it must not own a buffer at this point.
int BlockInit(_bin_block_t* block) {
  *block = _bin_block_t{};
  block->data = static_cast<unsigned char*>(std::malloc(kBlockStep));
  if (block->data == nullptr) return -1;
  block->capacity = kBlockStep;
  return 0;
}

// ---- suffix sorting (Larsson and Sadakane) ----

void Split(std::int32_t* I, std::int32_t* V, std::int64_t start, std::int64_t len, std::int64_t h) {
  // Sorts one group of suffixes, I[start .. start + len), that agree in their first h bytes, using
  // the rank of the suffix h bytes further on as the key. V[s] is the rank of suffix s: the last
  // index of its group in I. Sharing h bytes also means I[k] + h never passes the end of V. Short
  // groups use the selection sort below.
  if (len < 16) {
    std::int64_t j = 1;
    for (std::int64_t k = start; k < start + len; k += j) {
      j = 1;
      std::int32_t x = V[I[k] + h];
      for (std::int64_t i = 1; k + i < start + len; ++i) {
        // A smaller key restarts the run of minima: j = 0 makes the next test swap this suffix to
        // the front.
        if (V[I[k + i] + h] < x) {
          x = V[I[k + i] + h];
          j = 0;
        }
        if (V[I[k + i] + h] == x) {
          std::swap(I[k + j], I[k + i]);
          ++j;
        }
      }
      // The j suffixes with the smallest key form a group ending at k + j - 1. A group of one is
      // final and is marked -1, a sorted run of length 1.
      for (std::int64_t i = 0; i < j; ++i) V[I[k + i]] = static_cast<std::int32_t>(k + j - 1);
      if (j == 1) I[k] = -1;
    }
    return;
  }

  // Longer groups are split three ways around the middle element's key. After counting, smaller
  // keys belong in [start, jj), equal ones in [jj, kk) and larger ones from kk on.
  const std::int32_t x = V[I[start + len / 2] + h];
  std::int64_t jj = 0, kk = 0;
  for (std::int64_t i = start; i < start + len; ++i) {
    if (V[I[i] + h] < x) ++jj;
    if (V[I[i] + h] == x) ++kk;
  }
  jj += start;
  kk += jj;

  std::int64_t i = start, j = 0, k = 0;
  while (i < jj) {
    if (V[I[i] + h] < x) {
      ++i;
    } else if (V[I[i] + h] == x) {
      std::swap(I[i], I[jj + j]);
      ++j;
    } else {
      std::swap(I[i], I[kk + k]);
      ++k;
    }
  }
  while (jj + j < kk) {
    if (V[I[jj + j] + h] == x) {
      ++j;
    } else {
      std::swap(I[jj + j], I[kk + k]);
      ++k;
    }
  }

  if (jj > start) Split(I, V, start, jj - start, h);
  // Equal keys stay one group, numbered by its last index, for a later pass with a larger h to
  // separate. The smaller and larger parts are split further at the same h.
  for (i = 0; i < kk - jj; ++i) V[I[jj + i]] = static_cast<std::int32_t>(kk - 1);
  if (jj == kk - 1) I[jj] = -1;
  if (start + len > kk) Split(I, V, kk, start + len - kk, h);
}

void QSufSort(std::int32_t* I, std::int32_t* V, const unsigned char* old, std::int64_t oldSize) {
  // Counting sort by first byte. The sums are shifted up one place so that each bucket starts out
  // at the index before its first slot, with slot 0 kept for the empty suffix, which sorts first.
  std::int64_t buckets[256] = {};
  for (std::int64_t i = 0; i < oldSize; ++i) buckets[old[i]]++;
  for (int i = 1; i < 256; ++i) buckets[i] += buckets[i - 1];
  for (int i = 255; i > 0; --i) buckets[i] = buckets[i - 1];
  buckets[0] = 0;

  for (std::int64_t i = 0; i < oldSize; ++i) I[++buckets[old[i]]] = static_cast<std::int32_t>(i);
  I[0] = static_cast<std::int32_t>(oldSize);
  // The fill loop has advanced each bucket to its last index, which is exactly the group rank V
  // needs.
  for (std::int64_t i = 0; i < oldSize; ++i) V[i] = static_cast<std::int32_t>(buckets[old[i]]);
  V[oldSize] = 0;
  for (int i = 1; i < 256; ++i) {
    if (buckets[i] == buckets[i - 1] + 1) I[buckets[i]] = -1;
  }
  I[0] = -1;

  for (std::int64_t h = 1; I[0] != -(oldSize + 1); h += h) {
    std::int64_t len = 0;
    std::int64_t i = 0;
    while (i < oldSize + 1) {
      if (I[i] < 0) {
        len -= I[i];
        i -= I[i];
      } else {
        // Neighbouring finished runs are joined into one entry, so later passes skip them in a
        // single step.
        if (len) I[i - len] = static_cast<std::int32_t>(-len);
        len = V[I[i]] + 1 - i;
        Split(I, V, i, len, h);
        i += len;
        len = 0;
      }
    }
    if (len) I[i - len] = static_cast<std::int32_t>(-len);
  }

  for (std::int64_t i = 0; i < oldSize + 1; ++i) I[V[i]] = static_cast<std::int32_t>(i);
}

std::int64_t MatchLen(const unsigned char* a, std::int64_t aLen, const unsigned char* b,
                      std::int64_t bLen) {
  std::int64_t i = 0;
  while (i < aLen && i < bLen && a[i] == b[i]) ++i;
  return i;
}

int CompareBytes(const unsigned char* a, const unsigned char* b, std::int64_t n) {
  return n > 0 ? std::memcmp(a, b, static_cast<size_t>(n)) : 0;
}

std::int64_t Search(const std::int32_t* I, const unsigned char* old, std::int64_t oldSize,
                    const unsigned char* nw, std::int64_t newSize, std::int64_t st, std::int64_t en,
                    std::int64_t* pos) {
  // Binary search for where nw would sort among the old suffixes. The longest match is at one of
  // the two neighbours left over, so both are measured and the longer wins; a tie goes to the
  // upper one.
  while (en - st >= 2) {
    const std::int64_t x = st + (en - st) / 2;
    if (CompareBytes(old + I[x], nw, std::min(oldSize - I[x], newSize)) < 0) {
      st = x;
    } else {
      en = x;
    }
  }
  const std::int64_t x = MatchLen(old + I[st], oldSize - I[st], nw, newSize);
  const std::int64_t y = MatchLen(old + I[en], oldSize - I[en], nw, newSize);
  if (x > y) {
    *pos = I[st];
    return x;
  }
  *pos = I[en];
  return y;
}

int WriteTriple(_bin_block_t* control, std::int64_t x, std::int64_t y, std::int64_t z) {
  unsigned char buf[12];
  WriteControl4(buf, static_cast<int>(x));
  WriteControl4(buf + 4, static_cast<int>(y));
  WriteControl4(buf + 8, static_cast<int>(z));
  return bin_block_write(control, buf, 12);
}

// Applies a patch whose control numbers are `numberSize` bytes long.
template <int numberSize, std::int64_t (*ReadNumber)(const unsigned char*)>
int ApplyPatch(_bin_patch_data_t* p, const unsigned char* old, int oldLen, unsigned char* out,
               int* outLen) {
  if (p == nullptr || old == nullptr || out == nullptr || outLen == nullptr) return -1;
  if (p->control.data == nullptr || p->diff.data == nullptr || p->extra.data == nullptr) return -1;
  // *outLen is the capacity on entry and the produced size on success. The old data must have
  // exactly the length the patch was made for.
  if (p->old_size == 0 || p->old_size != oldLen || p->new_size <= 0 || *outLen < p->new_size)
    return -1;

  const std::int64_t newSize = p->new_size;
  std::int64_t oldPos = 0;
  std::int64_t newPos = 0;
  while (newPos < newSize) {
    unsigned char numbers[3 * numberSize];
    if (bin_block_read(&p->control, numbers, 3 * numberSize) != 0) return -1;
    const std::int64_t x = ReadNumber(numbers);
    const std::int64_t y = ReadNumber(numbers + numberSize);
    const std::int64_t z = ReadNumber(numbers + 2 * numberSize);
    // x counts diff bytes, y extra bytes, and z is the signed move in the old data afterwards. A
    // triple with x and y both 0 makes no progress but still uses up control bytes, so the loop
    // ends when that block runs out.
    if (x < 0 || y < 0 || newPos + x > newSize) return -1;

    // The differences are read straight into the output, then the old bytes are added in place.
    if (bin_block_read(&p->diff, out + newPos, static_cast<int>(x)) != 0) return -1;
    // Only the part of the run that overlaps the old data gets old bytes added.
    const std::int64_t first = std::max<std::int64_t>(0, -oldPos);
    // With oldPos at -3, the first three bytes have no old counterpart and keep their diff value.
    const std::int64_t last = std::min<std::int64_t>(x, oldLen - oldPos);
    for (std::int64_t i = first; i < last; ++i) {
      // Addition wraps modulo 256, mirroring the subtraction in bin_patch_diff: old 250 and new 3
      // store 9, and 250 + 9 = 259 becomes 3 again.
      out[newPos + i] = static_cast<unsigned char>(out[newPos + i] + old[oldPos + i]);
    }
    newPos += x;

    if (newPos + y > newSize) return -1;
    if (bin_block_read(&p->extra, out + newPos, static_cast<int>(y)) != 0) return -1;
    newPos += y;
    oldPos += x + z;
  }
  *outLen = p->new_size;
  return 0;
}

// Inflates a zlib stream whose content is a serialized patch. The buffer only
// grows as bytes actually arrive and never past the size the patch's header
// declares; a stream that is longer or shorter than that fails.
bool InflatePatch(const unsigned char* patch, int patchLen, int capacity,
                  std::vector<unsigned char>& out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = const_cast<unsigned char*>(patch);
  zs.avail_in = static_cast<uInt>(patchLen);

  // Until the header has been decoded only its 20 bytes are requested, so no size is believed
  // before it is checked.
  std::int64_t expected = kHeaderSize;
  bool headerSeen = false;
  bool ended = false;
  bool ok = false;
  std::size_t have = 0;
  out.clear();
  for (;;) {
    // This comes before the test of `ended`, because the call that completes the header may also
    // be the one that finishes the stream.
    if (!headerSeen && have >= static_cast<std::size_t>(kHeaderSize)) {
      const int newSize = ReadLe32(out.data() + 4);
      const int c = ReadLe32(out.data() + 8);
      const int d = ReadLe32(out.data() + 12);
      const int e = ReadLe32(out.data() + 16);
      // Every diff and extra byte ends up in the output, so neither block can
      // usefully be larger than the new file, which must fit the caller's buffer.
      if (newSize <= 0 || newSize > capacity || c < 0 || d < 0 || e < 0 || d > newSize ||
          e > newSize)
        break;
      // Summed in 64 bits, since three ints can exceed INT_MAX together.
      expected = static_cast<std::int64_t>(kHeaderSize) + c + d + e;
      if (expected > INT_MAX) break;
      headerSeen = true;
    }
    if (ended) {
      ok = headerSeen && static_cast<std::int64_t>(have) == expected;
      break;
    }
    if (headerSeen && static_cast<std::int64_t>(have) == expected) {
      // Everything declared is here: the stream must end now, without more data.
      unsigned char probe;
      // All content may have arrived before inflate has processed the stream's trailer. One spare
      // output byte lets it finish, and that byte being used would reveal surplus data.
      zs.next_out = &probe;
      zs.avail_out = 1;
      const int rc = inflate(&zs, Z_FINISH);
      ok = rc == Z_STREAM_END && zs.avail_out == 1;
      break;
    }
    const std::size_t want =
        std::min<std::size_t>(static_cast<std::size_t>(expected) - have, 1 << 16);
    out.resize(have + want);
    zs.next_out = out.data() + have;
    zs.avail_out = static_cast<uInt>(want);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    have += want - zs.avail_out;
    // Trims the buffer to the bytes that arrived, so out.size() stays equal to have.
    out.resize(have);
    if (rc == Z_STREAM_END) {
      ended = true;
    } else if (rc != Z_OK) {
      // Truncated input ends up here: with nothing left to read, inflate answers Z_BUF_ERROR
      // instead of Z_OK.
      break;
    }
  }
  inflateEnd(&zs);
  return ok;
}

}  // namespace

int bin_patch_init(_bin_patch_data_t* p) {
  if (p == nullptr) return -1;
  *p = _bin_patch_data_t{};
  // The struct was cleared just above, so if one allocation fails the release can also handle the
  // blocks not yet reached.
  if (BlockInit(&p->control) != 0 || BlockInit(&p->diff) != 0 || BlockInit(&p->extra) != 0) {
    bin_patch_release(p);
    return -1;
  }
  return 0;
}

void bin_patch_release(_bin_patch_data_t* p) {
  if (p == nullptr) return;
  p->old_size = 0;
  p->new_size = 0;
  BlockFree(&p->control);
  BlockFree(&p->diff);
  BlockFree(&p->extra);
}

// Empties the blocks but keeps their buffers and capacity, so the struct can take another diff
// without allocating.
int bin_patch_reset(_bin_patch_data_t* p) {
  if (p == nullptr) return -1;
  p->old_size = 0;
  p->new_size = 0;
  for (_bin_block_t* b : {&p->control, &p->diff, &p->extra}) {
    b->length = 0;
    b->read_pos = 0;
  }
  return 0;
}

int bin_block_realloc(_bin_block_t* block, int extra) {
  if (block == nullptr || extra < 0) return -1;
  // Adds 1 MiB, or the request plus 1 MiB when it is larger: 3000000 extra bytes on a fresh block
  // give 1048576 + 4048576 = 5097152.
  const std::int64_t grow =
      extra > kBlockStep ? static_cast<std::int64_t>(extra) + kBlockStep : kBlockStep;
  const std::int64_t capacity = static_cast<std::int64_t>(block->capacity) + grow;
  if (capacity > INT_MAX) return -1;
  auto* data =
      static_cast<unsigned char*>(std::realloc(block->data, static_cast<size_t>(capacity)));
  // A failed realloc leaves the old buffer valid, so the block stays unchanged and usable.
  if (data == nullptr) return -1;
  block->data = data;
  block->capacity = static_cast<int>(capacity);
  return 0;
}

int bin_block_write(_bin_block_t* block, const unsigned char* src, int n) {
  if (block == nullptr || n < 0 || (src == nullptr && n > 0)) return -1;
  if (n == 0) return 0;
  // Growing adds at least n to the capacity, so one call is enough. It may move the buffer, so src
  // must not point into this block.
  if (static_cast<std::int64_t>(block->capacity) < static_cast<std::int64_t>(block->length) + n &&
      bin_block_realloc(block, n) != 0) {
    return -1;
  }
  std::memcpy(block->data + block->length, src, static_cast<size_t>(n));
  block->length += n;
  return 0;
}

int bin_block_read(_bin_block_t* block, unsigned char* dst, int n) {
  if (block == nullptr || n < 0) return -1;
  if (n == 0) return 0;
  // A read delivers all n bytes or fails without moving read_pos; there are no short reads.
  if (dst == nullptr || block->data == nullptr || block->read_pos < 0 ||
      block->read_pos > block->length || block->length - block->read_pos < n) {
    return -1;
  }
  std::memcpy(dst, block->data + block->read_pos, static_cast<size_t>(n));
  block->read_pos += n;
  return 0;
}

// Appends to the blocks rather than replacing them, so p must be initialised and empty. A failure
// can leave part of the control data behind.
int bin_patch_diff(_bin_patch_data_t* p, const unsigned char* oldData, int oldLen,
                   const unsigned char* newData, int newLen) {
  if (p == nullptr || oldLen < 0 || newLen < 0 || (oldData == nullptr && oldLen > 0) ||
      (newData == nullptr && newLen > 0)) {
    return -1;
  }
  // Gives empty inputs passed as null a valid address for the pointer arithmetic below.
  static const unsigned char kNothing = 0;
  const unsigned char* old = oldData != nullptr ? oldData : &kNothing;
  const unsigned char* nw = newData != nullptr ? newData : &kNothing;
  const std::int64_t oldSize = oldLen;
  const std::int64_t newSize = newLen;

  std::vector<std::int32_t> I, V;
  std::vector<unsigned char> db, eb;
  try {
    I.resize(static_cast<size_t>(oldSize + 1));
    V.resize(static_cast<size_t>(oldSize + 1));
    // Each new byte lands in either the diff or the extra block, so newSize bounds both; the spare
    // element keeps the buffers non-empty.
    db.resize(static_cast<size_t>(newSize + 1));
    eb.resize(static_cast<size_t>(newSize + 1));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  QSufSort(I.data(), V.data(), old, oldSize);
  V.clear();
  V.shrink_to_fit();

  std::int64_t dbLen = 0, ebLen = 0;
  std::int64_t scan = 0, len = 0, pos = 0;
  std::int64_t lastScan = 0, lastPos = 0, lastOffset = 0;
  while (scan < newSize) {
    // oldScore counts the bytes of the current match that the previous alignment (lastOffset)
    // would also get right.
    std::int64_t oldScore = 0;
    std::int64_t scsc = scan += len;
    for (; scan < newSize; ++scan) {
      len = Search(I.data(), old, oldSize, nw + scan, newSize - scan, 0, oldSize, &pos);
      for (; scsc < scan + len; ++scsc) {
        if (scsc + lastOffset < oldSize && old[scsc + lastOffset] == nw[scsc]) ++oldScore;
      }
      // Stop when the match merely continues the previous alignment, or when it beats that
      // alignment by more than 8 bytes and so justifies a new triple.
      if ((len == oldScore && len != 0) || len > oldScore + 8) break;
      // The byte at scan leaves the window as scan advances, so its contribution is taken back.
      if (scan + lastOffset < oldSize && old[scan + lastOffset] == nw[scan]) --oldScore;
    }

    // A match that only continues the old alignment emits nothing; the next round skips over it.
    if (len != oldScore || scan == newSize) {
      std::int64_t s = 0, sf = 0, lenF = 0;
      for (std::int64_t i = 0; lastScan + i < scan && lastPos + i < oldSize;) {
        if (old[lastPos + i] == nw[lastScan + i]) ++s;
        ++i;
        // Extends the previous match forward to the length with the best matches-minus-misses
        // score. Match, match, miss, match scores 1, 2, 1, 2, and the strict comparison keeps
        // length 2.
        if (s * 2 - i > sf * 2 - lenF) {
          sf = s;
          lenF = i;
        }
      }

      std::int64_t lenB = 0;
      // The new match is extended backward by the same score. At the end of the data there is no
      // new match, so lenB stays 0 and the rest goes to extra.
      if (scan < newSize) {
        std::int64_t sb = 0;
        s = 0;
        for (std::int64_t i = 1; scan >= lastScan + i && pos >= i; ++i) {
          if (old[pos - i] == nw[scan - i]) ++s;
          if (s * 2 - i > sb * 2 - lenB) {
            sb = s;
            lenB = i;
          }
        }
      }

      // If both extensions claim the same bytes, the overlap is cut where the forward side's lead
      // in matches peaks. With overlap 10 and lenS 4, lenF shrinks by 6 and lenB by 4.
      if (lastScan + lenF > scan - lenB) {
        const std::int64_t overlap = (lastScan + lenF) - (scan - lenB);
        std::int64_t ss = 0, lenS = 0;
        s = 0;
        for (std::int64_t i = 0; i < overlap; ++i) {
          if (nw[lastScan + lenF - overlap + i] == old[lastPos + lenF - overlap + i]) ++s;
          if (nw[scan - lenB + i] == old[pos - lenB + i]) --s;
          if (s > ss) {
            ss = s;
            lenS = i + 1;
          }
        }
        lenF += lenS - overlap;
        lenB -= lenS;
      }

      for (std::int64_t i = 0; i < lenF; ++i) {
        // Equal bytes give 0, and the long zero runs that result compress well.
        db[static_cast<size_t>(dbLen + i)] =
            static_cast<unsigned char>(nw[lastScan + i] - old[lastPos + i]);
      }
      const std::int64_t extraLen = (scan - lenB) - (lastScan + lenF);
      for (std::int64_t i = 0; i < extraLen; ++i) {
        eb[static_cast<size_t>(ebLen + i)] = nw[lastScan + lenF + i];
      }
      dbLen += lenF;
      ebLen += extraLen;

      // The third number moves from the end of this diff run to the start of the next. With
      // lastPos 100, lenF 20, pos 205 and lenB 5 it is 200 - 120 = 80.
      if (WriteTriple(&p->control, lenF, extraLen, (pos - lenB) - (lastPos + lenF)) != 0) return -1;
      lastScan = scan - lenB;
      lastPos = pos - lenB;
      lastOffset = pos - scan;
    }
  }

  p->old_size = oldLen;
  p->new_size = newLen;
  if (bin_block_write(&p->diff, db.data(), static_cast<int>(dbLen)) != 0 ||
      bin_block_write(&p->extra, eb.data(), static_cast<int>(ebLen)) != 0) {
    return -1;
  }
  return 0;
}

// Layout: old size, new size and the three block lengths as little-endian 32-bit numbers, then
// control, diff and extra bytes. Lengths of 12, 100 and 5 need 20 + 117 = 137 bytes of capacity in
// *outLen.
int bin_patch_serialize(_bin_patch_data_t* p, unsigned char* out, int* outLen) {
  if (p == nullptr || out == nullptr || outLen == nullptr) return -1;
  const std::int64_t total =
      static_cast<std::int64_t>(kHeaderSize) + p->control.length + p->diff.length + p->extra.length;
  if (total > INT_MAX || total > *outLen) return -1;
  WriteLe32(out, p->old_size);
  WriteLe32(out + 4, p->new_size);
  WriteLe32(out + 8, p->control.length);
  WriteLe32(out + 12, p->diff.length);
  WriteLe32(out + 16, p->extra.length);
  unsigned char* at = out + kHeaderSize;
  for (const _bin_block_t* b : {&p->control, &p->diff, &p->extra}) {
    if (b->length > 0) std::memcpy(at, b->data, static_cast<size_t>(b->length));
    at += b->length;
  }
  *outLen = static_cast<int>(total);
  return *outLen;
}

// Loads a serialized patch into p, which must not own buffers because it is initialised here.
// Bytes after the declared blocks are ignored; the answer is the number consumed. On failure p
// holds nothing to release.
int bin_patch_reserialize(_bin_patch_data_t* p, const unsigned char* in, int inLen) {
  if (p == nullptr || in == nullptr || inLen < kHeaderSize) return -1;
  const int c = ReadLe32(in + 8);
  const int d = ReadLe32(in + 12);
  const int e = ReadLe32(in + 16);
  if (c < 0 || d < 0 || e < 0 || static_cast<std::int64_t>(kHeaderSize) + c + d + e > inLen)
    return -1;
  if (bin_patch_init(p) != 0) return -1;
  p->old_size = ReadLe32(in);
  p->new_size = ReadLe32(in + 4);
  std::printf("ctrl_block:%d\n", c);
  std::printf("diff_block:%d\n", d);
  std::printf("extra_block:%d\n", e);
  const unsigned char* at = in + kHeaderSize;
  if (bin_block_write(&p->control, at, c) != 0 || bin_block_write(&p->diff, at + c, d) != 0 ||
      bin_block_write(&p->extra, at + c + d, e) != 0) {
    bin_patch_release(p);
    return -1;
  }
  return kHeaderSize + c + d + e;
}

int bin_patch_diff_ex(unsigned char* out, int* outLen, const unsigned char* oldData, int oldLen,
                      const unsigned char* newData, int newLen) {
  if (out == nullptr || outLen == nullptr) return -1;
  _bin_patch_data_t p;
  if (bin_patch_init(&p) != 0) return -1;
  int result = -1;
  // out doubles as scratch space for the uncompressed patch, so its capacity must cover that size
  // even if the final result is much smaller.
  int serialized = *outLen;
  if (bin_patch_diff(&p, oldData, oldLen, newData, newLen) == 0 &&
      bin_patch_serialize(&p, out, &serialized) > 0) {
    std::vector<unsigned char> packed(compressBound(static_cast<uLong>(serialized)));
    uLongf packedLen = packed.size();
    // Compressed into a separate buffer because the source is out itself. Incompressible data can
    // grow, so the size is checked again before copying back.
    if (compress(packed.data(), &packedLen, out, static_cast<uLong>(serialized)) == Z_OK &&
        packedLen <= static_cast<uLongf>(*outLen)) {
      std::memcpy(out, packed.data(), packedLen);
      *outLen = static_cast<int>(packedLen);
      result = *outLen;
    }
  }
  bin_patch_release(&p);
  return result;
}

// Applies the 12-byte triples that bin_patch_diff writes. The read positions are not rewound, so a
// loaded patch can be applied once.
int bin_patch_patch(_bin_patch_data_t* p, const unsigned char* oldData, int oldLen,
                    unsigned char* out, int* outLen) {
  return ApplyPatch<4, ReadControl4>(p, oldData, oldLen, out, outLen);
}

// Same procedure for control blocks made of 24-byte triples with 8-byte numbers.
int bin_patch_patch_origin(_bin_patch_data_t* p, const unsigned char* oldData, int oldLen,
                           unsigned char* out, int* outLen) {
  return ApplyPatch<8, ReadControl8>(p, oldData, oldLen, out, outLen);
}

int bin_patch_patch_ex(const unsigned char* patch, int patchLen, const unsigned char* oldData,
                       int oldLen, unsigned char* out, int* outLen) {
  if (patch == nullptr || patchLen <= 0 || oldData == nullptr || oldLen <= 0 || out == nullptr ||
      outLen == nullptr) {
    return -1;
  }
  std::vector<unsigned char> raw;
  try {
    // The output capacity goes in as a limit, so a patch declaring a larger new file is refused
    // before its blocks are unpacked.
    if (!InflatePatch(patch, patchLen, *outLen, raw)) return -1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  _bin_patch_data_t p;
  if (bin_patch_reserialize(&p, raw.data(), static_cast<int>(raw.size())) < 0) return -1;
  // *outLen is updated only on success, although out may already be partly written when applying
  // fails.
  int produced = *outLen;
  const int rc = bin_patch_patch(&p, oldData, oldLen, out, &produced);
  bin_patch_release(&p);
  if (rc != 0) return -1;
  *outLen = produced;
  return produced;
}

}  // namespace _korva_vi

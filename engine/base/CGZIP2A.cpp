/*
 * Inflates gzip data held in memory into a growing, size-limited output block, and wraps zlib's
 * one-call functions for plain zlib streams. Gzip drives the decode: check_header parses a
 * member's header, gzread inflates into a small buffer while checking CRCs, and write appends the
 * result to the output. m_nError carries the state between these steps, and input that does not
 * start with the gzip magic bytes is copied unchanged. RawOutData, called after a successful Gzip,
 * hands the output block to the caller.
 */
#include "engine/base/CGZIP2A.h"

#include "engine/base/CVMem.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace _korva_vi {
namespace {

// Size of an input slice and also of the buffer that each gzread call fills.
constexpr int kWindow = 4096;
constexpr unsigned char kMagic[2] = {0x1f, 0x8b};
// Flag bits of a gzip header. Apart from the reserved ones, which must be 0, each announces an
// optional field that check_header has to step over.
constexpr int kHeadCrc = 0x02;
constexpr int kExtraField = 0x04;
constexpr int kOrigName = 0x08;
constexpr int kComment = 0x10;
constexpr int kReserved = 0xE0;
// This and kDataError equal zlib's Z_STREAM_END and Z_DATA_ERROR, as m_nError also holds zlib
// codes such as Z_OK.
constexpr int kStreamEnd = 1;
constexpr int kDataError = -3;

// Callers ask for one byte more than the capacity, so zeroed memory leaves a 0 byte after the
// output.
char* NewBlock(int bytes) {
  auto* block =
      static_cast<char*>(CVMem::Allocate(static_cast<unsigned>(bytes), __FILE__, __LINE__));
  if (block != nullptr) std::memset(block, 0, static_cast<size_t>(bytes));
  return block;
}

}  // namespace

// The input is read in place and not copied, so it has to outlive the decode.
CGZIP2A::CGZIP2A(unsigned char* data, int length, int blockSize)
    : m_pInput(data), m_nInputLength(length < 0 ? 0 : length), m_nBlockSize(blockSize) {}

CGZIP2A::~CGZIP2A() {
  // Until the output first grows, both pointers name the same block, which must be freed once.
  if (m_pOut != nullptr && m_pOut != m_pFirst) CVMem::Deallocate(m_pOut);
  CVMem::Deallocate(m_pFirst);
}

int CGZIP2A::Gzip() {
  // INT_MAX is refused because the extra byte would overflow the int. A first buffer that already
  // exists means Gzip has run.
  if (m_nBlockSize < 1 || m_nBlockSize == INT_MAX || m_pFirst != nullptr) return 0;
  m_pFirst = NewBlock(m_nBlockSize + 1);
  if (m_pFirst == nullptr) return 0;
  m_pOut = m_pFirst;
  m_nOutCapacity = m_nBlockSize;
  if (m_pInput == nullptr) return 0;

  m_stream = z_stream{};
  // Negative window bits select raw deflate: the gzip header and trailer are parsed by this class,
  // not by zlib.
  if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK) return 0;
  m_crc = crc32(0L, Z_NULL, 0);
  // A bad header is not reported here. It sets m_nError, which makes the first gzread return -1
  // and the check at the end fail.
  check_header();

  int result = 1;
  unsigned char buffer[kWindow];
  for (;;) {
    const int n = gzread(buffer, kWindow);
    if (n <= 0) break;
    if (write(buffer, n) != n) {
      result = 0;
      break;
    }
  }
  inflateEnd(&m_stream);
  // Plain copies end with error 0 or 1; a gzip decode must have reached the
  // end of its last member.
  if (m_nError != kStreamEnd && !(m_bTransparent && m_nError == Z_OK)) result = 0;
  return result;
}

void CGZIP2A::refill() {
  const int left = m_nInputLength - m_nInputPos;
  const int take = left < kWindow ? left : kWindow;
  m_stream.next_in = m_pInput + m_nInputPos;
  m_stream.avail_in = static_cast<uInt>(take);
  m_nInputPos += take;
  // The end is noted only when a refill finds nothing, not when the last slice is handed out. 5000
  // bytes come as slices of 4096 and 904, and the third call sets the flag.
  if (take == 0) m_bEndOfInput = 1;
}

int CGZIP2A::get_byte() {
  if (m_bEndOfInput) return -1;
  if (m_stream.avail_in == 0) {
    refill();
    if (m_stream.avail_in == 0) return -1;
  }
  m_stream.avail_in--;
  return *m_stream.next_in++;
}

unsigned long CGZIP2A::getLong() {
  // Least significant byte first: 78 56 34 12 gives 0x12345678.
  unsigned long x = static_cast<unsigned long>(get_byte() & 0xFF);
  x |= static_cast<unsigned long>(get_byte() & 0xFF) << 8;
  x |= static_cast<unsigned long>(get_byte() & 0xFF) << 16;
  const int c = get_byte();
  // Testing the last byte is enough: once the input has ended, later reads return -1 too.
  if (c == -1) m_nError = kDataError;
  x |= static_cast<unsigned long>(c & 0xFF) << 24;
  return x;
}

void CGZIP2A::check_header() {
  for (int len = 0; len < 2; ++len) {
    const int c = get_byte();
    if (c != kMagic[len]) {
      // Give back what was read: the input is copied as it is.
      if (len != 0) {
        // Slices lie next to each other in the input, so stepping back works even when the first
        // byte came from the previous slice.
        m_stream.avail_in++;
        m_stream.next_in--;
      }
      if (c != -1) {
        m_stream.avail_in++;
        m_stream.next_in--;
      }
      // With nothing left this is the regular end after the last member. Empty input ends the same
      // way and gives an empty output.
      m_bTransparent = (m_stream.avail_in != 0 || m_nInputPos < m_nInputLength) ? 1 : 0;
      m_nError = m_bTransparent ? Z_OK : kStreamEnd;
      return;
    }
  }
  const int method = get_byte();
  const int flags = get_byte();
  if (method != Z_DEFLATED || (flags & kReserved) != 0) {
    m_nError = kDataError;
    return;
  }
  for (int i = 0; i < 6; ++i) get_byte();
  if (flags & kExtraField) {
    int len = get_byte();
    len += get_byte() << 8;
    // The -1 test also ends the loop when the length bytes themselves were missing and len is
    // negative.
    while (len-- != 0 && get_byte() != -1) {
    }
  }
  if (flags & kOrigName) {
    int c;
    while ((c = get_byte()) != 0 && c != -1) {
    }
  }
  if (flags & kComment) {
    int c;
    while ((c = get_byte()) != 0 && c != -1) {
    }
  }
  // The header checksum is skipped, not compared.
  if (flags & kHeadCrc) {
    get_byte();
    get_byte();
  }
  // The skips above ignore a premature end because this one test catches it for all of them.
  m_nError = m_bEndOfInput ? kDataError : Z_OK;
}

int CGZIP2A::read(unsigned char* dst, int n) {
  if (dst == nullptr || n <= 0) return 0;
  int copied = 0;
  // Takes what is left of the current slice first, then copies straight from the input without
  // going through refill.
  const int fromWindow =
      static_cast<int>(m_stream.avail_in) < n ? static_cast<int>(m_stream.avail_in) : n;
  if (fromWindow > 0) {
    std::memcpy(dst, m_stream.next_in, static_cast<size_t>(fromWindow));
    m_stream.next_in += fromWindow;
    m_stream.avail_in -= static_cast<uInt>(fromWindow);
    copied = fromWindow;
  }
  const int left = m_nInputLength - m_nInputPos;
  const int direct = left < n - copied ? left : n - copied;
  if (direct > 0) {
    std::memcpy(dst + copied, m_pInput + m_nInputPos, static_cast<size_t>(direct));
    m_nInputPos += direct;
    copied += direct;
  }
  return copied;
}

int CGZIP2A::gzread(unsigned char* buffer, int n) {
  if (m_nError == kStreamEnd) return 0;
  if (m_nError == Z_ERRNO || m_nError == kDataError) return -1;
  if (m_bTransparent) {
    const int copied = read(buffer, n);
    if (copied == 0) m_bEndOfInput = 1;
    return copied;
  }

  m_stream.next_out = buffer;
  m_stream.avail_out = static_cast<uInt>(n);
  unsigned char* start = buffer;
  while (m_stream.avail_out != 0) {
    if (m_stream.avail_in == 0 && !m_bEndOfInput) refill();
    const int rc = inflate(&m_stream, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      // The checksum must cover this member's last bytes before it is compared. Moving start keeps
      // them from being counted again after the loop.
      m_crc = crc32(m_crc, start, static_cast<uInt>(m_stream.next_out - start));
      start = m_stream.next_out;
      if (getLong() != m_crc) {
        m_nError = kDataError;
        break;
      }
      getLong();  // the stored length is not needed: the CRC already vouches for the data
      if (m_nError == kDataError) break;
      // Decides how to go on: another member, the end of the input, or trailing bytes.
      check_header();
      if (m_bTransparent) {
        // Trailing bytes that are not another member.
        m_nError = kDataError;
        break;
      }
      if (m_nError != Z_OK) break;
      // inflateReset clears the totals, so they are saved to run on across members.
      const uLong totalIn = m_stream.total_in;
      const uLong totalOut = m_stream.total_out;
      inflateReset(&m_stream);
      m_stream.total_in = totalIn;
      m_stream.total_out = totalOut;
      m_crc = crc32(0L, Z_NULL, 0);
      continue;
    }
    if (rc != Z_OK) {
      // Z_BUF_ERROR here means the input ended inside a member.
      m_nError = kDataError;
      break;
    }
  }
  m_crc = crc32(m_crc, start, static_cast<uInt>(m_stream.next_out - start));
  // Bytes produced before an error are still returned; the next call then reports the error.
  return n - static_cast<int>(m_stream.avail_out);
}

int CGZIP2A::write(const unsigned char* data, int n) {
  if (data == nullptr || n <= 0) return 0;
  // The first comparison guards the sum in the second one against int overflow.
  if (n > INT_MAX - m_nOutLength || m_nOutLength + n > m_nOutLimit) return -1;
  if (m_nOutCapacity < m_nOutLength + n) {
    // Whole blocks, at least twice what the output had: a large body (or a
    // bomb refused at the limit) is moved a few dozen times, not once per
    // inflated window. Never past the limit's block, which is all a decode
    // that stays within the limit can use.
    const long long unit = m_nBlockSize;
    const long long blocks = (static_cast<long long>(m_nOutLength) + n) / unit + 1;
    const long long mostBlocks = (INT_MAX - 1LL) / unit;  // the block and its 0 byte fit an int
    if (blocks > mostBlocks) return -1;
    const long long limitBlocks = static_cast<long long>(m_nOutLimit) / unit + 1;
    const long long doubled = 2LL * m_nOutCapacity / unit;
    // With blocks of 1024 and a high limit, a first write of 4096 bytes needs 5 blocks. The next
    // needs 9, but doubling gives 10, so the capacity goes from 5120 to 10240.
    const long long grown = std::max(blocks, std::min({doubled, limitBlocks, mostBlocks})) * unit;
    char* block = nullptr;
    if (m_pOut == m_pFirst) {
      // The first buffer stays where it is until the destructor frees it.
      block = NewBlock(static_cast<int>(grown) + 1);
      if (block == nullptr) return -1;
      if (m_nOutLength > 0) std::memcpy(block, m_pOut, static_cast<size_t>(m_nOutLength));
    } else {
      // Growing the block in place, where the allocator can, saves a copy.
      block = static_cast<char*>(CVMem::Reallocate(m_pOut, static_cast<unsigned>(grown) + 1));
      if (block == nullptr) return -1;
      // Zeroing the new tail keeps a 0 byte behind the data after the copy below.
      std::memset(block + m_nOutLength, 0, static_cast<size_t>(grown + 1 - m_nOutLength));
    }
    m_pOut = block;
    m_nOutCapacity = static_cast<int>(grown);
  }
  std::memcpy(m_pOut + m_nOutLength, data, static_cast<size_t>(n));
  m_nOutLength += n;
  return n;
}

int CGZIP2A::RawOutData(char** out, unsigned* length) {
  if (out == nullptr || length == nullptr) return 0;
  *out = m_pOut;
  *length = static_cast<unsigned>(m_nOutLength);
  // The block now belongs to the caller, so the destructor must not free it. If the output had
  // grown, the first buffer stays behind for the destructor.
  if (m_pOut == m_pFirst) m_pFirst = nullptr;
  m_pOut = nullptr;
  m_nOutLength = 0;
  m_nOutCapacity = 0;
  return 1;
}

int UncompressGzip(char* data, unsigned length, char** out, unsigned* outLength,
                   unsigned maxOutLength) {
  if (data == nullptr || length == 0 || out == nullptr || outLength == nullptr) return 0;
  // The class counts in int, so longer input is refused, while a larger output limit is merely
  // clamped.
  if (length > static_cast<unsigned>(INT_MAX)) return 0;
  CGZIP2A gz(reinterpret_cast<unsigned char*>(data), static_cast<int>(length), 1024);
  gz.SetOutputLimit(maxOutLength > static_cast<unsigned>(INT_MAX) ? INT_MAX
                                                                  : static_cast<int>(maxOutLength));
  // On failure out and outLength stay untouched, and the destructor of gz frees the partial
  // output.
  if (!gz.Gzip()) return 0;
  return gz.RawOutData(out, outLength);
}

// Expects a zlib stream, not a gzip one. dstLength is the capacity of dst on entry and the size
// produced on success; on failure it keeps its value.
int UncompressGzipData(char* dst, unsigned* dstLength, const char* src, unsigned srcLength) {
  if (dst == nullptr || dstLength == nullptr || src == nullptr) return 0;
  uLongf produced = *dstLength;
  if (uncompress(reinterpret_cast<Bytef*>(dst), &produced, reinterpret_cast<const Bytef*>(src),
                 srcLength) != Z_OK) {
    return 0;
  }
  *dstLength = static_cast<unsigned>(produced);
  return 1;
}

// Writes a zlib stream, so UncompressGzipData is its counterpart; UncompressGzip would find no
// magic bytes and copy it unchanged. A dst that is too small gives 0, which a capacity of
// compressBound(srcLength) rules out.
int CompressGzip(char* dst, unsigned* dstLength, const char* src, unsigned srcLength) {
  if (dst == nullptr || dstLength == nullptr || src == nullptr) return 0;
  uLongf produced = *dstLength;
  if (compress(reinterpret_cast<Bytef*>(dst), &produced, reinterpret_cast<const Bytef*>(src),
               srcLength) != Z_OK) {
    return 0;
  }
  *dstLength = static_cast<unsigned>(produced);
  return 1;
}

}  // namespace _korva_vi

/*
 * Takes an HTTP answer in pieces of any size and makes its status, headers and body readable while
 * it is still arriving. AppendData feeds the head byte by byte until the blank line, then parses
 * it and hands the rest to the body, where chunk framing is removed as it comes. Body bytes stay
 * in one buffer and ReadData moves a read offset through it. m_lock guards headers and body, and
 * two atomic flags announce the status line and the finished head. Reset must come before the next
 * answer.
 */
#include "engine/system/http/CVHttpResponse.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/base/CVMem.h"
#include "engine/base/wide_char.h"

namespace _korva_vi {
namespace vi_map {

namespace {

// The bytes of the head as units, one unit per byte (the head is ASCII; other
// bytes keep their value instead of being dropped).
CVString BytesToUnits(const char* bytes, int n) {
  CVString out;
  if (n <= 0) return out;
  unsigned short* units = out.GetBufferSetLength(n);
  if (units == nullptr) return out;
  // The cast to unsigned char prevents sign extension: byte 0xE9 becomes unit 0x00E9, not 0xFFE9.
  for (int i = 0; i < n; ++i) units[i] = static_cast<unsigned char>(bytes[i]);
  return out;
}

// _wtoi over the text from `from`, refusing a digit run beyond INT_MAX.
bool ReadCount(const CVString& text, int from, int& out) {
  int i = from;
  bool negative = false;
  if (i < text.GetLength() && text.GetAt(i) == '-') {
    negative = true;
    ++i;
  }
  long long value = 0;
  for (; i < text.GetLength() && text.GetAt(i) >= '0' && text.GetAt(i) <= '9'; ++i) {
    value = value * 10 + (text.GetAt(i) - '0');
    // Tested after every digit, so value stays far from the limit of long long however long the
    // run is.
    if (value > INT_MAX) return false;
  }
  out = static_cast<int>(negative ? -value : value);
  return true;
}

}  // namespace

bool V_isxdigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

CVHttpResponse::CVHttpResponse() { m_lock.Create(); }

CVHttpResponse::~CVHttpResponse() {
  // The guard is released at the end of this body, before the member m_lock is destroyed.
  CVMutexGuard guard(m_lock);
  CVMem::Deallocate(m_pHead);
  CVMem::Deallocate(m_pBody);
  CVMem::Deallocate(m_pTrailer);
}

// The three buffers and their capacities are kept for the next answer; lengths and offsets go back
// to zero.
void CVHttpResponse::Reset() {
  CVMutexGuard guard(m_lock);
  m_bStatusLine.store(0, std::memory_order_relaxed);
  m_bHeadComplete.store(0, std::memory_order_release);
  m_uiStatus = 0;
  m_bChunked = 0;
  m_bGzip = 0;
  // -1 stands for "not given", which differs from a length of 0.
  m_iContentLength = -1;
  m_iRangeStart = m_iRangeEnd = m_iRangeTotal = -1;
  m_iAvailable = 0;
  m_iReceived = 0;
  m_iHeadLength = 0;
  if (m_pHead != nullptr) m_pHead[0] = 0;
  m_iReadOffset = 0;
  m_headers.RemoveAll();
  std::memset(m_chunkSizeText, 0, sizeof(m_chunkSizeText));
  m_iChunkDigits = 0;
  // State 1 waits for the hex digits of a chunk size.
  m_iChunkState = 1;
  m_iChunkLeft = 0;
  m_uiChunkError = 0;
  m_iTrailerLength = 0;
  if (m_pTrailer != nullptr) m_pTrailer[0] = 0;
}

int CVHttpResponse::AppendData(const unsigned char* bytes, int length) {
  if (length < 1 || bytes == nullptr) return -6;
  if (IsHeadComplete()) return AppendBodyData(bytes, length);
  for (int i = 0; i < length; ++i) {
    const int result = AppendHeaderData(bytes[i]);
    if (result < 0) return result;
    if (IsHeadComplete()) {
      // The input that completes the head may already carry body bytes. With 300 bytes and a head
      // of 200, i is 199 here and the last 100 bytes go to the body.
      if (i + 1 < length) return AppendBodyData(bytes + i + 1, length - i - 1);
      return 0;
    }
  }
  return 0;
}

int CVHttpResponse::AppendHeaderData(unsigned char byte) {
  if (IsHeadComplete()) return -5;
  if (m_iHeadLength >= kMaxHeadBytes) return -5;
  if (m_pHead == nullptr) {
    m_pHead = static_cast<char*>(CVMem::Allocate(512, __FILE__, __LINE__));
    if (m_pHead == nullptr) return -1;
    std::memset(m_pHead, 0, 512);
    m_iHeadCapacity = 512;
  }
  // Leaves room for the byte and the zero after it. With a capacity of 512 the buffer grows when
  // 511 bytes are held.
  if (m_iHeadCapacity <= m_iHeadLength + 1) {
    char* grown =
        static_cast<char*>(CVMem::Reallocate(m_pHead, static_cast<unsigned>(m_iHeadCapacity) * 2));
    if (grown == nullptr) {
      CVMem::Deallocate(m_pHead);
      m_pHead = nullptr;
      m_iHeadCapacity = m_iHeadLength = 0;
      return -1;
    }
    std::memset(grown + m_iHeadCapacity, 0, static_cast<std::size_t>(m_iHeadCapacity));
    m_pHead = grown;
    m_iHeadCapacity *= 2;
  }
  m_pHead[m_iHeadLength++] = static_cast<char>(byte);
  // Kept zero-terminated at each step because ParseStatusLine searches it with strchr.
  m_pHead[m_iHeadLength] = 0;
  const int last = m_iHeadLength - 1;
  // The first line break ends the status line, so the status can be read before the headers are
  // complete.
  if (!IsStatusLineSeen() && last >= 2 && m_pHead[last - 1] == '\r' && m_pHead[last] == '\n') {
    ParseStatusLine();
    // Stored after m_uiStatus with release order, so a thread that sees the flag through an
    // acquire load also sees the status.
    m_bStatusLine.store(1, std::memory_order_release);
  }
  if (m_iHeadLength >= 5 && std::memcmp(m_pHead + m_iHeadLength - 4, "\r\n\r\n", 4) == 0) {
    const int result = ParseHeaders();
    if (result < 0) return result;
    // Set only after the headers parsed without error: a malformed head does not count as
    // complete, and readers that see the flag find the sizes filled in.
    m_bHeadComplete.store(1, std::memory_order_release);
  }
  return 0;
}

void CVHttpResponse::ParseStatusLine() {
  // Stands unless a code is found between two spaces. "HTTP/1.1 206 Partial Content" gives 206.
  m_uiStatus = 404;
  const char* text = m_pHead;
  const char* space = std::strchr(text, ' ');
  if (space == nullptr || space[1] == 0) return;
  const char* second = std::strchr(space + 1, ' ');
  if (second == nullptr) return;
  const long n = second - space - 1;
  // At most 14 characters are copied into 16 zeroed bytes, so code stays terminated.
  if (n < 1 || n > 14) return;
  char code[16] = {};
  std::memcpy(code, space + 1, static_cast<std::size_t>(n));
  // atoi's reading, without its undefined overflow for long digit runs.
  m_uiStatus = static_cast<unsigned int>(std::strtoll(code, nullptr, 10));
}

int CVHttpResponse::ParseHeaders() {
  // Readers on other threads look headers up while a Reset may empty them.
  CVMutexGuard guard(m_lock);
  // Positions into the head bytes: the text after the first line feed is
  // consumed from the front, one "name: value CR LF" at a time.
  const char* head = m_pHead;
  const int end = m_iHeadLength;
  auto find = [&](char c, int from) {
    const void* at =
        from < end ? std::memchr(head + from, c, static_cast<std::size_t>(end - from)) : nullptr;
    return at == nullptr ? -1 : static_cast<int>(static_cast<const char*>(at) - head);
  };
  // The status line is skipped; headers start after its line feed.
  const int firstLf = find('\n', 0);
  int pos = firstLf < 0 ? end : firstLf + 1;
  while (pos < end) {
    const int colon = find(':', pos);
    // Covers both no colon (-1) and a line that starts with one; neither gives a name, so parsing
    // goes on after the next line feed.
    if (colon <= pos) {
      const int next = find('\n', pos);
      if (next < 0) break;
      pos = next + 1;
      continue;
    }
    CVString name = BytesToUnits(head + pos, colon - pos);
    pos = colon + 2;  // the colon and the one space a value is expected to follow
    const int cr = find('\r', pos);
    if (cr < 0) break;
    // Lower case is the form used by the lookups below and by GetHeader, so names match whatever
    // case the server sent.
    name.MakeLower();
    // A repeated name overwrites the earlier value, so the last one counts.
    m_headers[name.GetBuffer(0)] = BytesToUnits(head + pos, cr - pos);
    // Steps over CR and LF. For "ETag: x" at 0 the colon is at 4, the value at 6, CR at 7 and the
    // next line at 9.
    pos = cr + 2;
  }

  CVString value;
  if (m_headers.Lookup(reinterpret_cast<const unsigned short*>(u"transfer-encoding"), value) &&
      value.Find("chunked") >= 0) {
    m_bChunked = 1;
  }
  if (m_headers.Lookup(reinterpret_cast<const unsigned short*>(u"content-encoding"), value) &&
      value.Find("gzip") >= 0) {
    m_bGzip = 1;
  }
  // Every size below feeds offsets into the body: a negative one, or a range
  // that ends before it starts, is a malformed answer.
  if (m_headers.Lookup(reinterpret_cast<const unsigned short*>(u"content-length"), value) &&
      !value.IsEmpty()) {
    if (!ReadCount(value, 0, m_iContentLength) || m_iContentLength < 0) return -5;
  }
  if (m_headers.Lookup(reinterpret_cast<const unsigned short*>(u"content-range"), value) &&
      !value.IsEmpty()) {
    // In "bytes 100-199/500" the space is at 5, the dash at 9 and the slash at 13, giving start
    // 100, end 199 and total 500.
    const int space = value.Find(static_cast<unsigned short>(' '));
    const int dash = value.Find(static_cast<unsigned short>('-'));
    const int slash = value.Find(static_cast<unsigned short>('/'));
    if (space >= 0 && (!ReadCount(value, space + 1, m_iRangeStart) || m_iRangeStart < 0)) return -5;
    if (dash >= 0 && (!ReadCount(value, dash + 1, m_iRangeEnd) || m_iRangeEnd < 0)) return -5;
    if (slash >= 0 && (!ReadCount(value, slash + 1, m_iRangeTotal) || m_iRangeTotal < 0)) return -5;
    if (space >= 0 && dash >= 0 && m_iRangeEnd < m_iRangeStart) return -5;
  }
  return 0;
}

int CVHttpResponse::AppendBodyData(const unsigned char* bytes, int length) {
  if (length < 0) return -6;
  CVMutexGuard guard(m_lock);
  if (m_pBody == nullptr) {
    m_pBody = static_cast<unsigned char*>(CVMem::Allocate(10240, __FILE__, __LINE__));
    if (m_pBody == nullptr) return -1;
    m_iBodyCapacity = 10240;
  }
  // Bytes already read still occupy the front of the buffer, so the read offset counts as used
  // space. The sum is 64-bit so that it cannot overflow.
  const long long needed = static_cast<long long>(m_iReadOffset) + m_iAvailable + length;
  if (needed > m_iBodyCapacity) {
    // The whole body is kept, so one that reaches 2^31 bytes cannot be.
    if (needed > INT_MAX) return -1;
    const long long twice = 2LL * m_iBodyCapacity;
    // Doubles, unless that is too little or beyond INT_MAX. From 10240, a need of 10241 gives
    // 20480, while a need of 30000 gives exactly 30000.
    const long long capacity = twice > needed && twice <= INT_MAX ? twice : needed;
    auto* grown =
        static_cast<unsigned char*>(CVMem::Reallocate(m_pBody, static_cast<unsigned>(capacity)));
    if (grown == nullptr) {
      CVMem::Deallocate(m_pBody);
      m_pBody = nullptr;
      m_iBodyCapacity = m_iReadOffset = m_iAvailable = 0;
      return -1;
    }
    m_pBody = grown;
    m_iBodyCapacity = static_cast<int>(capacity);
  }
  if (m_bChunked) return AppendChunkData(bytes, length);
  if (length > 0)
    std::memcpy(m_pBody + m_iReadOffset + m_iAvailable, bytes, static_cast<std::size_t>(length));
  m_iAvailable += length;
  // Reading does not lower m_iReceived, unlike m_iAvailable, so it can be compared with
  // Content-Length.
  m_iReceived += length;
  return 0;
}

// Code 1 is a size that is too long or too large, 2 a missing size, 3 chunk data not followed by
// CR LF, and 5 an unknown state. Errors in the trailer return -5 without setting a code.
int CVHttpResponse::ChunkError(unsigned int code) {
  m_uiChunkError = code;
  return -5;
}

// A state machine whose state outlives the call, so input may be cut anywhere. For "5 CR LF hello
// CR LF 0 CR LF CR LF" the states run 1, 2, 3, 4, 5, 6, then 1, 2, 3, 9, 11, 8. Some cases change
// state without taking the byte, and the next state then looks at it again.
int CVHttpResponse::AppendChunkData(const unsigned char* bytes, int length) {
  if (length == 0) return 0;
  // AppendBodyData already holds m_lock when it calls this, so the lock must be one that the same
  // thread can take twice.
  CVMutexGuard guard(m_lock);
  int i = 0;
  while (i < length) {
    const char c = static_cast<char>(bytes[i]);
    switch (m_iChunkState) {
      case 1:
        if (V_isxdigit(c)) {
          if (m_iChunkDigits >= 16) return ChunkError(1);
          m_chunkSizeText[m_iChunkDigits++] = c;
          ++i;
        } else if (m_iChunkDigits > 0) {
          // The first non-digit ends the size and is left for state 2. At most 16 hex digits reach
          // strtoull, which fit its type.
          const unsigned long long size = std::strtoull(m_chunkSizeText, nullptr, 16);
          if (size > static_cast<unsigned long long>(INT_MAX)) return ChunkError(1);
          m_iChunkLeft = static_cast<int>(size);
          m_iChunkState = 2;
        } else {
          return ChunkError(2);
        }
        break;
      case 2:
        // Anything between the size and CR, such as ";x=1" in "1A;x=1", is skipped; the size there
        // is 26.
        if (c == '\r') m_iChunkState = 3;
        ++i;
        break;
      case 3:
        // A size of 0 marks the last chunk, so trailer lines or the final line break follow
        // instead of data.
        if (c == '\n') m_iChunkState = m_iChunkLeft != 0 ? 4 : 9;
        ++i;
        break;
      case 4: {
        // A chunk may span several inputs: with 100 bytes due and 30 at hand, 30 are copied and 70
        // stay due in state 4.
        const int n = m_iChunkLeft < length - i ? m_iChunkLeft : length - i;
        // AppendBodyData made room for the whole input, framing included.
        std::memcpy(m_pBody + m_iReadOffset + m_iAvailable, bytes + i, static_cast<std::size_t>(n));
        m_iAvailable += n;
        m_iReceived += n;
        m_iChunkLeft -= n;
        i += n;
        if (m_iChunkLeft == 0) m_iChunkState = 5;
        break;
      }
      case 5:
        if (c != '\r') return ChunkError(3);
        m_iChunkState = 6;
        ++i;
        break;
      case 6:
        if (c != '\n') return ChunkError(3);
        // All digits must go, since strtoull reads up to the first zero: "A" written over an old
        // "1F4" would otherwise read as "AF4".
        std::memset(m_chunkSizeText, 0, sizeof(m_chunkSizeText));
        m_iChunkDigits = 0;
        m_iChunkLeft = 0;
        m_iChunkState = 1;
        ++i;
        break;
      case 9:
        // CR at the start of a line means that no trailer line follows. The byte is not taken, so
        // state 11 handles it.
        if (c == '\r' && m_iTrailerLength == 0) {
          m_iChunkState = 11;
          break;
        }
        if (m_iTrailerLength >= kMaxHeadBytes) return -5;
        // Three bytes are needed at most in one step: CR, LF and the terminating zero.
        if (m_pTrailer == nullptr || m_iTrailerLength + 3 > m_iTrailerCapacity) {
          const int capacity = m_iTrailerCapacity == 0 ? 512 : m_iTrailerCapacity * 2;
          auto* grown = static_cast<char*>(
              CVMem::Reallocate(m_pTrailer, static_cast<unsigned>(capacity) + 3));
          if (grown == nullptr) return -5;
          m_pTrailer = grown;
          m_iTrailerCapacity = capacity;
        }
        if (c == '\r') {
          std::memcpy(m_pTrailer + m_iTrailerLength, "\r\n", 3);
          // The next trailer line overwrites this one, so the size limit applies to a single line.
          m_iTrailerLength = 0;
          m_iChunkState = 10;
        } else {
          m_pTrailer[m_iTrailerLength++] = c;
          m_pTrailer[m_iTrailerLength] = 0;
        }
        ++i;
        break;
      case 10:
        if (c != '\n') return -5;
        m_iChunkState = 11;
        ++i;
        break;
      case 11:
        if (c == '\r') {
          m_iChunkState = 8;
          ++i;
        } else {
          // Another trailer line starts here; its first byte is left for state 9.
          m_iChunkState = 9;
        }
        break;
      // The state stays 8, which is how IsBodyReadFinished recognises the end. Bytes after this
      // line feed in the same input are not looked at.
      case 8: return c == '\n' ? 0 : -5;
      default: return ChunkError(5);
    }
  }
  return 0;
}

int CVHttpResponse::GetHeader(CVString& name, CVString& value) const {
  // Changes the caller's string too, as name is passed by reference.
  name.MakeLower();
  if (name.IsEmpty()) return 0;
  CVMutexGuard guard(m_lock);
  return m_headers.Lookup(name.GetBuffer(0), value);
}

bool CVHttpResponse::IsBodyReadFinished() const {
  if (!IsHeadComplete()) return false;
  CVMutexGuard guard(m_lock);
  if (m_bChunked) return m_iChunkState == 8;
  // Tells whether the body has arrived, not whether ReadData has emptied it. Without a
  // Content-Length there is no count to wait for, so the answer is true once the head is complete.
  return m_iContentLength == -1 || m_iContentLength == 0 || m_iReceived == m_iContentLength;
}

int CVHttpResponse::ReadData(unsigned char* buffer, int size) {
  if (buffer == nullptr || size < 1) return -1;
  CVMutexGuard guard(m_lock);
  const int n = size < m_iAvailable ? size : m_iAvailable;
  // The test also covers the time before the first body byte, when m_pBody may still be null. A
  // result of 0 means that nothing is waiting now, not that the body has ended.
  if (n > 0) std::memcpy(buffer, m_pBody + m_iReadOffset, static_cast<std::size_t>(n));
  m_iAvailable -= n;
  m_iReadOffset += n;
  return n;
}

int CVHttpResponse::GetAvailable() const {
  CVMutexGuard guard(m_lock);
  return m_iAvailable;
}

int CVHttpResponse::GetReceived() const {
  CVMutexGuard guard(m_lock);
  return m_iReceived;
}

int CVHttpResponse::GetChunkState() const {
  CVMutexGuard guard(m_lock);
  return m_iChunkState;
}

}  // namespace vi_map
}  // namespace _korva_vi

// CVHttpResponse: the incremental parser of one HTTP/1.1 answer.
//
// The connection feeds it what the socket delivered, in slices of any size;
// it collects the head until the blank line, parses the status line and the
// header lines, then stores the body (decoding chunked transfer coding). The
// client reads status, headers and body while the answer still arrives.
//
// Habits callers and peers rely on, kept on purpose: a status line without a
// reason phrase gives status 404; "Name:value" (no space) loses the value's
// first character; an answer with neither Content-Length nor chunked coding is
// complete once its head is. What it refuses: a head (or a trailer line) longer
// than kMaxHeadBytes, and sizes that do not fit a signed 32-bit count
// (Content-Length, Content-Range, a chunk size, the stored body).
//
// Threads: the socket thread appends and resets; other threads may call
// ReadData, GetHeader and IsBodyReadFinished (all under the parser's lock).
// Flags are written before the head-complete flag is published.
// Every answer must be preceded by Reset.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/base/CVMap.h"
#include "engine/base/CVString.h"
#include "engine/base/CVMutex.h"

namespace _korva_vi {
namespace vi_map {

// "0"-"9", "A"-"F", "a"-"f".
bool V_isxdigit(char c);

class CVHttpResponse {
 public:
  // The longest head (status line and header lines) and trailer line kept.
  static constexpr int kMaxHeadBytes = 64 * 1024;

  CVHttpResponse();
  ~CVHttpResponse();
  CVHttpResponse(const CVHttpResponse&) = delete;
  CVHttpResponse& operator=(const CVHttpResponse&) = delete;

  void Reset();
  // 0, or -6 for a length below 1, -1 when memory runs out (or the body would
  // reach 2^31 bytes), -5 for a malformed or oversized answer.
  int AppendData(const unsigned char* bytes, int length);
  // Lower-cases name in place (the caller's string changes), then looks it up.
  int GetHeader(CVString& name, CVString& value) const;
  bool IsBodyReadFinished() const;
  // Bytes copied (0 when none are available), -1 for a null buffer or size < 1.
  int ReadData(unsigned char* buffer, int size);

  int AppendHeaderData(unsigned char byte);
  void ParseStatusLine();
  // 0, or -5 when a size in the head does not fit a signed 32-bit count.
  int ParseHeaders();
  int AppendBodyData(const unsigned char* bytes, int length);
  int AppendChunkData(const unsigned char* bytes, int length);

  int IsStatusLineSeen() const { return m_bStatusLine.load(std::memory_order_acquire); }
  int IsHeadComplete() const { return m_bHeadComplete.load(std::memory_order_acquire); }
  unsigned int GetStatusCode() const { return m_uiStatus; }
  int IsChunked() const { return m_bChunked; }
  int IsGzip() const { return m_bGzip; }
  int GetContentLength() const { return m_iContentLength; }
  int GetRangeStart() const { return m_iRangeStart; }
  int GetRangeEnd() const { return m_iRangeEnd; }
  int GetRangeTotal() const { return m_iRangeTotal; }
  int GetAvailable() const;
  int GetReceived() const;
  // Every header, names in lower case; valid once the head is complete. For
  // the socket thread (which alone resets the parser); other threads use
  // GetHeader, which is guarded against a concurrent Reset.
  const CVMapStringToString& GetHeaders() const { return m_headers; }
  int GetChunkState() const;
  unsigned int GetChunkError() const { return m_uiChunkError; }

 private:
  int ChunkError(unsigned int code);

  std::atomic<int> m_bStatusLine{0};
  std::atomic<int> m_bHeadComplete{0};
  unsigned int m_uiStatus = 0;
  int m_bChunked = 0;
  int m_bGzip = 0;
  int m_iContentLength = -1;
  int m_iRangeStart = -1;
  int m_iRangeEnd = -1;
  int m_iRangeTotal = -1;
  int m_iAvailable = 0;
  int m_iReceived = 0;
  CVMapStringToString m_headers{10};
  char* m_pHead = nullptr;
  int m_iHeadCapacity = 0;
  int m_iHeadLength = 0;
  unsigned char* m_pBody = nullptr;
  int m_iBodyCapacity = 0;
  int m_iReadOffset = 0;
  mutable CVMutex m_lock;

  char m_chunkSizeText[17] = {};
  int m_iChunkDigits = 0;
  int m_iChunkState = 1;
  int m_iChunkLeft = 0;
  unsigned int m_uiChunkError = 0;
  char* m_pTrailer = nullptr;
  int m_iTrailerCapacity = 0;
  int m_iTrailerLength = 0;
};

}  // namespace vi_map
}  // namespace _korva_vi

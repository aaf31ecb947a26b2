// In-memory gzip reading (for gzip-encoded HTTP bodies) and one-call zlib
// compression. CGZIP2A decodes a whole gzip buffer, member after member,
// into a growing output buffer, checking each member's CRC-32; input that is
// not gzip at all is copied through unchanged.
//
// A damaged stream, a truncated one, a CRC mismatch, trailing bytes that
// are not another member or output beyond the caller's limit make the decode
// fail: partial output is never passed off as the body. A few hundred bytes of
// gzip can claim gigabytes, so every caller that decodes outside input says how
// much output it is prepared to hold.
#pragma once

#include <zlib.h>

#include <climits>

namespace _korva_vi {

class CGZIP2A {
 public:
  // Records the input (not copied, not owned); nothing is allocated yet.
  CGZIP2A(unsigned char* data, int length, int blockSize);
  ~CGZIP2A();
  CGZIP2A(const CGZIP2A&) = delete;
  CGZIP2A& operator=(const CGZIP2A&) = delete;

  // Output beyond maxBytes makes Gzip fail once it gets there, before more is
  // allocated; without a call the output may grow to what an int can count.
  void SetOutputLimit(int maxBytes) { m_nOutLimit = maxBytes < 0 ? 0 : maxBytes; }
  // Decodes the whole input. 1 on success; 0 for a null input, an
  // allocation failure, output beyond the limit or damaged gzip data.
  int Gzip();
  // Copies up to n bytes of the input not yet consumed into dst; the count.
  int read(unsigned char* dst, int n);
  // Hands the output (followed by one 0 byte) and its length to the caller,
  // who frees it with CVMem::Deallocate; the object forgets it. 1.
  int RawOutData(char** out, unsigned* length);
  // Appends n bytes, growing the output to whole blocks, at least doubling
  // it each time (but not beyond the block that holds the limit). n, 0 for
  // null data or n <= 0, -1 when memory runs out or the output limit would
  // be passed.
  int write(const unsigned char* data, int n);
  // Bytes the output may hold before it grows (its block has one more).
  int capacity() const { return m_nOutCapacity; }

 private:
  int get_byte();
  unsigned long getLong();
  void check_header();
  int gzread(unsigned char* buffer, int n);
  void refill();

  char* m_pOut = nullptr;
  int m_nOutLength = 0;
  char* m_pFirst = nullptr;
  int m_nOutCapacity = 0;
  z_stream m_stream{};
  int m_nError = 0;
  unsigned long m_crc = 0;
  int m_bEndOfInput = 0;
  int m_bTransparent = 0;
  int m_nInputPos = 0;
  unsigned char* m_pInput;
  int m_nInputLength;
  int m_nBlockSize;
  int m_nOutLimit = INT_MAX;
};

// Decodes a whole gzip buffer into a new CVMem block (freed by the caller with
// CVMem::Deallocate) holding the bytes and one 0 byte after them. 1, or 0 for
// a null or empty argument, a failed decode or more than maxOutLength bytes of
// output, with nothing handed over.
int UncompressGzip(char* data, unsigned length, char** out, unsigned* outLength,
                   unsigned maxOutLength);
// One-call zlib (RFC 1950) conversions; *dstLength is dst's capacity on
// entry and the bytes produced on success. 1, or 0.
int UncompressGzipData(char* dst, unsigned* dstLength, const char* src, unsigned srcLength);
int CompressGzip(char* dst, unsigned* dstLength, const char* src, unsigned srcLength);

}  // namespace _korva_vi

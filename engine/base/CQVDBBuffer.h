// A growable byte buffer for data readers and geometry builders.
//
// The holder owns the used count: the buffer never advances it by itself, so
// after writing into the room GetBytes hands out the holder must add what it
// wrote. Not thread-safe; the holder serialises access.
#pragma once

namespace _korva_vi {

class CQVDBBuffer {
 public:
  CQVDBBuffer();
  ~CQVDBBuffer();
  CQVDBBuffer(const CQVDBBuffer&) = delete;
  CQVDBBuffer& operator=(const CQVDBBuffer&) = delete;

  // Scratch storage of at least n bytes, all zero, used count reset to 0.
  // Earlier contents are never kept; NULL for n < 1 or on exhaustion.
  void* Allocate(unsigned int n);
  // 1 when Allocate(n) gave storage, else 0.
  int Init(unsigned int n);
  // Room for n more bytes right behind the used part; grows to used + n +
  // extra bytes (keeping the used bytes) when short. NULL for n = 0 or when
  // growth fails, in which case the buffer is unchanged.
  void* GetBytes(unsigned int n, unsigned int extra);
  void Release();

  unsigned char* GetData() const { return m_pData; }
  unsigned int GetSize() const { return m_nCapacity; }
  unsigned int GetUsed() const { return m_nUsed; }
  // Clamped to the capacity, so GetBytes never reaches past the storage.
  void SetUsed(unsigned int used) { m_nUsed = used < m_nCapacity ? used : m_nCapacity; }

 private:
  unsigned char* m_pData;
  unsigned int m_nCapacity;
  unsigned int m_nUsed = 0;
};

}  // namespace _korva_vi

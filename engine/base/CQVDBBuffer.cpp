/*
 * Hands out storage from one malloc block, either as zeroed scratch space that drops the old
 * contents or as room behind the bytes already used. Both paths reuse the block while it is large
 * enough and replace it otherwise, so a replacement invalidates earlier pointers into it.
 */
#include "engine/base/CQVDBBuffer.h"

#include <cstdlib>
#include <cstring>

namespace _korva_vi {

CQVDBBuffer::CQVDBBuffer() : m_pData(nullptr), m_nCapacity(0) {}

CQVDBBuffer::~CQVDBBuffer() { Release(); }

void CQVDBBuffer::Release() {
  std::free(m_pData);
  m_pData = nullptr;
  m_nCapacity = 0;
}

void* CQVDBBuffer::Allocate(unsigned int n) {
  if (n > m_nCapacity) {
    Release();
    if (static_cast<int>(n) < 1) return nullptr;
    m_pData = static_cast<unsigned char*>(std::malloc(n));
    if (m_pData == nullptr) return nullptr;
    m_nCapacity = n;
  }
  // Clears the whole capacity, not just n bytes, so a small request on a reused block shows no old
  // data.
  if (m_pData != nullptr) std::memset(m_pData, 0, m_nCapacity);
  m_nUsed = 0;
  return m_pData;
}

int CQVDBBuffer::Init(unsigned int n) { return Allocate(n) != nullptr ? 1 : 0; }

void* CQVDBBuffer::GetBytes(unsigned int n, unsigned int extra) {
  if (n == 0) return nullptr;
  if (m_nCapacity - m_nUsed >= n) return m_pData + m_nUsed;
  // With 10 of 16 bytes used, n = 8 and extra = 100 give a 118-byte block, and the answer points
  // at its offset 10.
  const unsigned int total = m_nUsed + n + extra;
  // A total that wraps or reads negative as an int is refused, as is one that
  // could not hold the used part.
  if (static_cast<int>(total) <= 0 || total < m_nUsed + n || m_nUsed + n < m_nUsed) return nullptr;
  auto* grown = static_cast<unsigned char*>(std::malloc(total));
  if (grown == nullptr) return nullptr;
  if (m_nUsed > 0) std::memcpy(grown, m_pData, m_nUsed);
  std::free(m_pData);
  m_pData = grown;
  m_nCapacity = total;
  return m_pData + m_nUsed;
}

}  // namespace _korva_vi

/*
 * Turns a tile key into the bytes of one block of a city's file by way of two indexes held in
 * memory. Init loads the header first, because both index reads take their counts from it. A
 * lookup then goes from key to level entry, from there to a block index entry, and from that
 * offset to a seek and read on the file left open. Lookups share that one file position.
 */
#include "engine/traffic_indoor/traffic/CTrafficOfflineDataFileReader.h"

#include <climits>
#include <string>

#include "engine/base/CVMem.h"
#include "engine/traffic_indoor/traffic/UTrafficOfflineUtils.h"
#include "engine/data/le_fields.h"

namespace _korva_vi {

namespace {

constexpr int kHeaderSize = TrafficOfflineFileHeader::kSize;
constexpr int kLevelEntrySize = 12;

}  // namespace

CTrafficOfflineDataFileReader::~CTrafficOfflineDataFileReader() { Release(); }

int CTrafficOfflineDataFileReader::Init(const CVString& dir, int city) {
  Release();
  if (dir.IsEmpty()) return 0;
  m_strDir = dir;
  // The chain stops at the first failure, and Release then drops whatever was already loaded.
  // ReadFileHeader does not seek, so it must run straight after the open.
  if (OpenDataFile(city) && ReadFileHeader() && ReadLevelIndex() && ReadBlockIndex()) return 1;
  Release();
  return 0;
}

CVString CTrafficOfflineDataFileReader::GetFilePathByCityId(int city) const {
  CVString path = m_strDir;
  path += std::to_string(city).c_str();
  path += ".dat_svc";
  return path;
}

int CTrafficOfflineDataFileReader::OpenDataFile(int city) {
  m_file.Close();
  if (!m_file.Open(GetFilePathByCityId(city), VFILE_MODE_READ)) return 0;
  m_nFileLength = m_file.GetLength();
  return 1;
}

int CTrafficOfflineDataFileReader::ReadFileHeader() {
  unsigned char bytes[kHeaderSize];
  if (!m_file.IsOpened() || m_file.Read(bytes, kHeaderSize) != kHeaderSize) return 0;
  m_header = TrafficOfflineFileHeader::Parse(bytes);
  return m_header.version == TrafficOfflineFileHeader::kVersion &&
                 m_header.levelCount <= kMaxLevels && m_header.blockCount >= 0
             ? 1
             : 0;
}

int CTrafficOfflineDataFileReader::ReadLevelIndex() {
  const int count = m_header.levelCount;
  // The buffer below has room for 8 entries, so a larger count must be refused before the read.
  if (!m_file.IsOpened() || count > kMaxLevels) return 0;
  unsigned char bytes[kMaxLevels * kLevelEntrySize];
  const unsigned long want = static_cast<unsigned long>(count) * kLevelEntrySize;
  m_file.Seek(kHeaderSize, VFILE_SEEK_BEGIN);
  if (m_file.Read(bytes, want) != want) return 0;
  for (int i = 0; i < count; ++i) {
    const unsigned char* e = bytes + i * kLevelEntrySize;
    m_levels[i] = {le_fields::U16(e), le_fields::U16(e + 2), le_fields::U16(e + 4),
                   le_fields::U16(e + 6), le_fields::U32(e + 8)};
  }
  return 1;
}

int CTrafficOfflineDataFileReader::ReadBlockIndex() {
  const int count = m_header.blockCount;
  if (!m_file.IsOpened() || count < 0 || m_header.levelCount > kMaxLevels) return 0;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(count) * 4);
  // The block index directly follows the level entries: with 3 levels it starts at 152 + 3 * 12 =
  // 188.
  m_file.Seek(kHeaderSize + m_header.levelCount * kLevelEntrySize, VFILE_SEEK_BEGIN);
  if (m_file.Read(bytes.data(), bytes.size()) != bytes.size()) return 0;
  m_blockIndex.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    m_blockIndex[static_cast<std::size_t>(i)] =
        le_fields::I32(&bytes[4 * static_cast<std::size_t>(i)]);
  return 1;
}

int CTrafficOfflineDataFileReader::GetBlockOffsetWithBlockKey(const CVString& key,
                                                              int& size) const {
  size = 0;
  int level = 0, column = 0, row = 0;
  if (!m_file.IsOpened() || !UTrafficOfflineUtils::ParseBlockKey(level, column, row, key))
    return -1;
  // Subtracting in 64 bits cannot overflow, whatever int the key's text gave.
  const std::int64_t at = static_cast<std::int64_t>(level) - m_header.firstLevel;
  if (at < 0 || at >= m_header.levelCount) return -1;
  const LevelEntry& entry = m_levels[at];
  const std::int64_t dc = static_cast<std::int64_t>(column) - entry.firstColumn;
  const std::int64_t dr = static_cast<std::int64_t>(row) - entry.firstRow;
  if (dc < 0 || dc >= entry.columnSpan || dr < 0 || dr >= entry.rowSpan) return -1;

  // The level's first entry, counted from the first level's position.
  const std::int64_t count = static_cast<std::int64_t>(m_blockIndex.size());
  const std::int64_t relative =
      static_cast<std::int64_t>(entry.position) - static_cast<std::int64_t>(m_levels[0].position);
  if (relative < 0 || relative % 4 != 0 || relative / 4 >= count) return -1;
  // Entries run row by row within a column. With relative 40, rowSpan 5, dc 2 and dr 3 the index
  // is 10 + 10 + 3 = 23.
  const std::int64_t index = relative / 4 + dc * entry.rowSpan + dr;
  if (index >= count) return -1;

  const std::int64_t offset = m_blockIndex[static_cast<std::size_t>(index)];
  // Zero or a negative value is taken as a tile without a block.
  if (offset <= 0) return -1;
  const std::int64_t body = static_cast<std::int64_t>(m_nFileLength) - kHeaderSize;
  // A block's size comes from where the next one begins, skipping entries without a block: offsets
  // 100, 0, 340 give the first 240 bytes. With no later block, it runs to the end of the file.
  std::int64_t end = body;
  for (std::int64_t next = index + 1; next < count; ++next) {
    const std::int32_t candidate = m_blockIndex[static_cast<std::size_t>(next)];
    if (candidate > 0) {
      end = candidate;
      break;
    }
  }
  // Offsets count from the end of the header, so the INT_MAX test covers the absolute position
  // ReadBlockData seeks to and keeps the casts below lossless.
  if (end <= offset || end > body || kHeaderSize + end > INT_MAX) return -1;
  size = static_cast<int>(end - offset);
  return static_cast<int>(offset);
}

int CTrafficOfflineDataFileReader::ReadBlockData(const CVString& key, char*& data, int& length) {
  data = nullptr;
  length = 0;
  int size = 0;
  const int offset = GetBlockOffsetWithBlockKey(key, size);
  if (offset <= 0) return 0;
  auto* block =
      static_cast<char*>(CVMem::Allocate(static_cast<unsigned int>(size), __FILE__, __LINE__));
  if (block == nullptr) return 0;
  m_file.Seek(kHeaderSize + offset, VFILE_SEEK_BEGIN);
  // The caller gets the buffer only after a full read; after a short one it is freed here and the
  // outputs stay null and 0.
  if (m_file.Read(block, static_cast<unsigned long>(size)) != static_cast<unsigned long>(size)) {
    CVMem::Deallocate(block);
    return 0;
  }
  data = block;
  length = size;
  return 1;
}

int CTrafficOfflineDataFileReader::GetKey(const CVString& key, char*& data, int& length) {
  return ReadBlockData(key, data, length);
}

void CTrafficOfflineDataFileReader::Release() {
  m_file.Close();
  m_nFileLength = 0;
  m_header = {};
  for (LevelEntry& e : m_levels) e = {};
  m_blockIndex.clear();
  m_blockIndex.shrink_to_fit();
}

}  // namespace _korva_vi

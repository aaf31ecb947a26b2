/*
 * Keeps byte values under short text keys in two layers: copies in memory and, optionally, chains
 * of fixed-size blocks in a data file. A lookup tries memory first, then reads the chain and hands
 * the loaded buffer to memory. Both layers keep a fixed set of records on a recency list whose
 * tail is reused next, with a map from key to record. The file layer marks its index incomplete
 * while values are being added or removed and complete after a full write, so an interrupted
 * session leads to a rebuild. The outer cache's mutex covers its calls into the file layer.
 */
#include "engine/system/storage/CGridDataCache.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/base/CVMem.h"

namespace _korva_framework {

using _korva_vi::CVArray;
using _korva_vi::CVFile;
using _korva_vi::CVMem;
using _korva_vi::CVMutexGuard;
using _korva_vi::VFILE_MODE_CREATE;
using _korva_vi::VFILE_MODE_UPDATE;
using _korva_vi::VFILE_SEEK_BEGIN;

namespace {

// A zeroed array owned by one cache; null for no elements, 2^31 bytes or more,
// or when memory runs out.
template <class T>
std::unique_ptr<T[]> MakeZeroed(int count) {
  if (count <= 0 || static_cast<std::uint64_t>(count) * sizeof(T) > 0x7FFFFFFFu) return nullptr;
  try {
    return std::make_unique<T[]>(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Ends a chain in a block's next word. Zero plays the other part: a record whose block is 0 has
// nothing on disk, so block 0 is never handed out.
constexpr unsigned int kNoBlock = 0xFFFFFFFFu;
constexpr int kFirstBlockRoom = kGridBlockSize - kGridFirstBlockData;  // 1976
constexpr int kNextBlockRoom = kGridBlockSize - kGridNextBlockData;    // 2040

// Numbers go to disk low byte first whatever the machine's own order: 0x01020304 is stored as 04
// 03 02 01, and Get32 puts it together the same way.
void Put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t Get32(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}
void PutKey(unsigned char* p, const unsigned short* key) {
  std::memset(p, 0, kGridKeyUnits * 2);
  for (int i = 0; i < kGridKeyUnits - 1 && key[i] != 0; ++i) {
    p[2 * i] = static_cast<unsigned char>(key[i] & 0xFF);
    p[2 * i + 1] = static_cast<unsigned char>(key[i] >> 8);
  }
}
// false when the stored key has no terminator within its 32 units.
bool GetKey(const unsigned char* p, unsigned short* key) {
  for (int i = 0; i < kGridKeyUnits; ++i) {
    key[i] = static_cast<unsigned short>(p[2 * i] | (p[2 * i + 1] << 8));
    if (key[i] == 0) {
      // Clearing what follows the terminator lets ReadGridData compare whole key arrays with
      // memcmp; leftover units would make equal keys differ.
      for (int j = i; j < kGridKeyUnits; ++j) key[j] = 0;
      return true;
    }
  }
  return false;
}

// Accepts 1 to 31 units. A longer key is refused rather than cut, since two long keys with the
// same beginning would otherwise share one record.
bool KeyFits(const CVString& key) {
  return key.GetLength() >= 1 && key.GetLength() < kGridKeyUnits;
}

void SetKey(tagMemIndex* record, const CVString& key) {
  std::memset(record->key, 0, sizeof(record->key));
  const int n = key.GetLength();
  for (int i = 0; i < n && i < kGridKeyUnits - 1; ++i) record->key[i] = key.GetAt(i);
}

const unsigned short* KeyUnits(const CVString& key) {
  return static_cast<const unsigned short*>(key);
}

// The copy comes from CVMem, so whoever receives it must give it back with CVMem::Deallocate. Null
// means no data, a length below 1 or no memory.
unsigned char* CopyOf(const void* data, int length) {
  if (data == nullptr || length < 1) return nullptr;
  auto* copy = static_cast<unsigned char*>(
      CVMem::Allocate(static_cast<unsigned>(length), __FILE__, __LINE__));
  if (copy != nullptr) std::memcpy(copy, data, static_cast<std::size_t>(length));
  return copy;
}

bool SeekTo(CVFile& file, std::uint64_t offset) {
  // Seek takes an int, so an offset above 2^31 - 1 would not fit; comparing the position reached
  // with the one asked for catches a failed seek.
  if (offset > 0x7FFFFFFFu) return false;
  return file.Seek(static_cast<int>(offset), VFILE_SEEK_BEGIN) == offset;
}

bool WriteAt(CVFile& file, std::uint64_t offset, const void* data, unsigned long n) {
  return SeekTo(file, offset) && file.Write(data, n) == n;
}

bool ReadAt(CVFile& file, std::uint64_t offset, void* data, unsigned long n) {
  return SeekTo(file, offset) && file.Read(data, n) == n;
}

CVString BatchKey(const tagGirdCatchData& record) {
  char text[48];
  std::snprintf(text, sizeof(text), "/%d_%d_%d", record.first, record.second, record.third);
  return CVString(text);
}

}  // namespace

// Rounds up for a first block of 1976 bytes and later ones of 2040; 2103 is 2040 - 1976 + 2039. A
// length of 1976 gives 4079 / 2040 = 1, 1977 gives 4080 / 2040 = 2, and 4017 gives 6120 / 2040 =
// 3.
int GridBlocksFor(int length) { return (length + 2103) / 2040; }

// The record must be on this list: with both neighbours null it is taken for the sole member, and
// head and tail become null.
void tagGridRecency::Unlink(tagMemIndex* r) {
  if (r->prev != nullptr)
    r->prev->next = r->next;
  else
    head = r->next;
  if (r->next != nullptr)
    r->next->prev = r->prev;
  else
    tail = r->prev;
  r->prev = r->next = nullptr;
}

void tagGridRecency::PushHead(tagMemIndex* r) {
  r->prev = nullptr;
  r->next = head;
  if (head != nullptr)
    head->prev = r;
  else
    tail = r;
  head = r;
}

void tagGridRecency::PushTail(tagMemIndex* r) {
  r->next = nullptr;
  r->prev = tail;
  if (tail != nullptr)
    tail->next = r;
  else
    head = r;
  tail = r;
}

// ======================================================= CGridDataFileCache

CGridDataFileCache::CGridDataFileCache() { m_mutex.Create(); }

CGridDataFileCache::~CGridDataFileCache() { UnInitGridDataCache(); }

// Record 0 becomes the head. WriteIndex stores records from head to tail and LoadIndex fills them
// in that order, so recency survives a restart and the empty records end up at the tail.
void CGridDataFileCache::LinkInOrder() {
  m_list.head = m_list.tail = nullptr;
  for (int i = 0; i < m_capacity; ++i) m_list.PushTail(&m_records[i]);
}

void CGridDataFileCache::ClearRecord(tagMemIndex* r) {
  if (r->value != nullptr) CVMem::Deallocate(r->value);
  r->value = nullptr;
  std::memset(r->key, 0, sizeof(r->key));
  r->block = 0;
  r->length = 0;
}

unsigned int CGridDataFileCache::DataBlockCount() {
  return m_dataFile.IsOpened() ? m_dataFile.GetLength() / kGridBlockSize : 0;
}

// Tries the index on disk first and falls back to an empty, rebuilt pair of files. When a step
// fails, UnInitGridDataCache undoes the partial work, and the null m_records tells other methods
// that the cache is unusable.
int CGridDataFileCache::InitGridDataCache(const CVString& indexPath, const CVString& dataPath,
                                          int capacity, int byteLimit) {
  if (capacity < 1) return 0;
  CVMutexGuard guard(m_mutex);
  UnInitGridDataCache();
  m_indexPath = indexPath;
  m_dataPath = dataPath;
  m_capacity = capacity;
  m_records = MakeZeroed<tagMemIndex>(capacity);
  m_block = MakeZeroed<unsigned char>(kGridBlockSize);
  if (m_records == nullptr || m_block == nullptr) {
    UnInitGridDataCache();
    return 0;
  }
  std::memset(m_block.get(), 0, kGridBlockSize);
  m_count = 0;
  // Rounded down, and block 0 counts towards it: a limit of 10 blocks leaves 9 for values.
  m_blockLimit = byteLimit / kGridBlockSize;
  m_freeBlocks.SetSize(0, capacity / 2 > 0 ? capacity / 2 : 1);
  m_map.InitHashTable(static_cast<unsigned>(capacity));
  if (!LoadIndex() && !RebuildDataTab()) {
    UnInitGridDataCache();
    return 0;
  }
  LinkInOrder();
  // From here on the files may change, so the complete mark left by the last session is withdrawn;
  // without that a crash would leave an outdated index that looks whole.
  if (!MarkIndexOpen()) {
    UnInitGridDataCache();
    return 0;
  }
  return 1;
}

// Reads a completely written index; false (nothing kept) for anything else.
int CGridDataFileCache::LoadIndex() {
  CVFile data;
  if (!data.Open(m_dataPath, VFILE_MODE_UPDATE)) return 0;
  const unsigned int blocks = data.GetLength() / kGridBlockSize;
  data.Close();
  if (!m_indexFile.Open(m_indexPath, VFILE_MODE_UPDATE)) return 0;
  unsigned char header[kGridIndexHeader];
  if (!ReadAt(m_indexFile, 0, header, sizeof(header)) || Get32(header + 4) != kGridIndexComplete) {
    m_indexFile.Close();
    return 0;
  }
  const int stored = static_cast<int>(Get32(header + 8));
  bool good = stored >= 0;
  // Records beyond the capacity are not loaded: with 120 stored and room for 100, records 0 to 99
  // are kept and 100 to 119 are freed further down.
  const int n = stored < m_capacity ? stored : m_capacity;
  unsigned char rec[kGridIndexRecord];
  for (int i = 0; good && i < n; ++i) {
    good = ReadAt(m_indexFile, kGridIndexHeader + static_cast<std::uint64_t>(i) * kGridIndexRecord,
                  rec, sizeof(rec));
    tagMemIndex* r = &m_records[i];
    good = good && GetKey(rec, r->key) && r->key[0] != 0;
    r->block = Get32(rec + 64) | (static_cast<std::uint64_t>(Get32(rec + 68)) << 32);
    r->length = static_cast<int>(Get32(rec + 80));
    r->value = nullptr;
    good = good && r->length > 0 && r->block >= 1 && r->block < blocks;
    void* seen = nullptr;
    // A second record with a key seen before fails the load, since the map can point to one record
    // per key.
    good = good && !m_map.Lookup(r->key, seen);
    if (good) m_map.SetAt(r->key, r);
  }
  // The free list follows every stored record, also those not loaded. Blocks
  // of records beyond the capacity are given back to it, so they are not lost.
  unsigned char word[4];
  const std::uint64_t freeAt =
      kGridIndexHeader + static_cast<std::uint64_t>(stored) * kGridIndexRecord;
  good = good && ReadAt(m_indexFile, freeAt, word, 4);
  const int freeCount = good ? static_cast<int>(Get32(word)) : -1;
  good = good && freeCount >= 0 && static_cast<unsigned int>(freeCount) < blocks;
  for (int i = 0; good && i < freeCount; ++i) {
    good = m_indexFile.Read(word, 4) == 4;
    const unsigned int b = Get32(word);
    good = good && b >= 1 && b < blocks;
    if (good) m_freeBlocks.Add(b);
  }
  good = good && OwnsEachBlockOnce(stored, blocks);
  // One bad entry discards the whole index. Map, records and free list are emptied here because
  // RebuildDataTab does not clear them itself.
  if (!good) {
    m_indexFile.Close();
    m_map.RemoveAll();
    for (int i = 0; i < m_capacity; ++i) ClearRecord(&m_records[i]);
    m_freeBlocks.RemoveAll();
    return 0;
  }
  m_count = n;
  if (stored > n && m_dataFile.Open(m_dataPath, VFILE_MODE_UPDATE)) {
    for (int i = n; i < stored; ++i) {
      if (!ReadAt(m_indexFile, kGridIndexHeader + static_cast<std::uint64_t>(i) * kGridIndexRecord,
                  rec, sizeof(rec))) {
        break;
      }
      // A record on the stack with no key: Evict then leaves the map alone and, as the record lies
      // outside m_records, resets nothing in it but the block number.
      tagMemIndex dropped{};
      dropped.block = Get32(rec + 64);
      if (dropped.block >= 1 && dropped.block < blocks) Evict(&dropped, m_freeBlocks);
    }
    m_dataFile.Close();
  }
  return 1;
}

// Walks the chain of every stored record (also those beyond the capacity,
// whose blocks are about to be freed) and the free list: a block that two of
// them claim would later be written for one owner and read back for the other,
// so such an index is not trusted. A chain must also stay inside the file and
// end where its length says.
bool CGridDataFileCache::OwnsEachBlockOnce(int stored, unsigned int blocks) {
  CVFile data;
  if (!data.Open(m_dataPath, VFILE_MODE_UPDATE)) return false;
  std::vector<bool> owned(blocks, false);
  auto claim = [&](unsigned int block) {
    if (block == 0 || block >= blocks || owned[block]) return false;
    owned[block] = true;
    return true;
  };
  unsigned char rec[kGridIndexRecord];
  unsigned char header[8];
  for (int i = 0; i < stored; ++i) {
    if (!ReadAt(m_indexFile, kGridIndexHeader + static_cast<std::uint64_t>(i) * kGridIndexRecord,
                rec, sizeof(rec))) {
      return false;
    }
    const int length = static_cast<int>(Get32(rec + 80));
    if (length < 1 || Get32(rec + 68) != 0) return false;
    unsigned int block = Get32(rec + 64);
    // The length fixes how many blocks follow: 2000 bytes need two, so the second one's next word
    // must be kNoBlock.
    for (int n = GridBlocksFor(length); n > 0; --n) {
      if (!claim(block) || !ReadAt(data, static_cast<std::uint64_t>(block) * kGridBlockSize, header,
                                   sizeof(header))) {
        return false;
      }
      block = Get32(header + 4);
    }
    if (block != kNoBlock) return false;
  }
  for (int i = 0; i < m_freeBlocks.GetSize(); ++i) {
    if (!claim(m_freeBlocks[i])) return false;
  }
  return true;
}

// Starts over with empty files: a zeroed block 0 as data, and an index whose state word is 0,
// which LoadIndex refuses. On success the index is left open for MarkIndexOpen.
int CGridDataFileCache::RebuildDataTab() {
  m_count = 0;
  m_indexFile.Close();
  m_dataFile.Close();
  const unsigned short* dataPath = KeyUnits(m_dataPath);
  if (CVFile::IsFileExist(dataPath)) {
    CVFile::Remove(dataPath);
    CVFile::Remove(KeyUnits(m_indexPath));
  }
  std::memset(m_block.get(), 0, kGridBlockSize);
  CVFile data;
  if (!data.Open(m_dataPath, VFILE_MODE_UPDATE | VFILE_MODE_CREATE) ||
      data.Write(m_block.get(), kGridBlockSize) == 0) {
    return 0;
  }
  if (!data.Close()) return 0;
  CVFile index;
  if (!index.Open(m_indexPath, VFILE_MODE_UPDATE | VFILE_MODE_CREATE)) return 0;
  unsigned char zeros[kGridIndexRecord] = {};
  if (index.Write(zeros, kGridIndexHeader) == 0) return 0;
  for (int i = 0; i < m_capacity; ++i) {
    if (index.Write(zeros, kGridIndexRecord) == 0) return 0;
  }
  if (!index.Close()) return 0;
  return m_indexFile.Open(m_indexPath, VFILE_MODE_UPDATE);
}

// Writes 0 into the state word before anything on disk changes, so that an
// index written earlier is never trusted once the data file moved on.
int CGridDataFileCache::MarkIndexOpen() {
  if (m_indexMarkedOpen) return 1;
  if (!m_indexFile.IsOpened() && !m_indexFile.Open(m_indexPath, VFILE_MODE_UPDATE)) return 0;
  unsigned char zero[4] = {};
  if (!WriteAt(m_indexFile, 4, zero, 4) || !m_indexFile.Flush()) {
    m_indexFile.Close();  // opened afresh next time, without the failed write's mark
    return 0;
  }
  m_indexMarkedOpen = true;
  return 1;
}

int CGridDataFileCache::WriteIndex(CVFile& file) {
  // A header of zeros goes first: its state word stays 0 while the rest is written, so a
  // half-written index is refused on load.
  unsigned char header[kGridIndexHeader] = {};
  if (!WriteAt(file, 0, header, sizeof(header))) return 0;
  int written = 0;
  unsigned char rec[kGridIndexRecord];
  const int held = m_map.GetCount();
  for (tagMemIndex* r = m_list.head; r != nullptr && written < held; r = r->next) {
    if (r->key[0] == 0) continue;
    std::memset(rec, 0, sizeof(rec));
    PutKey(rec, r->key);
    Put32(rec + 64, static_cast<std::uint32_t>(r->block));
    Put32(rec + 80, static_cast<std::uint32_t>(r->length));
    if (file.Write(rec, sizeof(rec)) == 0) return 0;
    ++written;
  }
  unsigned char word[4];
  Put32(word, static_cast<std::uint32_t>(m_freeBlocks.GetSize()));
  if (file.Write(word, 4) == 0) return 0;
  for (int i = 0; i < m_freeBlocks.GetSize(); ++i) {
    Put32(word, m_freeBlocks[i]);
    if (file.Write(word, 4) == 0) return 0;
  }
  Put32(word, static_cast<std::uint32_t>(written));
  // Marked complete only once all of it reached the file: a flush that
  // fails (no room) leaves the index to be rebuilt, never trusted short.
  if (!WriteAt(file, 8, word, 4) || !file.Flush()) return 0;
  Put32(word, kGridIndexComplete);
  if (!WriteAt(file, 4, word, 4) || !file.Flush()) return 0;
  return 1;
}

int CGridDataFileCache::Flush() {
  if (m_records == nullptr) return 0;
  if (!m_indexFile.IsOpened() && !m_indexFile.Open(m_indexPath, VFILE_MODE_UPDATE)) return 0;
  // Clearing the flag makes MarkIndexOpen write the 0 again instead of returning early, so a crash
  // during the rewrite does not leave an index marked complete.
  m_indexMarkedOpen = false;
  if (!MarkIndexOpen() || !WriteIndex(m_indexFile)) {
    // A stream keeps the mark of a failed write: the next flush opens the
    // index afresh.
    m_indexFile.Close();
    return 0;
  }
  // The index on disk is complete now, so the next change must withdraw the mark again; with the
  // flag left set, it would skip that.
  m_indexMarkedOpen = false;
  return 1;
}

int CGridDataFileCache::UnInitGridDataCache() {
  // An index that is not marked open needs no writing: after a Flush with no later change, or a
  // failed start, the one on disk is left as it is.
  if (m_records != nullptr && m_indexMarkedOpen) {
    m_indexFile.Close();
    CVFile index;
    if (index.Open(m_indexPath, VFILE_MODE_UPDATE | VFILE_MODE_CREATE)) WriteIndex(index);
  }
  m_indexFile.Close();
  m_dataFile.Close();
  m_indexMarkedOpen = false;
  m_map.RemoveAll();
  if (m_records != nullptr) {
    for (int i = 0; i < m_capacity; ++i) ClearRecord(&m_records[i]);
  }
  m_records.reset();
  m_block.reset();
  m_list.head = m_list.tail = nullptr;
  m_count = 0;
  m_capacity = 0;
  m_freeBlocks.RemoveAll();
  return 1;
}

int CGridDataFileCache::ReadBlockHeader(unsigned int block, int& length, unsigned int& next) {
  unsigned char header[8];
  if (!ReadAt(m_dataFile, static_cast<std::uint64_t>(block) * kGridBlockSize, header, 8)) return 0;
  length = static_cast<int>(Get32(header));
  next = Get32(header + 4);
  return 1;
}

int CGridDataFileCache::WriteLengthWord(unsigned int block, int length) {
  unsigned char word[4];
  Put32(word, static_cast<std::uint32_t>(length));
  return WriteAt(m_dataFile, static_cast<std::uint64_t>(block) * kGridBlockSize, word, 4) ? 1 : 0;
}

// Frees the record's blocks into `collected`, zeroing its length word, and
// drops its key. The chain is followed only through blocks inside the file and
// never twice through one block.
int CGridDataFileCache::Evict(tagMemIndex* r, CVArray<unsigned int>& collected) {
  // Block 0 means nothing on disk. The caller keeps m_count and the list position right, as
  // neither is touched here.
  if (r->block == 0) return 1;
  const unsigned int blocks = DataBlockCount();
  unsigned int block = static_cast<unsigned int>(r->block);
  // The length goes to 0 first, so ReadGridData refuses the old value even if the walk below stops
  // halfway.
  int ok = WriteLengthWord(block, 0);
  for (int steps = 0; ok && block != kNoBlock && steps < static_cast<int>(blocks); ++steps) {
    if (block == 0 || block >= blocks) break;
    bool seen = false;
    // Without this search a chain running into a block already freed would put it on the list
    // twice, and two values could later be written to it.
    for (int i = 0; i < collected.GetSize() && !seen; ++i) seen = collected[i] == block;
    for (int i = 0; i < m_freeBlocks.GetSize() && !seen; ++i) seen = m_freeBlocks[i] == block;
    if (seen) break;
    collected.Add(block);
    int length = 0;
    unsigned int next = kNoBlock;
    ok = ReadBlockHeader(block, length, next);
    block = next;
  }
  // The key must leave the map while the record still holds it, as it may be erased next.
  if (r->key[0] != 0) m_map.RemoveKey(r->key);
  if (m_records != nullptr && r >= m_records.get() && r < m_records.get() + m_capacity) {
    std::memset(r->key, 0, sizeof(r->key));
    r->length = 0;
  }
  r->block = 0;
  return ok;
}

// Makes at least `needed` blocks free, trying three things in turn: evict the tail record, extend
// the data file up to m_blockLimit, then evict further records. The caller must have the data file
// open.
int CGridDataFileCache::FreeLastBlock(int needed) {
  CVArray<unsigned int> collected;
  // A stored value at the tail is evicted even when free blocks abound, because AddGridMemData
  // reuses the tail's record for the new value.
  if (m_list.tail != nullptr && m_list.tail->block != 0) {
    tagMemIndex* victim = m_list.tail;
    if (!Evict(victim, collected)) return 0;
    if (m_count > 0) --m_count;
  }
  auto have = [&] { return collected.GetSize() + m_freeBlocks.GetSize(); };
  if (have() >= needed) {
    m_freeBlocks.Append(collected);
    return 1;
  }
  const unsigned int length = m_dataFile.GetLength();
  if (length < static_cast<unsigned int>(kGridBlockSize)) return 0;
  std::memset(m_block.get(), 0, kGridBlockSize);
  // With 3 blocks needed, 1 free and a file of 10 blocks, blocks 10 and 11 are written as zeros
  // and added, provided m_blockLimit is at least 12.
  for (unsigned int b = length / kGridBlockSize;
       have() < needed && b < static_cast<unsigned int>(m_blockLimit); ++b) {
    if (!WriteAt(m_dataFile, static_cast<std::uint64_t>(b) * kGridBlockSize, m_block.get(),
                 kGridBlockSize))
      return 0;
    m_freeBlocks.Add(b);
  }
  // Still short: evict from the least recently used end, moving each emptied
  // record to the tail so that records holding keys stay at the head end.
  for (tagMemIndex* r = m_list.tail; have() < needed && r != nullptr;) {
    // Read before the record moves, since PushTail replaces its links.
    tagMemIndex* towardsHead = r->prev;
    if (r->block != 0) {
      if (!Evict(r, collected)) return 0;
      if (m_count > 0) --m_count;
      m_list.Unlink(r);
      m_list.PushTail(r);
    }
    r = towardsHead;
  }
  m_freeBlocks.Append(collected);
  return m_freeBlocks.GetSize() >= needed ? 1 : 0;
}

int CGridDataFileCache::WriteGridData(tagMemIndex* record) {
  // A data file that will not open sets off a fresh start: its folder is created if the path names
  // one, the cache is emptied and rebuilt, and this value is reported as not stored.
  if (!m_dataFile.Open(m_dataPath, VFILE_MODE_UPDATE)) {
    const int slash = m_dataPath.ReverseFind('/');
    if (slash > 0) {
      CVString folder = m_dataPath.Left(slash);
      CVFile::CreateDirectory(KeyUnits(folder));
    }
    InnerCleanGridData();
    return 0;
  }
  const int needed = GridBlocksFor(record->length);
  if (!FreeLastBlock(needed)) {
    m_dataFile.Close();
    return 0;
  }
  const unsigned char* value = record->value;
  int offset = 0;
  for (int i = 0; i < needed; ++i) {
    // Clears the rest of the last block, which would otherwise carry bytes of the block before,
    // and leaves the length word at 0 until the end.
    std::memset(m_block.get(), 0, kGridBlockSize);
    // The blocks stay on the free list while they are written, so a failure here needs no undoing.
    const unsigned int block = m_freeBlocks[i];
    Put32(m_block.get() + 4, i + 1 < needed ? m_freeBlocks[i + 1] : kNoBlock);
    int room = kNextBlockRoom;
    int at = kGridNextBlockData;
    if (i == 0) {
      PutKey(m_block.get() + 8, record->key);
      room = kFirstBlockRoom;
      at = kGridFirstBlockData;
    }
    // A value of 5000 bytes takes three blocks: 1976, then 2040, then the last 984.
    const int n = record->length - offset < room ? record->length - offset : room;
    if (n > 0) std::memcpy(m_block.get() + at, value + offset, static_cast<std::size_t>(n));
    offset += n;
    if (!WriteAt(m_dataFile, static_cast<std::uint64_t>(block) * kGridBlockSize, m_block.get(),
                 kGridBlockSize)) {
      m_dataFile.Close();
      return 0;
    }
  }
  // The length goes in last: a value cut short by a failure reads as empty.
  if (!WriteLengthWord(m_freeBlocks[0], record->length)) {
    m_dataFile.Close();
    return 0;
  }
  // The value counts as stored only once what the stream held is in the
  // file.
  if (!m_dataFile.Close()) return 0;
  record->block = m_freeBlocks[0];
  m_freeBlocks.RemoveAt(0, needed);
  return 1;
}

// Stores the value on disk and keeps key, first block and length in memory. source.value is
// borrowed for the write and not kept. A 1 for a key already held means the stored bytes stay as
// they were, whatever the new value is.
int CGridDataFileCache::AddGridMemData(const CVString& key, const tagMemIndex& source) {
  if (m_records == nullptr || !KeyFits(key) || source.value == nullptr || source.length < 1)
    return 0;
  void* held = nullptr;
  if (m_map.Lookup(KeyUnits(key), held)) return 1;
  if (!MarkIndexOpen()) return 0;
  tagMemIndex record{};
  SetKey(&record, key);
  record.value = source.value;
  record.length = source.length;
  if (!WriteGridData(&record)) return 0;
  // The tail is free at this point: FreeLastBlock has evicted whatever it held.
  tagMemIndex* slot = m_list.tail;
  if (slot == nullptr) return 0;
  m_list.Unlink(slot);
  m_list.PushHead(slot);
  std::memcpy(slot->key, record.key, sizeof(slot->key));
  slot->block = record.block;
  slot->length = record.length;
  slot->value = nullptr;
  m_map.SetAt(slot->key, slot);
  if (m_count < m_capacity) ++m_count;
  return 1;
}

int CGridDataFileCache::ReadGridData(tagMemIndex* record) {
  if (record->length < 1 || !m_dataFile.Open(m_dataPath, VFILE_MODE_UPDATE)) return 0;
  const unsigned int blocks = DataBlockCount();
  auto* value = static_cast<unsigned char*>(
      CVMem::Allocate(static_cast<unsigned>(record->length), __FILE__, __LINE__));
  bool ok = value != nullptr;
  unsigned int block = static_cast<unsigned int>(record->block);
  int offset = 0;
  for (int i = 0; ok && offset < record->length; ++i) {
    // Links are checked before use, because they are numbers read from disk; the step count stops
    // a circular chain.
    ok = block != 0 && block != kNoBlock && block < blocks && i < static_cast<int>(blocks) &&
         ReadAt(m_dataFile, static_cast<std::uint64_t>(block) * kGridBlockSize, m_block.get(),
                kGridBlockSize);
    if (!ok) break;
    int at = kGridNextBlockData;
    int room = kNextBlockRoom;
    if (i == 0) {
      // The block must still be this record's value: its key and length.
      unsigned short stored[kGridKeyUnits];
      // A block freed and used again carries another key or length, so this comparison keeps a
      // foreign value from being returned.
      ok = static_cast<int>(Get32(m_block.get())) == record->length &&
           GetKey(m_block.get() + 8, stored) &&
           std::memcmp(stored, record->key, sizeof(stored)) == 0;
      at = kGridFirstBlockData;
      room = kFirstBlockRoom;
    }
    if (!ok) break;
    const int n = record->length - offset < room ? record->length - offset : room;
    std::memcpy(value + offset, m_block.get() + at, static_cast<std::size_t>(n));
    offset += n;
    block = Get32(m_block.get() + 4);
  }
  m_dataFile.Close();
  if (!ok) {
    if (value != nullptr) CVMem::Deallocate(value);
    return 0;
  }
  if (record->value != nullptr) CVMem::Deallocate(record->value);
  record->value = value;
  return 1;
}

// Returns the cache's own record with its value loaded; the caller may take the buffer over by
// setting the record's value to null, as CGridDataCache does. A hit moves to the head.
tagMemIndex* CGridDataFileCache::AskForGridMemData(const CVString& key) {
  if (m_records == nullptr || !KeyFits(key)) return nullptr;
  void* found = nullptr;
  if (!m_map.Lookup(KeyUnits(key), found) || found == nullptr) return nullptr;
  auto* record = static_cast<tagMemIndex*>(found);
  if (record->length == 0) return nullptr;
  if (ReadGridData(record)) {
    m_list.Unlink(record);
    m_list.PushHead(record);
    return record;
  }
  // An unreadable value is forgotten: later lookups miss at once, the key can be stored again, and
  // the record waits at the tail for reuse.
  m_map.RemoveKey(record->key);
  std::memset(record->key, 0, sizeof(record->key));
  record->block = 0;
  record->length = 0;
  m_list.Unlink(record);
  m_list.PushTail(record);
  if (m_count > 0) --m_count;
  return nullptr;
}

int CGridDataFileCache::RemoveAtGridData(const CVString& key) {
  CVMutexGuard guard(m_mutex);
  if (m_records == nullptr || !KeyFits(key)) return 0;
  void* found = nullptr;
  if (!m_map.Lookup(KeyUnits(key), found) || found == nullptr) return 0;
  // The mark is withdrawn before the data file changes; if that fails, nothing is removed.
  if (!MarkIndexOpen()) return 0;
  auto* record = static_cast<tagMemIndex*>(found);
  m_map.RemoveKey(KeyUnits(key));
  if (m_count > 0) --m_count;
  m_list.Unlink(record);
  m_list.PushTail(record);
  if (m_dataFile.Open(m_dataPath, VFILE_MODE_UPDATE)) {
    Evict(record, m_freeBlocks);
    m_dataFile.Close();
  }
  ClearRecord(record);
  return 1;
}

// Looks at the map alone and reads no file, so a key reported here can still fail to load.
int CGridDataFileCache::IsExistGridDataCache(const CVString& key) {
  if (m_records == nullptr || !KeyFits(key)) return 0;
  void* found = nullptr;
  return m_map.Lookup(KeyUnits(key), found) ? 1 : 0;
}

// Takes no lock, as WriteGridData calls it in the middle of its own work; CleanGridData takes the
// mutex first.
int CGridDataFileCache::InnerCleanGridData() {
  m_indexFile.Close();
  m_dataFile.Close();
  CVFile::Remove(KeyUnits(m_dataPath));
  CVFile::Remove(KeyUnits(m_indexPath));
  m_map.RemoveAll();
  for (int i = 0; i < m_capacity; ++i) ClearRecord(&m_records[i]);
  LinkInOrder();
  m_count = 0;
  m_freeBlocks.RemoveAll();
  // Cleared because the new index file has not been marked yet, and MarkIndexOpen would otherwise
  // skip it.
  m_indexMarkedOpen = false;
  const int rebuilt = RebuildDataTab();
  return rebuilt && MarkIndexOpen() ? 1 : 0;
}

int CGridDataFileCache::CleanGridData() {
  CVMutexGuard guard(m_mutex);
  if (m_records == nullptr) return 0;
  return InnerCleanGridData();
}

int CGridDataFileCache::GetGridKey(CVArray<CVString>& keys) {
  if (keys.GetSize() != 0) return 0;
  const int n = m_map.GetCount();
  int listed = 0;
  for (tagMemIndex* r = m_list.head; r != nullptr && listed < n; r = r->next) {
    if (r->key[0] == 0) continue;
    keys.Add(CVString(r->key));
    ++listed;
  }
  return listed > 0 ? 1 : 0;
}

int CGridDataFileCache::GetGridKeyCount() { return m_map.GetCount(); }

unsigned int CGridDataFileCache::GetCacheSize() {
  return m_records == nullptr ? 0 : CVFile::GetFileLength(m_indexPath);
}

unsigned int CGridDataFileCache::GetGridSize() {
  return m_records == nullptr ? 0 : CVFile::GetFileLength(m_dataPath);
}

// =========================================================== CGridDataCache

CGridDataCache::CGridDataCache() { m_mutex.Create(); }

CGridDataCache::~CGridDataCache() { UnInitGridDataCache(); }

// Serves both set-up and clean-up: each value is freed before memset wipes its pointer, and as
// memset wipes the links too, the list is built anew.
void CGridDataCache::ResetSlots() {
  m_map.RemoveAll();
  m_list.head = m_list.tail = nullptr;
  for (int i = 0; i < m_capacity; ++i) {
    if (m_slots[i].value != nullptr) CVMem::Deallocate(m_slots[i].value);
    std::memset(&m_slots[i], 0, sizeof(tagMemIndex));
    m_list.PushTail(&m_slots[i]);
  }
}

int CGridDataCache::InitGridDataCache(const CVString& indexPath, const CVString& dataPath,
                                      int memCapacity, int fileCapacity, int byteLimit) {
  if (memCapacity < 0 || fileCapacity < 0) return 0;
  CVMutexGuard guard(m_mutex);
  UnInitGridDataCache();
  // With two slots or more the list has a tail, which AddGridMemData uses without testing it for
  // null.
  m_capacity = memCapacity < 2 ? 2 : memCapacity;
  m_slots = MakeZeroed<tagMemIndex>(m_capacity);
  if (m_slots == nullptr) {
    m_capacity = 0;
    return 0;
  }
  m_map.InitHashTable(static_cast<unsigned>(m_capacity));
  ResetSlots();
  // The file layer is optional. Without limits for it, or when its files cannot be set up, the
  // cache works from memory alone and still returns 1.
  if (fileCapacity > 0 && byteLimit > 0) {
    m_pFileCache = new (std::nothrow) CGridDataFileCache;
    if (m_pFileCache != nullptr &&
        !m_pFileCache->InitGridDataCache(indexPath, dataPath, fileCapacity == 1 ? 2 : fileCapacity,
                                         byteLimit)) {
      delete m_pFileCache;
      m_pFileCache = nullptr;
    }
  }
  m_initialised = 1;
  return 1;
}

int CGridDataCache::UnInitGridDataCache() {
  CVMutexGuard guard(m_mutex);
  if (m_slots != nullptr) {
    ResetSlots();
  }
  m_slots.reset();
  m_capacity = 0;
  m_list.head = m_list.tail = nullptr;
  m_map.RemoveAll();
  if (m_pFileCache != nullptr) {
    m_pFileCache->UnInitGridDataCache();
    delete m_pFileCache;
    m_pFileCache = nullptr;
  }
  m_initialised = 0;
  return 0;
}

// Takes over `value`: it ends up in a slot, or is freed at once when the key is already held, in
// which case the older bytes stay.
void CGridDataCache::AddGridMemData(const CVString& key, unsigned char* value, int length) {
  void* held = nullptr;
  if (m_map.Lookup(KeyUnits(key), held)) {
    CVMem::Deallocate(value);
    return;
  }
  tagMemIndex* slot = m_list.tail;
  if (slot->key[0] != 0) {
    m_map.RemoveKey(slot->key);
    if (slot->value != nullptr) CVMem::Deallocate(slot->value);
  }
  m_list.Unlink(slot);
  m_list.PushHead(slot);
  SetKey(slot, key);
  slot->value = value;
  slot->length = length;
  slot->block = 0;
  m_map.SetAt(slot->key, slot);
}

tagMemIndex* CGridDataCache::AskForGridMemData(const CVString& key) {
  void* found = nullptr;
  if (!m_map.Lookup(KeyUnits(key), found) || found == nullptr) return nullptr;
  auto* slot = static_cast<tagMemIndex*>(found);
  if (slot->value == nullptr) return nullptr;
  m_list.Unlink(slot);
  m_list.PushHead(slot);
  return slot;
}

// Puts a copy in memory and, on request, the same bytes on disk. With writeThrough the file
// layer's answer is returned, so a 0 may come with the value held in memory.
int CGridDataCache::AddToGridDataCache(const CVString& key, const void* data, int length,
                                       int writeThrough) {
  CVMutexGuard guard(m_mutex);
  if (!m_initialised || !KeyFits(key) || data == nullptr || length < 1) return 0;
  unsigned char* copy = CopyOf(data, length);
  if (copy == nullptr) return 0;
  AddGridMemData(key, copy, length);
  if (writeThrough && m_pFileCache != nullptr) {
    tagMemIndex record{};
    // The file layer just reads through this pointer and does not store it, so the caller's const
    // data stays untouched.
    record.value = static_cast<unsigned char*>(const_cast<void*>(data));
    record.length = length;
    return m_pFileCache->AddGridMemData(key, record);
  }
  return 1;
}

// Looks in memory, then on disk. The returned buffer is a separate copy that the caller frees with
// CVMem::Deallocate; null comes with a length of 0, save for an empty key, which leaves `length`
// alone.
unsigned char* CGridDataCache::AskForGridDataCache(const CVString& key, int& length) {
  if (key.IsEmpty()) return nullptr;
  CVMutexGuard guard(m_mutex);
  length = 0;
  if (!m_initialised || !KeyFits(key)) return nullptr;
  if (tagMemIndex* slot = AskForGridMemData(key)) {
    unsigned char* copy = CopyOf(slot->value, slot->length);
    if (copy != nullptr) length = slot->length;
    return copy;
  }
  if (m_pFileCache == nullptr) return nullptr;
  tagMemIndex* record = m_pFileCache->AskForGridMemData(key);
  if (record == nullptr || record->value == nullptr) return nullptr;
  unsigned char* loaded = record->value;
  const int loadedLength = record->length;
  record->value = nullptr;
  // The copy is made before AddGridMemData gets the buffer, since that call may free it.
  unsigned char* copy = CopyOf(loaded, loadedLength);
  AddGridMemData(key, loaded, loadedLength);
  if (copy != nullptr) length = loadedLength;
  return copy;
}

int CGridDataCache::IsExistGridDataCache(const CVString& key) {
  CVMutexGuard guard(m_mutex);
  if (!m_initialised || !KeyFits(key)) return 0;
  void* found = nullptr;
  if (m_map.Lookup(KeyUnits(key), found)) return 1;
  return m_pFileCache != nullptr ? m_pFileCache->IsExistGridDataCache(key) : 0;
}

// With fromFile at 0 a stored value stays on disk, and a later lookup can bring it back into
// memory.
int CGridDataCache::RemoveAtGridData(const CVString& key, int fromFile) {
  CVMutexGuard guard(m_mutex);
  if (!m_initialised || !KeyFits(key)) return 0;
  int removed = 0;
  void* found = nullptr;
  if (m_map.Lookup(KeyUnits(key), found) && found != nullptr) {
    auto* slot = static_cast<tagMemIndex*>(found);
    m_map.RemoveKey(KeyUnits(key));
    if (slot->value != nullptr) CVMem::Deallocate(slot->value);
    std::memset(slot->key, 0, sizeof(slot->key));
    slot->value = nullptr;
    slot->length = 0;
    m_list.Unlink(slot);
    m_list.PushTail(slot);
    removed = 1;
  }
  if (fromFile && m_pFileCache != nullptr && m_pFileCache->RemoveAtGridData(key)) removed = 1;
  return removed;
}

int CGridDataCache::CleanGridData() {
  CVMutexGuard guard(m_mutex);
  if (!m_initialised) return 0;
  ResetSlots();
  return m_pFileCache != nullptr ? m_pFileCache->CleanGridData() : 1;
}

// Lists the file layer's keys first, then the ones held in memory alone, so a key in both appears
// once. With keys on disk the array must come in empty, or the call returns 0.
int CGridDataCache::GetGridKey(CVArray<CVString>& keys) {
  CVMutexGuard guard(m_mutex);
  if (!m_initialised) return 0;
  int listed = 0;
  if (m_pFileCache != nullptr && m_pFileCache->GetGridKeyCount() > 0) {
    if (!m_pFileCache->GetGridKey(keys)) return 0;
    listed = keys.GetSize();
  }
  const int n = m_map.GetCount();
  int seen = 0;
  for (tagMemIndex* slot = m_list.head; slot != nullptr && seen < n; slot = slot->next) {
    if (slot->key[0] == 0) continue;
    ++seen;
    const CVString key(slot->key);
    if (m_pFileCache != nullptr && m_pFileCache->IsExistGridDataCache(key)) continue;
    keys.Add(key);
    ++listed;
  }
  return listed > 0 ? 1 : 0;
}

unsigned int CGridDataCache::GetCacheSize() {
  CVMutexGuard guard(m_mutex);
  return m_pFileCache != nullptr ? m_pFileCache->GetCacheSize() : 0;
}

unsigned int CGridDataCache::GetGridSize() {
  CVMutexGuard guard(m_mutex);
  return m_pFileCache != nullptr ? m_pFileCache->GetGridSize() : 0;
}

int CGridDataCache::Flush() {
  CVMutexGuard guard(m_mutex);
  return m_pFileCache != nullptr ? m_pFileCache->Flush() : 0;
}

int CGridDataCache::AskForGridDataCache(CVArray<tagGirdCatchData>& records) {
  // The inner calls lock the same mutex again, so it must let its own thread back in. Holding it
  // here makes the batch one step for other threads.
  CVMutexGuard guard(m_mutex);
  for (int i = 0; i < records.GetSize(); ++i) {
    tagGirdCatchData& r = records[i];
    const CVString key = BatchKey(r);
    int length = 0;
    unsigned char* data = AskForGridDataCache(key, length);
    if (data != nullptr) {
      r.data = data;
      r.length = length;
    } else if (m_pFileCache != nullptr) {
      // A miss clears the record when there is a file layer; a memory-only cache leaves data and
      // length as the caller set them. The result is 1 either way, so callers look at each record.
      r.data = nullptr;
      r.length = 0;
    }
  }
  return 1;
}

// One failure does not stop the rest: the other records are still tried, and the result is 0 at
// the end.
int CGridDataCache::AddToGridDataCache(CVArray<tagGirdCatchData>& records, int writeThrough) {
  CVMutexGuard guard(m_mutex);
  int all = 1;
  for (int i = 0; i < records.GetSize(); ++i) {
    if (!AddToGridDataCache(BatchKey(records[i]), records[i].data, records[i].length, writeThrough))
      all = 0;
  }
  return all;
}

int CGridDataCache::RemoveAtGridData(CVArray<tagGirdCatchData>& records, int fromFile) {
  CVMutexGuard guard(m_mutex);
  for (int i = 0; i < records.GetSize(); ++i) RemoveAtGridData(BatchKey(records[i]), fromFile);
  return 1;
}

}  // namespace _korva_framework

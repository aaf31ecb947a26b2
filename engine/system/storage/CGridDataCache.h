// Caches of byte values under short keys (at most 31 UTF-16 units): a memory
// cache with a fixed number of slots reused least recently used first, and
// behind it, optionally, a disk cache of an index file (".idx") and a data
// file (".dat") of 2048-byte blocks bounded by a record count and a byte
// limit. The disk cache only ever holds disposable copies: an index that was
// not written completely is discarded with all its values, never trusted.
// Longer keys are refused rather than cut, so two keys never share a slot.
//
// Threads: a CGridDataCache is shared; any thread may call any public method
// (the data threads store and ask, the render thread asks). Every public call
// holds the cache's m_mutex (recursive) for its whole run, so a call sees and
// leaves the slots, the map and the file cache consistent. A value handed out
// is a copy the caller owns. CGridDataFileCache is not shared on its own: only
// its CGridDataCache calls it, always under that cache's m_mutex; its own
// m_mutex only guards its initialisation and the calls that wipe it.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/CVArray.h"
#include "engine/base/CVMap.h"
#include "engine/base/CVString.h"
#include "engine/system/CVFile.h"
#include "engine/base/CVMutex.h"

namespace _korva_framework {

using _korva_vi::CVString;

constexpr int kGridKeyUnits = 32;  // 31 units and a terminator
constexpr int kGridBlockSize = 2048;
constexpr int kGridIndexHeader = 64;
constexpr int kGridIndexRecord = 104;
constexpr int kGridIndexComplete = 1010;  // state word of a completely written index
constexpr int kGridFirstBlockData = 72;   // value bytes start here in a value's first block
constexpr int kGridNextBlockData = 8;     // and here in the blocks after it

// One cache slot; the index file stores the key, block and length of it.
struct tagMemIndex {
  unsigned short key[kGridKeyUnits];
  std::uint64_t block;   // first data block, 0 for none (file cache only)
  unsigned char* value;  // owned; null while the value is not in memory
  int length;
  tagMemIndex* prev;
  tagMemIndex* next;
};

// The recency list of a cache's slots: head most recently used.
struct tagGridRecency {
  tagMemIndex* head = nullptr;
  tagMemIndex* tail = nullptr;
  void Unlink(tagMemIndex* record);
  void PushHead(tagMemIndex* record);
  void PushTail(tagMemIndex* record);
};

// A batch record; its key is "/first_second_third".
struct tagGirdCatchData {
  int first;
  int second;
  int third;
  unsigned char* data;
  int length;
};

// Blocks a value of `length` bytes takes in the data file.
int GridBlocksFor(int length);

class CGridDataFileCache {
 public:
  CGridDataFileCache();
  ~CGridDataFileCache();
  CGridDataFileCache(const CGridDataFileCache&) = delete;
  CGridDataFileCache& operator=(const CGridDataFileCache&) = delete;

  int InitGridDataCache(const CVString& indexPath, const CVString& dataPath, int capacity,
                        int byteLimit);
  int UnInitGridDataCache();
  // Writes the value of `record` (key, value, length) unless the key is held.
  int AddGridMemData(const CVString& key, const tagMemIndex& record);
  // The record with its value loaded (the caller may take the value over), or
  // null on a miss or a failed read (which drops the record).
  tagMemIndex* AskForGridMemData(const CVString& key);
  int RemoveAtGridData(const CVString& key);
  int IsExistGridDataCache(const CVString& key);
  int CleanGridData();
  int Flush();
  int GetGridKey(_korva_vi::CVArray<CVString>& keys);
  int GetGridKeyCount();
  unsigned int GetCacheSize();
  unsigned int GetGridSize();

 private:
  int ReadGridData(tagMemIndex* record);
  int WriteGridData(tagMemIndex* record);
  int FreeLastBlock(int needed);
  int RebuildDataTab();
  int InnerCleanGridData();
  int LoadIndex();
  bool OwnsEachBlockOnce(int stored, unsigned int blocks);
  int WriteIndex(_korva_vi::CVFile& file);
  int MarkIndexOpen();
  int Evict(tagMemIndex* record, _korva_vi::CVArray<unsigned int>& collected);
  int ReadBlockHeader(unsigned int block, int& length, unsigned int& next);
  int WriteLengthWord(unsigned int block, int length);
  unsigned int DataBlockCount();
  void LinkInOrder();
  void ClearRecord(tagMemIndex* record);

  // All fields: guarded by the owning CGridDataCache's m_mutex.
  CVString m_indexPath;
  CVString m_dataPath;
  _korva_vi::CVMapStringToPtr m_map;
  std::unique_ptr<tagMemIndex[]> m_records;
  int m_count = 0;
  tagGridRecency m_list;
  int m_capacity = 0;
  int m_blockLimit = 0;
  _korva_vi::CVFile m_indexFile;
  _korva_vi::CVFile m_dataFile;
  _korva_vi::CVArray<unsigned int> m_freeBlocks;
  std::unique_ptr<unsigned char[]> m_block;
  _korva_vi::CVMutex m_mutex;
  bool m_indexMarkedOpen = false;  // the state word on disk reads 0
};

class CGridDataCache {
 public:
  CGridDataCache();
  ~CGridDataCache();
  CGridDataCache(const CGridDataCache&) = delete;
  CGridDataCache& operator=(const CGridDataCache&) = delete;

  int InitGridDataCache(const CVString& indexPath, const CVString& dataPath, int memCapacity,
                        int fileCapacity, int byteLimit);
  int UnInitGridDataCache();
  int AddToGridDataCache(const CVString& key, const void* data, int length, int writeThrough);
  // A new CVMem block with a copy of the value (free it with
  // CVMem::Deallocate), or null with length 0 on a miss; an empty key leaves
  // length untouched.
  unsigned char* AskForGridDataCache(const CVString& key, int& length);
  int IsExistGridDataCache(const CVString& key);
  int RemoveAtGridData(const CVString& key, int fromFile);
  int CleanGridData();
  int GetGridKey(_korva_vi::CVArray<CVString>& keys);
  unsigned int GetCacheSize();
  unsigned int GetGridSize();
  int Flush();
  // A snapshot without the lock; only meaningful between Init and UnInit.
  int HasFileCache() const { return m_pFileCache != nullptr ? 1 : 0; }

  int AskForGridDataCache(_korva_vi::CVArray<tagGirdCatchData>& records);
  int AddToGridDataCache(_korva_vi::CVArray<tagGirdCatchData>& records, int writeThrough);
  int RemoveAtGridData(_korva_vi::CVArray<tagGirdCatchData>& records, int fromFile);

 private:
  void AddGridMemData(const CVString& key, unsigned char* value, int length);
  tagMemIndex* AskForGridMemData(const CVString& key);
  void ResetSlots();

  _korva_vi::CVMapStringToPtr m_map;           // guarded by m_mutex
  std::unique_ptr<tagMemIndex[]> m_slots;      // guarded by m_mutex
  int m_capacity = 0;                          // guarded by m_mutex
  tagGridRecency m_list;                       // guarded by m_mutex
  CGridDataFileCache* m_pFileCache = nullptr;  // guarded by m_mutex
  _korva_vi::CVMutex m_mutex;
  int m_initialised = 0;  // guarded by m_mutex
};

}  // namespace _korva_framework

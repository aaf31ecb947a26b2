// CTrafficOfflineDataFileReader: reads tile shapes out of one city's
// offline traffic file (directory + city + ".dat_svc"): the header, the
// level index and the block index are read once by Init; each lookup then
// reads one block from the open file.
//
// Every value of the file is checked before it is used: a level count above
// 8 or a negative block count refuses the file; a level position that is not
// a whole entry inside the block index, a block whose end passes the file
// or whose next block starts before it, yields no block for that key. A
// refused lookup lets the caller ask the network instead.
//
// One thread at a time: the driver that owns the readers calls them under
// its lock.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/CVString.h"
#include "engine/system/CVFile.h"
#include "engine/traffic_indoor/traffic/TrafficOfflineFileHeader.h"

namespace _korva_vi {

class CTrafficOfflineDataFileReader {
 public:
  static constexpr int kMaxLevels = 8;

  struct LevelEntry {
    std::uint16_t firstColumn = 0, firstRow = 0;
    std::uint16_t columnSpan = 0, rowSpan = 0;  // counts; rowSpan is the row stride
    std::uint32_t position = 0;                 // byte position of its first index entry
  };

  CTrafficOfflineDataFileReader() = default;
  CTrafficOfflineDataFileReader(const CTrafficOfflineDataFileReader&) = delete;
  CTrafficOfflineDataFileReader& operator=(const CTrafficOfflineDataFileReader&) = delete;
  ~CTrafficOfflineDataFileReader();

  // Opens the city's file and reads its header (version 13), level index
  // and block index; 1 when all succeeded. 0 for an empty directory.
  int Init(const CVString& dir, int city);
  int OpenDataFile(int city);
  int ReadFileHeader();
  int ReadLevelIndex();
  int ReadBlockIndex();

  // The block of `key` ("level_column_row") in a new buffer from
  // CVMem::Allocate that the caller frees with CVMem::Deallocate, and its
  // length: 1. 0 with data null and length 0 when there is no such block.
  int GetKey(const CVString& key, char*& data, int& length);
  int ReadBlockData(const CVString& key, char*& data, int& length);

  CVString GetFilePathByCityId(int city) const;
  // The block's offset from byte 152 and its size; -1 when there is none.
  int GetBlockOffsetWithBlockKey(const CVString& key, int& size) const;

  // Closes the file and forgets the header and both indexes.
  void Release();

  const TrafficOfflineFileHeader& GetHeader() const { return m_header; }
  // Entry i of the level index (0 <= i < 8; empty past the header's count).
  const LevelEntry& GetLevelEntry(int i) const { return m_levels[i]; }

 private:
  CVString m_strDir;
  CVFile m_file;
  std::uint32_t m_nFileLength = 0;
  TrafficOfflineFileHeader m_header;
  LevelEntry m_levels[kMaxLevels];
  std::vector<std::int32_t> m_blockIndex;
};

}  // namespace _korva_vi

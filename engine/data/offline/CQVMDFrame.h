// CQVMDFrame: the reader of offline vector packages ("NAME.dat" in the
// package directory). It keeps one package open at a time, finds the one
// package tile whose bound is a given rectangle by walking the package's
// four-step index (range table, block set, block, parcel) through a small
// index cache, and decodes the tile record into a tile entity, names taken
// from the package's name set.
//
// Package layout (little-endian): a 32-byte digest (not read here), u32 N,
// an N-byte PackageHeader message listing the map part (kind 0: where the
// 256-byte map head lies) and the name set (kind 1: zlib bytes and their
// inflated length); from B = 36 + N on every stored offset is relative to
// B. The map head lists the level ranges; each range's 64-byte head gives
// its split counts and its range table; tile records are {word, format,
// content length L, stored length C (0: raw)} and the content.
//
// A package's grid is its own bound cut by the range's split counts, so a
// package answers the world grid's tiles only when that cut lands on them.
//
// Every count, offset and length read from a package is checked against
// the file before it is used: offsets add in 64 bits and must lie inside
// the file; the name set's inflated length is capped at 64 MiB, a range
// table at the file's length / 4 entries, a tile's content at 16 MiB. A
// check that fails answers 0 or none. The file layer seeks with a signed
// 32-bit offset, so nothing at or past 2 GiB is read.
//
// Threads: the frame has no lock of its own; its owner (CQVMDDataVMP)
// calls every operation under its frame mutex. The inflate buffers and the
// scratch are the frame's own; the shared work buffer handed to Init is
// kept for the owner and never touched here.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"
#include "engine/data/vector/CQVMDCache.h"
#include "engine/data/offline/CQVMDIdxObj.h"
#include "engine/data/offline/CQVMDInfo.h"
#include "engine/data/offline/CVFileBuf.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBID.h"
#include "engine/model/CQVMDPBContex.h"
#include "engine/system/CVFile.h"

namespace _korva_vi {

class CQVDBBuffer;
class CQVDEDataCfg;

// Class tags of a package.
enum EQVMDPackageClass : int {
  QVMD_PACKAGE_CITY = 0,
  QVMD_PACKAGE_COUNTRY = 1,
};

// The only data kind whose packages open: the vector map.
constexpr int kQVMDVectorKind = 1;

// Caps on numbers read from a package, checked before allocating.
constexpr std::uint32_t kQVMDMaxNameSet = 64u << 20;  // inflated name set
constexpr std::uint32_t kQVMDMaxTile = 16u << 20;     // a tile's content
// The read window around a requested tile record.
constexpr std::uint32_t kQVMDWindowBehind = 1u << 20;
constexpr std::uint32_t kQVMDWindowAhead = 1u << 20;

class CQVMDFrame {
 public:
  CQVMDFrame();
  ~CQVMDFrame() { Release(); }
  // A frame is not copied: a copy is an empty frame, assignment changes nothing.
  CQVMDFrame(const CQVMDFrame&) : CQVMDFrame() {}
  CQVMDFrame& operator=(const CQVMDFrame&) { return *this; }

  // 0 for an empty directory, a null buffer or a negative cache size.
  // Otherwise closes everything, keeps the directory, the buffer and `cfg`
  // (borrowed), and sizes the index cache; 1.
  int Init(const CVString& dir, int cacheSize, CQVDBBuffer* buffer, CQVDEDataCfg* cfg);
  // Closes the package, empties the index cache, the head, the ranges, the
  // window and the name set; the name becomes empty and the class tag 0.
  void Release();

  // Opens the package `name`, or, when it is the open one's name, answers
  // whether it is open (the class tag then stays as it was). A package that
  // fails to open is closed, so the next call tries again.
  int LoadStorage(const CVString& name, int classTag);

  // 1 when the package holds a non-empty tile whose bound is `rect` at
  // `level`. `unused` and `unused2` are neither read nor written.
  int IsExisted(const CVString& name, int classTag, std::uint16_t level, const CVRect* rect,
                int* unused, int unused2);
  // That tile decoded (an entity without layers and with presence 1 for a
  // tile that exists and is empty), or none.
  std::unique_ptr<CQVDBEntiy> Query(const CVString& name, int classTag, std::uint16_t level,
                                    const CVRect* rect);

  // The keys (on the package's own grid) of the tiles that meet `rect` at
  // `level`; 1 when there is at least one.
  int LoadIDTab(std::uint16_t level, const CVRect* rect, CVArray<CQVDBID>& out);

  // The index walk's steps: a key's block set (from the range table), block
  // (from the block set) and parcel (from the block), each read from the
  // file and handed to the index cache; none on any failure.
  std::shared_ptr<CQVMDIdxBlockSet> LoadIndex(const CQVDBID& key);
  std::shared_ptr<CQVMDIdxBlock> LoadIndex(const CQVDBID& key, const CQVMDIdxBlockSet& set);
  std::shared_ptr<CQVMDIdxParcel> LoadIndex(const CQVDBID& key, const CQVMDIdxBlock& block);
  // The tile of `key` (its block4) in `parcel`, decoded; the entity carries
  // `key`. None on any failure.
  std::unique_ptr<CQVDBEntiy> LoadEntiy(const CQVDBID& key, const CQVMDIdxParcel& parcel);

  const CVString& GetName() const { return m_name; }
  int GetClassTag() const { return m_classTag; }
  int IsOpened() const { return m_file.IsOpened(); }
  const CQVMDInfo& GetInfo() const { return m_info; }

  int m_nDataKind = 0;  // packages open only when this is kQVMDVectorKind

 private:
  bool Open();
  // Whether [offset, offset + length) lies inside the file.
  bool InFile(std::uint64_t offset, std::uint64_t length) const;
  // Exactly `length` bytes at `offset` into m_scratch.
  bool ReadAt(std::uint64_t offset, std::uint32_t length);
  bool LoadNameSet(std::uint32_t offset, std::uint32_t stored, std::uint32_t raw);
  // The one key of `rect` at `level`, as the walk needs it.
  bool SingleKey(const CVString& name, int classTag, std::uint16_t level, const CVRect* rect,
                 CQVDBID& key);
  // The parcel of `key`, from the deepest cached index object down.
  std::shared_ptr<CQVMDIdxParcel> FindParcel(const CQVDBID& key);
  template <class Table>
  std::shared_ptr<Table> LoadTable(const CQVDBID& key, int depth, const std::uint32_t* entry);
  template <class Table>
  std::shared_ptr<Table> Cached(const CQVDBID& key, int depth);
  // The tile record's content at `position`, raw or inflated; null on any
  // failure. `length` receives L, `version` the record's format.
  const char* ReadRecord(std::uint64_t position, std::uint32_t& length, std::uint32_t& version);

  CVString m_name;
  int m_classTag = QVMD_PACKAGE_CITY;
  CQVDEDataCfg* m_pDataCfg = nullptr;  // borrowed
  CVString m_dir;
  CVFile m_file;
  std::uint64_t m_fileLength = 0;
  CQVDBBuffer* m_pBuffer = nullptr;  // borrowed; kept for the owner
  CQVMDCache m_cache;                // index objects by partial key
  CQVMDInfo m_info;
  std::vector<CQVMDLayer> m_layers;  // one per range, in entry order
  CVFileBuf m_window{kQVMDWindowBehind, kQVMDWindowAhead};
  std::uint32_t m_base = 0;  // B
  CQVMDPBContex m_context;   // the name set and the bound being decoded
  // Scratch of exact reads and the two inflate buffers; they only grow.
  std::vector<char> m_scratch;
  std::vector<unsigned char> m_nameUnzip;
  std::vector<unsigned char> m_tileUnzip;
};

}  // namespace _korva_vi

/*
 * Opens one offline package at a time and turns a rectangle and level into a decoded tile. Open
 * reads the header, the optional name set, the map head and the range tables; later calls depend
 * on the m_base, m_info and m_layers it leaves behind. A query resolves the rectangle to a single
 * key, walks range table, block set, block and parcel through the index cache, and then decodes
 * the record the parcel points at. Exact reads share m_scratch, so the bytes of one ReadAt must be
 * decoded before the next one overwrites them.
 */
#include "engine/data/offline/CQVMDFrame.h"

#include <zlib.h>

#include <climits>

#include "engine/config/CQVDCUserdat.h"
#include "engine/data/vector/CQVMDID.h"
#include "engine/data/le_fields.h"
#include "engine/model/nanopb_map.h"

namespace _korva_vi {

namespace {

constexpr std::uint32_t kPrefixLength = 36;  // digest and N
constexpr std::uint32_t kRecordHead = 16;

enum SubDataKind : std::int32_t { kMapPart = 0, kNameSet = 1 };

struct SubData {
  bool present = false;
  std::uint32_t offset = 0, stored = 0, raw = 0;
};

bool KnownFormat(std::uint32_t version) { return version == 2000 || version == 3000; }

// The partial key of the index object at `depth` (1 block set, 2 block,
// 3 parcel) on the way to `key`.
CQVDBID PartialKey(const CQVDBID& key, int depth) {
  // Block numbers deeper than `depth` stay unset, as does the bound, so tiles under the same
  // parcel build equal keys and find the same cached table.
  CQVDBID partial;
  partial.subKind = static_cast<std::uint8_t>(depth);
  partial.levelIndex = key.levelIndex;
  partial.block1 = key.block1;
  if (depth >= 2) partial.block2 = key.block2;
  if (depth >= 3) partial.block3 = key.block3;
  return partial;
}

}  // namespace

CQVMDFrame::CQVMDFrame() = default;

int CQVMDFrame::Init(const CVString& dir, int cacheSize, CQVDBBuffer* buffer, CQVDEDataCfg* cfg) {
  if (dir.IsEmpty() || buffer == nullptr || cacheSize < 0) return 0;
  Release();
  m_dir = dir;
  m_pBuffer = buffer;
  if (m_cache.Init(cacheSize, 0) == 0) {
    Release();
    return 0;
  }
  m_pDataCfg = cfg;
  return 1;
}

// The directory, the borrowed pointers, m_nDataKind and the scratch buffers survive, which is what
// lets LoadStorage call this between two packages without another Init.
void CQVMDFrame::Release() {
  m_name.Empty();
  m_classTag = QVMD_PACKAGE_CITY;
  m_file.Close();
  m_fileLength = 0;
  m_cache.Release();
  m_info.Release();
  m_layers.clear();
  m_window.Reset();
  m_base = 0;
  m_context.Release();
}

bool CQVMDFrame::InFile(std::uint64_t offset, std::uint64_t length) const {
  // The first test keeps the subtraction from wrapping, and subtracting avoids a sum that could
  // overflow. With a 100-byte file, offset 90 and length 20 fail because only 10 bytes remain.
  return offset <= m_fileLength && length <= m_fileLength - offset;
}

bool CQVMDFrame::ReadAt(std::uint64_t offset, std::uint32_t length) {
  // The file layer seeks with a signed 32-bit offset.
  if (!InFile(offset, length) || offset > static_cast<std::uint64_t>(INT_MAX)) return false;
  if (m_file.Seek(static_cast<int>(offset), VFILE_SEEK_BEGIN) != offset) return false;
  if (m_scratch.size() < length) m_scratch.resize(length);
  return length == 0 || m_file.Read(m_scratch.data(), length) == length;
}

int CQVMDFrame::LoadStorage(const CVString& name, int classTag) {
  if (!m_name.IsEmpty() && name == m_name) return m_file.IsOpened();
  Release();
  m_name = name;
  m_classTag = classTag;
  if (m_nDataKind != kQVMDVectorKind) return 0;
  if (!Open()) {
    Release();
    return 0;
  }
  return 1;
}

bool CQVMDFrame::Open() {
  // Names come from the user records and become a path: only plain package
  // names are opened.
  if (!QVDCIsPackageName(m_name)) return false;
  if (m_file.Open(m_dir + m_name + ".dat", VFILE_MODE_READ) == 0) return false;
  m_fileLength = m_file.GetLength();
  if (!ReadAt(0, kPrefixLength)) return false;
  const std::uint32_t headerLength = le_fields::U32(m_scratch.data() + 32);
  if (headerLength == 0 || !ReadAt(kPrefixLength, headerLength)) return false;
  m_base = kPrefixLength + headerLength;  // no wrap: both lie inside the file

  SubData map, names;
  pb_dezadu_vectordata_PackageHeader header{};
  const bool decoded =
      nanopb_decode_vmap_package_header(m_scratch.data(), static_cast<int>(headerLength), &header);
  if (decoded) {
    if (const auto* list = PBListOf<pb_dezadu_vectordata_SubDataIndex>(header.sub_data)) {
      for (int i = 0; i < list->GetSize(); ++i) {
        const pb_dezadu_vectordata_SubDataIndex& e = list->GetAt(i);
        SubData* into = e.kind == kMapPart ? &map : e.kind == kNameSet ? &names : nullptr;
        // The offsets are copied by value because the decoded list is released below. If a kind is
        // listed twice the later entry wins, and entries of other kinds are skipped.
        if (into != nullptr) *into = {true, e.offset, e.stored_length, e.unpacked_length};
      }
    }
  }
  nanopb_release_vmap_package_header(&header);
  if (!decoded) return false;

  // A package without a name set still opens; one whose name set is listed but fails to load does
  // not.
  if (names.present && !LoadNameSet(names.offset, names.stored, names.raw)) return false;
  if (!map.present) return false;
  if (!ReadAt(std::uint64_t{m_base} + map.offset, CQVMDInfo::GetLength()) ||
      m_info.Read(m_scratch.data(), CQVMDInfo::GetLength()) != CQVMDInfo::GetLength() ||
      m_info.m_layers.size() != m_info.m_rangeCount) {
    return false;
  }
  m_layers.assign(m_info.m_layers.size(), CQVMDLayer());
  // A table entry takes 4 bytes, so a 4000-byte file can hold no more than 1000 of them; ReadHead
  // refuses a larger count before it allocates.
  const auto maxEntries = static_cast<std::uint32_t>(m_fileLength / 4);
  for (std::size_t i = 0; i < m_layers.size(); ++i) {
    CQVMDLayer& layer = m_layers[i];
    if (!ReadAt(std::uint64_t{m_base} + m_info.m_layers[i].m_offset, CQVMDLayer::GetHeadLength()) ||
        layer.ReadHead(m_scratch.data(), CQVMDLayer::GetHeadLength(), maxEntries) == 0) {
      return false;
    }
    // At most the file's length: the count was capped at length / 4.
    const auto table = static_cast<std::uint32_t>(layer.GetDataLength());
    if (!ReadAt(std::uint64_t{m_base} + layer.m_tableOffset, table) ||
        layer.ReadData(m_scratch.data(), table) != table) {
      return false;
    }
  }
  return true;
}

bool CQVMDFrame::LoadNameSet(std::uint32_t offset, std::uint32_t stored, std::uint32_t raw) {
  if (stored == 0 || raw == 0 || raw > kQVMDMaxNameSet) return false;
  if (!ReadAt(std::uint64_t{m_base} + offset, stored)) return false;
  if (m_nameUnzip.size() < raw) m_nameUnzip.resize(raw);
  // uncompress takes the buffer's capacity in `out` and replaces it with the bytes produced. Data
  // that inflates to less than `raw` still gives Z_OK, so the comparison below is what catches it.
  uLongf out = raw;
  if (uncompress(m_nameUnzip.data(), &out, reinterpret_cast<const Bytef*>(m_scratch.data()),
                 stored) != Z_OK ||
      out != raw) {
    return false;
  }
  return m_context.ParseNameSet(m_nameUnzip.data(), static_cast<int>(raw)) != 0;
}

int CQVMDFrame::LoadIDTab(std::uint16_t level, const CVRect* rect, CVArray<CQVDBID>& out) {
  if (rect == nullptr || rect->IsRectEmpty() || m_layers.empty()) return 0;
  std::uint16_t index = 0, first = 0, dataLevel = 0;
  if (m_info.GetLayer(level, index, first, dataLevel) == 0 || index >= m_layers.size()) return 0;
  const CVRect bound(m_info.m_left, m_info.m_top, m_info.m_right, m_info.m_bottom);
  if (bound.IsRectEmpty()) return 0;
  const int* s = m_layers[index].m_split;
  return CQVMDID_GetID(level, rect, index, first, dataLevel, level, &bound, s[0], s[1], s[2], s[3],
                       s[4], s[5], s[6], s[7], out, 0, nullptr) != 0 &&
                 out.GetSize() > 0
             ? 1
             : 0;
}

template <class Table>
std::shared_ptr<Table> CQVMDFrame::Cached(const CQVDBID& key, int depth) {
  return std::dynamic_pointer_cast<Table>(m_cache.Query(PartialKey(key, depth)));
}

template <class Table>
std::shared_ptr<Table> CQVMDFrame::LoadTable(const CQVDBID& key, int depth,
                                             const std::uint32_t* entry) {
  if (entry == nullptr || *entry == kQVMDNoEntry || key.levelIndex >= m_layers.size()) {
    return nullptr;
  }
  const CQVMDLayer& layer = m_layers[key.levelIndex];
  auto table = std::make_shared<Table>();
  // Pair `depth` of the split counts gives columns and rows: depth 1 uses m_split[2] and [3],
  // depth 3 uses [6] and [7]. A 4 x 8 pair makes 32 entries, 128 bytes to read.
  if (table->Init(layer.m_split[2 * depth], layer.m_split[2 * depth + 1], 4) == 0) return nullptr;
  const unsigned length = table->GetLength();
  if (!ReadAt(std::uint64_t{m_base} + *entry, length) ||
      table->Read(m_scratch.data(), length) != length) {
    return nullptr;
  }
  m_cache.Push(PartialKey(key, depth), table);
  return table;
}

std::shared_ptr<CQVMDIdxBlockSet> CQVMDFrame::LoadIndex(const CQVDBID& key) {
  if (key.levelIndex >= m_layers.size()) return nullptr;
  return LoadTable<CQVMDIdxBlockSet>(key, 1, m_layers[key.levelIndex].GetAt(key.block1));
}

std::shared_ptr<CQVMDIdxBlock> CQVMDFrame::LoadIndex(const CQVDBID& key,
                                                     const CQVMDIdxBlockSet& set) {
  return LoadTable<CQVMDIdxBlock>(key, 2, set.GetAt(key.block2));
}

std::shared_ptr<CQVMDIdxParcel> CQVMDFrame::LoadIndex(const CQVDBID& key,
                                                      const CQVMDIdxBlock& block) {
  return LoadTable<CQVMDIdxParcel>(key, 3, block.GetAt(key.block3));
}

std::shared_ptr<CQVMDIdxParcel> CQVMDFrame::FindParcel(const CQVDBID& key) {
  // Lookups go from the deepest object up, loads from the shallowest missing one down. With the
  // block cached and the parcel not, one table read is enough; with nothing cached it takes three,
  // since the range table is already in memory.
  if (auto parcel = Cached<CQVMDIdxParcel>(key, 3)) return parcel;
  auto block = Cached<CQVMDIdxBlock>(key, 2);
  if (!block) {
    auto set = Cached<CQVMDIdxBlockSet>(key, 1);
    if (!set) set = LoadIndex(key);
    if (!set) return nullptr;
    block = LoadIndex(key, *set);
    if (!block) return nullptr;
  }
  return LoadIndex(key, *block);
}

bool CQVMDFrame::SingleKey(const CVString& name, int classTag, std::uint16_t level,
                           const CVRect* rect, CQVDBID& key) {
  if (name.IsEmpty() || LoadStorage(name, classTag) == 0) return false;
  CVArray<CQVDBID> keys;
  // A rectangle that meets two or more tiles is refused rather than answered with the first one;
  // `key` is written only on success.
  if (LoadIDTab(level, rect, keys) == 0 || keys.GetSize() != 1) return false;
  key = keys.GetAt(0);
  return true;
}

int CQVMDFrame::IsExisted(const CVString& name, int classTag, std::uint16_t level,
                          const CVRect* rect, int* /*unused*/, int /*unused2*/) {
  CQVDBID key;
  if (!SingleKey(name, classTag, level, rect, key)) return 0;
  const auto parcel = FindParcel(key);
  if (!parcel) return 0;
  const std::uint32_t* entry = parcel->GetAt(key.block4);
  // Looks only at the parcel entry, without reading the record, so 1 does not promise that Query
  // can decode the tile. An entry of 0 counts as absent here, while Query returns an empty entity
  // for it.
  return entry != nullptr && *entry != 0 && *entry != kQVMDNoEntry ? 1 : 0;
}

std::unique_ptr<CQVDBEntiy> CQVMDFrame::Query(const CVString& name, int classTag,
                                              std::uint16_t level, const CVRect* rect) {
  CQVDBID key;
  if (!SingleKey(name, classTag, level, rect, key)) return nullptr;
  const auto parcel = FindParcel(key);
  if (!parcel) return nullptr;
  CQVDBID tile = PartialKey(key, 3);
  tile.subKind = 4;
  tile.block4 = key.block4;
  tile.bound = key.bound;
  return LoadEntiy(tile, *parcel);
}

// Returns a pointer into the read window, m_scratch or m_tileUnzip, so the content is borrowed and
// must be consumed before the next read through this frame.
const char* CQVMDFrame::ReadRecord(std::uint64_t position, std::uint32_t& length,
                                   std::uint32_t& version) {
  const unsigned char* head = nullptr;
  const unsigned char* content = nullptr;
  std::uint32_t available = 0;
  if (position <= UINT32_MAX &&
      m_window.Read(m_file, static_cast<std::uint32_t>(position), head, available) != 0 &&
      available >= kRecordHead) {
    const std::uint32_t l = le_fields::U32(head + 8), c = le_fields::U32(head + 12);
    // The lengths are still unchecked here and only decide whether the body fits in the window.
    // With 1000 bytes available, 984 follow the 16-byte head: a raw body of 900 is used in place,
    // one of 990 goes to the direct read.
    if (available - kRecordHead >= (c > 0 ? c : l)) content = head + kRecordHead;
  }
  if (content == nullptr) {
    // The record runs past the window: read it directly.
    if (!ReadAt(position, kRecordHead)) return nullptr;
    head = reinterpret_cast<const unsigned char*>(m_scratch.data());
  }
  // The head fields are taken out before the body is fetched, because that ReadAt overwrites the
  // scratch `head` may point into.
  version = le_fields::U32(head + 4);
  length = le_fields::U32(head + 8);
  const std::uint32_t stored = le_fields::U32(head + 12);
  // Stored content must be shorter than its inflated length: C = 500 with L = 800 passes, C = 800
  // with L = 800 does not. Since L is capped, this caps the body read too.
  if (!KnownFormat(version) || length == 0 || length > kQVMDMaxTile ||
      (stored != 0 && stored >= length)) {
    return nullptr;
  }
  const std::uint32_t body = stored > 0 ? stored : length;
  if (content == nullptr) {
    if (!ReadAt(position + kRecordHead, body)) return nullptr;
    content = reinterpret_cast<const unsigned char*>(m_scratch.data());
  }
  if (stored == 0) return reinterpret_cast<const char*>(content);
  if (m_tileUnzip.size() < length) m_tileUnzip.resize(length);
  uLongf out = length;
  if (uncompress(m_tileUnzip.data(), &out, content, stored) != Z_OK || out != length) {
    return nullptr;
  }
  return reinterpret_cast<const char*>(m_tileUnzip.data());
}

std::unique_ptr<CQVDBEntiy> CQVMDFrame::LoadEntiy(const CQVDBID& key,
                                                  const CQVMDIdxParcel& parcel) {
  // The bound has to be in the context before entity->Read, which is given that context to decode
  // with.
  m_context.SetBound(key.bound);
  const std::uint32_t* entry = parcel.GetAt(key.block4);
  if (entry == nullptr || *entry == kQVMDNoEntry || !m_file.IsOpened()) return nullptr;
  auto entity = std::make_unique<CQVDBEntiy>();
  entity->SetID(key);
  if (*entry == 0) {
    entity->presence = 1;
    return entity;
  }
  std::uint32_t length = 0, version = 0;
  const char* content = ReadRecord(std::uint64_t{m_base} + *entry, length, version);
  if (content == nullptr || entity->Read(m_context, content, length, version) != length) {
    return nullptr;
  }
  return entity;
}

}  // namespace _korva_vi

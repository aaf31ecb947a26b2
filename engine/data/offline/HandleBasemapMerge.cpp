/*
 * Builds a new package file from an old one and a patch, in one forward pass over the patch. The
 * patch's digest is checked first; then its heads are copied to the output, and the index part,
 * the data part and the name set are produced from blocks, each naming a range of the old file and
 * how to turn it into new bytes. Every step starts where the one before stopped, in the patch and
 * in the output, so their order is fixed. The running count of written bytes decides where the
 * data part ends.
 */
#include "engine/data/offline/HandleBasemapMerge.h"

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/base/MD5.h"
#include "engine/base/bin_patch.h"
#include "engine/data/le_fields.h"
#include "engine/model/nanopb_map.h"
#include "engine/system/CVFile.h"

namespace _korva_framework {

namespace {

using _korva_vi::CVFile;
using _korva_vi::CVString;
namespace le = _korva_vi::le_fields;

// Byte 0 is the marker, bytes 1 to 32 hold the digest as hex text, and the hashed area runs from
// byte 33 to the end of the patch.
constexpr std::uint32_t kDigestAt = 1;
constexpr std::uint32_t kHashedFrom = 33;
constexpr std::uint32_t kLeading = 32;
constexpr std::uint32_t kMaxHeader = 8192;
constexpr std::uint32_t kMapHead = 256;
constexpr std::uint32_t kRangeHead = 64;
constexpr std::uint32_t kMaxRanges = 21;
// Cap on a block's body, an old range and a patch result, tested before a buffer is sized from a
// number in a file. It also keeps those sizes within int for the calls in Apply.
constexpr std::uint32_t kMaxBlock = 64u << 20;
constexpr std::uint64_t kWholeHashLimit = 999999;
constexpr std::uint32_t kSample = 200000;
// A tile record is this head, with the content's plain length at byte 8 and its packed length at
// byte 12, followed by the content. A packed length of 0 means the content is kept plain.
constexpr std::uint32_t kRecordHead = 16;
constexpr std::uint32_t kBodyHead = 12;   // old offset, old length, kind word
constexpr std::uint32_t kPatchHead = 20;  // old size, new size, three lengths

// A patch block rewrites its old range, an insert block brings its own bytes, and a copy block
// takes its old range over as it is.
enum BlockKind : std::uint8_t { kPatchBlock = 8, kInsertBlock = 9, kCopyBlock = 11 };

// One merge: the three open files, the patch record and the buffers, which
// keep their capacity from block to block.
class Merge {
 public:
  Merge(CVFile& oldFile, CVFile& patch, CVFile& out, const std::function<bool()>& going)
      : m_oldFile(oldFile), m_patchFile(patch), m_out(out), m_going(going) {}
  // The patch record is released only if its init succeeded; Run can return before that, on a bad
  // digest or head.
  ~Merge() {
    if (m_patchReady) _korva_vi::bin_patch_release(&m_patch);
  }
  bool Unwritten() const { return m_unwritten; }
  Merge(const Merge&) = delete;
  Merge& operator=(const Merge&) = delete;

  // The digest comes before the first write, so a patch that fails it leaves the output untouched.
  // Any later failure leaves the part already written in the output.
  bool Run() {
    m_oldLength = m_oldFile.GetLength();
    m_patchLength = m_patchFile.GetLength();
    if (!CheckPatchMd5()) return false;
    std::uint32_t mapLength = 0, nameStored = 0, headerLength = 0;
    if (!CopyHead(headerLength, mapLength, nameStored)) return false;
    if (_korva_vi::bin_patch_init(&m_patch) != 0) return false;
    m_patchReady = true;
    // The map length counts from the end of the header message, so it takes in the map head and
    // range heads that CopyHead has already written. With a header of 100 bytes and a map length
    // of 50000, the data part must end at 32 + 4 + 100 + 50000 = 50136.
    return MergeIndexPart() &&
           MergeDataPart(std::uint64_t{kLeading} + 4 + headerLength + mapLength) &&
           MergeNamePart(nameStored);
  }

 private:
  // The digest text after the marker against the MD5 of the hashed area;
  // leaves the patch at the area's start.
  bool CheckPatchMd5() {
    if (m_patchLength < kHashedFrom) return false;
    char stored[32];
    if (!ReadPatchAt(kDigestAt, stored, sizeof stored)) return false;
    const std::uint64_t area = m_patchLength - kHashedFrom;
    _korva_vi::MD5_CTX context;
    _korva_vi::MD5::MD5Init(&context);
    // A large area is hashed in three samples fed to one context, in this order. The smallest such
    // area, 1000000 bytes, gives samples at 0, 500000 and 800000, the last ending exactly at the
    // area's end.
    if (area > kWholeHashLimit) {
      for (const std::uint64_t at : {std::uint64_t{0}, area / 2, area - kSample}) {
        if (!HashRange(context, kHashedFrom + at, kSample)) return false;
      }
    } else if (!HashRange(context, kHashedFrom, area)) {
      return false;
    }
    unsigned char digest[16];
    _korva_vi::MD5::MD5Final(digest, &context);
    static const char kHex[] = "0123456789abcdef";
    char text[32];
    for (int i = 0; i < 16; ++i) {
      text[2 * i] = kHex[digest[i] >> 4];
      text[2 * i + 1] = kHex[digest[i] & 15];
    }
    // The match is exact, so a digest stored in upper case is refused. Hashing leaves the patch
    // position elsewhere, and CopyHead reads from the current position, hence the seek back.
    return std::memcmp(text, stored, sizeof text) == 0 && SeekPatch(kHashedFrom);
  }

  bool HashRange(_korva_vi::MD5_CTX& context, std::uint64_t from, std::uint64_t length) {
    if (!SeekPatch(from)) return false;
    m_raw.resize(65536);
    while (length > 0) {
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, m_raw.size()));
      if (!ReadPatch(m_raw.data(), n)) return false;
      _korva_vi::MD5::MD5Update(&context, m_raw.data(), n);
      length -= n;
    }
    return true;
  }

  // Leading bytes, N, the header message, the map head and the range heads,
  // copied; the header's kind-0 and kind-1 stored lengths noted.
  bool CopyHead(std::uint32_t& headerLength, std::uint32_t& mapLength, std::uint32_t& nameStored) {
    // The patch carries the new package's own leading bytes and header, so they go to the output
    // unchanged. The header length is checked before anything is written.
    unsigned char prefix[kLeading + 4];
    if (!ReadPatch(prefix, sizeof prefix)) return false;
    headerLength = le::U32(prefix + kLeading);
    if (headerLength == 0 || headerLength > kMaxHeader || !Write(prefix, sizeof prefix)) {
      return false;
    }
    m_body.resize(headerLength);
    if (!ReadPatch(m_body.data(), headerLength) || !Write(m_body.data(), headerLength)) {
      return false;
    }
    pb_dezadu_vectordata_PackageHeader header{};
    const bool decoded =
        nanopb_decode_vmap_package_header(m_body.data(), static_cast<int>(headerLength), &header);
    if (decoded) {
      using Entry = pb_dezadu_vectordata_SubDataIndex;
      if (const auto* list = _korva_vi::PBListOf<Entry>(header.sub_data)) {
        // If a kind occurs twice the last entry counts. Without a kind-0 entry the map length
        // stays 0 and MergeDataPart fails, as more than that is already written; without a kind-1
        // entry there is no name set to merge.
        for (int i = 0; i < list->GetSize(); ++i) {
          const Entry& e = list->GetAt(i);
          if (e.kind == 0) mapLength = e.stored_length;
          if (e.kind == 1) nameStored = e.stored_length;
        }
      }
    }
    // Released whether or not decoding succeeded, and only after the two lengths have been taken
    // out of the list.
    nanopb_release_vmap_package_header(&header);
    if (!decoded) return false;
    unsigned char head[kMapHead];
    if (!ReadPatch(head, sizeof head) || !Write(head, sizeof head)) return false;
    // The range count sits at byte 80 of the map head. It is bounded before it sizes the buffer,
    // and 0 is valid: the index block then follows directly.
    const std::uint32_t ranges = le::U32(head + 80);
    if (ranges > kMaxRanges) return false;
    m_body.resize(kRangeHead * ranges);
    return ranges == 0 || (ReadPatch(m_body.data(), kRangeHead * ranges) &&
                           Write(m_body.data(), kRangeHead * ranges));
  }

  // Exactly one block, which must be a patch. Its old range is patched as it lies in the file,
  // without the unpacking that tile records and the name set need.
  bool MergeIndexPart() {
    return ReadBlock() && Kind() == kPatchBlock && ReadOld(OldOffset(), OldLength()) &&
           Apply(m_old.data(), static_cast<std::uint32_t>(m_old.size())) &&
           Write(m_result.data(), m_result.size());
  }

  bool MergeDataPart(std::uint64_t end) {
    while (m_written < end) {
      // A block is at most 64 MiB: asked between two, a teardown never
      // waits for a whole package.
      if (m_going && !m_going()) return false;
      // The old range is read for every kind, even for an insert that does not use the bytes:
      // ReadOld also moves m_oldPosition, from which MergeNamePart later reads the old name set.
      if (!ReadBlock() || !ReadOld(OldOffset(), OldLength())) return false;
      switch (Kind()) {
        case kCopyBlock:
          // Records in a copied range keep their packed form; nothing is inflated or checked.
          if (!Write(m_old.data(), m_old.size())) return false;
          break;
        case kInsertBlock: {
          // The kind word holds the kind in its low byte and the insert's byte count in the upper
          // 24 bits: 0x00000509 is kind 9 with 5 bytes.
          const std::uint32_t count = le::U32(m_body.data() + 8) >> 8;
          if (count > m_body.size() - kBodyHead || !Write(m_body.data() + kBodyHead, count)) {
            return false;
          }
          break;
        }
        case kPatchBlock:
          if (!PatchRecords()) return false;
          break;
        default: return false;
      }
    }
    // A data part that runs past the header's map length would leave the
    // name set where the header does not say.
    return m_written == end;
  }

  // A kind-8 data block: the old run of tile records with their contents
  // inflated, patched, and packed again as the new heads say.
  bool PatchRecords() {
    if (m_body.size() < kBodyHead + kPatchHead) return false;
    // The patch's own old size is read ahead of Apply to limit the expansion below. Apply then
    // demands that the expanded run has exactly this size.
    const std::uint32_t oldSize = le::U32(m_body.data() + kBodyHead);
    if (oldSize == 0 || oldSize > kMaxBlock) return false;
    m_expanded.clear();
    for (std::size_t at = 0; at < m_old.size();) {
      if (m_old.size() - at < kRecordHead) return false;
      const unsigned char* record = m_old.data() + at;
      const std::uint32_t length = le::U32(record + 8), stored = le::U32(record + 12);
      // The step through the old run uses the size on disk, while the expanded run grows by the
      // plain length. A record of length 1000 packed to 300 takes 316 bytes here and 1016 in
      // m_expanded.
      const std::uint64_t body = stored != 0 ? stored : length;
      if (body > m_old.size() - at - kRecordHead ||
          m_expanded.size() + kRecordHead + std::uint64_t{length} > oldSize) {
        return false;
      }
      const std::size_t content = m_expanded.size() + kRecordHead;
      // The head is carried over unchanged, packed length included, so the patch turns old heads
      // into new ones along with the contents.
      m_expanded.insert(m_expanded.end(), record, record + kRecordHead);
      if (stored == 0) {
        m_expanded.insert(m_expanded.end(), record + kRecordHead, record + kRecordHead + length);
      } else {
        m_expanded.resize(content + length);
        uLongf out = length;
        if (uncompress(m_expanded.data() + content, &out, record + kRecordHead, stored) != Z_OK ||
            out != length) {
          return false;
        }
      }
      at += kRecordHead + body;
    }
    if (!Apply(m_expanded.data(), static_cast<std::uint32_t>(m_expanded.size()))) return false;
    // The contents in m_result are all plain, so this loop steps by the plain length even where
    // the head gives a packed one.
    for (std::size_t at = 0; at < m_result.size();) {
      if (m_result.size() - at < kRecordHead) return false;
      const unsigned char* record = m_result.data() + at;
      const std::uint32_t length = le::U32(record + 8), stored = le::U32(record + 12);
      if (length > m_result.size() - at - kRecordHead) return false;
      if (!Write(record, kRecordHead)) return false;
      if (stored == 0) {
        if (!Write(record + kRecordHead, length)) return false;
      } else {
        uLongf packed = compressBound(length);
        m_packed.resize(packed);
        // The head just written already states the packed length, and readers step by it, so the
        // merge fails unless zlib packs the content to exactly that many bytes.
        if (compress(m_packed.data(), &packed, record + kRecordHead, length) != Z_OK ||
            packed != stored || !Write(m_packed.data(), packed)) {
          return false;
        }
      }
      at += kRecordHead + length;
    }
    return true;
  }

  // A stored length of 0 means the new package has no name set, and no further block is read.
  // Otherwise one patch block is applied to the inflated old set, and the result must pack to
  // exactly `stored` bytes. The block's own offset field is not used.
  bool MergeNamePart(std::uint32_t stored) {
    if (stored < 1) return true;
    // The old name set follows the old data part where its reading stopped.
    if (!ReadBlock() || Kind() != kPatchBlock || !ReadOld(m_oldPosition, OldLength())) return false;
    if (m_body.size() < kBodyHead + kPatchHead) return false;
    const std::uint32_t oldSize = le::U32(m_body.data() + kBodyHead);
    if (oldSize == 0 || oldSize > kMaxBlock) return false;
    m_expanded.resize(oldSize);
    uLongf inflated = oldSize;
    if (uncompress(m_expanded.data(), &inflated, m_old.data(), m_old.size()) != Z_OK ||
        inflated != oldSize || !Apply(m_expanded.data(), oldSize)) {
      return false;
    }
    // A short name set packs larger than it is; its stored form is still
    // what the header records, so the room is zlib's bound, not its length.
    uLongf packed = compressBound(static_cast<uLong>(m_result.size()));
    m_packed.resize(packed);
    return compress(m_packed.data(), &packed, m_result.data(), m_result.size()) == Z_OK &&
           packed == stored && Write(m_packed.data(), packed);
  }

  // The next block's body into m_body.
  bool ReadBlock() {
    unsigned char head[8];
    if (!ReadPatch(head, sizeof head)) return false;
    const std::uint32_t stored = le::U32(head), length = le::U32(head + 4);
    if (length == 0 || length > kMaxBlock || stored > kMaxBlock ||
        stored > m_patchLength - m_patchPosition) {
      return false;
    }
    if (stored == 0) {
      if (length > m_patchLength - m_patchPosition) return false;
      m_body.resize(length);
      if (!ReadPatch(m_body.data(), length)) return false;
    } else {
      m_raw.resize(stored);
      if (!ReadPatch(m_raw.data(), stored)) return false;
      m_body.resize(length);
      uLongf out = length;
      if (uncompress(m_body.data(), &out, m_raw.data(), stored) != Z_OK) return false;
      m_body.resize(out);
    }
    return m_body.size() >= kBodyHead;
  }

  std::uint32_t OldOffset() const { return le::U32(m_body.data()); }
  std::uint32_t OldLength() const { return le::U32(m_body.data() + 4); }
  std::uint8_t Kind() const { return m_body[8]; }

  // `length` bytes of the old package at `offset` into m_old.
  bool ReadOld(std::uint64_t offset, std::uint32_t length) {
    // The offset is tested before the subtraction, which would otherwise wrap for an offset past
    // the file's end.
    if (length > kMaxBlock || offset > m_oldLength || length > m_oldLength - offset) return false;
    m_old.resize(length);
    if (length > 0) {
      if (offset > static_cast<std::uint64_t>(INT_MAX) ||
          m_oldFile.Seek(static_cast<int>(offset), _korva_vi::VFILE_SEEK_BEGIN) != offset ||
          m_oldFile.Read(m_old.data(), length) != length) {
        return false;
      }
    }
    // Moved for an empty range too, though nothing is read then.
    m_oldPosition = offset + length;
    return true;
  }

  // The block's binary patch applied to `from` into m_result.
  bool Apply(const unsigned char* from, std::uint32_t fromLength) {
    if (m_body.size() < kBodyHead + kPatchHead) return false;
    const unsigned char* record = m_body.data() + kBodyHead;
    const std::uint32_t oldSize = le::U32(record), newSize = le::U32(record + 4);
    // Held in 64 bits so that the sum of the three lengths cannot wrap below and slip past the
    // size test.
    const std::uint64_t c = le::U32(record + 8), d = le::U32(record + 12), e = le::U32(record + 16);
    if (oldSize == 0 || newSize == 0 || oldSize != fromLength || newSize > kMaxBlock ||
        kPatchHead + c + d + e > m_body.size() - kBodyHead) {
      return false;
    }
    const unsigned char* blocks = record + kPatchHead;
    // The patch record is shared by all blocks, so what the previous one left is cleared before
    // the control, diff and extra parts are filled in.
    _korva_vi::bin_patch_reset(&m_patch);
    m_patch.old_size = static_cast<int>(oldSize);
    m_patch.new_size = static_cast<int>(newSize);
    if (_korva_vi::bin_block_write(&m_patch.control, blocks, static_cast<int>(c)) != 0 ||
        _korva_vi::bin_block_write(&m_patch.diff, blocks + c, static_cast<int>(d)) != 0 ||
        _korva_vi::bin_block_write(&m_patch.extra, blocks + c + d, static_cast<int>(e)) != 0) {
      return false;
    }
    m_result.resize(newSize);
    int produced = static_cast<int>(newSize);
    // Success also requires that the patch filled the whole of the new size, not just that it ran
    // without error.
    return _korva_vi::bin_patch_patch(&m_patch, from, static_cast<int>(fromLength), m_result.data(),
                                      &produced) == 0 &&
           produced == static_cast<int>(newSize);
  }

  bool SeekPatch(std::uint64_t at) {
    // The file layer seeks with a signed 32-bit offset, so a larger position is refused before the
    // cast.
    if (at > static_cast<std::uint64_t>(INT_MAX) ||
        m_patchFile.Seek(static_cast<int>(at), _korva_vi::VFILE_SEEK_BEGIN) != at) {
      return false;
    }
    m_patchPosition = at;
    return true;
  }
  bool ReadPatchAt(std::uint64_t at, void* into, std::uint32_t length) {
    return SeekPatch(at) && ReadPatch(into, length);
  }
  bool ReadPatch(void* into, std::uint32_t length) {
    // The position never passes the patch's length, so the subtraction cannot wrap; this test
    // keeps it so.
    if (length > m_patchLength - m_patchPosition || m_patchFile.Read(into, length) != length) {
      return false;
    }
    m_patchPosition += length;
    return true;
  }
  bool Write(const void* data, std::size_t length) {
    if (length == 0) return true;
    if (m_out.Write(data, length) != length) {
      // Tells a failed write apart from a patch that does not fit, which the caller learns through
      // `unwritten`.
      m_unwritten = true;
      return false;
    }
    m_written += length;
    return true;
  }

  CVFile& m_oldFile;
  CVFile& m_patchFile;
  CVFile& m_out;
  // Held by reference, so the function must outlive the merge. An empty one means the merge is not
  // interrupted.
  const std::function<bool()>& m_going;
  std::uint64_t m_oldLength = 0;
  std::uint64_t m_patchLength = 0;
  std::uint64_t m_patchPosition = 0;
  std::uint64_t m_oldPosition = 0;  // where the last old range ended
  std::uint64_t m_written = 0;
  _korva_vi::_bin_patch_data_t m_patch{};
  bool m_patchReady = false;
  bool m_unwritten = false;  // a write of the new file failed
  // Kept apart because they are in use together: Apply reads the patch from m_body and the old
  // bytes from m_old or m_expanded while it fills m_result, and m_packed takes the output of zlib.
  std::vector<unsigned char> m_body, m_raw, m_old, m_expanded, m_result, m_packed;
};

}  // namespace

int HandleBasemapMerge(const CVString& oldPath, const CVString& patchPath, const CVString& newPath,
                       const CVString* /*unused*/) {
  // The old package is still being read while the new one is written, so the two may not share a
  // path.
  if (patchPath.IsEmpty() || newPath.IsEmpty() || oldPath == newPath) return 0;
  CVFile oldFile, patch, out;
  if (oldFile.Open(oldPath, _korva_vi::VFILE_MODE_READ) == 0 ||
      patch.Open(patchPath, _korva_vi::VFILE_MODE_READ) == 0 ||
      out.Open(newPath, _korva_vi::VFILE_MODE_READWRITE | _korva_vi::VFILE_MODE_CREATE) == 0) {
    return 0;
  }
  return HandleBasemapMerge(oldFile, patch, out);
}

// Works on files the caller has opened and expects them at their start, since the first patch
// read, the digest's, seeks but the output is written from where it stands. A result of 0 with
// `unwritten` false means a file was not open, the patch or old package did not fit or could not
// be read, or `going` said to stop.
int HandleBasemapMerge(CVFile& oldFile, CVFile& patch, CVFile& out, bool* unwritten,
                       const std::function<bool()>& going) {
  if (unwritten != nullptr) *unwritten = false;
  if (oldFile.IsOpened() == 0 || patch.IsOpened() == 0 || out.IsOpened() == 0) return 0;
  Merge merge(oldFile, patch, out, going);
  const bool ok = merge.Run();
  // The stream may still hold the last part: a merge whose bytes never
  // reached the file wrote nothing whole. A patch that did not fit is
  // refused whatever its flush did.
  const bool flushed = out.Flush() != 0;
  if (unwritten != nullptr) *unwritten = merge.Unwritten() || (ok && !flushed);
  return ok && flushed ? 1 : 0;
}

}  // namespace _korva_framework

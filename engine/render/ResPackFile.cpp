/*
 * Reads resource packs and merges downloaded ones into installed ones. Loading checks the header,
 * parses the JSON head and builds a name index over entry slots; content is read from disk again
 * on each request. The merge tasks turn a waiting "_svc" download plus the installed pack into a
 * "_new" file, and UpdateAndLoadResPack later renames that file over the installed pack just
 * before loading it. An installed pack is therefore replaced only at load time, while the merge
 * may run on another thread.
 */
#include "engine/render/ResPackFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/base/CVArray.h"
#include "engine/base/CVMem.h"
#include "engine/base/MD5.h"
#include "engine/render/JsonTree.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVMsg.h"

namespace _korva_vi {

// The position in this table is the scene index, and kSenceOfMapScene in Style.cpp counts the same
// way (2 is car, 5 foot, 6 traffic), so entries must not be reordered on one side alone.
const char* const kStyleScenePackNames[8] = {"map",   "reduct", "car",     "bus",
                                             "cycle", "foot",   "traffic", "ResPackIndoorMap"};

namespace {

// Copy unit and size of the merge's gathering buffer. CopyBytes relies on its buffer holding at
// least this many bytes.
constexpr int kChunk = 102400;
constexpr int kSample = 204800;
// Data of exactly this size is still hashed whole; one byte more switches ComputeStamp to samples.
constexpr std::int64_t kWholeStampLimit = 1048576;
constexpr unsigned int kStyleResourceMessage = 65289;

// Assembles the value byte by byte, so neither alignment nor the byte order of the machine
// matters: 2C 01 00 00 gives 300.
std::uint32_t ReadLe32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutLe32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A JSON number that is a whole value a 32-bit signed offset can hold.
bool WholeNonNegative(const cJSON* node, std::int64_t& out) {
  if (node == nullptr || node->type != cJSON_Number) return false;
  const double v = node->valuedouble;
  // The negated comparison also refuses NaN, which a plain v < 0.0 would let through. 2147483647
  // passes, 12.5 and -1 do not.
  if (!(v >= 0.0) || v > 2147483647.0 || std::floor(v) != v) return false;
  out = static_cast<std::int64_t>(v);
  return true;
}

// Frees the text printed by cJSON on every way out of the merge, early returns and exceptions
// included.
struct MemText {
  ~MemText() {
    if (text != nullptr) CVMem::Deallocate(text);
  }
  char* text = nullptr;
};

// The head text of a pack: the L bytes after the header. Empty on any failure.
bool ReadHeadText(CVFile& file, std::uint32_t length, std::string& text) {
  text.assign(length, '\0');
  // The explicit seek makes the result independent of what the caller has read before.
  file.Seek(CResPackFile::kHeaderLength, VFILE_SEEK_BEGIN);
  return file.Read(text.data(), length) == length;
}

// Copies `count` bytes from `in` at its current position to `out`, in
// chunks; false on a short read or write.
bool CopyBytes(CVFile& in, CVFile& out, std::int64_t count, std::vector<unsigned char>& chunk) {
  while (count > 0) {
    // A count of 250000 is copied as 102400, 102400 and 45200 bytes. The chunk buffer belongs to
    // the caller and must hold kChunk bytes.
    const unsigned long n = static_cast<unsigned long>(std::min<std::int64_t>(count, kChunk));
    if (in.Read(chunk.data(), n) != n || out.Write(chunk.data(), n) != n) return false;
    count -= static_cast<std::int64_t>(n);
  }
  return true;
}

// The last argument is 1 for "finished". CVStyle::Update listens to the same message and starts a
// merge only when it is 0, so a finished merge does not start the next one.
void Post(const ResPackMessagePoster& poster, unsigned int wParam) {
  if (poster) {
    poster(kStyleResourceMessage, wParam, 1);
  } else {
    vi_map::CVMsg::PostMessage(kStyleResourceMessage, wParam, 1, nullptr);
  }
}

CVString HexDigest(const unsigned char digest[16]) {
  static const char kHex[] = "0123456789abcdef";
  CVString out;
  for (int i = 0; i < 16; ++i) {
    // The high half of the byte comes first: 0x3F becomes "3f". Sixteen bytes thus give the 32
    // characters AddMd5ToDestFile expects.
    out += static_cast<unsigned short>(kHex[digest[i] >> 4]);
    out += static_cast<unsigned short>(kHex[digest[i] & 15]);
  }
  return out;
}

// The output is written beside its target and moved over it only when whole.
CVString TempPathFor(const CVString& out) { return out + ".part"; }

}  // namespace

void CResPackFile::Clear() {
  m_path = CVString();
  m_index.RemoveAll();
  m_entries.clear();
  m_headLength = 0;
  m_update = 0;
  m_version = 0;
  m_compatibility = 0;
  m_dataLength = -1;
}

// Fills the object only as far as the checks succeed; after any failure it is empty and answers
// every name as unknown. The file is not kept open, so ReadFileContent opens it again through
// m_path.
int CResPackFile::LoadResPackFile(const CVString& path) {
  Clear();
  CVFile file;
  if (!file.Open(path, VFILE_MODE_READ)) return 1;
  const std::int64_t fileLength = file.GetLength();
  unsigned char header[kHeaderLength];
  if (file.Read(header, kHeaderLength) != kHeaderLength) return 2;
  if (header[0] != 'R' || header[1] != 'S') return 2;
  const std::uint32_t headLength = ReadLe32(header + 10);
  // Checked before the head is allocated, so a damaged length field cannot ask for more memory
  // than the file or the limit justifies.
  if (headLength > kMaxHeadLength || headLength > fileLength - kHeaderLength) return 2;

  std::string text;
  try {
    text.assign(headLength, '\0');
  } catch (const std::bad_alloc&) {
    return 3;
  }
  if (file.Read(text.data(), headLength) != headLength) return 2;
  file.Close();

  JsonTree head(cJSON_Parse(text.c_str(), 0));
  if (head.root == nullptr) return 2;
  // Must be set before ParseJsonHead, which measures each entry against it.
  m_dataLength = fileLength - kHeaderLength - headLength;
  if (!ParseJsonHead(head.root)) {
    Clear();
    return 2;
  }
  m_path = path;
  m_version = ReadLe32(header + 2);
  m_compatibility = ReadLe32(header + 6);
  m_headLength = static_cast<std::int32_t>(headLength);
  return 0;
}

// Slots keep the positions of the JSON array, so a skipped element leaves an invalid slot instead
// of shifting those behind it. Both containers are emptied first because the method can be called
// directly on a pack that already has entries.
int CResPackFile::ParseJsonHead(const cJSON* head) {
  const cJSON* update = cJSON_GetObjectItem(head, "ua");
  const cJSON* files = cJSON_GetObjectItem(head, "files");
  if (update == nullptr || update->type != cJSON_Number || files == nullptr ||
      files->type != cJSON_Array)
    return 0;
  m_update = static_cast<std::uint32_t>(update->valueint);
  m_index.RemoveAll();
  m_entries.clear();
  const int count = cJSON_GetArraySize(files);
  m_entries.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const cJSON* element = cJSON_GetArrayItem(files, i);
    if (element == nullptr || element->type != cJSON_Object) continue;
    const cJSON* name = cJSON_GetObjectItem(element, "n");
    std::int64_t offset = 0;
    std::int64_t length = 0;
    if (name == nullptr || name->type != cJSON_String || name->valuestring == nullptr) continue;
    if (!WholeNonNegative(cJSON_GetObjectItem(element, "p"), offset) ||
        !WholeNonNegative(cJSON_GetObjectItem(element, "l"), length)) {
      continue;
    }
    // The sum is formed in 64 bits and cannot overflow. With 1000 data bytes, offset 900 and
    // length 100 is accepted, length 101 is skipped.
    if (m_dataLength >= 0 && offset + length > m_dataLength) continue;
    Entry& entry = m_entries[static_cast<std::size_t>(i)];
    entry.offset = static_cast<std::int32_t>(offset);
    entry.length = static_cast<std::int32_t>(length);
    entry.valid = true;
    // The added 1 keeps slot 0 from being stored as a null pointer. For a repeated name the index
    // moves to the later slot.
    m_index[CVString(name->valuestring)] =
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(i) + 1);
  }
  return 1;
}

const CResPackFile::Entry* CResPackFile::Find(const CVString& name) const {
  void* slot = nullptr;
  if (name.IsEmpty() || !m_index.Lookup(name, slot)) return nullptr;
  // Undoes the + 1 of the index. A stored null would wrap to the largest value and fail the size
  // check below.
  const std::size_t i = reinterpret_cast<std::uintptr_t>(slot) - 1;
  return i < m_entries.size() && m_entries[i].valid ? &m_entries[i] : nullptr;
}

std::vector<CVString> CResPackFile::GetNames() const {
  std::vector<CVString> names;
  VPOSITION pos = m_index.GetStartPosition();
  CVString key;
  void* value = nullptr;
  while (pos != nullptr) {
    m_index.GetNextAssoc(pos, key, value);
    names.push_back(key);
  }
  return names;
}

int CResPackFile::GetFileLength(const CVString& name) const {
  const Entry* entry = Find(name);
  return entry != nullptr ? entry->length : -1;
}

// Opens its own CVFile on every call, so simultaneous readers do not share a file position.
int CResPackFile::ReadFileContent(const CVString& name, unsigned char* buffer, int size) const {
  const Entry* entry = Find(name);
  if (entry == nullptr) return 0;
  // A buffer larger than the entry still gives 1, with only the entry's length filled in; a
  // negative size counts as 0.
  const int count = std::max(0, std::min(size, entry->length));
  if (count > 0 && buffer == nullptr) return 0;
  CVFile file;
  if (!file.Open(m_path, VFILE_MODE_READ)) return 0;
  // Entry offsets count from the start of the data area, so header and head are added. The sum is
  // limited because Seek is given an int.
  const std::int64_t at = static_cast<std::int64_t>(kHeaderLength) + m_headLength + entry->offset;
  if (at > 0x7FFFFFFF) return 0;
  file.Seek(static_cast<int>(at), VFILE_SEEK_BEGIN);
  return file.Read(buffer, static_cast<unsigned long>(count)) == static_cast<unsigned long>(count)
             ? 1
             : 0;
}

// The merge:
//  1. B must load; A unopenable: B becomes O as it is.
//  2. B refused (compatibility above 300) or not newer than A: B is deleted,
//     0. A complete B ("ua" 0) becomes O whatever the versions. An empty
//     diff: B is deleted, 1, nothing written.
//  3. Otherwise O holds B's head with A's other entries appended (in the
//     order of A's name index), B's data area, then those entries' bytes.
//     O is written beside itself, synced and renamed into place; B is
//     deleted only then. Any failure leaves B for the next attempt.
int CResPackFile::Merger2RsFiles(const CVString& installed, const CVString& downloaded,
                                 const CVString& out) {
  if (installed.IsEmpty() || downloaded.IsEmpty() || out.IsEmpty()) return 0;
  const CVString temp = TempPathFor(out);
  try {
    CResPackFile b;
    if (b.LoadResPackFile(downloaded) != 0) return 0;
    CResPackFile a;
    const int loadedA = a.LoadResPackFile(installed);
    if (loadedA == 2 || loadedA == 3) return 0;
    // With no installed pack there is nothing to merge with, so the download moves to O before its
    // compatibility or "ua" is looked at.
    if (loadedA == 1) return CVFile::Replace(downloaded, out);
    if (b.m_compatibility > kMaxCompatibility) {
      CVFile::Remove(downloaded);
      return 0;
    }
    if (b.m_update == 0) return CVFile::Replace(downloaded, out);
    // Versions compare as signed numbers, and an equal one counts as not newer: installed 7 and
    // downloaded 7 deletes the download.
    if (static_cast<std::int32_t>(a.m_version) >= static_cast<std::int32_t>(b.m_version)) {
      CVFile::Remove(downloaded);
      return 0;
    }
    if (b.m_index.GetCount() == 0) {
      CVFile::Remove(downloaded);
      return 1;
    }

    // The new head: B's own, with A's other entries behind B's data.
    CVFile inB;
    if (!inB.Open(downloaded, VFILE_MODE_READ)) return 0;
    const std::int64_t lengthB = inB.GetLength();
    unsigned char header[kHeaderLength];
    if (inB.Read(header, kHeaderLength) != kHeaderLength) return 0;
    const std::uint32_t headLengthB = ReadLe32(header + 10);
    const std::int64_t dataLengthB = lengthB - headLengthB - kHeaderLength;
    // The header was read anew through this handle, so its length is checked again before
    // ReadHeadText allocates by it.
    if (headLengthB > kMaxHeadLength || dataLengthB < 0) return 0;
    std::string headText;
    if (!ReadHeadText(inB, headLengthB, headText)) return 0;
    JsonTree head(cJSON_Parse(headText.c_str(), 0));
    cJSON* files = head.root != nullptr ? cJSON_GetObjectItem(head.root, "files") : nullptr;
    if (files == nullptr || files->type != cJSON_Array) return 0;
    if (a.m_index.GetCount() == 0) return 0;

    std::vector<CVString> appended;
    // A's entries lie behind B's data. With 500 data bytes in B and two kept entries of 100 and 40
    // bytes, they get "p" 500 and 600. B's own offsets stay as they are because its data comes
    // first.
    std::int64_t position = dataLengthB;
    for (const CVString& name : a.GetNames()) {
      // B's entry wins when both packs have the name; A's bytes for it are not carried over.
      if (b.Find(name) != nullptr) continue;
      const Entry* entry = a.Find(name);
      if (entry == nullptr) continue;
      // Offsets must stay readable as 32-bit values.
      if (position > 0x7FFFFFFF) return 0;
      std::unique_ptr<char, void (*)(void*)> narrow(GetCString(name),
                                                    [](void* p) { CVMem::Deallocate(p); });
      if (narrow == nullptr) return 0;
      cJSON* element = cJSON_CreateObject();
      if (element == nullptr) return 0;
      // Attached before it is filled, so the tree owns the element and frees it on an early
      // return.
      cJSON_AddItemToArray(files, element);
      cJSON_AddItemToObject(element, "n", cJSON_CreateString(narrow.get()));
      cJSON_AddItemToObject(element, "p", cJSON_CreateNumber(static_cast<double>(position)));
      cJSON_AddItemToObject(element, "l", cJSON_CreateNumber(entry->length));
      // Remembers the order in which offsets were given out. The copy loop below must write the
      // bytes in this same order.
      appended.push_back(name);
      position += entry->length;
    }
    MemText printed;
    printed.text = cJSON_Print(head.root);
    if (printed.text == nullptr) return 0;
    const std::uint32_t headLengthO = static_cast<std::uint32_t>(std::strlen(printed.text));

    CVFile inA;
    CVFile output;
    if (!inA.Open(installed, VFILE_MODE_READ)) return 0;
    if (!output.Open(temp, VFILE_MODE_READWRITE | VFILE_MODE_CREATE)) return 0;
    bool ok = true;
    // The stamp field, bytes 14 to 45, stays zero here; AddMd5ToDestFile is what writes it.
    unsigned char outHeader[kHeaderLength] = {};
    outHeader[0] = 'R';
    outHeader[1] = 'S';
    PutLe32(outHeader + 2, b.m_version);
    PutLe32(outHeader + 6, b.m_compatibility);
    PutLe32(outHeader + 10, headLengthO);
    ok = output.Write(outHeader, kHeaderLength) == kHeaderLength &&
         output.Write(printed.text, headLengthO) == headLengthO;

    std::vector<unsigned char> chunk(kChunk);
    inB.Seek(static_cast<int>(kHeaderLength + headLengthB), VFILE_SEEK_BEGIN);
    ok = ok && CopyBytes(inB, output, dataLengthB, chunk);

    // A's entries: small ones gathered in one buffer, large ones copied
    // straight through after the buffer is flushed.
    std::size_t used = 0;
    // Writes out the gathered small entries. An empty buffer counts as success, so it can be
    // called at any time.
    auto flush = [&] {
      const bool written = used == 0 || output.Write(chunk.data(), used) == used;
      used = 0;
      return written;
    };
    for (const CVString& name : appended) {
      if (!ok) break;
      const Entry* entry = a.Find(name);
      if (entry == nullptr) {
        ok = false;
        break;
      }
      const std::int64_t at =
          static_cast<std::int64_t>(kHeaderLength) + a.m_headLength + entry->offset;
      if (at > 0x7FFFFFFF) {
        ok = false;
        break;
      }
      inA.Seek(static_cast<int>(at), VFILE_SEEK_BEGIN);
      const std::size_t length = static_cast<std::size_t>(entry->length);
      if (length <= static_cast<std::size_t>(kChunk)) {
        // With 100000 bytes gathered, an entry of 5000 would pass 102400, so the buffer is written
        // first and the entry starts at its beginning.
        if (used + length > static_cast<std::size_t>(kChunk)) ok = flush();
        ok = ok && inA.Read(chunk.data() + used, length) == length;
        used += length;
      } else {
        // The gathered entries precede this one in the head, so they must reach the file before
        // it.
        ok = flush();
        std::vector<unsigned char> big(kChunk);
        ok = ok && CopyBytes(inA, output, entry->length, big);
      }
    }
    ok = ok && flush();
    // What the stream still held reaches the file here: a write that fails
    // now (no room) leaves a short file that must never take the pack's
    // place.
    ok = output.Flush() && ok;
    // Close stands left of && so that it runs even after an earlier failure; the file has to be
    // closed before it is renamed or removed.
    ok = output.Close() && ok;
    inA.Close();
    inB.Close();
    if (!ok || !CVFile::Replace(temp, out)) {
      CVFile::Remove(temp);
      return 0;
    }
    CVFile::Remove(downloaded);
    return 1;
  } catch (const std::bad_alloc&) {
    CVFile::Remove(temp);
    return 0;
  }
}

// Hashes only bytes behind the header, so writing the stamp into the header does not change the
// stamp.
CVString CResPackFile::ComputeStamp(const CVString& path) {
  CVFile file;
  if (!file.Open(path, VFILE_MODE_READ)) return CVString();
  const std::int64_t length = file.GetLength();
  if (length < kHeaderLength) return CVString();
  const std::int64_t data = length - kHeaderLength;
  MD5_CTX context;
  MD5::MD5Init(&context);
  std::vector<unsigned char> buffer;
  auto hash = [&](std::int64_t at, std::int64_t count) {
    buffer.resize(static_cast<std::size_t>(count));
    file.Seek(static_cast<int>(at), VFILE_SEEK_BEGIN);
    if (count > 0 && file.Read(buffer.data(), static_cast<unsigned long>(count)) !=
                         static_cast<unsigned long>(count)) {
      return false;
    }
    MD5::MD5Update(&context, buffer.data(), static_cast<unsigned>(count));
    return true;
  };
  bool ok = true;
  try {
    if (data > kWholeStampLimit) {
      // Samples the start, the middle and the end. For a file of 2000046 bytes they begin at 46,
      // 1000023 and 1795246. A change between the samples leaves the stamp the same.
      ok = hash(kHeaderLength, kSample) && hash(length / 2, kSample) &&
           hash(length - kSample, kSample);
    } else {
      ok = hash(kHeaderLength, data);
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok || length > 0x7FFFFFFF) return CVString();
  unsigned char digest[16];
  MD5::MD5Final(digest, &context);
  return HexDigest(digest);
}

int CResPackFile::AddMd5ToDestFile(const CVString& path) {
  // A file shorter than the 46-byte header has no room for the stamp.
  if (CVFile::GetFileLength(path) <= 45) return 0;
  const CVString stamp = ComputeStamp(path);
  if (stamp.GetLength() != 32) return 0;
  CVFile file;
  if (!file.Open(path, VFILE_MODE_READWRITE)) return 0;
  char text[32];
  // The stamp holds only hexadecimal digits, so narrowing each character loses nothing.
  for (int i = 0; i < 32; ++i) text[i] = static_cast<char>(stamp[i]);
  file.Seek(14, VFILE_SEEK_BEGIN);
  const bool written = file.Write(text, 32) == 32;
  return written && file.Flush() && file.Close() ? 1 : 0;
}

// Promotes a finished merge result if there is one, then loads X.rs in any case; the answer
// depends on that last load alone.
bool UpdateAndLoadResPack(const CVString& rsPath, CResPackFile& pack) {
  const CVString pending = rsPath + "_new";
  const CVString downloaded = rsPath + "_svc";
  // A download not yet merged makes any older merge result stale.
  if (CVFile::IsFileExist(downloaded)) CVFile::Remove(pending);
  if (CVFile::IsFileExist(pending)) {
    CResPackFile current;
    CResPackFile next;
    // An installed pack that is missing or unreadable counts as version 0, so a readable result
    // with a positive version replaces it.
    const std::int32_t currentVersion =
        current.LoadResPackFile(rsPath) == 0 ? static_cast<std::int32_t>(current.GetVersion()) : 0;
    if (next.LoadResPackFile(pending) != 0) {
      CVFile::Remove(pending);
    } else if (static_cast<std::int32_t>(next.GetVersion()) > currentVersion) {
      // One replacing rename: a crash leaves the old pack or the new one.
      CVFile::Replace(pending, rsPath);
    } else {
      CVFile::Remove(pending);
    }
  }
  return pack.LoadResPackFile(rsPath) == 0;
}

CMergeResFileTask::CMergeResFileTask(const CVString& stylePath, ResPackMessagePoster poster)
    : m_stylePath(stylePath), m_poster(std::move(poster)) {}

// Merge results are ignored: a pack without a download simply fails to load B and gives 0. The
// message is posted once, after all folders.
void CMergeResFileTask::Main() {
  CVArray<CVString> entries;
  CVFile::GetDir(m_stylePath, entries);
  for (int i = 0; i < entries.GetSize(); ++i) {
    const CVString& entry = entries[i];
    if (entry.Find("mode_") != 0) continue;
    // The parts are joined without a separator, so the style path must end with one. For "car" and
    // "diff" the names become cardiff.rs, cardiff.rs_svc and cardiff.rs_new.
    const CVString dir = m_stylePath + entry + "/";
    for (const char* suffix : {"", "diff"}) {
      for (const char* pack : kStyleScenePackNames) {
        const CVString base = dir + pack + suffix;
        CResPackFile::Merger2RsFiles(base + ".rs", base + ".rs_svc", base + ".rs_new");
      }
    }
  }
  Post(m_poster, 13);
}

CMergeIDRResFileTask::CMergeIDRResFileTask(const CVString& indoorRoot, ResPackMessagePoster poster)
    : m_indoorRoot(indoorRoot), m_poster(std::move(poster)) {}

// Writes the result beside the installed pack instead of over it; UpdateAndLoadResPack can then
// take it over at the next load.
void CMergeIDRResFileTask::Main() {
  const CVString base = m_indoorRoot + "ResPackIndoorMap";
  CResPackFile::Merger2RsFiles(base + ".rs", base + ".rs_svc", base + ".rs_new");
  Post(m_poster, 14);
}

}  // namespace _korva_vi

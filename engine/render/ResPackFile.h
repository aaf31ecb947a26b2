// CResPackFile: a style scene's resource pack (".rs"), one file bundling its
// images and small configuration files behind a JSON table of contents:
//
//   0 "RS" | 2 version | 6 compatibility | 10 head length L | 14 MD5 stamp (32)
//   46 head (L bytes of JSON: "ua", "files" of {"n", "p", "l"}) | data area
//
// Integers are little-endian u32. Every offset and length read from a file is
// checked against the file before it is used: a head longer than the file (or
// than 16 MiB) is refused, and an entry whose offset or length is negative or
// outside the data area stays unnamed like a malformed element.
//
// Threads: a pack object has no lock. It is loaded once; afterwards its reads
// are const and may run on several threads at once (the style engine's read
// lock). The static operations touch only files and may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/base/CVMap.h"
#include "engine/base/CVString.h"
#include "engine/base/cJSON.h"
#include "engine/system/CVTask.h"

namespace _korva_vi {

class CResPackFile {
 public:
  static constexpr int kHeaderLength = 46;
  static constexpr std::uint32_t kMaxHeadLength = 16u << 20;
  // Downloads asking for a newer reader than this are refused by the merge.
  static constexpr std::uint32_t kMaxCompatibility = 300;

  CResPackFile() = default;
  virtual ~CResPackFile() = default;
  CResPackFile(const CResPackFile&) = delete;
  CResPackFile& operator=(const CResPackFile&) = delete;

  // 0 loaded; 1 the file cannot be opened; 2 not a pack (magic, head length,
  // head JSON or head layout); 3 no memory for the head.
  int LoadResPackFile(const CVString& path);
  // 1 when "ua" is a number and "files" an array. Elements that are not
  // objects with a text "n" and numbers "p" and "l" inside the data area keep
  // an empty slot; a later name replaces an earlier one.
  int ParseJsonHead(const cJSON* head);

  // The entry's length; -1 when the name is not in the pack.
  int GetFileLength(const CVString& name) const;
  // Reads min(size, length) bytes of the entry into buffer; 1 when all of
  // them were read. The recorded length never changes.
  int ReadFileContent(const CVString& name, unsigned char* buffer, int size) const;

  // Merges the downloaded pack B into the installed pack A, writing O (see
  // the .cpp for the rules); 1/0. O appears whole or not at all.
  static int Merger2RsFiles(const CVString& installed, const CVString& downloaded,
                            const CVString& out);
  // Writes the MD5 stamp at offset 14; 1/0.
  static int AddMd5ToDestFile(const CVString& path);
  // The stamp a pack of these bytes carries: of the bytes after the header,
  // or of three 204,800-byte samples once they are more than 1 MiB.
  // Empty when the file cannot be read.
  static CVString ComputeStamp(const CVString& path);

  const CVString& GetPath() const { return m_path; }
  std::uint32_t GetVersion() const { return m_version; }
  std::uint32_t GetCompatibility() const { return m_compatibility; }
  std::uint32_t GetUpdateFlag() const { return m_update; }
  std::int32_t GetHeadLength() const { return m_headLength; }
  // Entry slots, empty ones included.
  int GetSlotCount() const { return static_cast<int>(m_entries.size()); }
  int GetEntryCount() const { return m_index.GetCount(); }
  // Entry names in the order of the name index.
  std::vector<CVString> GetNames() const;

 private:
  struct Entry {
    std::int32_t offset = 0;
    std::int32_t length = 0;
    bool valid = false;
  };

  void Clear();
  const Entry* Find(const CVString& name) const;

  CVString m_path;
  // Name to slot number + 1.
  CVMapStringToPtr m_index;
  std::vector<Entry> m_entries;
  std::int32_t m_headLength = 0;
  std::uint32_t m_update = 0;
  std::uint32_t m_version = 0;
  std::uint32_t m_compatibility = 0;
  // Bytes after the head; -1 until a file is loaded (then the head alone
  // cannot bound the entries).
  std::int64_t m_dataLength = -1;
};

// Brings X.rs up to date from X.rs_new (unless X.rs_svc waits to be merged)
// and loads it into pack; true when X.rs loaded. `rsPath` is X.rs. Runs on
// the thread that loads a scene.
bool UpdateAndLoadResPack(const CVString& rsPath, CResPackFile& pack);

// Posts one engine message; the tasks post 65289 through the message bus
// unless a test gives its own.
using ResPackMessagePoster = std::function<void(unsigned int msg, unsigned int wParam, int lParam)>;

// Merges the downloaded packs of every theme folder ("mode_*") under the
// style path, main packs first then their "diff" packs, then posts 65289
// (13, 1). Runs on the style engine's merge queue.
class CMergeResFileTask : public CVTask {
 public:
  explicit CMergeResFileTask(const CVString& stylePath, ResPackMessagePoster poster = {});
  void Main() override;

 private:
  CVString m_stylePath;
  ResPackMessagePoster m_poster;
};

// Merges the indoor pack under the indoor root, then posts 65289 (14, 1).
class CMergeIDRResFileTask : public CVTask {
 public:
  explicit CMergeIDRResFileTask(const CVString& indoorRoot, ResPackMessagePoster poster = {});
  void Main() override;

 private:
  CVString m_indoorRoot;
  ResPackMessagePoster m_poster;
};

// The pack names of the eight style scenes, in scene-table order.
extern const char* const kStyleScenePackNames[8];

}  // namespace _korva_vi

// What every JSON configuration file of the map engine shares: reading a file
// whole and parsing it, reading typed members, installing a downloaded
// "_svc" copy over the live file, writing files without ever leaving a half
// written one, and keeping a damaged file aside before it would be replaced.
//
// A configuration class names its live file directory + name + ".cfg"; a
// finished download waits beside it as the same path + "_svc". A class whose
// folder is one the engine keeps itself (the offline data folder) reaches its
// file through that folder's open descriptor instead (the "In" forms), so
// that a link put in the folder's place later is never written through.
// Everything here is stateless (apart from the replace seam for tests) and
// may run on any thread; the classes that call it serialise their own calls.
// Nothing throws and nothing here reports an error beyond its result, except
// the one log line that names a file set aside and the one that names a
// folder refused.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"
#include "engine/base/cJSON.h"

namespace _korva_vi {

class CQVDBMission;
class CQVDBUrl;
class CVExtractGuard;
struct CVFileIdentity;

// The outcome of reading and parsing one configuration file.
enum class VCfgRead {
  kMissing,  // the file could not be opened: an empty configuration
  kDeleted,  // 0 or 1 byte: the file was deleted
  kFailed,   // no memory, no conversion or no parse; the file is kept
  kParsed,   // Root() holds the tree
};

// A parsed configuration text; the tree (one arena) is freed with the object.
class CVCfgDocument {
 public:
  CVCfgDocument() = default;
  ~CVCfgDocument() { Free(); }
  CVCfgDocument(const CVCfgDocument&) = delete;
  CVCfgDocument& operator=(const CVCfgDocument&) = delete;

  // Reads the file at `path` whole and parses it, converting it from UTF-8
  // to code page 0 first when `fromUtf8` is set.
  VCfgRead Load(const CVString& path, bool fromUtf8);
  // The same of the open file `fd` (which stays the caller's), from its
  // start. A file of 0 or 1 byte answers kDeleted and is left to the caller
  // to remove.
  VCfgRead Load(int fd, bool fromUtf8);
  // The same of the file `name` in the root of `folder`, opened without
  // blocking and only when it is a plain file (a link, a pipe or a folder
  // there answers kMissing); a file of 0 or 1 byte is removed there.
  VCfgRead Load(CVExtractGuard& folder, const std::string& name, bool fromUtf8);
  // Parses `length` bytes of text (which need not be terminated).
  VCfgRead Parse(const char* text, unsigned int length, bool fromUtf8);

  const cJSON* Root() const { return m_root; }
  // The root when it is an object, else null.
  const cJSON* Object() const;
  void Free();

 private:
  cJSON* m_root = nullptr;
};

// The member `name` (matched without regard to case) when it has JSON type
// `type`; null when it is absent or of another type.
const cJSON* VCfgMember(const cJSON* object, const char* name, int type);
// A numeric member's integer value; false (and `out` untouched) otherwise.
bool VCfgInt(const cJSON* object, const char* name, int& out);
// A string member taken through code page 0; false when it is absent, of
// another type or without text.
bool VCfgText(const cJSON* object, const char* name, CVString& out);

// Reads an area record: "i", "n", "bl", "bt", "br", "bb", in this order, all
// required; false at the first one missing (the fields read so far are set).
bool VCfgReadArea(const cJSON* object, int& id, CVString& name, CVRect& bound);
// Strict overlap of a bound and a rectangle, both with top above bottom:
// edges that only touch do not count.
bool VCfgOverlaps(const CVRect& bound, const CVRect& rect);

// Reads "fver" (kept in `fver` whenever it is a number, even out of range)
// and then "dver"; false when either is missing or not a number, or "fver"
// lies outside [minFver, maxFver].
bool VCfgVersions(const cJSON* object, int minFver, int maxFver, int& fver, int& dver);

// Loads a file whose root object holds "fver" (in [minFver, maxFver]),
// "dver" and the array `listName`, and hands every element of the array to
// `each`. 1 for a missing file or a loaded one, 0 otherwise (a version read
// before the failure stays).
int VCfgLoadList(const CVString& path, bool fromUtf8, const char* listName, int minFver,
                 int maxFver, int& fver, int& dver,
                 const std::function<void(const cJSON* element)>& each);

// The search the city directory and the indoor list share: an empty text
// gives every record and forgets the last text; otherwise the text is
// lower-cased (ASCII), and unless it equals the last one the results are
// rebuilt from the records that `matches` accepts (a match may append
// records itself and answer false).
template <class Record, class Matches>
CVArray<Record>* VCfgFind(const CVString& text, CVArray<Record>& all, CVString& lastText,
                          CVArray<Record>& results, Matches matches) {
  if (text.IsEmpty()) {
    lastText.Empty();
    results.Copy(all);
    return &results;
  }
  CVString lower = text;
  lower.MakeLower();
  if (lower == lastText) return &results;
  results.RemoveAll();
  for (int i = 0; i < all.GetSize(); ++i) {
    if (matches(all[i], lower)) results.Add(all[i]);
  }
  lastText = lower;
  return &results;
}

// 1 when `name` contains `text` (exact comparison); 0 for an empty text.
int VCfgContains(const CVString& name, const CVString& text);

// What a validator says of a downloaded "_svc" file.
enum class VCfgVerdict {
  kAccept,   // install it over the live file
  kReject,   // keep it for a later look; change nothing
  kDiscard,  // delete it; change nothing else
};

// kAccept when `root` is an object whose "fver" is a number in
// [minFver, maxFver]; kReject otherwise.
VCfgVerdict VCfgCheckFver(const cJSON* root, int minFver, int maxFver);

// Installs live + "_svc" over `live`: a missing "_svc" answers 1 and does
// nothing; one of 0 or 1 byte is deleted (0); one that does not parse, or
// that `check` does not accept, answers 0 and is kept unless `check`
// discards it. An accepted file replaces the live file in one step (the old
// file stays whole when that fails: 0), then `reload` runs and the answer is
// 1. `check` sees the parsed root, which may be of any JSON type.
int VCfgUpdate(const CVString& live, bool fromUtf8,
               const std::function<VCfgVerdict(const cJSON* root)>& check,
               const std::function<void()>& reload);

// Fills a download mission for a configuration file: `type`, the file's
// stem `name` and the URL that `form` of the URL builder makes from `dver`
// written in decimal. The resume offset stays as it was. Always 1.
int VCfgMission(CQVDBMission& mission, int type, const char* name, int dver,
                int (CQVDBUrl::*form)(CVString& url, const CVString& v));

// Writes `length` bytes to `path` through a fresh file beside it (path +
// ".new": whatever stands there is removed first, never written through,
// and the file is created exclusively) that is synced and then moved over `path`
// (the replace seam below), so readers see the old file or the new one. The
// folder must exist. 1 when the new file is in place.
int VCfgWriteFile(const CVString& path, const void* data, unsigned int length);
// The same for the file `name` (no folder part) in the root of `folder`:
// the fresh file is made there and put in its place by CVFile::PutInPlace
// (renamed over `name`, the folder synced). Never passes through a link at
// `name`, which is replaced itself. With `written`, the identity of the file
// written goes there once it took the name, also when the folder's sync
// then failed (0 answered): the name holds it, though maybe not after a
// power cut.
int VCfgWriteFileIn(CVExtractGuard& folder, const std::string& name, const void* data,
                    unsigned int length, CVFileIdentity* written = nullptr);

// The text of an array file: "[\r\n", the records joined by ",\r\n",
// "\r\n" after the last one, "]" and one NUL byte; no records give "[\r\n]"
// and the NUL, five bytes.
std::string VCfgArrayText(const std::vector<std::string>& records);

// The JSON string literal of `text`, quotes included, for writers that build
// their text by hand: the engine printer's escaping of narrow text.
std::string VCfgQuoted(const CVString& text);
// The narrow (code page 0) form of `text`.
std::string VCfgNarrow(const CVString& text);

// Moves a damaged file to path + ".damaged" (".damaged.2" and so on, never
// replacing an earlier one) and logs one line naming it. 1 when it was moved
// or is no longer there.
int VCfgSetAside(const CVString& path);
// The same for the file `name` in the root of `folder`, moved within that
// folder; `path` is how the line names it.
int VCfgSetAsideIn(CVExtractGuard& folder, const std::string& name, const CVString& path);

// What stands at a name that is no plain file ("a folder", "a link", "a
// pipe"...), for a line.
std::string VCfgKindOf(mode_t mode);

// A class's `directory` is what its file names are appended to: normally a
// folder ending in a separator. One that stops inside a name stands for the
// folder before that name, with the name's start before every file name
// there: the folder is answered and the start goes to `prefix`.
CVString VCfgFolderOf(const CVString& directory, std::string& prefix);

// Opens a folder the engine keeps itself (the offline data folder) at
// `path` as the root of `folder`: the path above its last component is
// followed as configured, a link at that component never is. False, with
// one line naming `path` and what is not done (`refused`), when a link or
// anything else but a folder stands there; true otherwise, also when
// nothing does: `folder` stays closed then, and every step through it fails
// as it would on a missing folder.
bool VCfgOpenOwnFolder(CVExtractGuard& folder, const CVString& path, const char* refused);
// The same of the folder `name` in the root of `parent`, reached from there
// without following a link; `path` is how the line names it.
bool VCfgOpenOwnFolderIn(CVExtractGuard& parent, const std::string& name, CVExtractGuard& folder,
                         const CVString& path, const char* refused);

// Writes `bytes` over the live file at `path` (VCfgWriteFile). When
// `damaged` is set (the live file did not parse when it was loaded), the old
// file is first set aside; when that fails nothing is written (0).
int VCfgWriteLiveFile(const CVString& path, const std::string& bytes, bool& damaged);

// Tests only: the operation that moves a finished file (an accepted "_svc"
// download or a freshly written file) over the live file, normally
// CVFile::Replace. Returns the previous one; null restores the default.
using VCfgReplaceFn = int (*)(const unsigned short* from, const unsigned short* to);
VCfgReplaceFn VCfgSetReplaceForTest(VCfgReplaceFn replace);

}  // namespace _korva_vi

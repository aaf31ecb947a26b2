/*
 * Loads JSON configuration files into a cJSON tree and replaces files on disk through a fresh
 * neighbour and a rename. Every load ends in CVCfgDocument::Parse, and the helpers that read
 * members, versions and lists work on the tree which that document owns, so their pointers end
 * with it. A write goes first to a ".new" file that WriteFresh syncs, and only then takes the live
 * name; VCfgUpdate likewise checks a waiting "_svc" file before it replaces the live one and
 * reloads. Files that do not parse can be moved to a ".damaged" name before a new write. Work goes
 * either by path or by a name inside an open CVExtractGuard folder.
 */
#include "engine/config/config_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVMem.h"
#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDBUrl.h"
#include "engine/system/CVExtractGuard.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVLog.h"

namespace _korva_vi {

namespace {

using CVMemText = std::unique_ptr<char, CVMemDeleter>;

// Text from CVCMMap::Utf8ToAnsic is released with VDelete, unlike the CVMem blocks held by
// CVMemText; the two deleters must not be mixed.
struct VDeleteText {
  void operator()(char* p) const { VDelete(p); }
};

// Null means CVFile::Replace. It is atomic so that it can be swapped while another thread writes.
std::atomic<VCfgReplaceFn> g_replace{nullptr};

int ReplaceFile(const CVString& from, const CVString& to) {
  const VCfgReplaceFn replace = g_replace.load();
  return replace != nullptr ? replace(from, to) : CVFile::Replace(from, to);
}

// Reads the open `file` whole into `document`; kDeleted (nothing read) for
// 0 or 1 byte, which the caller removes.
VCfgRead ReadWhole(CVCfgDocument& document, CVFile& file, bool fromUtf8) {
  document.Free();
  const unsigned int length = file.GetLength();
  if (length < 2) return VCfgRead::kDeleted;
  CVMemText text(static_cast<char*>(CVMem::Allocate(length + 1, __FILE__, __LINE__)));
  if (!text) return VCfgRead::kFailed;
  // Parse gets the count that was read, not the file's size, so a read of 0 bytes ends as kFailed.
  const unsigned long read = file.Read(text.get(), length);
  return document.Parse(text.get(), static_cast<unsigned int>(read), fromUtf8);
}

// Writes `length` bytes into a file of its own in the open folder `dir`,
// `name` + ".new", and syncs it. Whatever stands at that name (what a write
// that died left, or a link or hard link someone prepared) is removed
// first, never written through, and the file is created exclusively. The
// suffix, or empty (and no file left) when it could not be written.
std::string WriteFresh(int dir, const std::string& name, const void* data, unsigned int length) {
  const std::string fresh = name + ".new";
  ::unlinkat(dir, fresh.c_str(), 0);
  // O_EXCL makes the open fail if something takes the name again after the unlink, so nothing but
  // a new file is written.
  const int fd =
      ::openat(dir, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return {};
  // The bytes are synced before the caller's rename, else a crash could leave the live name on
  // content that never reached the disk.
  bool ok = CVFile::WriteAll(fd, data, length) && ::fsync(fd) == 0;
  // close stands first in the condition so that it runs even when the write failed; its own
  // failure also fails the write.
  ok = ::close(fd) == 0 && ok;
  if (ok) return ".new";
  ::unlinkat(dir, fresh.c_str(), 0);
  return {};
}

// The open root of `folder` as a descriptor of its own, or -1.
int FolderOf(CVExtractGuard& folder) { return folder.OpenFolder("", false); }

// Keeps a damaged file: the first free name of ".damaged", ".damaged.2" and
// so on (`taken` tells), the move (`move`, never replacing), and the line
// that names it.
template <class Taken, class Move>
int SetAsideAs(const CVString& path, Taken taken, Move move) {
  std::string suffix = ".damaged";
  // The names tried are ".damaged", ".damaged.2", ".damaged.3" and so on. The check and the move
  // are separate steps, so a name found free may be taken by the time of the move.
  for (int n = 2; taken(suffix); ++n) suffix = ".damaged." + std::to_string(n);
  const CVString aside = path + suffix.c_str();
  const bool moved = move(suffix);
  CVString line = CVString("config: ") + path + " does not parse; " +
                  (moved ? CVString("kept as ") + aside : CVString("could not move it aside"));
  CVLog::Log(line);
  return moved ? 1 : 0;
}

}  // namespace

VCfgRead CVCfgDocument::Load(const CVString& path, bool fromUtf8) {
  Free();
  CVFile file;
  // Any failure to open counts as kMissing, not only an absent file.
  if (!file.Open(path, VFILE_MODE_READ)) return VCfgRead::kMissing;
  const VCfgRead read = ReadWhole(*this, file, fromUtf8);
  file.Close();
  if (read == VCfgRead::kDeleted) CVFile::Remove(path);
  return read;
}

// No name is known here, so a kDeleted file is left for the caller to remove.
VCfgRead CVCfgDocument::Load(int fd, bool fromUtf8) {
  Free();
  CVFile file;
  if (!file.OpenDescriptor(fd, VFILE_MODE_READ)) return VCfgRead::kMissing;
  return ReadWhole(*this, file, fromUtf8);
}

VCfgRead CVCfgDocument::Load(CVExtractGuard& folder, const std::string& name, bool fromUtf8) {
  Free();
  const int fd = folder.OpenFile(name);
  if (fd < 0) return VCfgRead::kMissing;
  // The descriptor stays this method's to close, whatever the result of the load.
  const VCfgRead read = Load(fd, fromUtf8);
  ::close(fd);
  if (read == VCfgRead::kDeleted) folder.RemoveFile(name);
  return read;
}

// The former tree is freed first, so a failed parse leaves the document empty and not with its old
// content.
VCfgRead CVCfgDocument::Parse(const char* text, unsigned int length, bool fromUtf8) {
  Free();
  if (text == nullptr || length == 0) return VCfgRead::kFailed;
  if (fromUtf8) {
    unsigned int converted = 0;
    const std::unique_ptr<char, VDeleteText> narrow(CVCMMap::Utf8ToAnsic(text, length, converted));
    if (!narrow) return VCfgRead::kFailed;
    m_root = cJSON_Parse(narrow.get(), 1);
  } else {
    // The parser reads up to a NUL: give it a terminated copy.
    CVMemText copy(static_cast<char*>(CVMem::Allocate(length + 1, __FILE__, __LINE__)));
    if (!copy) return VCfgRead::kFailed;
    std::memcpy(copy.get(), text, length);
    copy.get()[length] = 0;
    m_root = cJSON_Parse(copy.get(), 1);
  }
  // Any JSON value counts as parsed, an array or a number too; Object() is what narrows it to an
  // object.
  return m_root != nullptr ? VCfgRead::kParsed : VCfgRead::kFailed;
}

const cJSON* CVCfgDocument::Object() const {
  return m_root != nullptr && m_root->type == cJSON_Object ? m_root : nullptr;
}

// The root is reset so that the next load or a second Free does not delete the same tree again.
void CVCfgDocument::Free() {
  cJSON_Delete(m_root);
  m_root = nullptr;
}

// The type must match exactly: a number written in quotes is a string and gives null when
// cJSON_Number is asked for. A null object gives null, so lookups can be chained without checks
// between.
const cJSON* VCfgMember(const cJSON* object, const char* name, int type) {
  if (object == nullptr) return nullptr;
  const cJSON* item = cJSON_GetObjectItem(object, name);
  return item != nullptr && item->type == type ? item : nullptr;
}

// `out` is written only on success, so a default set by the caller survives a missing member.
bool VCfgInt(const cJSON* object, const char* name, int& out) {
  const cJSON* item = VCfgMember(object, name, cJSON_Number);
  if (item == nullptr) return false;
  out = item->valueint;
  return true;
}

bool VCfgText(const cJSON* object, const char* name, CVString& out) {
  const cJSON* item = VCfgMember(object, name, cJSON_String);
  if (item == nullptr || item->valuestring == nullptr) return false;
  out = item->valuestring;
  return true;
}

// `fver` may be written even when the answer is false: with a range of 1 to 3 and a file that says
// 4, it becomes 4 and `dver` stays untouched.
bool VCfgVersions(const cJSON* object, int minFver, int maxFver, int& fver, int& dver) {
  if (!VCfgInt(object, "fver", fver) || fver < minFver || fver > maxFver) return false;
  return VCfgInt(object, "dver", dver);
}

// Answers kReject and never kDiscard, so VCfgUpdate leaves a file of another format on disk.
VCfgVerdict VCfgCheckFver(const cJSON* root, int minFver, int maxFver) {
  int fver = 0;
  if (root == nullptr || root->type != cJSON_Object || !VCfgInt(root, "fver", fver))
    return VCfgVerdict::kReject;
  return fver >= minFver && fver <= maxFver ? VCfgVerdict::kAccept : VCfgVerdict::kReject;
}

// Members are read in order up to the first that is missing, so after false the outputs may be
// partly filled and must not be used.
bool VCfgReadArea(const cJSON* object, int& id, CVString& name, CVRect& bound) {
  return VCfgInt(object, "i", id) && VCfgText(object, "n", name) &&
         VCfgInt(object, "bl", bound.left) && VCfgInt(object, "bt", bound.top) &&
         VCfgInt(object, "br", bound.right) && VCfgInt(object, "bb", bound.bottom);
}

// The vertical axis grows upwards: `top` is the larger value. Comparisons are strict, so touching
// edges do not overlap: a bound from 0 to 10 and a rect from 10 to 20 give 10 < 10, false.
bool VCfgOverlaps(const CVRect& bound, const CVRect& rect) {
  return rect.left < bound.right && bound.left < rect.right && rect.bottom < bound.top &&
         bound.bottom < rect.top;
}

int VCfgLoadList(const CVString& path, bool fromUtf8, const char* listName, int minFver,
                 int maxFver, int& fver, int& dver,
                 const std::function<void(const cJSON* element)>& each) {
  CVCfgDocument document;
  // A missing file is success with no elements, and leaves `fver` and `dver` as they were. An
  // empty or unparsable one has no root object and returns 0 below.
  if (document.Load(path, fromUtf8) == VCfgRead::kMissing) return 1;
  const cJSON* root = document.Object();
  if (root == nullptr || !VCfgVersions(root, minFver, maxFver, fver, dver)) return 0;
  const cJSON* list = VCfgMember(root, listName, cJSON_Array);
  if (list == nullptr) return 0;
  // Elements are passed on without a type check, and are valid only during the call, since the
  // document frees the tree on return.
  for (const cJSON* item = list->child; item != nullptr; item = item->next) each(item);
  return 1;
}

int VCfgContains(const CVString& name, const CVString& text) {
  const unsigned short* units = text;
  return units != nullptr && name.Find(units) >= 0 ? 1 : 0;
}

int VCfgUpdate(const CVString& live, bool fromUtf8,
               const std::function<VCfgVerdict(const cJSON* root)>& check,
               const std::function<void()>& reload) {
  const CVString svc = live + "_svc";
  VCfgVerdict verdict;
  {
    // The inner block frees the parsed tree before the file is removed or renamed. No "_svc" file
    // means nothing to do, which is success; one that fails to parse stays on disk.
    CVCfgDocument document;
    switch (document.Load(svc, fromUtf8)) {
      case VCfgRead::kMissing: return 1;
      case VCfgRead::kDeleted:
      case VCfgRead::kFailed: return 0;
      case VCfgRead::kParsed: break;
    }
    verdict = check(document.Root());
  }
  // kDiscard deletes the waiting file, kReject keeps it; both return 0 and leave the live file
  // alone.
  if (verdict == VCfgVerdict::kDiscard) CVFile::Remove(svc);
  if (verdict != VCfgVerdict::kAccept) return 0;
  // One replacing rename: when it fails the live file is still the old one.
  if (ReplaceFile(svc, live) != 1) return 0;
  // Runs only after the rename, so that it reads the new content.
  reload();
  return 1;
}

int VCfgMission(CQVDBMission& mission, int type, const char* name, int dver,
                int (CQVDBUrl::*form)(CVString& url, const CVString& v)) {
  mission.type = type;
  mission.name = name;
  CQVDBUrl builder;
  (builder.*form)(mission.url, CVString(std::to_string(dver).c_str()));
  return 1;
}

int VCfgWriteFile(const CVString& path, const void* data, unsigned int length) {
  const std::string target = CVCMMap::ToUtf8(path);
  const std::size_t slash = target.rfind('/');
  // The slash is kept so that "/a.cfg" gives the folder "/" and not an empty name. "x/a.cfg"
  // splits into "x/" and "a.cfg", a bare "a.cfg" uses ".", and "x/" is refused for its empty name.
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty()) return 0;
  // The folder is the caller's configured one: its path is followed.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  const std::string suffix = WriteFresh(dir, name, data, length);
  int done = 0;
  if (!suffix.empty()) {
    done = ReplaceFile(path + suffix.c_str(), path) == 1 ? 1 : 0;
    if (done == 0) ::unlinkat(dir, (name + suffix).c_str(), 0);
  }
  ::close(dir);
  return done;
}

int VCfgWriteFileIn(CVExtractGuard& folder, const std::string& name, const void* data,
                    unsigned int length, CVFileIdentity* written) {
  // A slash would let the name lead out of the open folder.
  if (name.empty() || name.find('/') != std::string::npos) return 0;
  const CVDescriptor dir(FolderOf(folder));
  if (!dir) return 0;
  const std::string suffix = WriteFresh(dir.get(), name, data, length);
  if (suffix.empty()) return 0;
  const std::string fresh = name + suffix;
  struct stat made {};
  // The identity is taken before the move, while the name is still the fresh one; a rename keeps
  // the file's identity, whereas the live name could soon hold another writer's file.
  const bool known = ::fstatat(dir.get(), fresh.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0;
  // The new name reaches the disk before the write counts as done.
  const CVFile::Placed placed = CVFile::PutInPlace(
      dir.get(), fresh.c_str(), dir.get(), name.c_str(), CVFile::PlaceMode::kReplace, S_IFREG);
  if (placed == CVFile::Placed::kNot) {
    ::unlinkat(dir.get(), fresh.c_str(), 0);
    return 0;
  }
  // Any result but kNot fills `written`, even where the return is 0 because the placement was not
  // kDone.
  if (written != nullptr && known) *written = CVFileIdentity::Of(made);
  return placed == CVFile::Placed::kDone ? 1 : 0;
}

// Records "a" and "b" give "[", "a,", "b" and "]" on lines of their own; no records give just the
// brackets. The closing NUL is part of the string's size, so it is written with the rest.
std::string VCfgArrayText(const std::vector<std::string>& records) {
  std::string text = "[\r\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    text += records[i];
    text += i + 1 < records.size() ? ",\r\n" : "\r\n";
  }
  text += ']';
  text += '\0';
  return text;
}

std::string VCfgNarrow(const CVString& text) {
  const CVMemText narrow(GetCString(text));
  return narrow ? std::string(narrow.get()) : std::string();
}

std::string VCfgQuoted(const CVString& text) {
  const CVMemText quoted(cJSON_PrintString(VCfgNarrow(text).c_str()));
  // Falls back to an empty JSON string, so the text built around it still parses.
  return quoted ? std::string(quoted.get()) : std::string("\"\"");
}

int VCfgSetAside(const CVString& path) {
  if (!CVFile::IsFileExist(path)) return 1;
  return SetAsideAs(
      path,
      [&](const std::string& suffix) { return CVFile::IsFileExist(path + suffix.c_str()) != 0; },
      [&](const std::string& suffix) { return CVFile::Rename(path, path + suffix.c_str()) == 1; });
}

// `path` serves only the log line; the work goes by `name` in the open folder. If the folder
// cannot be opened, the move counts as failed and is logged.
int VCfgSetAsideIn(CVExtractGuard& folder, const std::string& name, const CVString& path) {
  if (!folder.Exists(name)) return 1;
  const int dir = FolderOf(folder);
  const int moved = SetAsideAs(
      path, [&](const std::string& suffix) { return folder.Exists(name + suffix); },
      [&](const std::string& suffix) {
        return dir >= 0 &&
               CVFile::RenameNoReplace(dir, name.c_str(), dir, (name + suffix).c_str()) == 0;
      });
  if (dir >= 0) ::close(dir);
  return moved;
}

int VCfgWriteLiveFile(const CVString& path, const std::string& bytes, bool& damaged) {
  if (damaged) {
    // While the damaged file cannot be moved, nothing is written over it, and `damaged` stays set
    // so that the next write tries again.
    if (!VCfgSetAside(path)) return 0;
    damaged = false;
  }
  return VCfgWriteFile(path, bytes.data(), static_cast<unsigned int>(bytes.size()));
}

namespace {

void LogRefused(const CVString& path, const char* refused) {
  CVLog::Log(CVString("config: ") + path + " is a link or no folder; " + refused);
}

}  // namespace

// A link is recognised only if the mode was read without following it, as lstat does.
std::string VCfgKindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a link";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "something other than a plain file";
}

// "a/vmp/x" gives the folder "a/vmp/" and the prefix "x"; a directory that ends in a slash gives
// an empty prefix.
CVString VCfgFolderOf(const CVString& directory, std::string& prefix) {
  const int slash = directory.ReverseFind('/');
  prefix = CVCMMap::ToUtf8(directory.Mid(slash + 1));
  return directory.Left(slash + 1);
}

bool VCfgOpenOwnFolder(CVExtractGuard& folder, const CVString& path, const char* refused) {
  // Cleared so that an ELOOP left by an earlier call is not taken for this one. Failures other
  // than ELOOP return true, so true does not mean that the folder is open.
  errno = 0;
  if (folder.OpenOwnRoot(CVCMMap::ToUtf8(path), false) || errno != ELOOP) return true;
  LogRefused(path, refused);
  return false;
}

bool VCfgOpenOwnFolderIn(CVExtractGuard& parent, const std::string& name, CVExtractGuard& folder,
                         const CVString& path, const char* refused) {
  std::string own = name;
  while (!own.empty() && own.back() == '/') own.pop_back();
  // Drops any earlier root first, so that a failed open cannot leave `folder` on the previous
  // directory.
  folder.AdoptRoot(-1);
  const int fd = parent.OpenFolder(own, false);
  if (fd >= 0) {
    folder.AdoptRoot(fd);
    return true;
  }
  // A missing folder is no refusal: the answer is true with nothing open. Only a name that exists
  // but does not open as a folder is logged and refused.
  if (own.empty() || !parent.Exists(own)) return true;
  LogRefused(path, refused);
  return false;
}

// Returns the previous function so that a test can put it back; null restores CVFile::Replace.
VCfgReplaceFn VCfgSetReplaceForTest(VCfgReplaceFn replace) { return g_replace.exchange(replace); }

}  // namespace _korva_vi

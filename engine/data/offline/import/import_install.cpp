#include "engine/data/offline/import/import_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/MD5.h"
#include "engine/data/offline/import/import_folders.h"
#include "engine/data/offline/import/import_support.h"
#include "engine/system/CVHeldSearch.h"
#include "engine/system/CVLog.h"
#include "engine/system/CVUnpackFolder.h"
#include "engine/system/extract_support.h"

namespace _korva_vi::offline_import {

namespace {

using Part = InstallStep::Part;
using Folder = InstallSource::Folder;

constexpr char kIntent[] = "install";
constexpr char kIntentHead[] = "korva import install 2";
constexpr char kStaged[] = "search";
constexpr char kHoldNote[] = "held";
constexpr char kHoldNoteHead[] = "korva import held 2";
constexpr char kDone[] = "done";
constexpr char kSaved[] = "saved";
constexpr char kCheck[] = "check ";
// No note the step writes is larger (a record is a few hundred bytes): one
// that is was not written by it, and is not read.
constexpr std::uint64_t kLargestNote = 64 * 1024;

Part PackagePart(const std::string& package) {
  return {package + kInstalledSuffix, "", package + kInstalledSuffix, S_IFREG};
}
Part SearchPart(const std::string& package) { return {kStaged, "search", package, S_IFDIR}; }

// Moves `from` in `fromDir` to `to` in `toDir`, exchanged with what stands
// there when `over`, else only where nothing does; only a `kind` moves.
CVFile::Placed Move(int fromDir, const std::string& from, int toDir, const std::string& to,
                    bool over, std::uint32_t kind) {
  return CVFile::PutInPlace(fromDir, from.c_str(), toDir, to.c_str(),
                            over ? CVFile::PlaceMode::kExchange : CVFile::PlaceMode::kNoReplace,
                            kind);
}

std::string PlacedPath(const Part& part) {
  return part.folder.empty() ? part.leaf : part.folder + "/" + part.leaf;
}

std::string Md5Of(const std::string& text) {
  MD5_CTX context;
  MD5::MD5Init(&context);
  MD5::MD5Update(&context, reinterpret_cast<const unsigned char*>(text.data()),
                 static_cast<unsigned>(text.size()));
  return extract_support::HexDigest(context);
}

// `body` with its checksum line: what every note of the step is made of.
std::string Checked(const std::string& body) { return body + kCheck + Md5Of(body) + "\n"; }

// The body of a checked note, when its checksum line is there and matches.
std::optional<std::string> CheckedBody(const std::string& text) {
  const std::size_t at = text.rfind(kCheck);
  if (at == std::string::npos || (at != 0 && text[at - 1] != '\n') ||
      text.size() != at + sizeof kCheck - 1 + 32 + 1 || text.back() != '\n') {
    return std::nullopt;
  }
  std::string body = text.substr(0, at);
  if (Md5Of(body) != text.substr(at + sizeof kCheck - 1, 32)) return std::nullopt;
  return body;
}

bool IsDigest(const std::string& digest) {
  return digest.size() == 32 && digest.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The lines of a text, read one at a time.
class Lines {
 public:
  explicit Lines(std::string text) : m_text(std::move(text)) {}
  bool Next(std::string& line) {
    const std::size_t end = m_text.find('\n', m_at);
    if (end == std::string::npos) return false;
    line = m_text.substr(m_at, end - m_at);
    m_at = end + 1;
    return true;
  }
  // The next `size` bytes and the line end after them.
  bool Take(std::size_t size, std::string& out) {
    if (m_text.size() - m_at < size + 1 || m_text[m_at + size] != '\n') return false;
    out = m_text.substr(m_at, size);
    m_at += size + 1;
    return true;
  }
  bool AtEnd() const { return m_at == m_text.size(); }

 private:
  const std::string m_text;
  std::size_t m_at = 0;
};

// `line` is `key` and then decimal numbers, all read into `out`.
bool Numbers(const std::string& line, const char* key, std::initializer_list<std::uint64_t*> out) {
  const std::string head = std::string(key) + " ";
  if (line.rfind(head, 0) != 0) return false;
  std::size_t at = head.size();
  for (std::uint64_t* value : out) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    const std::string word = line.substr(at, end - at);
    if (word.empty() || word.size() > 20 ||
        word.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    errno = 0;
    *value = std::strtoull(word.c_str(), nullptr, 10);
    if (errno != 0) return false;
    at = end + 1;
  }
  return at == line.size() + 1;
}

const char* FolderWord(Folder folder) {
  switch (folder) {
    case Folder::kFirst: return "first";
    case Folder::kSecond: return "second";
    case Folder::kNone: break;
  }
  return "none";
}

// An intent as written, read back.
struct Intent {
  std::string package;
  std::uint64_t datStaged = 0, datReplaced = 0, searchStaged = 0, searchReplaced = 0;
  InstallSource source;
  std::string record;
  std::string check;  // its checksum: the marks carry it
};

std::string IntentText(const Intent& intent) {
  const CVFileIdentity& f = intent.source.file;
  std::string body =
      std::string(kIntentHead) + "\npackage " + intent.package + "\ndat " +
      std::to_string(intent.datStaged) + " " + std::to_string(intent.datReplaced) + "\nsearch " +
      std::to_string(intent.searchStaged) + " " + std::to_string(intent.searchReplaced) +
      "\nsource " + FolderWord(intent.source.folder) + " " + intent.source.name + "\nfile " +
      std::to_string(f.type) + " " + std::to_string(f.device) + " " + std::to_string(f.inode) +
      " " + std::to_string(f.size) + " " + std::to_string(static_cast<std::uint64_t>(f.modified)) +
      " " + std::to_string(static_cast<std::uint64_t>(f.modifiedNanoseconds)) + " " +
      std::to_string(static_cast<std::uint64_t>(f.changed)) + " " +
      std::to_string(static_cast<std::uint64_t>(f.changedNanoseconds)) + "\nrecord " +
      std::to_string(intent.record.size()) + "\n" + intent.record + "\n";
  return Checked(body);
}

// Reads an intent; false with `why` when it is not one the step wrote
// whole: its checksum, and everything it names, must check out.
bool ParseIntent(const std::string& text, Intent& intent, std::string& why) {
  const std::optional<std::string> body = CheckedBody(text);
  if (!body) {
    why = "its intent does not check out against its checksum";
    return false;
  }
  why = "its intent is not one the import writes";
  Lines lines(*body);
  std::string line, folder;
  std::uint64_t type = 0, modified = 0, modifiedNs = 0, changed = 0, changedNs = 0, size = 0;
  CVFileIdentity& f = intent.source.file;
  if (!lines.Next(line) || line != kIntentHead || !lines.Next(line) ||
      line.rfind("package ", 0) != 0) {
    return false;
  }
  intent.package = line.substr(8);
  if (!lines.Next(line) || !Numbers(line, "dat", {&intent.datStaged, &intent.datReplaced}) ||
      !lines.Next(line) ||
      !Numbers(line, "search", {&intent.searchStaged, &intent.searchReplaced}) ||
      !lines.Next(line) || line.rfind("source ", 0) != 0) {
    return false;
  }
  const std::size_t space = line.find(' ', 7);
  if (space == std::string::npos) return false;
  folder = line.substr(7, space - 7);
  intent.source.name = line.substr(space + 1);
  if (!lines.Next(line) ||
      !Numbers(
          line, "file",
          {&type, &f.device, &f.inode, &f.size, &modified, &modifiedNs, &changed, &changedNs}) ||
      !lines.Next(line) || !Numbers(line, "record", {&size}) || size > body->size() ||
      !lines.Take(static_cast<std::size_t>(size), intent.record) || !lines.AtEnd()) {
    return false;
  }
  f.type = static_cast<std::uint32_t>(type);
  f.modified = static_cast<std::int64_t>(modified);
  f.modifiedNanoseconds = static_cast<std::int64_t>(modifiedNs);
  f.changed = static_cast<std::int64_t>(changed);
  f.changedNanoseconds = static_cast<std::int64_t>(changedNs);
  // Only a package's own files, and only in the two offline folders.
  if (!QVDCIsPackageName(FromUtf8(intent.package))) return false;
  if (folder == "none") {
    intent.source.folder = Folder::kNone;
    if (!intent.source.name.empty()) return false;
  } else {
    intent.source.folder = folder == "first"    ? Folder::kFirst
                           : folder == "second" ? Folder::kSecond
                                                : Folder::kNone;
    if (intent.source.folder == Folder::kNone ||
        (intent.source.name != intent.package + kPackageSuffix &&
         intent.source.name != intent.package + kArchiveSuffix)) {
      return false;
    }
  }
  intent.check = text.substr(text.size() - 33, 32);
  return true;
}

// Writes `text` as the file `name` of the work folder `work`, on the disk
// before anything that relies on it: written whole under a name of its
// own first, then put in place (CVFile::PutInPlace), so that a note or a
// mark at its name is always whole, whenever the run ended.
bool WriteSynced(CVExtractGuard& work, const char* name, const std::string& text) {
  const std::string fresh = std::string(name) + ".new";
  const CVDescriptor folder(work.OpenFolder("", false));
  const int fd = folder ? work.CreateFile(fresh) : -1;
  bool written = fd >= 0 && CVFile::WriteAll(fd, text.data(), text.size());
  int error = errno;
  if (fd >= 0) ::close(fd);
  if (written) {
    written = CVFile::PutInPlace(folder.get(), fresh.c_str(), folder.get(), name,
                                 CVFile::PlaceMode::kNoReplace, S_IFREG) == CVFile::Placed::kDone;
    error = errno;
  }
  if (!written && fd >= 0) work.RemoveFile(fresh);
  errno = error;
  return written;
}

// The note `name` of `work` whole in `text`: false with errno when it
// cannot be read (ENOENT: there is none; EFBIG: larger than any note).
bool ReadNote(CVExtractGuard& work, const char* name, std::string& text) {
  std::uint64_t size = 0;
  const CVDescriptor fd(work.OpenFile(name, &size));
  if (!fd) {
    const int error = errno;
    struct stat st {};
    const CVDescriptor dir(work.OpenFolder("", false));
    if (!dir) return false;
    if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    // Something other than a plain file at the name is no note either.
    errno = !S_ISREG(st.st_mode) ? EINVAL : error != 0 && error != ENOENT ? error : EIO;
    return false;
  }
  if (size > kLargestNote) {
    errno = EFBIG;
    return false;
  }
  if (!CVFile::ReadText(fd.get(), size, text) || CVFile::GoesOn(fd.get(), size)) {
    if (errno == 0) errno = EIO;
    return false;
  }
  return true;
}

// Whether the mark `name` is in `work` for the intent with `check`: 1
// marked, 0 not, -1 something there that is not the step's mark.
int Marked(CVExtractGuard& work, const char* name, const std::string& check) {
  std::string text;
  if (!ReadNote(work, name, text)) return errno == ENOENT ? 0 : -1;
  return text == check ? 1 : -1;
}

// What giving staged search data back to their hold came to.
enum class GiveBack { kNothing, kGivenBack, kFailed, kNotOurs };

// Gives search data staged from a hold (NoteHold) in `work` back to that
// hold in `first`, taking the holds' lock unless the caller holds it
// (`locked`); `package` then names the package when something was staged.
GiveBack GiveBackStaged(CVExtractGuard& first, CVExtractGuard& work, bool locked,
                        std::string& package, std::string& digest) {
  std::string text;
  if (!ReadNote(work, kHoldNote, text))
    return errno == ENOENT ? GiveBack::kNothing : GiveBack::kNotOurs;
  const std::optional<std::string> body = CheckedBody(text);
  Lines lines(body ? *body : std::string());
  std::string head, name;
  if (!body || !lines.Next(head) || head != kHoldNoteHead || !lines.Next(name) ||
      !lines.Next(digest) || !lines.AtEnd() || !QVDCIsPackageName(FromUtf8(name)) ||
      !IsDigest(digest)) {
    return GiveBack::kNotOurs;
  }
  std::vector<std::string> staged;
  if (!work.ListFiles(kStaged, staged))
    return errno == ENOENT ? GiveBack::kNothing : GiveBack::kFailed;
  if (staged.empty()) return GiveBack::kNothing;
  for (std::string& path : staged) path = std::string(kStaged) + "/" + path;
  package = name;
  std::optional<CVHeldSearch::Lock> lock;
  if (!locked) lock.emplace(first, "");
  return (!lock || lock->Held()) && CVHeldSearch::GiveBack(first, "", name, digest, work, staged)
             ? GiveBack::kGivenBack
             : GiveBack::kFailed;
}

void Say(const std::string& line) { CVLog::Log(FromUtf8("offline import: " + line)); }

// The same for a work folder an earlier run left, with a line: true when
// the folder may go.
bool GiveBackLeft(CVExtractGuard& first, CVExtractGuard& work, const std::string& folder) {
  std::string package, digest;
  switch (GiveBackStaged(first, work, false, package, digest)) {
    case GiveBack::kNothing: return true;
    case GiveBack::kGivenBack:
      Say("the search data held for " + package +
          " that an earlier run took for an install it did not end are held again");
      return true;
    case GiveBack::kFailed:
      Say("the search data held for " + package +
          " that an earlier run took for an install it did not end could not be given back; "
          "kept for the next start");
      return false;
    case GiveBack::kNotOurs: break;
  }
  Say("work folder " + folder +
      " kept: its note of held search data is not one the import "
      "writes; nothing in it is obeyed");
  return false;
}

// The name of the open folder `folder` in the first folder, for a line.
std::string NameOf(CVExtractGuard& first, int folder) {
  struct stat own {};
  std::vector<std::string> names;
  if (::fstat(folder, &own) != 0 || !first.ListEntries("", names)) return "?";
  const CVDescriptor area(first.OpenFolder("", false));
  for (const std::string& name : names) {
    struct stat st {};
    if (area && ::fstatat(area.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == own.st_dev && st.st_ino == own.st_ino) {
      return name;
    }
  }
  return "?";
}

}  // namespace

InstallStep::InstallStep(CVExtractGuard& first, CVExtractGuard& work, std::string package)
    : m_first(first), m_work(work), m_package(std::move(package)) {}

std::string InstallStep::StagedSearch() { return kStaged; }

bool InstallStep::NoteHold(const std::string& digest) {
  return WriteSynced(m_work, kHoldNote,
                     Checked(std::string(kHoldNoteHead) + "\n" + m_package + "\n" + digest + "\n"));
}

bool InstallStep::GiveBackHold() {
  std::string package, digest;
  const GiveBack back = GiveBackStaged(m_first, m_work, true, package, digest);
  return back == GiveBack::kNothing || back == GiveBack::kGivenBack;
}

bool InstallStep::Retire(CVExtractGuard& work) {
  // The hold note goes before the intent: a folder left without an intent
  // would give the old search data, exchanged into its staged folder, to
  // the hold the note names.
  return work.RemoveFile(kHoldNote) && work.RemoveFile(kIntent);
}

bool InstallStep::StageSearch(CVExtractGuard& from, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const std::size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!m_work.MoveFrom(from, path, std::string(kStaged) + "/" + base)) return false;
  }
  return true;
}

bool InstallStep::Place(const Part& part) {
  const CVDescriptor work(m_work.OpenFolder("", false));
  const CVDescriptor to(m_first.OpenFolder(part.folder, false));
  if (!work || !to) return false;
  const bool taken = IdentityAt(to.get(), part.leaf).inode != 0;
  CVUnpackFolder::Reached(CVUnpackFolder::kMovingOut);
  const CVFile::Placed placed =
      Move(work.get(), part.staged, to.get(), part.leaf, taken, part.kind);
  if (placed != CVFile::Placed::kNot) m_placed.push_back(part);
  return placed == CVFile::Placed::kDone;
}

bool InstallStep::PutBack() {
  for (auto it = m_placed.rbegin(); it != m_placed.rend(); ++it) {
    const CVDescriptor work(m_work.OpenFolder("", false));
    const CVDescriptor from(m_first.OpenFolder(it->folder, false));
    if (!work || !from) return false;
    const bool taken = IdentityAt(work.get(), it->staged).inode != 0;
    if (Move(from.get(), it->leaf, work.get(), it->staged, taken, it->kind) ==
        CVFile::Placed::kNot) {
      return false;
    }
  }
  m_placed.clear();
  return true;
}

bool InstallStep::Run(bool withPackage, const std::string& record, const InstallSource& source,
                      const std::function<RecordsSaved()>& save, std::string& why) {
  const CVDescriptor work(m_work.OpenFolder("", false));
  if (!work) {
    why = "its work folder cannot be opened: " + ErrorText(errno);
    return false;
  }
  Intent intent;
  intent.package = m_package;
  intent.source = source;
  intent.record = record;
  std::vector<Part> parts;
  if (withPackage) parts.push_back(PackagePart(m_package));
  if (IdentityAt(work.get(), kStaged).inode != 0) parts.push_back(SearchPart(m_package));
  for (const Part& part : parts) {
    const CVFileIdentity staged = IdentityAt(work.get(), part.staged);
    // Its folder is made, and on the disk, before anything goes in.
    const CVDescriptor to(m_first.OpenFolder(part.folder, true));
    if (!to) {
      why = "its place cannot be opened: " + ErrorText(errno);
      return false;
    }
    const CVFileIdentity there = IdentityAt(to.get(), part.leaf);
    // Only what the install replaces is exchanged: a package for a package,
    // a folder for a folder. Anything else at the name stays where it is.
    if (staged.type != part.kind || (there.inode != 0 && there.type != part.kind)) {
      why = "it could not be put in place: something other than " +
            std::string(part.kind == S_IFREG ? "a package" : "a folder") + " stands at " +
            PlacedPath(part);
      return false;
    }
    (part.kind == S_IFREG ? intent.datStaged : intent.searchStaged) = staged.inode;
    (part.kind == S_IFREG ? intent.datReplaced : intent.searchReplaced) = there.inode;
  }
  const std::string text = IntentText(intent);
  const std::string check = text.substr(text.size() - 33, 32);
  if (!WriteSynced(m_work, kIntent, text)) {
    why = "its install could not be begun: " + ErrorText(errno);
    return false;
  }
  bool placed = true;
  for (const Part& part : parts) {
    if (!Place(part)) {
      placed = false;
      why = "it could not be put in place: " + ErrorText(errno);
      break;
    }
  }
  // The mark decides: from here on the next start completes the install
  // whatever stops this run.
  if (placed && !WriteSynced(m_work, kDone, check)) {
    placed = false;
    why = "its install could not be marked done: " + ErrorText(errno);
    // A mark written but not synced would still decide.
    if (!m_work.RemoveFile(kDone)) m_kept = true;
  }
  if (placed) {
    const RecordsSaved saved = save();
    if (saved.saved) {
      // Without this mark the next start saves the record again: a save
      // whose syncs did not all succeed may not survive a power cut.
      m_durable = saved.durable && WriteSynced(m_work, kSaved, check);
      return true;
    }
    why = "the records could not be saved";
    // Taken back before what was put in place goes back; should it stay,
    // the next start completes the install.
    if (!m_work.RemoveFile(kDone)) m_kept = true;
  }
  if (!PutBack()) m_kept = true;
  if (m_kept) why += "; it is put right at the next start";
  return false;
}

bool FinishInstall(CVExtractGuard& first, int folder, const InstallFinisher& finisher) {
  CVExtractGuard work;
  if (!work.AdoptRoot(::fcntl(folder, F_DUPFD_CLOEXEC, 0))) return false;
  const std::string name = NameOf(first, folder);
  const auto keep = [&](const std::string& why) {
    Say("work folder " + name + " kept: " + why);
    return false;
  };
  std::string text;
  if (!ReadNote(work, kIntent, text)) {
    // No intent: nothing was put in place yet.
    if (errno == ENOENT) return GiveBackLeft(first, work, name);
    if (errno == EFBIG) return keep("its intent is larger than any the import writes; not obeyed");
    return keep("its intent cannot be read (" + ErrorText(errno) + ")");
  }
  Intent intent;
  std::string why;
  if (!ParseIntent(text, intent, why)) return keep(why + "; not obeyed");
  if (!finisher.recordsLoaded) {
    return keep("the install of " + intent.package +
                " in it waits for a start that loaded the offline records");
  }
  const int done = Marked(work, kDone, intent.check);
  const int saved = Marked(work, kSaved, intent.check);
  if (done < 0 || saved < 0) return keep("a mark in it is not one the import writes; not obeyed");
  const CVDescriptor workDir(work.OpenFolder("", false));
  if (!workDir) return keep("it cannot be opened (" + ErrorText(errno) + ")");
  bool superseded = false;
  struct Noted {
    Part part;
    std::uint64_t stagedInode, replacedInode;
  };
  const Noted parts[] = {{PackagePart(intent.package), intent.datStaged, intent.datReplaced},
                         {SearchPart(intent.package), intent.searchStaged, intent.searchReplaced}};
  for (const auto& [part, stagedInode, replacedInode] : parts) {
    if (stagedInode == 0) continue;
    // The start never makes a folder: a place that is gone holds nothing
    // of the install.
    const CVDescriptor placedDir(first.OpenFolder(part.folder, false));
    const CVFileIdentity inPlace =
        placedDir ? IdentityAt(placedDir.get(), part.leaf) : CVFileIdentity{};
    const CVFileIdentity staged = IdentityAt(workDir.get(), part.staged);
    const bool installed = inPlace.inode == stagedInode && inPlace.type == part.kind;
    if (done == 1) {
      if (installed) continue;
      // Put in place only over what it replaced, and only itself.
      const bool replacedThere = replacedInode == 0
                                     ? inPlace.inode == 0
                                     : inPlace.inode == replacedInode && inPlace.type == part.kind;
      if (!placedDir || staged.inode != stagedInode || staged.type != part.kind || !replacedThere) {
        superseded = true;
        continue;
      }
      if (Move(workDir.get(), part.staged, placedDir.get(), part.leaf, inPlace.inode != 0,
               part.kind) != CVFile::Placed::kDone) {
        return keep("the install of " + intent.package + " could not be completed (" +
                    ErrorText(errno) + ")");
      }
    } else if (installed) {
      // Back into the work folder, exchanged with what it replaced.
      const bool replacedStaged =
          replacedInode != 0 && staged.inode == replacedInode && staged.type == part.kind;
      if (staged.inode != 0 && !replacedStaged) {
        return keep("the install of " + intent.package +
                    " cannot be undone: its work folder holds something else at " + part.staged);
      }
      if (Move(placedDir.get(), part.leaf, workDir.get(), part.staged, replacedStaged, part.kind) !=
          CVFile::Placed::kDone) {
        return keep("the install of " + intent.package + " could not be undone (" +
                    ErrorText(errno) + ")");
      }
    }
  }
  if (done == 1 && saved == 0 && !superseded &&
      !finisher.saveRecord(intent.package, intent.record)) {
    return keep("the install of " + intent.package +
                " is completed at the next start: the records could not be saved");
  }
  if (done == 1 && intent.source.folder != Folder::kNone) finisher.removeSource(intent.source);
  Say("the install of " + intent.package + " that an earlier run left " +
      (done != 1    ? std::string("is undone: it was not marked done")
       : superseded ? std::string("was done, and replaced since by a later one")
                    : std::string("is completed: it was marked done")));
  if (done == 1) {
    // In: what waited for other files of its name is no use any more.
    std::string note;
    if (ReadNote(work, kHoldNote, note) && CheckedBody(note)) {
      const CVHeldSearch::Lock lock(first, "");
      if (lock.Held()) CVHeldSearch::DropAll(first, "", intent.package);
    }
    return InstallStep::Retire(work);
  }
  // Undone, the staged search folder holds what the install brought again.
  return GiveBackLeft(first, work, name);
}

}  // namespace _korva_vi::offline_import

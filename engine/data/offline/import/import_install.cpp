#include "engine/data/offline/import/import_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

using Folder = InstallSource::Folder;

// A part of an install: its name in the work folder, the folder it goes to
// (below the first folder; "": the first folder itself), its name there
// and its kind (S_IFREG, S_IFDIR).
struct Part {
  std::string staged;
  std::string folder;
  std::string leaf;
  std::uint32_t kind = 0;
};

constexpr char kIntent[] = "install";
constexpr char kIntentHead[] = "korva import install 3";
// The form before births were noted, still read.
constexpr char kIntentHeadBefore[] = "korva import install 2";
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

// A file or folder an intent names: its inode and its birth (unknown in an
// intent written before births were noted, or where the file system keeps
// none). 0: none.
struct Noted {
  std::uint64_t inode = 0;
  Birth born;
};

// What stands at a name now, with its birth (nothing when its folder is
// not open).
struct Seen {
  CVFileIdentity file;
  Birth born;
  Noted AsNoted() const { return {file.inode, born}; }
};
Seen SeenAt(int dir, const std::string& name) {
  Seen seen;
  if (dir >= 0) seen.file = IdentityAt(dir, name, seen.born);
  return seen;
}

// Whether `now` is the file or folder `noted`, of the `kind` of its part:
// the same inode, and the same birth wherever both are known, so that a
// later file given a recycled inode number is never taken for it.
bool Is(const Noted& noted, const Seen& now, std::uint32_t kind) {
  return noted.inode != 0 && now.file.inode == noted.inode && now.file.type == kind &&
         (!noted.born.Known() || !now.born.Known() || noted.born == now.born);
}

// An intent as written, read back.
struct Intent {
  std::string package;
  Noted datStaged, datReplaced, searchStaged, searchReplaced;
  InstallSource source;
  std::string record;
  std::string check;  // its checksum: the marks carry it
};

std::string NotedText(const Noted& noted) {
  return std::to_string(noted.inode) + " " +
         std::to_string(static_cast<std::uint64_t>(noted.born.seconds)) + " " +
         std::to_string(noted.born.nanoseconds);
}

std::string IntentText(const Intent& intent) {
  const CVFileIdentity& f = intent.source.file;
  std::string body =
      std::string(kIntentHead) + "\npackage " + intent.package + "\ndat " +
      NotedText(intent.datStaged) + " " + NotedText(intent.datReplaced) + "\nsearch " +
      NotedText(intent.searchStaged) + " " + NotedText(intent.searchReplaced) + "\nsource " +
      FolderWord(intent.source.folder) + " " + intent.source.name + "\nfile " +
      std::to_string(f.type) + " " + std::to_string(f.device) + " " + std::to_string(f.inode) +
      " " + std::to_string(f.size) + " " + std::to_string(static_cast<std::uint64_t>(f.modified)) +
      " " + std::to_string(static_cast<std::uint64_t>(f.modifiedNanoseconds)) + " " +
      std::to_string(static_cast<std::uint64_t>(f.changed)) + " " +
      std::to_string(static_cast<std::uint64_t>(f.changedNanoseconds)) + "\nborn " +
      std::to_string(static_cast<std::uint64_t>(intent.source.born.seconds)) + " " +
      std::to_string(intent.source.born.nanoseconds) + "\nrecord " +
      std::to_string(intent.record.size()) + "\n" + intent.record + "\n";
  return Checked(body);
}

// A line of two noted files (`key`, then inode, birth seconds and
// nanoseconds of each; in an intent of the form before, the two inodes).
bool NotedLine(const std::string& line, const char* key, bool births, Noted& a, Noted& b) {
  std::uint64_t as = 0, ans = 0, bs = 0, bns = 0;
  const bool read = births ? Numbers(line, key, {&a.inode, &as, &ans, &b.inode, &bs, &bns})
                           : Numbers(line, key, {&a.inode, &b.inode});
  if (!read || ans > 999999999 || bns > 999999999) return false;
  a.born = {static_cast<std::int64_t>(as), static_cast<std::uint32_t>(ans)};
  b.born = {static_cast<std::int64_t>(bs), static_cast<std::uint32_t>(bns)};
  return true;
}

// Reads an intent; false with `why` when it is not one the step wrote
// whole: its checksum, and everything it names, must check out. One of the
// form before births were noted is read too (its install is judged by
// inodes alone, as it was then).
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
  std::uint64_t bornS = 0, bornNs = 0;
  CVFileIdentity& f = intent.source.file;
  if (!lines.Next(line) || (line != kIntentHead && line != kIntentHeadBefore)) return false;
  const bool births = line == kIntentHead;
  if (!lines.Next(line) || line.rfind("package ", 0) != 0) return false;
  intent.package = line.substr(8);
  if (!lines.Next(line) || !NotedLine(line, "dat", births, intent.datStaged, intent.datReplaced) ||
      !lines.Next(line) ||
      !NotedLine(line, "search", births, intent.searchStaged, intent.searchReplaced) ||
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
      (births &&
       (!lines.Next(line) || !Numbers(line, "born", {&bornS, &bornNs}) || bornNs > 999999999)) ||
      !lines.Next(line) || !Numbers(line, "record", {&size}) || size > body->size() ||
      !lines.Take(static_cast<std::size_t>(size), intent.record) || !lines.AtEnd()) {
    return false;
  }
  f.type = static_cast<std::uint32_t>(type);
  f.modified = static_cast<std::int64_t>(modified);
  f.modifiedNanoseconds = static_cast<std::int64_t>(modifiedNs);
  f.changed = static_cast<std::int64_t>(changed);
  f.changedNanoseconds = static_cast<std::int64_t>(changedNs);
  intent.source.born = {static_cast<std::int64_t>(bornS), static_cast<std::uint32_t>(bornNs)};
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
    // Nothing at the name (most work folders hold no note): no more to
    // look at.
    if (error == ENOENT) return false;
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
// hold in `first`, under the holds' lock: taken here when `held` is null
// (waiting at most `patience`, when given), else whether the caller holds
// it; `package` then names the package when something was staged.
GiveBack GiveBackStaged(CVExtractGuard& first, CVExtractGuard& work, const bool* held,
                        std::string& package, std::string& digest,
                        const CVHeldSearch::Patience* patience = nullptr) {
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
  std::optional<CVHeldSearch::Lock> own;
  if (held == nullptr) {
    own.emplace(first, "", patience != nullptr ? *patience : CVHeldSearch::Patience());
  }
  return (own ? own->Held() : *held) &&
                 CVHeldSearch::GiveBack(first, "", name, digest, work, staged)
             ? GiveBack::kGivenBack
             : GiveBack::kFailed;
}

void Say(const std::string& line) { CVLog::Log(FromUtf8("offline import: " + line)); }

// The same for a work folder an earlier run left, with a line: true when
// the folder may go.
bool GiveBackLeft(CVExtractGuard& first, CVExtractGuard& work, const std::string& folder,
                  const bool* held, const CVHeldSearch::Patience* patience = nullptr) {
  std::string package, digest;
  switch (GiveBackStaged(first, work, held, package, digest, patience)) {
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

// Whether `a` and `b` are two names of one plain file: the no-replace
// move's fallback on a file system without renameat2 flags (a second name,
// then the first removed) stopped between the two.
bool TwoNames(const CVFileIdentity& a, const CVFileIdentity& b) {
  return a.inode != 0 && a.type == S_IFREG && a.inode == b.inode && a.device == b.device;
}

// A part of an intent, with what it staged and what it replaced.
struct NotedPart {
  Part part;
  Noted staged, replaced;
};

// Takes back one part of an install that is not completed: when the part
// is in place, it goes back into the work folder, exchanged with what it
// replaced (or, as a second name of the file staged, only that name goes).
// False with `why` when it cannot.
bool UndoPart(CVExtractGuard& first, int workDir, const NotedPart& noted,
              const std::string& package, std::string& why) {
  const Part& part = noted.part;
  const CVDescriptor placedDir(first.OpenFolder(part.folder, false));
  const Seen inPlace = SeenAt(placedDir.get(), part.leaf);
  const Seen atStaged = SeenAt(workDir, part.staged);
  if (!Is(noted.staged, inPlace, part.kind)) return true;
  if (TwoNames(inPlace.file, atStaged.file)) {
    // Only the name in place goes, by its identity, on the disk before
    // anything relies on it.
    if (CVFile::RemoveIfSame(placedDir.get(), part.leaf.c_str(), inPlace.file) &&
        ::fsync(placedDir.get()) == 0) {
      return true;
    }
    why = "the install of " + package + " could not be undone (" + ErrorText(errno) + ")";
    return false;
  }
  const bool replacedStaged = Is(noted.replaced, atStaged, part.kind);
  if (atStaged.file.inode != 0 && !replacedStaged) {
    why = "the install of " + package +
          " cannot be undone: its work folder holds something else at " + part.staged;
    return false;
  }
  if (Move(placedDir.get(), part.leaf, workDir, part.staged, replacedStaged, part.kind) !=
      CVFile::Placed::kDone) {
    why = "the install of " + package + " could not be undone (" + ErrorText(errno) + ")";
    return false;
  }
  return true;
}

// Puts the staged part in its place: exchanged with what it replaces, or
// where nothing stands when it replaces nothing, as its intent says (the
// step's move, and the start's completion of one marked done). True when
// it is in place and on the disk; in the step, a move that failed, or
// whose syncs did not all succeed, is taken back with the rest
// (UndoParts).
bool Place(CVExtractGuard& first, int workDir, const NotedPart& noted) {
  const Part& part = noted.part;
  const CVDescriptor to(first.OpenFolder(part.folder, false));
  return to && Move(workDir, part.staged, to.get(), part.leaf, noted.replaced.inode != 0,
                    part.kind) == CVFile::Placed::kDone;
}

// The parts of `intent`, each with what it staged and what it replaced (a
// part it did not stage has no staged inode).
std::array<NotedPart, 2> NotedParts(const Intent& intent) {
  return {NotedPart{PackagePart(intent.package), intent.datStaged, intent.datReplaced},
          NotedPart{SearchPart(intent.package), intent.searchStaged, intent.searchReplaced}};
}

// Takes back every part of `intent` that is in place (UndoPart): what the
// step does when its install does not go through, and what the start does
// with one that was not marked done. False with `why` when one cannot.
bool UndoParts(CVExtractGuard& first, int workDir, const Intent& intent, std::string& why) {
  for (const NotedPart& noted : NotedParts(intent)) {
    if (noted.staged.inode != 0 && !UndoPart(first, workDir, noted, intent.package, why)) {
      return false;
    }
  }
  return true;
}

// What the start made of an install an earlier run left.
enum class Finished {
  kCompleted,  // in (or replaced since as a whole): the folder's notes go
  kUndone,     // taken back: search data staged from a hold go back to it
  kWaits,      // to be finished by a later start (or request): kept
  kKept,       // not one the import can finish: kept, nothing obeyed
};

// Completes or undoes the install `intent` of `work`, the records and the
// data folder locked; `why` says why when it waits or is kept.
Finished FinishLocked(CVExtractGuard& first, CVExtractGuard& work, const Intent& intent,
                      const DataFolderLock::Guard& held, bool loaded,
                      const InstallFinisher& finisher, std::string& why) {
  const std::string& package = intent.package;
  if (!loaded) {
    why = "the install of " + package + " in it waits for a start that loaded the offline records";
    return Finished::kWaits;
  }
  const int done = Marked(work, kDone, intent.check);
  const int saved = Marked(work, kSaved, intent.check);
  if (done < 0 || saved < 0) {
    why = "a mark in it is not one the import writes; not obeyed";
    return Finished::kKept;
  }
  const CVDescriptor workDir(work.OpenFolder("", false));
  if (!workDir) {
    why = "it cannot be opened (" + ErrorText(errno) + ")";
    return Finished::kWaits;
  }
  const std::array<NotedPart, 2> parts = NotedParts(intent);
  if (done != 1) {
    if (!UndoParts(first, workDir.get(), intent, why)) return Finished::kWaits;
    Say("the install of " + package +
        " that an earlier run left is undone: it was not marked done");
    return Finished::kUndone;
  }
  // Marked done. Only what is still its own counts: a part in place, or
  // still staged with what it replaces still in place. A part of which
  // neither holds was replaced since by a later install (a file given the
  // inode number of one removed is told apart by its birth).
  bool own = false, superseded = false;
  std::vector<const NotedPart*> pending;
  for (const NotedPart& noted : parts) {
    if (noted.staged.inode == 0) continue;
    const Part& part = noted.part;
    // The start never makes a folder: a place that is gone holds nothing
    // of the install.
    const CVDescriptor placedDir(first.OpenFolder(part.folder, false));
    const Seen inPlace = SeenAt(placedDir.get(), part.leaf);
    const Seen staged = SeenAt(workDir.get(), part.staged);
    if (Is(noted.staged, inPlace, part.kind)) {
      own = true;
      continue;
    }
    const bool replacedThere = noted.replaced.inode == 0 ? inPlace.file.inode == 0
                                                         : Is(noted.replaced, inPlace, part.kind);
    if (placedDir && Is(noted.staged, staged, part.kind) && replacedThere) {
      own = true;
      pending.push_back(&noted);
    } else {
      superseded = true;
    }
  }
  if (superseded && own && saved == 0) {
    // Its record was never saved: a later install's record, made without
    // it, names what that install put in place and what was there before
    // this one. What is still this install's own is taken back, so that the
    // records name what is in place; its person's file stays, for a later
    // request to install anew.
    if (!UndoParts(first, workDir.get(), intent, why)) return Finished::kWaits;
    Say("the install of " + package +
        " that an earlier run left was done, and partly replaced since by a later one: what is "
        "still its own is undone, and its file stays");
    return Finished::kUndone;
  }
  if (!superseded) {
    // Put in place only over what it replaced, and only itself.
    for (const NotedPart* noted : pending) {
      if (!Place(first, workDir.get(), *noted)) {
        why = "the install of " + package + " could not be completed (" + ErrorText(errno) + ")";
        return Finished::kWaits;
      }
    }
    if (saved == 0 && !finisher.saveRecord(held, package, intent.record)) {
      why = "the install of " + package +
            " is completed at the next start: the records could not be saved";
      return Finished::kWaits;
    }
  }
  // In (or saved, and replaced since: a later install's record names what
  // is in place): its person's file goes (FinishInstall).
  Say("the install of " + package + " that an earlier run left " +
      (superseded ? std::string("was done, and replaced since by a later one")
                  : std::string("is completed: it was marked done")));
  return Finished::kCompleted;
}

}  // namespace

InstallSource InstallSource::Of(CVExtractGuard& in, bool second, const std::string& name,
                                const CVFileIdentity& judged) {
  InstallSource source{second ? Folder::kSecond : Folder::kFirst, name, judged, Birth{}};
  const CVDescriptor dir(in.OpenFolder("", false));
  const Seen seen = SeenAt(dir.get(), name);
  if (seen.file == judged) source.born = seen.born;
  return source;
}

InstallStep::InstallStep(CVExtractGuard& first, CVExtractGuard& work, std::string package)
    : m_first(first), m_work(work), m_package(std::move(package)) {}

std::string InstallStep::StagedSearch() { return kStaged; }

bool InstallStep::SyncStaged() {
  const CVDescriptor work(m_work.OpenFolder("", false));
  if (!work) return false;
  // Nothing at a name is nothing staged there.
  const auto sync = [](int dir, const std::string& name, int flags) {
    const CVDescriptor fd(::openat(
        dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags));
    if (!fd) return errno == ENOENT;
    return ::fsync(fd.get()) == 0;
  };
  if (!sync(work.get(), PackagePart(m_package).staged, 0)) return false;
  std::vector<std::string> search;
  if (m_work.ListFiles(kStaged, search)) {
    const CVDescriptor folder(m_work.OpenFolder(kStaged, false));
    if (!folder) return false;
    for (const std::string& file : search) {
      if (!sync(folder.get(), file, 0)) return false;
    }
    if (::fsync(folder.get()) != 0) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  return ::fsync(work.get()) == 0;
}

bool InstallStep::NoteHold(const std::string& digest) {
  return WriteSynced(m_work, kHoldNote,
                     Checked(std::string(kHoldNoteHead) + "\n" + m_package + "\n" + digest + "\n"));
}

bool InstallStep::GiveBackHold() {
  std::string package, digest;
  const bool held = true;
  const GiveBack back = GiveBackStaged(m_first, m_work, &held, package, digest);
  return back == GiveBack::kNothing || back == GiveBack::kGivenBack;
}

bool InstallStep::RemoveSource(CVExtractGuard& in, const InstallSource& source, bool retried) {
  const CVDescriptor dir(in.OpenFolder("", false));
  if (!dir) return false;
  Birth born;
  const CVFileIdentity now = IdentityAt(dir.get(), source.name, born);
  if (now.inode != 0) {
    CVFileIdentity judged = source.file;
    if (retried) {
      judged.changed = now.changed;
      judged.changedNanoseconds = now.changedNanoseconds;
    }
    // A birth unknown now is the name's change between the two looks (the
    // file removed meanwhile by another program's install of it): the
    // removal looks again.
    if (!(now == judged) || (source.born.Known() && born.Known() && !(born == source.born)) ||
        !in.RemoveFile(source.name, &now)) {
      return false;
    }
  }
  return ::fsync(dir.get()) == 0;
}

std::string InstalledButKept(const std::string& package, bool durable, bool gone, bool dropped) {
  const char* why = !durable   ? "its records save may not survive a power cut"
                    : !gone    ? "its person's file could not be removed as the file judged"
                    : !dropped ? "the search data held for it could not be dropped"
                               : "its notes could not be taken back";
  return "the install of " + package + " is in, but " + why;
}

bool InstallStep::Retire(CVExtractGuard& work) {
  const auto synced = [](CVExtractGuard& guard) {
    const CVDescriptor folder(guard.OpenFolder("", false));
    return folder && ::fsync(folder.get()) == 0;
  };
  // The hold note goes before the intent, on the disk: a folder left with
  // the note and without the intent would give the old search data,
  // exchanged into its staged folder, to the hold the note names.
  const bool noted = work.Exists(kHoldNote);
  if (!work.RemoveFile(kHoldNote) || (noted && !synced(work))) return false;
  // The intent is gone from the disk before anything else of the folder
  // goes: a folder left with the intent and without its mark would read
  // as an install not done, and be undone.
  return work.RemoveFile(kIntent) && synced(work);
}

bool InstallStep::StageSearch(CVExtractGuard& from, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const std::size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!m_work.MoveFrom(from, path, std::string(kStaged) + "/" + base)) return false;
  }
  return true;
}

bool InstallStep::Run(const DataFolderLock::Guard& held, bool withPackage,
                      const std::string& record, const InstallSource& source,
                      const std::function<RecordsSaved()>& save, std::string& why) {
  if (!held.Held()) {
    why = "the data folder is not held: " + held.Why();
    return false;
  }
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
    const Seen staged = SeenAt(work.get(), part.staged);
    // Its folder is made, and on the disk, before anything goes in.
    const CVDescriptor to(m_first.OpenFolder(part.folder, true));
    if (!to) {
      why = "its place cannot be opened: " + ErrorText(errno);
      return false;
    }
    const Seen there = SeenAt(to.get(), part.leaf);
    // Only what the install replaces is exchanged: a package for a package,
    // a folder for a folder. Anything else at the name stays where it is.
    if (staged.file.type != part.kind || (there.file.inode != 0 && there.file.type != part.kind)) {
      why = "it could not be put in place: something other than " +
            std::string(part.kind == S_IFREG ? "a package" : "a folder") + " stands at " +
            PlacedPath(part);
      return false;
    }
    (part.kind == S_IFREG ? intent.datStaged : intent.searchStaged) = staged.AsNoted();
    (part.kind == S_IFREG ? intent.datReplaced : intent.searchReplaced) = there.AsNoted();
  }
  const std::string text = IntentText(intent);
  const std::string check = text.substr(text.size() - 33, 32);
  if (!WriteSynced(m_work, kIntent, text)) {
    why = "its install could not be begun: " + ErrorText(errno);
    return false;
  }
  bool placed = true;
  for (const NotedPart& noted : NotedParts(intent)) {
    if (noted.staged.inode == 0) continue;
    CVUnpackFolder::Reached(CVUnpackFolder::kMovingOut);
    if (!Place(m_first, work.get(), noted)) {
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
  // Taken back as the start takes back an install not marked done; what
  // cannot go back now is the next start's.
  std::string notUndone;
  if (!UndoParts(m_first, work.get(), intent, notUndone)) m_kept = true;
  if (m_kept) why += "; it is put right at the next start";
  return false;
}

bool FinishInstall(CVExtractGuard& first, int folder, const std::string& name,
                   const InstallFinisher& finisher, LeftWaits* waits) {
  CVExtractGuard work;
  if (!work.AdoptRoot(::fcntl(folder, F_DUPFD_CLOEXEC, 0))) return false;
  const auto keep = [&](const std::string& why) {
    Say("work folder " + name + " kept: " + why);
    return false;
  };
  std::string text;
  if (!ReadNote(work, kIntent, text)) {
    // No intent: nothing was put in place yet, or the install was retired
    // (its intent goes last), and nothing another program needs is locked
    // for it. Its intent's absence reaches the disk before anything else
    // of the folder goes: a power cut would otherwise bring the intent back
    // without its mark, and an install that is in, read as not done, would
    // be undone under records that name it.
    if (errno == ENOENT) {
      const CVDescriptor dir(work.OpenFolder("", false));
      if (!dir || ::fsync(dir.get()) != 0) {
        return keep("the removal of its intent is not on the disk for sure (" + ErrorText(errno) +
                    ")");
      }
      return GiveBackLeft(first, work, name, nullptr, finisher.patience);
    }
    if (errno == EFBIG) return keep("its intent is larger than any the import writes; not obeyed");
    return keep("its intent cannot be read (" + ErrorText(errno) + ")");
  }
  Intent intent;
  std::string why;
  if (!ParseIntent(text, intent, why)) return keep(why + "; not obeyed");
  // The holds' lock before the records' and the data folder's: search data
  // staged from a hold go back to it, or the holds of the package go, once
  // the install is settled.
  const CVHeldSearch::Lock holds(
      first, "", finisher.patience != nullptr ? *finisher.patience : CVHeldSearch::Patience());
  Finished finished = Finished::kWaits;
  bool judged = false;  // the records loaded and the locks held: finishing was tried
  const bool locked = finisher.underLocks([&](const DataFolderLock::Guard& held, bool loaded) {
    judged = loaded;
    finished = FinishLocked(first, work, intent, held, loaded, finisher, why);
  });
  // A folder kept from here on keeps an install of the package: none of it
  // goes before this one is finished.
  const auto waitsToo = [&](const std::string& because) {
    if (waits != nullptr) *waits = LeftWaits{intent.package, because, locked && judged};
    return keep(because);
  };
  if (!locked) {
    finished = Finished::kWaits;
    why =
        "the install of " + intent.package + " in it waits: another process holds the data folder";
  }
  switch (finished) {
    case Finished::kCompleted: {
      // In: what waited for other files of its name is no use any more.
      std::string note;
      if (ReadNote(work, kHoldNote, note) && CheckedBody(note) && holds.Held() &&
          !CVHeldSearch::DropAll(first, "", intent.package)) {
        return waitsToo("the search data held for " + intent.package + " could not be dropped (" +
                        ErrorText(errno) + ")");
      }
      // Its person's file goes while it is the file judged; one that is
      // not, or cannot go, stays for a request to judge again.
      CVExtractGuard in;
      if (intent.source.folder != Folder::kNone && finisher.openSource(intent.source.folder, in)) {
        InstallStep::RemoveSource(in, intent.source, true);
      }
      if (InstallStep::Retire(work)) return true;
      return waitsToo("the notes of the completed install of " + intent.package +
                      " could not go (" + ErrorText(errno) + ")");
    }
    case Finished::kUndone: {
      // Undone, the staged search folder holds what the install brought again.
      const bool held = holds.Held();
      return GiveBackLeft(first, work, name, &held);
    }
    case Finished::kWaits: return waitsToo(why);
    case Finished::kKept: break;
  }
  return keep(why);
}

}  // namespace _korva_vi::offline_import

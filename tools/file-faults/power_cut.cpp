// The record of a power cut (power_cut.h): the names of each folder below
// the root and the data of each file there as the disk holds them for
// sure, the changes of names not yet synced in their order, and the cut
// by its model (file_faults.h, CutModel).
#include "tools/file-faults/power_cut.h"

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <compare>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace file_faults::cut {
namespace {

// A file or folder, as the code under test tells them apart.
struct Key {
  dev_t dev = 0;
  ino_t ino = 0;
  auto operator<=>(const Key&) const = default;
};
Key KeyOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

struct Folder {
  int fd = -1;  // kept open: the cut finds the folder wherever it went
  std::map<std::string, Key> durable;
};
// While a file's data changed since its last sync: the data it had then,
// and a descriptor to put them back through (its names may all be gone).
// Its place in the order files were first changed since their syncs
// tells the strict model's choice for it.
struct File {
  std::optional<std::string> durable;
  int fd = -1;
  std::uint64_t order = 0;
};
// A name of `folder` given to `to`, or removed.
struct Change {
  Key folder;
  std::string name;
  std::optional<Key> to;
};
// A change of names not yet applied to the durable names: what it
// changed, the folders it touched, and those of them synced since. The
// strict model keeps a durable change here while an earlier one is not:
// it then applies them in their order at the cut.
struct NameChange {
  std::vector<Change> changes;
  std::set<Key> touched;
  std::set<Key> synced;
  std::uint64_t order = 0;  // the strict model's choice for it
  // The new name of a file's move between two folders: the change that
  // took its old name.
  std::optional<std::uint64_t> movedFrom;
};

struct Record {
  std::atomic<bool> on{false};
  CutModel model;
  std::uint64_t changedFiles = 0;   // files changed since their syncs, so far
  std::uint64_t nameChanges = 0;    // changes of names noted, so far
  std::set<std::uint64_t> applied;  // the strict model's changes applied
  std::string root;
  int shadow = -1;
  int told = -1;
  std::map<Key, Folder> folders;  // the root and every folder below it
  std::map<Key, File> files;      // every file below it
  std::vector<NameChange> pending;
  // Why the record no longer tells what is durable: the cut then fails
  // rather than leave a state the disk could not have reached.
  std::string broken;
};

// Never destroyed: a thread may still ask it while the program ends.
Record& R() {
  static Record& record = *new Record;
  return record;
}

std::string Failed(const std::string& what) { return what + ": " + std::strerror(errno); }

bool Strict() { return R().model.kind == CutModel::Kind::kStrict; }

std::uint64_t Mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}
// The strict model's choice among `choices` for the `index`th thing of a
// `kind`: the seed's alone.
enum Choice : std::uint64_t { kNameChange = 1, kFileData = 2 };
unsigned Choose(Choice kind, std::uint64_t index, unsigned choices) {
  return static_cast<unsigned>(Mix(R().model.seed ^ Mix(kind << 56 ^ index)) % choices);
}

void Break(const std::string& why) {
  if (R().broken.empty()) R().broken = why;
}

std::optional<struct stat> StatOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return st;
}
std::optional<struct stat> StatAt(int dir, const char* path, int flags) {
  struct stat st {};
  if (::fstatat(dir, path, &st, flags) != 0) return std::nullopt;
  return st;
}

// The name in the shadow folder of what is kept there: the root is one
// file system, so its inode tells it.
std::string Aside(Key key) { return std::to_string(key.ino); }

std::string Self(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The names in the folder `fd`.
std::optional<std::vector<std::string>> Names(int fd) {
  // A descriptor of its own: a shared one would share its position.
  const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
  if (dir == nullptr) {
    if (own >= 0) ::close(own);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return names;
}

bool Empty(int dir, const char* path) {
  const int fd = ::openat(dir, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const auto names = fd < 0 ? std::nullopt : Names(fd);
  if (fd >= 0) ::close(fd);
  return names && names->empty();
}

// The folder at `path` from `dir`, when it is the root or below it.
std::optional<Key> KnownFolder(int dir, const char* path) {
  const int fd = ::openat(dir, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const auto st = StatOf(fd);
  ::close(fd);
  if (!st || R().folders.count(KeyOf(*st)) == 0) return std::nullopt;
  return KeyOf(*st);
}

// Where `path` from `dir` names something below the root: its folder and
// its last name.
struct Place {
  Key folder;
  std::string name;
};
std::optional<Place> PlaceOf(int dir, const char* path) {
  std::string whole = path;
  while (whole.size() > 1 && whole.back() == '/') whole.pop_back();
  const auto slash = whole.rfind('/');
  std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : whole.substr(0, slash);
  const auto folder = KnownFolder(dir, parent.c_str());
  if (!folder) return std::nullopt;
  return Place{*folder, std::move(name)};
}

// Keeps the data of `file` as its durable ones, before their first change
// since its last sync; `path` from `dir` opens it.
void Keep(File& file, int dir, const std::string& path) {
  if (file.durable) return;
  const int fd = ::openat(dir, path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Break(Failed("cannot open " + path + " to keep its data"));
  std::string data;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(data.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Break(Failed("cannot read " + path + " to keep its data"));
      ::close(fd);
      return;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  file.durable = std::move(data);
  file.fd = fd;
  file.order = R().changedFiles++;
}

// The file open at `fd`, just made while recording: durable empty, and
// its inode may be one a file since gone had.
void Fresh(int fd) {
  const auto st = StatOf(fd);
  if (!st) return Break(Failed("cannot see a file just made"));
  File& file = R().files[KeyOf(*st)];
  if (file.fd >= 0) ::close(file.fd);
  file = File{};
  Keep(file, AT_FDCWD, Self(fd));
}

// Notes `changes` as one change of names; with `apart` (a file's move
// between two folders), the strict model notes each as a change of its own.
void Note(std::vector<Change> changes, bool apart = false) {
  if (changes.empty()) return;
  if (apart && Strict()) {
    Note({std::move(changes.front())});
    const std::uint64_t from = R().pending.back().order;
    Note({std::move(changes.back())});
    R().pending.back().movedFrom = from;
    return;
  }
  NameChange change;
  for (const Change& c : changes) change.touched.insert(c.folder);
  change.changes = std::move(changes);
  change.order = R().nameChanges++;
  R().pending.push_back(std::move(change));
}

void Adopt(int dir, const std::string& name);

void AdoptFolder(Key key, int fd) {
  Folder& folder = R().folders[key];
  folder.fd = fd;
  const auto names = Names(fd);
  if (!names) return Break(Failed("cannot list a folder below the root"));
  for (const std::string& name : *names) {
    const auto st = StatAt(fd, name.c_str(), AT_SYMLINK_NOFOLLOW);
    if (!st) return Break(Failed("cannot see " + name));
    folder.durable[name] = KeyOf(*st);
    Adopt(fd, name);
  }
}

// Takes in what stands at `name` in the folder `dir`, and all below it,
// as durable as it is: what was there when the record began, or what
// came in from outside the root.
void Adopt(int dir, const std::string& name) {
  const auto st = StatAt(dir, name.c_str(), AT_SYMLINK_NOFOLLOW);
  if (!st) return Break(Failed("cannot see " + name));
  const Key key = KeyOf(*st);
  if (S_ISREG(st->st_mode)) {
    R().files.try_emplace(key);
  } else if (S_ISDIR(st->st_mode) && R().folders.count(key) == 0) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Break(Failed("cannot open the folder " + name));
    AdoptFolder(key, fd);
  }
}

void Apply(const NameChange& change) {
  if (Strict()) R().applied.insert(change.order);
  for (const Change& c : change.changes) {
    auto& names = R().folders[c.folder].durable;
    if (c.to) {
      names[c.name] = *c.to;
    } else {
      names.erase(c.name);
    }
  }
}

// Durable: every folder the change touched was synced after it.
bool Durable(const NameChange& change) { return change.synced.size() == change.touched.size(); }

// The folder `key` was synced: each change that touched it has it synced
// since. A change whose folders are all synced is durable, and so is every
// earlier one that touched any folder it touches (a journal commits in
// order), and every earlier one those touched, and so on.
void SyncedFolder(Key key) {
  auto& pending = R().pending;
  for (NameChange& change : pending) {
    if (change.touched.count(key) != 0) change.synced.insert(key);
  }
  if (Strict()) {
    // Durable alone, and applied once every earlier one is.
    std::size_t applied = 0;
    while (applied < pending.size() && Durable(pending[applied])) Apply(pending[applied++]);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(applied));
    return;
  }
  for (;;) {
    const auto last = std::find_if(pending.rbegin(), pending.rend(), Durable);
    if (last == pending.rend()) return;
    const std::size_t end = static_cast<std::size_t>(pending.rend() - last);
    std::vector<bool> durable(end, false);
    durable[end - 1] = true;
    std::set<Key> folders = pending[end - 1].touched;
    for (std::size_t i = end - 1; i-- > 0;) {
      const auto& touched = pending[i].touched;
      if (std::none_of(touched.begin(), touched.end(),
                       [&](Key k) { return folders.count(k) != 0; }))
        continue;
      durable[i] = true;
      folders.insert(touched.begin(), touched.end());
    }
    std::vector<NameChange> rest;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (i < end && durable[i]) {
        Apply(pending[i]);
      } else {
        rest.push_back(std::move(pending[i]));
      }
    }
    pending = std::move(rest);
  }
}

// Gives the file at `path` from `dir` a name in the shadow folder before
// its last name goes; true when it got one now.
bool KeepAlive(int dir, const char* path, Key key) {
  if (::linkat(dir, path, R().shadow, Aside(key).c_str(), 0) == 0) return true;
  if (errno != EEXIST) Break(Failed(std::string("cannot keep ") + path + " aside"));
  return false;
}

// Moves the folder at `path` from `dir` into the shadow folder.
bool MoveAside(int dir, const char* path, Key key) {
  return ::renameat(dir, path, R().shadow, Aside(key).c_str()) == 0;
}

bool WriteAll(int fd, const std::string& data) {
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n =
        ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Puts the data of every file changed since its last sync back, then
// every folder's names: first whatever stands where it does not for sure
// goes into the shadow folder, then every durable name comes back from
// wherever its file or folder is now. Everything in place, by descriptor.
bool Restore(std::string& why) {
  Record& r = R();
  for (auto& [key, file] : r.files) {
    if (!file.durable) continue;
    std::string data = *file.durable;
    if (Strict()) {
      const unsigned choice = Choose(kFileData, file.order, 3);
      // As it is at the cut.
      if (choice == 2) continue;
      const auto st = choice == 1 ? StatOf(file.fd) : std::nullopt;
      // Torn: its length at the cut, zeros past what was synced.
      if (st) data.resize(static_cast<std::size_t>(st->st_size), '\0');
    }
    if (!WriteAll(file.fd, data) || ::ftruncate(file.fd, static_cast<off_t>(data.size())) != 0) {
      why = Failed("cannot put back the data of inode " + std::to_string(key.ino));
      return false;
    }
  }
  // A folder has one name: a model that gave one two is wrong.
  std::set<Key> named;
  for (const auto& [folderKey, folder] : r.folders) {
    for (const auto& [name, key] : folder.durable) {
      if (r.folders.count(key) != 0 && !named.insert(key).second) {
        why = "the folder of inode " + std::to_string(key.ino) + " would have two names";
        return false;
      }
    }
  }
  std::map<Key, std::pair<int, std::string>> where;
  const auto kept = Names(r.shadow);
  if (!kept) {
    why = Failed("cannot list the shadow folder");
    return false;
  }
  for (const std::string& name : *kept) {
    if (const auto st = StatAt(r.shadow, name.c_str(), AT_SYMLINK_NOFOLLOW))
      where.emplace(KeyOf(*st), std::pair{r.shadow, name});
  }
  for (auto& [folderKey, folder] : r.folders) {
    const auto names = Names(folder.fd);
    if (!names) {
      why = Failed("cannot list a folder below the root");
      return false;
    }
    for (const std::string& name : *names) {
      const auto st = StatAt(folder.fd, name.c_str(), AT_SYMLINK_NOFOLLOW);
      if (!st) {
        why = Failed("cannot see " + name);
        return false;
      }
      const Key key = KeyOf(*st);
      const auto durable = folder.durable.find(name);
      if (durable != folder.durable.end() && durable->second == key) {
        where.emplace(key, std::pair{folder.fd, name});
        continue;
      }
      const std::string aside = Aside(key);
      if (::renameat2(folder.fd, name.c_str(), r.shadow, aside.c_str(), RENAME_NOREPLACE) == 0) {
        where.emplace(key, std::pair{r.shadow, aside});
        continue;
      }
      // A file that has its name there already needs no other.
      if (errno == EEXIST && !S_ISDIR(st->st_mode) && ::unlinkat(folder.fd, name.c_str(), 0) == 0)
        continue;
      why = Failed("cannot move " + name + " aside");
      return false;
    }
  }
  for (auto& [folderKey, folder] : r.folders) {
    for (const auto& [name, key] : folder.durable) {
      const auto st = StatAt(folder.fd, name.c_str(), AT_SYMLINK_NOFOLLOW);
      if (st && KeyOf(*st) == key) continue;
      const auto from = where.find(key);
      if (from == where.end()) {
        why = "inode " + std::to_string(key.ino) + ", durable at " + name +
              ", is nowhere below the root (was it moved out of it?)";
        return false;
      }
      const auto& [dir, fromName] = from->second;
      if (r.folders.count(key) != 0) {
        if (::renameat(dir, fromName.c_str(), folder.fd, name.c_str()) != 0) {
          why = Failed("cannot put the folder " + name + " back");
          return false;
        }
        from->second = {folder.fd, name};
      } else if (::linkat(dir, fromName.c_str(), folder.fd, name.c_str(), 0) != 0) {
        why = Failed("cannot put " + name + " back");
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::string ShadowOf(const std::string& root, pid_t pid) {
  std::string path = root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path + ".cut-shadow-" + std::to_string(pid);
}

bool Start(const std::string& root, int told, const CutModel& model, std::string& why) {
  Record& r = R();
  r.model = model;
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const auto st = fd < 0 ? std::nullopt : StatOf(fd);
  const std::string shadow = ShadowOf(root, ::getpid());
  if (!st || ::mkdir(shadow.c_str(), 0700) != 0) {
    why = Failed("cannot open " + root + " or make " + shadow);
    return false;
  }
  r.shadow = ::open(shadow.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const auto shadowSt = r.shadow < 0 ? std::nullopt : StatOf(r.shadow);
  if (!shadowSt || shadowSt->st_dev != st->st_dev) {
    why = "the shadow folder " + shadow + " is not on the file system of " + root;
    return false;
  }
  r.root = root;
  r.told = told;
  AdoptFolder(KeyOf(*st), fd);
  if (!r.broken.empty()) {
    why = r.broken;
    return false;
  }
  r.on = true;
  return true;
}

bool Recording() { return R().on.load(std::memory_order_relaxed); }

void Changing(int fd) {
  const auto st = StatOf(fd);
  if (!st || !S_ISREG(st->st_mode)) return;
  const auto file = R().files.find(KeyOf(*st));
  if (file != R().files.end()) Keep(file->second, AT_FDCWD, Self(fd));
}

void ChangingAt(int dir, const char* path) {
  const auto st = StatAt(dir, path, 0);
  if (!st || !S_ISREG(st->st_mode)) return;
  const auto file = R().files.find(KeyOf(*st));
  if (file != R().files.end()) Keep(file->second, dir, path);
}

void Synced(int fd) {
  const auto st = StatOf(fd);
  if (!st) return;
  const Key key = KeyOf(*st);
  if (S_ISDIR(st->st_mode)) {
    if (R().folders.count(key) != 0) SyncedFolder(key);
    return;
  }
  const auto file = R().files.find(key);
  if (file == R().files.end()) return;
  if (file->second.fd >= 0) ::close(file->second.fd);
  file->second = File{};
}

int Open(int dir, const char* path, int flags, const Real& real) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    const int fd = real();
    if (fd >= 0 && KnownFolder(dir, path)) Fresh(fd);
    return fd;
  }
  const auto place = (flags & (O_CREAT | O_TRUNC)) != 0 ? PlaceOf(dir, path) : std::nullopt;
  if (!place) return real();
  const bool existed = StatAt(dir, path, AT_SYMLINK_NOFOLLOW).has_value();
  if (existed && (flags & O_TRUNC) != 0) ChangingAt(dir, path);
  const int fd = real();
  if (fd >= 0 && !existed && (flags & O_CREAT) != 0) {
    Fresh(fd);
    if (const auto st = StatOf(fd)) Note({{place->folder, place->name, KeyOf(*st)}});
  }
  return fd;
}

void Made(int dir, const char* path, int fd) {
  const auto place = PlaceOf(dir, path);
  const auto st = StatOf(fd);
  if (!place || !st) return;
  Fresh(fd);
  Note({{place->folder, place->name, KeyOf(*st)}});
}

int MakeFolder(int dir, const char* path, const Real& real) {
  const auto place = PlaceOf(dir, path);
  const int answer = real();
  if (answer != 0 || !place) return answer;
  const int fd = ::openat(dir, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const auto st = fd < 0 ? std::nullopt : StatOf(fd);
  if (!st) {
    Break(Failed(std::string("cannot open the folder just made at ") + path));
    return answer;
  }
  Folder& folder = R().folders[KeyOf(*st)];
  if (folder.fd >= 0) ::close(folder.fd);
  folder = Folder{fd, {}};
  Note({{place->folder, place->name, KeyOf(*st)}});
  return answer;
}

int Link(int fromDir, const char* from, int toDir, const char* to, int flags, const Real& real) {
  const auto place = PlaceOf(toDir, to);
  if (!place) return real();
  const auto source =
      (flags & AT_EMPTY_PATH) != 0 && *from == '\0'
          ? StatOf(fromDir)
          : StatAt(fromDir, from, (flags & AT_SYMLINK_FOLLOW) != 0 ? 0 : AT_SYMLINK_NOFOLLOW);
  const int answer = real();
  if (answer != 0 || !source) return answer;
  // A file from outside the root comes in as it is.
  if (S_ISREG(source->st_mode)) R().files.try_emplace(KeyOf(*source));
  Note({{place->folder, place->name, KeyOf(*source)}});
  return answer;
}

int Unlink(int dir, const char* path, const Real& real) {
  const auto place = PlaceOf(dir, path);
  const auto st = place ? StatAt(dir, path, AT_SYMLINK_NOFOLLOW) : std::nullopt;
  if (!st || S_ISDIR(st->st_mode)) return real();
  const Key key = KeyOf(*st);
  const bool aside = st->st_nlink == 1 && KeepAlive(dir, path, key);
  const int answer = real();
  if (answer != 0) {
    const int error = errno;
    if (aside) ::unlinkat(R().shadow, Aside(key).c_str(), 0);
    errno = error;
    return answer;
  }
  Note({{place->folder, place->name, std::nullopt}});
  return answer;
}

int RemoveFolder(int dir, const char* path, const Real& real) {
  const auto place = PlaceOf(dir, path);
  const auto st = place ? StatAt(dir, path, AT_SYMLINK_NOFOLLOW) : std::nullopt;
  if (!st || !S_ISDIR(st->st_mode)) return real();
  if (!Empty(dir, path)) {
    errno = ENOTEMPTY;
    return -1;
  }
  if (!MoveAside(dir, path, KeyOf(*st))) return -1;
  Note({{place->folder, place->name, std::nullopt}});
  return 0;
}

int Rename(int fromDir, const char* from, int toDir, const char* to, unsigned flags,
           const Real& real) {
  const auto a = PlaceOf(fromDir, from);
  const auto b = PlaceOf(toDir, to);
  const auto x = StatAt(fromDir, from, AT_SYMLINK_NOFOLLOW);
  const auto y = StatAt(toDir, to, AT_SYMLINK_NOFOLLOW);
  // Nothing below the root, or one file by two names: nothing moves.
  if ((!a && !b) || !x || (y && KeyOf(*x) == KeyOf(*y))) return real();
  const bool exchange = (flags & RENAME_EXCHANGE) != 0;
  // What the move replaces goes aside first, as a removal does.
  std::optional<Key> aside;
  bool folderAside = false;
  if (b && y && !exchange && (flags & RENAME_NOREPLACE) == 0) {
    const Key key = KeyOf(*y);
    if (S_ISDIR(y->st_mode) && S_ISDIR(x->st_mode)) {
      if (!Empty(toDir, to)) {
        errno = ENOTEMPTY;
        return -1;
      }
      if (!MoveAside(toDir, to, key)) return -1;
      aside = key;
      folderAside = true;
    } else if (!S_ISDIR(y->st_mode) && !S_ISDIR(x->st_mode) && y->st_nlink == 1 &&
               KeepAlive(toDir, to, key)) {
      aside = key;
    }
  }
  const int answer = real();
  if (answer != 0) {
    const int error = errno;
    if (folderAside) {
      ::renameat(R().shadow, Aside(*aside).c_str(), toDir, to);
    } else if (aside) {
      ::unlinkat(R().shadow, Aside(*aside).c_str(), 0);
    }
    errno = error;
    return answer;
  }
  std::vector<Change> changes;
  if (exchange) {
    if (a && y) changes.push_back({a->folder, a->name, KeyOf(*y)});
    if (b) changes.push_back({b->folder, b->name, KeyOf(*x)});
    if (a && !b) Adopt(fromDir, from);
  } else if (a) {
    changes.push_back({a->folder, a->name, std::nullopt});
  }
  if (!exchange && b) changes.push_back({b->folder, b->name, KeyOf(*x)});
  if (b && !a) Adopt(toDir, to);
  Note(std::move(changes), !exchange && a && b && a->folder != b->folder && !S_ISDIR(x->st_mode));
  return answer;
}

void Cut() {
  std::string why = R().broken;
  if (why.empty() && Strict()) {
    // What no sync made durable stands or not by the seed's choice, in the
    // order it was made.
    for (const NameChange& change : R().pending) {
      const bool kept =
          Durable(change) || Choose(kNameChange, change.order, 2) == 1 ||
          (!R().model.neither && change.movedFrom && R().applied.count(*change.movedFrom) != 0);
      if (kept) Apply(change);
    }
    R().pending.clear();
  }
  if (why.empty()) Restore(why);
  if (!why.empty()) {
    ::dprintf(2, "file_faults: the power cut could not put %s back: %s\n", R().root.c_str(),
              why.c_str());
    ::_exit(kCutFailed);
  }
  const char cut = 'c';
  [[maybe_unused]] const ssize_t told = ::write(R().told, &cut, 1);
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}

}  // namespace file_faults::cut

// What the extraction guard, the work folders and the holds share: listing
// and removing what lies in an open folder without following a link, and
// the text form of an MD5. For the files of this layer; not part of the
// engine's interface.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/MD5.h"

namespace _korva_vi::extract_support {

// The sorted names of an open folder's entries that `keep` takes; closes `fd`.
template <class Keep>
bool ListOpenFolder(int fd, Keep keep, std::vector<std::string>& names) {
  names.clear();
  if (fd < 0) return false;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return false;
  }
  while (const dirent* e = ::readdir(listing)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && keep(::dirfd(listing), e->d_name)) names.push_back(name);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return true;
}

// The same of the open folder `dir`, which stays open: it is read through a
// descriptor of its own, so `dir` keeps its place for other readers.
template <class Keep>
bool ListFolder(int dir, Keep keep, std::vector<std::string>& names) {
  return ListOpenFolder(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), keep, names);
}

constexpr auto kEveryEntry = [](int, const char*) { return true; };

// Links planted in a tree never lead deeper than this; archives cannot.
constexpr int kMaxDepth = 160;

// Removes `name` inside `dir` with everything below it, never following a
// link (a link, or whatever is no folder, is removed itself). The folder is
// opened before it is looked into, so one swapped for a link meanwhile is
// met as the link. Deeper than any archive reaches: refused. `synced`:
// each folder is synced once emptied, before its own name goes, so that
// no removal within it can come back after a power cut (its parent's sync
// is the caller's).
bool RemoveAt(int dir, const char* name, int depth, bool synced = false);
// Removes everything in the open folder `fd` (not closed) as RemoveAt does.
bool RemoveContents(int fd, int depth, bool synced = false);
// The lower-case hexadecimal MD5 that `context` has taken in.
std::string HexDigest(MD5_CTX& context);
// The last component of `path`.
std::string BaseName(const std::string& path);

}  // namespace _korva_vi::extract_support

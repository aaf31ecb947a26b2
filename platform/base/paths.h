// Where the program's files live, and the file operations every module uses.
//
// KORVA_HOME (default ${XDG_DATA_HOME:-$HOME/.local/share}/korva) is the root
// of the app's folders, the way an app container is on a phone; each test
// program gets its own. Writes go through writeFileAtomically, so a reader
// never sees half a file and a failed write never damages the old one.
// Nothing here resolves paths given by outside input: callers build paths
// from their own fixed names.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace korva {

using Data = std::vector<std::uint8_t>;

namespace paths {

// The root folder (not created).
std::filesystem::path home();
// Folders under the root, created on first use (owner-only, as every folder
// made here: what the app keeps there, such as positions waiting for upload,
// is no other local user's business).
std::filesystem::path documents();    // home/Documents
std::filesystem::path caches();       // home/Library/Caches
std::filesystem::path preferences();  // home/Library/Preferences
// The folder of the resources that ship with the program (home/Bundle), or a
// named resource bundle inside it (home/Bundle/<name>). Not created: it is
// filled by whoever installs the program's resources.
std::filesystem::path bundle(std::string_view name = {});

// Creates `dir` and every missing folder above it with mode 0700; folders
// that exist keep their modes. Ok when `dir` is a folder afterwards.
Result<void> createPrivateFolders(const std::filesystem::path& dir);

bool fileExists(const std::filesystem::path& path);
// Writes all of `bytes` to the open file `fd`, again after an interruption;
// false when a write fails (no room, a failing disk) or takes nothing (errno
// is then EIO). The one write loop of the tree: every writer of a whole
// buffer to a descriptor goes through it.
bool writeAll(int fd, std::string_view bytes);
// `count` letters or digits drawn at random: the varying part of the names
// the engine gives files and folders of its own. Any thread.
std::string randomLetters(std::size_t count);
// Whether `c` is one of the characters randomLetters draws from.
bool isRandomLetter(char c);
// Size in bytes of a regular file; nothing when it does not exist or is not
// a regular file.
std::optional<std::uint64_t> fileSize(const std::filesystem::path& path);

Result<Data> readFile(const std::filesystem::path& path);

// Writes `bytes` to a temporary file beside `path` (".<name>.korva-tmp-XXXXXX",
// a name only these writes make, created 0600 and locked while written),
// flushes it to disk, gives it `mode` and renames it over `path`, so the file
// has `mode` whatever the umask or the old file's mode. The folder must exist.
// On failure the old file is untouched and the temporary file removed.
// Temporaries of `path` left by a writer that died mid-write (plain files of
// this user named exactly so, no longer locked) are removed first; nothing
// else is touched, a person's "<name>.backup" beside it included.
Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                 mode_t mode = 0644);
inline Result<void> writeFileAtomically(const std::filesystem::path& path, const Data& bytes,
                                        mode_t mode = 0644) {
  return writeFileAtomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode);
}

// Marks a file or folder so that a backup of the home skips it: a user
// extended attribute ("user.korva.exclude-from-backup" = "1") on the item,
// or, on a file system without user attributes, a line with the item's
// absolute path in home/Library/BackupExclusions. An error when nothing
// exists at `path` or the mark cannot be stored.
Result<void> excludeFromBackup(const std::filesystem::path& path);
// Whether `path` carries that mark (by either means).
bool isExcludedFromBackup(const std::filesystem::path& path);

}  // namespace paths
}  // namespace korva

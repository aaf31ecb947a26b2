// Files written in place are written through one name only.
//
// A plain file with more than one name (a hard link: a snapshot of the home
// made with `cp -al`, a link someone planted) shares its content with every
// name: a write through one reaches all. The other names are not ours to
// change, so before such a file is written in place its name here is given
// a private copy of its own (detached), and the other names keep their
// content. A file replaced by a fresh file and a rename never needs this.
#pragma once

#include <string>
#include <string_view>

namespace korva::files {

// Gives the name `leaf` in the folder `dir` (a folder descriptor, or
// AT_FDCWD) a file of its own when the plain file open on `fd`, found at that
// name, has more names than this one: a fresh file with the same content
// (its data only: holes stay holes), made unnamed in the same folder where
// the file system allows it (as a partial copy, below, otherwise), synced
// and renamed over `leaf`; without `keepContent` (the caller is about to
// truncate it) the copy is left empty. The copy is never more readable than
// the file: it gets its owner, group, ACL, user attributes and mode, and
// where any of them cannot be given (another user's file, a group this user
// is not in) it is left readable by its owner alone, with a line. Returns
// the descriptor to go on with: `fd` itself when it has a single name (or is
// not a plain file), or a new read-write descriptor on the copy, at `fd`'s
// position, with `fd`'s O_APPEND; `fd` stays the caller's either way. -1
// with errno when the copy cannot be made (no room, `leaf` no longer naming
// the file open on `fd`, the file changing while copied): nothing at `leaf`
// changed then. `detached` tells whether a copy was made.
int detachSecondName(int dir, const char* leaf, int fd, bool keepContent = true,
                     bool* detached = nullptr);

// A file being made by a copy before it takes its name (a partial copy) is
// named as only the engine names one, ".korva-partial-copy-" and twelve
// letters or digits, and locked (flock) by its writer from its creation
// until it has its name or is gone; a start-up clean-up takes only those
// nobody holds. makePartialCopy makes one exclusively (read-write, 0600)
// in the open folder `folder`, locked: its descriptor, its name in `name`;
// -1 with errno when none can be made.
int makePartialCopy(int folder, std::string& name);
bool isPartialCopyName(std::string_view name);

// For tests: copies are made as on a file system without unnamed files
// (O_TMPFILE) while `noUnnamedFiles`; `copied` (null: none) is called with
// `context` once a copy holds its data, before it is synced and named.
void setDetachForTesting(bool noUnnamedFiles, void (*copied)(void*) = nullptr,
                         void* context = nullptr);

// The name of the SQLite layer that opens every file of a store (the
// database, its journal, its log and its shared index, whenever SQLite opens
// them) on SQLite's own rule for names: never through a link at the name;
// a store whose database has a second name is used as it is (its other
// name sees every change), one line logged, for nothing of a store that a
// connection, here or in another process, may have open is ever copied or
// renamed (that would split the store in two). A journal, log or shared
// index with a second name beside a database of one name is given a copy
// of its own as above (one line) only while the opening connection shuts
// every other one out of it by SQLite's own locks, else used as it is with
// a line. The layer never opens a file of a store on which this process may
// hold locks (closing any descriptor of a file drops them all). Registered
// with SQLite on first use over its default layer; null when it cannot be.
const char* sqliteVfs();

}  // namespace korva::files

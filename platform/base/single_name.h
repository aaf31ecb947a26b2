// Files written in place are written through one name only.
//
// A plain file with more than one name (a hard link: a snapshot of the home
// made with `cp -al`, a link someone planted) shares its content with every
// name: a write through one reaches all. The other names are not ours to
// change, so before such a file is written in place its name here is given
// a private copy of its own (detached), and the other names keep their
// content. A file replaced by a fresh file and a rename never needs this.
#pragma once

namespace korva::files {

// Gives the name `leaf` in the folder `dir` (a folder descriptor, or
// AT_FDCWD) a file of its own when the plain file open on `fd`, found at that
// name, has more names than this one: a fresh file with the same content and
// mode, made unnamed in the same folder where the file system allows it
// (under "<leaf>.detach-XXXXXX" otherwise, and only for the copy's
// duration), synced and renamed over `leaf`; without `keepContent` (the
// caller is about to truncate it) the copy is left empty. Returns the descriptor to go on
// with: `fd` itself when it has a single name (or is not a plain file), or a
// new read-write descriptor on the copy, at `fd`'s position, with `fd`'s
// O_APPEND; `fd` stays the caller's either way. -1 with errno when the copy
// cannot be made (no room, `leaf` no longer naming the file open on `fd`,
// the file changing while copied): nothing at `leaf` changed then.
// `detached` tells whether a copy was made.
int detachSecondName(int dir, const char* leaf, int fd, bool keepContent = true,
                     bool* detached = nullptr);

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

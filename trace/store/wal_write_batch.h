// A SQLite file system layer over the one that opens every file of a store
// under the engine's rule for names (platform/base/single_name.h), which
// itself wraps the system's default layer; this one hands each
// commit's writes to the write-ahead log to the kernel in one write.
//
// SQLite writes a log frame as two writes (its 24-byte header, then the page),
// so a commit of eight pages costs sixteen write calls; each goes through the
// file system's per-call work. Here the log's writes are gathered while they
// follow each other in the file and written out together:
// - when the page of a commit frame has been given (the frame whose header
//   carries the database size), before that write returns: a commit is in
//   the kernel when SQLite's commit returns, as without this layer, and a
//   failure to write it is reported to SQLite inside the commit;
// - before the log is read, synced, truncated, measured or closed, before
//   any file control, and before a write that does not follow on;
// - when more than 256 KiB has gathered (a large transaction).
// Every other file (the database itself) is the layer below's, untouched.
#pragma once

namespace tracesdk {

// The layer's name for sqlite3_open_v2, registered on first use; null when
// SQLite refused to register it (then open with the layer below). Any
// thread.
const char* walWriteBatchVfs();

}  // namespace tracesdk

// What every SQLite layer of ours shares: everything but opening a file is
// the layer below's business.
//
// A layer is registered once, from the first caller that asks for it, and
// lives for the process (SQLite keeps a pointer to it).
#pragma once

#include <sqlite3.h>

namespace korva::files {

// Fills `layer` as the layer `name` over `below`: its files take
// `ownBytes` of their own before the file of `below` (which follows them in
// the same memory), `open` opens them, and every other call goes to `below`
// as it is. Registers it (not as the default) and returns `name`, or null
// when SQLite refuses it.
const char* registerSqliteLayer(sqlite3_vfs& layer, sqlite3_vfs* below, const char* name,
                                int ownBytes,
                                int (*open)(sqlite3_vfs*, sqlite3_filename, sqlite3_file*, int,
                                            int*));

}  // namespace korva::files

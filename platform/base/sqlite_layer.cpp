/*
 * Builds a SQLite VFS that hands its calls other than opening to a base VFS and registers it under
 * a name. The base is kept in the layer's pAppData, from where each forwarding function fetches
 * it. They pass the base, not the layer, as the first argument, since the base's functions expect
 * their own object. Opening goes to the function the caller supplies.
 */
#include "platform/base/sqlite_layer.h"

namespace korva::files {
namespace {

sqlite3_vfs* below(sqlite3_vfs* layer) { return static_cast<sqlite3_vfs*>(layer->pAppData); }

int layerDelete(sqlite3_vfs* layer, const char* name, int syncDir) {
  return below(layer)->xDelete(below(layer), name, syncDir);
}
int layerAccess(sqlite3_vfs* layer, const char* name, int flags, int* out) {
  return below(layer)->xAccess(below(layer), name, flags, out);
}
int layerFullPathname(sqlite3_vfs* layer, const char* name, int size, char* out) {
  return below(layer)->xFullPathname(below(layer), name, size, out);
}
void* layerDlOpen(sqlite3_vfs* layer, const char* name) {
  return below(layer)->xDlOpen(below(layer), name);
}
void layerDlError(sqlite3_vfs* layer, int size, char* out) {
  below(layer)->xDlError(below(layer), size, out);
}
void (*layerDlSym(sqlite3_vfs* layer, void* handle, const char* symbol))(void) {
  return below(layer)->xDlSym(below(layer), handle, symbol);
}
void layerDlClose(sqlite3_vfs* layer, void* handle) {
  below(layer)->xDlClose(below(layer), handle);
}
int layerRandomness(sqlite3_vfs* layer, int size, char* out) {
  return below(layer)->xRandomness(below(layer), size, out);
}
int layerSleep(sqlite3_vfs* layer, int micros) {
  return below(layer)->xSleep(below(layer), micros);
}
int layerCurrentTime(sqlite3_vfs* layer, double* out) {
  return below(layer)->xCurrentTime(below(layer), out);
}
int layerGetLastError(sqlite3_vfs* layer, int size, char* out) {
  sqlite3_vfs* base = below(layer);
  // A base may leave this entry null, and then the answer is 0.
  return base->xGetLastError != nullptr ? base->xGetLastError(base, size, out) : 0;
}
int layerCurrentTimeInt64(sqlite3_vfs* layer, sqlite3_int64* out) {
  sqlite3_vfs* base = below(layer);
  // The entry exists only from version 2 on, so the version is checked before the pointer is read.
  if (base->iVersion >= 2 && base->xCurrentTimeInt64 != nullptr)
    return base->xCurrentTimeInt64(base, out);
  // Days become milliseconds: 2440587.5 days times 86400000 gives 210866760000000.
  double days = 0;
  const int rc = base->xCurrentTime(base, &days);
  *out = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

}  // namespace

const char* registerSqliteLayer(sqlite3_vfs& layer, sqlite3_vfs* base, const char* name,
                                int ownBytes,
                                int (*open)(sqlite3_vfs*, sqlite3_filename, sqlite3_file*, int,
                                            int*)) {
  layer = sqlite3_vfs{};
  // Version 2 makes SQLite use xCurrentTimeInt64 but not look for the system call entries of
  // version 3, which stay null here.
  layer.iVersion = 2;
  // SQLite allocates this many bytes per open file, so 16 own bytes over a base of 120 ask for
  // 136.
  layer.szOsFile = ownBytes + base->szOsFile;
  layer.mxPathname = base->mxPathname;
  layer.zName = name;
  layer.pAppData = base;
  layer.xOpen = open;
  layer.xDelete = layerDelete;
  layer.xAccess = layerAccess;
  layer.xFullPathname = layerFullPathname;
  layer.xDlOpen = layerDlOpen;
  layer.xDlError = layerDlError;
  layer.xDlSym = layerDlSym;
  layer.xDlClose = layerDlClose;
  layer.xRandomness = layerRandomness;
  layer.xSleep = layerSleep;
  layer.xCurrentTime = layerCurrentTime;
  layer.xGetLastError = layerGetLastError;
  layer.xCurrentTimeInt64 = layerCurrentTimeInt64;
  return sqlite3_vfs_register(&layer, 0) == SQLITE_OK ? name : nullptr;
}

}  // namespace korva::files

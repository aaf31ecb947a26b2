#include "trace/store/wal_write_batch.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/base/single_name.h"
#include "platform/base/sqlite_layer.h"

namespace tracesdk {
namespace {

// A log frame's header; its bytes 4..7 hold the database size in pages on a
// commit frame and zero on any other.
constexpr int kFrameHeader = 24;
// The default layer writes less than 128 KiB per call (it cuts a longer
// write short and reports a full disk).
constexpr std::size_t kMostPerWrite = 64 * 1024;
constexpr std::size_t kFlushAbove = 4 * kMostPerWrite;

sqlite3_vfs* g_base = nullptr;  // set once, before the layer is registered

// The log file as the layer keeps it. SQLite hands the layer raw memory of
// szOsFile bytes for it: the object is built there (placement new) and ended
// in close; the default layer's own file follows it in the same memory.
struct LogFile {
  sqlite3_file base{};  // first: SQLite sees this
  sqlite3_file* real = nullptr;
  std::vector<unsigned char> pending;  // bytes not yet written, from `start` on
  sqlite3_int64 start = 0;
  bool commitFrame = false;  // the last header written was a commit frame's
};

constexpr std::size_t kRealOffset = (sizeof(LogFile) + alignof(std::max_align_t) - 1) /
                                    alignof(std::max_align_t) * alignof(std::max_align_t);

LogFile& logFile(sqlite3_file* file) { return *reinterpret_cast<LogFile*>(file); }

int flush(LogFile& f) {
  int rc = SQLITE_OK;
  for (std::size_t done = 0; rc == SQLITE_OK && done < f.pending.size(); done += kMostPerWrite) {
    const std::size_t n = std::min(kMostPerWrite, f.pending.size() - done);
    rc = f.real->pMethods->xWrite(f.real, f.pending.data() + done, static_cast<int>(n),
                                  f.start + static_cast<sqlite3_int64>(done));
  }
  // Dropped either way: after a failure SQLite undoes the commit it belonged to.
  f.pending.clear();
  return rc;
}

int logClose(sqlite3_file* file) {
  LogFile& f = logFile(file);
  const int flushed = flush(f);
  const int closed = f.real->pMethods->xClose(f.real);
  f.~LogFile();
  return flushed != SQLITE_OK ? flushed : closed;
}

int logRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  LogFile& f = logFile(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f.real->pMethods->xRead(f.real, out, amount, offset);
}

int logWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  LogFile& f = logFile(file);
  if (!f.pending.empty() && offset != f.start + static_cast<sqlite3_int64>(f.pending.size())) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  }
  if (f.pending.empty()) f.start = offset;
  const auto* bytes = static_cast<const unsigned char*>(data);
  f.pending.insert(f.pending.end(), bytes, bytes + amount);
  if (amount == kFrameHeader) {
    f.commitFrame = (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
    return SQLITE_OK;
  }
  if (f.commitFrame || f.pending.size() > kFlushAbove) {
    f.commitFrame = false;
    return flush(f);
  }
  return SQLITE_OK;
}

int logTruncate(sqlite3_file* file, sqlite3_int64 size) {
  LogFile& f = logFile(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f.real->pMethods->xTruncate(f.real, size);
}

int logSync(sqlite3_file* file, int flags) {
  LogFile& f = logFile(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f.real->pMethods->xSync(f.real, flags);
}

int logFileSize(sqlite3_file* file, sqlite3_int64* size) {
  LogFile& f = logFile(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f.real->pMethods->xFileSize(f.real, size);
}

int logLock(sqlite3_file* file, int level) {
  return logFile(file).real->pMethods->xLock(logFile(file).real, level);
}

int logUnlock(sqlite3_file* file, int level) {
  return logFile(file).real->pMethods->xUnlock(logFile(file).real, level);
}

int logCheckReservedLock(sqlite3_file* file, int* out) {
  return logFile(file).real->pMethods->xCheckReservedLock(logFile(file).real, out);
}

int logFileControl(sqlite3_file* file, int op, void* arg) {
  LogFile& f = logFile(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f.real->pMethods->xFileControl(f.real, op, arg);
}

int logSectorSize(sqlite3_file* file) {
  return logFile(file).real->pMethods->xSectorSize(logFile(file).real);
}

int logDeviceCharacteristics(sqlite3_file* file) {
  return logFile(file).real->pMethods->xDeviceCharacteristics(logFile(file).real);
}

// Version 1: the log is never memory-mapped and has no shared index of its own.
const sqlite3_io_methods kLogMethods = {1,
                                        logClose,
                                        logRead,
                                        logWrite,
                                        logTruncate,
                                        logSync,
                                        logFileSize,
                                        logLock,
                                        logUnlock,
                                        logCheckReservedLock,
                                        logFileControl,
                                        logSectorSize,
                                        logDeviceCharacteristics,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};

int layerOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  if ((flags & SQLITE_OPEN_WAL) == 0) {
    // Any other file is the default layer's own, in memory sized for it.
    return g_base->xOpen(g_base, name, file, flags, outFlags);
  }
  auto* f = new (file) LogFile();
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  const int rc = g_base->xOpen(g_base, name, f->real, flags, outFlags);
  if (rc != SQLITE_OK) {
    // SQLite closes a file only when its methods are set.
    if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
    f->~LogFile();
    file->pMethods = nullptr;
    return rc;
  }
  file->pMethods = &kLogMethods;
  return SQLITE_OK;
}

}  // namespace

const char* walWriteBatchVfs() {
  static const char* name = []() -> const char* {
    if (sqlite3_initialize() != SQLITE_OK) return nullptr;
    // Over the layer that opens every file of a store under SQLite's rule
    // for names (platform/base/single_name.h).
    const char* below = korva::files::sqliteVfs();
    g_base = below != nullptr ? sqlite3_vfs_find(below) : nullptr;
    if (g_base == nullptr) return nullptr;
    // Lives for the process: SQLite keeps a pointer to it once registered.
    static sqlite3_vfs layer{};
    return korva::files::registerSqliteLayer(layer, g_base, "korva-wal-write-batch",
                                             static_cast<int>(kRealOffset), layerOpen);
  }();
  return name;
}

}  // namespace tracesdk

/*
 * Stores byte values under string keys in one of two back ends, a CGridDataCache with index and
 * data files or an SQLite table fronted by an optional memory cache. The kind is fixed when the
 * factory creates the object, and a successful Open decides which of the three back-end pointers
 * are set; the other methods branch on those pointers. Each key first passes through
 * DataStorageUid, so both back ends see short keys. Typed overloads reduce to the raw-bytes SetKey
 * and GetKey. Writes raise the shared counter m_nPending, and a later read, Flush or Close saves
 * them and resets it. No lock is taken here around the pointers or the counter.
 */
#include "engine/system/storage/CVDataStorage.h"

#include <cstring>
#include <new>
#include <vector>

#include "engine/base/CVMem.h"
#include "engine/base/MD5.h"
#include "engine/system/CVFile.h"
#include "engine/system/storage/CGridDataCache.h"
#include "engine/system/storage/CVDatabase.h"

namespace _korva_framework {

using _korva_vi::CVDatabase;
using _korva_vi::CVFile;
using _korva_vi::CVMem;
using _korva_vi::CVResultSet;
using _korva_vi::CVStatement;

namespace {

// Upper bound for both capacities: Open refuses a larger value and reads a negative one as this
// maximum.
constexpr int kMaxCapacity = 20480;
// Number of counted changes after which the next GetKey that reaches the file cache or the
// database, and finds its value, also saves them.
constexpr int kCommitAfter = 5;

bool HasUnit(const CVStringArray& keys, const CVString& key) {
  for (int i = 0; i < keys.GetSize(); ++i) {
    if (keys[i].GetLength() == key.GetLength() && keys[i].Compare(key) == 0) return true;
  }
  return false;
}

// A name that passed IsSafeIdentifier, quoted so that SQL keywords serve too.
CVString Quoted(const CVString& name) { return CVString("\"") + name + "\""; }

}  // namespace

// Maps a key to one that fits a cache slot. Up to 31 units pass unchanged; from 32 on, the key is
// replaced by its MD5 digest, so the original text cannot be recovered and key listings return the
// digest form. An empty result means an empty key or a failed allocation, and SetKey, GetKey and
// IsExist give up on it.
CVString DataStorageUid(const CVString& key) {
  const int n = key.GetLength();
  if (n < kGridKeyUnits) return key;
  unsigned char* bytes = static_cast<unsigned char*>(
      CVMem::Allocate(static_cast<unsigned>(n) * 2, __FILE__, __LINE__));
  if (bytes == nullptr) return CVString();
  // The units are laid out low byte first by hand, so the digest of a key does not depend on the
  // machine's byte order.
  for (int i = 0; i < n; ++i) {
    bytes[2 * i] = static_cast<unsigned char>(key.GetAt(i) & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(key.GetAt(i) >> 8);
  }
  unsigned char hex[33] = {};
  _korva_vi::MD5::MD5Check(hex, bytes, static_cast<unsigned>(n) * 2);
  CVMem::Deallocate(bytes);
  // The 32 hex digits are packed two to a unit, first digit in the low byte: the digits "4a"
  // (0x34, 0x61) become the unit 0x6134. That gives 16 units, well under the 31 allowed, and the
  // 17th stays zero as terminator.
  unsigned short units[17] = {};
  for (int i = 0; i < 16; ++i)
    units[i] = static_cast<unsigned short>(hex[2 * i] | (hex[2 * i + 1] << 8));
  return CVString(units);
}

// ---------------------------------------------------------------- component

VHRESULT IVDataStorageFactory::CreateInstance(const CVString& iid, void** out) {
  if (out == nullptr) return V_E_NOINTERFACE;
  const char* kind = nullptr;
  if (iid == CVString(kDataStorageFileId))
    kind = "file";
  else if (iid == CVString(kDataStorageSqliteId))
    kind = "sqlite";
  if (kind == nullptr) return V_E_NOINTERFACE;
  CVDataStorage* storage = _korva_vi::VNew<CVDataStorage>(1, __FILE__, __LINE__);
  if (storage == nullptr) return V_E_NOINTERFACE;
  // The kind must be set before the object is handed out, because Open refuses a store whose kind
  // is empty.
  storage->Instance(kind);
  const VHRESULT rc = storage->QueryInterface(iid, out);
  if (rc != V_S_OK) {
    // A failed QueryInterface has added no reference, so the object is destroyed directly rather
    // than through Release.
    _korva_vi::VDelete(storage);
    *out = nullptr;
  }
  return rc;
}

CVDataStorage::~CVDataStorage() { Close(); }

int CVDataStorage::Instance(const CVString& kind) {
  if (kind != CVString("file") && kind != CVString("sqlite")) return 0;
  m_strKind = kind;
  return 1;
}

// Either id is accepted whatever the kind of this object, and both yield the same interface
// pointer. The kind comes from Instance alone.
VHRESULT CVDataStorage::QueryInterface(const CVString& iid, void** out) {
  if (out == nullptr ||
      (iid != CVString(kDataStorageFileId) && iid != CVString(kDataStorageSqliteId))) {
    return V_E_NOINTERFACE;
  }
  // This reference belongs to the caller, who gives it back with Release.
  AddRef();
  *out = static_cast<IVDataStorageInterface*>(this);
  return V_S_OK;
}

int CVDataStorage::AddRef() { return ++m_nRef; }

int CVDataStorage::Release() {
  if (--m_nRef > 0) return m_nRef;
  // The destructor calls Close again; that second call finds null pointers and does nothing.
  Close();
  _korva_vi::VDelete(this);
  return 0;
}

bool CVDataStorage::IsFile() const { return m_strKind == CVString("file"); }

// ---------------------------------------------------------------- open/close

int CVDataStorage::Open(const CVString& folder, const CVString& name, const CVString& policy,
                        int memCapacity, int fileCapacity, int byteLimit) {
  return Open(folder, name, name, policy, memCapacity, fileCapacity, byteLimit);
}

// Reopens with the arguments kept from the last Open. The limits are kept as they were passed, so
// a negative one is resolved to its maximum again.
int CVDataStorage::Open() {
  const CVString folder = m_strFolder;
  const CVString name = m_strName;
  const CVString policy = m_strPolicy;
  return Open(folder, name, policy, m_nMemCapacity, m_nFileCapacity, m_nByteLimit);
}

int CVDataStorage::Open(const CVString& folder, const CVString& name, const CVString& table,
                        const CVString& policy, int memCapacity, int fileCapacity, int byteLimit) {
  const CVString tableName = table;  // the arguments may be this object's own fields
  m_strFolder = folder;
  m_strName = name;
  m_strPolicy = policy;
  m_nMemCapacity = memCapacity;
  m_nFileCapacity = fileCapacity;
  m_nByteLimit = byteLimit;
  // A store that is still open is closed first, which commits its pending changes. Close leaves
  // the fields set above alone.
  Close();
  // Emptied before the checks, so an Open they refuse does not leave the previous store's path
  // behind for Delete to act on.
  m_strPath.Empty();
  m_strTable.Empty();
  if (policy != CVString("fifo") || m_strKind.IsEmpty()) return 0;
  if (memCapacity > kMaxCapacity || fileCapacity > kMaxCapacity) return 0;
  if (memCapacity < 0) memCapacity = kMaxCapacity;
  if (fileCapacity < 0) fileCapacity = kMaxCapacity;
  if (byteLimit < 0) byteLimit = 0x7FFFFFFF;
  // Without a folder, a name, a file capacity or a byte limit, the store lives in memory only. It
  // then needs a positive memory capacity, or it could hold nothing.
  const bool files = !folder.IsEmpty() && !name.IsEmpty() && fileCapacity != 0 && byteLimit != 0;
  if (files && !CVFile::IsDirectoryExist(folder) && !CVFile::CreateDirectory(folder)) return 0;
  if (!files && memCapacity <= 0) return 0;
  CVString base = folder;
  // Reading the last unit is valid because files implies a folder that is not empty. Folder
  // "/data/tiles" and name "map" give "/data/tiles/map", to which the file kind adds ".idx" and
  // ".dat" and the SQLite kind ".sdb".
  if (files && base.GetAt(base.GetLength() - 1) != '/') base += "/";

  if (IsFile()) {
    m_pFileCache = new (std::nothrow) CGridDataCache;
    int ok = m_pFileCache != nullptr;
    if (ok && files) {
      m_strPath = base + name;
      ok = m_pFileCache->InitGridDataCache(m_strPath + ".idx", m_strPath + ".dat", memCapacity,
                                           fileCapacity, byteLimit);
    } else if (ok) {
      ok = m_pFileCache->InitGridDataCache(CVString(), CVString(), memCapacity, 0, 0);
    }
    if (!ok) Close();
    return ok ? 1 : 0;
  }

  // With files in use a memory capacity of 0 is allowed: the SQLite store then runs without a
  // memory cache, and the other methods test m_pMemCache for null.
  if (memCapacity > 0) {
    m_pMemCache = new (std::nothrow) CGridDataCache;
    if (m_pMemCache == nullptr ||
        !m_pMemCache->InitGridDataCache(CVString(), CVString(), memCapacity, 0, 0)) {
      Close();
      return 0;
    }
  }
  // A memory-only SQLite store is complete here. Its m_pDatabase stays null, which later calls
  // take to mean that there is no table to consult.
  if (!files) return 1;
  // The table name becomes part of the SQL text, since SQLite cannot bind an identifier as a
  // parameter. It is therefore checked before the database is opened or a statement is built from
  // it.
  if (!_korva_vi::IsSafeIdentifier(tableName)) {
    Close();
    return 0;
  }
  m_strPath = base + name + ".sdb";
  m_strTable = tableName;
  m_pDatabase = new (std::nothrow) CVDatabase;
  if (m_pDatabase == nullptr || m_pDatabase->Open(m_strPath) != 0) {
    Close();
    return 0;
  }
  if (!m_pDatabase->IsTableExists(m_strTable) && !CreateTable()) {
    Close();
    return 0;
  }
  // Begun once the table exists, so that later inserts, updates and deletes gather in a
  // transaction instead of each being committed alone.
  m_pDatabase->TransactionBegin();
  return 1;
}

int CVDataStorage::CreateTable() {
  const char* steps[3] = {"PRAGMA auto_vacuum = 1;", nullptr, nullptr};
  const CVString create = CVString("CREATE TABLE ") + Quoted(m_strTable) +
                          " ( id INTEGER PRIMARY KEY AUTOINCREMENT,key varchar(64), value blob )";
  const CVString index = CVString("CREATE INDEX ") + Quoted(m_strTable + "_idx_key") + " ON " +
                         Quoted(m_strTable) + "( key )";
  const CVString* texts[3] = {nullptr, &create, &index};
  for (int i = 0; i < 3; ++i) {
    CVStatement statement;
    const CVString sql = steps[i] != nullptr ? CVString(steps[i]) : *texts[i];
    if (m_pDatabase->CompileStatement(sql, statement) != 0 || !statement.ExecUpdate()) return 0;
  }
  return 1;
}

// Can be called repeatedly and on a half-opened store: each back end is handled only if its
// pointer is set, and the pointer is nulled afterwards. Open relies on this to undo its failures.
int CVDataStorage::Close() {
  if (m_pFileCache != nullptr) {
    m_pFileCache->UnInitGridDataCache();
    delete m_pFileCache;
    m_pFileCache = nullptr;
    m_nPending = 0;
  }
  if (m_pDatabase != nullptr) {
    // SQLite rolls back a transaction still open when its connection closes, so pending changes
    // are committed first.
    if (m_nPending > 0) {
      m_nPending = 0;
      m_pDatabase->TransactionCommit();
    }
    m_pDatabase->Close();
    delete m_pDatabase;
    m_pDatabase = nullptr;
  }
  if (m_pMemCache != nullptr) {
    m_pMemCache->UnInitGridDataCache();
    delete m_pMemCache;
    m_pMemCache = nullptr;
  }
  return 1;
}

// ---------------------------------------------------------------- values

int CVDataStorage::SetKey(const CVString& key, const void* data, int length) {
  // Empty values are refused, so a stored value has at least one byte.
  if (key.IsEmpty() || data == nullptr || length < 1) return 0;
  const CVString uid = DataStorageUid(key);
  if (uid.IsEmpty()) return 0;
  if (m_pFileCache != nullptr) {
    const int rc = m_pFileCache->AddToGridDataCache(uid, data, length, 1);
    // Counted whether or not the cache accepted the value; the database branch below counts
    // successful inserts only.
    ++m_nPending;
    return rc;
  }
  // Success means that at least one of the memory cache and the database took the value.
  int stored = 0;
  if (m_pMemCache != nullptr && m_pMemCache->AddToGridDataCache(uid, data, length, 0)) stored = 1;
  if (m_pDatabase != nullptr) {
    CVStatement insert;
    if (m_pDatabase->CompileStatement(
            CVString("INSERT INTO ") + Quoted(m_strTable) + " ( key, value )VALUES( ?, ? )",
            insert) == 0) {
      // Parameters are bound from 1, whereas the columns of a result set are read from 0.
      insert.Bind(1, uid);
      insert.Bind(2, data, length);
      if (insert.ExecUpdate()) {
        ++m_nPending;
        stored = 1;
      }
    }
  }
  return stored;
}

// On success the caller owns the block and frees it with CVMem::Deallocate. On failure data and
// length keep their old values.
int CVDataStorage::GetKey(const CVString& key, void*& data, int& length) {
  if (key.IsEmpty()) return 0;
  const CVString uid = DataStorageUid(key);
  if (uid.IsEmpty()) return 0;
  if (m_pFileCache != nullptr) {
    int n = 0;
    unsigned char* block = m_pFileCache->AskForGridDataCache(uid, n);
    if (block == nullptr) return 0;
    // Saving is driven by reads: after five counted changes the next successful GetKey flushes. A
    // miss has already returned above and leaves the counter as it is.
    if (m_nPending >= kCommitAfter) {
      m_pFileCache->Flush();
      m_nPending = 0;
    }
    data = block;
    length = n;
    return 1;
  }
  // A memory hit returns before the commit check further down, so pending database changes stay
  // pending.
  if (m_pMemCache != nullptr) {
    int n = 0;
    if (unsigned char* block = m_pMemCache->AskForGridDataCache(uid, n)) {
      data = block;
      length = n;
      return 1;
    }
  }
  if (m_pDatabase == nullptr) return 0;
  CVStatement query;
  if (m_pDatabase->CompileStatement(
          CVString("SELECT value FROM ") + Quoted(m_strTable) + " WHERE key = ? ORDER BY id",
          query) != 0) {
    return 0;
  }
  query.Bind(1, uid);
  CVResultSet rows;
  // Only the first row is read, so if a key has several rows, the one with the lowest id answers.
  if (query.ExecQuery(rows) != 0 || !rows.Next()) return 0;
  int n = 0;
  // The first call passes no buffer and only learns the size. The second fills a block of exactly
  // that size, and any other copied length counts as a failure.
  rows.GetBlobValue(0, nullptr, n);
  if (n < 1) return 0;
  void* block = CVMem::Allocate(static_cast<unsigned>(n), __FILE__, __LINE__);
  if (block == nullptr) return 0;
  int copied = n;
  if (!rows.GetBlobValue(0, block, copied) || copied != n) {
    CVMem::Deallocate(block);
    return 0;
  }
  // The value is already in its own block, so the result set can be closed before the commit.
  rows.Close();
  if (m_nPending >= kCommitAfter) {
    m_nPending = 0;
    m_pDatabase->TransactionCommit();
  }
  data = block;
  length = n;
  return 1;
}

// Stores the bytes of the variable as they lie in memory, without recording the type. The reader
// has to ask for the same type, and the width of unsigned long differs between platforms (4 or 8
// bytes).
template <class T>
int CVDataStorage::SetTyped(const CVString& key, T value) {
  return SetKey(key, &value, static_cast<int>(sizeof(T)));
}

// A block shorter than the type was not written by it: the missing bytes read
// as zero rather than from beyond the block.
template <class T>
int CVDataStorage::GetTyped(const CVString& key, T& value) {
  void* data = nullptr;
  int length = 0;
  if (!GetKey(key, data, length)) return 0;
  // A 2-byte value 7 read as a 4-byte int on a little-endian machine gives 07 00 00 00, which is
  // 7. Of a longer block only the first sizeof(T) bytes count.
  unsigned char bytes[sizeof(T)] = {};
  std::memcpy(bytes, data,
              length < static_cast<int>(sizeof(T)) ? static_cast<std::size_t>(length) : sizeof(T));
  std::memcpy(&value, bytes, sizeof(T));
  CVMem::Deallocate(data);
  return 1;
}

int CVDataStorage::SetKey(const CVString& key, int value) { return SetTyped(key, value); }
int CVDataStorage::SetKey(const CVString& key, unsigned int value) { return SetTyped(key, value); }
int CVDataStorage::SetKey(const CVString& key, unsigned long value) { return SetTyped(key, value); }
int CVDataStorage::SetKey(const CVString& key, unsigned short value) {
  return SetTyped(key, value);
}
int CVDataStorage::SetKey(const CVString& key, float value) { return SetTyped(key, value); }
int CVDataStorage::SetKey(const CVString& key, double value) { return SetTyped(key, value); }
// The terminator is not stored; the matching GetKey supplies one. An empty string has length 0, so
// it is refused and nothing is stored.
int CVDataStorage::SetKey(const CVString& key, const CVString& value) {
  return SetKey(key, static_cast<const unsigned short*>(value), value.GetLength() * 2);
}

int CVDataStorage::GetKey(const CVString& key, int& value) { return GetTyped(key, value); }
int CVDataStorage::GetKey(const CVString& key, unsigned int& value) { return GetTyped(key, value); }
int CVDataStorage::GetKey(const CVString& key, unsigned short& value) {
  return GetTyped(key, value);
}
int CVDataStorage::GetKey(const CVString& key, unsigned long& value) {
  return GetTyped(key, value);
}
int CVDataStorage::GetKey(const CVString& key, float& value) { return GetTyped(key, value); }
int CVDataStorage::GetKey(const CVString& key, double& value) { return GetTyped(key, value); }
int CVDataStorage::GetKey(const CVString& key, CVString& value) {
  void* data = nullptr;
  int length = 0;
  if (!GetKey(key, data, length)) return 0;
  // Values are raw bytes and may have any length: read whole units from the
  // stored bytes only, an odd last byte becoming a unit with a zero high byte,
  // and stop at the first zero unit.
  const std::size_t count = (static_cast<std::size_t>(length) + 1) / 2;
  // The extra unit is the terminator that the assignment to value needs. A block of 5 bytes gives
  // count 3 and 4 units, the last of them zero.
  std::vector<unsigned short> units(count + 1, 0);
  std::memcpy(units.data(), data, static_cast<std::size_t>(length));
  CVMem::Deallocate(data);
  value = units.data();
  return 1;
}

// ---------------------------------------------------------------- keys

int CVDataStorage::IsExist(const CVString& key) {
  if (key.IsEmpty()) return 0;
  const CVString uid = DataStorageUid(key);
  if (uid.IsEmpty()) return 0;
  if (m_pFileCache != nullptr) return m_pFileCache->IsExistGridDataCache(uid);
  if (m_pMemCache != nullptr && m_pMemCache->IsExistGridDataCache(uid)) return 1;
  if (m_pDatabase == nullptr) return 0;
  CVStatement query;
  if (m_pDatabase->CompileStatement(
          CVString("SELECT key FROM ") + Quoted(m_strTable) + " WHERE key = ? ", query) != 0) {
    return 0;
  }
  query.Bind(1, uid);
  CVResultSet rows;
  return query.ExecQuery(rows) == 0 ? 1 : 0;
}

// Here name is a column of the table, not a key: it goes to the database's column check without
// passing through DataStorageUid.
int CVDataStorage::IsRowExist(const CVString& name) {
  if (name.IsEmpty() || m_pDatabase == nullptr) return 0;
  return m_pDatabase->IsColExists(m_strTable, name);
}

int CVDataStorage::Remove(const CVString& key) {
  // This also turns away an empty key, since IsExist answers 0 for it.
  if (!IsExist(key)) return 0;
  const CVString uid = DataStorageUid(key);
  if (m_pFileCache != nullptr) {
    m_pFileCache->RemoveAtGridData(uid, 1);
    ++m_nPending;
    return 1;
  }
  // The key is taken out of both places; otherwise a copy left in the memory cache would go on
  // answering GetKey.
  int removed = 0;
  if (m_pMemCache != nullptr && m_pMemCache->RemoveAtGridData(uid, 0)) removed = 1;
  if (m_pDatabase != nullptr) {
    CVStatement erase;
    if (m_pDatabase->CompileStatement(
            CVString("DELETE FROM ") + Quoted(m_strTable) + " WHERE key = ? ", erase) == 0) {
      erase.Bind(1, uid);
      if (erase.ExecUpdate()) {
        ++m_nPending;
        removed = 1;
      }
    }
  }
  return removed;
}

// The two kinds differ for an unknown key: the file store adds it, while the SQLite store only
// updates existing rows. A memory-only SQLite store returns 0.
int CVDataStorage::Modify(const CVString& key, const void* data, int length) {
  if (key.IsEmpty() || data == nullptr || length < 1) return 0;
  if (m_pFileCache != nullptr) {
    // The file cache does not write a value whose key it already holds, so the old one must go
    // first. Modifying an existing key raises the counter by three (Remove, the line below and
    // SetKey), so two such calls already reach kCommitAfter.
    Remove(key);
    ++m_nPending;
    return SetKey(key, data, length);
  }
  if (m_pDatabase == nullptr) return 0;
  const CVString uid = DataStorageUid(key);
  CVStatement update;
  if (m_pDatabase->CompileStatement(
          CVString("UPDATE ") + Quoted(m_strTable) + " SET value = ? WHERE key = ? ", update) !=
      0) {
    return 0;
  }
  // The value comes first and the key second, the reverse of the INSERT in SetKey, following the
  // order of the placeholders in the text.
  update.Bind(1, data, length);
  update.Bind(2, uid);
  if (!update.ExecUpdate()) return 0;
  ++m_nPending;
  // Only a key the memory cache held is replaced there: a key that is not
  // stored must not appear through the cache.
  if (m_pMemCache != nullptr && m_pMemCache->RemoveAtGridData(uid, 0)) {
    m_pMemCache->AddToGridDataCache(uid, data, length, 0);
  }
  return 1;
}

// Appends the keys found to the array and returns how many it read. The sql argument is appended
// to the statement as it stands, so it has to be fixed text. With a limit of 0 or more it must
// contain two placeholders, limit before offset; a negative limit means that there are none to
// bind.
int CVDataStorage::ListKeys(CVStringArray& keys, const char* sql, int limit, int offset) {
  if (m_pDatabase == nullptr) return 0;
  CVStatement query;
  if (m_pDatabase->CompileStatement(CVString("SELECT key FROM ") + Quoted(m_strTable) + sql,
                                    query) != 0)
    return 0;
  if (limit >= 0) {
    query.Bind(1, limit);
    query.Bind(2, offset);
  }
  CVResultSet rows;
  if (query.ExecQuery(rows) != 0) return 0;
  int read = 0;
  while (rows.Next()) {
    CVString uid;
    rows.GetStringValue(0, uid);
    keys.Add(uid);
    ++read;
  }
  return read;
}

int CVDataStorage::GetAll(CVStringArray& keys) {
  // The array must arrive empty; a filled one is refused untouched.
  if (keys.GetSize() != 0) return 0;
  if (m_pFileCache != nullptr) return m_pFileCache->GetGridKey(keys);
  ListKeys(keys, "", -1, 0);
  if (m_pMemCache != nullptr) {
    CVStringArray cached;
    m_pMemCache->GetGridKey(cached);
    // Adds the keys that only the memory cache holds. HasUnit scans the whole list for each cached
    // key, so the cost grows with the product of both counts.
    for (int i = 0; i < cached.GetSize(); ++i) {
      if (!HasUnit(keys, cached[i])) keys.Add(cached[i]);
    }
  }
  return keys.GetSize() > 0 ? 1 : 0;
}

int CVDataStorage::GetAllByAsc(CVStringArray& keys, int offset, int count) {
  if (offset < 0 || count < 0) return 0;
  if (m_pFileCache == nullptr)
    return ListKeys(keys, " order by id asc LIMIT ? OFFSET ? ", count, offset);
  CVStringArray all;
  m_pFileCache->GetGridKey(all);
  const int n = all.GetSize();
  if (offset >= n) return 0;
  // Walks the cache's list from its end, the reverse of GetAllByDsc. With 10 keys, offset 2 and
  // count 3 this adds entries 7, 6 and 5, where GetAllByDsc adds 2, 3 and 4.
  for (int i = n - offset - 1, added = 0; i >= 0 && added < count; --i, ++added) keys.Add(all[i]);
  return keys.GetSize();
}

int CVDataStorage::GetAllByDsc(CVStringArray& keys, int offset, int count) {
  if (offset < 0 || count < 0) return 0;
  if (m_pFileCache == nullptr)
    return ListKeys(keys, " order by id desc LIMIT ? OFFSET ? ", count, offset);
  CVStringArray all;
  m_pFileCache->GetGridKey(all);
  for (int i = offset; i < all.GetSize() && i < offset + count; ++i) keys.Add(all[i]);
  return keys.GetSize();
}

int CVDataStorage::GetCount() {
  if (m_pFileCache != nullptr) {
    CVStringArray all;
    m_pFileCache->GetGridKey(all);
    return all.GetSize();
  }
  // Counts table rows only; keys held in the memory cache alone are not included, and a
  // memory-only SQLite store reports 0.
  if (m_pDatabase == nullptr) return 0;
  CVStatement query;
  if (m_pDatabase->CompileStatement(CVString("SELECT count(*) FROM ") + Quoted(m_strTable),
                                    query) != 0)
    return 0;
  CVResultSet rows;
  if (query.ExecQuery(rows) != 0 || !rows.Next()) return 0;
  return rows.GetIntValue(0);
}

int CVDataStorage::GetLength() {
  if (m_pFileCache != nullptr) return static_cast<int>(m_pFileCache->GetGridSize());
  if (m_pDatabase == nullptr) return 0;
  CVFile file;
  // The SQLite kind reports the size of the whole database file, not the sum of the values.
  // Uncommitted changes may not have reached it yet.
  if (!file.Open(m_strPath, _korva_vi::VFILE_MODE_READ)) return 0;
  return static_cast<int>(file.GetLength());
}

// ---------------------------------------------------------------- whole store

int CVDataStorage::DropTable() {
  // Needs an open database, which both callers check. SQLite drops a table's indexes along with
  // it, so the second statement normally finds nothing and its result is ignored.
  CVStatement drop;
  int dropped = 0;
  if (m_pDatabase->CompileStatement(CVString("DROP TABLE IF EXISTS ") + Quoted(m_strTable), drop) ==
      0) {
    dropped = drop.ExecUpdate();
  }
  CVStatement dropIndex;
  if (m_pDatabase->CompileStatement(
          CVString("DROP INDEX IF EXISTS ") + Quoted(m_strTable + "_idx_key"), dropIndex) == 0) {
    dropIndex.ExecUpdate();
  }
  // Whatever was pending concerned the dropped table, and the commit below ends that transaction
  // together with the drop.
  m_nPending = 0;
  m_pDatabase->TransactionCommit();
  return dropped;
}

int CVDataStorage::Clear() {
  if (m_pFileCache != nullptr) {
    m_nPending = 0;
    return m_pFileCache->CleanGridData();
  }
  int cleared = m_pMemCache != nullptr && m_pMemCache->CleanGridData() ? 1 : 0;
  if (m_pDatabase == nullptr) return cleared;
  if (DropTable()) cleared = 1;
  // Without its table the store could not serve any further call, so a failure here closes it
  // completely.
  if (!CreateTable()) {
    Close();
    return 0;
  }
  // DropTable committed the previous transaction, so a new one is begun for the writes that
  // follow, as in Open.
  m_pDatabase->TransactionBegin();
  return cleared;
}

// The file kind removes both of its files, even on a closed store, because Close leaves m_strPath
// in place. The SQLite kind drops the table and its index but keeps the ".sdb" file.
int CVDataStorage::Delete() {
  if (IsFile()) {
    if (m_pFileCache != nullptr) {
      // The cache is shut down before its files are removed, so it no longer works on them.
      m_pFileCache->UnInitGridDataCache();
      delete m_pFileCache;
      m_pFileCache = nullptr;
    }
    m_nPending = 0;
    if (m_strPath.IsEmpty()) return 0;
    const CVString idx = m_strPath + ".idx";
    const CVString dat = m_strPath + ".dat";
    // Both removals run before the results are combined, so a failure on the index file does not
    // leave the data file untried.
    const int a = CVFile::Remove(idx);
    const int b = CVFile::Remove(dat);
    return a && b ? 1 : 0;
  }
  int deleted = m_pMemCache != nullptr && m_pMemCache->CleanGridData() ? 1 : 0;
  if (m_pDatabase != nullptr && DropTable()) deleted = 1;
  return deleted;
}

int CVDataStorage::Flush() {
  if (m_pFileCache != nullptr) {
    m_nPending = 0;
    m_pFileCache->Flush();
    return 1;
  }
  if (m_pDatabase == nullptr) return 0;
  // Starting again from zero makes GetKey wait for five new changes before it saves again.
  m_nPending = 0;
  m_pDatabase->TransactionCommit();
  return 1;
}

}  // namespace _korva_framework

// The engine's key/value store component: text keys to byte values, kept in
// an SQLite table (optionally fronted by a memory cache) or in the grid data
// caches (memory over ".idx"/".dat" files). Keys longer than 31 units are
// stored under an MD5-derived 16-unit id. Table names reach SQL text only
// after they pass IsSafeIdentifier; keys and values are always bound. Values
// carry no type tag: read a value back with the GetKey of the type that wrote
// it. The store takes no lock of its own: each user serialises its calls.
#pragma once

#include "engine/base/CVArray.h"
#include "engine/base/CVString.h"
#include "engine/system/IVInterface.h"

namespace _korva_vi {
class CVDatabase;
}

namespace _korva_framework {

class CGridDataCache;

using CVStringArray = _korva_vi::CVArray<CVString>;

constexpr const char* kDataStorageName = "korva_base_datastorage_sqlite_0";
constexpr const char* kDataStorageSqliteId = "korva_base_datastorage_sqlite_engine";
constexpr const char* kDataStorageFileId = "korva_base_datastorage_file_engine";

class IVDataStorageInterface : public IVInterface {
 public:
  virtual int Open(const CVString& folder, const CVString& name, const CVString& policy,
                   int memCapacity, int fileCapacity, int byteLimit) = 0;
  virtual int Open(const CVString& folder, const CVString& name, const CVString& table,
                   const CVString& policy, int memCapacity, int fileCapacity, int byteLimit) = 0;
  virtual int Close() = 0;
  virtual int Open() = 0;
  virtual int SetKey(const CVString& key, int value) = 0;
  virtual int SetKey(const CVString& key, unsigned int value) = 0;
  virtual int SetKey(const CVString& key, unsigned long value) = 0;
  virtual int SetKey(const CVString& key, const CVString& value) = 0;
  virtual int SetKey(const CVString& key, unsigned short value) = 0;
  virtual int SetKey(const CVString& key, float value) = 0;
  virtual int SetKey(const CVString& key, double value) = 0;
  virtual int SetKey(const CVString& key, const void* data, int length) = 0;
  virtual int GetKey(const CVString& key, int& value) = 0;
  virtual int GetKey(const CVString& key, unsigned int& value) = 0;
  virtual int GetKey(const CVString& key, CVString& value) = 0;
  virtual int GetKey(const CVString& key, unsigned short& value) = 0;
  virtual int GetKey(const CVString& key, unsigned long& value) = 0;
  virtual int GetKey(const CVString& key, float& value) = 0;
  virtual int GetKey(const CVString& key, double& value) = 0;
  // `data` becomes a CVMem block the caller frees with CVMem::Deallocate.
  virtual int GetKey(const CVString& key, void*& data, int& length) = 0;
  virtual int GetAll(CVStringArray& keys) = 0;
  virtual int IsExist(const CVString& key) = 0;
  virtual int IsRowExist(const CVString& name) = 0;
  virtual int Remove(const CVString& key) = 0;
  virtual int Clear() = 0;
  virtual int Delete() = 0;
  virtual int GetLength() = 0;
  virtual int GetCount() = 0;
  virtual int GetAllByAsc(CVStringArray& keys, int offset, int count) = 0;
  virtual int GetAllByDsc(CVStringArray& keys, int offset, int count) = 0;
  virtual int Flush() = 0;
  virtual int Modify(const CVString& key, const void* data, int length) = 0;

 protected:
  ~IVDataStorageInterface() = default;
};

class IVDataStorageFactory {
 public:
  static VHRESULT CreateInstance(const CVString& iid, void** out);
};

// The id under which a key is stored: the key itself up to 31 units, else the
// 32 hex digits of its MD5 (over its UTF-16LE bytes) paired into 16 units.
CVString DataStorageUid(const CVString& key);

class CVDataStorage final : public IVDataStorageInterface {
 public:
  CVDataStorage() = default;
  ~CVDataStorage();
  CVDataStorage(const CVDataStorage&) = delete;
  CVDataStorage& operator=(const CVDataStorage&) = delete;

  // Accepts exactly "file" or "sqlite".
  int Instance(const CVString& kind);

  VHRESULT QueryInterface(const CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;

  int Open(const CVString& folder, const CVString& name, const CVString& policy, int memCapacity,
           int fileCapacity, int byteLimit) override;
  int Open(const CVString& folder, const CVString& name, const CVString& table,
           const CVString& policy, int memCapacity, int fileCapacity, int byteLimit) override;
  int Close() override;
  int Open() override;
  int SetKey(const CVString& key, int value) override;
  int SetKey(const CVString& key, unsigned int value) override;
  int SetKey(const CVString& key, unsigned long value) override;
  int SetKey(const CVString& key, const CVString& value) override;
  int SetKey(const CVString& key, unsigned short value) override;
  int SetKey(const CVString& key, float value) override;
  int SetKey(const CVString& key, double value) override;
  int SetKey(const CVString& key, const void* data, int length) override;
  int GetKey(const CVString& key, int& value) override;
  int GetKey(const CVString& key, unsigned int& value) override;
  int GetKey(const CVString& key, CVString& value) override;
  int GetKey(const CVString& key, unsigned short& value) override;
  int GetKey(const CVString& key, unsigned long& value) override;
  int GetKey(const CVString& key, float& value) override;
  int GetKey(const CVString& key, double& value) override;
  int GetKey(const CVString& key, void*& data, int& length) override;
  int GetAll(CVStringArray& keys) override;
  int IsExist(const CVString& key) override;
  int IsRowExist(const CVString& name) override;
  int Remove(const CVString& key) override;
  int Clear() override;
  int Delete() override;
  int GetLength() override;
  int GetCount() override;
  int GetAllByAsc(CVStringArray& keys, int offset, int count) override;
  int GetAllByDsc(CVStringArray& keys, int offset, int count) override;
  int Flush() override;
  int Modify(const CVString& key, const void* data, int length) override;

 private:
  bool IsFile() const;
  template <class T>
  int SetTyped(const CVString& key, T value);
  template <class T>
  int GetTyped(const CVString& key, T& value);
  int CreateTable();
  int DropTable();
  int ListKeys(CVStringArray& keys, const char* sql, int limit, int offset);

  int m_nRef = 0;
  CVString m_strPath;
  CGridDataCache* m_pFileCache = nullptr;
  CVString m_strTable;
  _korva_vi::CVDatabase* m_pDatabase = nullptr;
  CGridDataCache* m_pMemCache = nullptr;
  int m_nPending = 0;
  CVString m_strKind;
  CVString m_strFolder;
  CVString m_strName;
  CVString m_strPolicy;
  int m_nMemCapacity = 0;
  int m_nFileCapacity = 0;
  int m_nByteLimit = 0;
};

}  // namespace _korva_framework

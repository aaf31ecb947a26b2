// The engine's system configuration: small typed settings under text keys
// (counters, the current city, the last map state, switches, versions), kept
// in the engine's SQLite key/value store. It is the component
// "korva_map_sysconfig_0" (interface "korva_map_sysconfig_engine"); one
// instance per process, shared by reference counting.
//
// The key "accountkruss" holds a credential: every typed SetKey and GetKey of
// that key goes to the process keychain (service "korva.map.sysconfig",
// account "accountkruss") and never into the store or a log. A keychain that
// cannot be read (locked by another user past the keychain's wait, a link in
// its place) answers as for a missing credential and prints one line why.
//
// Threads: any thread may call any operation. Store access is serialised on
// the instance's recursive lock (m_lock), which Load holds for a whole
// migration; the migration's writes come back through SetKey on the same
// thread. The credential's keychain calls run outside m_lock (the keychain
// serialises itself), so a keychain waiting for another user's lock never
// holds up the other keys. One process-wide lock serialises GetInstance, the factory and the
// last Release, so a creation never races a destruction.
#pragma once

#include <atomic>

#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/system/IVInterface.h"

namespace _korva_framework {

class IVDataStorageInterface;

constexpr const char* kSysConfigName = "korva_map_sysconfig_0";
constexpr const char* kSysConfigId = "korva_map_sysconfig_engine";

class IVSysConfigInterface : public IVInterface {
 public:
  // Opens the store (directory, name, eviction policy and the store's three
  // sizes, as the store's six-argument Open takes them), then migrates the
  // legacy settings file at `legacyPath` when one is named. 0 for an empty
  // directory, no store or a store that cannot be opened; else 1, whatever
  // the migration did.
  virtual int Load(const CVString& directory, const CVString& name, const CVString& policy,
                   int memCapacity, int fileCapacity, int byteLimit,
                   const CVString& legacyPath) = 0;
  // A write replaces whatever the key held, of any type. 0 without a store.
  virtual int SetKey(const CVString& key, int value) = 0;
  virtual int SetKey(const CVString& key, unsigned int value) = 0;
  virtual int SetKey(const CVString& key, const CVString& value) = 0;
  virtual int SetKey(const CVString& key, unsigned short value) = 0;
  virtual int SetKey(const CVString& key, float value) = 0;
  virtual int SetKey(const CVString& key, double value) = 0;
  virtual int SetKey(const CVString& key, const void* data, int length) = 0;
  // Read a value back with the type that wrote it (values carry no type).
  virtual int GetKey(const CVString& key, int& value) = 0;
  virtual int GetKey(const CVString& key, unsigned int& value) = 0;
  virtual int GetKey(const CVString& key, CVString& value) = 0;
  virtual int GetKey(const CVString& key, unsigned short& value) = 0;
  virtual int GetKey(const CVString& key, float& value) = 0;
  virtual int GetKey(const CVString& key, double& value) = 0;
  // `data` becomes a CVMem block the caller frees with CVMem::Deallocate.
  virtual int GetKey(const CVString& key, void*& data, int& length) = 0;
  // Writes the reset defaults; 0 (nothing written) without a store.
  virtual int Reset() = 0;
  // Flushes the store; 0 without a store.
  virtual int Save() = 0;

 protected:
  ~IVSysConfigInterface() = default;
};

class CVSysConfig final : public IVSysConfigInterface {
 public:
  // The one instance, made on first use (its count starts at 0: take a
  // reference with QueryInterface or AddRef). Null when it cannot be made.
  static CVSysConfig* GetInstance();

  VHRESULT QueryInterface(const CVString& iid, void** out) override;
  // The last release saves and closes the store and destroys the instance.
  int Release() override;
  int AddRef() override;

  int Load(const CVString& directory, const CVString& name, const CVString& policy, int memCapacity,
           int fileCapacity, int byteLimit, const CVString& legacyPath) override;
  int SetKey(const CVString& key, int value) override;
  int SetKey(const CVString& key, unsigned int value) override;
  int SetKey(const CVString& key, const CVString& value) override;
  int SetKey(const CVString& key, unsigned short value) override;
  int SetKey(const CVString& key, float value) override;
  int SetKey(const CVString& key, double value) override;
  int SetKey(const CVString& key, const void* data, int length) override;
  // What Reset writes "month" with.
  int SetKey(const CVString& key, unsigned long value);
  int GetKey(const CVString& key, int& value) override;
  int GetKey(const CVString& key, unsigned int& value) override;
  int GetKey(const CVString& key, CVString& value) override;
  int GetKey(const CVString& key, unsigned short& value) override;
  int GetKey(const CVString& key, float& value) override;
  int GetKey(const CVString& key, double& value) override;
  int GetKey(const CVString& key, void*& data, int& length) override;
  int Reset() override;
  int Save() override;

  int RefCount() const { return m_refCount.load(); }

  CVSysConfig(const CVSysConfig&) = delete;
  CVSysConfig& operator=(const CVSysConfig&) = delete;

 private:
  CVSysConfig();
  ~CVSysConfig();
  friend struct SysConfigInstance;

  // Whether the store was made; the credential is kept only with a store.
  bool HasStore();
  template <class T>
  int SetTyped(const CVString& key, const T& value);
  template <class T>
  int GetTyped(const CVString& key, T& value);

  std::atomic<int> m_refCount{0};
  // Fixed after construction; null when the store could not be made. Every
  // use is under m_lock.
  IVDataStorageInterface* m_storage = nullptr;
  _korva_vi::CVMutex m_lock;
};

class IVSysConfigFactory {
 public:
  // The registered factory: the instance's interface for kSysConfigId with a
  // reference taken; V_E_NOINTERFACE for another id, a null `out` or no
  // instance.
  static VHRESULT CreateInstance(const CVString& iid, void** out);
};

}  // namespace _korva_framework

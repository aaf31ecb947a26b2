/*
 * Routes each typed read or write by its key: one key goes to the keychain as raw bytes, the
 * others go to a storage component under m_lock. Callers obtain the shared instance through the
 * factory, which makes it on demand and counts a reference for them. Load then opens the store and
 * may import older settings, which arrive through the same SetKey calls. When the count falls to
 * zero the slot is emptied, and the destructor flushes and releases the store. If the store
 * component could not be made, the instance still exists but its operations answer 0.
 */
#include "engine/config/CVSysConfig.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/CVMem.h"
#include "engine/base/vtime.h"
#include "engine/config/CSysConfigMan.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVLog.h"
#include "engine/system/storage/CVDataStorage.h"
#include "platform/security/keychain.h"

namespace _korva_framework {

using _korva_vi::CVMem;
using _korva_vi::CVMutex;
using _korva_vi::CVMutexGuard;

// The one instance and the lock that serialises its creation and its last
// release.
struct SysConfigInstance {
  // The constructor and destructor of CVSysConfig are private and befriend only the enclosing
  // struct, so the default deleter of unique_ptr would not compile here.
  struct Destroy {
    void operator()(CVSysConfig* config) const { delete config; }
  };
  static CVMutex& Lock() {
    // The initialiser of a local static runs once even when threads race, so no caller can see the
    // mutex before Create has run on it.
    static CVMutex* lock = [] {
      static CVMutex made;
      made.Create();
      return &made;
    }();
    return *lock;
  }
  static std::unique_ptr<CVSysConfig, Destroy>& Slot() {
    static std::unique_ptr<CVSysConfig, Destroy> instance;  // guarded by Lock()
    return instance;
  }
  // A failed allocation gives null instead of throwing; GetInstance hands that null on, and the
  // next call tries again.
  static CVSysConfig* Make() { return new (std::nothrow) CVSysConfig(); }
};

namespace {

constexpr const char* kSecretKey = "accountkruss";
constexpr const char* kKeychainService = "korva.map.sysconfig";

bool IsSecret(const CVString& key) { return key.Compare(kSecretKey) == 0; }

// The credential lives in the keychain as exactly the bytes the store would
// have held for the same write, and reads back by the store's rules.
int PutSecret(const void* data, std::size_t length) {
  // Refusing zero bytes matches GetSecret, which reads an empty item as missing.
  if (data == nullptr || length < 1) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return korva::Keychain::shared().save(kKeychainService, kSecretKey,
                                        korva::Keychain::Data(bytes, bytes + length))
             ? 1
             : 0;
}

// A keychain that cannot be read (another user holds its lock, a link in its
// place) answers as a missing credential, and says why in one line: the
// keychain's reasons name its files and its lock, never an item's data.
std::optional<korva::Keychain::Data> GetSecret() {
  std::string error;
  auto data = korva::Keychain::shared().load(kKeychainService, kSecretKey, &error);
  if (!error.empty()) {
    const std::string line = "sysconfig: the credential reads as missing: " + error;
    _korva_vi::CVLog::Log(_korva_vi::CVLog::kPrinted, line.c_str());
  }
  // Past this point the data holds at least one byte, so the readers below can copy from it
  // without a check of their own.
  if (data && data->empty()) return std::nullopt;
  return data;
}

template <class T>
int PutSecretValue(const T& value) {
  return PutSecret(&value, sizeof value);
}

// Chosen over the template for strings, which would otherwise store the bytes of the string object
// itself. Two bytes go in per UTF-16 unit and no terminator: "ab" takes 4 bytes.
int PutSecretValue(const CVString& value) {
  return PutSecret(static_cast<const unsigned short*>(value),
                   static_cast<std::size_t>(value.GetLength()) * 2);
}

template <class T>
int GetSecretValue(T& value) {
  const auto data = GetSecret();
  if (!data) return 0;
  // A stored value shorter than T is padded with zero bytes and a longer one is cut. With 4-byte
  // int, the 2 bytes 34 12 give 34 12 00 00, which is 0x1234 on a little-endian machine.
  unsigned char bytes[sizeof(T)] = {};
  std::memcpy(bytes, data->data(), std::min(data->size(), sizeof(T)));
  std::memcpy(&value, bytes, sizeof(T));
  return 1;
}

int GetSecretValue(CVString& value) {
  const auto data = GetSecret();
  if (!data) return 0;
  // Rounds an odd byte count up and adds one zero unit as terminator, since the assignment below
  // gets a pointer without a length: 5 bytes need 3 units, so 4 are made.
  std::vector<unsigned short> units((data->size() + 1) / 2 + 1, 0);
  std::memcpy(units.data(), data->data(), data->size());
  value = units.data();
  return 1;
}

int GetSecretBytes(void*& out, int& length) {
  const auto data = GetSecret();
  // The size must fit both the int handed back and the unsigned count for the allocation. On this
  // and the other failures `out` and `length` stay untouched.
  if (!data || data->size() > 0x7FFFFFFF) return 0;
  void* block = CVMem::Allocate(static_cast<unsigned>(data->size()), __FILE__, __LINE__);
  if (block == nullptr) return 0;
  std::memcpy(block, data->data(), data->size());
  out = block;
  length = static_cast<int>(data->size());
  return 1;
}

// The name of city 131, in code page 0.
const char kDefaultCityName[] = "\xB1\xB1\xBE\xA9";

}  // namespace

CVSysConfig::CVSysConfig() {
  m_lock.Create();
  // An earlier registration of the store's factory is harmless.
  CVComServer::ComRegist(kDataStorageName, IVDataStorageFactory::CreateInstance);
  void* out = nullptr;
  if (CVComServer::ComCreateInstance(kDataStorageName, kDataStorageSqliteId, &out) == V_S_OK) {
    m_storage = static_cast<IVDataStorageInterface*>(out);
  }
}

CVSysConfig::~CVSysConfig() {
  // Must come before the release, as it flushes through m_storage. It takes and drops m_lock
  // itself.
  Save();
  CVMutexGuard guard(m_lock);
  if (m_storage != nullptr) m_storage->Release();
  m_storage = nullptr;
}

CVSysConfig* CVSysConfig::GetInstance() {
  CVMutexGuard guard(SysConfigInstance::Lock());
  auto& slot = SysConfigInstance::Slot();
  if (slot == nullptr) slot.reset(SysConfigInstance::Make());
  return slot.get();
}

VHRESULT CVSysConfig::QueryInterface(const CVString& iid, void** out) {
  if (out == nullptr || iid.Compare(kSysConfigId) != 0) return V_E_NOINTERFACE;
  AddRef();
  *out = static_cast<IVSysConfigInterface*>(this);
  return V_S_OK;
}

int CVSysConfig::AddRef() { return ++m_refCount; }

int CVSysConfig::Release() {
  CVMutexGuard guard(SysConfigInstance::Lock());
  const int left = --m_refCount;
  // After this only the local `left` may be used. The guard stays valid because its lock is a
  // static outside the instance.
  if (left == 0) SysConfigInstance::Slot().reset();  // destroys this
  return left;
}

int CVSysConfig::Load(const CVString& directory, const CVString& name, const CVString& policy,
                      int memCapacity, int fileCapacity, int byteLimit,
                      const CVString& legacyPath) {
  CVMutexGuard guard(m_lock);
  if (directory.IsEmpty() || m_storage == nullptr) return 0;
  if (!m_storage->Open(directory, name, policy, memCapacity, fileCapacity, byteLimit)) return 0;
  // Runs after Open because the migrator is given this instance and writes into the store just
  // opened.
  if (!legacyPath.IsEmpty()) {
    CSysConfigMan migrator;
    migrator.LoadSysConfigMan(legacyPath, this);
  }
  return 1;
}

// Drops m_lock on return, so the keychain call that follows runs without it. The answer cannot go
// stale, because m_storage is set only in the constructor and cleared only in the destructor.
bool CVSysConfig::HasStore() {
  CVMutexGuard guard(m_lock);
  return m_storage != nullptr;
}

template <class T>
int CVSysConfig::SetTyped(const CVString& key, const T& value) {
  if (IsSecret(key)) return HasStore() ? PutSecretValue(value) : 0;
  CVMutexGuard guard(m_lock);
  if (m_storage == nullptr) return 0;
  // The old value goes first because it may be of another type. Both steps share one hold of
  // m_lock, so no other thread finds the key missing in between.
  if (m_storage->IsExist(key)) m_storage->Remove(key);
  return m_storage->SetKey(key, value);
}

template <class T>
int CVSysConfig::GetTyped(const CVString& key, T& value) {
  if (IsSecret(key)) return HasStore() ? GetSecretValue(value) : 0;
  CVMutexGuard guard(m_lock);
  if (m_storage == nullptr) return 0;
  return m_storage->GetKey(key, value);
}

int CVSysConfig::SetKey(const CVString& key, int value) { return SetTyped(key, value); }
int CVSysConfig::SetKey(const CVString& key, unsigned int value) { return SetTyped(key, value); }
int CVSysConfig::SetKey(const CVString& key, const CVString& value) { return SetTyped(key, value); }
int CVSysConfig::SetKey(const CVString& key, unsigned short value) { return SetTyped(key, value); }
int CVSysConfig::SetKey(const CVString& key, float value) { return SetTyped(key, value); }
int CVSysConfig::SetKey(const CVString& key, double value) { return SetTyped(key, value); }
int CVSysConfig::SetKey(const CVString& key, unsigned long value) { return SetTyped(key, value); }

int CVSysConfig::SetKey(const CVString& key, const void* data, int length) {
  if (IsSecret(key)) {
    // The length is tested before the cast: -1 would turn into a huge size_t.
    return length < 1 || !HasStore() ? 0 : PutSecret(data, static_cast<std::size_t>(length));
  }
  CVMutexGuard guard(m_lock);
  if (m_storage == nullptr) return 0;
  if (m_storage->IsExist(key)) m_storage->Remove(key);
  return m_storage->SetKey(key, data, length);
}

int CVSysConfig::GetKey(const CVString& key, int& value) { return GetTyped(key, value); }
int CVSysConfig::GetKey(const CVString& key, unsigned int& value) { return GetTyped(key, value); }
int CVSysConfig::GetKey(const CVString& key, CVString& value) { return GetTyped(key, value); }
int CVSysConfig::GetKey(const CVString& key, unsigned short& value) { return GetTyped(key, value); }
int CVSysConfig::GetKey(const CVString& key, float& value) { return GetTyped(key, value); }
int CVSysConfig::GetKey(const CVString& key, double& value) { return GetTyped(key, value); }

int CVSysConfig::GetKey(const CVString& key, void*& data, int& length) {
  if (IsSecret(key)) return HasStore() ? GetSecretBytes(data, length) : 0;
  CVMutexGuard guard(m_lock);
  if (m_storage == nullptr) return 0;
  return m_storage->GetKey(key, data, length);
}

int CVSysConfig::Reset() {
  {
    // Held for the check only. Each SetKey below locks for itself, so writes from other threads
    // may fall between the defaults.
    CVMutexGuard guard(m_lock);
    if (m_storage == nullptr) return 0;
  }
  _korva_vi::tagVTime now{};
  _korva_vi::VTime_GetCurrentTime(&now);
  // Keys not named here keep their values, and the results of the writes are not looked at.
  SetKey("locationType", 2);
  SetKey("comNum", 1);
  SetKey("bund", 4800);
  SetKey("cityid", 131);
  for (const char* key : {"flaxsend", "flaxrecv", "flaxsave", "flaxnowifi"}) SetKey(key, 0);
  // The cast selects the unsigned long overload, which sets the width of the stored value.
  SetKey("month", static_cast<unsigned long>(now.month));
  SetKey("firststart", 1);
  SetKey("appupdate", 0);
  SetKey("drivestytle", 3);
  SetKey("trafficopen", 0);
  SetKey("flsopen", 1);
  SetKey("favopen", 1);
  for (const char* key : {"hotkeyopen", "hotkeypos", "hotkeyclspos"}) SetKey(key, 0);
  SetKey("olmapsdcard", 1);
  SetKey("albright", 0);
  SetKey("netiapid", -1);
  SetKey("cityname", CVString(kDefaultCityName));
  return 1;
}

int CVSysConfig::Save() {
  CVMutexGuard guard(m_lock);
  if (m_storage == nullptr) return 0;
  return m_storage->Flush();
}

VHRESULT IVSysConfigFactory::CreateInstance(const CVString& iid, void** out) {
  // Checked before the instance is touched, so a refused request does not create one.
  if (out == nullptr || iid.Compare(kSysConfigId) != 0) return V_E_NOINTERFACE;
  // The reference is taken before the lock is let go: a concurrent last
  // Release cannot destroy the instance in between.
  CVMutexGuard guard(SysConfigInstance::Lock());
  // GetInstance takes the same lock again on this thread, which works only because CVMutex is
  // recursive.
  CVSysConfig* config = CVSysConfig::GetInstance();
  if (config == nullptr) return V_E_NOINTERFACE;
  return config->QueryInterface(iid, out);
}

}  // namespace _korva_framework

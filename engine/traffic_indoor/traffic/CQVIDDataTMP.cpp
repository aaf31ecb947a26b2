/*
 * Keeps received traffic tiles as raw records in two keyed stores and turns them back into
 * entities for drawing. RstParse takes the records that a new chunk completed out of m_package and
 * writes stamped copies under each tile's cache key; Query and IsExisted read them back, shape
 * first and state second, because the state is checked against the decoded shape. Records are
 * matched to tiles by position alone, so the package must hold the request's keys, in URL order,
 * before RstParse runs. The constructor creates the stores and Init opens them.
 */
#include "engine/traffic_indoor/traffic/CQVIDDataTMP.h"

#include <cstring>
#include <vector>

#include "engine/base/CVMem.h"
#include "engine/base/tick_source.h"
#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDBUrl.h"
#include "engine/model/CQVDBGeoLayer.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVMsg.h"
#include "engine/system/storage/CVDataStorage.h"
#include "engine/traffic_indoor/traffic/CQVIDDataVMP.h"
#include "engine/traffic_indoor/traffic/LogMonitorIts.h"

namespace _korva_vi {

namespace {

using _korva_framework::CVComServer;
using _korva_framework::IVDataStorageInterface;

const char kStoreName[] = "ITTempdat";
const char kMissionName[] = "ITSBack";
const char kFormatVersion[] = "13";
// Must stay in step with CQVIDDataTMPEntity, whose ReadShape and ReadState load their time field
// from this offset: the stamp is what the freshness tests of IsExisted and Query compare with the
// clock.
constexpr unsigned kStampOffset = 10;

// A value read out of a store, freed on every path.
struct StoredValue {
  // Filled in by GetKey and owned here. It is freed even when Read answers false because the
  // length came back as 0.
  void* data = nullptr;
  int length = 0;
  StoredValue() = default;
  // A copy would free the same buffer a second time.
  StoredValue(const StoredValue&) = delete;
  StoredValue& operator=(const StoredValue&) = delete;
  ~StoredValue() {
    if (data != nullptr) CVMem::Deallocate(data);
  }
  const char* bytes() const { return static_cast<const char*>(data); }
  // Meant for one call per object, since the destructor frees only the pointer held last. A
  // missing store, a missing value and an empty value all give false.
  bool Read(IVDataStorageInterface* store, const CVString& name) {
    return store != nullptr && store->GetKey(name, data, length) != 0 && data != nullptr &&
           length > 0;
  }
};

// Writes the time with its lowest byte first, as U32 reads it back: 0x01020304 becomes 04 03 02 01
// at offsets 10 to 13. A record of fewer than 14 bytes is left as it is, and the head checks of
// the entity refuse it later.
void Stamp(unsigned char* record, std::uint64_t length, std::uint32_t now) {
  if (length < kStampOffset + 4) return;
  for (int i = 0; i < 4; ++i) record[kStampOffset + i] = static_cast<unsigned char>(now >> (8 * i));
}

// Counts one failure of a kind and emits the statistics that are due.
void CountError(std::atomic<int>& counter) {
  ++counter;
  LogMonitorIts::log_its();
}

// The result of GetITSCID is not looked at; a key without a cache name shows as an empty string,
// which RstParse and FindShape test for.
CVString CacheKey(const CQVDBID& key) {
  CVString name;
  key.GetITSCID(name);
  return name;
}

}  // namespace

void CQVIDDataTMP::StoreRelease::operator()(IVDataStorageInterface* store) const {
  store->Release();
}

CQVIDDataTMP::CQVIDDataTMP() {
  // Both locks have to exist before any method puts a guard on them.
  m_indexLock.Create(nullptr, 1);
  m_dataLock.Create(nullptr, 1);
  // An earlier registration of the component is harmless.
  CVComServer::ComRegist(CVString(_korva_framework::kDataStorageName),
                         &_korva_framework::IVDataStorageFactory::CreateInstance);
  // Each store is created on its own, so one can be missing while the other works. That is why the
  // store pointers are tested for null before use throughout.
  for (Store* store : {&m_pIndexStore, &m_pDataStore}) {
    void* out = nullptr;
    if (CVComServer::ComCreateInstance(CVString(_korva_framework::kDataStorageName),
                                       CVString(_korva_framework::kDataStorageSqliteId),
                                       &out) == _korva_framework::V_S_OK &&
        out != nullptr) {
      store->reset(static_cast<IVDataStorageInterface*>(out));
    }
  }
}

CQVIDDataTMP::~CQVIDDataTMP() {
  {
    // The inner scope gives up the index lock before the data lock is taken. The second guard ends
    // with the destructor body, while m_dataLock still exists.
    CVMutexGuard lock(m_indexLock);
    m_pIndexStore.reset();
  }
  CVMutexGuard lock(m_dataLock);
  m_pDataStore.reset();
}

int CQVIDDataTMP::Init(const CVString& tmpRoot, const CVString& tmpPast, CQVDEDataCfg* cfg,
                       CQVDBBuffer* buffer, CQVIDCache* cache, int memoryEntries, int fileEntries,
                       int byteLimit) {
  // Checked before Release, so a refused call leaves an earlier setup untouched.
  if (cache == nullptr || buffer == nullptr || cfg == nullptr || tmpRoot.IsEmpty()) return 0;
  Release();
  m_strTmpRoot = tmpRoot;
  m_strTmpPast = tmpPast;
  m_pDataCfg = cfg;
  m_pBuffer = buffer;
  m_pCache = cache;
  if (!CVFile::IsDirectoryExist(tmpRoot)) CVFile::CreateDirectory(tmpRoot);
  {
    CVMutexGuard lock(m_indexLock);
    // The answer 1 means that the arguments were accepted: a missing store is passed over, and the
    // results of both Open calls are not looked at.
    if (m_pIndexStore) {
      m_pIndexStore->Open(CVString(), CVString(), CVString("fifo"), kIndexEntries, 0, 0);
    }
  }
  CVMutexGuard lock(m_dataLock);
  if (m_pDataStore) {
    m_pDataStore->Open(tmpRoot, CVString(kStoreName), CVString("fifo"), memoryEntries, fileEntries,
                       byteLimit);
  }
  return 1;
}

// The legacy folder and the attached offline reader are kept too. Query and IsExisted use none of
// the cleared members.
void CQVIDDataTMP::Release() {
  m_strTmpRoot.Empty();
  m_pDataCfg = nullptr;
  m_pBuffer = nullptr;
  m_pCache = nullptr;
}

int CQVIDDataTMP::OnCommand(EQVDBAction action, void* /*in*/, void** /*out*/) {
  switch (static_cast<int>(action)) {
    case kActionSize: return OnTemporyGetSize();
    case kActionClean: return OnTemporyClean();
    case kActionSave: return OnTemporySave();
    default: return 0;
  }
}

int CQVIDDataTMP::OnTemporyGetSize() {
  CVMutexGuard lock(m_dataLock);
  return m_pDataStore ? m_pDataStore->GetLength() : 0;
}

int CQVIDDataTMP::OnTemporyClean() {
  {
    CVMutexGuard lock(m_indexLock);
    if (m_pIndexStore) m_pIndexStore->Clear();
  }
  {
    CVMutexGuard lock(m_dataLock);
    if (m_pDataStore) m_pDataStore->Clear();
  }
  // The file names are appended directly, so m_strTmpPast has to end with a path separator.
  if (!m_strTmpPast.IsEmpty() && m_strTmpPast != m_strTmpRoot) {
    CVFile::Remove(m_strTmpPast + "ITTempidx.tmp");
    CVFile::Remove(m_strTmpPast + "ITTempdat.tmp");
  }
  return 1;
}

int CQVIDDataTMP::OnTemporySave() {
  // A bounded wait in place of a guard, so that a save gives up when another thread keeps the
  // store busy. The lock is released by hand: a return added before Unlock would leave m_dataLock
  // held.
  if (m_dataLock.Lock(kSaveLockMs) == 0) return 0;
  const int flushed = m_pDataStore ? m_pDataStore->Flush() : 0;
  m_dataLock.Unlock();
  return flushed;
}

int CQVIDDataTMP::OpenCache() {
  CVMutexGuard lock(m_dataLock);
  return m_pDataStore ? m_pDataStore->Open() : 0;
}

int CQVIDDataTMP::CloseCache() {
  CVMutexGuard lock(m_dataLock);
  return m_pDataStore ? m_pDataStore->Close() : 0;
}

int CQVIDDataTMP::AttachDataVMP(CQVIDDataVMP* vmp) {
  if (vmp == nullptr) return 0;
  // Atomic because the socket thread and the data thread load this pointer without a lock. As null
  // is refused above, a reader can be replaced but not detached, and it must outlive the queries
  // and parses that use it.
  m_pDataVMP.store(vmp);
  return 1;
}

CQVIDDataTMP::Write CQVIDDataTMP::StoreStamped(CVMutex& lock, IVDataStorageInterface* store,
                                               const CVString& name, const char* record,
                                               std::uint64_t length, std::uint32_t now) {
  // SetKey takes its length as an int, hence the upper limit of 0x7FFFFFFF.
  if (record == nullptr || length == 0 || length > 0x7FFFFFFF) return Write::kFailed;
  // The record lies in the receive buffer, which is read again with every
  // chunk: the stamp goes into a copy.
  std::vector<unsigned char> copy(record, record + length);
  Stamp(copy.data(), length, now);
  // Taken only after the copy is made and stamped, so other threads wait for the two store calls
  // alone and not for the copying.
  CVMutexGuard hold(lock);
  if (store == nullptr) return Write::kFailed;
  // The old value goes first. When SetKey then fails, the tile counts as not stored and the caller
  // gets kFailed.
  store->Remove(name);
  return store->SetKey(name, copy.data(), static_cast<int>(length)) != 0 ? Write::kStored
                                                                         : Write::kFailed;
}

CQVIDDataTMP::Write CQVIDDataTMP::RestoreStamped(CVMutex& lock, IVDataStorageInterface* store,
                                                 const CVString& name, std::uint32_t now) {
  // Held over the read, the stamping and the write, so that no other thread can replace the value
  // in between and have its newer record overwritten by the older one. Only the receive time
  // changes, which makes the same content count as fresh again.
  CVMutexGuard hold(lock);
  StoredValue value;
  if (!value.Read(store, name)) return Write::kNone;
  Stamp(static_cast<unsigned char*>(value.data), static_cast<std::uint64_t>(value.length), now);
  store->Remove(name);
  return store->SetKey(name, value.data, value.length) != 0 ? Write::kStored : Write::kFailed;
}

int CQVIDDataTMP::RstParse(const unsigned char* data, unsigned length, int& /*error*/) {
  if (data == nullptr || length == 0) return -1;
  const char* body = reinterpret_cast<const char*>(data);
  if (m_package.Read(body, length) != length || m_package.IsHaveReadedData() == 0) return -1;
  // One time for the whole pass, so the records of a chunk share the same stamp.
  const std::uint32_t now = VSysTimeSecs();
  bool shapes = false;
  bool stored = false;
  bool beyondKeys = false;
  // Covers just the records this call completed. With 3 records complete after the previous chunk
  // and 5 now, i takes the values 3 and 4; starting at 0 would stamp and store the earlier ones
  // again.
  for (int i = m_package.m_nPrevLoadedCount; i < m_package.m_nLoadedCount; ++i) {
    // A record without a requested key cannot be named. The loop ends here, but what was stored
    // before it is kept and still announced ahead of the -1.
    if (i >= m_package.m_arrReqID.GetSize()) {
      beyondKeys = true;
      break;
    }
    const CVString name = CacheKey(m_package.m_arrReqID[i]);
    if (name.IsEmpty()) continue;
    const char* record = m_package.m_pRecord[i];
    const auto total = static_cast<std::uint64_t>(m_package.m_nRecordLength[i]);

    // Three cases: 0 means the stored state still holds, kAbsent means the record has no state
    // part, and another value is the length of a new state.
    const std::uint32_t state = m_package.m_nStateLength[i];
    Write written = Write::kNone;
    if (state == 0) {
      // The server confirms the stored state; a tile without one is skipped
      // whole, its shape included.
      written = RestoreStamped(m_indexLock, m_pIndexStore.get(), name, now);
      if (written == Write::kNone) continue;
    } else if (state != CQVIDBinaryPackage::kAbsent) {
      // The whole record is stored, not just the state part: ReadState needs the head and the city
      // items and checks the part lengths against the full record length. The shape branch below
      // does the same for ReadShape.
      written = StoreStamped(m_indexLock, m_pIndexStore.get(), name, record, total, now);
    }
    stored = stored || written == Write::kStored;

    const std::uint32_t shape = m_package.m_nShapeLength[i];
    written = Write::kNone;
    // Unlike the state, a confirmed shape that is not in the store does not end the pass for this
    // tile; FindShape can still get it from the offline files.
    if (shape == 0) {
      written = RestoreStamped(m_dataLock, m_pDataStore.get(), name, now);
    } else if (shape != CQVIDBinaryPackage::kAbsent) {
      // Set when a shape arrives, whether or not the store then accepts it.
      shapes = true;
      written = StoreStamped(m_dataLock, m_pDataStore.get(), name, record, total, now);
    }
    stored = stored || written == Write::kStored;
  }
  if (shapes) {
    // Loaded once into a local, so the pointer tested is the pointer called.
    if (CQVIDDataVMP* vmp = m_pDataVMP.load()) vmp->UpdateVersion(m_package.m_mapCityShapeStamp);
  }
  // Any record stored is reported, even when a later write failed: the
  // layers must reload what did arrive.
  if (stored) vi_map::CVMsg::PostMessage(kMessage, kMessageTraffic, 0, nullptr);
  if (beyondKeys) return -1;
  return stored ? 1 : 0;
}

int CQVIDDataTMP::ParserShapeData(const CQVDBID* key, const char* data, int length,
                                  CQVIDDataTMPEntity& entity) {
  int error = 0;
  if (key != nullptr && data != nullptr && length > 0 &&
      entity.ReadShape(data, static_cast<unsigned>(length), error) == 0 &&
      entity.bound == key->bound) {
    return 1;
  }
  // Needed for a record that decodes well but has another tile's bound, as the entity is filled by
  // then. It also clears old content when the arguments were refused before ReadShape ran.
  entity.Release();
  return 0;
}

// Asks the data store first and turns to the offline reader when nothing is stored or the stored
// value was bad.
bool CQVIDDataTMP::FindShape(const CQVDBID& key, const CVString& name, CQVIDDataTMPEntity& entity) {
  {
    CVMutexGuard lock(m_dataLock);
    StoredValue value;
    if (value.Read(m_pDataStore.get(), name)) {
      if (ParserShapeData(&key, value.bytes(), value.length, entity) == 1) return true;
      // Removed under the same lock hold as the read, so a newer record from the socket thread
      // cannot be the one deleted.
      m_pDataStore->Remove(name);
      CountError(LogMonitorIts::mCacheShapeParseErrorTime);
    }
  }
  CQVIDDataVMP* vmp = m_pDataVMP.load();
  if (vmp == nullptr) return false;
  char* block = nullptr;
  int length = 0;
  // Success is judged by the block alone. The block belongs to this method and is freed below
  // whether or not it parses.
  vmp->GetKey(name, block, length);
  if (block == nullptr) return false;
  const bool parsed = ParserShapeData(&key, block, length, entity) == 1;
  CVMem::Deallocate(block);
  if (!parsed) CountError(LogMonitorIts::mVMPShapeParseErrorTime);
  return parsed;
}

// The entity must already hold the same tile's shape. Without a stored state it stays as it was;
// after a state that does not decode, ReadState has emptied it, shape included.
bool CQVIDDataTMP::ReadStoredState(const CVString& name, CQVIDDataTMPEntity& entity) {
  CVMutexGuard lock(m_indexLock);
  StoredValue value;
  if (!value.Read(m_pIndexStore.get(), name)) return false;
  int error = 0;
  if (entity.ReadState(value.bytes(), static_cast<unsigned>(value.length), error) == 0) {
    return true;
  }
  m_pIndexStore->Remove(name);
  CountError(LogMonitorIts::mStateParseErrorTime);
  return false;
}

bool CQVIDDataTMP::FindShape(const CQVDBID* key, CVString& name, CQVIDDataTMPEntity& entity) {
  if (key == nullptr) return false;
  name = CacheKey(*key);
  return !name.IsEmpty() && FindShape(*key, name, entity);
}

std::unique_ptr<CQVDBEntiy> CQVIDDataTMP::NewEntity(const CQVDBID& key,
                                                    const CQVIDDataTMPEntity& tile,
                                                    bool withState) {
  auto entity = std::make_unique<CQVDBEntiy>();
  // Comes before the field assignments, so that the tile's values replace those the caller's key
  // carried.
  entity->SetID(key);
  entity->id.version = withState ? tile.time : 0;
  entity->id.aux1 = withState ? tile.stateVersion : 0;
  entity->id.aux2 = static_cast<std::uint32_t>(tile.shapeVersion);
  entity->id.aux3 = withState ? static_cast<std::uint32_t>(tile.interval) : 0;
  return entity;
}

std::unique_ptr<CQVDBEntiy> CQVIDDataTMP::IsExisted(const CQVDBID* key) {
  CVString name;
  CQVIDDataTMPEntity tile;
  if (!FindShape(key, name, tile)) return nullptr;
  // Unsigned, as every refresh test of the traffic engine.
  const bool fresh = ReadStoredState(name, tile) &&
                     tile.time >= VSysTimeSecs() - static_cast<std::uint32_t>(tile.interval) &&
                     tile.IsDataExpired() == 0;
  return NewEntity(*key, tile, fresh);
}

std::unique_ptr<CQVDBEntiy> CQVIDDataTMP::Query(const CQVDBID* key) {
  CVString name;
  CQVIDDataTMPEntity tile;
  if (!FindShape(key, name, tile)) return nullptr;
  LogMonitorIts::log_its();
  if (!ReadStoredState(name, tile)) return nullptr;
  // A fixed age limit, without the interval or the city stamps. A state 600 s old with an interval
  // of 300 s is stale for IsExisted but is still drawn here.
  if (tile.time < VSysTimeSecs() - kStateLifetime) return nullptr;

  auto entity = NewEntity(*key, tile, true);
  for (const CQVIDDataTMPElement& element : tile.elements) {
    CQVDBGeoLayer empty;
    empty.type = QVDB_LAYER_ARCS;
    entity->Add(empty);
    // The arcs must go into the entity's own layer, the last one after Add; the local `empty` ends
    // with this pass.
    CQVDBGeoLayer* layer = entity->layers[entity->layers.GetSize() - 1];
    for (const CQVIDTrafficArc& arc : element.arcs) {
      // The style is already the group's base style plus the arc's state value, added by
      // ReadState.
      layer->Add(QVDB_GEO_ARC, static_cast<unsigned>(arc.style), &arc.arc);
    }
  }
  return entity;
}

int CQVIDDataTMP::BuildMission(CQVDBID* const* pointers, const CQVDBID* keys, int count, int listed,
                               const int* prediction, CVArray<CQVDBID>& out,
                               CQVDBMission& mission) {
  if ((pointers == nullptr && keys == nullptr) || count < 1) return 0;
  out.RemoveAll();
  CVString ids;
  // Walks backwards, so the last keys go first. With 500 usable keys, `out` receives those at 499
  // down to 100, and at a limit of 30 the URL names 499 down to 470.
  for (int i = count - 1; i >= 0 && out.GetSize() < kMaxKeys; --i) {
    const CQVDBID* key = pointers != nullptr ? pointers[i] : &keys[i];
    if (key == nullptr) continue;
    CVString text;
    if (key->GetITSRID(text) == 0 || text.IsEmpty()) continue;
    // Tested before the key is added, so it counts the keys already listed. Text and key are
    // appended in the same pass, which keeps `out` in URL order, as RstParse needs for matching by
    // position.
    if (out.GetSize() < listed) {
      if (!ids.IsEmpty()) ids += "|";
      ids += text;
    }
    out.Add(*key);
  }
  if (out.GetSize() == 0) return 0;
  CVString url;
  CQVDBUrl builder;
  const int built = prediction != nullptr
                        ? builder.GetItsPreBacks(prediction[0], prediction[1], prediction[2], url,
                                                 ids, CVString(kFormatVersion))
                        : builder.GetItsBacks(url, ids, CVString(kFormatVersion));
  // The mission is still untouched at this point, while `out` already holds the keys.
  if (built == 0) return 0;
  mission.type = kMissionType;
  mission.name = CVString(kMissionName);
  mission.url = url;
  return 1;
}

int CQVIDDataTMP::GetMission(CQVDBID** keys, int count, CVArray<CQVDBID>& out,
                             CQVDBMission& mission) {
  if (keys == nullptr) return 0;
  return BuildMission(keys, nullptr, count, kKeysPerUrl, nullptr, out, mission);
}

int CQVIDDataTMP::GetMission(CQVDBID* keys, int count, CVArray<CQVDBID>& out,
                             CQVDBMission& mission) {
  if (keys == nullptr) return 0;
  return BuildMission(nullptr, keys, count, kKeysPerUrl, nullptr, out, mission);
}

int CQVIDDataTMP::GetPreMission(CQVDBID** keys, int count, int week, int hour, int minute,
                                CVArray<CQVDBID>& out, CQVDBMission& mission) {
  if (keys == nullptr) return 0;
  const int prediction[3] = {week, hour, minute};
  // The URL limit equals the loop's own limit here, so it never cuts the list short.
  return BuildMission(keys, nullptr, count, kMaxKeys, prediction, out, mission);
}

int CQVIDDataTMP::GetPreMission(CQVDBID* keys, int count, int week, int hour, int minute,
                                CVArray<CQVDBID>& out, CQVDBMission& mission) {
  if (keys == nullptr) return 0;
  const int prediction[3] = {week, hour, minute};
  return BuildMission(nullptr, keys, count, kKeysPerUrl, prediction, out, mission);
}

}  // namespace _korva_vi

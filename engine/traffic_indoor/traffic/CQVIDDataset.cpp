/*
 * Turns tile keys into HTTP GETs and the answers into stored traffic data. A request is built into
 * a mission under m_lock and queued; the Request without arguments takes the queue's head, gives
 * it a new sequence number and passes it to Start. Answers return through Update, which feeds
 * bodies to RstProc and, at the end of a request, picks Resumed for the next page or Repeated for
 * a retry. Both need m_bRunning cleared first, since it keeps the client to one request at a time.
 * Queries read the stores, and QueryLable also queues event missions.
 */
#include "engine/traffic_indoor/traffic/CQVIDDataset.h"

#include <cmath>
#include <cstring>

#include "engine/base/CVBundle.h"
#include "engine/base/CVCMMap.h"
#include "engine/base/MD5.h"
#include "engine/base/tick_source.h"
#include "engine/config/CQVDCDirectory.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/model/CQVDBGeoLayer.h"
#include "engine/model/CQVDBGeoMEventLable.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVMsg.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVHttpClientPool.h"
#include "engine/traffic_indoor/traffic/LogMonitorIts.h"

namespace _korva_vi {

namespace {

using _korva_framework::CVComServer;
using _korva_framework::IVHttpClientPoolFactory;
using _korva_framework::IVHttpClientPoolInterface;

// Used twice: as the type the observer registers for, and as the "type" a message must carry in
// CloudUpdate.
const char kCloudType[] = "cctc";

// A whole number held in a bundle (numbers are doubles there).
bool WholeNumber(const CVBundle& bundle, const char* key, int& out) {
  const CVString name(key);
  if (bundle.GetType(name) != CVBundleValue::kNumber) return false;
  const double value = bundle.GetDouble(name);
  // The range spans signed and unsigned 32-bit values, and the negated test also refuses NaN.
  // 3000000000 passes and is stored in the int as -1294967296; CloudUpdate casts it back to
  // unsigned and gets 3000000000 again.
  if (!(value >= -2147483648.0 && value <= 4294967295.0) || std::floor(value) != value) {
    return false;
  }
  out = static_cast<int>(static_cast<long long>(value));
  return true;
}

}  // namespace

CQVIDDataset::CQVIDDataset() {
  m_lock.Create(nullptr, 1);
  MD5::MD5Init(&m_receivedDigest);
  // The pool class has to be registered before an instance can be created by name on the next
  // lines.
  CVComServer::ComRegist(CVString(_korva_framework::kHttpClientPoolName),
                         &IVHttpClientPoolFactory::CreateInstance);
  void* out = nullptr;
  if (CVComServer::ComCreateInstance(CVString(_korva_framework::kHttpClientPoolName),
                                     CVString(_korva_framework::kHttpClientPoolInterface),
                                     &out) == _korva_framework::V_S_OK &&
      out != nullptr) {
    m_pPool = static_cast<IVHttpClientPoolInterface*>(out);
    // Without a pool m_pClient stays null; Init then fails and Request() returns 0.
    m_pClient = m_pPool->GetHttpClient();
  }
  out = nullptr;
  if (CVComServer::ComCreateInstance(CVString(kCloudControlName), CVString(kCloudControlInterface),
                                     &out) == _korva_framework::V_S_OK &&
      out != nullptr) {
    m_pCloud = static_cast<IVCloudControlInterface*>(out);
    m_pCloud->RegisterObserver(this, CVString(kCloudType));
  }
}

CQVIDDataset::~CQVIDDataset() {
  if (m_pClient != nullptr) {
    // Delivery holds the client's observer lock: once detached, no event of
    // ours runs or will run.
    m_pClient->DetachHttpEventObserver(this);
    m_pClient->CancelRequest();
    if (m_pPool != nullptr) m_pPool->ReleaseHttpClient(m_pClient);
    // Cleared so that Release() at the end of the destructor does not cancel a client that has
    // already gone back to the pool.
    m_pClient = nullptr;
  }
  if (m_pPool != nullptr) m_pPool->Release();
  if (m_pCloud != nullptr) {
    m_pCloud->UnregisterObserver(this);
    m_pCloud->Release();
  }
  Release();
}

int CQVIDDataset::Init(const CVString& cfgRoot, const CVString& vmpRoot, const CVString& tmpRoot,
                       const CVString& tmpPast, CQVDEDataCfg* cfg, CQVDBBuffer* buffer,
                       int labelCacheLimit, int backsCacheLimit, int memoryEntries, int fileEntries,
                       int byteLimit) {
  // Checked before Release(), so a refused call leaves a dataset that is already running as it
  // was.
  if (!InitArgumentsValid(cfgRoot, vmpRoot, tmpRoot, labelCacheLimit, backsCacheLimit, cfg,
                          buffer)) {
    return 0;
  }
  // Must come before the assignments below, because Release() sets both pointers to null.
  Release();
  m_pDataCfg = cfg;
  m_pBuffer = buffer;
  m_labelCache.Init(labelCacheLimit);
  m_backsCache.Init(backsCacheLimit);
  if (m_evt.Init(vmpRoot, cfg, buffer, labelCacheLimit, &m_backsCache) == 0 ||
      m_tmp.Init(tmpRoot, tmpPast, cfg, buffer, &m_backsCache, memoryEntries, fileEntries,
                 byteLimit) == 0 ||
      m_vmp.Init(vmpRoot, cfg) == 0 || m_pClient == nullptr) {
    Release();
    return 0;
  }
  m_tmp.AttachDataVMP(&m_vmp);
  m_pClient->SetKeepAlive(1);
  m_pClient->SetRequestType(kRequestType);
  m_pClient->SetTimeOut(kTimeOutMs);
  m_pClient->SetUseGzip(0);
  // Init may run again with the same client; detaching first avoids attaching this observer twice.
  m_pClient->DetachHttpEventObserver(this);
  m_pClient->AttachHttpEventObserver(this);
  CVMutexGuard lock(m_lock);
  // Request() increments before use, so the first request after Init has id 1. A week, hour and
  // minute of 0 select real-time missions.
  m_nSeq = 0;
  m_mission.Release();
  m_week = m_hour = m_minute = 0;
  return 1;
}

bool CQVIDDataset::InitArgumentsValid(const CVString& cfgRoot, const CVString& vmpRoot,
                                      const CVString& tmpRoot, int labelCacheLimit,
                                      int backsCacheLimit, const CQVDEDataCfg* cfg,
                                      const CQVDBBuffer* buffer) {
  return !cfgRoot.IsEmpty() && !vmpRoot.IsEmpty() && !tmpRoot.IsEmpty() && labelCacheLimit >= 0 &&
         backsCacheLimit >= 0 && buffer != nullptr && cfg != nullptr;
}

void CQVIDDataset::Release() {
  CVMutexGuard lock(m_lock);
  // No event parses into a store that is being released.
  if (m_pClient != nullptr) m_pClient->CancelRequest();
  // With a null configuration QueryLable and AppendSwitchStat return early instead of reaching the
  // directory.
  m_pDataCfg = nullptr;
  m_pBuffer = nullptr;
  m_evt.Release();
  m_tmp.Release();
  m_labelCache.Release();
  m_keys.RemoveAll();
  m_queue.Release();
  m_mission.Release();
  ResetReceived();
}

// Buffer, digest and overflow flag change together: the digest must cover exactly the bytes in
// m_received, or ReceivedMatches would compare the wrong body.
void CQVIDDataset::ResetReceived() {
  m_received.clear();
  MD5::MD5Init(&m_receivedDigest);
  m_bOverflow = false;
}

bool CQVIDDataset::ReceivedMatches(const CVString& code) const {
  // An empty body has no digest and matches nothing.
  if (m_received.empty()) return false;
  // MD5Final finishes the context it is given, so it works on a copy and m_receivedDigest can go
  // on taking later chunks.
  MD5_CTX context = m_receivedDigest;
  unsigned char digest[16];
  MD5::MD5Final(digest, &context);
  static constexpr char kHex[] = "0123456789abcdef";
  char text[33];
  for (int i = 0; i < 16; ++i) {
    // High half first, in lowercase: the byte 0xA7 becomes "a7". Sixteen bytes give 32 characters,
    // and the 33rd place holds the terminator.
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  text[32] = 0;
  return code == CVString(text);
}

int CQVIDDataset::OnCommand(EQVDBAction action, void* in, void** out) {
  // The case labels come from three store classes, hence the switch on a plain int.
  switch (static_cast<int>(action)) {
    case CQVIDDataTMP::kActionSize:
    case CQVIDDataTMP::kActionSave: return m_tmp.OnCommand(action, in, out);
    case CQVIDDataTMP::kActionClean: {
      // The caller gets the temp store's result; that of the offline files is dropped.
      const int cleaned = m_tmp.OnCommand(action, in, out);
      m_bDataChanged = 1;
      m_vmp.OnCommand(action, static_cast<int*>(in), out);
      return cleaned;
    }
    case CQVIDDataEVT::kActionEventAt:
    case CQVIDDataEVT::kActionInterval: return m_evt.OnCommand(action, in, out);
    case CQVIDDataVMP::kActionAddCity:
    case CQVIDDataVMP::kActionBatchStart:
    case CQVIDDataVMP::kActionBatchSuspend:
      return m_vmp.OnCommand(action, static_cast<int*>(in), out);
    default: return 0;
  }
}

// Takes the keys in one of two forms: Request passes an array of pointers, Resumed an array of
// values with pointers null. The caller holds m_lock because the prediction time is read here.
int CQVIDDataset::BuildTileMission(CQVDBID** pointers, CQVDBID* keys, int count,
                                   CVArray<CQVDBID>& out, CQVDBMission& mission) {
  // One nonzero part is enough for a prediction: week 0, hour 8, minute 0 is predicted, while 0,
  // 0, 0 is real-time.
  const bool predicted = m_week != 0 || m_hour != 0 || m_minute != 0;
  if (pointers != nullptr) {
    return predicted ? m_tmp.GetPreMission(pointers, count, m_week, m_hour, m_minute, out, mission)
                     : m_tmp.GetMission(pointers, count, out, mission);
  }
  return predicted ? m_tmp.GetPreMission(keys, count, m_week, m_hour, m_minute, out, mission)
                   : m_tmp.GetMission(keys, count, out, mission);
}

void CQVIDDataset::AppendSwitchStat(const CQVDBID& key, CQVDBMission& mission) {
  // A plain load first, so the directory is not locked and searched while the switch is off.
  if (g_bItsSwitchToShow.load() == 0 || m_pDataCfg == nullptr) return;
  int city = -1;
  {
    CQVDCDirectory& directory = m_pDataCfg->directory;
    CVMutexGuard lock(directory.lock);
    CVArray<CQVDCDirectoryRecord*> records;
    directory.Query(kQVDCKindTraffic, key.level, &key.bound, records);
    for (int i = 0; i < records.GetSize(); ++i) {
      // Bit 0 of its is tested here and bit 1 in QueryLable; a record with its = 3 passes both.
      if (records[i] != nullptr && (records[i]->its & 1) != 0) {
        city = records[i]->id;
        break;
      }
    }
  }
  int on = 1;
  // Reported once per switch-on, by whichever request finds a city first.
  if (city < 0 || !g_bItsSwitchToShow.compare_exchange_strong(on, 0)) return;
  mission.url += CVString(("&stat=1&c=" + std::to_string(city)).c_str());
}

int CQVIDDataset::Request(CQVDBID** keys, int count) {
  if (keys == nullptr || count < 1) return 0;
  CVArray<CQVDBID> covered;
  CQVDBMission mission;
  {
    CVMutexGuard lock(m_lock);
    // The lock is let go after this block because AppendSwitchStat takes the directory lock, which
    // must not be taken with m_lock held.
    if (BuildTileMission(keys, nullptr, count, covered, mission) == 0) return 0;
  }
  AppendSwitchStat(covered[0], mission);
  {
    CVMutexGuard lock(m_lock);
    m_keys.Copy(covered);
    // A new tile request replaces whatever was still waiting, event missions included.
    m_queue.Release();
    // If the running request already has this URL, its answer will serve, and nothing is queued.
    const bool sameInFlight = m_bRunning && m_mission.url == mission.url;
    if (!sameInFlight) m_queue.AddHead(mission);
  }
  Request();
  return 1;
}

int CQVIDDataset::Request() {
  CVString url;
  unsigned seq = 0;
  {
    CVMutexGuard lock(m_lock);
    if (m_pClient == nullptr || m_bRunning) return 0;
    CQVDBMission next;
    if (m_queue.GetHead(next) == 0 || next.IsValid() == 0) return 0;
    m_bRetried = 0;
    // Taken under the lock together with m_mission, so chunks and ending events that still carry
    // the previous number no longer match.
    seq = ++m_nSeq;
    // The package is set up with the requested keys before the GET starts; Resumed later compares
    // its requested and loaded counts to find the next page. An event mission leaves it alone.
    if (next.type == kTileMission) {
      CQVIDBinaryPackage& package = m_tmp.GetPackage();
      package.Release();
      package.m_arrReqID.Copy(m_keys);
      package.m_nReqCount = m_keys.GetSize();
    }
    m_mission = next;
    // Tile bodies are parsed while they arrive and so are asked for uncompressed; event bodies are
    // read once, whole, and may come as gzip.
    m_pClient->SetUseGzip(next.type == kTileMission ? 0 : 1);
    ResetReceived();
    // Copied out because Start runs without the lock, when m_mission may change.
    url = m_mission.url;
    m_bRunning = true;
  }
  return Start(url, seq);
}

int CQVIDDataset::Start(CVString url, unsigned seq) {
  m_pClient->CancelRequest();
  if (m_pClient->RequestGet(url, seq, 1, 1) != 0) return 1;
  CVMutexGuard lock(m_lock);
  // An event may have ended this request and begun another before RequestGet returned. If seq is 7
  // and m_nSeq is already 8, the running flag belongs to request 8 and stays.
  if (m_nSeq == seq) m_bRunning = false;
  return 0;
}

int CQVIDDataset::Resumed() {
  {
    CVMutexGuard lock(m_lock);
    CQVIDBinaryPackage& package = m_tmp.GetPackage();
    const int requested = package.m_nReqCount;
    const int loaded = package.m_nLoadedCount;
    // A page that stored nothing (a refused digest, an empty answer) is not
    // asked for again: the same keys would come back the same way for ever.
    if (requested <= 0 || requested <= loaded || requested != package.m_arrReqID.GetSize() ||
        loaded == 0) {
      return 0;
    }
    CVArray<CQVDBID> rest;
    // Loaded keys are counted from the front of the request list: with 50 requested and 30 loaded,
    // entries 30 to 49 are asked for next. The size check above keeps the index inside the array.
    for (int i = loaded; i < requested; ++i) rest.Add(package.m_arrReqID[i]);
    CVArray<CQVDBID> covered;
    CQVDBMission mission;
    if (BuildTileMission(nullptr, rest.GetData(), rest.GetSize(), covered, mission) == 0) {
      return 0;
    }
    m_keys.Copy(covered);
    // Put at the head so the next page goes out before waiting event missions.
    m_queue.AddHead(mission);
  }
  Request();
  return 1;
}

int CQVIDDataset::Repeated() {
  CVString url;
  unsigned seq = 0;
  {
    CVMutexGuard lock(m_lock);
    if (m_pClient == nullptr) return 1;
    if (m_bRunning || m_mission.IsValid() == 0 || m_bRetried != 0) return 0;
    // Set before the GET and cleared by Request() for a new mission, so a second failure of the
    // same mission ends here.
    m_bRetried = 1;
    m_bRunning = true;
    ResetReceived();
    // The repeat has its own number, so late chunks of the failed attempt are not mixed into the
    // new body.
    seq = ++m_nSeq;
    url = m_mission.url;
    // The counters go back to zero, but the list of requested keys stays, so Resumed can still
    // page after a successful repeat.
    if (m_mission.type == kTileMission) {
      // The repeat starts the body again from its first byte.
      CQVIDBinaryPackage& package = m_tmp.GetPackage();
      package.m_nRecordCount = 0;
      package.m_nPrevLoadedCount = package.m_nLoadedCount = 0;
    }
  }
  Start(url, seq);
  return 1;
}

int CQVIDDataset::Update(void* /*sender*/, unsigned int event, void* data, unsigned int length,
                         const vi_map::tag_MessageExtParam& ext) {
  if (ext.iReqType != kRequestType) return 0;
  const auto id = static_cast<unsigned>(ext.iReqID);
  if (event == vi_map::HTTP_EVT_DATA) {
    RstProc(data, data != nullptr ? length : 0, id, false);
    return 1;
  }
  // Relies on the ending events being numbered without gaps from COMPLETE to TLS_TIMEOUT.
  if (event < vi_map::HTTP_EVT_COMPLETE || event > vi_map::HTTP_EVT_TLS_TIMEOUT) return 1;
  {
    CVMutexGuard lock(m_lock);
    // Only an ending event of the current request frees the client.
    if (id != m_nSeq) return 1;
    // Cleared before the switch below, since Repeated and Request() refuse to start while it is
    // set. m_nEnding covers the gap, so IsRequesting() does not report false between two pages.
    m_bRunning = false;
    ++m_nEnding;
  }
  // Lowers m_nEnding on leaving Update by whichever path, after the answer is parsed and any
  // follow-up request is started.
  struct Ended {
    CQVIDDataset& set;
    ~Ended() {
      CVMutexGuard lock(set.m_lock);
      --set.m_nEnding;
    }
  } ended{*this};
  switch (event) {
    case vi_map::HTTP_EVT_COMPLETE: {
      bool overflowed = false;
      {
        CVMutexGuard lock(m_lock);
        overflowed = m_bOverflow;
      }
      // A body cut off at the cap failed like a broken request.
      if (overflowed || RstProc(data, data != nullptr ? length : 0, id, true) == kOverflow) {
        Repeated();
        break;
      }
      // The request has ended; the next page, if any, is a new one.
      if (m_pClient != nullptr) m_pClient->CancelRequest();
      Resumed();
      break;
    }
    case vi_map::HTTP_EVT_NET_ERROR:
    case vi_map::HTTP_EVT_SEND_ERROR:
    case vi_map::HTTP_EVT_RECV_ERROR:
    case vi_map::HTTP_EVT_TIMEOUT: Repeated(); break;
    case vi_map::HTTP_EVT_RANGE_MISMATCH:
      if (m_pClient != nullptr) m_pClient->CancelRequest();
      Repeated();
      break;
    // The remaining ending events are not retried.
    default: break;
  }
  return 1;
}

int CQVIDDataset::RstProc(const void* data, unsigned length, unsigned requestId, bool final) {
  if (m_lock.Lock() == 0) return -1;
  // Releases the lock on each return below; a plain guard is not used because a failed Lock() has
  // to return -1.
  struct Unlock {
    CVMutex& m;
    ~Unlock() { m.Unlock(); }
  } unlock{m_lock};
  if (requestId != m_nSeq) {
    // Late data of an older request.
    ResetReceived();
    return -1;
  }
  if (m_bOverflow) return kOverflow;
  // A gzip answer's data events carry the compressed bytes; its end brings
  // the whole body inflated, which is all an event mission reads.
  if (!final && m_mission.type == kEventMission && m_pClient != nullptr &&
      m_pClient->IsHttpResponseUseGzip() != 0) {
    return 0;
  }
  if (length > 0) {
    // Tested before appending, so the buffer never exceeds 16777216 bytes. A body of exactly that
    // size is accepted; with 16777000 held, a chunk of 300 is refused.
    if (m_received.size() + length > kMaxBody) {
      // The rest of the body is dropped as it arrives; its end retries.
      ResetReceived();
      m_bOverflow = true;
      return kOverflow;
    }
    m_received.append(static_cast<const char*>(data), length);
    MD5::MD5Update(&m_receivedDigest, static_cast<const unsigned char*>(data), length);
  }
  if (m_mission.type == kTileMission) {
    CVString code;
    if (m_pClient != nullptr) m_pClient->GetCheckCode(code);
    // Until the last bytes are in, a mismatch is the normal case: -1 stores nothing, but the bytes
    // stay in the buffer for the next check.
    if (!code.IsEmpty() && !ReceivedMatches(code)) return -1;
    int error = 0;
    // The store is given the body from its first byte on each call, not just the new chunk.
    if (m_tmp.RstParse(reinterpret_cast<const unsigned char*>(m_received.data()),
                       static_cast<unsigned>(m_received.size()), error) > 0) {
      m_bDataChanged = 1;
    }
  } else if (m_mission.type == kEventMission && final) {
    // Events are parsed once, at the end of the request, under the name their mission was queued
    // with.
    int error = 0;
    m_evt.RstParse(m_mission.name, m_received.data(), static_cast<unsigned>(m_received.size()),
                   error);
  }
  return 0;
}

std::unique_ptr<CQVDBEntiy> CQVIDDataset::IsExisted(const CQVDBID* key) {
  if (key == nullptr) return nullptr;
  return m_tmp.IsExisted(key);
}

std::shared_ptr<CQVDBEntiy> CQVIDDataset::QueryBacks(const CQVDBID* key) {
  std::shared_ptr<CQVDBEntiy> entity = m_tmp.Query(key);
  // Cache and caller share one entity; a miss is not cached.
  if (entity != nullptr) m_backsCache.Push(*key, entity);
  return entity;
}

std::shared_ptr<CQVDBEntiy> CQVIDDataset::QueryLable(const CQVDBID* key) {
  if (key == nullptr || m_pDataCfg == nullptr) return nullptr;
  std::vector<int> cities;
  {
    // City ids are copied out so the directory lock is free again before the event store and
    // m_lock are used.
    CQVDCDirectory& directory = m_pDataCfg->directory;
    CVMutexGuard lock(directory.lock);
    CVArray<CQVDCDirectoryRecord*> records;
    directory.Query(kQVDCKindTraffic, key->level, &key->bound, records);
    for (int i = 0; i < records.GetSize(); ++i) {
      if (records[i] != nullptr && (records[i]->its & 2) != 0) cities.push_back(records[i]->id);
    }
  }
  if (cities.empty()) return nullptr;
  const std::uint32_t now = VSysTimeSecs();
  const int interval = m_evt.OnEVTIntervalGet();
  CQVDBGeoObjSet labels;
  labels.Init(QVDB_GEO_EVENT_LABLE);
  for (const int city : cities) {
    CQVIDDataEVTElement events;
    CQVDBMission mission;
    // A city the event store does not know yet is due at once and is asked for with an empty
    // since.
    bool due = true;
    CVString since;
    if (m_evt.Query(city, events) != 0) {
      // With a refresh time of 1000 and an interval of 60, the city is due from 1060 on: 1060 - 60
      // = 1000 passes, 1059 - 60 = 999 does not.
      due = now - static_cast<std::uint32_t>(interval) >=
            static_cast<std::uint32_t>(events.refreshTime);
      since = CVString(std::to_string(events.serverTime).c_str());
      for (const auto& label : events.labels) {
        const auto x = static_cast<int>(label->x);
        const auto y = static_cast<int>(label->y);
        // All four edges count as inside, so a label on the border of two tiles appears in both.
        if (x >= key->bound.left && x <= key->bound.right && y >= key->bound.bottom &&
            y <= key->bound.top) {
          labels.Add(label.get());
        }
      }
    }
    if (!due || m_evt.GetMission(city, since, mission) == 0) continue;
    bool known = false;
    {
      CVMutexGuard lock(m_lock);
      known = m_mission.url == mission.url || m_queue.IsExisted(mission.url) != 0;
      // Added at the tail, behind tile missions already waiting.
      if (!known) m_queue.AddTail(mission);
    }
    if (!known) Request();
  }
  // Null does not mean that nothing was asked for: events queued above show up in a later query,
  // once their answer is parsed.
  if (labels.objects.GetSize() == 0) return nullptr;
  CQVDBGeoLayer layer;
  layer.type = QVDB_LAYER_EVENT_LABLES;
  layer.Add(labels);
  auto entity = std::make_shared<CQVDBEntiy>();
  entity->SetID(*key);
  entity->Add(layer);
  m_labelCache.Push(*key, entity);
  return entity;
}

// Affects missions built from now on, including the next page of a tile request already under way.
void CQVIDDataset::SetTime(int week, int hour, int minute) {
  CVMutexGuard lock(m_lock);
  m_week = week;
  m_hour = hour;
  m_minute = minute;
}

void CQVIDDataset::GetTime(int& week, int& hour) {
  CVMutexGuard lock(m_lock);
  week = m_week;
  hour = m_hour;
}

int CQVIDDataset::CloudUpdate(const std::string& text, int& handled) {
  CVString converted = CVCMMap::Utf8ToUnicode(text.data(), static_cast<unsigned int>(text.size()));
  return CloudUpdate(converted, handled);
}

// handled is written once the type matches and is otherwise left alone, so the caller has to
// initialise it.
int CQVIDDataset::CloudUpdate(CVString& text, int& handled) {
  CVBundle message;
  if (message.InitWithString(text) == 0) return 1;
  const CVString* type = message.GetString(CVString("type"));
  if (type == nullptr || *type != CVString(kCloudType)) return 0;
  handled = 1;
  const CVBundleArray* content = message.GetBundleArray(CVString("content"));
  if (content == nullptr) {
    ++LogMonitorIts::mStateParseErrorTime;
    LogMonitorIts::log_its();
    return 0;
  }
  bool changed = false;
  for (int i = 0; i < content->GetSize(); ++i) {
    int city = 0;
    int stamp = 0;
    if (!WholeNumber((*content)[i], "cid", city) || !WholeNumber((*content)[i], "upts", stamp)) {
      ++LogMonitorIts::mStateParseErrorTime;
      // A malformed entry is counted and skipped; the other cities of the message still take
      // effect.
      continue;
    }
    if (m_city2TimeStamp.UpdateCity2TimeStamp(static_cast<unsigned>(city),
                                              static_cast<unsigned>(stamp)) != 0) {
      changed = true;
    }
  }
  LogMonitorIts::log_its();
  // One flag and one post for the whole message, however many cities changed, and none when no
  // stamp did.
  if (changed) {
    m_bDataChanged = 1;
    vi_map::CVMsg::PostMessage(CQVIDDataTMP::kMessage, CQVIDDataTMP::kMessageTraffic, 0, nullptr);
  }
  return 1;
}

}  // namespace _korva_vi

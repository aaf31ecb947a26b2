// Everything here runs on the socket thread, inside the HTTP client's event
// delivery (its observer lock held).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "engine/base/MD5.h"
#include "engine/config/CQVDCTrafficCfg.h"
#include "engine/system/CVFile.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/traffic_indoor/traffic/CQVIDDataVMP.h"

namespace _korva_vi {

using vi_map::tag_MessageExtParam;

namespace {

// Events after which the client's request is over.
bool IsEndEvent(unsigned int event) {
  return (event >= vi_map::HTTP_EVT_COMPLETE && event <= vi_map::HTTP_EVT_TLS_TIMEOUT) ||
         event == vi_map::HTTP_EVT_REDIRECT;
}

}  // namespace

int CQVIDDataVMP::Update(void* /*sender*/, unsigned int event, void* data, unsigned int length,
                         const tag_MessageExtParam& ext) {
  if (ext.iReqType != kRequestType) return 0;
  if (IsEndEvent(event)) {
    CVMutexGuard lock(m_downloadLock);
    if (ext.iReqID == m_nCurCity) m_bRunning = false;
  }
  switch (event) {
    case vi_map::HTTP_EVT_DATA:
      RstProc(event, data, static_cast<int>(length), static_cast<unsigned int>(ext.iReqID));
      break;
    case vi_map::HTTP_EVT_COMPLETE:
      RstProc(event, data, static_cast<int>(length), static_cast<unsigned int>(ext.iReqID));
      Request();
      break;
    case vi_map::HTTP_EVT_NET_ERROR:
    case vi_map::HTTP_EVT_SEND_ERROR:
    case vi_map::HTTP_EVT_RECV_ERROR:
    case vi_map::HTTP_EVT_TIMEOUT: {
      // The partial file and its record stay: the retry resumes them.
      {
        CVMutexGuard lock(m_downloadLock);
        if (ext.iReqID != m_nCurCity) break;
        m_bLastRequeued = ReStartMission(Restart::kResume, true);
        m_nLastFailure = event;
      }
      Request();
      break;
    }
    case vi_map::HTTP_EVT_RANGE_UNSUPPORTED:
    case vi_map::HTTP_EVT_RANGE_MISMATCH: {
      // The range or the file changed: start the city again from byte 0.
      {
        CVMutexGuard lock(m_downloadLock);
        if (ext.iReqID != m_nCurCity) break;
        // A changed check code arrives right after the receive error of the
        // same request, whose resume was already started: cancel that one,
        // and count the pair as one failure.
        const bool paired = event == vi_map::HTTP_EVT_RANGE_MISMATCH &&
                            m_nLastFailure == vi_map::HTTP_EVT_RECV_ERROR;
        if (paired) {
          m_pClient->CancelRequest();
          m_bRunning = false;
          m_queue.RemoveAt(m_mission.name, QVDB_MISSION_ITS_OFFLINE);
        }
        // A pair whose receive error used the last retry only deletes.
        ReStartMission(Restart::kRemovePartial, !paired, !paired || m_bLastRequeued);
        m_nLastFailure = event;
      }
      Request();
      break;
    }
    default: break;
  }
  return 1;
}

int CQVIDDataVMP::RstProc(unsigned int event, const void* data, int length,
                          unsigned int requestId) {
  CVMutexGuard lock(m_downloadLock);
  if (m_pClient == nullptr || requestId != static_cast<unsigned int>(m_nCurCity)) return -1;
  // Only a file answer is written: an error page would corrupt the partial
  // file it was appended to.
  const int status = m_pClient->GetResStatus();
  if (status != 200 && status != 206) return -1;
  m_nLastFailure = 0;

  CheckOfflineFileCount();
  if (data != nullptr && length > 0 &&
      m_received.size() < static_cast<std::size_t>(TrafficOfflineFileHeader::kSize)) {
    const std::size_t take = std::min<std::size_t>(
        static_cast<std::size_t>(length), TrafficOfflineFileHeader::kSize - m_received.size());
    m_received.append(static_cast<const char*>(data), take);
  }
  ParseFileHeader();

  const int last = event == vi_map::HTTP_EVT_COMPLETE ? 1 : 0;
  if (!m_mission.Recevied(m_strDir, static_cast<const char*>(data), data ? length : 0, last, 0)) {
    m_pClient->CancelRequest();
    ClearHeader();
    return -1;
  }
  if (!last) return 0;

  ClearHeader();
  if (checkFileMD5(m_nCurCity) != 1) {
    ReStartMission(Restart::kRemoveComplete, true);
    return -1;
  }
  m_nRetry = 0;
  {
    // A reader of an earlier file of this city must not outlive it.
    CVMutexGuard driver(m_driverLock);
    m_driver.CloseFileByCityID(m_nCurCity);
    CVMutexGuard cfg(m_cfgLock);
    if (m_pTraffic != nullptr) {
      m_pTraffic->UpdateFlag(1, m_nCurCity, 0);
      m_pTraffic->UpdateMD5(CVString(), m_nCurCity, 1);
    }
  }
  AddInterCityMission();
  return 0;
}

void CQVIDDataVMP::ClearHeader() {
  std::memset(m_header, 0, sizeof m_header);
  m_bHeaderCopied = false;
}

void CQVIDDataVMP::ParseFileHeader() {
  if (m_bResumed || m_bHeaderCopied ||
      m_received.size() < static_cast<std::size_t>(TrafficOfflineFileHeader::kSize)) {
    return;
  }
  std::memcpy(m_header, m_received.data(), sizeof m_header);
  m_bHeaderCopied = true;
  AddRecordToConfig();
}

int CQVIDDataVMP::AddRecordToConfig() {
  const TrafficOfflineFileHeader header = TrafficOfflineFileHeader::Parse(m_header);
  CQVDCTrafficRecord record;
  record.id = m_nCurCity;
  record.name = CVString(header.name);
  record.bounds = CVRect(header.left, header.top, header.right, header.bottom);
  record.flag = 0;
  record.fv = header.version;
  record.gv = header.shapeStamp;
  m_pClient->GetCheckCode(record.md5);
  CVMutexGuard lock(m_cfgLock);
  if (m_pTraffic == nullptr) return 0;
  // A record left by an earlier attempt takes this download's values.
  if (m_pTraffic->GetAt(record.id) != nullptr) {
    m_pTraffic->Update(record);
  } else {
    m_pTraffic->Add(record);
  }
  return 1;
}

bool CQVIDDataVMP::ReStartMission(Restart how, bool countRetry, bool requeue) {
  // A file that failed its digest never stays where a reader could open it,
  // nor its record, which describes it.
  if (how == Restart::kRemoveComplete) {
    RemoveOfflineFile(m_nCurCity);
    CVMutexGuard cfg(m_cfgLock);
    if (m_pTraffic != nullptr) m_pTraffic->RemoveAt(m_nCurCity);
  }
  if (countRetry) {
    if (m_nRetry >= kMaxRetries) {
      m_nRetry = 0;
      return false;
    }
    ++m_nRetry;
  }
  ClearHeader();
  if (how != Restart::kResume) {
    m_mission.RmCache(m_strDir, 0);
    CVMutexGuard cfg(m_cfgLock);
    if (m_pTraffic != nullptr) m_pTraffic->RemoveAt(m_nCurCity);
  }
  CQVDBMission mission;
  if (!requeue || !BuildMission(m_nCurCity, 0, mission)) return false;
  m_queue.AddHead(mission);
  return true;
}

int CQVIDDataVMP::checkFileMD5(int city) {
  CVFile file;
  if (!file.Open(FilePath(city, "_svc"), VFILE_MODE_READ)) return 0;
  unsigned char head[TrafficOfflineFileHeader::kSize];
  if (file.Read(head, sizeof head) != sizeof head) return 0;
  const std::int64_t length = file.GetLength();
  const std::int64_t body = length - TrafficOfflineFileHeader::kSize;
  if (body <= 0) return 0;
  std::vector<unsigned char> covered;
  const auto take = [&](std::int64_t at, std::int64_t size) {
    const std::size_t from = covered.size();
    covered.resize(from + static_cast<std::size_t>(size));
    file.Seek(static_cast<int>(at), VFILE_SEEK_BEGIN);
    return file.Read(covered.data() + from, static_cast<unsigned long>(size)) ==
           static_cast<unsigned long>(size);
  };
  const bool read = body <= kWholeDigestLimit
                        ? take(TrafficOfflineFileHeader::kSize, body)
                        : take(TrafficOfflineFileHeader::kSize, kDigestSample) &&
                              take(TrafficOfflineFileHeader::kSize + body / 3, kDigestSample) &&
                              take(length - kDigestSample, kDigestSample);
  if (!read) return 0;
  unsigned char digest[33] = {};
  MD5::MD5Check(digest, covered.data(), static_cast<unsigned>(covered.size()));
  const TrafficOfflineFileHeader header = TrafficOfflineFileHeader::Parse(head);
  for (int i = 0; i < 32; ++i) {
    const auto stored =
        static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(header.digest[i])));
    if (stored != digest[i]) return 0;
  }
  return 1;
}

}  // namespace _korva_vi

// The import's requests: taken in on any thread, served one at a time and
// whole, each with its own flags, tally and end.
#include "engine/data/offline/import/CQVMDOfflineImport.h"

#include <sys/statvfs.h>
#include <time.h>

#include <algorithm>
#include <thread>

#include "engine/base/CVArray.h"
#include "engine/base/CVCMMap.h"
#include "engine/base/lock_ranks.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/offline/import/import_support.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVLog.h"
#include "engine/system/CVMsg.h"
#include "engine/system/CVUnpackFolder.h"

namespace _korva_vi {

using namespace offline_import;

namespace {

// How often a request waiting for a file to settle looks whether it
// changed: a file still being written is left at once, not after the whole
// settle time.
constexpr auto kSettlePoll = std::chrono::milliseconds(100);
// How often a wait for the data folder looks again.
constexpr auto kLockPoll = std::chrono::milliseconds(20);

std::uint64_t VolumeRoom(const std::string& folder) {
  struct statvfs v {};
  if (::statvfs(folder.c_str(), &v) != 0) return 0;
  return static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
}

std::int64_t RealTime() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

CQVMDOfflineImport::CQVMDOfflineImport() : m_roomProbe(&VolumeRoom), m_clock(&RealTime) {
  m_importLock.Create(nullptr, 1, lock_ranks::kImport);
  m_queueLock.Create(nullptr, 1);
  m_event.CreateEvent(0);
}

CQVMDOfflineImport::~CQVMDOfflineImport() {
  {
    // From here on nothing is posted: a request cut off now ends unheard.
    std::lock_guard<std::mutex> lock(m_postLock);
    m_run = 0;
  }
  {
    // The requests not served give their archives back, so that a later
    // import over the same records takes them.
    std::vector<Archive> taken;
    CVMutexGuard lock(m_queueLock);
    for (const Request& request : m_queue) {
      taken.insert(taken.end(), request.archives.begin(), request.archives.end());
    }
    taken.insert(taken.end(), m_pending.begin(), m_pending.end());
    m_queue.clear();
    m_pending.clear();
    ReleaseArchives(taken);
    // Set under the queue's lock, after the run flag went to 0: the thread
    // resets the event only under this lock and only while it still reads
    // 1 there, so this wake-up is never undone (see RunThread).
    m_event.SetEvent();
  }
  {
    // Taken so that a waiter that looked at the run flag is asleep before
    // it is woken.
    std::lock_guard<std::mutex> lock(m_waitLock);
  }
  m_wake.notify_all();
  m_thread.Join();
  m_event.CloseEvent();
}

int CQVMDOfflineImport::Init(const CVString& firstFolder, const CVString& secondFolder,
                             CQVDEDataCfg* cfg, IVQVMDOfflineMissions* net, CQVMDFrame* frame,
                             CVMutex* frameLock) {
  if (firstFolder.IsEmpty() || secondFolder.IsEmpty() || cfg == nullptr) return 0;
  m_folders.Set(firstFolder, secondFolder);
  m_pDataCfg = cfg;
  m_pNet = net;
  m_pFrame = frame;
  m_pFrameLock = frameLock;
  // Folders a request of an earlier run left behind (it ended inside one):
  // an install it left in one is completed or undone first, by its mark
  // (import_install.h).
  CVExtractGuard first;
  if (m_folders.OpenFirst(first)) {
    CVMutexGuard lock(m_importLock);
    // Records that did not load are read again first (as each request
    // does): while they are not, every install waits.
    cfg->userdat.Follow();
    // One patience for the whole start, however many folders wait.
    FinishLeft(first, false, LockPatience());
  }
  return 1;
}

void CQVMDOfflineImport::FinishLeft(CVExtractGuard& first, bool waiting,
                                    const CVHeldSearch::Patience& patience) {
  CQVDCUserdat& records = m_pDataCfg->userdat;
  InstallFinisher finisher;
  finisher.patience = &patience;
  finisher.underLocks =
      [&](const std::function<void(const DataFolderLock::Guard& held, bool loaded)>& work) {
        // The data folder is waited for out of the same patience (and never
        // longer than a change waits for it), asking the run flag: once it
        // is over, a folder is taken only when the lock is free at once, and
        // the others wait for the next request.
        const auto until = std::chrono::steady_clock::now() + DataFolderLock::Wait();
        std::optional<DataFolderLock::Guard> held;
        for (;;) {
          held.emplace(records.DataFolder(), std::chrono::milliseconds(0));
          if (held->Held() || patience.Over() || std::chrono::steady_clock::now() >= until) break;
          held.reset();
          std::this_thread::sleep_for(kLockPoll);
        }
        if (!held->Held()) return false;
        work(*held, records.Loaded());
        return true;
      };
  finisher.saveRecord = [&](const DataFolderLock::Guard& held, const std::string& package,
                            const std::string& text) { return PutRecord(held, package, text); };
  finisher.openSource = [&](InstallSource::Folder folder, CVExtractGuard& in) {
    return m_folders.OpenExisting(
        first, folder == InstallSource::Folder::kSecond ? m_folders.second() : m_folders.first(),
        in);
  };
  std::vector<std::string> handed;
  const auto finish = [&](int folder, const std::string& name) {
    handed.push_back(name);
    LeftWaits waits;
    const bool finished = FinishInstall(first, folder, name, finisher, &waits);
    if (finished) {
      // Only its removal waits (it may not go on a read-only volume).
      m_waiting[name] = Waiting{};
    } else if (waits.package.empty()) {
      // Not an install of the import's own: kept with its line, never
      // obeyed.
      m_waiting.erase(name);
    } else {
      Waiting& left = m_waiting[name];
      if (left.package != waits.package) left = Waiting{waits.package};
      // Put off (the records not loaded, a lock held elsewhere) is not a
      // failure of its own.
      if (waits.failed && ++left.failures >= kFinishTries && !left.told) {
        left.told = true;
        CVLog::Log(FromUtf8("offline import: the install of " + waits.package + " in work folder " +
                            name + " could not be finished " + std::to_string(left.failures) +
                            " times in a row (" + waits.why + "): its city is told it failed"));
        CheckDataFail(FromUtf8(waits.package), kMapPart, true);
      }
    }
    return finished;
  };
  if (!waiting) {
    CVUnpackFolder::RemoveLeftovers(first, kPrivatePrefix, finish);
  } else {
    std::vector<std::string> names;
    for (const auto& [name, left] : m_waiting) names.push_back(name);
    for (const std::string& name : names) {
      // One gone meanwhile (another process's start finished it) waits no
      // more.
      if (first.Exists(name)) CVUnpackFolder::RemoveLeftover(first, kPrivatePrefix, name, finish);
      handed.push_back(name);
    }
  }
  // What went is remembered no more; what stays is tried again by the
  // next request.
  for (const std::string& name : handed) {
    if (!first.Exists(name)) m_waiting.erase(name);
  }
}

void CQVMDOfflineImport::KeepWaiting(CVUnpackFolder& work, const std::string& package,
                                     const std::string& why) {
  if (!work.IsMade()) return;
  work.Keep();
  m_waiting[work.name()] = Waiting{package};
  CVLog::Log(FromUtf8("offline import: work folder " + work.name() + " kept: " + why +
                      "; no later install of " + package + " goes before it is finished"));
}

void CQVMDOfflineImport::OnCityRemoved(const CVString& package) {
  const std::string name = CVCMMap::ToUtf8(package);
  if (name.empty() || m_pDataCfg == nullptr) return;
  CVMutexGuard lock(m_importLock);
  CVExtractGuard first;
  if (!m_folders.OpenFirst(first)) return;
  std::vector<std::string> names;
  for (const auto& [folder, left] : m_waiting) {
    if (left.package == name) names.push_back(folder);
  }
  for (const std::string& folder : names) {
    CVLog::Log(FromUtf8("offline import: work folder " + folder + " goes with the removal of " +
                        name + ": the install of it there is not finished"));
    CVUnpackFolder::RemoveLeftover(first, kPrivatePrefix, folder,
                                   [](int, const std::string&) { return true; });
    if (!first.Exists(folder)) m_waiting.erase(folder);
  }
}

bool CQVMDOfflineImport::InstallWaits(const std::string& package) {
  for (const auto& [name, left] : m_waiting) {
    if (left.package == package) return true;
  }
  return false;
}

void CQVMDOfflineImport::SetRoomProbe(RoomProbe probe) {
  m_roomProbe = probe != nullptr ? probe : &VolumeRoom;
}

void CQVMDOfflineImport::SetSettleTime(std::chrono::milliseconds settle) { m_settle = settle; }

void CQVMDOfflineImport::SetClock(WallClock clock) {
  m_clock = clock != nullptr ? clock : &RealTime;
}

SettleRule CQVMDOfflineImport::Settle() const {
  SettleRule rule;
  rule.settle = m_settle.load();
  rule.clock = m_clock.load();
  return rule;
}

void CQVMDOfflineImport::Post(unsigned wParam, int lParam, std::uint32_t request) {
  std::lock_guard<std::mutex> lock(m_postLock);
  if (m_run.load() == 0) return;
  vi_map::CVMsg::PostMessage(kMessage, wParam, lParam,
                             reinterpret_cast<void*>(static_cast<std::uintptr_t>(request)));
}

bool CQVMDOfflineImport::CanStart(const Request& request) {
  if (!m_folders.first().IsEmpty() && !m_folders.second().IsEmpty() && m_pDataCfg != nullptr) {
    return true;
  }
  CVLog::Log(
      CVString("offline import: a request ended at once: the import was not set up "
               "(no Init, or one that failed)"));
  if (request.notify != 0) Post(kScanDone, 0, request.id);
  return false;
}

void CQVMDOfflineImport::AddLog(int /*code*/, int /*cityId*/) {}

CVHeldSearch::Patience CQVMDOfflineImport::LockPatience() {
  return CVHeldSearch::Patience(Going());
}

std::function<bool()> CQVMDOfflineImport::Going() const {
  return [this] { return m_run.load() != 0; };
}

void CQVMDOfflineImport::PutOff(const CVString& name, int city, const std::string& why) {
  AddLog(kLogPutOff, city);
  CVLog::Log(FromUtf8("offline import: " + CVCMMap::ToUtf8(name) + " put off, " + why));
}

void CQVMDOfflineImport::PutOff(const ImportVerdict& verdict, const ImportLook& look,
                                Request& request, Request::LookAgain again, const CVString& name,
                                int city) {
  if (verdict.lookAgainIn < 0 || request.lookingAgain) {
    PutOff(name, city, "kept for the next scan: " + verdict.why);
    return;
  }
  again.watched = look.left;
  again.since = std::chrono::steady_clock::now();
  again.due = again.since + std::chrono::nanoseconds(verdict.lookAgainIn);
  request.later.push_back(std::move(again));
  PutOff(name, city, "looked at again once it has held still: " + verdict.why);
}

void CQVMDOfflineImport::CountInstalled(Request& request) {
  ++request.installed;
  if (request.notify != 0) Post(kInstalled, request.installed);
}

int CQVMDOfflineImport::GetQueuedCount() {
  CVMutexGuard lock(m_queueLock);
  std::size_t count = m_pending.size();
  for (const Request& request : m_queue) count += request.archives.size();
  return static_cast<int>(count);
}

std::vector<CQVMDOfflineImport::Archive> CQVMDOfflineImport::TakeArchives(bool fromSecond) {
  const CVString& folder = fromSecond ? m_folders.second() : m_folders.first();
  if (folder.IsEmpty() || m_pDataCfg == nullptr) return {};
  CVArray<CVString> names;
  if (CVFile::GetDir(folder, CVString(kArchiveSuffix), names) <= 0) return {};
  std::vector<Archive> taken;
  CQVDCUserdat& records = m_pDataCfg->userdat;
  CVMutexGuard queue(m_queueLock);
  for (int i = 0; i < names.GetSize(); ++i) {
    const CVString package = PackageOf(names[i]);
    Archive archive{folder, names[i]};
    if (package.IsEmpty() || std::find(m_taken.begin(), m_taken.end(), archive) != m_taken.end()) {
      continue;
    }
    // Marked in memory, per process, beside the records.
    if (const auto record = records.Find(package)) {
      if (records.ImportMarked(record->local.cityId)) continue;
      records.SetImportMark(record->local.cityId, true);
    }
    m_taken.push_back(archive);
    taken.push_back(std::move(archive));
  }
  return taken;
}

void CQVMDOfflineImport::ReleaseArchives(const std::vector<Archive>& archives) {
  if (archives.empty() || m_pDataCfg == nullptr) return;
  CQVDCUserdat& records = m_pDataCfg->userdat;
  CVMutexGuard queue(m_queueLock);
  for (const Archive& archive : archives) {
    m_taken.erase(std::remove(m_taken.begin(), m_taken.end(), archive), m_taken.end());
    if (const auto r = records.Find(PackageOf(archive.name))) {
      records.SetImportMark(r->local.cityId, false);
    }
  }
}

int CQVMDOfflineImport::OnUsrcityImport(int notify, int deleteFailed, std::uint32_t id) {
  // A request taken now would never be served, nor end.
  if (m_run.load() == 0) return 0;
  Request request;
  request.notify = notify;
  request.deleteFailed = deleteFailed;
  request.id = id;
  if (!CanStart(request)) return 1;
  std::vector<Archive> second = TakeArchives(true);
  std::vector<Archive> first = TakeArchives(false);
  CVMutexGuard lock(m_queueLock);
  request.archives.swap(m_pending);
  for (std::vector<Archive>* found : {&second, &first}) {
    request.archives.insert(request.archives.end(), found->begin(), found->end());
  }
  if (!m_threadStarted && m_run != 0) {
    m_threadStarted = m_thread.CreateThread(&CQVMDOfflineImport::OfflineUnZipThread, this) != 0;
  }
  m_queue.push_back(std::move(request));
  // Set under the queue's lock, which the thread holds while it finds the
  // queue empty and resets the event: no request is left waiting.
  m_event.SetEvent();
  return 1;
}

int CQVMDOfflineImport::OnUsrcityImportZip(int fromSecond, int deleteFailed, int queue) {
  std::vector<Archive> taken = TakeArchives(fromSecond != 0);
  if (queue == 0) {
    OfflineUnZip(taken, deleteFailed);
    return 0;
  }
  CVMutexGuard lock(m_queueLock);
  m_pending.insert(m_pending.end(), taken.begin(), taken.end());
  return 0;
}

int CQVMDOfflineImport::OnUsrcityImportDat(int notify, int deleteFailed) {
  Request request;
  request.notify = notify;
  request.deleteFailed = deleteFailed;
  Serve(request, true);
  return request.installed;
}

int CQVMDOfflineImport::OfflineUnZip(const std::vector<Archive>& archives, int deleteFailed) {
  Request request;
  request.deleteFailed = deleteFailed;
  request.archives = archives;
  Serve(request, false);
  return request.unpacked;
}

unsigned int CQVMDOfflineImport::OfflineUnZipThread(void* self) {
  static_cast<CQVMDOfflineImport*>(self)->RunThread();
  return 0;
}

void CQVMDOfflineImport::RunThread() {
  for (;;) {
    m_event.Wait();
    if (m_run == 0) return;
    // The requests in the order they came, each served whole.
    for (;;) {
      Request request;
      {
        // The decision to sleep is taken under the lock every waker takes
        // before it sets the event, with the run flag and the queue read
        // under it: a request queued, or a teardown begun, before this
        // point is seen here; one after it sets the event after the reset.
        CVMutexGuard lock(m_queueLock);
        if (m_run == 0) return;
        if (m_queue.empty()) {
          m_event.ResetEvent();
          break;
        }
        request = std::move(m_queue.front());
        m_queue.pop_front();
      }
      Serve(request, true);
      if (m_run == 0) return;
    }
  }
}

void CQVMDOfflineImport::Serve(Request& request, bool scans) {
  CVMutexGuard lock(m_importLock);
  // Records that did not load are read again, and what earlier runs left
  // is finished, before anything new is judged.
  if (m_pDataCfg != nullptr) m_pDataCfg->userdat.Follow();
  const CVString& firstFolder = m_folders.first();
  const CVString& secondFolder = m_folders.second();
  if (!CanStart(request)) {
    ReleaseArchives(request.archives);
    return;
  }
  request.patience = LockPatience();
  // An install an earlier run left waiting is finished before any of this
  // request: no later install of its package goes first.
  if (!m_waiting.empty()) {
    CVExtractGuard area;
    if (m_folders.OpenFirst(area)) FinishLeft(area, true, request.patience);
  }
  RecallRefusedArchives(request);
  const bool notify = request.notify != 0;
  // What the request was asked about is counted from the start: its
  // archives and the package files of the folder it scans.
  CVExtractGuard first, in;
  std::vector<std::string> names;
  const bool opened = scans && m_folders.Open(notify ? secondFolder : firstFolder, first, in);
  if (opened) {
    DropUnclaimedSearch(first, request.patience);
    names = Listed(in, notify, request);
  }
  request.found = static_cast<int>(request.archives.size() + names.size());
  if (notify && request.found > 0) Post(kFilesFound, request.found);
  for (const Archive& archive : request.archives) {
    if (m_run == 0) break;
    ImportArchive(archive, request);
  }
  if (opened) Scan(first, in, notify, names, request, true);
  if (scans && notify) {
    // Then the first folder, as every request does: a download's package
    // waiting there, say. Not what the caller asked about, so not counted.
    CVExtractGuard area, own;
    if (m_folders.Open(firstFolder, area, own)) {
      Scan(area, own, false, Listed(own, false, request), request, false);
    }
  }
  LookAgain(request);
  ReleaseArchives(request.archives);
  if (notify) Post(kScanDone, request.installed, request.id);
}

std::vector<std::string> CQVMDOfflineImport::Listed(CVExtractGuard& in, bool second,
                                                    Request& request) {
  RecallRefusals(in, second, request.deleteFailed);
  std::vector<std::string> entries, names;
  in.ListEntries("", entries);
  for (std::string& entry : entries) {
    if (entry.ends_with(kPackageSuffix) && !Refused(second, entry) &&
        request.looked.count({second, entry}) == 0) {
      names.push_back(std::move(entry));
    }
  }
  return names;
}

void CQVMDOfflineImport::Scan(CVExtractGuard& first, CVExtractGuard& in, bool second,
                              const std::vector<std::string>& names, Request& request,
                              bool counted) {
  for (const std::string& name : names) {
    if (m_run == 0) break;
    ImportPackage(first, in, second, name, request, counted);
  }
}

bool CQVMDOfflineImport::HeldStillUntil(int folder, const std::string& name,
                                        const CVFileIdentity& watched,
                                        std::chrono::steady_clock::time_point due) {
  for (;;) {
    if (IdentityAt(folder, name) != watched) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= due) return true;
    std::unique_lock<std::mutex> lock(m_waitLock);
    const auto nap = std::min<std::chrono::steady_clock::duration>(kSettlePoll, due - now);
    if (m_wake.wait_for(lock, nap, [this] { return m_run.load() == 0; })) return false;
  }
}

void CQVMDOfflineImport::LookAgain(Request& request) {
  std::vector<Request::LookAgain> later;
  later.swap(request.later);
  std::stable_sort(later.begin(), later.end(),
                   [](const auto& a, const auto& b) { return a.due < b.due; });
  // What is put off now, after its wait, waits for a later request.
  request.lookingAgain = true;
  for (const Request::LookAgain& again : later) {
    if (m_run == 0) return;
    CVExtractGuard first, in;
    if (!m_folders.Open(again.folder, first, in)) continue;
    const CVDescriptor watched(in.OpenFolder("", false));
    if (!watched || !HeldStillUntil(watched.get(), again.name, again.watched, again.due)) {
      if (m_run != 0) {
        const bool gone = watched && IdentityAt(watched.get(), again.name).inode == 0;
        PutOff(PackageOf(FromUtf8(again.name)), 0,
               gone ? "it went while the import waited for it to hold still"
                    : "kept for the next scan: it is still being written");
      }
      continue;
    }
    if (again.archive) {
      ImportArchive(Archive{again.folder, FromUtf8(again.name)}, request, &again);
    } else {
      ImportPackage(first, in, again.folder == m_folders.second(), again.name, request,
                    again.counted, &again);
    }
  }
}

}  // namespace _korva_vi

// The URL-template source of the custom tile engine: CQVDSTDataTMP keeps the
// tiles of one template in the storage component ("sdktile" + the MD5 of
// the template's UTF-16 code units, ".sdb", in the store folder) under
// "sdktile_level_column_row", as the files were downloaded (PNG or JPEG),
// and schedules their downloads over four CQVDSTDataTMPClient downloaders.
//
// Pending tiles: a newly asked tile waits right behind the head of the list
// (a tile already waiting further back moves there, one at the head or
// right behind it stays), the tile a downloader fetched last is not queued
// again, and the list keeps at most 80 tiles (the entry at index 80 falls
// off). A dispatch hands the head of the list to each idle downloader.
// A download is stored only when its reply completes with status 200 (or
// the 206 parts of one ranged transfer): once, the whole file. Failures
// (any other status, connect, send or receive failures, time-outs on the
// engine's tick source) repeat the request for the first two in a row,
// counted over all downloaders, and from the third on put the tile back at
// the end of the list. Every third success flushes the store; each success
// posts 65289 / 2081 / 0. Completion dispatches nothing: the layer's next
// key query does.
//
// Threads: Init, Release, IsExisted, Query, Request and the actions run on
// the map controller's data thread; the downloaders' Update (and
// DownloadComplete under it) on the engine's socket thread. Locks: the
// downloader lock before the pending lock (intake and dispatch alike; the
// socket thread takes the pending lock alone); each downloader's client
// lock guards its receive buffer and request state; m_storage.lock every
// storage call. Requests are started with the downloader lock held (the
// client only queues them).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVArray.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/data/store_parts.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBID.h"
#include "engine/system/http/CVHttpEventObserver.h"

namespace _korva_vi {

class CQVDHCache;
class CQVDSTDataTMP;

// The custom tile engine's log: `text` written through CVLog (priority 5)
// while the custom tile log switch is on. The keyed form formats `format`
// with the key's level, column and row. Any thread.
void CQVDSTPrintLog(const CVString& text);
void CQVDSTPrintLog(const char* format, const CQVDBID& key);
// The switch (the map manager's log switch for module 0); off by default.
void CQVDSTSetLogSwitch(bool on);

// Outcomes of one download.
enum EQVDSTDownloadState : std::int32_t {
  QVDST_DOWNLOAD_SUCCESS = 0,
  QVDST_DOWNLOAD_FAILED = 1,
};

// One downloader: one pooled HTTP client fetching one tile at a time.
class CQVDSTDataTMPClient final : public vi_map::CVHttpEventObserver {
 public:
  static constexpr int kClientRequestType = 2001;
  static constexpr unsigned kTimeOutMs = 10000;
  static constexpr int kRangeBlock = 204800;

  CQVDSTDataTMPClient();
  ~CQVDSTDataTMPClient() override;
  CQVDSTDataTMPClient(const CQVDSTDataTMPClient&) = delete;
  CQVDSTDataTMPClient& operator=(const CQVDSTDataTMPClient&) = delete;

  // The template, the store's guarded storage and the store (borrowed).
  int Init(const CVString& urlTemplate, store_parts::GuardedStorage* storage, CQVDSTDataTMP* store);
  // Starts the download of `key`: 0 while busy, without client, or when the
  // template gives no URL for it.
  int Request(const CQVDBID& key);
  // Repeats the last request (ranges per the range flag); its result.
  int Resumed();
  // The URL of the current key: every "{x}", "{y}", "{z}" replaced by
  // column, row and level; 0 when one of them is missing, else the number
  // of "{z}" replaced.
  int GetTileUrlString(CVString& url) const;
  // "sdktile_level_column_row" of the current key.
  int GetTileCacheID(CVString& text) const;

  int Update(void* sender, unsigned int event, void* data, unsigned int len,
             const vi_map::tag_MessageExtParam& ext) override;

  bool IsBusy() const { return m_bBusy.load(); }
  // The key of the last request (any thread: a copy under the client lock).
  CQVDBID LastKey();

 private:
  void Finish(EQVDSTDownloadState state);

  CVString m_strTemplate;
  CVMutex m_clientLock;
  int m_iRequestId = 0;  // guarded by m_clientLock
  CQVDBID m_key;         // guarded by m_clientLock
  std::atomic<bool> m_bBusy{false};
  int m_bRange = 1;        // guarded by m_clientLock
  CQVDBBuffer m_received;  // guarded by m_clientLock
  store_parts::PooledClient m_pooled;
  vi_map::CVHttpClient* m_pClient = nullptr;          // m_pooled's client
  store_parts::GuardedStorage* m_pStorage = nullptr;  // the store's
  CQVDSTDataTMP* m_pStore = nullptr;
};

class CQVDSTDataTMP {
 public:
  static constexpr int kDownloaders = 4;
  static constexpr int kMaxPending = 80;
  static constexpr unsigned kMessage = 65289;  // 0xFF09
  static constexpr unsigned kTileArrived = 2081;

  CQVDSTDataTMP();
  ~CQVDSTDataTMP();
  CQVDSTDataTMP(const CQVDSTDataTMP&) = delete;
  CQVDSTDataTMP& operator=(const CQVDSTDataTMP&) = delete;

  // Store folder, URL template, memory cache (borrowed), records kept in
  // memory, record and byte limits of the file. 0 without cache or with an
  // empty folder or template; otherwise opens the template's store (its
  // result is not checked), makes the four downloaders and answers 1.
  int Init(const CVString& folder, const CVString& urlTemplate, CQVDHCache* cache,
           int memoryRecords, int recordLimit, int byteLimit);
  // Folder emptied, cache forgotten, pending list emptied, downloaders gone.
  void Release();

  // "sdktile" followed by the 32 lower-case hex digits of the MD5 of the
  // template's UTF-16 code units (little-endian); empty for an empty template.
  static CVString StoreName(const CVString& urlTemplate);
  // "sdktile_level_column_row".
  static void GetTileCacheID(const CQVDBID& key, CVString& text);

  // 1 when the tile's file is stored.
  int IsExisted(const CQVDBID& key);
  // The stored file decoded (PNG or JPEG) into a tile entity; any other file,
  // or one that does not decode, is removed and gives none.
  std::unique_ptr<CQVDBEntiy> Query(const CQVDBID& key);
  // Takes the keys in (see above) and dispatches; 1, or 0 for no keys.
  int Request(CQVDBID** keys, int count);
  // Hands the head of the pending list to each idle downloader; 0 when the
  // list ran empty.
  int Request();
  // A downloader's outcome (socket thread).
  void DownloadComplete(EQVDSTDownloadState state, CQVDSTDataTMPClient* client);

  int OnTemporyGetSize() { return m_storage.Size(); }
  // Clears the store and releases the memory cache; the storage's answer.
  int OnTemporyClean();
  int OnTemporySave() { return m_storage.Save(2000); }

  // For tests: the pending keys in order, and the downloaders.
  std::vector<CQVDBID> Pending();
  CQVDSTDataTMPClient* Downloader(int i);

 private:
  CVString m_strTemplate;
  CVString m_strFolder;
  CQVDHCache* m_pCache = nullptr;  // borrowed, the dataset's
  CVMutex m_pendingLock;
  CVArray<CQVDBID> m_pending;  // guarded by m_pendingLock; the next one first
  store_parts::GuardedStorage m_storage;
  CVMutex m_downloaderLock;
  std::vector<std::unique_ptr<CQVDSTDataTMPClient>> m_downloaders;  // guarded by m_downloaderLock
  std::atomic<int> m_nFailures{0};
  std::atomic<int> m_nSuccesses{0};
};

}  // namespace _korva_vi

// CQVMDOffline: the command side of the user's offline city maps. It
// answers the offline actions of the data-engine facade (directory and
// hot-city lookups, the user's records) and changes the records when the
// user adds, starts, updates, suspends or removes cities, one at a time or
// in batches. It keeps the records consistent with the download queue of the
// downloader it owns and with the package the offline store has open, and
// announces each change as message 65289: wParam 0 (lParam city id, 0 after
// a clean, -1 after a batch), 4 (refresh: the latest data date, or -1 when
// nothing changed) and 9 (add: the last city queued, or 0).
//
// Actions of OnCommand (`in` / `out` as the facade passes them; every other
// action answers 0):
//   100 directory search   in CVString*, *out CVArray<CQVDCDirectoryRecord>* (null: none)
//   101 hot cities         *out CVArray<CQVDCDirectoryRecord>* (null: none)
//   108 directory record   in int*, *out receives the directory's own record
//   200 all user records   *out CVArray<CQVDCUserdatRecord>*
//   201 one user record    in int*, *out CQVDCUserdatRecord* (null: none)
//   202 add, 204 begin, 205 update, 206 suspend, 207 remove   in int* (city id)
//   203 refresh            in CVArray<CQVDCUserdatElement>*
//   208 size in bytes, 209 clean
//   210 import             in int* (notify), *out int* (delete failed files)
//   217 import, its end told in std::uint32_t* (the caller's id of the
//                          request, given back with its end), *out int*
//                          (delete failed files); the command's answer is
//                          0 when the request was not taken
//   211 / 212 suspend / resume all downloads, 215 in int* (message interval ms)
//   213 / 214 batch begin / suspend   in int* (mode)
//   1000 search directory  in int*, *out CQVDCDirectorySearchRecord*
//
// Threads: commands come from the caller's thread (view code, the map
// controller), action 203 also from the socket thread that parsed a version
// reply. No lock of its own: the getters read the records' snapshot and
// never wait; every change goes through the records' one way to change
// them (CQVDCUserdat::Change or a Writer), whose function may look at the
// directory (taken and let go inside) and close a package under the frame
// lock. A package is never closed while a record waits. The directory's
// lock is never held while the records are changed, and the downloader is
// called with the records free. Init and
// Release come from the thread that owns the offline store, while no
// command runs.
#pragma once

#include <functional>

#include "engine/base/CVArray.h"
#include "engine/base/CVString.h"
#include "engine/data/offline/import/CQVMDOfflineImport.h"
#include "engine/data/offline/CQVMDOfflineNet.h"

namespace _korva_framework {
class IVProtocolInterface;
}

namespace _korva_vi {

class CQVDEDataCfg;
class CQVDCUserdatRecord;
class CQVDCUserdatElement;
class CQVMDFrame;
class CVMutex;

class CQVMDOffline {
 public:
  static constexpr unsigned kMessage = 65289;
  enum EMessage : unsigned { kRecordChanged = 0, kRefreshed = 4, kAdded = 9 };

  CQVMDOffline();
  // Releases the protocol engine, then the import, then the downloader.
  ~CQVMDOffline();
  CQVMDOffline(const CQVMDOffline&) = delete;
  CQVMDOffline& operator=(const CQVMDOffline&) = delete;

  // Offline directory and import root (ending in a separator), owner, the
  // offline store's frame and its lock (all borrowed). 0 for an empty path or
  // a null owner; creates the directory, initialises the import and the
  // downloader; 1 when the protocol engine was created, else 0.
  int Init(const CVString& offlineDir, const CVString& importRoot, CQVDEDataCfg* cfg,
           CQVMDFrame* frame, CVMutex* frameLock);
  // Empties the directory and forgets the owner and the frame.
  void Release();

  long OnCommand(int action, void* in, void** out);

  int OnDircitySearch(const CVString* text, void** out);
  int OnHotcityGetAll(void** out);
  int OnDircityIDQuery(const int* id, void** out);
  int OnUsrcityGetAll(void** out);
  int OnUsrcityGetAt(const int* id, void** out);
  int OnUsrcityAddRcd(int id);
  int OnUsrcityRefresh(const CVArray<CQVDCUserdatElement>* elements);
  int OnUsrcityBeginLoad(int id);
  int OnUsrcityUpdate(int id);
  int OnUsrcitySuspend(int id);
  int OnUsrcityRemove(int id, int post);
  long long OnUsrcityGetSize();
  int OnUsrcityClean();
  int OnUsrcityBatBegin(int mode);
  int OnUsrcityBatSuspend(int mode);
  int OnSDircityIDQuery(const int* id, void** out);
  int OnWifcityAddRcd() { return 0; }

  // Decodes an offline-version reply (envelope with the offline-version
  // message) into `elements`: the map text, then the search text when the
  // first parse answered 0. The last parse's result; -1 on any failure.
  int RstVersion(const char* data, int length, CVArray<CQVDCUserdatElement>& elements);
  // Queue the directory / search directory / hot-city file at the head (its
  // partial file deleted first) and start the next mission; 1.
  int UpdateMapDirectoryFile();
  int UpdateSearchDirectoryFile();
  int UpdateHotFile();
  // Adds city 1 (the country-wide package) when no record has city id 1.
  int TryReloadQuanguo();

  CQVMDOfflineNet& Net() { return m_net; }
  CQVMDOfflineImport& Import() { return m_import; }

 private:
  void Post(unsigned wParam, int lParam);
  // Steps shared by update and batch update: the server half over the local
  // half, percent, the partial files of what is fetched anew. Inside a change.
  void PrepareUpdate(CQVDCUserdatRecord& record);
  // Releases the frame when it has the record's package open (takes the
  // frame lock, and only it). Inside a change.
  void ClosePackage(const CQVDCUserdatRecord& record);
  int QueueFile(int which);
  // The record of `id`, when `allowed` accepts its local half, gets `state`
  // and is saved; `copy` receives it. -1 when there is no such record or it
  // was refused, else whether it was saved. A change of the records.
  int ChangeState(int id, int state, const std::function<bool(const CQVDCUserdatElement&)>& allowed,
                  CQVDCUserdatRecord& copy);

  // Destroyed last: the import borrows it.
  CQVMDOfflineNet m_net;
  CVString m_strOfflineDir;
  CVString m_strImportRoot;
  CQVDEDataCfg* m_pDataCfg = nullptr;
  CQVMDOfflineImport m_import;
  CQVMDFrame* m_pFrame = nullptr;  // guarded by *m_pFrameLock
  CVMutex* m_pFrameLock = nullptr;
  _korva_framework::IVProtocolInterface* m_pProtocol = nullptr;
};

}  // namespace _korva_vi

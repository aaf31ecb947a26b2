// CQVDEDataIDRVMP: the offline indoor packages of the "idr/" directory. It
// registers the packages (a first start registers every package beside the
// user-data file "DVUserdat.cfg"; later starts install only pending "_svc"
// packages), lists the packages whose bound meets a rectangle and asks the
// package reader for tiles, descriptions and building lists, one package
// after the other.
//
// A package is registered only when its ".des" and ".idx" lie beside its
// ".dat"; its files are moved to "<id>.dat|.des|.idx" with one replacing
// rename each, and the user-data file is written aside and renamed into
// place. Directory names are only read, never made into paths of their own.
//
// Threads: any. The reader is used under the package lock (recursive,
// m_packageLock), imports under the import lock (m_importLock); the record
// list lives in the indoor configuration and is used under its lock
// (CQVDEDataCfg::lockIDRCfg), taken inside the import lock and never while
// the package lock is held.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/CVArray.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRFrame.h"

namespace _korva_vi {

class CQVDBBuffer;
class CQVDEDataCfg;

class CQVDEDataIDRVMP {
 public:
  CQVDEDataIDRVMP();
  ~CQVDEDataIDRVMP() { Release(); }
  CQVDEDataIDRVMP(const CQVDEDataIDRVMP&) = delete;
  CQVDEDataIDRVMP& operator=(const CQVDEDataIDRVMP&) = delete;

  // 0 for an empty root or a null configuration or buffer (an empty
  // `tmpPast` is accepted). Gives the indoor configuration the directory
  // (vmpRoot + "idr/", created when missing) and `tmpPast`, imports the
  // packages and initialises the reader; 0 when either fails.
  int Init(const CVString& vmpRoot, const CVString& tmpPast, CQVDEDataCfg* cfg, CQVDBBuffer* buffer,
           int cacheLimit);
  void Release();

  // Registers the packages of the directory (see the file comment); with
  // `first` and no user-data file, then the pending "_svc" ones too.
  int ImportVMPFile(int first);
  // Replaces the record list with the user-data file's records: 1 when the
  // file parsed, 0 when it is missing, held 1 byte or none (it is then
  // deleted) or did not parse.
  int ReadConfig();
  // Writes the record list to the user-data file; 1 when it is in place.
  int SaveConfig();

  // Appends the names of the packages whose bound strictly overlaps `rect`.
  int GetVMPFileList(std::uint16_t level, const CVRect* rect, CVArray<CVString>& names);
  int IsExisted(std::uint16_t level, const CVRect* rect, int* unused);
  std::unique_ptr<CQVDBEntiy> Query(const CQVDBID& key);
  // Without a package for the key's rectangle, the package open in the
  // reader is asked.
  std::unique_ptr<CQVDEBaseIDRDes> QueryDes(const CQVDBID& key);
  std::unique_ptr<CQVDBMap> QueryIDList(const CQVDBID* key);

  const CVString& GetDirectory() const { return m_dir; }

 private:
  CVString UserDataPath() const;
  // The names to ask for `rect`, or the open package's when none and
  // `orOpen` is set (under the package lock).
  void Candidates(const CVRect* rect, bool orOpen, CVArray<CVString>& names);

  CVString m_dir;
  CVString m_tmpPast;
  CQVDEDataCfg* m_cfg = nullptr;
  CQVDBBuffer* m_buffer = nullptr;
  CVMutex m_packageLock;
  CQVDEIDRFrame m_frame;  // guarded by m_packageLock
  CVMutex m_importLock;
};

}  // namespace _korva_vi

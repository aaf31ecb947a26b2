// The offline-traffic cities ("offlinetraffic.cfg" in the folder "traffic/"
// of the offline package root): one record per city whose offline traffic
// package the traffic engine downloaded, most recently added or used first.
// The file is an array file in code page 0; the traffic engine creates the
// folder.
//
// Threads: one caller at a time (the traffic engine serialises its calls);
// no lock of its own.
#pragma once

#include <string>

#include "engine/base/CVArray.h"
#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"
#include "engine/base/cJSON.h"

namespace _korva_vi {

// Block sizes {width, height} in map units of traffic levels 10 to 17.
extern const int gBlockSizeTable[8][2];

class CQVDCTrafficRecord {
 public:
  static constexpr int kDefaultFv = 11;

  // Reads "id", "name", "left", "top", "right", "bottom", "flag", "fv", "gv"
  // and "md5", all required; 0 when one is missing. Reset first.
  int Init(const cJSON* object);
  // The record as one compact JSON object, in code page 0.
  std::string Text() const;
  int GetAt(int cityId) const { return id == cityId ? 1 : 0; }
  // 1 when the bounds meet `rect` strictly; 0 for null.
  int Query(const CVRect* rect) const;
  // 1 when the name contains `text`.
  int Find(const CVString& text) const;

  int id = 0;
  CVString name;
  CVRect bounds;
  int flag = 0;
  int fv = kDefaultFv;
  int gv = 0;
  CVString md5;
};

class CQVDCTrafficCfg {
 public:
  // Loads offlinePackageRoot + "traffic/offlinetraffic.cfg". A file that
  // does not parse answers 0 and is kept until the next Save sets it aside.
  int Init(const CVString& offlinePackageRoot);
  void Release() { records.RemoveAll(); }
  // Writes the file; 1 when written (0 without the folder).
  int Save();
  // A listed id answers the number of records and changes nothing; else a
  // copy goes to the front, the list is saved, and the answer is the old
  // number plus 1 when the save succeeded (plus 0 otherwise).
  int Add(const CQVDCTrafficRecord& record);
  // Set the field of the first record with the id; Save's result when `save`
  // is set, else 1; 0 when no record has the id.
  int UpdateFlag(int flag, int id, int save);
  int UpdateMD5(const CVString& md5, int id, int save);
  // Replaces name, bounds, md5, flag, fv and gv of the first record with the
  // same id and saves; 0 when absent.
  int Update(const CQVDCTrafficRecord& record);
  CQVDCTrafficRecord* GetAt(int id);
  // Removes the first record with the id, if any; Save's result either way.
  int RemoveAt(int id);
  int RemoveAll();
  int GetOfflineFileFlag(int id);
  CVString GetDownloadMD5(int id);
  // The city whose bounds meet the block (column, row) of `level`: 0 for
  // levels 6 to 9, -1 outside 6 to 20 or when none does. Levels above 17 use
  // the blocks of 17. A city found behind the first moves to the front (in
  // memory only).
  int GetCityId(int level, int column, int row);

  CVString directory;
  CVArray<CQVDCTrafficRecord> records;

 private:
  int IndexOf(int id) const;

  bool m_liveDamaged = false;
};

}  // namespace _korva_vi

// The Wi-Fi log cities ("DVWifilog.cfg"): a plain array file of {"i":id}
// that the engine writes itself, kept in the parent of the offline-data
// folder.
//
// Both folders are the engine's own ("vmp/" and "vmp/h/"): each operation
// opens "vmp/" once, never through a link at its own name, and reaches the
// file and "h/" from there without following a link. A link (or anything
// but a folder) at either name refuses the operation: nothing is read,
// moved or written through it, it answers 0, and one line says why.
//
// Threads: one caller at a time (no lock of its own; the configuration owner
// serialises its calls).
#pragma once

#include "engine/base/CVArray.h"
#include "engine/base/CVString.h"

namespace _korva_vi {

class CQVDCWifilogRecord {
 public:
  int cityId = 0;  // "i"
};

class CQVDCWifilog {
 public:
  // `offlineDataPath` ends in a one-letter folder and a separator ("vmp/h/");
  // the list lives in its parent ("vmp/"), and a plain file left at the older
  // place is moved up first (anything else of that name stays there). A file
  // that does not parse answers 0 and is kept until the next write sets it
  // aside.
  int Init(const CVString& offlineDataPath);
  // 0 when the city is listed already; else appends it, saves, and answers 1
  // when the list was empty before and 2 when it was not.
  int Add(const CQVDCWifilogRecord& record);
  // Writes the file; 1 when it was written, 0 when it was not or the folder
  // is refused.
  int Save();
  // Empties the list and writes the empty file; Save's result.
  int RemoveAll();
  // Empties the list without writing.
  void Release() { records.RemoveAll(); }

  CVString directory;
  CVArray<CQVDCWifilogRecord> records;

 private:
  bool m_liveDamaged = false;
};

}  // namespace _korva_vi

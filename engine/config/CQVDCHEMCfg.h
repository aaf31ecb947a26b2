// The heat-map cities ("DVHotMap.cfg", UTF-8) and the default image the
// heat-map engine stores for tiles without data. The list is not downloaded
// by a mission: the heat-map engine hands over the JSON text it received,
// which is loaded and kept as the file, byte for byte.
//
// Threads: any. `lock` (recursive) guards the records while they are
// replaced and while Query reads them; `ver` and the default image are
// written without it, the owner serialising those calls.
#pragma once

#include <memory>

#include "engine/base/CVArray.h"
#include "engine/base/CVBundle.h"
#include "engine/base/CVMem.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"
#include "engine/base/cJSON.h"

namespace _korva_vi {

class CQVDCHEMCfgRecord {
 public:
  // Reads "i", "n", "bl", "bt", "br", "bb" (all required); 0 at the first
  // one missing or mistyped.
  int Init(const cJSON* object);
  void Release() { *this = CQVDCHEMCfgRecord(); }
  int GetAt(int cityId) const { return id == cityId ? 1 : 0; }
  // 1 when `text` is not empty and equals the name exactly.
  int GetAt(const CVString& text) const;
  // 1 when the bound overlaps `rect` strictly; 0 for null.
  int GetAt(const CVRect* rect) const;

  int id = -1;
  CVString name;
  CVRect bound;
};

class CQVDCHEMCfg {
 public:
  CQVDCHEMCfg();
  ~CQVDCHEMCfg();
  CQVDCHEMCfg(const CQVDCHEMCfg&) = delete;
  CQVDCHEMCfg& operator=(const CQVDCHEMCfg&) = delete;

  // With `text` (length > 0): loads that UTF-8 text and writes it unchanged
  // as the file in the directory stored earlier (the argument is ignored);
  // the result does not depend on the write. Without text: stores the
  // directory and loads the file. A text without a numeric "ver" and a
  // "cities" array answers 0 and keeps the records (a "ver" read is kept).
  int Init(const CVString& configDirectory, const char* text, int length);
  // Takes ownership of a CVMem block; 0 (and nothing taken) for null bytes
  // or a length below 1.
  int AttachDefaultImage(unsigned char* bytes, int length);
  // Frees the default image; the records and `ver` stay.
  void Release();
  // Nothing to fetch or install: the engine delivers the list. Always 1.
  int Update() { return 1; }
  // 1 when a city matches the bundle's "code" (0 when absent), its non-empty
  // "name", or overlaps strictly its "left", "top", "right", "bottom".
  int Query(const CVBundle* bundle);

  CVString directory;
  int defaultImageLength = 0;
  std::unique_ptr<unsigned char, CVMemDeleter> defaultImage;
  int hasDefaultImage = 0;
  int ver = 0;

  CVMutex lock;
  CVArray<CQVDCHEMCfgRecord> records;  // guarded by lock

 private:
  // The live file did not parse when it was read; it is set aside before the
  // next write replaces it.
  bool m_liveDamaged = false;
};

}  // namespace _korva_vi

/*
 * Loads the heat-map city list and answers whether a city id, a name or a rectangle hits one of
 * its entries. Init has two sources: JSON text handed in, or the file in the configuration
 * directory. Both pass the same validation, and only a valid list replaces the records, under the
 * lock that Query also takes. The default image has a life of its own: Release frees it and leaves
 * the list alone.
 */
#include "engine/config/CQVDCHEMCfg.h"

#include <string>

#include "engine/config/config_file.h"
#include "engine/model/CQVMTAutoLock.h"

namespace _korva_vi {

int CQVDCHEMCfgRecord::Init(const cJSON* object) {
  Release();
  return VCfgReadArea(object, id, name, bound) ? 1 : 0;
}

int CQVDCHEMCfgRecord::GetAt(const CVString& text) const {
  return !text.IsEmpty() && text == name ? 1 : 0;
}

int CQVDCHEMCfgRecord::GetAt(const CVRect* rect) const {
  return rect != nullptr && VCfgOverlaps(bound, *rect) ? 1 : 0;
}

CQVDCHEMCfg::CQVDCHEMCfg() { lock.Create(nullptr, 1); }

CQVDCHEMCfg::~CQVDCHEMCfg() { Release(); }

int CQVDCHEMCfg::Init(const CVString& configDirectory, const char* text, int length) {
  const bool given = text != nullptr && length > 0;
  if (!given) directory = configDirectory;
  const CVString path = directory + "DVHotMap.cfg";
  CVCfgDocument document;
  const VCfgRead read = given ? document.Parse(text, static_cast<unsigned int>(length), true)
                              : document.Load(path, true);
  if (read == VCfgRead::kMissing) return 1;
  const cJSON* root = document.Object();
  const cJSON* cities = nullptr;
  // VCfgInt writes `ver` before "cities" is looked up, so a document with a version but no array
  // changes `ver` and still answers 0.
  const bool valid = root != nullptr && VCfgInt(root, "ver", ver) &&
                     (cities = VCfgMember(root, "cities", cJSON_Array)) != nullptr;
  if (!valid) {
    // Only a failed load from disk sets the flag; rejected text says nothing about the state of
    // the file.
    if (!given && read != VCfgRead::kDeleted) m_liveDamaged = true;
    return 0;
  }
  {
    // Parsing is finished before the lock is taken, so Query waits only while the records are
    // replaced.
    CQVMTAutoLock guard(&lock);
    records.RemoveAll();
    for (const cJSON* item = cities->child; item != nullptr; item = item->next) {
      CQVDCHEMCfgRecord record;
      if (record.Init(item)) records.Add(record);
    }
  }
  if (given && !directory.IsEmpty()) {
    // The list is in memory whatever becomes of the file.
    VCfgWriteLiveFile(path, std::string(text, static_cast<std::size_t>(length)), m_liveDamaged);
  } else if (!given) {
    m_liveDamaged = false;
  }
  return 1;
}

int CQVDCHEMCfg::AttachDefaultImage(unsigned char* bytes, int length) {
  if (bytes == nullptr || length <= 0) return 0;
  // An image attached earlier is freed here.
  defaultImage.reset(bytes);
  defaultImageLength = length;
  hasDefaultImage = 1;
  return 1;
}

void CQVDCHEMCfg::Release() {
  defaultImage.reset();
  defaultImageLength = 0;
  hasDefaultImage = 0;
}

int CQVDCHEMCfg::Query(const CVBundle* bundle) {
  if (bundle == nullptr) return 0;
  const int code = bundle->GetInt(CVString("code"));
  const CVString* name = bundle->GetString(CVString("name"));
  const CVRect rect(bundle->GetInt(CVString("left")), bundle->GetInt(CVString("top")),
                    bundle->GetInt(CVString("right")), bundle->GetInt(CVString("bottom")));
  CQVMTAutoLock guard(&lock);
  for (int i = 0; i < records.GetSize(); ++i) {
    const CQVDCHEMCfgRecord& r = records[i];
    // The three tests are alternatives: one hit answers 1 even when the other two fail.
    if (r.GetAt(code) || (name != nullptr && r.GetAt(*name)) || r.GetAt(&rect)) return 1;
  }
  return 0;
}

}  // namespace _korva_vi

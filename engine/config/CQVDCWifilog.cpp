#include "engine/config/CQVDCWifilog.h"

#include <string>
#include <vector>

#include "engine/config/config_file.h"
#include "engine/system/CVFile.h"

namespace _korva_vi {

namespace {

constexpr char kFileName[] = "DVWifilog.cfg";

}  // namespace

int CQVDCWifilog::Init(const CVString& offlineDataPath) {
  records.RemoveAll();
  m_liveDamaged = false;
  directory = offlineDataPath.Left(offlineDataPath.GetLength() - 2);
  const CVString path = directory + kFileName;
  if (!CVFile::IsFileExist(path)) CVFile::Rename(offlineDataPath + kFileName, path);
  CVCfgDocument document;
  const VCfgRead read = document.Load(path, false);
  if (read == VCfgRead::kMissing) return 1;
  const cJSON* root = document.Root();
  if (root == nullptr || (root->type != cJSON_Array && root->type != cJSON_Object)) {
    m_liveDamaged = read != VCfgRead::kDeleted;
    return 0;
  }
  for (const cJSON* item = root->child; item != nullptr; item = item->next) {
    const cJSON* id = cJSON_GetObjectItem(item, "i");
    if (id != nullptr) records.Add(CQVDCWifilogRecord{id->valueint});
  }
  return 1;
}

int CQVDCWifilog::Add(const CQVDCWifilogRecord& record) {
  for (int i = 0; i < records.GetSize(); ++i) {
    if (records[i].cityId == record.cityId) return 0;
  }
  const bool wasEmpty = records.GetSize() == 0;
  records.Add(record);
  Save();
  return wasEmpty ? 1 : 2;
}

int CQVDCWifilog::Save() {
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(records.GetSize()));
  for (int i = 0; i < records.GetSize(); ++i)
    texts.push_back("{\"i\":" + std::to_string(records[i].cityId) + "}");
  return VCfgWriteLiveFile(directory + kFileName, VCfgArrayText(texts), m_liveDamaged);
}

int CQVDCWifilog::RemoveAll() {
  records.RemoveAll();
  return Save();
}

}  // namespace _korva_vi

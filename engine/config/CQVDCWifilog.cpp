#include "engine/config/CQVDCWifilog.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/config/config_file.h"
#include "engine/system/CVExtractGuard.h"
#include "engine/system/CVFile.h"

namespace _korva_vi {

namespace {

constexpr char kFileName[] = "DVWifilog.cfg";

// Moves a list left at the older place, the folder `older` (at `path`)
// inside `vmp`, up into `vmp` as `name`. False when a link stands at that
// folder's name.
bool MoveUp(CVExtractGuard& vmp, const std::string& older, const CVString& path,
            const std::string& name) {
  CVExtractGuard from;
  if (!VCfgOpenOwnFolderIn(vmp, older, from, path, "Wi-Fi list not moved up")) return false;
  const int fromDir = from.OpenFolder("", false);
  const int toDir = vmp.OpenFolder("", false);
  // Only a plain file moves: a folder or a link of that name stays where it is.
  if (fromDir >= 0 && toDir >= 0) CVFile::MoveFileAt(fromDir, kFileName, toDir, name.c_str());
  if (fromDir >= 0) ::close(fromDir);
  if (toDir >= 0) ::close(toDir);
  return true;
}

}  // namespace

int CQVDCWifilog::Init(const CVString& offlineDataPath) {
  records.RemoveAll();
  m_liveDamaged = false;
  directory = offlineDataPath.Left(offlineDataPath.GetLength() - 2);
  std::string prefix;
  CVExtractGuard vmp;
  if (!VCfgOpenOwnFolder(vmp, VCfgFolderOf(directory, prefix), "Wi-Fi list not loaded")) return 0;
  const std::string name = prefix + kFileName;
  const std::string older = prefix + CVCMMap::ToUtf8(offlineDataPath.Mid(directory.GetLength()));
  if (!vmp.Exists(name) && !MoveUp(vmp, older, offlineDataPath, name)) return 0;
  CVCfgDocument document;
  const VCfgRead read = document.Load(vmp, name, false);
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
  std::string prefix;
  CVExtractGuard vmp;
  if (!VCfgOpenOwnFolder(vmp, VCfgFolderOf(directory, prefix), "Wi-Fi list not saved")) return 0;
  const std::string name = prefix + kFileName;
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(records.GetSize()));
  for (int i = 0; i < records.GetSize(); ++i)
    texts.push_back("{\"i\":" + std::to_string(records[i].cityId) + "}");
  // A list that did not parse when it was loaded is kept before it is replaced.
  if (m_liveDamaged) {
    if (!VCfgSetAsideIn(vmp, name, directory + kFileName)) return 0;
    m_liveDamaged = false;
  }
  const std::string text = VCfgArrayText(texts);
  return VCfgWriteFileIn(vmp, name, text.data(), static_cast<unsigned int>(text.size()));
}

int CQVDCWifilog::RemoveAll() {
  records.RemoveAll();
  return Save();
}

}  // namespace _korva_vi

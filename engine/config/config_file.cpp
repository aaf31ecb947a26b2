#include "engine/config/config_file.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVMem.h"
#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDBUrl.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVLog.h"

namespace _korva_vi {

namespace {

using CVMemText = std::unique_ptr<char, CVMemDeleter>;

struct VDeleteText {
  void operator()(char* p) const { VDelete(p); }
};

std::atomic<VCfgReplaceFn> g_replace{nullptr};

int ReplaceFile(const CVString& from, const CVString& to) {
  const VCfgReplaceFn replace = g_replace.load();
  return replace != nullptr ? replace(from, to) : CVFile::Replace(from, to);
}

}  // namespace

VCfgRead CVCfgDocument::Load(const CVString& path, bool fromUtf8) {
  Free();
  CVFile file;
  if (!file.Open(path, VFILE_MODE_READ)) return VCfgRead::kMissing;
  const unsigned int length = file.GetLength();
  if (length < 2) {
    file.Close();
    CVFile::Remove(path);
    return VCfgRead::kDeleted;
  }
  CVMemText text(static_cast<char*>(CVMem::Allocate(length + 1, __FILE__, __LINE__)));
  if (!text) return VCfgRead::kFailed;
  const unsigned long read = file.Read(text.get(), length);
  file.Close();
  return Parse(text.get(), static_cast<unsigned int>(read), fromUtf8);
}

VCfgRead CVCfgDocument::Parse(const char* text, unsigned int length, bool fromUtf8) {
  Free();
  if (text == nullptr || length == 0) return VCfgRead::kFailed;
  if (fromUtf8) {
    unsigned int converted = 0;
    const std::unique_ptr<char, VDeleteText> narrow(CVCMMap::Utf8ToAnsic(text, length, converted));
    if (!narrow) return VCfgRead::kFailed;
    m_root = cJSON_Parse(narrow.get(), 1);
  } else {
    // The parser reads up to a NUL: give it a terminated copy.
    CVMemText copy(static_cast<char*>(CVMem::Allocate(length + 1, __FILE__, __LINE__)));
    if (!copy) return VCfgRead::kFailed;
    std::memcpy(copy.get(), text, length);
    copy.get()[length] = 0;
    m_root = cJSON_Parse(copy.get(), 1);
  }
  return m_root != nullptr ? VCfgRead::kParsed : VCfgRead::kFailed;
}

const cJSON* CVCfgDocument::Object() const {
  return m_root != nullptr && m_root->type == cJSON_Object ? m_root : nullptr;
}

void CVCfgDocument::Free() {
  cJSON_Delete(m_root);
  m_root = nullptr;
}

const cJSON* VCfgMember(const cJSON* object, const char* name, int type) {
  if (object == nullptr) return nullptr;
  const cJSON* item = cJSON_GetObjectItem(object, name);
  return item != nullptr && item->type == type ? item : nullptr;
}

bool VCfgInt(const cJSON* object, const char* name, int& out) {
  const cJSON* item = VCfgMember(object, name, cJSON_Number);
  if (item == nullptr) return false;
  out = item->valueint;
  return true;
}

bool VCfgText(const cJSON* object, const char* name, CVString& out) {
  const cJSON* item = VCfgMember(object, name, cJSON_String);
  if (item == nullptr || item->valuestring == nullptr) return false;
  out = item->valuestring;
  return true;
}

bool VCfgVersions(const cJSON* object, int minFver, int maxFver, int& fver, int& dver) {
  if (!VCfgInt(object, "fver", fver) || fver < minFver || fver > maxFver) return false;
  return VCfgInt(object, "dver", dver);
}

VCfgVerdict VCfgCheckFver(const cJSON* root, int minFver, int maxFver) {
  int fver = 0;
  if (root == nullptr || root->type != cJSON_Object || !VCfgInt(root, "fver", fver))
    return VCfgVerdict::kReject;
  return fver >= minFver && fver <= maxFver ? VCfgVerdict::kAccept : VCfgVerdict::kReject;
}

bool VCfgReadArea(const cJSON* object, int& id, CVString& name, CVRect& bound) {
  return VCfgInt(object, "i", id) && VCfgText(object, "n", name) &&
         VCfgInt(object, "bl", bound.left) && VCfgInt(object, "bt", bound.top) &&
         VCfgInt(object, "br", bound.right) && VCfgInt(object, "bb", bound.bottom);
}

bool VCfgOverlaps(const CVRect& bound, const CVRect& rect) {
  return rect.left < bound.right && bound.left < rect.right && rect.bottom < bound.top &&
         bound.bottom < rect.top;
}

int VCfgLoadList(const CVString& path, bool fromUtf8, const char* listName, int minFver,
                 int maxFver, int& fver, int& dver,
                 const std::function<void(const cJSON* element)>& each) {
  CVCfgDocument document;
  if (document.Load(path, fromUtf8) == VCfgRead::kMissing) return 1;
  const cJSON* root = document.Object();
  if (root == nullptr || !VCfgVersions(root, minFver, maxFver, fver, dver)) return 0;
  const cJSON* list = VCfgMember(root, listName, cJSON_Array);
  if (list == nullptr) return 0;
  for (const cJSON* item = list->child; item != nullptr; item = item->next) each(item);
  return 1;
}

int VCfgContains(const CVString& name, const CVString& text) {
  const unsigned short* units = text;
  return units != nullptr && name.Find(units) >= 0 ? 1 : 0;
}

int VCfgUpdate(const CVString& live, bool fromUtf8,
               const std::function<VCfgVerdict(const cJSON* root)>& check,
               const std::function<void()>& reload) {
  const CVString svc = live + "_svc";
  VCfgVerdict verdict;
  {
    CVCfgDocument document;
    switch (document.Load(svc, fromUtf8)) {
      case VCfgRead::kMissing: return 1;
      case VCfgRead::kDeleted:
      case VCfgRead::kFailed: return 0;
      case VCfgRead::kParsed: break;
    }
    verdict = check(document.Root());
  }
  if (verdict == VCfgVerdict::kDiscard) CVFile::Remove(svc);
  if (verdict != VCfgVerdict::kAccept) return 0;
  // One replacing rename: when it fails the live file is still the old one.
  if (ReplaceFile(svc, live) != 1) return 0;
  reload();
  return 1;
}

int VCfgMission(CQVDBMission& mission, int type, const char* name, int dver,
                int (CQVDBUrl::*form)(CVString& url, const CVString& v)) {
  mission.type = type;
  mission.name = name;
  CQVDBUrl builder;
  (builder.*form)(mission.url, CVString(std::to_string(dver).c_str()));
  return 1;
}

int VCfgWriteFile(const CVString& path, const void* data, unsigned int length) {
  const CVString aside = path + ".new";
  {
    CVFile file;
    if (!file.Open(aside, VFILE_MODE_CREATE | VFILE_MODE_READWRITE)) return 0;
    const bool written = length == 0 || file.Write(data, length) == length;
    file.Flush();
    file.Close();
    if (!written) {
      CVFile::Remove(aside);
      return 0;
    }
  }
  if (ReplaceFile(aside, path) != 1) {
    CVFile::Remove(aside);
    return 0;
  }
  return 1;
}

std::string VCfgArrayText(const std::vector<std::string>& records) {
  std::string text = "[\r\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    text += records[i];
    text += i + 1 < records.size() ? ",\r\n" : "\r\n";
  }
  text += ']';
  text += '\0';
  return text;
}

std::string VCfgNarrow(const CVString& text) {
  const CVMemText narrow(GetCString(text));
  return narrow ? std::string(narrow.get()) : std::string();
}

std::string VCfgQuoted(const CVString& text) {
  const CVMemText quoted(cJSON_PrintString(VCfgNarrow(text).c_str()));
  return quoted ? std::string(quoted.get()) : std::string("\"\"");
}

int VCfgSetAside(const CVString& path) {
  if (!CVFile::IsFileExist(path)) return 1;
  CVString aside = path + ".damaged";
  for (int n = 2; CVFile::IsFileExist(aside); ++n) {  // never replace an earlier one
    aside = path + (".damaged." + std::to_string(n)).c_str();
  }
  const bool moved = CVFile::Rename(path, aside) == 1;
  CVString line = CVString("config: ") + path + " does not parse; " +
                  (moved ? CVString("kept as ") + aside : CVString("could not move it aside"));
  CVLog::Log(line);
  return moved ? 1 : 0;
}

int VCfgWriteLiveFile(const CVString& path, const std::string& bytes, bool& damaged) {
  if (damaged) {
    if (!VCfgSetAside(path)) return 0;
    damaged = false;
  }
  return VCfgWriteFile(path, bytes.data(), static_cast<unsigned int>(bytes.size()));
}

VCfgReplaceFn VCfgSetReplaceForTest(VCfgReplaceFn replace) { return g_replace.exchange(replace); }

}  // namespace _korva_vi

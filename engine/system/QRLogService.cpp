#include "engine/system/QRLogService.h"

#include <cstdio>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/system/CVFile.h"

namespace _korva_vi {

namespace {

const char* const kInitialText = "这里是使用QRLog打印出来的日志。\n";

std::string Utf8(const CVString& s) {
  if (s.IsEmpty()) return std::string();
  const int n = CVCMMap::UnicodeToUtf8(s, nullptr, 0);
  std::vector<char> buf(n > 0 ? n : 1);
  const int written = CVCMMap::UnicodeToUtf8(s, buf.data(), static_cast<int>(buf.size()));
  return std::string(buf.data(), written > 0 ? written : 0);
}

CVString Wide(const std::string& utf8) {
  return CVCMMap::Utf8ToUnicode(utf8.data(), static_cast<unsigned int>(utf8.size()));
}

}  // namespace

QRLogService* QRLogService::sharedInstance() { return nullptr; }

QRLogService::QRLogService(TimeSource now) : m_now(std::move(now)), m_text(kInitialText) {}

std::string QRLogService::stamp(const char* format) const {
  const std::time_t t = m_now();
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

void QRLogService::append(const std::string& utf8) {
  std::fprintf(stderr, "%s\n", utf8.c_str());
  m_text += stamp("%H:%M:%S") + " " + utf8 + "\n";
}

void QRLogService::log(const CVString& text) { append(Utf8(text)); }

void QRLogService::clear() { m_text.clear(); }

bool QRLogService::save(const std::string& documentsFolder) {
  const std::string folder = documentsFolder + "/QWLog";
  const std::string path = folder + "/" + stamp("%Y-%m-%d_%H-%M-%S") + ".txt";
  const std::string temp = path + ".part";
  const CVString wideFolder = Wide(folder), widePath = Wide(path), wideTemp = Wide(temp);
  bool ok = CVFile::IsDirectoryExist(wideFolder) || CVFile::CreateDirectory(wideFolder);
  if (ok) {
    CVFile f;
    ok = f.Open(wideTemp, VFILE_MODE_UPDATE | VFILE_MODE_CREATE) &&
         (m_text.empty() || f.Write(m_text.data(), m_text.size()) == m_text.size());
    // What the stream still held reaches the file at its close.
    ok = f.Close() && ok;
    // Written in full under a temporary name, then moved into place.
    ok = ok && CVFile::Rename(wideTemp, widePath);
    if (!ok) CVFile::Remove(wideTemp);
  }
  if (ok) {
    clear();
    append("文件保存成功,路径:" + path);
  } else {
    append("文件保存失败");
  }
  return ok;
}

}  // namespace _korva_vi

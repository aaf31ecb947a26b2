#include "mapsdk/offline/LocalMapImport.h"

#include <minizip/unzip.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <system_error>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVString.h"
#include "engine/system/CVExtractGuard.h"
#include "engine/system/CVMsg.h"
#include "engine/system/CVUtils.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"

using _korva_vi::CVExtractGuard;

namespace {

constexpr unsigned kOfflineMessage = 65289;
constexpr unsigned kImportMessageType = 3;
constexpr unsigned kCopyBuffer = 204800;

// Closes a minizip archive on every path.
struct Archive {
  unzFile file = nullptr;
  explicit Archive(const std::string& path) : file(unzOpen64(path.c_str())) {}
  ~Archive() {
    if (file != nullptr) unzClose(file);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
};

std::uint64_t AddCapped(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// The current entry's info and whole name; false when unreadable.
bool CurrentEntry(unzFile file, unz_file_info64& info, std::string& name) {
  if (unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return false;
  }
  // Long names are read whole so that they are refused rather than cut.
  name.assign(info.size_filename, '\0');
  if (info.size_filename > 0 &&
      unzGetCurrentFileInfo64(file, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                              nullptr, 0) != UNZ_OK) {
    return false;
  }
  return true;
}

// Whether the archive at `path` holds map data for the screen class, and its
// size sums. A damaged archive (unopenable, no entries, an entry or the
// next-entry step unreadable) is not usable.
bool ScanPackage(const std::string& path, bool highResolution, LocalMapImportElemInfo& out) {
  Archive zip(path);
  unz_global_info64 global;
  if (zip.file == nullptr || unzGetGlobalInfo64(zip.file, &global) != UNZ_OK ||
      global.number_entry == 0) {
    return false;
  }
  const char* screenClass = highResolution ? "/h/" : "/l/";
  bool usable = false;
  for (int rc = unzGoToFirstFile(zip.file); rc != UNZ_END_OF_LIST_OF_FILE;
       rc = unzGoToNextFile(zip.file)) {
    if (rc != UNZ_OK) return false;
    unz_file_info64 info;
    std::string name;
    if (!CurrentEntry(zip.file, info, name)) return false;
    if (name.find(".dat_svc") != std::string::npos && name.find(screenClass) != std::string::npos) {
      usable = true;
    }
    out.zipSize = AddCapped(out.zipSize, info.compressed_size);
    out.unZipSize = AddCapped(out.unZipSize, info.uncompressed_size);
  }
  return usable;
}

std::string DocumentsFolder() {
  _korva_vi::CVString path;
  _korva_vi::vi_map::CVUtilsAppInfo::GetSdcardPath(path);
  std::string out;
  if (path.GetLength() > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(path.GetLength()) * 4 + 1);
    const int n =
        _korva_vi::CVCMMap::UnicodeToUtf8(path, buffer.data(), static_cast<int>(buffer.size()));
    if (n > 0) out.assign(buffer.data(), static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '\0') out.pop_back();
  }
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

// The names of the folder's files with the extension "zip", in name order.
std::vector<std::string> ZipNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (path.extension() == ".zip") names.push_back(path.filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

void LocalMapImportHost::postImportMessage(int lparam) {
  _korva_vi::vi_map::CVMsg::PostMessage(kOfflineMessage, kImportMessageType, lparam, nullptr);
}

int comparelocalMapZipFileSize(const LocalMapImportElemInfo& a, const LocalMapImportElemInfo& b,
                               void* /*context*/) {
  if (a.unZipSize < b.unZipSize) return -1;
  if (a.unZipSize > b.unZipSize) return 1;
  return 0;
}

int ZipExtractCurrentFile(void* archive, CVExtractGuard& root, unsigned bufferSize, char* buffer,
                          std::vector<std::string>& written) {
  unzFile file = static_cast<unzFile>(archive);
  unz_file_info64 info;
  std::string name;
  if (file == nullptr || buffer == nullptr || bufferSize == 0 || !CurrentEntry(file, info, name) ||
      !CVExtractGuard::EntryAllowed(name, info.version, info.external_fa, info.uncompressed_size)) {
    return 0;
  }
  if (CVExtractGuard::IsFolderEntry(name)) return root.MakeFolders(name) ? 1 : 0;
  if (unzOpenCurrentFile(file) != UNZ_OK) return 0;
  const int fd = root.CreateFile(name);
  if (fd < 0) {
    unzCloseCurrentFile(file);
    return 0;
  }
  written.push_back(name);
  std::uint64_t total = 0;
  bool ok = true;
  for (;;) {
    const int n = unzReadCurrentFile(file, buffer, bufferSize);
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    total += static_cast<std::uint64_t>(n);
    // An entry that holds more than it declares is cut off here.
    if (total > info.uncompressed_size) {
      ok = false;
      break;
    }
    for (int done = 0; done < n;) {
      const ssize_t w = ::write(fd, buffer + done, static_cast<std::size_t>(n - done));
      if (w <= 0) {
        ok = false;
        break;
      }
      done += static_cast<int>(w);
    }
    if (!ok) break;
  }
  ok = ::close(fd) == 0 && ok;
  // A checksum that does not match shows when the entry is closed.
  ok = unzCloseCurrentFile(file) == UNZ_OK && ok;
  return ok && total == info.uncompressed_size ? 1 : 0;
}

int ZipExtract(const std::string& zipPath, const std::string& folder) {
  if (zipPath.empty() || folder.empty()) return 0;
  Archive zip(zipPath);
  unz_global_info64 global;
  if (zip.file == nullptr || unzGetGlobalInfo64(zip.file, &global) != UNZ_OK ||
      global.number_entry > CVExtractGuard::kMaxEntries) {
    return 0;
  }
  // Every entry is checked before anything of the archive is written.
  std::uint64_t entries = 0;
  std::uint64_t total = 0;
  for (int rc = unzGoToFirstFile(zip.file); rc != UNZ_END_OF_LIST_OF_FILE;
       rc = unzGoToNextFile(zip.file)) {
    unz_file_info64 info;
    std::string name;
    if (rc != UNZ_OK || !CurrentEntry(zip.file, info, name) ||
        !CVExtractGuard::EntryAllowed(name, info.version, info.external_fa,
                                      info.uncompressed_size)) {
      return 0;
    }
    total = AddCapped(total, info.uncompressed_size);
    if (++entries > CVExtractGuard::kMaxEntries || total > CVExtractGuard::kMaxArchiveSize) {
      return 0;
    }
  }
  if (entries != global.number_entry) return 0;

  CVExtractGuard root;
  if (!root.OpenRoot(folder)) return 0;
  unsigned size = kCopyBuffer;
  std::unique_ptr<char[]> buffer;
  while (!buffer) {
    buffer.reset(new (std::nothrow) char[size]);
    if (buffer) break;
    size /= 2;
    if (size < 2) return 0;
  }
  std::vector<std::string> written;
  bool ok = true;
  int rc = unzGoToFirstFile(zip.file);
  for (std::uint64_t i = 0; ok && i < entries; ++i) {
    ok = rc == UNZ_OK && ZipExtractCurrentFile(zip.file, root, size, buffer.get(), written) == 1;
    if (ok) rc = unzGoToNextFile(zip.file);
  }
  // A half-extracted package must not reach the engine's import.
  if (!ok) {
    for (const std::string& name : written) root.RemoveFile(name);
  }
  return ok ? 1 : 0;
}

LocalMapImport::LocalMapImport(LocalMapImportHost& host) : host_(host) {}

LocalMapImport::~LocalMapImport() { stop(); }

void LocalMapImport::setThreadState(int state) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.store(state);
  }
  wake_.notify_all();
}

void LocalMapImport::setState(int state) { setThreadState(state); }

bool LocalMapImport::startImport() {
  if (running_.load()) return false;
  if (thread_.joinable()) thread_.join();
  stopping_.store(false);
  running_.store(true);
  thread_ = std::thread([this] {
    importLocalMap();
    running_.store(false);
  });
  return true;
}

void LocalMapImport::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool LocalMapImport::waitFor(int a, int b) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [&] {
    const int s = state_.load();
    return stopping_.load() || s == a || s == b;
  });
  return !stopping_.load();
}

void LocalMapImport::importLocalMap() {
  setState(kIdle);
  const std::string documents = DocumentsFolder();
  std::vector<std::string> names =
      documents.empty() ? std::vector<std::string>{} : ZipNames(documents);
  const int count = static_cast<int>(std::min<std::size_t>(names.size(), 0xFFFF));
  names.resize(static_cast<std::size_t>(count));
  if (count == 0) {
    host_.postImportMessage(0);
    return;
  }
  if (!waitUICommon(count)) return;
  uncompressLocalMapZipData(documents, count, names);
}

bool LocalMapImport::waitUICommon(int count) {
  // The count goes out only once the state says "waiting", so an answer
  // that comes at once is not lost.
  setState(kWaitingForGoAhead);
  host_.postImportMessage(kCountMessage + count);
  if (!waitFor(kGoOn, kGiveUp)) return false;
  if (state_.load() == kGoOn) {
    setState(kWorking);
    return true;
  }
  setState(kIdle);
  return false;
}

void LocalMapImport::uncompressLocalMapZipData(const std::string& documents, int count,
                                               const std::vector<std::string>& names) {
  if (documents.empty() || names.empty() || count <= 0) return;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), names.size());
  errUnzipfileCount_.store(0);
  const bool highResolution = static_cast<int>(QRSDKDeviceInfo::retinaScreenScale()) > 1;

  std::vector<LocalMapImportElemInfo> usable;
  for (std::size_t i = 0; i < n && !stopping(); ++i) {
    LocalMapImportElemInfo info;
    info.zipName = names[i];
    if (ScanPackage(documents + names[i], highResolution, info)) usable.push_back(info);
  }
  if (stopping()) return;
  errUnzipfileCount_.store(static_cast<int>(n - usable.size()));
  std::stable_sort(usable.begin(), usable.end(),
                   [](const LocalMapImportElemInfo& a, const LocalMapImportElemInfo& b) {
                     return comparelocalMapZipFileSize(a, b, nullptr) < 0;
                   });

  std::vector<std::string> extracted;
  bool finished = true;
  for (std::size_t j = 0; j < usable.size(); ++j) {
    if (stopping()) return;
    const LocalMapImportElemInfo& package = usable[j];
    const double free = QRVDeviceFacts::availableDiskSpace();
    const double needed =
        static_cast<double>(package.unZipSize) + static_cast<double>(kSpaceMargin);
    if (free < 0 || free < needed) {
      finished = false;
      break;
    }
    host_.postImportMessage(kExtractingMessage + static_cast<int>(j + 1));
    const std::string path = documents + package.zipName;
    if (ZipExtract(path, documents) != 1) {
      finished = false;
      break;
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
    extracted.push_back(package.zipName);
  }
  // The package at which the extraction stopped counts as failed too.
  errUnzipfileCount_.store(static_cast<int>(n - extracted.size()));
  if (finished) host_.postImportMessage(kFinishedMessage);
  if (stopping()) return;
  host_.importExtractedPackages();

  if (errUnzipfileCount_.load() > 0) {
    if (!waitFor(kDeleteFailed, kKeepFailed)) return;
    if (state_.load() == kDeleteFailed) {
      setState(kWorking);
      // Only this run's zip files that were not extracted; one copied in
      // meanwhile is left alone.
      for (std::size_t i = 0; i < n; ++i) {
        if (std::find(extracted.begin(), extracted.end(), names[i]) != extracted.end()) continue;
        ::unlink((documents + names[i]).c_str());
      }
    }
  }
  setState(kIdle);
}

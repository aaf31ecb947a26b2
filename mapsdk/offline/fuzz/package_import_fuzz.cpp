// The package importer's scan and extraction over arbitrary archive bytes:
// the bytes become the only zip file of a private Documents folder and go
// through one import run (count, usable-package scan, size check,
// extraction). The folder is emptied after each input. Anything written
// outside the Documents folder, and any file in it beyond the zip, a package
// in the copied-package folder and search data held for it, is a fault: the
// run stops.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mapsdk/offline/LocalMapImport.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "platform/base/paths.h"
#include "platform/device/device.h"
#include "platform/ui/screen.h"

namespace {

namespace fs = std::filesystem;

// Answers the delete question at once (keep), so a run never waits.
class Host : public LocalMapImportHost {
 public:
  void postImportMessage(int) override {}
  void importExtractedPackages() override {
    if (importer != nullptr) importer->setThreadState(LocalMapImporting::kKeepFailed);
  }
  LocalMapImport* importer = nullptr;
};

struct Setting {
  Setting() {
    home = fs::temp_directory_path() / ("korva_import_fuzz_" + std::to_string(getpid()));
    fs::create_directories(home);
    ::setenv("KORVA_HOME", home.c_str(), 1);
    documents = korva::paths::documents();
    korva::paths::caches();
    korva::ui::Screen::main().setNativeScale(2);
    QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
    korva::Device::current().setAvailableDiskSpace(1e12);
    host.importer = &importer;
  }
  ~Setting() {
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
  fs::path home, documents;
  Host host;
  LocalMapImport importer{host};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setting setting;
  {
    std::ofstream out(setting.documents / "a.zip", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  setting.importer.setThreadState(LocalMapImporting::kWorking);
  setting.importer.uncompressLocalMapZipData(setting.documents.string() + "/", 1, {"a.zip"});
  for (const auto& entry : fs::directory_iterator(setting.home)) {
    const std::string name = entry.path().filename().string();
    if (name != "Documents" && name != "Library") std::abort();
  }
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(setting.documents, ignored)) {
    if (entry.is_directory(ignored)) continue;
    const std::string name = fs::relative(entry.path(), setting.documents).string();
    const bool package = name.rfind("vmp/h/", 0) == 0 && name.find('/', 6) == std::string::npos &&
                         entry.path().extension() == ".dat_svc";
    // Search data wait in "vmp/P.held/<digest>/" for the package's check.
    const std::size_t held = name.find(".held/");
    const bool search = name.rfind("vmp/", 0) == 0 && held != std::string::npos &&
                        name.find('/', 4) == held + 5 &&
                        std::count(name.begin(), name.end(), '/') == 3;
    if (name != "a.zip" && !package && !search) std::abort();
  }
  for (const auto& entry : fs::directory_iterator(setting.documents, ignored)) {
    fs::remove_all(entry.path(), ignored);
  }
  return 0;
}

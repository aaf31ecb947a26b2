/*
 * Builds resource paths in two stages: a shared check turns away a missing name or bundle folder,
 * then each lookup joins its own path under the folder. Only the all-DPI lookup tests that the
 * file itself exists.
 */
#include "mapsdk/view/BundleUtil.h"

#include <filesystem>

#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "platform/base/paths.h"

namespace {

// The bundle folder, or nothing when there is no bundle or no name.
std::optional<std::filesystem::path> bundleFor(const std::optional<std::string>& name) {
  // A result also vouches for the name, which is why callers dereference it after testing only the
  // bundle.
  if (!name || name->empty()) return std::nullopt;
  std::filesystem::path bundle = korva::paths::bundle(kQRVMapApiBundleName);
  std::error_code ec;
  if (!std::filesystem::is_directory(bundle, ec)) return std::nullopt;
  return bundle;
}

std::filesystem::path imagePath(const std::filesystem::path& bundle, const std::string& name,
                                const char* suffix) {
  return bundle / "images" / (name + suffix + ".png");
}

}  // namespace

std::optional<std::string> getMyBundlePathAllDpi(const std::optional<std::string>& name) {
  auto bundle = bundleFor(name);
  if (!bundle) return std::nullopt;
  // Truncation decides where the search starts: a scale of 2.6 becomes 2 and skips the "@3x" file.
  int scale = static_cast<int>(QRSDKDeviceInfo::retinaScreenScale());
  if (scale > 2) {
    auto path = imagePath(*bundle, *name, "@3x");
    if (korva::paths::fileExists(path)) return path.string();
  }
  if (scale > 1) {
    auto path = imagePath(*bundle, *name, "@2x");
    if (korva::paths::fileExists(path)) return path.string();
  }
  auto path = imagePath(*bundle, *name, "");
  if (korva::paths::fileExists(path)) return path.string();
  return std::nullopt;
}

std::optional<std::string> getMyBundlePath(const std::optional<std::string>& name) {
  auto bundle = bundleFor(name);
  if (!bundle) return std::nullopt;
  return (*bundle / *name).string();
}

std::optional<std::string> BundleUtil::getMyBundlePath(const std::optional<std::string>& name) {
  auto bundle = bundleFor(name);
  if (!bundle) return std::nullopt;
  // A scale of 3 also gets "@2x" here; this lookup has no "@3x" step.
  const char* suffix = QRSDKDeviceInfo::retinaScreenScale() > 1 ? "@2x" : "";
  return imagePath(*bundle, *name, suffix).string();
}

std::shared_ptr<korva::ui::Image> BundleUtil::getImageSource(
    const std::optional<std::string>& name) {
  // Inside the class the unqualified name means the static member, not the free function that
  // joins the bare name.
  auto path = getMyBundlePath(name);
  return path ? korva::ui::Image::fromFile(*path) : nullptr;
}

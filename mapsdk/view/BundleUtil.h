// Paths of resources inside the map SDK's resource bundle "mapapi.bundle"
// (paths::bundle("mapapi.bundle")), with the image variant chosen by the
// screen scale. Any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/image.h"

inline constexpr const char* kQRVMapApiBundleName = "mapapi.bundle";

// The best existing "images/<name>@3x.png", "@2x" or plain file for the
// truncated screen scale; a missing variant falls back to the next lower
// one, never a higher one. Nothing for a missing or empty name, a missing
// bundle, or no file.
std::optional<std::string> getMyBundlePathAllDpi(const std::optional<std::string>& name);
// The bundle folder joined with the name, without looking for the file.
std::optional<std::string> getMyBundlePath(const std::optional<std::string>& name);

class BundleUtil {
 public:
  BundleUtil() = delete;
  // "images/<name>@2x.png" when the scale is above 1, else "images/<name>.png",
  // in the bundle; no existence test.
  static std::optional<std::string> getMyBundlePath(const std::optional<std::string>& name);
  static std::shared_ptr<korva::ui::Image> getImageSource(const std::optional<std::string>& name);
};

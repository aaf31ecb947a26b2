// The map SDK's resource bundle "mapapi.bundle": the shipped style,
// resource-pack and configuration files under "files/" (what the SDK copies
// into its data folder on first start) and the view's images under
// "images/", each plain, "@2x" and "@3x", drawn here.
//
// The images come from one table (kSdkBundleImages); overlays and callouts
// add their images to it. Pure apart from the writes; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/datagen/images.h"

namespace korva::datagen {

// One image of the bundle: its name, its size in points, and how it is
// drawn at a scale (1, 2 or 3), into a picture of size x scale pixels.
struct SdkBundleImage {
  const char* name;
  std::uint32_t width;   // points
  std::uint32_t height;  // points
  Rgba (*draw)(std::uint32_t width, std::uint32_t height, double scale);
};

std::vector<SdkBundleImage> sdk_bundle_images();

// The grey of the overlay views' unfocused line texture ("icon_line_nofocus").
inline constexpr std::uint8_t kSdkUnfocusedLineGrey = 150;

// The "files/" paths, relative to that folder, in the SDK's copy order, and
// the custom-style index beside them.
std::vector<std::string> sdk_bundle_files();
inline constexpr const char* kSdkBundleCustomIndex = "cfg/a/CustomIndex";

// Writes the bundle into `dir` (created). False with `error` when a file
// cannot be made or written.
bool write_sdk_bundle(const std::string& dir, std::string* error);

}  // namespace korva::datagen

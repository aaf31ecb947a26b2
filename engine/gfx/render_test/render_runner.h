// Render tests against stored images. One case is one folder:
//
//   case.txt      the scene description: which scene draws it, the surface
//                 size and the comparison's tolerances (lines "key value",
//                 '#' starts a comment):
//                   scene map-scene
//                   size 320 240
//                   colour-threshold 8      largest channel difference that
//                                           still counts as the same colour
//                   allowed-share 0.002     share of differing pixels that
//                                           still passes
//                 any other keys are the scene's own parameters.
//   expected.png  the reviewed image.
//   ...           fixtures the scene reads (tiles, styles, images).
//
// The runner draws the scene headless into an offscreen framebuffer of the
// case's size, reads it back as the screen shows it (alpha set opaque: the
// display ignores the framebuffer's alpha) and compares it pixel by pixel. On
// failure it writes actual.png and diff.png (differing pixels red over a faded
// copy of the expected image) beside the case. With the update flag
// (environment KORVA_UPDATE_RENDER_EXPECTATIONS=1) it writes expected.png
// instead and passes: the new image is then reviewed like code.
//
// Called on the GL thread with a korva::GLContext current. Nothing throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/image_codec.h"

namespace korva::render_test {

struct RenderCase {
  std::filesystem::path dir;
  std::string scene;
  int width = 0;
  int height = 0;
  int colourThreshold = 0;
  double allowedShare = 0;
  std::map<std::string, std::string> parameters;  // the scene's own keys
};

// Reads dir/case.txt; nullopt with a message when it is missing or malformed.
std::optional<RenderCase> loadCase(const std::filesystem::path& dir, std::string* error);

struct Comparison {
  int differing = 0;  // pixels with some channel beyond the threshold
  double share = 0;   // differing / all pixels (1 when the sizes differ)
  bool sameSize = false;
};

// Compares two images; when `diff` is given it receives an RGBA image of the
// expected size marking the differing pixels.
Comparison comparePixels(const RgbaImage& actual, const RgbaImage& expected, int colourThreshold,
                         std::vector<std::uint8_t>* diff = nullptr);

struct Outcome {
  bool passed = false;
  bool updated = false;  // expected.png was (re)written
  Comparison comparison;
  std::string message;  // why it failed, naming the files written
};

// Draws the case with `draw` (which may read fixtures from the case folder and
// answers false, with a message, when it cannot draw) and compares it.
using DrawScene = std::function<bool(const RenderCase&, std::string* error)>;
Outcome runCase(const RenderCase& renderCase, const DrawScene& draw, bool update);

// Whether KORVA_UPDATE_RENDER_EXPECTATIONS=1 asks for expectations to be rewritten.
bool updateRequested();

// Reads a PNG file; nullopt with a message.
std::optional<RgbaImage> readPng(const std::filesystem::path& file, std::string* error);

}  // namespace korva::render_test

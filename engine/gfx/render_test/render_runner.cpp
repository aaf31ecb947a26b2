// Image-compared render tests; see render_runner.h.
#include "engine/gfx/render_test/render_runner.h"

#include <GLES2/gl2.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "platform/gl/gl_context.h"

namespace korva::render_test {
namespace {

// Callers may pass null when they don't want the reason.
void SetError(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
}

bool WriteImage(const std::filesystem::path& file, const RgbaImage& image, std::string* error) {
  return WritePngFile(file.string(), image.pixels.data(), image.width, image.height, error);
}

}  // namespace

// Reads case.txt line by line as a key followed by its values. The first bad line ends the load
// with its path and number, so a caller gets a complete case or none. Keys may come in any order,
// and a repeated key replaces the earlier value.
std::optional<RenderCase> loadCase(const std::filesystem::path& dir, std::string* error) {
  std::ifstream in(dir / "case.txt");
  if (!in) {
    SetError(error, "no case.txt in " + dir.string());
    return std::nullopt;
  }
  RenderCase c;
  c.dir = dir;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // A hash cuts the line wherever it stands, so a parameter value cannot contain one.
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string key;
    // Blank and comment-only lines are skipped but still counted, which keeps the reported number
    // equal to the one in an editor.
    if (!(words >> key)) continue;
    bool ok = true;
    if (key == "scene") {
      ok = static_cast<bool>(words >> c.scene);
    } else if (key == "size") {
      ok = static_cast<bool>(words >> c.width >> c.height) && c.width > 0 && c.height > 0 &&
           c.width <= 4096 && c.height <= 4096;
    } else if (key == "colour-threshold") {
      ok = static_cast<bool>(words >> c.colourThreshold) && c.colourThreshold >= 0 &&
           c.colourThreshold <= 255;
    } else if (key == "allowed-share") {
      ok = static_cast<bool>(words >> c.allowedShare) && c.allowedShare >= 0 && c.allowedShare <= 1;
    } else {
      // An unknown key is not an error: the rest of its line is kept for the scene as text, with
      // inner spaces. A misspelt setting therefore ends up among the parameters, and a key with no
      // value stores an empty string.
      std::string rest;
      std::getline(words >> std::ws, rest);
      c.parameters[key] = rest;
    }
    if (!ok) {
      SetError(error, (dir / "case.txt").string() + ":" + std::to_string(number) + ": bad " + key);
      return std::nullopt;
    }
  }
  // A size line cannot set a width of 0, so finding it here means that no size was read.
  if (c.scene.empty() || c.width == 0) {
    SetError(error, (dir / "case.txt").string() + ": needs a scene and a size");
    return std::nullopt;
  }
  return c;
}

// Counts pixels in which at least one of the four channels is off by more than the threshold. With
// a threshold of 3, 100 against 103 matches and 100 against 104 differs. The optional diff image
// has the size of the expected one.
Comparison comparePixels(const RgbaImage& actual, const RgbaImage& expected, int colourThreshold,
                         std::vector<std::uint8_t>* diff) {
  Comparison result;
  result.sameSize = actual.width == expected.width && actual.height == expected.height &&
                    actual.pixels.size() == expected.pixels.size();
  const std::size_t pixels = expected.pixels.size() / 4;
  if (diff != nullptr) diff->assign(expected.pixels.size(), 0);
  // Pixels of unequal images can't be paired, so the share is set to 1 and the diff stays all
  // zero.
  if (!result.sameSize) {
    result.differing = static_cast<int>(pixels);
    result.share = 1;
    return result;
  }
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* a = &actual.pixels[i * 4];
    const std::uint8_t* e = &expected.pixels[i * 4];
    bool differs = false;
    for (int ch = 0; ch < 4; ++ch) differs |= std::abs(int{a[ch]} - int{e[ch]}) > colourThreshold;
    if (differs) ++result.differing;
    if (diff != nullptr) {
      std::uint8_t* d = &(*diff)[i * 4];
      if (differs) {
        d[0] = 255, d[1] = 0, d[2] = 0;
      } else {
        // A faded grey copy of the expected image, so the red marks stand out.
        const int grey = (e[0] + e[1] + e[2]) / 3;
        // Squeezes the grey into the light range 191 to 254: 0 gives 191 and 255 gives 191 + 63.
        d[0] = d[1] = d[2] = static_cast<std::uint8_t>(191 + grey / 4);
      }
      d[3] = 255;
    }
  }
  // Two empty images would otherwise divide zero by zero.
  result.share = pixels == 0 ? 0 : static_cast<double>(result.differing) / pixels;
  return result;
}

std::optional<RgbaImage> readPng(const std::filesystem::path& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    SetError(error, "cannot read " + file.string());
    return std::nullopt;
  }
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  return DecodeImage(bytes.data(), bytes.size(), error);
}

// Just the exact value 1 turns updating on; "true" or "yes" does not.
bool updateRequested() {
  const char* flag = std::getenv("KORVA_UPDATE_RENDER_EXPECTATIONS");
  return flag != nullptr && std::string(flag) == "1";
}

// Draws the scene off screen, reads it back and then either stores the result as the new
// expectation or compares it with the stored one. Every early return before the comparison leaves
// a message, except a successful update.
Outcome runCase(const RenderCase& renderCase, const DrawScene& draw, bool update) {
  Outcome outcome;
  std::string error;
  std::unique_ptr<OffscreenFramebuffer> framebuffer =
      OffscreenFramebuffer::Create(renderCase.width, renderCase.height, &error);
  if (!framebuffer) {
    outcome.message = "no framebuffer: " + error;
    return outcome;
  }
  framebuffer->Bind();
  // A scene starts on the whole target, whatever drew in the shared context
  // before: a map view's set-up, for one, leaves the scissor test on with a
  // box of its own surface.
  glDisable(GL_SCISSOR_TEST);
  if (!draw(renderCase, &error)) {
    outcome.message = "scene " + renderCase.scene + " did not draw: " + error;
    return outcome;
  }
  RgbaImage actual;
  actual.width = renderCase.width;
  actual.height = renderCase.height;
  actual.pixels = framebuffer->ReadPixels();
  // Alpha is made opaque before both writing and comparing, so what blending leaves in the
  // framebuffer's alpha can't fail a case.
  for (std::size_t i = 3; i < actual.pixels.size(); i += 4) actual.pixels[i] = 255;

  const std::filesystem::path expectedFile = renderCase.dir / "expected.png";
  if (update) {
    if (!WriteImage(expectedFile, actual, &error)) {
      outcome.message = "cannot write " + expectedFile.string() + ": " + error;
      return outcome;
    }
    // The error code overload keeps remove() from throwing, and a failed removal does not spoil
    // the update.
    std::error_code ignored;
    std::filesystem::remove(renderCase.dir / "actual.png", ignored);
    std::filesystem::remove(renderCase.dir / "diff.png", ignored);
    outcome.passed = outcome.updated = true;
    return outcome;
  }

  std::optional<RgbaImage> expected = readPng(expectedFile, &error);
  if (!expected) expected = RgbaImage{};  // compares as wholly different
  std::vector<std::uint8_t> diffPixels;
  outcome.comparison = comparePixels(actual, *expected, renderCase.colourThreshold, &diffPixels);
  // A missing or unreadable expectation has width 0 and must fail even if allowed-share is 1.
  outcome.passed = outcome.comparison.sameSize && expected->width > 0 &&
                   outcome.comparison.share <= renderCase.allowedShare;
  if (outcome.passed) return outcome;

  std::ostringstream message;
  if (expected->width == 0) {
    // The error still holds the reason from readPng; the image writes below may overwrite it, so
    // it goes into the message first.
    message << "no usable " << expectedFile.string() << " (" << error << ")";
  } else if (!outcome.comparison.sameSize) {
    message << "size " << actual.width << "x" << actual.height << " differs from the expected "
            << expected->width << "x" << expected->height;
  } else {
    message << outcome.comparison.differing << " pixels differ (share " << outcome.comparison.share
            << ", allowed " << renderCase.allowedShare << ")";
  }
  const std::filesystem::path actualFile = renderCase.dir / "actual.png";
  // A failed write is added to the message and leaves the result as it was, a failed comparison.
  if (WriteImage(actualFile, actual, &error)) {
    message << "; wrote " << actualFile.string();
  } else {
    message << "; cannot write " << actualFile.string() << ": " << error;
  }
  // With unequal sizes the diff holds no marks, so it is not written.
  if (outcome.comparison.sameSize) {
    const RgbaImage diff{expected->width, expected->height, std::move(diffPixels)};
    const std::filesystem::path diffFile = renderCase.dir / "diff.png";
    if (WriteImage(diffFile, diff, &error)) {
      message << " and " << diffFile.string();
    } else {
      message << "; cannot write " << diffFile.string() << ": " << error;
    }
  }
  outcome.message = message.str();
  return outcome;
}

}  // namespace korva::render_test

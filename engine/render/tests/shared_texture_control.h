// A map controller for the draw-object tests: the shared textures of the
// draw pass made from the theme's images the way the controller's draw pass
// makes them (the style engine's LoadIconImage, scene 8), the sky heights
// the tests set, and the theme index. Main thread, GL context current.
#pragma once

#include <map>
#include <string>

#include "engine/base/CVString.h"
#include "engine/gfx/gl_object.h"
#include "engine/gfx/texture.h"
#include "engine/render/IVStyleInterface.h"
#include "engine/render/StyleRecords.h"
#include "engine/render/status/IVMapbaseInterface.h"

namespace _korva_framework::render_test {

class SharedTextureControl final : public IVMapbaseInterface {
 public:
  VHRESULT QueryInterface(const CVString&, void**) override { return V_E_NOINTERFACE; }
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  unsigned int Update(unsigned int, unsigned int, int) override { return 1; }

  // Makes the texture of each image the style engine can load; the height
  // of "daysky.png" becomes the sky image height. False when one is missing.
  bool Load(_korva_vi::IVStyleInterface& style, std::initializer_list<const char*> images) {
    bool all = true;
    for (const char* image : images) {
      _korva_vi::tagMapDisIconStyle icon;
      icon.name = CVString(image);
      if (style.LoadIconImage(&icon, _korva_vi::MAPSCENE_NONE) != 1) {
        all = false;
        continue;
      }
      unsigned raw = 0;
      _korva_vi::vi_map::CreateTextrue(raw, static_cast<unsigned>(icon.image.textureWidth),
                                       static_cast<unsigned>(icon.image.textureHeight),
                                       static_cast<unsigned>(icon.image.pixelSize),
                                       icon.image.pixels.data());
      m_textures[image] =
          _korva_vi::vi_map::AdoptGLName(_korva_vi::vi_map::CVGLNameKind::texture, raw);
      if (std::string(image) == "daysky.png")
        skyImageHeight = static_cast<unsigned>(icon.image.imageHeight);
      all = all && raw != 0;
    }
    return all;
  }

  unsigned GetSharedTexture(const char* image) const override {
    const auto it = m_textures.find(image);
    return it == m_textures.end() ? 0 : it->second.get();
  }
  int GetSkyBandHeight() const override { return skyBandHeight; }
  unsigned GetSkyImageHeight() const override { return skyImageHeight; }
  int GetThemeIndex() const override { return themeIndex; }

  int skyBandHeight = 0;
  unsigned skyImageHeight = 0;
  int themeIndex = 0;

 private:
  std::map<std::string, _korva_vi::vi_map::CVGLName> m_textures;
};

}  // namespace _korva_framework::render_test

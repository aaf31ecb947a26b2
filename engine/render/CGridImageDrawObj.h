// CGridImageDrawObj: the images of an image geo layer (type 9) of a tile,
// drawn over the tile. Calculate (data thread) lays each image out in a
// power-of-two texture and registers it in the layer's image group; Draw
// (main thread) makes its texture on first use and then frees the CPU
// pixels, so an image whose texture the layer dropped stays undrawn until
// its tile is rebuilt. Destruction gives every name back.
#pragma once

#include <memory>
#include <vector>

#include "engine/render/CDrawObj.h"
#include "engine/render/GridDrawObj.h"

namespace _korva_framework {

class CGridImageDrawObj : public CDrawObj {
 public:
  CGridImageDrawObj() = default;
  ~CGridImageDrawObj() override;

  // Names "<data level>_<kind>_<left>_<right>_<top>_<bottom>", or for a key
  // of data kind 65537 "<data level>_<kind>_<column>_<row>_" and the key's
  // street-data id.
  void Calculate(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned level, EMAPSTYLE style,
                 EMAPSCENE scene) override;
  // Each image as a quad from its placement, its image size times 2^(status
  // level - data level).
  void Draw(const CMapStatus& status) override;

  const std::vector<std::unique_ptr<tagGridImage>>& GetImages() const { return m_images; }

 private:
  std::vector<std::unique_ptr<tagGridImage>> m_images;
};

}  // namespace _korva_framework

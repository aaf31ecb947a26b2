/*
 * Passes a default style image to the data engine in a CVMem block and consumes the caller's array
 * on every path.
 */
#include "engine/map/StyleDefaultImage.h"

#include <algorithm>
#include <memory>

#include "engine/base/CVMem.h"
#include "engine/config/CQVDEDataCfg.h"

namespace _korva_framework {

int SendStyleDefaultImage(std::uint8_t* image, int length,
                          _korva_vi::IVMapDataengineInterface* engine, int action) {
  // Owned before the checks, so the array is freed even when the length is 0 or the engine is
  // null.
  std::unique_ptr<std::uint8_t[]> owned(image);
  if (owned == nullptr || length <= 0 || engine == nullptr) return 0;
  std::unique_ptr<unsigned char, _korva_vi::CVMemDeleter> block(static_cast<unsigned char*>(
      _korva_vi::CVMem::Allocate(static_cast<unsigned>(length), __FILE__, __LINE__)));
  if (block == nullptr) return 0;
  std::copy(owned.get(), owned.get() + length, block.get());
  _korva_vi::tagQVDEResDefault record{block.get(), length};
  // The configuration owner keeps the block only when it answers 1.
  if (engine->OnCommand(action, &record, nullptr) == 1) block.release();
  // Reports that the command was sent, even if the engine declined the block.
  return 1;
}

}  // namespace _korva_framework

// Arbitrary bytes through every version-reply parser: nothing may read
// outside the reply, a refused reply changes no latest value, and every
// asset path taken is one that can safely become a file path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/base/CVCMMap.h"
#include "engine/config/CQVDCUserdat.h"
#include "engine/config/CQVDCVersion.h"

using namespace _korva_vi;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CVCMMap::GlobalInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const int length = static_cast<int>(size);
  CQVDCVersion version;
  CVArray<CQVDCUserdatElement> cities;
  const QVDCVersionValues before = version.latest;
  if (version.AssetRstParse(text, length) == 1) {
    for (int i = 0; i < version.latestAssets.GetSize(); ++i) {
      if (!QVDCIsAssetPath(version.latestAssets[i].path)) std::abort();
    }
  }
  if (version.MapOfflineDataRstParse(text, length, cities) == -1 &&
      std::memcmp(&before, &version.latest, sizeof before) != 0) {
    std::abort();
  }
  version.SearchOfflineDataRstParse(text, length, cities);
  const QVDCVersionValues afterSearch = version.latest;
  if (version.IDRRstParse(text, length, cities) == -1 &&
      std::memcmp(&afterSearch, &version.latest, sizeof afterSearch) != 0) {
    std::abort();
  }
  version.BarVerRstParse(text, length);
  return 0;
}

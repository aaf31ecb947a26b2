// Feeds arbitrary bytes to the JSON parser (both allocation modes), prints
// what parses, and runs the text through a bundle's JSON form.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/CVBundle.h"
#include "engine/base/CVCMMap.h"
#include "engine/base/CVMem.h"
#include "engine/base/cJSON.h"

using namespace _korva_vi;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CVCMMap::GlobalInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back(0);
  for (int pool : {0, 1}) {
    cJSON* root = cJSON_Parse(text.data(), pool);
    if (root == nullptr) continue;
    char* printed = cJSON_Print(root);
    if (printed != nullptr) {
      cJSON_Delete(cJSON_Parse(printed, 1));
      CVMem::Deallocate(printed);
    }
    cJSON_Delete(root);
  }
  CVBundle bundle;
  if (bundle.InitWithString(CVString(text.data())) != 0) {
    CVString out;
    bundle.SerializeToString(out);
  }
  return 0;
}

// The event-label reader over arbitrary JSON text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/base/cJSON.h"
#include "engine/model/CQVDBGeoMEventLable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size > 65536) return 0;
  // The parser gets no length, so the copy supplies the terminating zero; a zero byte inside the
  // input ends the text early.
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  _korva_vi::cJSON* root = _korva_vi::cJSON_Parse(text.c_str(), 0);
  if (root == nullptr) return 0;
  _korva_vi::CQVDBGeoMEventLable event;
  event.cityCode = 131;
  int error = 0;
  event.Read(root, error);
  // Events usually come in a list.
  for (int i = 0; i < _korva_vi::cJSON_GetArraySize(root) && i < 8; ++i) {
    // A fresh object for each item, so nothing carries over from the one before.
    _korva_vi::CQVDBGeoMEventLable item;
    item.Read(_korva_vi::cJSON_GetArrayItem(root, i), error);
  }
  // Comes last because the items read above are nodes of this tree.
  _korva_vi::cJSON_Delete(root);
  return 0;
}

/*
 * Converts by explicit length, not up to a terminator; null and empty text give an empty string.
 */
#include "mapsdk/view/StringBridge.h"

#include "engine/base/CVCMMap.h"

_korva_vi::CVString _TRANS_NSSTRING_TO_CVSTRING(const std::string* text) {
  if (text == nullptr || text->empty()) return _korva_vi::CVString();
  return _korva_vi::CVCMMap::Utf8ToUnicode(text->data(), static_cast<unsigned>(text->size()));
}

// Arbitrary UTF-16 text through the forgiving XML reader; the tree is freed.
#include "engine/base/xml_parser.h"

#include <cstdint>
#include <vector>

using namespace _korva_vi;

// Joins byte pairs into little-endian 16-bit units, parses them, then queries the root and its
// siblings before freeing the tree.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<unsigned short> units;
  units.reserve(size / 2 + 1);
  // An odd last byte is dropped: 5 bytes give at most 2 units.
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<unsigned short>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  // CVString gets no length, so the text must end in a zero, even when empty.
  units.push_back(0);
  CVString text(units.data());
  tag_XML_NodeInfo* root = xmlParseBuff(text);
  for (tag_XML_NodeInfo* n = root; n != nullptr; n = n->next) {
    xmlIsBlankNode(n);
    xmlGetProp(nullptr, n->child, n->text.GetBuffer());
  }
  xmlFreeDoc(root);
  return 0;
}

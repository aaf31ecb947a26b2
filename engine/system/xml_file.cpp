/*
 * Loads a whole file into memory and parses the bytes actually read.
 */
#include "engine/system/xml_file.h"

#include <vector>

#include "engine/system/CVFile.h"

namespace _korva_vi {

tag_XML_NodeInfo* xmlParseFile(CVString& path) {
  CVFile file;
  if (!file.Open(path, VFILE_MODE_READ)) return nullptr;
  std::vector<unsigned char> bytes(file.GetLength());
  // An empty file skips the read and passes length 0.
  const unsigned long got = bytes.empty() ? 0 : file.Read(bytes.data(), bytes.size());
  return xmlParseBytes(bytes.data(), got);
}

}  // namespace _korva_vi

// The XML reader's file entry: the reader itself (engine/base/xml_parser.h)
// works on text and bytes in memory and knows nothing of files.
#pragma once

#include "engine/base/CVString.h"
#include "engine/base/xml_parser.h"

namespace _korva_vi {

// The whole file through xmlParseBytes (its encoding rules apply). NULL when
// the file cannot be read or is empty. Any thread.
tag_XML_NodeInfo* xmlParseFile(CVString& path);

}  // namespace _korva_vi

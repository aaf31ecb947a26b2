// A small, forgiving XML reader for pages a network may answer in place of
// the requested data (WML redirects). It turns UTF-16 text into a tree of
// element, text, attribute and comment nodes and stops quietly at the first
// token that does not fit, answering what it built so far. It decodes no
// entities or character references and validates nothing; it must never be
// used where a document's correctness matters.
#pragma once

#include <cstddef>

#include "engine/base/CVString.h"

namespace _korva_vi {

enum tag_XML_NodeType {
  XML_NODE_ELEMENT = 0,
  XML_NODE_TEXT = 1,
  XML_NODE_ATTRIBUTE = 2,
  XML_NODE_COMMENT = 3,  // also declarations such as <!DOCTYPE ...>
};

struct tag_XML_NodeInfo {
  tag_XML_NodeType type;
  // Element or attribute name, text content or comment content.
  CVString text;
  tag_XML_NodeInfo* next;
  // Elements: attributes and content in document order. Attributes: one text
  // node holding the value.
  tag_XML_NodeInfo* child;
};

// The first top-level node (the "?xml" prolog element when there is one; the
// document element follows it as a sibling), or NULL. Free with xmlFreeDoc.
tag_XML_NodeInfo* xmlParseBuff(CVString& text);
// The same for the bytes of a document, read as UTF-16 after an FF FE mark,
// as UTF-8 after an EF BB BF mark or with encoding="UTF-8" in its first 200
// bytes, and through code page 0 otherwise. NULL for no bytes. Reading a file
// is the system layer's (xmlParseFile in engine/system/xml_file.h).
tag_XML_NodeInfo* xmlParseBytes(const unsigned char* bytes, std::size_t size);
// A new node, appended to the end of parent's child list when parent is set.
tag_XML_NodeInfo* xmlCreateXMLNode(tag_XML_NodeInfo* parent, tag_XML_NodeType type,
                                   const unsigned short* text);
// Frees node, everything below it and all its later siblings.
void xmlFreeDoc(tag_XML_NodeInfo* node);
// 1 for any node that is not an element, 0 for an element (or NULL).
int xmlIsBlankNode(tag_XML_NodeInfo* node);
// The text of a text node, else NULL. The first and last arguments are unused.
const unsigned short* xmlNodeListGetString(tag_XML_NodeInfo* doc, tag_XML_NodeInfo* node,
                                           int inLine);
// Walks node and its later siblings for the first whose text equals name and
// answers its first child's text when that child is a text node; NULL
// otherwise. The first argument is unused.
const unsigned short* xmlGetProp(tag_XML_NodeInfo* doc, tag_XML_NodeInfo* node,
                                 const unsigned short* name);

// Byte-order conversion points for little-endian data; the engine runs on
// little-endian processors, so both leave the data as it is.
void V_SwapBytesn(void* data, int count);
void V_SwapBytesStepn(void* data, int count, int step);

}  // namespace _korva_vi

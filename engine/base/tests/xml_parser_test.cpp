/*
 * Feeds the XML parser small documents and compares the resulting trees as one-line pictures. Doc
 * parses or adopts a tree and frees it at the end of its scope, and Shape renders a node list
 * recursively, so a whole tree can be checked with a single string. Further tests cover the node
 * helpers, very deep and very long input, and the choice of encoding for raw bytes.
 */
#include "engine/base/xml_parser.h"

#include "engine/base/CVCMMap.h"

#include <gtest/gtest.h>

#include "engine/base/tests/text_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace _korva_vi;

namespace {

// Makes a null answer visible as "<null>", so that it can be told apart from an empty text.
std::string Text(const unsigned short* p) { return p == nullptr ? "<null>" : Ascii(CVString(p)); }

// Owns a parsed tree.
struct Doc {
  tag_XML_NodeInfo* root;
  explicit Doc(const char* text) {
    CVString s(text);
    root = xmlParseBuff(s);
  }
  explicit Doc(tag_XML_NodeInfo* r) : root(r) {}
  // Frees the whole tree, so a node taken from it must not be used once the Doc is gone.
  ~Doc() { xmlFreeDoc(root); }
};

// A compact picture of a node list: type letter, text, children in brackets.
std::string Shape(const tag_XML_NodeInfo* n) {
  std::string out;
  for (; n != nullptr; n = n->next) {
    // Indexed by the node type, so the letters must stand in the order of the enum's values:
    // element, text, attribute, comment.
    static const char kTypes[] = "ETAC";
    out += kTypes[n->type];
    out += ":" + Ascii(n->text);
    if (n->child != nullptr) out += "[" + Shape(n->child) + "]";
    if (n->next != nullptr) out += " ";
  }
  return out;
}

}  // namespace

TEST(XmlParser, WmlRedirectBecomesNestedElementsWithAnHrefAttribute) {
  Doc doc(
      "<?xml version=\"1.0\"?>\n<wml><card id='c1'><onevent type=\"onenterforward\">"
      "<go href=\"http://example.com/next?a=1&amp;b=2\"/></onevent></card></wml>");
  ASSERT_NE(doc.root, nullptr);
  EXPECT_EQ(Shape(doc.root),
            "E:?xml[A:version[T:1.0]] "
            "E:wml[E:card[A:id[T:c1] E:onevent[A:type[T:onenterforward] "
            "E:go[A:href[T:http://example.com/next?a=1&amp;b=2]]]]]");
  // Steps from ?xml to wml, card, its id attribute, onevent, its type attribute and then go.
  // Attributes come first among the children because the parser attaches them in reading order.
  const tag_XML_NodeInfo* go = doc.root->next->child->child->next->child->next;
  EXPECT_EQ(Ascii(go->text), "go");
  // The lookup walks a sibling list, so it is given the element's first child, not the element
  // itself.
  EXPECT_EQ(Text(xmlGetProp(nullptr, go->child, CVString("href"))),
            "http://example.com/next?a=1&amp;b=2");
  EXPECT_EQ(xmlGetProp(nullptr, go->child, CVString("src")), nullptr);
}

TEST(XmlParser, ParsesTheFormsItKnowsAndStopsQuietlyAtTheFirstMisfit) {
  // Input and expected shape. A misfit ends the parse but keeps the nodes built so far: in the
  // case with </c>, the open element is b, so reading stops there and d never appears.
  const std::pair<const char*, const char*> cases[] = {
      {"<a x=unquoted y='single'>text &lt; kept</a>",
       "E:a[A:x[T:unquoted] A:y[T:single] T:text &lt; kept]"},
      {"<a><!-- a comment --><b/></a>", "E:a[C: a comment  E:b]"},
      {"<!DOCTYPE wml><a/>", "C:DOCTYPE wml E:a"},
      {"<!- not quite a comment > <a/>", "C:- not quite a comment  E:a"},
      {"<A>x</a>", "E:A[T:x]"},  // closing names ignore ASCII case
      {"<a><b>kept</c><d/></a>", "E:a[E:b[T:kept]]"},
      {"<a>one</a><b>two</b>", "E:a[T:one] E:b[T:two]"},
      {"loose text<a/>", "T:loose text E:a"},
      {"<a novalue>", "E:a[A:novalue]"},
      {"</a>", ""},
      {"<a x=\"unterminated", "E:a[A:x[T:unterminated]]"},
      {"<!-- unterminated", "C: unterminated"},
      {"<?pi?>", "E:?pi"},
      {"<a ?>", "E:a"},
  };
  for (auto [text, shape] : cases) {
    Doc doc(text);
    EXPECT_EQ(Shape(doc.root), shape) << text;
  }
  CVString empty;
  EXPECT_EQ(xmlParseBuff(empty), nullptr);
}

TEST(XmlParser, DeepAndLongDocumentsParseAndFree) {
  std::string deep, wide = "<r>";
  // None of these elements is closed, so the tree is 50000 levels deep; the second document
  // instead has 50000 siblings. Both are freed when the Docs leave scope, which a recursive free
  // could fail by running out of stack.
  for (int i = 0; i < 50000; ++i) deep += "<d>";
  for (int i = 0; i < 50000; ++i) wide += "<i/>";
  Doc a(deep.c_str());
  Doc b(wide.c_str());
  ASSERT_NE(a.root, nullptr);
  ASSERT_NE(b.root, nullptr);
}

TEST(XmlParser, NodeHelpers) {
  tag_XML_NodeInfo* root = xmlCreateXMLNode(nullptr, XML_NODE_ELEMENT, CVString("r"));
  tag_XML_NodeInfo* text = xmlCreateXMLNode(root, XML_NODE_TEXT, CVString("hello"));
  tag_XML_NodeInfo* attr = xmlCreateXMLNode(root, XML_NODE_ATTRIBUTE, CVString("k"));
  xmlCreateXMLNode(attr, XML_NODE_TEXT, nullptr);
  // Owns the two children and the attribute's text as well, since they are all linked below root.
  Doc doc(root);
  EXPECT_EQ(root->child, text);
  EXPECT_EQ(text->next, attr);
  EXPECT_EQ(xmlIsBlankNode(root), 0);
  EXPECT_EQ(xmlIsBlankNode(text), 1);
  EXPECT_EQ(xmlIsBlankNode(attr), 1);
  EXPECT_EQ(Text(xmlNodeListGetString(nullptr, text, 0)), "hello");
  // An element is not a text node, so the answer is null, not the text of its first child.
  EXPECT_EQ(xmlNodeListGetString(nullptr, root, 0), nullptr);
  // An empty value is an empty text, not a missing one.
  const unsigned short* value = xmlGetProp(nullptr, root->child, CVString("k"));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value[0], 0);
  unsigned char bytes[4] = {1, 2, 3, 4};
  V_SwapBytesn(bytes, 4);
  V_SwapBytesStepn(bytes, 2, 2);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[3], 4);
}

// Needs the code page loaded before its tests run, because the narrow case is converted through
// code page 0.
class XmlBytes : public CodePageLoaded {};

// The UTF-16 pieces are built with explicit lengths because a plain literal would end at the first
// zero byte. The second piece is 16 bytes, or eight units: <a>, the character and </a>.
TEST_F(XmlBytes, DetectsTheEncodingFromTheMarkOrTheDeclaration) {
  // U+4E2D as UTF-16, as UTF-8 and as its code-page-0 bytes D6 D0.
  const std::string utf16 =
      std::string("\xFF\xFE", 2) + std::string("<\0a\0>\0\x2D\x4E<\0/\0a\0>\0", 16);
  const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xE4\xB8\xAD</a>";
  const std::string bom = "\xEF\xBB\xBF<a>\xE4\xB8\xAD</a>";
  const std::string narrow = "<a>\xD6\xD0</a>";
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"utf16", utf16}, {"utf8", utf8}, {"bom", bom}, {"narrow", narrow}}) {
    Doc doc(xmlParseBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    ASSERT_NE(doc.root, nullptr) << name;
    // With a declaration the first top-level node is ?xml and the a element is its sibling;
    // without one, a is the root itself.
    const tag_XML_NodeInfo* a = doc.root->type == XML_NODE_ELEMENT && Ascii(doc.root->text) == "a"
                                    ? doc.root
                                    : doc.root->next;
    ASSERT_NE(a, nullptr) << name;
    ASSERT_NE(a->child, nullptr) << name;
    // One unit shows that the two or three bytes of the character were decoded together, not
    // widened one by one.
    EXPECT_EQ(a->child->text.GetLength(), 1) << name;
    EXPECT_EQ(a->child->text.GetAt(0), 0x4E2D) << name;
  }
  EXPECT_EQ(xmlParseBytes(reinterpret_cast<const unsigned char*>(""), 0), nullptr);
  EXPECT_EQ(xmlParseBytes(nullptr, 5), nullptr);
}

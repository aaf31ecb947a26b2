/*
 * Turns XML text into a tree of linked nodes and offers helpers to build, search and free such
 * trees. Raw bytes are first decoded to UTF-16, then a Parser pulls tokens one at a time and
 * attaches nodes to the innermost open element, held on an explicit stack. The parser is lenient:
 * at the first token that does not fit, it stops and returns what it has built, with no error
 * report. The caller owns the tree and releases it with xmlFreeDoc.
 */
#include "engine/base/xml_parser.h"

#include "engine/base/CVCMMap.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace _korva_vi {
namespace {

// kText stands both for text between tags and for a quoted value; Accept tells them apart by
// m_inTag.
enum Token {
  kEnd = 0,
  kText = 1,
  kOpen = 2,
  kClose = 3,
  kEquals = 4,
  kName = 5,
  kSlashClose = 6,
  kQuestionClose = 7,
  kComment = 8,
};

bool IsSpace(unsigned short c) { return (c >= 0x09 && c <= 0x0D) || c == ' '; }

bool IsNameChar(unsigned short c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ':' || c == '_';
}

// Tokens are runs of the input; the parse copies out only what becomes a node.
class Parser {
 public:
  // Borrows the text without copying it, so the buffer must stay valid and unchanged until Run
  // returns.
  Parser(const unsigned short* text, int length) : m_text(text), m_length(length) {}

  // Elements still open at the end simply stay in the tree. The result is null when no node was
  // made.
  tag_XML_NodeInfo* Run() {
    for (;;) {
      const int type = ReadToken();
      if (type == kEnd || !Accept(type)) break;
    }
    return m_root;
  }

 private:
  // Answers 0 past the end, so looking ahead needs no range check of its own.
  unsigned short At(int i) const { return i < m_length ? m_text[i] : 0; }
  bool Follows(int at, const char* ascii) const {
    for (int i = 0; ascii[i] != '\0'; ++i) {
      if (At(at + i) != static_cast<unsigned char>(ascii[i])) return false;
    }
    return true;
  }

  // Reads up to the first occurrence of `stop` (exclusive); the position ends after it.
  void ReadUntil(const char* stop) {
    const int stopLength = static_cast<int>(std::strlen(stop));
    m_tokenStart = m_pos;
    while (m_pos < m_length && !Follows(m_pos, stop)) ++m_pos;
    m_tokenLength = m_pos - m_tokenStart;
    // Without a stop text the token runs to the end of the input, which is how an unterminated
    // comment or quoted value keeps its content.
    m_pos = m_pos < m_length ? m_pos + stopLength : m_length;
  }

  // Skips white space before a token in both modes, so text loses its leading blanks but keeps its
  // trailing ones, and blanks alone between two tags make no node.
  int ReadToken() {
    while (m_pos < m_length && IsSpace(m_text[m_pos])) ++m_pos;
    m_tokenStart = m_pos;
    m_tokenLength = 0;
    if (m_pos >= m_length) return kEnd;
    const unsigned short c = m_text[m_pos];
    // Comments are tested before the mode, so they are recognised inside a tag too and leave
    // m_inTag as it was.
    if (c == '<' && Follows(m_pos + 1, "!--")) {
      m_pos += 4;
      ReadUntil("-->");
      return kComment;
    }
    if (c == '<' && At(m_pos + 1) == '!') {
      // Also the fate of "<!-" that does not open a complete comment.
      m_pos += 2;
      ReadUntil(">");
      return kComment;
    }
    if (!m_inTag) {
      if (c == '<') {
        ++m_pos;
        m_inTag = true;
        return kOpen;
      }
      while (m_pos < m_length && m_text[m_pos] != '<') ++m_pos;
      m_tokenLength = m_pos - m_tokenStart;
      return kText;
    }
    // Must come before the name case below, which would otherwise take the '/' or '?' as the start
    // of a name.
    if ((c == '/' || c == '?') && At(m_pos + 1) == '>') {
      m_pos += 2;
      m_inTag = false;
      return c == '/' ? kSlashClose : kQuestionClose;
    }
    if (c == '>') {
      ++m_pos;
      m_inTag = false;
      return kClose;
    }
    if (c == '=') {
      ++m_pos;
      return kEquals;
    }
    if (c == '"' || c == '\'') {
      ++m_pos;
      // Ends at the same kind of quote that opened the value, so the other kind may appear inside
      // it.
      const char quote[2] = {static_cast<char>(c), '\0'};
      ReadUntil(quote);
      return kText;
    }
    // Takes the first unit whatever it is. That lets "/card" and "?xml" arrive as one name, and it
    // makes sure that a stray character still moves the position on.
    ++m_pos;
    while (m_pos < m_length && IsNameChar(m_text[m_pos])) ++m_pos;
    m_tokenLength = m_pos - m_tokenStart;
    return kName;
  }

  tag_XML_NodeInfo* NewNode(tag_XML_NodeType type, int start, int length) {
    auto* node = new (std::nothrow) tag_XML_NodeInfo{type, CVString(), nullptr, nullptr};
    if (node == nullptr) return nullptr;
    if (length > 0) {
      // The input has no terminator at the end of a token, so the run is copied and given one
      // before it becomes a string.
      std::vector<unsigned short> units(m_text + start, m_text + start + length);
      units.push_back(0);
      node->text = units.data();
    }
    return node;
  }

  // Appends to the open element's children, or to the top level.
  void AttachNode(tag_XML_NodeInfo* node) {
    if (node == nullptr) return;
    if (m_stack.empty()) {
      if (m_root == nullptr) {
        m_root = node;
      } else {
        m_lastTop->next = node;
      }
      m_lastTop = node;
      return;
    }
    // Remembering the last child lets a node be appended without walking its siblings, which
    // matters for an element with very many children.
    Open& open = m_stack.back();
    if (open.lastChild == nullptr) {
      open.element->child = node;
    } else {
      open.lastChild->next = node;
    }
    open.lastChild = node;
  }

  void PushNode(tag_XML_NodeInfo* element) { m_stack.push_back({element, nullptr}); }

  // Handles one token and, for a tag opening or an attribute, reads the further tokens it needs.
  // False ends the parse.
  bool Accept(int type) {
    switch (type) {
      case kText:
        // Inside a tag a quoted value belongs after '=', where the kName case consumes it; one
        // that arrives here has no attribute.
        if (m_inTag) return false;
        AttachNode(NewNode(XML_NODE_TEXT, m_tokenStart, m_tokenLength));
        return true;
      case kComment:
        AttachNode(NewNode(XML_NODE_COMMENT, m_tokenStart, m_tokenLength));
        return true;
      case kOpen: {
        if (ReadToken() != kName) return false;
        if (m_text[m_tokenStart] != '/') {
          tag_XML_NodeInfo* element = NewNode(XML_NODE_ELEMENT, m_tokenStart, m_tokenLength);
          // A null element must not reach the stack, where later tokens would dereference it.
          if (element == nullptr) return false;
          // Attached before it is pushed, so it lands under its parent and not under itself.
          AttachNode(element);
          PushNode(element);
          return true;
        }
        if (m_stack.empty()) return false;
        // Drops the slash: "/card" has length 5, so 4 units from the next position are taken. The
        // name is copied before ReadToken below replaces the token's position.
        const CVString closing = NewName(m_tokenStart + 1, m_tokenLength - 1);
        if (closing.CompareNoCase(m_stack.back().element->text) != 0) return false;
        if (ReadToken() != kClose) return false;
        m_stack.pop_back();
        return true;
      }
      // The end of a start tag leaves the element on the stack, so the nodes that follow become
      // its children.
      case kClose: return !m_stack.empty();
      case kName: {
        if (m_stack.empty()) return false;
        tag_XML_NodeInfo* attribute = NewNode(XML_NODE_ATTRIBUTE, m_tokenStart, m_tokenLength);
        // Attached before the value is read, so "<a novalue>" still keeps the attribute although
        // the parse stops there.
        AttachNode(attribute);
        if (ReadToken() != kEquals) return false;
        const int value = ReadToken();
        // An unquoted value arrives as a name, a quoted one as text.
        if (value != kText && value != kName) return false;
        if (attribute != nullptr)
          attribute->child = NewNode(XML_NODE_TEXT, m_tokenStart, m_tokenLength);
        return true;
      }
      case kSlashClose:
        if (m_stack.empty()) return false;
        m_stack.pop_back();
        return true;
      case kQuestionClose:
        // "?>" can close just an element whose name starts with '?', such as ?xml; "<a ?>" ends
        // the parse.
        if (m_stack.empty() || m_stack.back().element->text.GetAt(0) != '?') return false;
        m_stack.pop_back();
        return true;
      default: return false;
    }
  }

  CVString NewName(int start, int length) const {
    // "</ a>" gives the name token "/" alone, so the length can be 0 and the name empty.
    std::vector<unsigned short> units(m_text + start, m_text + start + (length > 0 ? length : 0));
    units.push_back(0);
    return CVString(units.data());
  }

  // An element whose end has not been read yet, with the tail of its child list.
  struct Open {
    tag_XML_NodeInfo* element;
    tag_XML_NodeInfo* lastChild;
  };

  const unsigned short* m_text;
  int m_length;
  int m_pos = 0;
  // True from '<' until the matching '>', "/>" or "?>"; it decides whether ReadToken looks for
  // names or for text.
  bool m_inTag = false;
  // Position of the latest token; the next ReadToken overwrites it, so it must be used before
  // reading on.
  int m_tokenStart = 0;
  int m_tokenLength = 0;
  std::vector<Open> m_stack;
  tag_XML_NodeInfo* m_root = nullptr;
  tag_XML_NodeInfo* m_lastTop = nullptr;
};

// Static storage, so the pointer handed out for an empty text stays valid and is distinct from
// null.
constexpr unsigned short kNoText[1] = {0};

}  // namespace

tag_XML_NodeInfo* xmlParseBuff(CVString& text) {
  if (text.IsEmpty()) return nullptr;
  Parser parser(text.GetBuffer(), text.GetLength());
  return parser.Run();
}

// Picks the encoding in a fixed order: the FF FE mark, the EF BB BF mark, a UTF-8 declaration, and
// otherwise code page 0.
tag_XML_NodeInfo* xmlParseBytes(const unsigned char* bytes, std::size_t size) {
  if (bytes == nullptr || size == 0) return nullptr;
  CVString text;
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    // An odd last byte is dropped: 7 bytes make (7 - 2) / 2 = 2 units.
    const size_t units = (size - 2) / 2;
    std::vector<unsigned short> wide(units + 1, 0);
    for (size_t i = 0; i < units; ++i) {
      wide[i] = static_cast<unsigned short>(bytes[2 + 2 * i] | (bytes[3 + 2 * i] << 8));
    }
    text = wide.data();
  } else {
    const bool marked = size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
    const size_t skip = marked ? 3 : 0;
    const char* body = reinterpret_cast<const char*>(bytes) + skip;
    const size_t length = size - skip;
    // The declaration counts when it starts within the first 200 bytes.
    const size_t window = length < 200 + 15 ? length : 200 + 15;
    // The search text has 16 characters, so a match starting at the last allowed offset, 199, ends
    // at byte 214, just inside the window of 215. The match is exact, including case and double
    // quotes.
    const size_t declared = std::string(body, window).find("encoding=\"UTF-8\"");
    const bool utf8 = marked || (declared != std::string::npos && declared < 200);
    if (utf8) {
      text = CVCMMap::Utf8ToUnicode(body, static_cast<unsigned>(length));
    } else {
      // Measures first, then converts into a buffer of that size. If nothing can be converted, the
      // text stays empty and the answer is null.
      const int units = CVCMMap::MultiByteToWideChar(0, body, static_cast<int>(length), nullptr, 0);
      if (units > 0) {
        std::vector<unsigned short> wide(static_cast<size_t>(units) + 1, 0);
        CVCMMap::MultiByteToWideChar(0, body, static_cast<int>(length), wide.data(), units);
        text = wide.data();
      }
    }
  }
  return xmlParseBuff(text);
}

// Appends the node as the parent's last child, and the parent's tree then owns it. With a null
// parent the caller owns the new node.
tag_XML_NodeInfo* xmlCreateXMLNode(tag_XML_NodeInfo* parent, tag_XML_NodeType type,
                                   const unsigned short* text) {
  auto* node = new (std::nothrow) tag_XML_NodeInfo{type, CVString(text), nullptr, nullptr};
  if (node == nullptr || parent == nullptr) return node;
  // Points at the link to fill, so an empty child list and a longer one need no separate cases.
  tag_XML_NodeInfo** slot = &parent->child;
  while (*slot != nullptr) slot = &(*slot)->next;
  *slot = node;
  return node;
}

void xmlFreeDoc(tag_XML_NodeInfo* node) {
  // Iterative, so deep or long documents cannot exhaust the stack.
  std::vector<tag_XML_NodeInfo*> pending;
  if (node != nullptr) pending.push_back(node);
  while (!pending.empty()) {
    tag_XML_NodeInfo* n = pending.back();
    pending.pop_back();
    // Both links are saved before the node is deleted. Following next means that the node's later
    // siblings are freed as well.
    if (n->next != nullptr) pending.push_back(n->next);
    if (n->child != nullptr) pending.push_back(n->child);
    delete n;
  }
}

// Answers 1 for any node that is not an element, whatever its text holds; null gives 0.
int xmlIsBlankNode(tag_XML_NodeInfo* node) {
  return node != nullptr && node->type != XML_NODE_ELEMENT ? 1 : 0;
}

const unsigned short* xmlNodeListGetString(tag_XML_NodeInfo*, tag_XML_NodeInfo* node, int) {
  if (node == nullptr || node->type != XML_NODE_TEXT) return nullptr;
  // The pointer refers to the node's own text, so it is valid no longer than the node.
  return node->text.IsEmpty() ? kNoText : node->text.GetBuffer();
}

const unsigned short* xmlGetProp(tag_XML_NodeInfo*, tag_XML_NodeInfo* node,
                                 const unsigned short* name) {
  if (name == nullptr) return nullptr;
  const CVString wanted(name);
  for (; node != nullptr; node = node->next) {
    if (node->text == wanted) {
      // The first match decides: if it has no text child, as with "<a novalue>", the answer is
      // null and later siblings are not tried.
      return xmlNodeListGetString(nullptr, node->child, 0);
    }
  }
  return nullptr;
}

void V_SwapBytesn(void*, int) {}
void V_SwapBytesStepn(void*, int, int) {}

}  // namespace _korva_vi

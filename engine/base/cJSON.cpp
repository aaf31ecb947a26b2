/*
 * Turns JSON text into a tree of linked nodes and prints trees back to text. A parse descends
 * recursively: a Parser step takes a position in the text and returns the position behind what it
 * consumed, or null, and a null travels up until cJSON_Parse frees what was built. Nodes and
 * strings come either from one arena or singly from CVMem, and the pool pointer in a node decides
 * how deletion and adding treat it. Printing walks the tree into one growing buffer whose failure
 * flag stays set, so its callers test for failure once, when they take the text.
 */
#include "engine/base/cJSON.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/base/CVMem.h"
#include "engine/base/wide_char.h"

namespace _korva_vi {

namespace {

// Block lengths are rounded up to a multiple of this; a request for 20000 bytes gets a block of
// 32768.
constexpr unsigned kArenaBlock = 16384;

// Converting an out-of-range double to int is undefined, so such values become -2147483648; 3e9
// does, and so does NaN, which fails both comparisons.
int ToInt(double d) {
  if (d >= -2147483648.0 && d < 2147483648.0) return static_cast<int>(d);
  return static_cast<int>(0x80000000u);
}

// Memory is zeroed on both paths: the arena clears a block when it makes it, the heap path clears
// here. NewItem depends on this for null links and null strings.
void* Allocate(TavrinMemory* pool, unsigned n) {
  if (pool != nullptr) return pool->GetBuffer(n);
  void* p = CVMem::Allocate(n, __FILE__, __LINE__);
  if (p != nullptr) std::memset(p, 0, n);
  return p;
}

// A fresh node has type 0, which is cJSON_False, until its value is known. The pool is stored in
// each node so that cJSON_Delete and the add functions can tell arena nodes from heap nodes.
cJSON* NewItem(TavrinMemory* pool) {
  auto* item = static_cast<cJSON*>(Allocate(pool, sizeof(cJSON)));
  if (item != nullptr) item->pool = pool;
  return item;
}

// Nodes built by the create functions live on the heap, so they can be added to other heap trees
// and are freed one by one.
cJSON* NewItemOfType(int type) {
  cJSON* item = NewItem(nullptr);
  if (item != nullptr) item->type = type;
  return item;
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// White space is every byte below 0x21 except NUL, and every byte >= 0x80.
const unsigned char* Skip(const unsigned char* p) {
  while (p != nullptr && *p != 0 && (*p < 0x21 || *p >= 0x80)) ++p;
  return p;
}

bool IsEscapedQuotes(unsigned char c) {
  return c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't' || c == '"' || c == '/' ||
         c == '\\';
}

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// State of one parse. A null pool puts the nodes on the heap.
struct Parser {
  TavrinMemory* pool;
  // Number of arrays and objects open at the moment. It is lowered only on successful exits, since
  // a failure ends the whole parse.
  int depth = 0;

  const unsigned char* Value(cJSON* item, const unsigned char* p);
  const unsigned char* Number(cJSON* item, const unsigned char* p);
  const unsigned char* String(cJSON* item, const unsigned char* p);
  const unsigned char* Array(cJSON* item, const unsigned char* p);
  const unsigned char* Object(cJSON* item, const unsigned char* p);
  // Links the new node into the tree before its content is parsed, so a failure halfway leaves it
  // reachable from the root and it is freed with the rest. Passing the last child saves a walk
  // along the list; null means the parent has no child yet.
  cJSON* Append(cJSON* parent, cJSON* last) {
    cJSON* item = NewItem(pool);
    if (item == nullptr) return nullptr;
    if (last == nullptr) {
      parent->child = item;
    } else {
      last->next = item;
      item->prev = last;
    }
    return item;
  }
};

const unsigned char* Parser::Value(cJSON* item, const unsigned char* p) {
  if (p == nullptr) return nullptr;
  const char* text = reinterpret_cast<const char*>(p);
  // strncmp stops at the terminating NUL, so short text such as "nu" is not read past its end.
  // Whatever follows the literal is left to the caller to judge.
  if (std::strncmp(text, "null", 4) == 0) {
    item->type = cJSON_NULL;
    return p + 4;
  }
  if (std::strncmp(text, "false", 5) == 0) {
    item->type = cJSON_False;
    return p + 5;
  }
  if (std::strncmp(text, "true", 4) == 0) {
    item->type = cJSON_True;
    item->valueint = 1;
    return p + 4;
  }
  if (*p == '"') return String(item, p);
  if (*p == '-' || IsDigit(*p)) return Number(item, p);
  if (*p == '[') return Array(item, p);
  if (*p == '{') return Object(item, p);
  return nullptr;
}

// Gathers all digits as one whole number and counts the fraction digits in scale, so a single
// power of ten places the point. For "-12.5e1" n is 125, scale is -1 and exponent is 1, which
// gives -125 * 10^0 = -125.
const unsigned char* Parser::Number(cJSON* item, const unsigned char* p) {
  double n = 0;
  double sign = 1;
  int scale = 0;
  int exponent = 0;
  int exponentSign = 1;
  if (*p == '-') {
    sign = -1;
    ++p;
  }
  // A leading zero adds nothing to n; with "0.5" the scan goes on at the point.
  if (*p == '0') ++p;
  if (*p >= '1' && *p <= '9') {
    do {
      n = n * 10.0 + (*p++ - '0');
    } while (IsDigit(*p));
  }
  if (*p == '.') {
    // A '.' without a digit behind it is not a number.
    if (!IsDigit(p[1])) return nullptr;
    ++p;
    do {
      n = n * 10.0 + (*p++ - '0');
      --scale;
    } while (IsDigit(*p));
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+') {
      ++p;
    } else if (*p == '-') {
      exponentSign = -1;
      ++p;
    }
    // Exponents beyond any double's range saturate instead of overflowing.
    while (IsDigit(*p)) {
      // The test comes before the multiplication, so the exponent never gets beyond 99999 * 10 + 9
      // = 999999. The remaining digits are still consumed.
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
  }
  n = sign * n * std::pow(10.0, scale + exponent * exponentSign);
  item->valuedouble = n;
  // valueint is the value cut towards zero, or -2147483648 when it does not fit; valuedouble keeps
  // the full number.
  item->valueint = ToInt(n);
  item->type = cJSON_Number;
  return p;
}

// Works in two passes: the first finds the closing quote and an upper bound for the length, the
// second decodes into a buffer allocated once. The body a\nb, with the escape spelled out,
// measures 4 bytes and decodes to 3. Object keys take the same route.
const unsigned char* Parser::String(cJSON* item, const unsigned char* p) {
  // Measure up to the closing quote; double-byte pairs and the escapes of
  // IsEscapedQuotes count as two bytes and can hide a quote.
  const unsigned char* end = p + 1;
  unsigned length = 0;
  while (*end != '"') {
    if (*end == 0) return nullptr;
    if (*end >= 0x80 || (*end == '\\' && IsEscapedQuotes(end[1]))) {
      // The second byte of a pair must not be the terminator, or the scan would step over the end
      // of the text.
      if (end[1] == 0) return nullptr;
      end += 2;
      length += 2;
    } else {
      ++end;
      ++length;
    }
    // Bounds the length so that adding the terminator cannot wrap.
    if (length >= 0x7FFFFFF0u) return nullptr;
  }
  auto* out = static_cast<unsigned char*>(Allocate(pool, length + 1));
  if (out == nullptr) return nullptr;
  // Attached before decoding starts, so that a failure below leaves the buffer owned by the node
  // and it is released with the tree.
  item->valuestring = reinterpret_cast<char*>(out);
  item->type = cJSON_String;

  // Every step writes no more bytes than it reads and never reads at or past
  // the closing quote, so the output stays inside the measured length.
  const unsigned char* q = p + 1;
  while (q < end) {
    if (*q >= 0x80) {
      if (end - q < 2) return nullptr;
      *out++ = *q++;
      *out++ = *q++;
      continue;
    }
    if (*q != '\\' || end - q < 2) {
      *out++ = *q++;
      continue;
    }
    const unsigned char c = q[1];
    switch (c) {
      case 'b': *out++ = '\b'; break;
      case 'f': *out++ = '\f'; break;
      case 'n': *out++ = '\n'; break;
      case 'r': *out++ = '\r'; break;
      case 't': *out++ = '\t'; break;
      case '"':
      case '/':
      case '\\': *out++ = c; break;
      case 'u': {
        if (end - q < 6) return nullptr;
        unsigned code = 0;
        for (int i = 2; i < 6; ++i) {
          const int digit = HexDigit(q[i]);
          if (digit < 0) break;
          code = code * 16 + static_cast<unsigned>(digit);
        }
        if (code < 0x80) {
          *out++ = static_cast<unsigned char>(code);
        } else if (code < 0x800) {
          *out++ = static_cast<unsigned char>(0xC0 | (code >> 6));
          *out++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
        } else {
          *out++ = static_cast<unsigned char>(0xE0 | (code >> 12));
          *out++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
          *out++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
        }
        q += 6;
        continue;
      }
      default:
        // Any other escape keeps its backslash; the next byte is read as usual.
        *out++ = *q++;
        continue;
    }
    q += 2;
  }
  *out = 0;
  return end + 1;
}

const unsigned char* Parser::Array(cJSON* item, const unsigned char* p) {
  item->type = cJSON_Array;
  // 512 nested containers are accepted and the 513th is refused, which bounds the recursion
  // through Value.
  if (++depth > kVJsonMaxDepth) return nullptr;
  p = Skip(p + 1);
  // An empty array leaves before a node is appended, so its child stays null and its size is 0.
  if (*p == ']') {
    --depth;
    return p + 1;
  }
  cJSON* child = Append(item, nullptr);
  if (child == nullptr) return nullptr;
  // Skip hands a null on, so a failed Value ends the loop below and is caught by the one test
  // behind it.
  p = Skip(Value(child, Skip(p)));
  while (p != nullptr && *p == ',') {
    // After a comma a value is required: in "[1,]" Value meets the bracket and returns null.
    child = Append(item, child);
    if (child == nullptr) return nullptr;
    p = Skip(Value(child, Skip(p + 1)));
  }
  if (p == nullptr || *p != ']') return nullptr;
  --depth;
  return p + 1;
}

// Each round appends one child, reads its key with String, then reads the value into the same
// node. As in Array, an empty container returns before any child exists.
const unsigned char* Parser::Object(cJSON* item, const unsigned char* p) {
  item->type = cJSON_Object;
  if (++depth > kVJsonMaxDepth) return nullptr;
  p = Skip(p + 1);
  if (*p == '}') {
    --depth;
    return p + 1;
  }
  cJSON* child = nullptr;
  for (;;) {
    child = Append(item, child);
    if (child == nullptr || *p != '"') return nullptr;
    p = Skip(String(child, p));
    if (p == nullptr || *p != ':') return nullptr;
    // String has left the key in valuestring. Moving it makes room for the value's own text, and
    // clearing the old field keeps cJSON_Delete from freeing the key twice.
    child->string = child->valuestring;
    child->valuestring = nullptr;
    p = Skip(Value(child, Skip(p + 1)));
    if (p == nullptr) return nullptr;
    if (*p == '}') break;
    if (*p != ',') return nullptr;
    // The next round demands a quote here, so a comma directly before the closing brace is
    // refused.
    p = Skip(p + 1);
  }
  --depth;
  return p + 1;
}

// Collects output in one CVMem buffer. Once something is stored, m_used counts the bytes without
// the terminator and m_capacity is at least m_used + 1. After a failure further Put calls do
// nothing and Take returns null.
class Printer {
 public:
  // Take clears m_text, so text handed to a caller outlives the printer, while unfinished text is
  // released here.
  ~Printer() { CVMem::Deallocate(m_text); }

  void Put(const char* s, std::size_t n) {
    if (m_failed || n == 0) return;
    if (m_used + n + 1 > m_capacity) {
      // Capacity doubles from 256 until the text and its terminator fit: a first Put of 300 bytes
      // needs 301 and gets 512. Doubling keeps the many one-byte calls cheap.
      std::size_t capacity = m_capacity == 0 ? 256 : m_capacity;
      while (capacity < m_used + n + 1) capacity *= 2;
      // Since capacities are powers of two, the largest one accepted is 1 GiB.
      if (capacity > 0x7FFFFFFFu) {
        m_failed = true;
        return;
      }
      // The result goes into its own variable so that a failure leaves m_text unchanged for the
      // destructor.
      auto* grown = static_cast<char*>(CVMem::Reallocate(m_text, static_cast<unsigned>(capacity)));
      if (grown == nullptr) {
        m_failed = true;
        return;
      }
      m_text = grown;
      m_capacity = capacity;
    }
    std::memcpy(m_text + m_used, s, n);
    m_used += n;
    m_text[m_used] = 0;
  }
  void Put(char c) { Put(&c, 1); }
  void Put(const char* s) { Put(s, std::strlen(s)); }

  void Value(const cJSON* item);
  void Number(const cJSON* item);
  void String(const char* s);

  // The text, handed over to the caller; NULL on failure.
  char* Take() {
    if (m_failed) return nullptr;
    // Nothing was put, as with a node of unknown type. That yields an empty string, because null
    // is reserved for failure.
    if (m_text == nullptr) {
      m_text = static_cast<char*>(CVMem::Allocate(1, __FILE__, __LINE__));
      if (m_text == nullptr) return nullptr;
      m_text[0] = 0;
    }
    char* text = m_text;
    m_text = nullptr;
    return text;
  }

 private:
  char* m_text = nullptr;
  std::size_t m_used = 0;
  std::size_t m_capacity = 0;
  bool m_failed = false;
};

void Printer::Number(const cJSON* item) {
  char buffer[64];
  const double d = item->valuedouble;
  // Prints as an integer when valueint represents the number: 5.0 gives 5. Otherwise 0.5 gives
  // 0.500000 and 1e13 gives 1.000000e+13. The bounds on %f also keep its output far below the 64
  // bytes of the buffer.
  if (std::fabs(static_cast<double>(item->valueint) - d) <= DBL_EPSILON) {
    std::snprintf(buffer, sizeof buffer, "%d", item->valueint);
  } else if (std::fabs(d) < 1.0e-6 || std::fabs(d) > 1.0e12) {
    std::snprintf(buffer, sizeof buffer, "%e", d);
  } else {
    std::snprintf(buffer, sizeof buffer, "%f", d);
  }
  Put(buffer);
}

void Printer::String(const char* s) {
  Put('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s != nullptr ? s : "");
  while (*p != 0) {
    const unsigned char c = *p;
    if (c >= 0x80) {
      Put(static_cast<char>(c));
      // A lead byte directly before the terminator is written alone; stepping over the NUL would
      // run the loop past the end of the string.
      if (p[1] != 0) {
        Put(static_cast<char>(p[1]));
        ++p;
      }
    } else if (c == '"' || c == '\\') {
      Put('\\');
      Put(static_cast<char>(c));
    } else if (c == '\b') {
      Put("\\b");
    } else if (c == '\f') {
      Put("\\f");
    } else if (c == '\n') {
      Put("\\n");
    } else if (c == '\r') {
      Put("\\r");
    } else if (c == '\t') {
      Put("\\t");
    } else if (c >= 0x20) {
      Put(static_cast<char>(c));
    }
    ++p;
  }
  Put('"');
}

void Printer::Value(const cJSON* item) {
  switch (item->type) {
    case cJSON_False: Put("false"); break;
    case cJSON_True: Put("true"); break;
    case cJSON_NULL: Put("null"); break;
    case cJSON_Number: Number(item); break;
    case cJSON_String: String(item->valuestring); break;
    case cJSON_Array:
    case cJSON_Object: {
      const bool object = item->type == cJSON_Object;
      Put(object ? '{' : '[');
      // Children are printed by recursion, in list order. Comparing with the first child puts
      // commas between the elements only.
      for (const cJSON* c = item->child; c != nullptr; c = c->next) {
        if (c != item->child) Put(',');
        if (object) {
          String(c->string);
          Put(':');
        }
        Value(c);
      }
      Put(object ? '}' : ']');
      break;
    }
    default: break;
  }
}

}  // namespace

// Nodes and strings in the arena need no cleanup of their own, so releasing the blocks is enough.
// All pointers into the tree, the root included, are dead afterwards.
TavrinMemory::~TavrinMemory() {
  for (int i = 0; i < m_blocks.GetSize(); ++i) CVMem::Deallocate(m_blocks[i]);
  m_blocks.RemoveAll();
}

// Each block starts 4 bytes in, so that with every allocation a multiple of 8 long
// the bytes behind each size word are 8-aligned for the nodes stored there.
void* TavrinMemory::GetBuffer(unsigned int n) {
  constexpr unsigned kSlack = 4;
  if (n == 0) return nullptr;
  // Room for the size word, rounded up to 8: 20 bytes take 24 and 21 bytes take 32. The sum is
  // made in 64 bits so that a huge n cannot wrap to a small one.
  const std::uint64_t need = (static_cast<std::uint64_t>(n) + 4 + 7) & ~std::uint64_t{7};
  // The offset never exceeds the length, so the subtraction cannot wrap. When the rest of a block
  // is too short, it is given up and a new block becomes current.
  if (m_pCurrent == nullptr || m_nLength - m_nOffset < need) {
    const std::uint64_t length = (need + kSlack + kArenaBlock - 1) / kArenaBlock * kArenaBlock;
    if (length > 0x7FFFFFFFu) return nullptr;
    void* block = CVMem::Allocate(static_cast<unsigned>(length), __FILE__, __LINE__);
    if (block == nullptr) return nullptr;
    const int before = m_blocks.GetSize();
    m_blocks.Add(block);
    // The array's growth shows whether it took the pointer. A block it does not hold would never
    // be released by the destructor.
    if (m_blocks.GetSize() != before + 1) {
      CVMem::Deallocate(block);
      return nullptr;
    }
    std::memset(block, 0, static_cast<std::size_t>(length));
    m_pCurrent = static_cast<char*>(block);
    m_nLength = static_cast<unsigned>(length);
    m_nOffset = kSlack;
  }
  char* piece = m_pCurrent + m_nOffset;
  std::memcpy(piece, &n, 4);
  m_nOffset += static_cast<unsigned>(need);
  return piece + 4;
}

// poolMode 1 puts the tree in an arena of its own; any other value uses single heap allocations.
// The caller releases the result with cJSON_Delete on the root.
cJSON* cJSON_Parse(const char* text, int poolMode) {
  if (text == nullptr) return nullptr;
  TavrinMemory* pool = nullptr;
  if (poolMode == 1) {
    pool = VNew<TavrinMemory>(1, __FILE__, __LINE__);
    if (pool == nullptr) return nullptr;
  }
  cJSON* root = NewItem(pool);
  if (root == nullptr) {
    VDelete(pool);
    return nullptr;
  }
  // Must be set before parsing: cJSON_Delete releases the arena only through this node, and the
  // failure path below relies on it.
  if (pool != nullptr) pool->m_pRoot = root;
  Parser parser{pool};
  const unsigned char* p = Skip(reinterpret_cast<const unsigned char*>(text));
  // Text that is empty or holds only white space fails here, without trying a value.
  if (*p == 0 || parser.Value(root, p) == nullptr) {
    cJSON_Delete(root);
    return nullptr;
  }
  return root;
}

// Frees a node together with the siblings that follow it, and recurses only into children. For an
// arena node other than the root it frees nothing.
void cJSON_Delete(cJSON* node) {
  while (node != nullptr) {
    // Read first, because the node's memory may be gone by the end of the round.
    cJSON* next = node->next;
    if (node->pool != nullptr) {
      // Arena nodes go all at once, and only through the tree's root.
      if (node->pool->m_pRoot == node) VDelete(node->pool);
    } else {
      cJSON_Delete(node->child);
      CVMem::Deallocate(node->valuestring);
      CVMem::Deallocate(node->string);
      CVMem::Deallocate(node);
    }
    node = next;
  }
}

// Counts by walking the list, so the cost grows with the length. Members of an object are counted
// the same way.
int cJSON_GetArraySize(const cJSON* node) {
  if (node == nullptr) return 0;
  int n = 0;
  for (const cJSON* c = node->child; c != nullptr; c = c->next) ++n;
  return n;
}

cJSON* cJSON_GetArrayItem(const cJSON* node, int index) {
  if (node == nullptr || index < 0) return nullptr;
  cJSON* c = node->child;
  while (c != nullptr && index-- > 0) c = c->next;
  return c;
}

// When a name occurs more than once, the first member in list order is returned. Array elements
// have no name and are passed over.
cJSON* cJSON_GetObjectItem(const cJSON* node, const char* name) {
  if (node == nullptr || name == nullptr) return nullptr;
  for (cJSON* c = node->child; c != nullptr; c = c->next) {
    if (c->string != nullptr && V_stricmp(c->string, name) == 0) return c;
  }
  return nullptr;
}

cJSON* cJSON_CreateNull() { return NewItemOfType(cJSON_NULL); }
cJSON* cJSON_CreateTrue() {
  cJSON* item = NewItemOfType(cJSON_True);
  if (item != nullptr) item->valueint = 1;
  return item;
}
cJSON* cJSON_CreateFalse() { return NewItemOfType(cJSON_False); }
cJSON* cJSON_CreateArray() { return NewItemOfType(cJSON_Array); }
cJSON* cJSON_CreateObject() { return NewItemOfType(cJSON_Object); }

cJSON* cJSON_CreateNumber(double value) {
  cJSON* item = NewItemOfType(cJSON_Number);
  if (item != nullptr) {
    item->valuedouble = value;
    item->valueint = ToInt(value);
  }
  return item;
}

char* cJSON_strdup(const char* text) {
  if (text == nullptr) return nullptr;
  const std::size_t n = std::strlen(text) + 1;
  if (n > 0x7FFFFFFFu) return nullptr;
  auto* copy = static_cast<char*>(CVMem::Allocate(static_cast<unsigned>(n), __FILE__, __LINE__));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

cJSON* cJSON_CreateString(const char* text) {
  cJSON* item = NewItemOfType(cJSON_String);
  if (item == nullptr) return nullptr;
  item->valuestring = cJSON_strdup(text);
  // A null text is allowed and leaves valuestring null, which prints as an empty string; only a
  // failed copy of real text drops the node.
  if (text != nullptr && item->valuestring == nullptr) {
    cJSON_Delete(item);
    return nullptr;
  }
  return item;
}

// The array builders share one template: null values or a count of zero give an empty array, and a
// node that cannot be made discards the whole array.
cJSON* cJSON_CreateIntArray(const int* values, int count) {
  return VJsonCreateArray(values, count, [](int v) { return cJSON_CreateNumber(v); });
}

cJSON* cJSON_CreateFloatArray(const float* values, int count) {
  return VJsonCreateArray(values, count, [](float v) { return cJSON_CreateNumber(v); });
}

cJSON* cJSON_CreateDoubleArray(const double* values, int count) {
  return VJsonCreateArray(values, count, [](double v) { return cJSON_CreateNumber(v); });
}

cJSON* cJSON_CreateStringArray(const char** values, int count) {
  return VJsonCreateArray(values, count, [](const char* v) { return cJSON_CreateString(v); });
}

void cJSON_AddItemToArray(cJSON* array, cJSON* item) {
  // Arena nodes belong to their tree and cannot move into another one.
  if (array == nullptr || item == nullptr || item->pool != nullptr) return;
  if (array->pool != nullptr) {
    cJSON_Delete(item);
    return;
  }
  if (array->child == nullptr) {
    array->child = item;
    return;
  }
  // The end is found by walking from the first child, so building a long array this way takes
  // quadratic time. The first child keeps a null prev.
  cJSON* last = array->child;
  while (last->next != nullptr) last = last->next;
  last->next = item;
  item->prev = last;
}

void cJSON_AddItemToObject(cJSON* object, const char* name, cJSON* item) {
  if (object == nullptr || name == nullptr || item == nullptr || item->pool != nullptr) return;
  if (object->pool != nullptr) {
    cJSON_Delete(item);
    return;
  }
  // The copy is made before the old name is freed, so a failure leaves the item unchanged and name
  // may even be the item's own string. Existing members are not checked: a repeated name is added
  // again, and lookups keep finding the earlier one.
  char* copy = cJSON_strdup(name);
  if (copy == nullptr) return;
  CVMem::Deallocate(item->string);
  item->string = copy;
  cJSON_AddItemToArray(object, item);
}

char* cJSON_Print(const cJSON* node) {
  if (node == nullptr) return nullptr;
  Printer printer;
  printer.Value(node);
  return printer.Take();
}

char* cJSON_PrintString(const char* text) {
  Printer printer;
  printer.String(text);
  return printer.Take();
}

// Puts each member of the outermost object on its own line, with a tab before the name and one
// behind the colon; nested values stay on one line. Anything but an object prints as in
// cJSON_Print.
char* cJSON_Print_Format(const cJSON* node) {
  if (node == nullptr || node->type != cJSON_Object) return cJSON_Print(node);
  Printer printer;
  printer.Put("{\n");
  for (const cJSON* c = node->child; c != nullptr; c = c->next) {
    printer.Put('\t');
    printer.String(c->string);
    printer.Put(":\t");
    printer.Value(c);
    if (c->next != nullptr) printer.Put(',');
    printer.Put('\n');
  }
  printer.Put('}');
  return printer.Take();
}

}  // namespace _korva_vi

// The engine's JSON reader and writer.
//
// Text is narrow bytes: a byte at or above 0x80 starts a two-byte character of
// the engine's code page and its second byte is never interpreted. A parsed
// tree normally takes every node and string from one arena (TavrinMemory) that
// cJSON_Delete of the root releases at once. The parser never reads past the
// terminating NUL of its text, refuses documents nested deeper than
// kVJsonMaxDepth, and answers NULL (freeing everything) on any error.
// Not thread-safe: one tree is used by one thread at a time.
#pragma once

#include "engine/base/CVArray.h"

namespace _korva_vi {

enum {
  cJSON_False = 0,
  cJSON_True = 1,
  cJSON_NULL = 2,
  cJSON_Number = 3,
  cJSON_String = 4,
  cJSON_Array = 5,
  cJSON_Object = 6,
};

// Deeper documents are refused rather than risking the stack.
constexpr int kVJsonMaxDepth = 512;

class TavrinMemory;

struct cJSON {
  double valuedouble;
  cJSON* next;
  cJSON* prev;
  cJSON* child;
  int type;
  char* valuestring;
  int valueint;
  char* string;
  TavrinMemory* pool;
};

// An arena of 16 KiB-multiple blocks; allocations are released only all at once.
class TavrinMemory {
 public:
  TavrinMemory() = default;
  virtual ~TavrinMemory();
  TavrinMemory(const TavrinMemory&) = delete;
  TavrinMemory& operator=(const TavrinMemory&) = delete;

  // n zeroed bytes behind a 32-bit size word; NULL for n = 0 or when memory
  // runs out.
  void* GetBuffer(unsigned int n);
  int GetBlockCount() const { return m_blocks.GetSize(); }
  unsigned int GetBlockLength() const { return m_nLength; }
  unsigned int GetOffset() const { return m_nOffset; }

  cJSON* m_pRoot = nullptr;  // the only node whose deletion releases the arena

 private:
  CVArray<void*, void*> m_blocks;
  unsigned int m_nOffset = 0;
  unsigned int m_nLength = 0;
  char* m_pCurrent = nullptr;
};

cJSON* cJSON_Parse(const char* text, int poolMode);
void cJSON_Delete(cJSON* node);
int cJSON_GetArraySize(const cJSON* node);
cJSON* cJSON_GetArrayItem(const cJSON* node, int index);
cJSON* cJSON_GetObjectItem(const cJSON* node, const char* name);

cJSON* cJSON_CreateNull();
cJSON* cJSON_CreateTrue();
cJSON* cJSON_CreateFalse();
cJSON* cJSON_CreateArray();
cJSON* cJSON_CreateObject();
cJSON* cJSON_CreateNumber(double value);
cJSON* cJSON_CreateString(const char* text);
cJSON* cJSON_CreateIntArray(const int* values, int count);
cJSON* cJSON_CreateFloatArray(const float* values, int count);
cJSON* cJSON_CreateDoubleArray(const double* values, int count);
cJSON* cJSON_CreateStringArray(const char** values, int count);
// A CVMem copy of text; NULL for NULL text.
char* cJSON_strdup(const char* text);
// Items added to a tree that lives in an arena are freed instead of added.
void cJSON_AddItemToArray(cJSON* array, cJSON* item);
void cJSON_AddItemToObject(cJSON* object, const char* name, cJSON* item);

// An array node of make(values[i]) for each of count values; NULL when a
// node cannot be made (nothing is left behind).
template <class T, class Make>
cJSON* VJsonCreateArray(const T* values, int count, Make make) {
  cJSON* array = cJSON_CreateArray();
  if (array == nullptr || values == nullptr) return array;
  for (int i = 0; i < count; ++i) {
    cJSON* item = make(values[i]);
    if (item == nullptr) {
      cJSON_Delete(array);
      return nullptr;
    }
    cJSON_AddItemToArray(array, item);
  }
  return array;
}

// New CVMem text owned by the caller; NULL on allocation failure.
char* cJSON_Print(const cJSON* node);
char* cJSON_Print_Format(const cJSON* node);
// The string literal of narrow text exactly as the printer writes string
// values, for writers that build JSON text by hand: quotes around it; '"' and
// '\\' escaped; \b, \f, \n, \r and \t written as escapes and other bytes
// below 0x20 left out; a byte at or above 0x80 copied together with the byte
// after it, so a double-byte character whose second byte is 0x5C stays whole.
// New CVMem text owned by the caller (NULL text prints as ""); NULL on
// allocation failure.
char* cJSON_PrintString(const char* text);

}  // namespace _korva_vi

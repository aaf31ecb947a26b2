/*
 * Implements a string-keyed container of typed values and its conversion to and from cJSON trees.
 * The map holds untyped pointers to CVBundleValue objects, each pairing a kind tag with separately
 * allocated storage, so the bundle itself must release them before entries go away. Setters remove
 * the old entry and store a newly created value; getters look the value up and read it according
 * to its kind. Copying clones the values, and nested bundles make copying, destruction and JSON
 * conversion recursive.
 */
#include "engine/base/CVBundle.h"

#include <cstring>
#include <new>
#include <utility>

#include "engine/base/CVMem.h"

namespace _korva_vi {

namespace {

// The map refuses NULL keys, and the empty string holds no units: give it a
// real empty text so it is a key like any other.
const unsigned short* KeyUnits(const CVString& key) {
  // The returned pointer may lead into key's own text, so it is good only while key lives
  // unchanged.
  static const unsigned short kEmpty[1] = {0};
  const unsigned short* units = key;
  return units != nullptr ? units : kEmpty;
}

// Converting a double outside the int range is undefined in C++, so such values and NaN, which
// fails both comparisons, give -2147483648 instead. In range the fraction is cut off: 3.9 gives 3
// and -3.9 gives -3.
int DoubleToInt(double d) {
  if (d >= -2147483648.0 && d < 2147483648.0) return static_cast<int>(d);
  return static_cast<int>(0x80000000u);
}

template <class T>
void ReleaseStorage(void* storage) {
  // The cast restores the type the storage was created with, which VDelete needs to match the VNew
  // in CreatValueTempl.
  VDelete(static_cast<T*>(storage));
}

}  // namespace

// Makes two allocations, one for the value object and one for its storage, and gives back the
// first when the second fails. T must be the type the destructor and getters expect for this kind,
// since nothing checks the pairing. The result belongs to the caller and has to go through
// Release, not delete.
template <class T>
CVBundleValue* CVBundleValue::CreatValueTempl(int kind, const T& value) {
  void* block = CVMem::Allocate(sizeof(CVBundleValue), __FILE__, __LINE__);
  if (block == nullptr) return nullptr;
  T* storage = VNew<T>(1, __FILE__, __LINE__);
  if (storage == nullptr) {
    CVMem::Deallocate(block);
    return nullptr;
  }
  *storage = value;
  return ::new (block) CVBundleValue(kind, storage);
}

CVBundleValue::~CVBundleValue() {
  // A new kind needs a case here as well as in Clone and BundleValueToJson; without one here its
  // storage would leak.
  switch (m_nType) {
    case kBool: ReleaseStorage<int>(m_pData); break;
    case kNumber: ReleaseStorage<double>(m_pData); break;
    case kString: ReleaseStorage<CVString>(m_pData); break;
    case kBundle: ReleaseStorage<CVBundle>(m_pData); break;
    case kDoubleArray: ReleaseStorage<CVDoubleArray>(m_pData); break;
    case kStringArray: ReleaseStorage<CVStringArray>(m_pData); break;
    case kBundleArray: ReleaseStorage<CVBundleArray>(m_pData); break;
    default: break;
  }
}

// Undoes the placement new in CreatValueTempl by hand: destructor first, which frees the storage,
// then the block itself.
void CVBundleValue::Release(CVBundleValue* value) {
  if (value == nullptr) return;
  value->~CVBundleValue();
  CVMem::Deallocate(value);
}

CVBundleValue* CVBundleValue::CreatBool(int value) { return CreatValueTempl(kBool, value); }
// A double represents each 32-bit int exactly, so GetInt gives back the same number.
CVBundleValue* CVBundleValue::CreatInt(int value) {
  return CreatValueTempl(kNumber, static_cast<double>(value));
}
CVBundleValue* CVBundleValue::CreatFloat(float value) {
  return CreatValueTempl(kNumber, static_cast<double>(value));
}
CVBundleValue* CVBundleValue::CreatDouble(double value) { return CreatValueTempl(kNumber, value); }
// Stores the bit pattern, not the numeric value, so all 64 bits survive where a conversion to
// double would round above 2^53. Read it back with GetULong: the kind is an ordinary kNumber, and
// for a stored 1 GetDouble sees a tiny denormal and GetInt gives 0.
CVBundleValue* CVBundleValue::Creatulong(unsigned long value) {
  double bits;
  static_assert(sizeof bits == sizeof value, "a number holds 64 bits");
  std::memcpy(&bits, &value, sizeof bits);
  return CreatValueTempl(kNumber, bits);
}
CVBundleValue* CVBundleValue::CreatString(const CVString& value) {
  return CreatValueTempl(kString, value);
}
CVBundleValue* CVBundleValue::CreatBundle(const CVBundle& value) {
  return CreatValueTempl(kBundle, value);
}
CVBundleValue* CVBundleValue::CreatDoubleArray(const CVDoubleArray& value) {
  return CreatValueTempl(kDoubleArray, value);
}
CVBundleValue* CVBundleValue::CreatStringArray(const CVStringArray& value) {
  return CreatValueTempl(kStringArray, value);
}
CVBundleValue* CVBundleValue::CreatBundleArray(const CVBundleArray& value) {
  return CreatValueTempl(kBundleArray, value);
}

// Makes a deep copy: a nested bundle goes through CreatBundle and the assignment operator, which
// calls Clone again for its values. NULL comes back for missing storage, an unknown kind or a
// failed allocation.
CVBundleValue* CVBundleValue::Clone(const CVBundleValue* value) {
  if (value == nullptr) return nullptr;
  if (value->m_pData == nullptr) return nullptr;
  switch (value->m_nType) {
    case kBool: return CreatValueTempl(kBool, *static_cast<int*>(value->m_pData));
    case kNumber: return CreatValueTempl(kNumber, *static_cast<double*>(value->m_pData));
    case kString: return CreatString(*value->GetString());
    case kBundle: return CreatBundle(*value->GetBundle());
    case kDoubleArray: return CreatDoubleArray(*value->GetDoubleArray());
    case kStringArray: return CreatStringArray(*value->GetStringArray());
    case kBundleArray: return CreatBundleArray(*value->GetBundleArray());
    default: return nullptr;
  }
}

// A bool is returned as the int that was stored, not reduced to 0 or 1. Kinds other than bool and
// number read as 0.
int CVBundleValue::GetInt() const {
  if (m_pData == nullptr) return 0;
  if (m_nType == kBool) return *static_cast<int*>(m_pData);
  if (m_nType == kNumber) return DoubleToInt(*static_cast<double*>(m_pData));
  return 0;
}

double CVBundleValue::GetDouble() const {
  if (m_pData == nullptr) return 0;
  if (m_nType == kNumber) return *static_cast<double*>(m_pData);
  if (m_nType == kBool) return *static_cast<int*>(m_pData);
  return 0;
}

// Counterpart of Creatulong. On a number stored by value it returns the raw bits of the double, so
// CreatInt(1) would read as 0x3FF0000000000000.
unsigned long CVBundleValue::GetULong() const {
  const double* stored = Storage<double>(kNumber);
  if (stored == nullptr) return 0;
  unsigned long bits;
  std::memcpy(&bits, stored, sizeof bits);
  return bits;
}

CVString* CVBundleValue::GetString() const { return Storage<CVString>(kString); }
CVBundle* CVBundleValue::GetBundle() const { return Storage<CVBundle>(kBundle); }
CVDoubleArray* CVBundleValue::GetDoubleArray() const {
  return Storage<CVDoubleArray>(kDoubleArray);
}
CVStringArray* CVBundleValue::GetStringArray() const {
  return Storage<CVStringArray>(kStringArray);
}
CVBundleArray* CVBundleValue::GetBundleArray() const {
  return Storage<CVBundleArray>(kBundleArray);
}

// NULL means the node has no counterpart here, and callers drop the member. That covers JSON null,
// empty arrays, arrays of mixed types and arrays of booleans or arrays.
CVBundleValue* CVBundleValue::JsonToBundleValue(const cJSON* node) {
  if (node == nullptr) return nullptr;
  switch (node->type) {
    case cJSON_False: return CreatBool(0);
    case cJSON_True: return CreatBool(1);
    case cJSON_Number: return CreatDouble(node->valuedouble);
    case cJSON_String: return CreatString(CVString(node->valuestring));
    case cJSON_Object: {
      CVBundle nested;
      // The result can be ignored because the node is known to be an object; members that do not
      // convert are left out of the nested bundle.
      nested.InitWithJsonObject(node);
      return CreatBundle(nested);
    }
    case cJSON_Array: break;
    default: return nullptr;
  }
  const cJSON* first = node->child;
  if (first == nullptr) return nullptr;
  const int type = first->type;
  // An array kind has one element type, so a single deviating element rejects the whole array: [1,
  // 2, "x"] gives NULL rather than two numbers.
  for (const cJSON* c = first; c != nullptr; c = c->next) {
    if (c->type != type) return nullptr;
  }
  const int count = cJSON_GetArraySize(node);
  switch (type) {
    case cJSON_Number: {
      CVDoubleArray values;
      // Sizing the array once up front lets the loop assign by index, with count matching the
      // length of the child list being walked.
      if (values.SetSize(count) == 0) return nullptr;
      int i = 0;
      for (const cJSON* c = first; c != nullptr; c = c->next) values[i++] = c->valuedouble;
      return CreatDoubleArray(values);
    }
    case cJSON_String: {
      CVStringArray values;
      if (values.SetSize(count) == 0) return nullptr;
      int i = 0;
      for (const cJSON* c = first; c != nullptr; c = c->next)
        values[i++] = CVString(c->valuestring);
      return CreatStringArray(values);
    }
    case cJSON_Object: {
      CVBundleArray values;
      if (values.SetSize(count) == 0) return nullptr;
      int i = 0;
      for (const cJSON* c = first; c != nullptr; c = c->next) values[i++].InitWithJsonObject(c);
      return CreatBundleArray(values);
    }
    default: return nullptr;
  }
}

namespace {

// cJSON_CreateString copies the text, so the narrow copy can be freed at once, whether or not the
// node was created.
cJSON* StringToJson(const CVString& s) {
  char* narrow = GetCString(s);
  if (narrow == nullptr) return nullptr;
  cJSON* node = cJSON_CreateString(narrow);
  CVMem::Deallocate(narrow);
  return node;
}

template <class Array, class Convert>
cJSON* ArrayToJson(const Array* values, Convert convert) {
  // An empty array yields no node and so vanishes from the JSON, just as JsonToBundleValue turns
  // an empty JSON array into nothing.
  if (values == nullptr || values->GetSize() == 0) return nullptr;
  return VJsonCreateArray(values->GetData(), values->GetSize(), convert);
}

}  // namespace

// The caller owns the returned node. NULL tells it to leave the member out, which is also what an
// unknown kind gives.
cJSON* CVBundleValue::BundleValueToJson(const CVBundleValue* value) {
  if (value == nullptr) return nullptr;
  switch (value->m_nType) {
    case kBool: return value->GetInt() != 0 ? cJSON_CreateTrue() : cJSON_CreateFalse();
    case kNumber: return cJSON_CreateNumber(value->GetDouble());
    case kString:
      return value->GetString() == nullptr ? nullptr : StringToJson(*value->GetString());
    case kBundle:
      return value->GetBundle() == nullptr ? nullptr : value->GetBundle()->SerializeToJson();
    case kDoubleArray:
      return ArrayToJson(value->GetDoubleArray(), [](double d) { return cJSON_CreateNumber(d); });
    case kStringArray:
      return ArrayToJson(value->GetStringArray(),
                         [](const CVString& s) { return StringToJson(s); });
    case kBundleArray:
      return ArrayToJson(value->GetBundleArray(),
                         [](const CVBundle& b) { return b.SerializeToJson(); });
    default: return nullptr;
  }
}

// The map starts out empty, so the Clear inside the assignment has nothing to release.
CVBundle::CVBundle(const CVBundle& other) { *this = other; }

CVBundle& CVBundle::operator=(const CVBundle& other) {
  if (this == &other) return *this;
  Clear();
  VPOSITION pos = other.m_map.GetStartPosition();
  CVString key;
  void* value = nullptr;
  while (pos != nullptr) {
    other.m_map.GetNextAssoc(pos, key, value);
    // keepNull is true so that a key whose value is NULL or could not be cloned still exists in
    // the copy. Such a key counts for ContainsKey but reads as missing in the getters.
    Store(key, CVBundleValue::Clone(static_cast<CVBundleValue*>(value)), true);
  }
  return *this;
}

// The value pointers change owner along with the map. This relies on the map's move leaving the
// source without entries, as other's destructor releases whatever it still finds there.
CVBundle::CVBundle(CVBundle&& other) noexcept : m_map(std::move(other.m_map)) {}

CVBundle& CVBundle::operator=(CVBundle&& other) noexcept {
  if (this != &other) {
    // The map knows its values just as void pointers, so they must be released before it takes
    // over other's entries, or they would leak.
    Clear();
    m_map = std::move(other.m_map);
  }
  return *this;
}

CVBundle::~CVBundle() { Clear(); }

// Releases the values first and empties the map afterwards, since RemoveAll cannot destroy what
// lies behind untyped pointers. The position has already moved on when a value is released, so the
// walk does not depend on it.
void CVBundle::Clear() {
  VPOSITION pos = m_map.GetStartPosition();
  CVString key;
  void* value = nullptr;
  while (pos != nullptr) {
    m_map.GetNextAssoc(pos, key, value);
    CVBundleValue::Release(static_cast<CVBundleValue*>(value));
  }
  m_map.RemoveAll();
}

// NULL stands both for an absent key and for a key stored with a NULL value; ContainsKey tells
// them apart.
CVBundleValue* CVBundle::Find(const CVString& key) const {
  void* value = nullptr;
  return m_map.Lookup(KeyUnits(key), value) != 0 ? static_cast<CVBundleValue*>(value) : nullptr;
}

// Takes ownership of value. An existing entry must be removed beforehand, because SetAt would
// overwrite its pointer without releasing the old value. With keepNull false a failed creation
// leaves the key absent.
void CVBundle::Store(const CVString& key, CVBundleValue* value, bool keepNull) {
  if (value == nullptr && !keepNull) return;
  m_map.SetAt(KeyUnits(key), value);
}

// Answers 1 whether or not the key was there. The value is released while the map entry still
// leads to it.
int CVBundle::Remove(const CVString& key) {
  void* value = nullptr;
  if (m_map.Lookup(KeyUnits(key), value) != 0) {
    CVBundleValue::Release(static_cast<CVBundleValue*>(value));
    m_map.RemoveKey(KeyUnits(key));
  }
  return 1;
}

int CVBundle::ContainsKey(const CVString& key) const {
  void* value = nullptr;
  return m_map.Lookup(KeyUnits(key), value);
}

// Appends to out without emptying it, in the map's own order, and includes keys whose value is
// NULL.
void CVBundle::GetKeys(CVStringArray& out) const {
  VPOSITION pos = m_map.GetStartPosition();
  CVString key;
  void* value = nullptr;
  while (pos != nullptr) {
    m_map.GetNextAssoc(pos, key, value);
    out.Add(key);
  }
}

// 0 also stands for an absent key or a NULL value.
int CVBundle::GetType(const CVString& key) const {
  const CVBundleValue* value = Find(key);
  return value == nullptr ? 0 : value->GetKind();
}

// Goes through GetInt, so a number counts too, after its fraction is cut off: 0.5 reads as 0,
// hence false.
int CVBundle::GetBool(const CVString& key) const { return GetInt(key); }

int CVBundle::GetInt(const CVString& key) const {
  const CVBundleValue* value = Find(key);
  return value == nullptr ? 0 : value->GetInt();
}

float CVBundle::GetFloat(const CVString& key) const { return static_cast<float>(GetDouble(key)); }

double CVBundle::GetDouble(const CVString& key) const {
  const CVBundleValue* value = Find(key);
  return value == nullptr ? 0 : value->GetDouble();
}

// Reads the address as a numeric value, the way SetHandle stored it, not as a bit pattern like
// GetULong. The negated range test also sends NaN to NULL, and the upper bound is 2^64.
void* CVBundle::GetHandle(const CVString& key) const {
  const double d = GetDouble(key);
  // Only values a pointer can hold convert; anything else reads as no handle.
  if (!(d >= 0 && d < 18446744073709551616.0)) return nullptr;
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(static_cast<std::uint64_t>(d)));
}

// Each getter forwards to the CVBundleValue method of the same name. The bundle keeps ownership of
// what the pointer leads to, which dies when the key is set again or removed, or when the bundle
// is cleared or destroyed.
#define KORVA_BUNDLE_POINTER_GETTER(Type, Name)        \
  Type* CVBundle::Name(const CVString& key) const {    \
    const CVBundleValue* value = Find(key);            \
    return value == nullptr ? nullptr : value->Name(); \
  }
KORVA_BUNDLE_POINTER_GETTER(CVString, GetString)
KORVA_BUNDLE_POINTER_GETTER(CVBundle, GetBundle)
KORVA_BUNDLE_POINTER_GETTER(CVDoubleArray, GetDoubleArray)
KORVA_BUNDLE_POINTER_GETTER(CVStringArray, GetStringArray)
KORVA_BUNDLE_POINTER_GETTER(CVBundleArray, GetBundleArray)
#undef KORVA_BUNDLE_POINTER_GETTER

void CVBundle::SetBool(const CVString& key, int value) {
  // The setters share this order: Remove releases the old value so that Store cannot overwrite its
  // pointer. The old value is therefore gone even when creating the new one fails, and the key is
  // then absent.
  Remove(key);
  Store(key, CVBundleValue::CreatBool(value), false);
}

void CVBundle::SetInt(const CVString& key, int value) {
  Remove(key);
  Store(key, CVBundleValue::CreatInt(value), false);
}

void CVBundle::SetFloat(const CVString& key, float value) {
  Remove(key);
  Store(key, CVBundleValue::CreatFloat(value), false);
}

void CVBundle::SetDouble(const CVString& key, double value) {
  Remove(key);
  Store(key, CVBundleValue::CreatDouble(value), false);
}

void CVBundle::SetHandle(const CVString& key, void* value) {
  Remove(key);
  // The address becomes a plain number, exact below 2^53. keepNull is true, so if the value cannot
  // be created the key remains and GetHandle reads it as NULL.
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(value));
  Store(key, CVBundleValue::CreatDouble(static_cast<double>(bits)), true);
}

void CVBundle::SetString(const CVString& key, const CVString& value) {
  Remove(key);
  Store(key, CVBundleValue::CreatString(value), false);
}

void CVBundle::SetBundle(const CVString& key, const CVBundle& value) {
  // Putting a bundle into itself needs a copy first, because Remove would change the very value
  // being stored. The copy has another address, so the inner call does not come back here. A
  // bundle {a: 1} set under its own key a ends up as {a: {a: 1}}.
  if (&value == this) {
    const CVBundle copy(value);
    SetBundle(key, copy);
    return;
  }
  Remove(key);
  Store(key, CVBundleValue::CreatBundle(value), false);
}

void CVBundle::SetDoubleArray(const CVString& key, const CVDoubleArray& value) {
  Remove(key);
  Store(key, CVBundleValue::CreatDoubleArray(value), false);
}

void CVBundle::SetStringArray(const CVString& key, const CVStringArray& value) {
  Remove(key);
  Store(key, CVBundleValue::CreatStringArray(value), false);
}

void CVBundle::SetBundleArray(const CVString& key, const CVBundleArray& value) {
  Remove(key);
  Store(key, CVBundleValue::CreatBundleArray(value), false);
}

// Builds a tree the caller must free with cJSON_Delete. A member that cannot be converted or named
// is skipped, so the result may hold fewer members than the bundle has keys.
cJSON* CVBundle::SerializeToJson() const {
  cJSON* object = cJSON_CreateObject();
  if (object == nullptr) return nullptr;
  VPOSITION pos = m_map.GetStartPosition();
  CVString key;
  void* value = nullptr;
  while (pos != nullptr) {
    m_map.GetNextAssoc(pos, key, value);
    if (value == nullptr) continue;
    cJSON* node = CVBundleValue::BundleValueToJson(static_cast<CVBundleValue*>(value));
    if (node == nullptr) continue;
    char* name = GetCString(key);
    if (name == nullptr) {
      cJSON_Delete(node);
      continue;
    }
    cJSON_AddItemToObject(object, name, node);
    // cJSON_AddItemToObject gives the node its own copy of the name when it takes it. A node still
    // without a name was not added, so nobody else would free it.
    if (node->string == nullptr) cJSON_Delete(node);
    CVMem::Deallocate(name);
  }
  return object;
}

// On failure out keeps its earlier text.
void CVBundle::SerializeToString(CVString& out) const {
  cJSON* tree = SerializeToJson();
  if (tree == nullptr) return;
  char* text = cJSON_Print(tree);
  cJSON_Delete(tree);
  if (text == nullptr) return;
  out = CVString(text);
  // Freeing the text here requires that cJSON allocates its output through CVMem.
  CVMem::Deallocate(text);
}

// Merges into the present contents rather than replacing them, and answers 1 even if members were
// skipped. Members with a missing or empty name are ignored.
int CVBundle::InitWithJsonObject(const cJSON* node) {
  if (node == nullptr || node->type != cJSON_Object) return 0;
  for (const cJSON* member = node->child; member != nullptr; member = member->next) {
    if (member->string == nullptr || member->string[0] == 0) continue;
    CVBundleValue* value = CVBundleValue::JsonToBundleValue(member);
    // Skipping before Remove keeps an earlier value when the new one does not convert:
    // {"a":1,"a":null} leaves 1, while {"a":1,"a":2} ends with 2.
    if (value == nullptr) continue;
    const CVString key(member->string);
    Remove(key);
    Store(key, value, false);
  }
  return 1;
}

int CVBundle::InitWithString(const CVString& text) {
  char* narrow = GetCString(text);
  if (narrow == nullptr) return 0;
  cJSON* root = cJSON_Parse(narrow, 1);
  CVMem::Deallocate(narrow);
  if (root == nullptr) return 0;
  // Clearing waits until the text has parsed, so malformed JSON leaves the bundle untouched. Valid
  // JSON that is not an object, such as [1], still empties it and gives 0.
  Clear();
  const int answer = InitWithJsonObject(root);
  cJSON_Delete(root);
  return answer;
}

}  // namespace _korva_vi

// CVBundle: the engine's typed key/value record and its JSON form.
//
// Keys are strings; each holds one value of one kind (boolean, number, string,
// nested bundle, or an array of numbers, strings or bundles). Integers, floats
// and handles are all stored as double-precision numbers. Copies are deep, moves
// hand the values over, and a bundle owns every value it holds. Getters answer 0 or NULL for a
// missing key and for a value of another kind than asked (a number and a boolean read as each
// other). Narrow text in the JSON form is the engine's code page. Not thread-safe.
#pragma once

#include "engine/base/CVArray.h"
#include "engine/base/CVMap.h"
#include "engine/base/CVString.h"
#include "engine/base/cJSON.h"

namespace _korva_vi {

class CVBundle;

using CVDoubleArray = CVArray<double, double>;
using CVStringArray = CVArray<CVString, const CVString&>;
using CVBundleArray = CVArray<CVBundle, const CVBundle&>;

class CVBundleValue {
 public:
  enum Kind {
    kNone = 0,
    kBool = 1,
    kNumber = 2,
    kString = 3,
    kBundle = 4,
    kDoubleArray = 5,
    kStringArray = 6,
    kBundleArray = 7,
  };

  virtual ~CVBundleValue();

  // Each answers a new value (release it with Release) or NULL.
  static CVBundleValue* CreatBool(int value);
  static CVBundleValue* CreatInt(int value);
  static CVBundleValue* CreatFloat(float value);
  static CVBundleValue* CreatDouble(double value);
  static CVBundleValue* Creatulong(unsigned long value);
  static CVBundleValue* CreatString(const CVString& value);
  static CVBundleValue* CreatBundle(const CVBundle& value);
  static CVBundleValue* CreatDoubleArray(const CVDoubleArray& value);
  static CVBundleValue* CreatStringArray(const CVStringArray& value);
  static CVBundleValue* CreatBundleArray(const CVBundleArray& value);
  static CVBundleValue* Clone(const CVBundleValue* value);
  static void Release(CVBundleValue* value);

  // NULL for JSON that has no bundle form (null, mixed or empty arrays).
  static CVBundleValue* JsonToBundleValue(const cJSON* node);
  // NULL for a value that writes nothing (empty arrays, unknown kinds).
  static cJSON* BundleValueToJson(const CVBundleValue* value);

  int GetKind() const { return m_nType; }
  int GetBool() const { return GetInt(); }
  int GetInt() const;
  float GetFloat() const { return static_cast<float>(GetDouble()); }
  double GetDouble() const;
  unsigned long GetULong() const;
  CVString* GetString() const;
  CVBundle* GetBundle() const;
  CVDoubleArray* GetDoubleArray() const;
  CVStringArray* GetStringArray() const;
  CVBundleArray* GetBundleArray() const;

 private:
  CVBundleValue(int kind, void* storage) : m_nType(kind), m_pData(storage) {}
  template <class T>
  static CVBundleValue* CreatValueTempl(int kind, const T& value);
  template <class T>
  T* Storage(int kind) const {
    return m_nType == kind ? static_cast<T*>(m_pData) : nullptr;
  }

  int m_nType;
  void* m_pData;
};

class CVBundle {
 public:
  CVBundle() = default;
  CVBundle(const CVBundle& other);
  CVBundle& operator=(const CVBundle& other);
  // Hands every value over without copying or allocating; other is left empty.
  CVBundle(CVBundle&& other) noexcept;
  CVBundle& operator=(CVBundle&& other) noexcept;
  ~CVBundle();

  void Clear();
  // Answers 1, also for a key that is absent.
  int Remove(const CVString& key);
  int ContainsKey(const CVString& key) const;
  // Appends every key in the bundle's hash order.
  void GetKeys(CVStringArray& out) const;
  int GetType(const CVString& key) const;

  int GetBool(const CVString& key) const;
  int GetInt(const CVString& key) const;
  float GetFloat(const CVString& key) const;
  double GetDouble(const CVString& key) const;
  void* GetHandle(const CVString& key) const;
  CVString* GetString(const CVString& key) const;
  CVBundle* GetBundle(const CVString& key) const;
  CVDoubleArray* GetDoubleArray(const CVString& key) const;
  CVStringArray* GetStringArray(const CVString& key) const;
  CVBundleArray* GetBundleArray(const CVString& key) const;

  // Each replaces any value of the key; a value that cannot be allocated
  // leaves the key absent.
  void SetBool(const CVString& key, int value);
  void SetInt(const CVString& key, int value);
  void SetFloat(const CVString& key, float value);
  void SetDouble(const CVString& key, double value);
  void SetHandle(const CVString& key, void* value);
  void SetString(const CVString& key, const CVString& value);
  void SetBundle(const CVString& key, const CVBundle& value);
  void SetDoubleArray(const CVString& key, const CVDoubleArray& value);
  void SetStringArray(const CVString& key, const CVStringArray& value);
  void SetBundleArray(const CVString& key, const CVBundleArray& value);

  // A new tree owned by the caller (free it with cJSON_Delete); NULL on failure.
  cJSON* SerializeToJson() const;
  // Compact JSON text; out is unchanged on failure.
  void SerializeToString(CVString& out) const;
  // Merges the members of a JSON object; 0 when node is not an object.
  int InitWithJsonObject(const cJSON* node);
  // Replaces the content when text parses; 0 (content kept) when it does not,
  // 0 (content cleared) when it parses but is not an object.
  int InitWithString(const CVString& text);

 private:
  CVBundleValue* Find(const CVString& key) const;
  void Store(const CVString& key, CVBundleValue* value, bool keepNull);

  CVMapStringToPtr m_map{10};
};

}  // namespace _korva_vi

// Property-list reading and writing of Value through libplist.
#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "platform/base/value.h"

namespace korva {
namespace {

constexpr int kMaxDepth = 256;
// Seconds between the UNIX epoch and the property-list epoch (2001-01-01).
constexpr double kPlistEpoch = 978307200.0;

struct PlistDeleter {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

Result<Value> fromNode(plist_t node, int depth) {
  if (depth > kMaxDepth) return Error{"property list nested too deeply"};
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      std::uint64_t u = 0;
      plist_get_uint_val(node, &u);
      // Negative integers are kept as their 64-bit two's complement.
      return Value(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING: {
      // By pointer and length: the copying getter aborts on a string that
      // holds a NUL character.
      std::uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      return Value(std::string(s ? s : "", s ? length : 0));
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      std::uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      Data data(reinterpret_cast<std::uint8_t*>(bytes),
                reinterpret_cast<std::uint8_t*>(bytes) + length);
      std::free(bytes);
      return Value(std::move(data));
    }
    case PLIST_DATE: {
      std::int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return Value(kPlistEpoch + sec + usec / 1e6);
    }
    case PLIST_UID: {
      std::uint64_t u = 0;
      plist_get_uid_val(node, &u);
      return Value(static_cast<std::int64_t>(u));
    }
    case PLIST_ARRAY: {
      ValueArray array;
      std::uint32_t n = plist_array_get_size(node);
      array.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        auto item = fromNode(plist_array_get_item(node, i), depth + 1);
        if (!item) return item;
        array.push_back(std::move(*item));
      }
      return Value(std::move(array));
    }
    case PLIST_DICT: {
      ValueDictionary dict;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      Result<Value> failure{Value()};
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (!item) {
          std::free(key);
          break;
        }
        auto value = fromNode(item, depth + 1);
        if (!value) {
          std::free(key);
          failure = std::move(value);
          break;
        }
        dict.insert_or_assign(std::string(key ? key : ""), std::move(*value));
        std::free(key);
      }
      std::free(it);
      if (!failure) return failure;
      return Value(std::move(dict));
    }
    default: return Error{"unsupported property-list element"};
  }
}

// XML cannot carry control characters or broken UTF-8; written anyway, the
// file would not read back.
bool writableText(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return Value::isValidUtf8(s);
}

Result<PlistPtr> toNode(const Value& v, int depth) {
  if (depth > kMaxDepth) return Error{"value nested too deeply for a property list"};
  switch (v.type()) {
    case Value::Type::Null: return Error{"null cannot be written to a property list"};
    case Value::Type::Bool: return PlistPtr(plist_new_bool(*v.ifBool()));
    case Value::Type::Integer:
      return PlistPtr(plist_new_uint(static_cast<std::uint64_t>(*v.ifInteger())));
    // libplist writes every 64-bit integer as a signed one, so a value above
    // the signed range would read back negative; it goes out as a real.
    case Value::Type::Unsigned: return PlistPtr(plist_new_real(v.toDouble()));
    case Value::Type::Double: {
      double d = *v.ifDouble();
      if (!std::isfinite(d))
        return Error{"a non-finite number cannot be written to a property list"};
      return PlistPtr(plist_new_real(d));
    }
    case Value::Type::Text: {
      if (!writableText(*v.ifText())) {
        return Error{
            "text with control characters or broken UTF-8 cannot be written to a property list"};
      }
      return PlistPtr(plist_new_string(v.ifText()->c_str()));
    }
    case Value::Type::Data: {
      const Data& d = *v.ifData();
      return PlistPtr(plist_new_data(reinterpret_cast<const char*>(d.data()), d.size()));
    }
    case Value::Type::Array: {
      PlistPtr array(plist_new_array());
      for (const Value& item : *v.ifArray()) {
        auto child = toNode(item, depth + 1);
        if (!child) return child;
        plist_array_append_item(array.get(), child->release());
      }
      return array;
    }
    case Value::Type::Dictionary: {
      PlistPtr dict(plist_new_dict());
      for (const auto& [key, item] : *v.ifDictionary()) {
        if (!writableText(key)) {
          return Error{
              "a key with control characters or broken UTF-8 cannot be written to a property list"};
        }
        auto child = toNode(item, depth + 1);
        if (!child) return child;
        plist_dict_set_item(dict.get(), key.c_str(), child->release());
      }
      return dict;
    }
  }
  return Error{"unknown value type"};
}

}  // namespace

Result<Value> Value::fromPropertyList(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > UINT32_MAX) return Error{"not a property list"};
  // Only the XML form is read. libplist aborts the process on a binary list
  // whose dictionary key holds a NUL character, and a NUL in XML text would
  // reach the same check; no XML document holds one, so refusing it costs
  // nothing.
  if (bytes.substr(0, 6) == "bplist")
    return Error{"binary property lists are not read; expected XML"};
  if (bytes.find('\0') != std::string_view::npos) return Error{"not a property list"};
  plist_t root = nullptr;
  plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  if (!root) return Error{"not a property list"};
  PlistPtr owned(root);
  return fromNode(root, 0);
}

Result<std::string> Value::toPropertyList() const {
  auto node = toNode(*this, 0);
  if (!node) return Error{node.error()};
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(node->get(), &xml, &length);
  if (!xml) return Error{"cannot write the property list"};
  std::string text(xml, length);
  plist_to_xml_free(xml);
  return text;
}

}  // namespace korva

// Helpers for the protocol-buffer tests: reading what the decoders built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/model/nanopb_map.h"
#include "tools/datagen/bytes.h"

namespace model_test {

using korva::datagen::Bytes;

// The text a callback pair holds; "<null>" when it holds none.
inline std::string TextOf(const pb_callback_t& field) {
  return field.arg == nullptr ? "<null>" : std::string(static_cast<const char*>(field.arg));
}

inline std::vector<std::uint32_t> NumbersOf(const pb_callback_t& field) {
  const auto* list = _korva_vi::PBListOf<std::uint32_t>(field);
  if (list == nullptr) return {};
  return std::vector<std::uint32_t>(list->GetData(), list->GetData() + list->GetSize());
}

template <class T>
int CountOf(const pb_callback_t& field) {
  const auto* list = _korva_vi::PBListOf<T>(field);
  return list == nullptr ? -1 : list->GetSize();
}

template <class T>
const T& At(const pb_callback_t& field, int i) {
  return (*_korva_vi::PBListOf<T>(field))[i];
}

inline void* Data(Bytes& b) { return b.data(); }
inline int Length(const Bytes& b) { return static_cast<int>(b.size()); }

}  // namespace model_test

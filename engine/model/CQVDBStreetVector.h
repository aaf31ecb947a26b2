// Street-data objects: carried and copied, filled by no reader here.
// Data thread only.
#pragma once

#include <cstdint>

#include "engine/base/CVString.h"
#include "engine/model/CQVDBGeoBArc.h"

namespace _korva_vi {

class CQVDBStreetPointLable : public CQVDBGeoObj {
 public:
  CQVDBStreetPointLable() { type = QVDB_GEO_STREET_POINT_LABLE; }
  void Release() { word1 = word2 = word3 = 0; }
  int Init() {
    Release();
    return 1;
  }

  std::uint32_t word1 = 0;
  std::uint32_t word2 = 0;
  std::uint32_t word3 = 0;
};

class CQVDBStreetVector : public CQVDBGeoObj {
 public:
  // No record of the tile format has this size, so a set of street vectors
  // never reads.
  static constexpr unsigned kNoRecord = 0xFFFFFFFFu;

  CQVDBStreetVector() { type = QVDB_GEO_STREET_VECTOR; }
  void Release();
  int Init() {
    Release();
    return 1;
  }
  unsigned Read(const char*, unsigned, unsigned) override { return kNoRecord; }
  using CQVDBGeoObj::Read;

  std::int32_t word1 = -1;
  std::uint32_t word2 = 0;
  unsigned short text[23] = {};
  std::uint32_t word3 = 0;
  std::uint32_t word4 = 0;
  std::uint32_t word5 = 0;
  CQVDBGeoBArc line;
  float value = -1.0f;
  CQVDBStreetPointLable point;
  CVString text1;
  CVString text2;
  CVString text3;
  CVString text4;
  std::uint32_t word6 = 0;
};

}  // namespace _korva_vi

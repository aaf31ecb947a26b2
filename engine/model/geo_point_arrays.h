// CQVDBGeoPointArrays: the geometry that lines and areas share: a point count
// and two owned point arrays of x, y, z (16-bit from binary tiles, float from
// blocks) with their byte lengths. Copies are deep.
#pragma once

#include <cstdint>
#include <memory>

namespace _korva_vi {

class CQVDBBuffer;

class CQVDBGeoPointArrays {
 public:
  CQVDBGeoPointArrays() = default;
  CQVDBGeoPointArrays(const CQVDBGeoPointArrays& other) { *this = other; }
  CQVDBGeoPointArrays& operator=(const CQVDBGeoPointArrays& other);
  ~CQVDBGeoPointArrays() = default;

  unsigned GetCount() const { return pointCount; }
  unsigned GetLength() const { return length; }
  unsigned GetLengthF() const { return lengthF; }
  const std::int16_t* GetData() const { return points16.get(); }
  const float* GetDataF() const { return pointsF.get(); }

  std::uint16_t pointCount = 0;
  std::uint32_t length = 0;
  std::unique_ptr<std::int16_t[]> points16;
  std::uint32_t lengthF = 0;
  std::unique_ptr<float[]> pointsF;

 protected:
  // Frees both arrays; the count stays.
  void FreePoints();
  // Douglas-Peucker over whichever array is present; 1 when either changed.
  int ThinPoints(int tolerance, CQVDBBuffer* scratch);
};

}  // namespace _korva_vi

/*
 * Joins the line parts of one road name into a single float line. Append collects borrowed parts
 * and tile keys, and moves label anchors to their index in the future line. Serial then scales the
 * parts to world coordinates, writes them to pointsF and drops the borrowed lists. Parts and keys
 * must therefore stay alive until Serial has succeeded, and Rare has nothing to thin before that.
 * GetPosCount and Serial have to agree that each joint is one shared point, or the anchors would
 * point at the wrong places.
 */
#include "engine/model/CQVDBGeoMArcLable.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/model/CQVDBGeoBArcLable.h"
#include "engine/model/CQVMTDouglas.h"
#include "engine/model/geo_record.h"

namespace _korva_vi {

namespace {

// Three floats: x, y and z.
constexpr unsigned kPointBytes = 12;
constexpr unsigned kMaxPoints = 0xFFFF;

// Tests the type code as well as the class, so an object derived from the line class but carrying
// another code is not taken for a line.
const CQVDBGeoBArc* AsLine(const CQVDBGeoObj* part) {
  return part != nullptr && part->GetObjType() == QVDB_GEO_ARC
             ? dynamic_cast<const CQVDBGeoBArc*>(part)
             : nullptr;
}

const CQVDBGeoBArc3D* AsLine3D(const CQVDBGeoObj* part) {
  return part != nullptr && part->GetObjType() == QVDB_GEO_ARC3D
             ? dynamic_cast<const CQVDBGeoBArc3D*>(part)
             : nullptr;
}

// Bytes a part takes in the merged line (float points), or -1 for a part of
// another kind.
long long MergedBytes(const CQVDBGeoObj* part) {
  if (const CQVDBGeoBArc* line = AsLine(part)) {
    // A 16-bit point takes 6 bytes and a float point 12, hence the doubling; float data already
    // has the merged size.
    return line->pointsF != nullptr ? line->lengthF : 2LL * line->length;
  }
  if (const CQVDBGeoBArc3D* line = AsLine3D(part)) return 2LL * line->length;
  return -1;
}

}  // namespace

CQVDBGeoMArcLable::CQVDBGeoMArcLable() { type = QVDB_GEO_MERGED_ARC_LABLE; }

CQVDBGeoMArcLable::CQVDBGeoMArcLable(const CQVDBGeoMArcLable& other) : CQVDBGeoObj(other) {
  *this = other;
}

CQVDBGeoMArcLable& CQVDBGeoMArcLable::operator=(const CQVDBGeoMArcLable& other) {
  if (this == &other) return *this;
  CQVDBGeoObj::operator=(other);
  std::memcpy(name, other.name, sizeof name);
  pointCount = other.pointCount;
  // Set before the copy below, which uses it as the size.
  lengthF = other.pointsF != nullptr ? other.lengthF : 0;
  pointsF = geo_record::CopyOf(other.pointsF, lengthF);
  styleId = other.styleId;
  rank = other.rank;
  positions.Copy(other.positions);
  // Only the pointers are copied, so both labels then borrow the same parts.
  sources.Copy(other.sources);
  sourceKeys.Copy(other.sourceKeys);
  return *this;
}

void CQVDBGeoMArcLable::Release() {
  pointCount = 0;
  lengthF = 0;
  pointsF.reset();
  styleId = 0;
  rank = 0;
  positions.RemoveAll();
  sources.RemoveAll();
  sourceKeys.RemoveAll();
}

int CQVDBGeoMArcLable::SetName(const unsigned short* text, unsigned size) {
  // The size is in bytes, so 46 is the least for 23 units; longer text is cut to 23.
  if (text == nullptr || size < sizeof name) return 0;
  std::memcpy(name, text, sizeof name);
  return 1;
}

unsigned CQVDBGeoMArcLable::GetPosCount() const {
  long long total = 0;
  for (int i = 0; i < sources.GetSize(); ++i) {
    const long long bytes = MergedBytes(sources[i]);
    if (bytes < 0) continue;
    // Parts of 4 and 3 points take 48 and 36 bytes; less one joint that is 72 bytes, or 6 points,
    // and the result is index 5.
    if (total > 0) total -= kPointBytes;  // the joint point is shared
    total += bytes;
  }
  return total >= kPointBytes ? static_cast<unsigned>(total / kPointBytes - 1) : 0;
}

int CQVDBGeoMArcLable::Append(CQVDBID* key, CQVDBGeoObj* part) {
  if (key == nullptr || part == nullptr) return 0;
  if (ROAD_LAB_POS_OPEN.load() != 0 && part->GetObjType() == QVDB_GEO_ARC) {
    if (auto* line = dynamic_cast<CQVDBGeoBArc*>(part)) {
      // Taken before the part joins sources. The part's first point will replace the line's last
      // one, so base is the index of both: with base 5, an anchor at point 2 lands on 7.
      const unsigned base = GetPosCount();
      for (int i = 0; i < line->positions.GetSize(); ++i) {
        // A reference, so mergedIndex is written into the part's own anchor as well as the copy
        // kept here.
        RoadLabPos& anchor = line->positions[i];
        anchor.mergedIndex = base + anchor.pointIndex;
        positions.Add(anchor);
      }
    }
  }
  sources.Add(part);
  sourceKeys.Add(key);
  return 1;
}

int CQVDBGeoMArcLable::Serial() {
  if (sources.GetSize() == 0 || sources.GetSize() != sourceKeys.GetSize()) return 0;
  std::vector<float> merged;
  for (int i = 0; i < sources.GetSize(); ++i) {
    const CQVDBGeoObj* part = sources[i];
    const CQVDBID* key = sourceKeys[i];
    if (key == nullptr) continue;
    // Each level below 18 doubles the tile unit: level 16 gives scale 4, so a local x of 100 with
    // left at 1000 becomes 1400. Levels above 18 shrink it.
    const float scale = std::ldexp(1.0f, 18 - static_cast<int>(key->dataLevel));
    const auto left = static_cast<float>(key->bound.left);
    const auto bottom = static_cast<float>(key->bound.bottom);
    auto put = [&](float x, float y, bool first) {
      // Drops the previous part's last point so that the new part's first one takes its place. The
      // very first point has nothing to replace.
      if (first && !merged.empty()) merged.resize(merged.size() - 3);  // overwrite the joint
      merged.push_back(x * scale + left);
      merged.push_back(y * scale + bottom);
      merged.push_back(0.0f);
    };
    auto put16 = [&](const std::int16_t* p, unsigned n) {
      for (unsigned k = 0; k < n; ++k) {
        // Coordinates are stored as signed 16-bit but mean 0 to 65535; without the cast, a stored
        // -1 would land left of the tile instead of at 65535.
        put(static_cast<float>(static_cast<std::uint16_t>(p[3 * k])),
            static_cast<float>(static_cast<std::uint16_t>(p[3 * k + 1])), k == 0);
      }
    };
    if (const CQVDBGeoBArc* line = AsLine(part)) {
      if (line->pointsF != nullptr) {
        const unsigned n = line->lengthF / kPointBytes;
        for (unsigned k = 0; k < n; ++k)
          put(line->pointsF[3 * k], line->pointsF[3 * k + 1], k == 0);
      } else if (line->points16 != nullptr) {
        put16(line->points16.get(), line->length / 6);
      }
    } else if (const CQVDBGeoBArc3D* line3d = AsLine3D(part)) {
      if (line3d->points16 != nullptr) put16(line3d->points16.get(), line3d->length / 6);
    }
  }
  // Tested before anything is changed, so a refused merge keeps the old line and the collected
  // parts.
  if (merged.size() / 3 > kMaxPoints) return 0;
  pointsF.reset();
  if (!merged.empty()) {
    pointsF = std::make_unique<float[]>(merged.size());
    std::memcpy(pointsF.get(), merged.data(), merged.size() * sizeof(float));
  }
  lengthF = static_cast<std::uint32_t>(merged.size() * sizeof(float));
  pointCount = static_cast<std::uint16_t>(lengthF / kPointBytes);
  // The line now owns all its points. A second call without new parts returns 0.
  sources.RemoveAll();
  sourceKeys.RemoveAll();
  return 1;
}

int CQVDBGeoMArcLable::Rare(int tolerance, CQVDBBuffer* scratch, const int* keptIndexes,
                            int keptCount) {
  if (pointsF == nullptr) return 0;
  return CQVMTDouglas::DouglasPeucker(pointsF.get(), lengthF, pointCount, tolerance, scratch,
                                      keptIndexes, keptCount);
}

}  // namespace _korva_vi

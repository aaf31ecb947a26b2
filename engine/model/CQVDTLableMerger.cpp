/*
 * Turns the road label parts of several tiles into merged labels in two phases. AddBArcLable and
 * AddBArc3DLable run first, tile by tile: each visible part fills a slot of the fixed record
 * array, and File hands it to the table of its style id, where Add links it to equally named
 * records with a matching end point. GetMArcLable then follows each chain from its head, the
 * record without a predecessor, and attaches the result to the entity. ROAD_LAB_POS_OPEN connects
 * the phases: recording may clear it, and merging reads it to decide on ranks and anchors.
 */
#include "engine/model/CQVDTLableMerger.h"

#include <climits>
#include <cmath>
#include <type_traits>
#include <vector>

#include "engine/model/CQVDBGeoBArc.h"
#include "engine/model/CQVDBGeoBArcLable.h"

namespace _korva_vi {

namespace {

// Saturates, because converting an out-of-range float to int is undefined. The negated first test
// also catches NaN, which gives 0; INT_MAX as a float rounds up to 2147483648, so that value ends
// at INT_MAX too.
int Truncate(float v) {
  if (!(v > static_cast<float>(INT_MIN))) return v != v ? 0 : INT_MIN;
  if (!(v < static_cast<float>(INT_MAX))) return INT_MAX;
  return static_cast<int>(v);
}

bool SamePoint(_VPoint a, _VPoint b) { return a.x == b.x && a.y == b.y; }

// Names of up to 23 units, ending at the first 0 unit.
bool SameName(const unsigned short* a, const unsigned short* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (int i = 0; i < CQVDBGeoMArcLable::kNameUnits; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

// The bit of the key's display level, or of level 19 when the layer shows
// nothing at a level of 20 or more.
std::uint8_t LevelBit(const CQVDBID& key, const CQVDBGeoLayer& layer) {
  std::uint8_t bit = DisplayMask(key);
  if (key.level < 20) return bit;
  for (int s = 0; s < layer.sets.GetSize(); ++s) {
    const CQVDBGeoObjSet* set = layer.sets[s];
    for (int o = 0; set != nullptr && o < set->objects.GetSize(); ++o) {
      if (set->objects[o] != nullptr && (set->objects[o]->levelMask & bit) != 0) return bit;
    }
  }
  // A baseLevel of 19 gives 1 << 7, or 0x80. Below 12 the difference wraps: the & 31 keeps the
  // shift defined, and the bit then falls outside the low byte, leaving 0.
  return static_cast<std::uint8_t>(
      (1u << ((static_cast<std::uint32_t>(key.baseLevel) - 12u) & 31u)) & 0xFFu);
}

}  // namespace

int CQVDTLableRecord::Intance() {
  if (ready != 0) return 1;
  if (key == nullptr || part == nullptr) return 0;
  // World units per tile unit: a dataLevel of 16 gives 4, so x = 100 with left = 1000 lands at
  // 1400.
  const float scale = std::ldexp(1.0f, 18 - static_cast<int>(key->dataLevel));
  const auto left = static_cast<float>(key->bound.left);
  const auto bottom = static_cast<float>(key->bound.bottom);
  auto place = [&](float x, float y) {
    return _VPoint{Truncate(x * scale + left), Truncate(y * scale + bottom)};
  };
  const std::int16_t* points16 = nullptr;
  unsigned count16 = 0;
  if (part->GetObjType() == QVDB_GEO_ARC) {
    const auto* line = dynamic_cast<const CQVDBGeoBArc*>(part);
    if (line == nullptr) return 0;
    if (line->pointsF != nullptr) {
      // lengthF counts bytes, 12 per point of three floats: 36 bytes are 3 points, the last
      // starting at index 6.
      const unsigned n = line->lengthF / 12;
      if (n < 2) return 0;
      start = place(line->pointsF[0], line->pointsF[1]);
      end = place(line->pointsF[3 * (n - 1)], line->pointsF[3 * (n - 1) + 1]);
      ready = 1;
      return 1;
    }
    points16 = line->points16.get();
    count16 = line->length / 6;
  } else if (part->GetObjType() == QVDB_GEO_ARC3D) {
    const auto* line = dynamic_cast<const CQVDBGeoBArc3D*>(part);
    if (line == nullptr) return 0;
    points16 = line->points16.get();
    count16 = line->length / 6;
  } else {
    return 0;
  }
  if (points16 == nullptr) {
    start = end = _VPoint{0, 0};
    ready = 1;
    return 1;
  }
  if (count16 < 2) return 0;
  // The stored 16 bits are read as unsigned, so -1 means 65535.
  auto unsigned16 = [](std::int16_t v) {
    return static_cast<float>(static_cast<std::uint16_t>(v));
  };
  start = place(unsigned16(points16[0]), unsigned16(points16[1]));
  end = place(unsigned16(points16[3 * (count16 - 1)]), unsigned16(points16[3 * (count16 - 1) + 1]));
  ready = 1;
  return 1;
}

int CQVDTLableTable::Add(CQVDTLableRecord* record) {
  if (record == nullptr) return 0;
  // The search goes on after a link, so a new part can close the gap between two chains. A link
  // needs both sides free, so at a fork the earliest record keeps it. Ends must match exactly: a
  // part from (0,0) to (5,0) is followed by one from (5,0) to (9,0).
  for (int i = 0; i < records.GetSize(); ++i) {
    CQVDTLableRecord* r = records[i];
    if (r == nullptr || !SameName(r->name, record->name)) continue;
    bool linkedBefore = false;
    if (r->prev == nullptr && record->next == nullptr &&
        SamePoint(r->GetStart(), record->GetEnd())) {
      r->prev = record;
      record->next = r;
      linkedBefore = true;
    }
    if (r->next == nullptr && record->prev == nullptr &&
        SamePoint(r->GetEnd(), record->GetStart())) {
      if (linkedBefore) break;  // the same pair both ways: linked once
      r->next = record;
      record->prev = r;
    }
  }
  records.Add(record);
  return 1;
}

int CQVDTLableTable::GetMArcLable(CQVDBGeoLayer* layer, CQVDBBuffer&) {
  if (layer == nullptr) return 0;
  for (int i = 0; i < records.GetSize(); ++i) {
    CQVDTLableRecord* head = records[i];
    if (head == nullptr || head->prev != nullptr) continue;
    CQVDBGeoMArcLable label;
    if (head->name != nullptr) label.SetName(head->name, sizeof label.name);
    int appended = 0;
    for (CQVDTLableRecord* r = head; r != nullptr && appended <= CQVDTLableMerger::kMaxChainLength;
         r = r->next) {
      label.Append(r->key, r->part);
      ++appended;
      if (r->next == head) break;
    }
    label.Serial();
    layer->Add(QVDB_GEO_MERGED_ARC_LABLE, styleId, &label);
  }
  return 1;
}

void CQVDTLableMerger::Release() {
  tables.clear();
  if (recordCount > 0) records.fill(CQVDTLableRecord{});
  recordCount = 0;
  merged.reset();
}

// One table per style id keeps parts of different styles from being linked. Raising recordCount
// here is what claims the slot; until then Record would overwrite it.
void CQVDTLableMerger::File(CQVDTLableRecord* record) {
  for (CQVDTLableTable& table : tables) {
    if (table.styleId == record->styleId) {
      table.Add(record);
      ++recordCount;
      return;
    }
  }
  tables.emplace_back();
  tables.back().styleId = record->styleId;
  tables.back().Add(record);
  ++recordCount;
}

template <class Label>
int CQVDTLableMerger::Record(CQVDBID* key, CQVDBGeoLayer* layer, bool roadLabels) {
  if (key == nullptr || layer == nullptr) return 0;
  const std::uint8_t bit = LevelBit(*key, *layer);
  for (int s = 0; s < layer->sets.GetSize(); ++s) {
    CQVDBGeoObjSet* set = layer->sets[s];
    if (set == nullptr) continue;
    for (int o = 0; o < set->objects.GetSize(); ++o) {
      auto* label = dynamic_cast<Label*>(set->objects[o]);
      if (label == nullptr || (label->levelMask & bit) == 0) continue;
      for (int p = 0; p < label->parts.GetSize(); ++p) {
        // A full store ends the tile early but still answers 1; the parts recorded so far remain.
        if (recordCount >= kMaxRecords) return 1;
        // Built in place because tables and links keep its address, which stays fixed as the array
        // never grows.
        CQVDTLableRecord& record = records[static_cast<std::size_t>(recordCount)];
        record = CQVDTLableRecord{};
        record.key = key;
        record.styleId = set->style;
        record.name = label->name;
        record.part = label->parts[p];
        if constexpr (std::is_same_v<Label, CQVDBGeoBArcLable>) {
          if (roadLabels && label->parts[p] != nullptr) {
            if (label->hasPositions != 0) {
              CQVDBGeoBArc* line = label->parts[p];
              line->rank = label->rank;
              // The line's own anchors give way to the label's, last one first and only those
              // shown at this level: a, b, c with b hidden become c, a.
              line->positions.RemoveAll();
              for (int a = label->positions.GetSize() - 1; a >= 0; --a) {
                if ((label->positions[a].posMask & bit) != 0)
                  line->positions.Add(label->positions[a]);
              }
            } else {
              // One label without positions affects the whole merge: while the flag stays 0,
              // GetMArcLable sets no rank and places no anchors.
              ROAD_LAB_POS_OPEN.store(0);
            }
          }
        }
        File(&record);
      }
    }
  }
  return tables.empty() ? 0 : 1;
}

int CQVDTLableMerger::AddBArcLable(CQVDBID* key, CQVDBGeoLayer* layer, CQVDBBuffer&) {
  return Record<CQVDBGeoBArcLable>(key, layer, true);
}

int CQVDTLableMerger::AddBArc3DLable(CQVDBID* key, CQVDBGeoLayer* layer, CQVDBBuffer&) {
  return Record<CQVDBGeoBArc3DLable>(key, layer, false);
}

int CQVDTLableMerger::GetMArcLable(CQVDBEntiy* entity, CQVDBBuffer& scratch) {
  if (entity == nullptr) return 0;
  const CQVDBID& key = entity->GetID();
  const std::uint64_t inverse = DisplayTolerance(key);
  // Squared in 64 bits, then capped: an inverse of 50000 gives 2500000000, which becomes INT_MAX.
  const std::uint64_t squared = inverse * inverse;
  const int tolerance = squared > INT_MAX ? INT_MAX : static_cast<int>(squared);

  CQVDBGeoLayer layer;
  layer.type = QVDB_LAYER_MERGED_ARC_LABLES;
  // Added before the heads are counted, so the entity gets this layer even when there is no chain
  // to merge.
  entity->Add(layer);
  int heads = 0;
  for (const CQVDTLableTable& table : tables) {
    for (int i = 0; i < table.records.GetSize(); ++i)
      heads += table.records[i] != nullptr && table.records[i]->prev == nullptr;
  }
  if (heads == 0) return 0;
  // Allocated once at its final size: the entity keeps pointers to these labels, so the array must
  // not move.
  merged = std::make_unique<CQVDBGeoMArcLable[]>(static_cast<std::size_t>(heads));
  CQVDBGeoLayer* target = entity->layers[0];
  int next = 0;
  std::vector<int> kept;
  for (const CQVDTLableTable& table : tables) {
    for (int i = 0; i < table.records.GetSize(); ++i) {
      CQVDTLableRecord* head = table.records[i];
      if (head == nullptr || head->prev != nullptr) continue;
      CQVDBGeoMArcLable& label = merged[static_cast<std::size_t>(next++)];
      label.Release();
      if (head->name != nullptr) label.SetName(head->name, sizeof label.name);
      const bool anchors = ROAD_LAB_POS_OPEN.load() != 0;
      if (anchors) {
        if (const auto* line = dynamic_cast<const CQVDBGeoBArc*>(head->part);
            line != nullptr && head->part->GetObjType() == QVDB_GEO_ARC) {
          label.rank = static_cast<std::int32_t>(line->rank);
        }
        label.styleId = table.styleId;
      }
      int appended = 0;
      for (CQVDTLableRecord* r = head; r != nullptr && appended <= kMaxChainLength; r = r->next) {
        label.Append(r->key, r->part);
        ++appended;
        if (r->next == head) break;
      }
      // With anchors on, a chain that gathered none yields no label. Its slot in merged stays used
      // up, because next has already moved on.
      if (anchors && label.positions.GetSize() == 0) continue;
      if (label.Serial() != 1) continue;
      kept.clear();
      if (anchors) {
        for (int a = 0; a < label.positions.GetSize(); ++a) {
          RoadLabPos& anchor = label.positions[a];
          // An anchor beyond the merged line takes no position and keeps nothing.
          if (anchor.mergedIndex >= label.pointCount) continue;
          // mergedIndex counts points of three floats, so index 4 reads pointsF[12] and
          // pointsF[13]. This comes before Rare, since the index refers to the points as Serial
          // left them.
          anchor.x = label.pointsF[3 * anchor.mergedIndex];
          anchor.y = label.pointsF[3 * anchor.mergedIndex + 1];
          kept.push_back(static_cast<int>(anchor.mergedIndex));
        }
      }
      // At a tolerance of 0 or 1 the line stays as it is; otherwise Rare also receives the
      // anchors' point indexes.
      if (tolerance > 1)
        label.Rare(tolerance, &scratch, kept.data(), static_cast<int>(kept.size()));
      target->Attach(QVDB_GEO_MERGED_ARC_LABLE, table.styleId, &label);
    }
  }
  return 1;
}

}  // namespace _korva_vi

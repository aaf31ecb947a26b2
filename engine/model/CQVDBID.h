// CQVDBID: the tile key that names every item of map data the engine fetches,
// caches, decodes or draws.
//
// A plain value: copies are deep, nothing is shared and nothing locks; whoever
// shares a key serialises access. It knows how to compare itself and how to
// print its request texts (the forms sent to a data service) and cache texts
// (the forms that key memory caches and temporary stores). Every text form
// prints the level bytes as signed 8-bit numbers, so a levelIndex of 255 reads
// "-1"; the zero-filled forms turn every space of their output into '0'.
#pragma once

#include <cstdint>

#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"

namespace _korva_vi {

// The data kinds a key can name (its `kind` field).
enum EQVDBDataKind : std::uint32_t {
  QVDB_KIND_MAP = 1,
  QVDB_KIND_TRAFFIC = 16,
  QVDB_KIND_SATELLITE = 256,
  QVDB_KIND_INDOOR = 4112,
  QVDB_KIND_HEATMAP = 0x1000001,
  QVDB_KIND_CUSTOM_TILE = 0x1000010,
  // A heat-map tile whose stored record carries its flag word.
  QVDB_KIND_HEATMAP_FLAGGED = 0xFFFFFFFFu,
};

class CQVDBID {
 public:
  CQVDBID();
  CQVDBID(const CQVDBID& other);
  CQVDBID& operator=(const CQVDBID& other);
  ~CQVDBID();

  // Release, then 1.
  int Init();
  // Back to the defaults, except that streetId and extra keep their text.
  void Release();

  // Every field except requestLevel and spare.
  bool operator==(const CQVDBID& other) const;
  bool operator!=(const CQVDBID& other) const { return !(*this == other); }

  // Same-tile tests: 0 for null, 1 for this key itself, else whether the
  // fields each one names are equal.
  int IsEMapRID(const CQVDBID* other) const;  // version, level, blocks
  int IsEIDRRID(const CQVDBID* other) const;  // version, level, blocks, floor, building
  int IsEIDMRID(const CQVDBID* other) const;  // version, dataLevel, blocks
  int IsEITSRID(const CQVDBID* other) const;  // version, aux1..aux3, level, column, row
  int IsEDOMRID(const CQVDBID* other) const;  // version, level, column, row
  int IsESSGRID(const CQVDBID* other) const;  // version, level, column, row
  int IsESSDRID(const CQVDBID* other) const;  // kind, column, row, streetId, dataLevel

  // Text forms: each replaces `out` and answers 1.
  // Vector map: "1" + level (width 2) + block1 (width 4) + block2..4 (width 2).
  int GetMapRID(CVString& out) const;  // level capped at 20
  int GetMapCID(CVString& out) const;  // levelIndex
  int GetBarRID(CVString& out) const;  // level, not capped
  int GetIDMRID(CVString& out) const;  // dataLevel
  int GetIDMCID(CVString& out) const;  // levelIndex
  // Indoor: the block part, then building and floor (20 and 4 zeros when
  // empty); the request form separates them with '|'.
  int GetIDRBlockUnitKey(CVString& out) const;
  int GetIDRRID(CVString& out) const;
  int GetIDRCID(CVString& out) const;
  int GetIDRDesRID(CVString& out) const;
  int GetIDRDesCID(CVString& out) const;
  // Traffic: "column_row_baseLevel,aux2,aux1" and "baseLevel_column_row".
  int GetITSRID(CVString& out) const;
  int GetITSCID(CVString& out) const;
  // Satellite: "column_row" and "level_column_row".
  int GetDOMRID(CVString& out) const;
  int GetDOMCID(CVString& out) const;
  int GetSSGRID(CVString& out) const;
  int GetSSGCID(CVString& out) const;
  // "column_row_level_n", the level capped at 17 (heat map) or 19 (mist map).
  int GetHeatMapID(CVString& out, int n) const;
  int GetMistMapID(CVString& out, int n) const;
  // Street data: the street id as it is; "row_column"; and
  // streetId + "_dataLevel_row_column".
  int GetSSDMID(CVString& out) const;
  int GetSSDRID(CVString& out) const;
  int GetSSDCID(CVString& out) const;
  // The version as a decimal number.
  int GetVer(CVString& out) const;

  std::uint32_t version;
  std::uint32_t aux1;
  std::uint32_t aux2;
  std::uint32_t aux3;
  std::uint32_t kind;
  std::uint8_t subKind;
  std::uint8_t levelIndex;
  std::uint8_t baseLevel;
  std::uint8_t dataLevel;
  std::uint8_t level;
  std::uint8_t requestLevel;
  std::uint8_t drawLevel;
  std::uint32_t block1;
  std::uint32_t block2;
  std::uint32_t block3;
  std::uint32_t block4;
  std::uint32_t column;
  std::uint32_t row;
  CVString streetId;
  CVRect bound;
  CVString extra;
  std::uint32_t spare;
  CVString buildingId;
  CVString floorId;

 private:
  void FormatBlocks(CVString& out, int levelField) const;
  void AppendIndoorParts(CVString& out, bool separated) const;
};

}  // namespace _korva_vi

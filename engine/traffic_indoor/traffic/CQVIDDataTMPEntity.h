// One traffic tile decoded from a stored record of the traffic package: its
// head fields, city stamps, bound, and its road polylines grouped into
// elements, each polyline carrying a style (its group's style value plus the
// congestion value of the tile's state).
//
// Record layout (little-endian): a 48-byte head (shape version, bits per
// state value, state version, time, bound, kind 2, state part length T,
// shape part length S, refresh interval, city item count M, version 13),
// M city items of 14 bytes, the state part and the shape part. An absent part
// is announced as 0xFFFFFFFF.
//
// Shape part: element count E (u16, non-zero), E element offsets (u32); an
// element runs to the next element's offset (the last to the end of the
// part) and holds a group count G (u32), G group offsets (u32, relative to
// the element), and at each group a style (i32), an arc count n (i16) and n
// arc byte lengths (i16), then the arcs' points (i16 x, i16 y). State part:
// E (u16) and E offsets (u32) of element states, each an arc count (u16) and
// one value per arc packed most significant bits first.
//
// Decoding trusts no offset or length: every end is computed in 64 bits and
// checked against the part it lies in. Offsets of elements must not go
// backwards; groups may overlap inside an element (each is checked on its
// own), but the bytes all groups of a tile cover may not exceed four times
// the shape part, so overlap cannot turn a small record into a huge tile. An
// element holds at most 65535 arcs (its state counts them in 16 bits).
//
// Plain values: copies are deep; no lock. Any thread, one at a time.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/base/CVRect.h"
#include "engine/model/CQVDBGeoBArc.h"
#include "engine/traffic_indoor/traffic/CQVIDBCity2TimeStampMap.h"

namespace _korva_vi {

// Why a record was refused (the `error` of the Read calls).
enum ETrafficRecordError : int {
  kTrafficRecordOk = 0,
  kTrafficRecordHead = 1,      // short, wrong kind or version, part missing or too long
  kTrafficRecordBound = 2,     // the state's bound is not the shape's
  kTrafficRecordElements = 3,  // element count or offsets
  kTrafficRecordGroups = 4,    // group count, offsets, headers or arc lengths
  kTrafficRecordArcs = 5,      // an arc that does not decode, no arcs, too many arcs
  kTrafficRecordState = 6,     // state counts, offsets, bits or values
  kTrafficRecordTooLarge = 7,  // overlapping groups cover too many bytes
};

// One decoded polyline and its style.
struct CQVIDTrafficArc {
  CQVDBGeoBArc arc;
  std::int32_t style = 0;
};

class CQVIDDataTMPElement {
 public:
  static constexpr std::uint32_t kMaxArcs = 0xFFFF;

  int Init() {
    Release();
    return 1;
  }
  void Release();

  // The element's `length` bytes: 0 with the arcs appended in group order,
  // or -1 (`error` set). `budget` is what the tile's groups may still cover;
  // the bytes this element's groups cover are taken from it.
  int ReadShape(const char* element, std::uint64_t length, int& error, std::uint64_t& budget);
  int ReadShape(const char* element, unsigned length, int& error);
  // The element state at `state` with `length` bytes up to the end of the
  // state part: adds each packed value (2 or 4 bits) to its arc's style. 0,
  // or -1 for a count other than the element's, other bits, or values that
  // run past the part (styles then unchanged).
  int ReadState(const char* state, unsigned length, int& error, int bits);

  // The sum of the groups' arc counts (the arcs decoded).
  std::uint32_t totalArcs = 0;
  std::vector<CQVIDTrafficArc> arcs;
};

class CQVIDDataTMPEntity {
 public:
  static constexpr unsigned kHeadSize = 48;
  static constexpr unsigned kCityItemSize = 14;
  static constexpr std::uint16_t kKind = 2;
  static constexpr std::uint32_t kVersion = 13;
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
  // Bytes the groups of one tile may cover, per byte of its shape part.
  static constexpr std::uint64_t kCoverPerByte = 4;

  int Init() {
    Release();
    return 1;
  }
  // Empties every field.
  void Release();

  // The record's head, cities and shape part: 0, or -1 (entity released,
  // `error` set).
  int ReadShape(const char* record, unsigned length, int& error);
  // The record's state over the shape read before (same bound, same element
  // count): 0, or -1 (entity released, `error` set). Takes the bits, state
  // version, time and refresh interval of the state record and sets its
  // city stamps over those of the shape.
  int ReadState(const char* record, unsigned length, int& error);
  // 1 when the shared stamp table knows a newer stamp for one of the
  // tile's cities.
  int IsDataExpired();

  std::int32_t shapeVersion = 0;
  std::uint16_t stateBits = 0;
  std::uint32_t stateVersion = 0;
  std::uint32_t time = 0;
  std::int32_t interval = 0;
  std::unordered_map<unsigned, unsigned> cityStamps;
  CVRect bound;
  std::vector<CQVIDDataTMPElement> elements;

 private:
  CQVIDBCity2TimeStampMap m_city2TimeStamp;
};

}  // namespace _korva_vi

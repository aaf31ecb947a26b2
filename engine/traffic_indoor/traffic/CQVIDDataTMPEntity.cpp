/*
 * Decodes a binary tile record into elements of styled arcs. CQVIDDataTMPEntity::ReadShape runs
 * first: it resets the entity, reads the head and has each element decode its arcs. ReadState then
 * goes over that result, possibly from another record, and adds a value to each arc's style; it
 * accepts only a record with the same bound, element count and arc counts. Offsets and lengths are
 * checked in 64-bit arithmetic before the bytes behind them are read. When either read of the
 * entity fails, the entity is left released.
 */
#include "engine/traffic_indoor/traffic/CQVIDDataTMPEntity.h"

#include "engine/data/le_fields.h"

namespace _korva_vi {

namespace {

using le_fields::I32;
using le_fields::U16;
using le_fields::U32;

constexpr std::uint32_t kTopBit = 0x80000000u;

std::int16_t I16(const char* p) { return static_cast<std::int16_t>(U16(p)); }

int Refuse(int& error, int reason) {
  error = reason;
  return -1;
}

// The head fields both reads check, from a record of at least 48 bytes.
struct RecordHead {
  explicit RecordHead(const char* r)
      : kind(U16(r + 30)),
        stateLength(U32(r + 32)),
        shapeLength(U32(r + 36)),
        items(U16(r + 42)),
        version(U32(r + 44)) {}

  // The absent marker counts as 0 bytes here, so the sums that locate the next part stay right:
  // without a state, the shape part starts directly at ItemsEnd().
  std::uint64_t State() const {
    return stateLength == CQVIDDataTMPEntity::kAbsent ? 0 : stateLength;
  }
  std::uint64_t Shape() const {
    return shapeLength == CQVIDDataTMPEntity::kAbsent ? 0 : shapeLength;
  }
  std::uint64_t ItemsEnd() const {
    return CQVIDDataTMPEntity::kHeadSize + std::uint64_t{CQVIDDataTMPEntity::kCityItemSize} * items;
  }

  std::uint16_t kind;
  std::uint32_t stateLength;
  std::uint32_t shapeLength;
  std::uint16_t items;
  std::uint32_t version;
};

CVRect BoundOf(const char* r) {
  // Stored as left, bottom, right, top.
  return CVRect(I32(r + 14), I32(r + 26), I32(r + 22), I32(r + 18));
}

}  // namespace

void CQVIDDataTMPElement::Release() {
  totalArcs = 0;
  arcs.clear();
}

// For an element read on its own, with a budget from its own length. The entity passes one budget
// through all its elements instead.
int CQVIDDataTMPElement::ReadShape(const char* element, unsigned length, int& error) {
  std::uint64_t budget = CQVIDDataTMPEntity::kCoverPerByte * length;
  return ReadShape(element, length, error, budget);
}

int CQVIDDataTMPElement::ReadShape(const char* element, std::uint64_t length, int& error,
                                   std::uint64_t& budget) {
  Release();
  if (element == nullptr || length < 4) return Refuse(error, kTrafficRecordGroups);
  const std::uint32_t groups = U32(element);
  if (groups == 0 || (groups & kTopBit) != 0 || 4 + 4 * std::uint64_t{groups} > length) {
    return Refuse(error, kTrafficRecordGroups);
  }
  // Every group is checked, and the arcs counted, before anything is decoded.
  std::uint64_t total = 0;
  // Group offsets count from the start of the element, and nothing forces groups to lie apart.
  // Several may point at the same bytes, so passing the length checks does not yet limit the
  // decoded size.
  for (std::uint32_t g = 0; g < groups; ++g) {
    const std::uint32_t at = U32(element + 4 + 4 * std::uint64_t{g});
    if ((at & kTopBit) != 0 || at + std::uint64_t{6} > length) {
      return Refuse(error, kTrafficRecordGroups);
    }
    const std::int16_t count = I16(element + at + 4);
    const std::uint64_t lengthsEnd = at + std::uint64_t{6} + 2 * static_cast<std::uint64_t>(count);
    // A negative count makes lengthsEnd meaningless, so it is refused here before that value is
    // used.
    if (count < 0 || lengthsEnd > length) return Refuse(error, kTrafficRecordGroups);
    std::uint64_t bytes = 0;
    for (int a = 0; a < count; ++a) {
      const std::int16_t arcLength = I16(element + at + 6 + 2 * a);
      if (arcLength < 0) return Refuse(error, kTrafficRecordGroups);
      bytes += static_cast<std::uint64_t>(arcLength);
    }
    if (lengthsEnd + bytes > length) return Refuse(error, kTrafficRecordGroups);
    // Bytes the group covers, head included: two arcs of 12 and 20 bytes give 6 + 4 + 32 = 42.
    // Overlapping groups each pay in full, which bounds the work a small record can cause.
    const std::uint64_t span = lengthsEnd + bytes - at;
    if (span > budget) return Refuse(error, kTrafficRecordTooLarge);
    budget -= span;
    total += static_cast<std::uint64_t>(count);
  }
  if (total == 0 || total > kMaxArcs) return Refuse(error, kTrafficRecordArcs);

  arcs.reserve(static_cast<std::size_t>(total));
  // Reads the same offsets and counts again without checks, relying on the loop above having
  // accepted every group.
  for (std::uint32_t g = 0; g < groups; ++g) {
    const std::uint32_t at = U32(element + 4 + 4 * std::uint64_t{g});
    const std::int32_t style = I32(element + at);
    const int count = I16(element + at + 4);
    const char* bytes = element + at + 6 + 2 * count;
    for (int a = 0; a < count; ++a) {
      const auto arcLength = static_cast<unsigned>(I16(element + at + 6 + 2 * a));
      CQVIDTrafficArc& arc = arcs.emplace_back();
      arc.style = style;
      // An arc of 0 bytes is an arc without points.
      if (arcLength != 0 && arc.arc.Parser(bytes, arcLength) != arcLength) {
        Release();
        return Refuse(error, kTrafficRecordArcs);
      }
      bytes += arcLength;
    }
  }
  // Set only on success; ReadState compares its own count with it.
  totalArcs = static_cast<std::uint32_t>(total);
  return 0;
}

int CQVIDDataTMPElement::ReadState(const char* state, unsigned length, int& error, int bits) {
  if (state == nullptr || length < 2) return Refuse(error, kTrafficRecordState);
  const std::uint16_t count = U16(state);
  if (count != totalArcs) return Refuse(error, kTrafficRecordState);
  if (arcs.empty()) return 0;
  if (bits != 2 && bits != 4) return Refuse(error, kTrafficRecordState);
  // Rounded up to whole bytes: 5 arcs of 2 bits take (10 + 7) / 8 = 2 bytes.
  const std::uint64_t packed = (std::uint64_t{count} * static_cast<unsigned>(bits) + 7) / 8;
  if (2 + packed > length) return Refuse(error, kTrafficRecordState);
  const auto* values = reinterpret_cast<const unsigned char*>(state + 2);
  const unsigned perByte = 8 / static_cast<unsigned>(bits);
  const unsigned mask = (1u << bits) - 1;
  for (std::size_t i = 0; i < arcs.size(); ++i) {
    // The first arc sits in the highest bits. At 2 bits, arcs 0 to 3 use shifts 6, 4, 2 and 0 of
    // the first byte, and arc 4 uses shift 6 of the second.
    const unsigned shift = 8 - static_cast<unsigned>(bits) * (1 + i % perByte);
    // Added to the base style, so a second state over the same arcs would add up; the shape has to
    // be read anew before each state.
    arcs[i].style += static_cast<std::int32_t>((values[i / perByte] >> shift) & mask);
  }
  return 0;
}

void CQVIDDataTMPEntity::Release() {
  shapeVersion = 0;
  stateBits = 0;
  stateVersion = 0;
  time = 0;
  interval = 0;
  cityStamps.clear();
  bound = CVRect();
  elements.clear();
}

int CQVIDDataTMPEntity::ReadShape(const char* record, unsigned length, int& error) {
  Release();
  if (record == nullptr || length < kHeadSize) return Refuse(error, kTrafficRecordHead);
  const RecordHead head(record);
  if (head.kind != kKind || head.shapeLength == 0 || head.shapeLength == kAbsent ||
      head.version != kVersion || head.ItemsEnd() > length ||
      head.ItemsEnd() + head.State() + head.Shape() > length) {
    return Refuse(error, kTrafficRecordHead);
  }
  shapeVersion = I32(record);
  stateBits = U16(record + 4);
  stateVersion = U32(record + 6);
  time = U32(record + 10);
  bound = BoundOf(record);
  interval = I16(record + 40);
  for (unsigned i = 0; i < head.items; ++i) {
    const char* item = record + kHeadSize + kCityItemSize * i;
    // The city number is sign-extended in the same way in ReadState, so both reads use the same
    // map key. A city listed twice keeps its last stamp.
    cityStamps[static_cast<unsigned>(I16(item))] = U32(item + 2);
  }

  const std::uint64_t size = head.Shape();
  const char* part = record + head.ItemsEnd() + head.State();
  // A part too short for the count reads as 0 elements and is refused below.
  const std::uint16_t count = size >= 2 ? U16(part) : 0;
  if (count == 0 || 2 + 4 * std::uint64_t{count} > size) {
    Release();
    return Refuse(error, kTrafficRecordElements);
  }
  // Shared by all elements, so overlapping elements draw on one limit as well.
  std::uint64_t budget = kCoverPerByte * size;
  elements.resize(count);
  for (std::uint16_t k = 0; k < count; ++k) {
    const std::uint64_t start = U32(part + 2 + 4 * k);
    // An element ends where the next one starts, and the last runs to the end of the part. In a
    // part of 100 bytes, starts of 10 and 40 give lengths of 30 and 60.
    const std::uint64_t end = k + 1 < count ? U32(part + 2 + 4 * (k + 1)) : size;
    // An element whose successor starts before it would have a negative length.
    if (start > size || end > size || end < start) {
      Release();
      return Refuse(error, kTrafficRecordElements);
    }
    if (elements[k].ReadShape(part + start, end - start, error, budget) != 0) {
      Release();
      return -1;
    }
  }
  error = kTrafficRecordOk;
  return 0;
}

int CQVIDDataTMPEntity::ReadState(const char* record, unsigned length, int& error) {
  // Drops the shape too: by the time a later element fails, earlier arcs may already have their
  // state added, and that is not undone.
  const auto refuse = [&](int reason) {
    Release();
    return Refuse(error, reason);
  };
  if (record == nullptr || length < kHeadSize) return refuse(kTrafficRecordHead);
  // Ties the state to the shape already read; a record for another area is refused before its head
  // is examined.
  if (BoundOf(record) != bound) return refuse(kTrafficRecordBound);
  const RecordHead head(record);
  const std::uint16_t bits = U16(record + 4);
  if (head.kind != kKind || head.State() == 0 || head.version != kVersion ||
      head.ItemsEnd() + head.State() + head.Shape() > length) {
    return refuse(kTrafficRecordHead);
  }
  if (bits != 2 && bits != 4) return refuse(kTrafficRecordState);
  interval = I16(record + 40);
  for (unsigned i = 0; i < head.items; ++i) {
    const char* item = record + kHeadSize + kCityItemSize * i;
    // Joins the stamps left by ReadShape, and the state's stamp wins for a city present in both.
    cityStamps[static_cast<unsigned>(I16(item))] = U32(item + 2);
  }

  const std::uint64_t size = head.State();
  const char* part = record + head.ItemsEnd();
  if (size < 2 || elements.empty() || U16(part) != elements.size() ||
      2 + 4 * std::uint64_t{elements.size()} > size) {
    return refuse(kTrafficRecordState);
  }
  stateBits = bits;
  stateVersion = U32(record + 6);
  time = U32(record + 10);
  for (std::size_t k = 0; k < elements.size(); ++k) {
    // Only starts are stored, so each element is offered the rest of the part and checks for
    // itself that its values fit.
    const std::uint64_t at = U32(part + 2 + 4 * k);
    if (at > size) return refuse(kTrafficRecordState);
    if (elements[k].ReadState(part + at, static_cast<unsigned>(size - at), error, bits) != 0) {
      return refuse(kTrafficRecordState);
    }
  }
  error = kTrafficRecordOk;
  return 0;
}

int CQVIDDataTMPEntity::IsDataExpired() {
  // One outdated city is enough to expire the tile; a tile without stamps does not expire by this
  // test.
  for (const auto& [city, stamp] : cityStamps) {
    if (m_city2TimeStamp.IsDataExpired(city, stamp) != 0) return 1;
  }
  return 0;
}

}  // namespace _korva_vi

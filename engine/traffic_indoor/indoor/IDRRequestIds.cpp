/*
 * Tests building ids and floor names against one shared pair of character predicates, whether they
 * come as strings on their way into a request or as raw fields in a reply record's head, so both
 * sides accept the same forms.
 */
#include "engine/traffic_indoor/indoor/IDRRequestIds.h"

#include <algorithm>

namespace _korva_vi {

namespace {

bool IsDigit(unsigned c) { return c >= '0' && c <= '9'; }

bool IsFloorChar(unsigned c) { return c > 0x20 && c < 0x7F && c != ',' && c != '|'; }

// A fixed field read up to its first 0x00.
std::size_t FieldLength(const unsigned char* field, std::size_t size) {
  std::size_t n = 0;
  while (n < size && field[n] != 0) ++n;
  return n;
}

}  // namespace

int isValidBuildingId(const CVString& text) {
  for (int i = 0; i < text.GetLength(); ++i) {
    if (!IsDigit(text.GetAt(i))) return 0;
  }
  return 1;
}

bool IsRequestableBuildingId(const CVString& text) {
  // The length test is needed because isValidBuildingId accepts empty text and digits of any
  // length.
  return text.GetLength() == 20 && isValidBuildingId(text) != 0;
}

bool IsRequestableFloor(const CVString& text) {
  const int n = text.GetLength();
  if (n < 1 || n > 4) return false;
  for (int i = 0; i < n; ++i) {
    if (!IsFloorChar(text.GetAt(i))) return false;
  }
  return true;
}

bool IsRequestableDescriptionId(const CQVDBID& id) {
  return IsRequestableBuildingId(id.buildingId);
}

bool IsRequestableTileId(const CQVDBID& id) {
  return (id.buildingId.IsEmpty() || IsRequestableBuildingId(id.buildingId)) &&
         (id.floorId.IsEmpty() || IsRequestableFloor(id.floorId));
}

bool IsStorableTileRecord(const unsigned char* head, std::size_t size) {
  if (head == nullptr || size < 32) return false;
  const unsigned char* building = head + 8;
  const unsigned char* floor = head + 28;
  // A length of 20 means the field holds no zero byte; the floor may end early, so 'F', '1', 0, 0
  // counts as two characters.
  if (FieldLength(building, 20) != 20 || !std::all_of(building, building + 20, IsDigit))
    return false;
  const std::size_t floor_length = FieldLength(floor, 4);
  return floor_length >= 1 && std::all_of(floor, floor + floor_length, IsFloorChar);
}

}  // namespace _korva_vi

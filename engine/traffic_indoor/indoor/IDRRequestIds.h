// Which indoor ids may go into a request and which reply records may become
// store keys. Building ids and floor names end up in query values and in the
// keys of the indoor stores (and, through the building lists, in further
// requests), so only the forms the indoor service uses pass:
//   - a building id is exactly 20 digits;
//   - a floor name is 1 to 4 printable ASCII characters other than space,
//     "," and "|" (the separators of the request ids and their lists).
// A whole-block tile request carries no building and no floor; it goes out
// with the zero forms, which pass. Pure functions; any thread.
#pragma once

#include <cstddef>

#include "engine/base/CVString.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

// Every character a digit; empty text passes. The building-list reader's
// test, kept as lenient as the stored lists it reads.
int isValidBuildingId(const CVString& text);

// Exactly 20 digits.
bool IsRequestableBuildingId(const CVString& text);
// 1 to 4 printable ASCII characters other than space, "," and "|".
bool IsRequestableFloor(const CVString& text);

// A description request names one building: its id must be requestable.
bool IsRequestableDescriptionId(const CQVDBID& id);
// A tile request names a block and optionally a building and a floor: an
// empty building id or floor stands for the zero form; any other must be
// requestable.
bool IsRequestableTileId(const CQVDBID& id);

// A floor-tile reply record's building id (bytes 8-27) and floor (bytes
// 28-31), each read up to its first 0x00: true when both are requestable, so
// the record may be stored and listed. `head` must hold at least 32 bytes.
bool IsStorableTileRecord(const unsigned char* head, std::size_t size);

}  // namespace _korva_vi

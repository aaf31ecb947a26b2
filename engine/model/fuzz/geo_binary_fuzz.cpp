// Every binary geo-object reader over arbitrary bytes, sizes and versions,
// then Attach (labels) and Rare. Input: byte 0 picks the class, bytes 1-2 the
// tile format version, bytes 3-4 the record size (clamped to the tile), byte
// 5 the tolerance; the rest is the tile, whose first bytes are the record.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/CQVDBBuffer.h"
#include "engine/model/CQVDBGeoBArc.h"
#include "engine/model/CQVDBGeoBArcLable.h"
#include "engine/model/CQVDBGeoBRegion2D.h"
#include "engine/model/CQVDBGeoImage.h"
#include "engine/model/CQVDBGeoMPoint.h"
#include "engine/model/CQVDBStreetVector.h"

namespace {

using namespace _korva_vi;

// The result of Read is not looked at, so Rare and the copy also run on an object whose record was
// refused.
template <class T>
void ReadAndThin(const std::vector<char>& tile, unsigned record, unsigned version, int tolerance) {
  T object;
  object.Read(tile.data(), record, version);
  CQVDBBuffer scratch;
  object.Rare(tolerance, &scratch);
  // Copied after the first thinning, so the copy constructor sees already thinned data, which is
  // then thinned again at a tolerance one higher.
  T copy(object);
  copy.Rare(tolerance + 1, &scratch);
}

// Read gets only the record's bytes, while Attach gets the whole tile, so it can reach data behind
// the record. Unlike ReadAndThin, a label whose Read answers 0 goes no further.
template <class T>
void ReadAttachAndThin(const std::vector<char>& tile, unsigned record, unsigned version,
                       int tolerance) {
  T label;
  if (label.Read(tile.data(), record, version) == 0) return;
  label.Attach(tile.data(), static_cast<unsigned>(tile.size()));
  // Copying after Attach makes the copy constructor handle a label in its attached state; only the
  // copy is thinned.
  T copy(label);
  CQVDBBuffer scratch;
  copy.Rare(tolerance, &scratch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 6 || size > (1u << 20)) return 0;
  // Little-endian, 0 to 65535: bytes 0xE8 0x03 give version 1000.
  const unsigned version = bytes[1] | bytes[2] << 8;
  const std::vector<char> tile(bytes + 6, bytes + size);
  unsigned record = bytes[3] | bytes[4] << 8;
  // Keeps the size passed to Read within the buffer: a record of 500 in a tile of 200 bytes
  // becomes 200.
  if (record > tile.size()) record = static_cast<unsigned>(tile.size());
  const int tolerance = bytes[5];
  if (tile.empty()) return 0;
  // Remainders 0 to 9 pick a class and 10 falls to the default, so byte 21 runs Parser. A new case
  // needs a greater modulus, which changes what existing inputs select.
  switch (bytes[0] % 11) {
    case 0: ReadAndThin<CQVDBGeoMPoint>(tile, record, version, tolerance); break;
    case 1:
      // Version 0 is replaced by 1000 here, so this class is never read with version 0.
      ReadAndThin<CQVDBGeoMPointLable>(tile, record, version == 0 ? 1000 : version, tolerance);
      break;
    case 2: ReadAndThin<CQVDBGeoBArc>(tile, record, version, tolerance); break;
    case 3: ReadAndThin<CQVDBGeoBArc3D>(tile, record, version, tolerance); break;
    case 4: ReadAttachAndThin<CQVDBGeoBArcLable>(tile, record, version, tolerance); break;
    case 5: ReadAttachAndThin<CQVDBGeoBArc3DLable>(tile, record, version, tolerance); break;
    case 6: ReadAndThin<CQVDBGeoBRegion2D>(tile, record, version, tolerance); break;
    case 7: ReadAndThin<CQVDBGeoBRegion3D>(tile, record, version, tolerance); break;
    case 8: ReadAndThin<CQVDBGeoImage>(tile, record, version, tolerance); break;
    case 9: ReadAndThin<CQVDBStreetVector>(tile, record, version, tolerance); break;
    // Takes the raw bytes through Parser instead of Read, so the version bytes have no effect
    // here.
    default: {
      CQVDBGeoBArc shape;
      shape.Parser(tile.data(), record);
      CQVDBBuffer scratch;
      shape.Rare(tolerance, &scratch);
    }
  }
  return 0;
}

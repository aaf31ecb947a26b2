// A cursor parses a block and a name set, then every getter is walked over
// every index, including indexes just past each list and negative ones.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/model/CQVMDPBContex.h"

namespace {

using _korva_vi::CQVMDPBContex;

// Being volatile, it makes each value read from the cursor count as used, so the compiler cannot
// drop the reads.
volatile std::uint64_t g_sink;

// Reads the list pointer only as a number; the list behind it is not followed.
void Touch(const pb_callback_t& field) {
  g_sink = g_sink + reinterpret_cast<std::uintptr_t>(field.arg);
}

// Works on whatever layer, set and object the caller selected last, and changes the cursor's road
// layer and road index as it goes.
void WalkObject(CQVMDPBContex& cursor) {
  const auto& obj = cursor.GetObj();
  g_sink = g_sink + obj.has_poi + obj.time_word;
  Touch(cursor.GetImage().image);
  Touch(cursor.GetSurface().points);
  Touch(cursor.GetSurface3D().points);
  Touch(cursor.GetRoadLine().points);
  Touch(cursor.GetSingleTextureLine().points);
  Touch(cursor.GetRoadArrow().road_indices);
  g_sink = g_sink + cursor.GetGuideLine().angle;
  const auto& poi = cursor.GetPoi();
  char* name = nullptr;
  // The name is dereferenced only when the lookup answers 1, and then its first byte must be
  // readable.
  if (cursor.GetName(poi.name_index, name) == 1)
    g_sink = g_sink + static_cast<unsigned char>(name[0]);
  const auto& label = cursor.GetRoadLabel();
  cursor.SetRoadLayer(label.road_layer);
  const auto* roads =
      _korva_vi::PBListOf<pb_dezadu_vectordata_RoadIndexMessage>(label.road_indices);
  // A label without a road list gives null here, which ends the loop before GetSize is called.
  for (int i = 0; roads != nullptr && i < roads->GetSize(); ++i) {
    cursor.SetRoadIndex((*roads)[i]);
    Touch(cursor.GetAttachedRoadLine().points);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  // Little-endian: bytes 0x10 0x01 ask for 272. With 100 input bytes the next line cuts that to
  // 98, and the name set is then empty.
  std::size_t blockLength = bytes[0] | bytes[1] << 8;
  if (blockLength > size - 2) blockLength = size - 2;
  // Separate buffers of exact size, so a read past either part is caught.
  std::vector<std::uint8_t> block(bytes + 2, bytes + 2 + blockLength);
  std::vector<std::uint8_t> names(bytes + 2 + blockLength, bytes + size);

  CQVMDPBContex cursor;
  // Neither parse result is checked, so the walk below also runs over a cursor whose input was
  // refused.
  cursor.ParseBlockUnit(block.data(), static_cast<int>(block.size()));
  cursor.ParseNameSet(names.data(), static_cast<int>(names.size()));
  const int layers = cursor.GetLayerCount();
  // With 3 layers this runs from -1 to 3, and the cast turns -1 into 0xFFFFFFFF. The two loops
  // inside probe their ends the same way.
  for (int l = -1; l <= layers; ++l) {
    cursor.SetLayer(static_cast<unsigned>(l));
    g_sink = g_sink + static_cast<unsigned>(cursor.GetLayerType()) + cursor.GetLayer().draw_depth;
    // Asked again after each SetLayer, including the out-of-range ones, because the bound depends
    // on the cursor's current state.
    const int sets = cursor.GetObjSetCount();
    for (int s = -1; s <= sets; ++s) {
      cursor.SetObjSet(static_cast<unsigned>(s));
      g_sink = g_sink + cursor.GetFeatureID();
      const int objs = cursor.GetObjCount();
      for (int o = -1; o <= objs; ++o) {
        cursor.SetObj(static_cast<unsigned>(o));
        WalkObject(cursor);
      }
    }
  }
  char* name = nullptr;
  // Small indexes and the greatest unsigned one are tried even when no object refers to them.
  for (unsigned i = 0; i < 4; ++i) cursor.GetName(i, name);
  cursor.GetName(0xFFFFFFFFu, name);
  return 0;
}

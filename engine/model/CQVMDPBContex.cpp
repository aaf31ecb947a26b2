/*
 * Decodes a name set and a vector-data block into nested lists and looks up messages in them by
 * position. Lookups descend from layer to object set to object, and a missing step gives null,
 * which the public getters turn into a count of 0, a layer type of -1 or a shared empty message. A
 * parse has to come first for a lookup to find anything, and each parse releases the previous
 * result of its own kind only, so names and block can be replaced separately.
 */
#include "engine/model/CQVMDPBContex.h"

#include <cstring>

namespace _korva_vi {

namespace {

// The element at `index` of the list a callback pair holds, or null.
template <class T>
const T* ElementAt(const pb_callback_t& field, std::int32_t index) {
  // One unsigned comparison covers both ends of the range: in a list of 3, index -1 becomes
  // 4294967295 and is refused like index 3.
  const PBList<T>* list = PBListOf<T>(field);
  if (list == nullptr ||
      static_cast<std::uint32_t>(index) >= static_cast<std::uint32_t>(list->GetSize())) {
    return nullptr;
  }
  return &(*list)[index];
}

template <class T>
int CountOf(const pb_callback_t& field) {
  // A list that was never built counts the same as an empty one.
  const PBList<T>* list = PBListOf<T>(field);
  return list == nullptr ? 0 : list->GetSize();
}

// One empty message per type, for positions that lead nowhere.
template <class T>
const T& Empty() {
  // Static, so references to it outlive the call; all callers asking for the same type share this
  // one zeroed object.
  static const T empty{};
  return empty;
}

template <class T>
const T& OrEmpty(const T* message) {
  return message != nullptr ? *message : Empty<T>();
}

}  // namespace

CQVMDPBContex::CQVMDPBContex() {
  // The parse methods release before they decode, so the first release must already find zeroed
  // structures. A zeroed roadIndex names object 0 of set 0 until SetRoadIndex is called.
  std::memset(static_cast<void*>(&names), 0, sizeof names);
  std::memset(static_cast<void*>(&block), 0, sizeof block);
  std::memset(static_cast<void*>(&roadIndex), 0, sizeof roadIndex);
}

CQVMDPBContex::~CQVMDPBContex() {
  nanopb_release_repeated_all_name_message(&names);
  // Shared block lists survive a release by design, but not their owner.
  nanopb_free_vmap_block_unit_message(&block);
}

int CQVMDPBContex::ParseNameSet(const void* data, int length) {
  // Released first, because decoding writes into the same structure and would otherwise lose the
  // lists it still owns.
  nanopb_release_repeated_all_name_message(&names);
  return nanopb_decode_repeated_all_name_message(const_cast<void*>(data), length, &names) ? 1 : 0;
}

int CQVMDPBContex::ParseBlockUnit(const void* data, int length) {
  // This is the release that leaves shared block lists alone; the destructor uses the freeing call
  // instead.
  nanopb_release_repeated_vmap_block_unit_message(&block);
  return nanopb_decode_repeated_vmap_block_unit_message(const_cast<void*>(data), length, &block)
             ? 1
             : 0;
}

void CQVMDPBContex::Release() {
  nanopb_release_repeated_all_name_message(&names);
  nanopb_release_repeated_vmap_block_unit_message(&block);
}

int CQVMDPBContex::GetName(unsigned index, char*& out) const {
  // Each name is itself a callback pair whose arg points to the text. The text still belongs to
  // the name set, so the caller must not free it or use it after the next ParseNameSet or Release.
  // When the answer is 0, out is left untouched.
  const pb_callback_t* name =
      ElementAt<pb_callback_t>(names.names, static_cast<std::int32_t>(index));
  if (name == nullptr) return 0;
  out = static_cast<char*>(name->arg);
  return 1;
}

const pb_dezadu_vectordata_GeoLayerMessage* CQVMDPBContex::LayerAt(std::int32_t index) const {
  return ElementAt<pb_dezadu_vectordata_GeoLayerMessage>(block.layers, index);
}

const pb_dezadu_vectordata_GeoObjectSetMessage* CQVMDPBContex::SetAt(std::int32_t layerIndex,
                                                                     std::int32_t setIndex) const {
  // A missing layer stops the descent here, so object_sets is never read through null; ObjAt
  // relies on the same rule one step further down.
  const auto* l = LayerAt(layerIndex);
  return l == nullptr
             ? nullptr
             : ElementAt<pb_dezadu_vectordata_GeoObjectSetMessage>(l->object_sets, setIndex);
}

const pb_dezadu_vectordata_GeoObjectMessage* CQVMDPBContex::ObjAt(std::int32_t layerIndex,
                                                                  std::int32_t setIndex,
                                                                  std::int32_t objIndex) const {
  const auto* s = SetAt(layerIndex, setIndex);
  return s == nullptr ? nullptr
                      : ElementAt<pb_dezadu_vectordata_GeoObjectMessage>(s->objects, objIndex);
}

int CQVMDPBContex::GetLayerCount() const {
  return CountOf<pb_dezadu_vectordata_GeoLayerMessage>(block.layers);
}

int CQVMDPBContex::GetLayerType() const {
  const auto* l = LayerAt(layer);
  // The -1 keeps a position without a layer distinct from a layer whose type is 0.
  return l == nullptr ? -1 : static_cast<int>(l->layer_type);
}

int CQVMDPBContex::GetObjSetCount() const {
  const auto* l = LayerAt(layer);
  return l == nullptr ? 0 : CountOf<pb_dezadu_vectordata_GeoObjectSetMessage>(l->object_sets);
}

unsigned CQVMDPBContex::GetFeatureID() const {
  const auto* s = SetAt(layer, objSet);
  // Here 0 is ambiguous: it is the answer for a missing set and also for a set whose style_id is
  // 0.
  return s == nullptr ? 0 : s->style_id;
}

int CQVMDPBContex::GetObjCount() const {
  const auto* s = SetAt(layer, objSet);
  return s == nullptr ? 0 : CountOf<pb_dezadu_vectordata_GeoObjectMessage>(s->objects);
}

const pb_dezadu_vectordata_GeoLayerMessage& CQVMDPBContex::GetLayer() const {
  return OrEmpty(LayerAt(layer));
}

const pb_dezadu_vectordata_GeoObjectMessage& CQVMDPBContex::GetObj() const {
  // The getters below pick one member of this message. When the position is out of range they
  // therefore return a part of the shared empty object, and need no check of their own.
  return OrEmpty(ObjAt(layer, objSet, obj));
}

const pb_dezadu_vectordata_GridImageMessage& CQVMDPBContex::GetImage() const {
  return GetObj().image;
}
const pb_dezadu_vectordata_SurfaceMessage& CQVMDPBContex::GetSurface() const {
  return GetObj().surface;
}
const pb_dezadu_vectordata_Surface3DMessage& CQVMDPBContex::GetSurface3D() const {
  return GetObj().surface3d;
}
const pb_dezadu_vectordata_RoadLineMessage& CQVMDPBContex::GetRoadLine() const {
  return GetObj().road_line;
}
const pb_dezadu_vectordata_PoiMessage& CQVMDPBContex::GetPoi() const { return GetObj().poi; }
const pb_dezadu_vectordata_RoadLabMessage& CQVMDPBContex::GetRoadLabel() const {
  return GetObj().road_label;
}
const pb_dezadu_vectordata_GuideLineMessage& CQVMDPBContex::GetGuideLine() const {
  return GetObj().guide_line;
}
const pb_dezadu_vectordata_RoadArrowMessage& CQVMDPBContex::GetRoadArrow() const {
  return GetObj().road_arrow;
}
const pb_dezadu_vectordata_RoadLineMessage& CQVMDPBContex::GetSingleTextureLine() const {
  return GetObj().single_texture_line;
}

const pb_dezadu_vectordata_RoadLineMessage& CQVMDPBContex::GetAttachedRoadLine() const {
  // Uses roadLayer and the stored reference instead of the current position, so a label or arrow
  // can read its road's line without moving layer, objSet or obj. SetRoadLayer and SetRoadIndex
  // must both have been called for the road that is wanted.
  const auto* o = ObjAt(roadLayer, static_cast<std::int32_t>(roadIndex.set_index),
                        static_cast<std::int32_t>(roadIndex.object_index));
  return o == nullptr ? Empty<pb_dezadu_vectordata_RoadLineMessage>() : o->road_line;
}

}  // namespace _korva_vi

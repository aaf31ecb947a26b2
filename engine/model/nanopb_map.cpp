/*
 * Decodes protobuf messages into nanopb structs whose lists, texts and byte records are callback
 * fields, and releases them again; the reply head can also be encoded. An entry point clears the
 * message, lets its Schema install the decode functions and starts nanopb, which calls them per
 * field. Repeated submessages go through DecodeElement, which prepares and decodes an element the
 * same way, so nesting is handled by recursion. Results hang on the arg pointers of the fields,
 * and Schema::Release walks the same tree. Block lists can be emptied and kept for the next decode
 * instead of freed, as g_bUseSharedMem decides.
 */
#include "engine/model/nanopb_map.h"

#include <pb_common.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/base/CVMem.h"

// When set, a release empties the block lists but keeps their memory, and the next block decode
// refills them. A message that still holds kept lists has to be released or freed before it is
// decoded into with the switch off, because that decode clears the pointer to them.
bool g_bUseSharedMem = false;

namespace {

using _korva_vi::CVMem;
using _korva_vi::PBList;

// ---- Texts and byte records ----------------------------------------------

void FreeText(void** arg) {
  // Setting the pointer to null afterwards makes a second release of the same field do nothing.
  if (*arg != nullptr) CVMem::Deallocate(*arg);
  *arg = nullptr;
}

// Reads the rest of the stream as a text followed by `terminator` zero bytes.
bool ReadText(pb_istream_t* stream, void** arg, std::size_t terminator) {
  if (stream == nullptr) return false;
  // A field may occur more than once in a message; dropping the earlier text first means the last
  // one wins. It also leaves the pointer null on each failure path below.
  FreeText(arg);
  // nanopb hands a callback a stream limited to its own field, so the bytes left are the length of
  // the text.
  const std::size_t n = stream->bytes_left;
  // Keeps n + terminator from wrapping around to a small allocation.
  if (n > SIZE_MAX - terminator) {
    if (stream->errmsg == nullptr) stream->errmsg = "size too large";
    return false;
  }
  // A 3-byte text with one terminator byte takes 4 bytes. An empty text still allocates its
  // terminator, so a field that was present but empty differs from an absent one, whose pointer is
  // null.
  const std::size_t total = n + terminator;
  if (total > 0x7FFFFFFFu) return false;
  auto* text =
      static_cast<pb_byte_t*>(CVMem::Allocate(static_cast<unsigned>(total), __FILE__, __LINE__));
  if (text == nullptr) return false;
  // The zeroing is what writes the terminator, since pb_read fills just the first n bytes.
  std::memset(text, 0, total);
  if (!pb_read(stream, text, n)) {
    CVMem::Deallocate(text);
    return false;
  }
  *arg = text;
  return true;
}

// The record and its data are two allocations, and the data goes first because its pointer lives
// in the record. The data is null when its own allocation failed in nanopb_decode_map_bytes.
void FreeRecord(void** arg) {
  auto* record = static_cast<tag_PBByteRecord*>(*arg);
  if (record != nullptr) {
    if (record->data != nullptr) CVMem::Deallocate(record->data);
    CVMem::Deallocate(record);
  }
  *arg = nullptr;
}

// Sets the function and leaves arg alone, so preparing a reused element does not lose what it
// holds.
void Text(pb_callback_t& field) { field.funcs.decode = nanopb_decode_map_string; }

void Record(pb_callback_t& field) { field.funcs.decode = nanopb_decode_map_bytes; }

// ---- Lists ---------------------------------------------------------------

// Set while a block is freed for good, whatever the switch says.
thread_local bool t_freeShared = false;

// Whether shared lists are in force for a list kind that may share.
template <bool kMayShare>
bool Sharing() {
  // Three conditions have to meet: the list kind takes part, the switch is on, and this thread is
  // not in nanopb_free_vmap_block_unit_message. The last flag is per thread, so a full free on one
  // thread leaves releases on others unaffected.
  return kMayShare && g_bUseSharedMem && !t_freeShared;
}

// The list is made on the first element, so a repeated field that never occurs leaves a null arg.
// Code that reads a decoded message has to expect null for an empty list.
template <class T>
PBList<T>* ListIn(void** arg) {
  auto* list = static_cast<PBList<T>*>(*arg);
  if (list == nullptr) {
    list = _korva_vi::VNew<PBList<T>>(1, __FILE__, __LINE__);
    *arg = list;
  }
  return list;
}

// Appends by value; false when the array could not grow.
template <class T>
bool Append(PBList<T>* list, const T& value) {
  // Add is not asked for a result here; an unchanged size is the sign that it failed.
  const int before = list->GetSize();
  list->Add(value);
  if (list->GetSize() == before) return false;
  // m_nFill counts the elements in use. Keeping it equal to the size after an append means that
  // slots are reused only after a shared release has set it back to 0.
  list->m_nFill = list->GetSize();
  return true;
}

// Presence flags and scalars back to 0, down through embedded messages;
// callback pairs are left alone.
void ResetScalars(const pb_msgdesc_t* desc, void* message) {
  pb_field_iter_t it;
  // nanopb returns false here for a message type without fields, which leaves nothing to reset.
  if (!pb_field_iter_begin(&it, desc, message)) return;
  do {
    // Skips callback fields, whose arg may hold a list that is to be kept.
    if (PB_ATYPE(it.type) != PB_ATYPE_STATIC) continue;
    // For an optional field pSize points at its presence flag; it is null where the field has
    // none.
    if (PB_HTYPE(it.type) == PB_HTYPE_OPTIONAL && it.pSize != nullptr)
      *static_cast<bool*>(it.pSize) = false;
    if (PB_LTYPE_IS_SUBMSG(it.type)) {
      // An embedded message has to be walked field by field, since one memset over it would also
      // wipe the list pointers of its callback fields.
      ResetScalars(it.submsg_desc, it.pData);
    } else {
      std::memset(it.pData, 0, it.data_size);
    }
  } while (pb_field_iter_next(&it));
}

// What the list machinery needs of each message type: its descriptor, how to
// install the decode functions of its own callback fields (Prepare), how to
// release what those built (Release), whether an element may be empty and
// whether its list is one of the shared block lists.
template <class T>
struct Schema;

template <class T>
void ReleaseList(pb_callback_t* field);

// Decodes one submessage and adds it to the list behind arg. In a shared list that was emptied at
// size 3, the first three elements overwrite slots 0, 1 and 2 while m_nFill goes from 0 to 3; the
// fourth finds no free slot and is appended, which makes size and fill 4.
template <class T>
bool DecodeElement(pb_istream_t* stream, void** arg) {
  using S = Schema<T>;
  if (stream == nullptr) return false;
  // An empty submessage is valid protobuf, but for types that set kRefuseEmpty it fails the whole
  // decode.
  if (S::kRefuseEmpty && stream->bytes_left == 0) return false;
  PBList<T>* list = ListIn<T>(arg);
  if (list == nullptr) return false;
  // Slots from m_nFill up to the size are left over from an earlier decode and free for reuse.
  const bool reuse = Sharing<S::kShared>() && list->m_nFill < list->GetSize();
  T element;
  if (reuse) {
    // The copy carries the arg pointers of the old element, so its nested lists are refilled
    // rather than allocated anew.
    element = (*list)[list->m_nFill];
  } else {
    // The callback args have to start as null, because ListIn and FreeText read them before
    // anything is stored.
    std::memset(static_cast<void*>(&element), 0, sizeof element);
  }
  // Has to come after the element is loaded or zeroed, as either step would overwrite the
  // functions set here.
  S::Prepare(element);
  // Nested fields are decoded inside this call through the functions just installed.
  // PB_DECODE_NOINIT stops nanopb from setting defaults first; fields missing from the input keep
  // the zeros from the memset or from the last release.
  const bool decoded = pb_decode_ex(stream, S::Desc(), &element, PB_DECODE_NOINIT);
  if (reuse) {
    // Stored back either way: the shared list owns the element's nested lists.
    (*list)[list->m_nFill] = element;
    // A failed element does not count as filled. What it built stays in its slot and is reached by
    // the next release, which runs over the full size and not just up to m_nFill.
    if (decoded) ++list->m_nFill;
    return decoded;
  }
  if (!decoded) {
    S::Release(element);
    return false;
  }
  // Out of memory for the final append only: the element is dropped whole.
  if (!Append(list, element)) S::Release(element);
  // A failed append still reports success, so the rest of the message is decoded without this
  // element.
  return true;
}

// Undoes DecodeElement in one of two ways. With sharing in force the elements are emptied in place
// and the list stays on the field; otherwise the elements, then the list, are freed and arg
// becomes null.
template <class T>
void ReleaseList(pb_callback_t* field) {
  using S = Schema<T>;
  if (field == nullptr) return;
  auto* list = static_cast<PBList<T>*>(field->arg);
  if (list == nullptr) return;
  if (Sharing<S::kShared>()) {
    // Runs to the full size, so slots past m_nFill, such as one left by a failed decode, are
    // emptied too.
    for (int i = 0; i < list->GetSize(); ++i) {
      S::Release((*list)[i]);
      // Needed because the next decode into this slot uses PB_DECODE_NOINIT: a field absent from
      // the new data would otherwise show the value of the old element.
      ResetScalars(S::Desc(), &(*list)[i]);
    }
    // From here GetSize() tells how many slots exist and m_nFill how many are valid, so readers of
    // a shared list have to go by m_nFill.
    list->m_nFill = 0;
    return;
  }
  // The elements are plain C structs without destructors, so what they own has to be released
  // before the list goes.
  for (int i = 0; i < list->GetSize(); ++i) S::Release((*list)[i]);
  _korva_vi::VDelete(list);
  field->arg = nullptr;
}

// Number lists (packed or not): one varint per call.
template <bool kMayShare>
bool DecodeNumber(pb_istream_t* stream, void** arg) {
  // A call without bytes is refused, and with it the field. For a packed field nanopb calls again
  // as long as bytes are left, so one value per call is enough.
  if (stream == nullptr || stream->bytes_left == 0) return false;
  PBList<std::uint32_t>* list = ListIn<std::uint32_t>(arg);
  if (list == nullptr) return false;
  std::uint32_t value = 0;
  if (!pb_decode_varint32(stream, &value)) return false;
  // Same slot reuse as in DecodeElement, but a number owns nothing and can simply be overwritten.
  if (Sharing<kMayShare>() && list->m_nFill < list->GetSize()) {
    (*list)[list->m_nFill++] = value;
    return true;
  }
  Append(list, value);
  return true;
}

template <bool kMayShare>
void ReleaseNumbers(pb_callback_t* field) {
  if (field == nullptr) return;
  auto* list = static_cast<PBList<std::uint32_t>*>(field->arg);
  if (list == nullptr) return;
  // The shared case keeps the array and its size, clears the old numbers and marks all slots as
  // unused.
  if (Sharing<kMayShare>()) {
    if (list->GetSize() > 0)
      std::memset(list->GetData(), 0, sizeof(std::uint32_t) * list->GetSize());
    list->m_nFill = 0;
    return;
  }
  _korva_vi::VDelete(list);
  field->arg = nullptr;
}

// Has no general definition, so a message type used without its KORVA_PB_DESC line below does not
// build.
template <class T>
const pb_msgdesc_t* DescOf();

// Builds the descriptor's name from the type: DescOf<FromTo>() returns &FromTo_msg, the table that
// nanopb decodes by.
#define KORVA_PB_DESC(Type)            \
  template <>                          \
  const pb_msgdesc_t* DescOf<Type>() { \
    return &Type##_msg;                \
  }

// ---- Vector styles ------------------------------------------------------

template <class T>
struct PlainSchema {
  // Defaults for a message type: empty elements are accepted and lists are not shared. A Schema
  // that declares a constant of the same name hides the one here, and DecodeElement and
  // ReleaseList read it through the Schema.
  static constexpr bool kRefuseEmpty = false;
  static constexpr bool kShared = false;
  static const pb_msgdesc_t* Desc() { return DescOf<T>(); }
};

// Embedded messages, such as the body of a scene, need no line here: they are decoded and reset
// through the descriptor of their parent.
KORVA_PB_DESC(pb_dezadu_vectorstyle_LevelMessage)
KORVA_PB_DESC(pb_dezadu_vectorstyle_CellMessage)
KORVA_PB_DESC(pb_dezadu_vectorstyle_PointStyle)
KORVA_PB_DESC(pb_dezadu_vectorstyle_PointTextStyle)
KORVA_PB_DESC(pb_dezadu_vectorstyle_ArrowStyle)
KORVA_PB_DESC(pb_dezadu_vectorstyle_LineStyle)
KORVA_PB_DESC(pb_dezadu_vectorstyle_PolygonStyle)
KORVA_PB_DESC(pb_dezadu_vectorstyle_Polygon3dStyle)
KORVA_PB_DESC(pb_dezadu_vectorstyle_SceneMessage)
KORVA_PB_DESC(pb_dezadu_vectorstyle_ContainerMessage)
KORVA_PB_DESC(nano_RepHead)
KORVA_PB_DESC(nano_RepHead_nano_MessageHead)
KORVA_PB_DESC(OfflineVersion)
KORVA_PB_DESC(pb_dezadu_vectordata_AllNameMessage)
KORVA_PB_DESC(pb_dezadu_vectordata_BlockUnitMessage)
KORVA_PB_DESC(pb_dezadu_vectordata_GeoLayerMessage)
KORVA_PB_DESC(pb_dezadu_vectordata_GeoObjectSetMessage)
KORVA_PB_DESC(pb_dezadu_vectordata_GeoObjectMessage)
KORVA_PB_DESC(pb_dezadu_vectordata_RoadIndexMessage)
KORVA_PB_DESC(pb_dezadu_vectordata_RoadLabPosMessage)
KORVA_PB_DESC(pb_dezadu_vectordata_PackageHeader)
KORVA_PB_DESC(pb_dezadu_vectordata_SubDataIndex)
KORVA_PB_DESC(DesExt)
KORVA_PB_DESC(Buildings)
KORVA_PB_DESC(FromTo)
KORVA_PB_DESC(BlockIndex)
#undef KORVA_PB_DESC

template <>
struct Schema<pb_dezadu_vectorstyle_CellMessage> : PlainSchema<pb_dezadu_vectorstyle_CellMessage> {
  // Prepare and Release have to name the same fields, here and in the other schemas. nanopb skips
  // a callback field without a function, so one missing from Prepare is dropped from the result;
  // one missing from Release would leak.
  static void Prepare(pb_dezadu_vectorstyle_CellMessage& m) {
    m.draw_ids.funcs.decode = nanopb_decode_repeated_vectorstyle_drawid;
  }
  static void Release(pb_dezadu_vectorstyle_CellMessage& m) {
    nanopb_release_repeated_vectorstyle_drawId(&m.draw_ids);
  }
};

template <>
struct Schema<pb_dezadu_vectorstyle_LevelMessage>
    : PlainSchema<pb_dezadu_vectorstyle_LevelMessage> {
  static void Prepare(pb_dezadu_vectorstyle_LevelMessage& m) {
    m.cells.funcs.decode = nanopb_decode_repeated_vectorstyle_cellmessage;
  }
  // Releasing the cells releases their draw ids as well, because ReleaseList calls the Schema of
  // each element.
  static void Release(pb_dezadu_vectorstyle_LevelMessage& m) {
    nanopb_release_repeated_vectorstyle_cellmessage(&m.cells);
  }
};

template <>
struct Schema<pb_dezadu_vectorstyle_PointStyle> : PlainSchema<pb_dezadu_vectorstyle_PointStyle> {
  static void Prepare(pb_dezadu_vectorstyle_PointStyle& m) { Text(m.text4); }
  static void Release(pb_dezadu_vectorstyle_PointStyle& m) { nanopb_release_map_string(&m.text4); }
};

template <>
struct Schema<pb_dezadu_vectorstyle_PointTextStyle>
    : PlainSchema<pb_dezadu_vectorstyle_PointTextStyle> {
  // No callback fields to handle, but both functions have to exist because DecodeElement and
  // ReleaseList call them for each type.
  static void Prepare(pb_dezadu_vectorstyle_PointTextStyle&) {}
  static void Release(pb_dezadu_vectorstyle_PointTextStyle&) {}
};

template <>
struct Schema<pb_dezadu_vectorstyle_ArrowStyle> : PlainSchema<pb_dezadu_vectorstyle_ArrowStyle> {
  static void Prepare(pb_dezadu_vectorstyle_ArrowStyle& m) { Text(m.text4); }
  static void Release(pb_dezadu_vectorstyle_ArrowStyle& m) { nanopb_release_map_string(&m.text4); }
};

template <>
struct Schema<pb_dezadu_vectorstyle_LineStyle> : PlainSchema<pb_dezadu_vectorstyle_LineStyle> {
  // Each text field owns its own allocation, so both are prepared and released one by one.
  static void Prepare(pb_dezadu_vectorstyle_LineStyle& m) {
    Text(m.text13);
    Text(m.text14);
  }
  static void Release(pb_dezadu_vectorstyle_LineStyle& m) {
    nanopb_release_map_string(&m.text13);
    nanopb_release_map_string(&m.text14);
  }
};

template <>
struct Schema<pb_dezadu_vectorstyle_PolygonStyle>
    : PlainSchema<pb_dezadu_vectorstyle_PolygonStyle> {
  static void Prepare(pb_dezadu_vectorstyle_PolygonStyle& m) { Text(m.text5); }
  static void Release(pb_dezadu_vectorstyle_PolygonStyle& m) {
    nanopb_release_map_string(&m.text5);
  }
};

template <>
struct Schema<pb_dezadu_vectorstyle_Polygon3dStyle>
    : PlainSchema<pb_dezadu_vectorstyle_Polygon3dStyle> {
  static void Prepare(pb_dezadu_vectorstyle_Polygon3dStyle&) {}
  static void Release(pb_dezadu_vectorstyle_Polygon3dStyle&) {}
};

template <>
struct Schema<pb_dezadu_vectorstyle_SceneMessage>
    : PlainSchema<pb_dezadu_vectorstyle_SceneMessage> {
  // The body is embedded in the scene, not a list element, so no Schema of its own runs for it and
  // its six style lists are set up here. Levels lead on through their own Schema to cells and draw
  // ids.
  static void Prepare(pb_dezadu_vectorstyle_SceneMessage& m) {
    m.levels.funcs.decode = nanopb_decode_repeated_vectorstyle_levelmessage;
    m.body.point_styles.funcs.decode = nanopb_decode_repeated_vectorstyle_pointstyle;
    m.body.point_text_styles.funcs.decode = nanopb_decode_repeated_vectorstyle_pointtextstyle;
    m.body.arrow_styles.funcs.decode = nanopb_decode_repeated_vectorstyle_arrowstyle;
    m.body.line_styles.funcs.decode = nanopb_decode_repeated_vectorstyle_linestyle;
    m.body.polygon_styles.funcs.decode = nanopb_decode_repeated_vectorstyle_polygon;
    m.body.polygon3d_styles.funcs.decode = nanopb_decode_repeated_vectorstyle_polygon_3d;
  }
  // The lists are independent of each other, so their order does not matter; a list that was never
  // built has a null arg and is passed over.
  static void Release(pb_dezadu_vectorstyle_SceneMessage& m) {
    nanopb_release_repeated_vectorstyle_levelmessage(&m.levels);
    nanopb_release_repeated_vectorstyle_pointstyle(&m.body.point_styles);
    nanopb_release_repeated_vectorstyle_pointtextstyle(&m.body.point_text_styles);
    nanopb_release_repeated_vectorstyle_arrowstyle(&m.body.arrow_styles);
    nanopb_release_repeated_vectorstyle_linestyle(&m.body.line_styles);
    nanopb_release_repeated_vectorstyle_polygon(&m.body.polygon_styles);
    nanopb_release_repeated_vectorstyle_polygon_3d(&m.body.polygon3d_styles);
  }
};

template <>
struct Schema<pb_dezadu_vectorstyle_ContainerMessage>
    : PlainSchema<pb_dezadu_vectorstyle_ContainerMessage> {
  // The payload is kept as a record with a length, since it may contain zero bytes that would cut
  // a text short.
  static void Prepare(pb_dezadu_vectorstyle_ContainerMessage& m) {
    Text(m.patched_md5);
    Text(m.payload_md5);
    Record(m.payload);
  }
  static void Release(pb_dezadu_vectorstyle_ContainerMessage& m) {
    nanopb_release_map_string(&m.patched_md5);
    nanopb_release_map_string(&m.payload_md5);
    nanopb_release_map_bytes(&m.payload);
  }
};

// ---- Reply head, offline version -----------------------------------------

template <>
struct Schema<nano_RepHead_nano_MessageHead> : PlainSchema<nano_RepHead_nano_MessageHead> {
  // One empty head entry makes the decode of the whole reply head fail.
  static constexpr bool kRefuseEmpty = true;
  static void Prepare(nano_RepHead_nano_MessageHead& m) { Text(m.name); }
  static void Release(nano_RepHead_nano_MessageHead& m) { nanopb_release_map_string(&m.name); }
};

template <>
struct Schema<nano_RepHead> : PlainSchema<nano_RepHead> {
  // The heads become a list of structs, each with its own name text, so releasing the list also
  // frees the names.
  static void Prepare(nano_RepHead& m) {
    Text(m.data_md5);
    Text(m.text2);
    m.heads.funcs.decode = nanopb_decode_map_repeated_message_head;
  }
  static void Release(nano_RepHead& m) {
    nanopb_release_map_string(&m.data_md5);
    nanopb_release_map_string(&m.text2);
    nanopb_release_map_repeated_message_head(&m.heads);
  }
};

template <>
struct Schema<OfflineVersion> : PlainSchema<OfflineVersion> {
  static void Prepare(OfflineVersion& m) {
    Text(m.map_version);
    Text(m.search_version);
  }
  static void Release(OfflineVersion& m) {
    nanopb_release_map_string(&m.map_version);
    nanopb_release_map_string(&m.search_version);
  }
};

// ---- Vector data ---------------------------------------------------------

template <class T>
struct BlockSchema : PlainSchema<T> {
  // Sharing belongs to the element type of a list. The types below that derive from BlockSchema,
  // together with the point numbers, form the lists that are kept while g_bUseSharedMem is set.
  static constexpr bool kShared = true;
};

// Installs the shared variant of the number decoder, so these fields have to be released with
// nanopb_release_repeated_vmap_mid_points, which uses the same setting.
void Points(pb_callback_t& field) { field.funcs.decode = nanopb_decode_repeated_vmap_mid_points; }

template <>
struct Schema<pb_dezadu_vectordata_RoadIndexMessage>
    : BlockSchema<pb_dezadu_vectordata_RoadIndexMessage> {
  // Plain values only; in a shared list ResetScalars clears them on release.
  static void Prepare(pb_dezadu_vectordata_RoadIndexMessage&) {}
  static void Release(pb_dezadu_vectordata_RoadIndexMessage&) {}
};

template <>
struct Schema<pb_dezadu_vectordata_RoadLabPosMessage>
    : BlockSchema<pb_dezadu_vectordata_RoadLabPosMessage> {
  static void Prepare(pb_dezadu_vectordata_RoadLabPosMessage&) {}
  static void Release(pb_dezadu_vectordata_RoadLabPosMessage&) {}
};

template <>
struct Schema<pb_dezadu_vectordata_GeoObjectMessage>
    : BlockSchema<pb_dezadu_vectordata_GeoObjectMessage> {
  // Which kind of object follows is not known before decoding, so the callback fields of all kinds
  // are prepared. Those that do not occur keep a null arg.
  static void Prepare(pb_dezadu_vectordata_GeoObjectMessage& m) {
    Record(m.image.image);
    Points(m.surface.points);
    Points(m.surface3d.points);
    Points(m.road_line.points);
    Points(m.single_texture_line.points);
    Text(m.poi.label);
    Text(m.road_label.label);
    m.road_label.road_indices.funcs.decode = nanopb_decode_repeated_vmap_road_index_message;
    m.road_label.positions.funcs.decode = nanopb_decode_repeated_vmap_road_lab_pos_message;
    // Uses the same function as the road label, yet the two lists stay separate because each field
    // has its own arg.
    m.road_arrow.road_indices.funcs.decode = nanopb_decode_repeated_vmap_road_index_message;
  }
  // While lists are shared, the point, road index and position lists are emptied and kept, but the
  // image record and the two labels are freed here either way and allocated anew by the next
  // decode.
  static void Release(pb_dezadu_vectordata_GeoObjectMessage& m) {
    nanopb_release_map_bytes(&m.image.image);
    nanopb_release_repeated_vmap_mid_points(&m.surface.points);
    nanopb_release_repeated_vmap_mid_points(&m.surface3d.points);
    nanopb_release_repeated_vmap_mid_points(&m.road_line.points);
    nanopb_release_repeated_vmap_mid_points(&m.single_texture_line.points);
    nanopb_release_map_string(&m.poi.label);
    nanopb_release_map_string(&m.road_label.label);
    nanopb_release_repeated_vmap_road_index_message(&m.road_label.road_indices);
    nanopb_release_repeated_vmap_road_lab_pos_message(&m.road_label.positions);
    nanopb_release_repeated_vmap_road_index_message(&m.road_arrow.road_indices);
  }
};

template <>
struct Schema<pb_dezadu_vectordata_GeoObjectSetMessage>
    : BlockSchema<pb_dezadu_vectordata_GeoObjectSetMessage> {
  static void Prepare(pb_dezadu_vectordata_GeoObjectSetMessage& m) {
    m.objects.funcs.decode = nanopb_decode_repeated_vmap_geoobject_message;
  }
  // In the shared case this reaches down through the objects to their point lists and empties each
  // level in place.
  static void Release(pb_dezadu_vectordata_GeoObjectSetMessage& m) {
    nanopb_release_repeated_vmap_geoobject_message(&m.objects);
  }
};

template <>
struct Schema<pb_dezadu_vectordata_GeoLayerMessage>
    : BlockSchema<pb_dezadu_vectordata_GeoLayerMessage> {
  static void Prepare(pb_dezadu_vectordata_GeoLayerMessage& m) {
    m.object_sets.funcs.decode = nanopb_decode_repeated_vmap_geoobject_set_message;
  }
  static void Release(pb_dezadu_vectordata_GeoLayerMessage& m) {
    nanopb_release_repeated_vmap_geoobject_set_message(&m.object_sets);
  }
};

template <>
struct Schema<pb_dezadu_vectordata_BlockUnitMessage>
    : PlainSchema<pb_dezadu_vectordata_BlockUnitMessage> {
  // The unit is the root and not a list element, so it derives from PlainSchema; its layer list is
  // still shared, because GeoLayerMessage is a BlockSchema.
  static void Prepare(pb_dezadu_vectordata_BlockUnitMessage& m) {
    m.layers.funcs.decode = nanopb_decode_repeated_vmap_geolayer_message;
  }
  static void Release(pb_dezadu_vectordata_BlockUnitMessage& m) {
    nanopb_release_repeated_vmap_geolayer_message(&m.layers);
  }
};

template <>
struct Schema<pb_dezadu_vectordata_AllNameMessage>
    : PlainSchema<pb_dezadu_vectordata_AllNameMessage> {
  static void Prepare(pb_dezadu_vectordata_AllNameMessage& m) {
    m.names.funcs.decode = nanopb_decode_repeated_name_set;
  }
  static void Release(pb_dezadu_vectordata_AllNameMessage& m) {
    // The elements are bare callback fields that each hold one text. They have no descriptor or
    // Schema, so ReleaseList cannot be used and the loop is written out. This list is not one of
    // the shared ones.
    auto* list = static_cast<PBList<pb_callback_t>*>(m.names.arg);
    if (list == nullptr) return;
    for (int i = 0; i < list->GetSize(); ++i) nanopb_release_repeated_name_set(&(*list)[i]);
    _korva_vi::VDelete(list);
    m.names.arg = nullptr;
  }
};

template <>
struct Schema<pb_dezadu_vectordata_SubDataIndex> : PlainSchema<pb_dezadu_vectordata_SubDataIndex> {
  static void Prepare(pb_dezadu_vectordata_SubDataIndex&) {}
  static void Release(pb_dezadu_vectordata_SubDataIndex&) {}
};

template <>
struct Schema<pb_dezadu_vectordata_PackageHeader>
    : PlainSchema<pb_dezadu_vectordata_PackageHeader> {
  static void Prepare(pb_dezadu_vectordata_PackageHeader& m) {
    m.sub_data.funcs.decode = nanopb_decode_repeated_vmap_sub_data_index;
  }
  static void Release(pb_dezadu_vectordata_PackageHeader& m) {
    nanopb_release_repeated_vmap_sub_data_index(&m.sub_data);
  }
};

// ---- Indoor descriptions -------------------------------------------------

template <>
struct Schema<FromTo> : PlainSchema<FromTo> {
  // An empty entry is refused, which also fails the building that contains it and the description
  // around that.
  static constexpr bool kRefuseEmpty = true;
  static void Prepare(FromTo& m) {
    Text(m.from);
    Text(m.to);
  }
  static void Release(FromTo& m) {
    nanopb_release_map_string(&m.from);
    nanopb_release_map_string(&m.to);
  }
};

template <>
struct Schema<Buildings> : PlainSchema<Buildings> {
  static constexpr bool kRefuseEmpty = true;
  // The chain runs from the description to buildings and on to their from_to entries, each level
  // with its own list.
  static void Prepare(Buildings& m) {
    Text(m.text1);
    m.from_to.funcs.decode = nanopb_decode_repeated_fromto;
  }
  static void Release(Buildings& m) {
    nanopb_release_map_string(&m.text1);
    nanopb_release_fromto(&m.from_to);
  }
};

template <>
struct Schema<BlockIndex> : PlainSchema<BlockIndex> {
  static constexpr bool kRefuseEmpty = true;
  static void Prepare(BlockIndex&) {}
  static void Release(BlockIndex&) {}
};

template <>
struct Schema<DesExt> : PlainSchema<DesExt> {
  // Two texts and two lists are callback fields; releasing the buildings also frees their texts
  // and from_to lists.
  static void Prepare(DesExt& m) {
    Text(m.text1);
    Text(m.text3);
    m.buildings.funcs.decode = nanopb_decode_repeated_buildings;
    m.block_indices.funcs.decode = nanopb_decode_repeated_blockindex;
  }
  static void Release(DesExt& m) {
    nanopb_release_map_string(&m.text1);
    nanopb_release_map_string(&m.text3);
    nanopb_release_buildings(&m.buildings);
    nanopb_release_blockindex(&m.block_indices);
  }
};

// ---- Whole messages ------------------------------------------------------

template <class M>
bool DecodeMessage(const void* data, int length, M* message, bool keepArgument = false) {
  // A zero length is refused too, although an empty message is valid protobuf. The message is left
  // untouched in that case.
  if (data == nullptr || length < 1 || message == nullptr) return false;
  // The block unit's only field is its layer list: kept when lists are shared.
  void* kept = keepArgument ? reinterpret_cast<pb_callback_t*>(message)->arg : nullptr;
  // Clears the message without releasing it, so anything an earlier decode left there has to be
  // released before the call or its memory is lost.
  std::memset(static_cast<void*>(message), 0, sizeof *message);
  Schema<M>::Prepare(*message);
  // Puts the kept list back after the memset has cleared it; its free slots are then refilled by
  // DecodeElement.
  if (keepArgument) reinterpret_cast<pb_callback_t*>(message)->arg = kept;
  pb_istream_t stream =
      pb_istream_from_buffer(static_cast<const pb_byte_t*>(data), static_cast<std::size_t>(length));
  // On failure the parts decoded so far stay on the message, so the caller has to release it after
  // a false result as well.
  return pb_decode_ex(&stream, Schema<M>::Desc(), message, PB_DECODE_NOINIT);
}

template <class M>
void ReleaseMessage(M* message) {
  // Frees what hangs on the callback fields; the struct belongs to the caller, and its plain
  // values stay as they are.
  if (message != nullptr) Schema<M>::Release(*message);
}

}  // namespace

extern "C" {

bool nanopb_decode_vectorstyle_scenemessage(unsigned char* data, int length,
                                            pb_dezadu_vectorstyle_SceneMessage* message) {
  return DecodeMessage(data, length, message);
}
void nanopb_release_vectorstyle_scenemessage(pb_dezadu_vectorstyle_SceneMessage* message) {
  ReleaseMessage(message);
}
bool nanopb_decode_container_message(void* data, int length,
                                     pb_dezadu_vectorstyle_ContainerMessage* message) {
  return DecodeMessage(data, length, message);
}
void nanopb_release_container_message(pb_dezadu_vectorstyle_ContainerMessage* message) {
  ReleaseMessage(message);
}
bool nanopb_decode_map_rephead(void* data, int length, nano_RepHead* message) {
  return DecodeMessage(data, length, message);
}
void nanopb_release_map_rephead(nano_RepHead* message) { ReleaseMessage(message); }
bool nanopb_decode_offline_version(void* data, int length, OfflineVersion* message) {
  return DecodeMessage(data, length, message);
}
void nanopb_release_offline_version(OfflineVersion* message) { ReleaseMessage(message); }
bool nanopb_decode_repeated_all_name_message(void* data, int length,
                                             pb_dezadu_vectordata_AllNameMessage* message) {
  return DecodeMessage(data, length, message);
}
void nanopb_release_repeated_all_name_message(pb_dezadu_vectordata_AllNameMessage* message) {
  ReleaseMessage(message);
}
bool nanopb_decode_repeated_vmap_block_unit_message(
    void* data, int length, pb_dezadu_vectordata_BlockUnitMessage* message) {
  // DecodeMessage reads the start of the message as a pb_callback_t to save the list pointer,
  // which holds only while layers is the first field.
  static_assert(offsetof(pb_dezadu_vectordata_BlockUnitMessage, layers) == 0);
  // With the switch on, the old layers.arg is read before the message is cleared, so it has to be
  // null or a list from an earlier decode, never uninitialised memory. Release in between: without
  // that, m_nFill still counts the old layers and the new ones are added behind them.
  return DecodeMessage(data, length, message, g_bUseSharedMem);
}
// With the switch on this empties the lists and leaves them on the message for the next decode;
// nanopb_free_vmap_block_unit_message gives the memory back.
void nanopb_release_repeated_vmap_block_unit_message(
    pb_dezadu_vectordata_BlockUnitMessage* message) {
  ReleaseMessage(message);
}
void nanopb_free_vmap_block_unit_message(pb_dezadu_vectordata_BlockUnitMessage* message) {
  // Turns sharing off for the nested releases on this thread, so that lists kept by earlier
  // releases are deleted as well. It has to be reset afterwards, or later releases on this thread
  // would stop keeping lists.
  t_freeShared = true;
  ReleaseMessage(message);
  t_freeShared = false;
}
bool nanopb_decode_vmap_package_header(void* data, int length,
                                       pb_dezadu_vectordata_PackageHeader* message) {
  return DecodeMessage(data, length, message);
}
void nanopb_release_vmap_package_header(pb_dezadu_vectordata_PackageHeader* message) {
  ReleaseMessage(message);
}
bool nanopb_decode_des_ext(unsigned char* data, int length, DesExt* message) {
  return DecodeMessage(data, length, message);
}
void nanopb_release_des_ext(DesExt* message) { ReleaseMessage(message); }

// Returns 1 on success and 0 on failure, where the outputs are left as they were. The buffer comes
// from CVMem::Allocate and passes to the caller.
int nanopb_encode_map_rephead(const nano_RepHead* message, void** out, int* outLength) {
  if (message == nullptr || out == nullptr || outLength == nullptr) return 0;
  // Decode and encode functions share a union in pb_callback_t, so setting an encoder overwrites
  // the decoder. Working on a copy leaves the caller's message intact; the texts and the list are
  // shared with it and only read.
  nano_RepHead copy = *message;
  copy.data_md5.funcs.encode = nanopb_encode_map_string;
  copy.text2.funcs.encode = nanopb_encode_map_string;
  copy.heads.funcs.encode = nanopb_encode_map_repeated_message_head;
  std::size_t size = 0;
  // A first pass runs the same encoders just to count bytes, so the buffer can be allocated at its
  // exact size. The upper limit keeps the result within the int of outLength.
  if (!pb_get_encoded_size(&size, nano_RepHead_fields, &copy) || size > 0x7FFFFFFFu) return 0;
  // Nothing to write counts as success, with a null buffer and a length of 0.
  if (size == 0) {
    *out = nullptr;
    *outLength = 0;
    return 1;
  }
  auto* buffer =
      static_cast<pb_byte_t*>(CVMem::Allocate(static_cast<unsigned>(size), __FILE__, __LINE__));
  if (buffer == nullptr) return 0;
  std::memset(buffer, 0, size);
  pb_ostream_t stream = pb_ostream_from_buffer(buffer, size);
  // The second pass writes the data; if it fails, the buffer is freed here and does not reach the
  // caller.
  if (!pb_encode(&stream, nano_RepHead_fields, &copy)) {
    CVMem::Deallocate(buffer);
    return 0;
  }
  *out = buffer;
  *outLength = static_cast<int>(stream.bytes_written);
  return 1;
}

bool nanopb_decode_map_string(pb_istream_t* stream, const pb_field_t*, void** arg) {
  return ReadText(stream, arg, 1);
}

// Two zero bytes end the text, enough for a terminating 16-bit unit. The bytes themselves are
// stored as they come.
bool nanopb_decode_map_wstring(pb_istream_t* stream, const pb_field_t*, void** arg) {
  return ReadText(stream, arg, 2);
}

bool nanopb_decode_map_bytes(pb_istream_t* stream, const pb_field_t*, void** arg) {
  if (stream == nullptr) return false;
  // As with texts, a repeated occurrence replaces the earlier record, and the pointer is null
  // until a new record exists.
  FreeRecord(arg);
  const std::size_t n = stream->bytes_left;
  // An empty field succeeds without a record, so here, unlike for a text, empty and absent look
  // the same.
  if (n == 0) return true;
  if (n > 0x7FFFFFFFu) return false;
  auto* record =
      static_cast<tag_PBByteRecord*>(CVMem::Allocate(sizeof(tag_PBByteRecord), __FILE__, __LINE__));
  if (record == nullptr) return false;
  record->length = static_cast<std::int32_t>(n);
  record->data =
      static_cast<unsigned char*>(CVMem::Allocate(static_cast<unsigned>(n), __FILE__, __LINE__));
  *arg = record;
  // The record is already attached to arg at this point, so FreeRecord can undo both allocations,
  // whether or not the data exists.
  if (record->data == nullptr) {
    FreeRecord(arg);
    return false;
  }
  std::memset(record->data, 0, n);
  if (!pb_read(stream, record->data, n)) {
    FreeRecord(arg);
    return false;
  }
  return true;
}

bool nanopb_encode_map_string(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  const char* text = arg != nullptr ? static_cast<const char*>(*arg) : nullptr;
  // A missing text is written as an empty one: the tag still goes out, followed by a length of 0.
  // The length comes from strlen, so a text ends at its first zero byte.
  if (text == nullptr) text = "";
  return pb_encode_tag_for_field(stream, field) &&
         pb_encode_string(stream, reinterpret_cast<const pb_byte_t*>(text), std::strlen(text));
}

bool nanopb_encode_map_bytes(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  const auto* record = arg != nullptr ? static_cast<const tag_PBByteRecord*>(*arg) : nullptr;
  // No record, no data and a length of 0 or less are treated alike, and the field is written with
  // zero length.
  const bool empty = record == nullptr || record->data == nullptr || record->length <= 0;
  return pb_encode_tag_for_field(stream, field) &&
         pb_encode_string(stream, empty ? nullptr : record->data,
                          empty ? 0 : static_cast<std::size_t>(record->length));
}

void nanopb_release_map_string(pb_callback_t* field) {
  if (field != nullptr) FreeText(&field->arg);
}

// A wide text is a single allocation just like a narrow one, so the same release fits both.
void nanopb_release_map_wstring(pb_callback_t* field) { nanopb_release_map_string(field); }

void nanopb_release_map_bytes(pb_callback_t* field) {
  if (field != nullptr) FreeRecord(&field->arg);
}

// Gives the field its own copy of the text, to be freed with nanopb_release_map_string. With a
// null text, or when memory runs out, the field stays as it was.
void nanopb_map_set_string(pb_callback_t* field, const char* text) {
  if (field == nullptr || text == nullptr) return;
  const std::size_t n = std::strlen(text);
  // Stops one below the limit, so that n + 1 with the terminator still fits.
  if (n >= 0x7FFFFFFFu) return;
  auto* copy =
      static_cast<char*>(CVMem::Allocate(static_cast<unsigned>(n + 1), __FILE__, __LINE__));
  if (copy == nullptr) return;
  std::memcpy(copy, text, n + 1);
  // The old pointer is overwritten and not freed, so a field that already holds a text has to be
  // released first.
  field->arg = copy;
}

bool nanopb_decode_repeated_vectorstyle_levelmessage(pb_istream_t* s, const pb_field_t*,
                                                     void** arg) {
  return DecodeElement<pb_dezadu_vectorstyle_LevelMessage>(s, arg);
}
bool nanopb_decode_repeated_vectorstyle_cellmessage(pb_istream_t* s, const pb_field_t*,
                                                    void** arg) {
  return DecodeElement<pb_dezadu_vectorstyle_CellMessage>(s, arg);
}
bool nanopb_decode_repeated_vectorstyle_drawid(pb_istream_t* s, const pb_field_t*, void** arg) {
  // Draw ids are never shared, so the setting here has to match the one in
  // nanopb_release_repeated_vectorstyle_drawId.
  return DecodeNumber<false>(s, arg);
}
bool nanopb_decode_repeated_vectorstyle_pointstyle(pb_istream_t* s, const pb_field_t*, void** arg) {
  return DecodeElement<pb_dezadu_vectorstyle_PointStyle>(s, arg);
}
bool nanopb_decode_repeated_vectorstyle_pointtextstyle(pb_istream_t* s, const pb_field_t*,
                                                       void** arg) {
  return DecodeElement<pb_dezadu_vectorstyle_PointTextStyle>(s, arg);
}
bool nanopb_decode_repeated_vectorstyle_arrowstyle(pb_istream_t* s, const pb_field_t*, void** arg) {
  return DecodeElement<pb_dezadu_vectorstyle_ArrowStyle>(s, arg);
}
bool nanopb_decode_repeated_vectorstyle_linestyle(pb_istream_t* s, const pb_field_t*, void** arg) {
  return DecodeElement<pb_dezadu_vectorstyle_LineStyle>(s, arg);
}
bool nanopb_decode_repeated_vectorstyle_polygon(pb_istream_t* s, const pb_field_t*, void** arg) {
  return DecodeElement<pb_dezadu_vectorstyle_PolygonStyle>(s, arg);
}
bool nanopb_decode_repeated_vectorstyle_polygon_3d(pb_istream_t* s, const pb_field_t*, void** arg) {
  return DecodeElement<pb_dezadu_vectorstyle_Polygon3dStyle>(s, arg);
}
void nanopb_release_repeated_vectorstyle_levelmessage(pb_callback_t* f) {
  ReleaseList<pb_dezadu_vectorstyle_LevelMessage>(f);
}
void nanopb_release_repeated_vectorstyle_cellmessage(pb_callback_t* f) {
  ReleaseList<pb_dezadu_vectorstyle_CellMessage>(f);
}
void nanopb_release_repeated_vectorstyle_drawId(pb_callback_t* f) { ReleaseNumbers<false>(f); }
void nanopb_release_repeated_vectorstyle_pointstyle(pb_callback_t* f) {
  ReleaseList<pb_dezadu_vectorstyle_PointStyle>(f);
}
void nanopb_release_repeated_vectorstyle_pointtextstyle(pb_callback_t* f) {
  ReleaseList<pb_dezadu_vectorstyle_PointTextStyle>(f);
}
void nanopb_release_repeated_vectorstyle_arrowstyle(pb_callback_t* f) {
  ReleaseList<pb_dezadu_vectorstyle_ArrowStyle>(f);
}
void nanopb_release_repeated_vectorstyle_linestyle(pb_callback_t* f) {
  ReleaseList<pb_dezadu_vectorstyle_LineStyle>(f);
}
void nanopb_release_repeated_vectorstyle_polygon(pb_callback_t* f) {
  ReleaseList<pb_dezadu_vectorstyle_PolygonStyle>(f);
}
void nanopb_release_repeated_vectorstyle_polygon_3d(pb_callback_t* f) {
  ReleaseList<pb_dezadu_vectorstyle_Polygon3dStyle>(f);
}

bool nanopb_decode_map_repeated_message_head(pb_istream_t* s, const pb_field_t*, void** arg) {
  return DecodeElement<nano_RepHead_nano_MessageHead>(s, arg);
}

bool nanopb_encode_map_repeated_message_head(pb_ostream_t* stream, const pb_field_t* field,
                                             void* const* arg) {
  const auto* list =
      arg != nullptr ? static_cast<const PBList<nano_RepHead_nano_MessageHead>*>(*arg) : nullptr;
  // A missing list is a failure and not an empty list, so nanopb_encode_map_rephead returns 0 for
  // a reply head whose heads were never built. A list of size 0 passes and writes nothing.
  if (list == nullptr) return false;
  for (int i = 0; i < list->GetSize(); ++i) {
    // The list is const and its heads carry decode functions, so the encoder is set on a copy that
    // borrows the name text.
    nano_RepHead_nano_MessageHead head = (*list)[i];
    head.name.funcs.encode = nanopb_encode_map_string;
    // Each element of a repeated submessage field gets its own tag, so the tag is written inside
    // the loop.
    if (!pb_encode_tag_for_field(stream, field) ||
        !pb_encode_submessage(stream, nano_RepHead_nano_MessageHead_fields, &head)) {
      return false;
    }
  }
  return true;
}

void nanopb_release_map_repeated_message_head(pb_callback_t* f) {
  ReleaseList<nano_RepHead_nano_MessageHead>(f);
}

// The stream already covers exactly one name, so the text is read directly, without a nested
// message decode. An empty name still becomes an entry, which keeps the index of the names after
// it.
bool nanopb_decode_repeated_name_set(pb_istream_t* stream, const pb_field_t*, void** arg) {
  if (stream == nullptr) return false;
  PBList<pb_callback_t>* list = ListIn<pb_callback_t>(arg);
  if (list == nullptr) return false;
  // Each element is shaped like a callback field whose arg owns the text, so the ordinary text
  // release works on it.
  pb_callback_t name{};
  name.funcs.decode = nanopb_decode_map_string;
  if (!ReadText(stream, &name.arg, 1)) return false;
  // If the list could not grow, the text has no owner and is freed; decoding goes on with the next
  // name.
  if (!Append(list, name)) nanopb_release_repeated_name_set(&name);
  return true;
}

void nanopb_release_repeated_name_set(pb_callback_t* name) { nanopb_release_map_string(name); }

// Starts the block chain: decoding a layer calls the object set decoder, which calls the object
// decoder, which calls those for points, road indices and positions.
bool nanopb_decode_repeated_vmap_geolayer_message(pb_istream_t* s, const pb_field_t*, void** arg) {
  return DecodeElement<pb_dezadu_vectordata_GeoLayerMessage>(s, arg);
}
bool nanopb_decode_repeated_vmap_geoobject_set_message(pb_istream_t* s, const pb_field_t*,
                                                       void** arg) {
  return DecodeElement<pb_dezadu_vectordata_GeoObjectSetMessage>(s, arg);
}
bool nanopb_decode_repeated_vmap_geoobject_message(pb_istream_t* s, const pb_field_t*, void** arg) {
  return DecodeElement<pb_dezadu_vectordata_GeoObjectMessage>(s, arg);
}
bool nanopb_decode_repeated_vmap_road_index_message(pb_istream_t* s, const pb_field_t*,
                                                    void** arg) {
  return DecodeElement<pb_dezadu_vectordata_RoadIndexMessage>(s, arg);
}
bool nanopb_decode_repeated_vmap_road_lab_pos_message(pb_istream_t* s, const pb_field_t*,
                                                      void** arg) {
  return DecodeElement<pb_dezadu_vectordata_RoadLabPosMessage>(s, arg);
}
bool nanopb_decode_repeated_vmap_sub_data_index(pb_istream_t* s, const pb_field_t*, void** arg) {
  return DecodeElement<pb_dezadu_vectordata_SubDataIndex>(s, arg);
}
bool nanopb_decode_repeated_vmap_mid_points(pb_istream_t* s, const pb_field_t*, void** arg) {
  return DecodeNumber<true>(s, arg);
}
void nanopb_release_repeated_vmap_geolayer_message(pb_callback_t* f) {
  ReleaseList<pb_dezadu_vectordata_GeoLayerMessage>(f);
}
void nanopb_release_repeated_vmap_geoobject_set_message(pb_callback_t* f) {
  ReleaseList<pb_dezadu_vectordata_GeoObjectSetMessage>(f);
}
void nanopb_release_repeated_vmap_geoobject_message(pb_callback_t* f) {
  ReleaseList<pb_dezadu_vectordata_GeoObjectMessage>(f);
}
void nanopb_release_repeated_vmap_road_index_message(pb_callback_t* f) {
  ReleaseList<pb_dezadu_vectordata_RoadIndexMessage>(f);
}
void nanopb_release_repeated_vmap_road_lab_pos_message(pb_callback_t* f) {
  ReleaseList<pb_dezadu_vectordata_RoadLabPosMessage>(f);
}
void nanopb_release_repeated_vmap_sub_data_index(pb_callback_t* f) {
  ReleaseList<pb_dezadu_vectordata_SubDataIndex>(f);
}
// Has to use the same setting as nanopb_decode_repeated_vmap_mid_points. If only the decoder
// shared, lists would be deleted on each release and no slot would ever be reused.
void nanopb_release_repeated_vmap_mid_points(pb_callback_t* f) { ReleaseNumbers<true>(f); }

bool nanopb_decode_repeated_buildings(pb_istream_t* s, const pb_field_t*, void** arg) {
  return DecodeElement<Buildings>(s, arg);
}
bool nanopb_decode_repeated_blockindex(pb_istream_t* s, const pb_field_t*, void** arg) {
  return DecodeElement<BlockIndex>(s, arg);
}
bool nanopb_decode_repeated_fromto(pb_istream_t* s, const pb_field_t*, void** arg) {
  return DecodeElement<FromTo>(s, arg);
}
// Deletes the list on each release whatever g_bUseSharedMem says, because Buildings derives from
// PlainSchema; the same holds for the two below.
void nanopb_release_buildings(pb_callback_t* f) { ReleaseList<Buildings>(f); }
void nanopb_release_blockindex(pb_callback_t* f) { ReleaseList<BlockIndex>(f); }
void nanopb_release_fromto(pb_callback_t* f) { ReleaseList<FromTo>(f); }

}  // extern "C"

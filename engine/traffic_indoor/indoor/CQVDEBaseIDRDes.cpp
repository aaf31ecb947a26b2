/*
 * Decodes one binary building record into a CQVDEBaseIDRDes and answers how many bytes it spans.
 * Read checks the head, inflates the payload if it is packed, and passes it to ReadPayload, which
 * walks position, footprint, fixed part, floor names, outlines, linked ids and extension in that
 * order. Floor outlines go through CIDRFloorOutline::Read and its elements, and the extension
 * through loadPB. ReadPayload may fail with fields half filled, so Read calls Release on failure.
 * The floor-link map is reached under m_lock; the other fields are read and written without it.
 */
#include "engine/traffic_indoor/indoor/CQVDEBaseIDRDes.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/base/CVMem.h"
#include "engine/model/nanopb_map.h"
#include "engine/data/le_fields.h"

namespace _korva_vi {

namespace {

// Stored coordinates count sixteenths of a unit: a raw 160 becomes 10.0.
constexpr double kSixteenth = 0.0625;
constexpr std::uint64_t kIdWidth = 20;
constexpr std::uint64_t kFloorWidth = 4;
// The names' length sits at offsets 72 and 73 of this part, so the names text starts at 74.
constexpr std::uint64_t kFixedPart = 74;  // id .. floor-text length, after the points
// One table entry: a 32-bit body size, then a 16-bit type.
constexpr std::uint64_t kOutlineHead = 6;

using le_fields::I32;
using le_fields::U16;
using le_fields::U32;

const unsigned char* Bytes(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

// A text of at most `width` bytes, ending at the first NUL.
CVString FixedText(const unsigned char* p, std::size_t width) {
  // strnlen keeps the scan inside the field when all its bytes are used and no NUL follows; the
  // std::string then supplies the terminator.
  const char* text = reinterpret_cast<const char*>(p);
  return CVString(std::string(text, strnlen(text, width)).c_str());
}

// Pairs the inflate buffer with CVMem::Deallocate, since it comes from CVMem::Allocate and not
// from new.
struct MemFree {
  void operator()(unsigned char* p) const { CVMem::Deallocate(p); }
};

// A null arg means the text was absent and reads as an empty string.
CVString PbText(const pb_callback_t& field) {
  return field.arg == nullptr ? CVString() : CVString(static_cast<const char*>(field.arg));
}

}  // namespace

// ---- Outline elements ------------------------------------------------------

unsigned CIDRFloorOutlineElement::Read(const char* data, unsigned length) {
  m_arrPoints.RemoveAll();
  if (data == nullptr) return 0;
  const unsigned count = length / 8;
  // SetSize may answer 0 for an empty list too, so it counts as a failure only when points were
  // asked for.
  if (m_arrPoints.SetSize(static_cast<int>(count)) == 0 && count > 0) return 0;
  const unsigned char* p = Bytes(data);
  for (unsigned i = 0; i < count; ++i, p += 8)
    m_arrPoints[static_cast<int>(i)] = {I32(p), I32(p + 4)};
  // With 20 bytes this is 2 points and 16, and the caller sees the mismatch with its size.
  return count * 8;
}

unsigned CIDRFloorOutlineElement::ReadAttribute(const char* data, unsigned length) {
  if (data == nullptr || length < 2) return 0;
  m_nAttribute = static_cast<std::int16_t>(U16(Bytes(data)));
  return 2;
}

// ---- Floor outlines --------------------------------------------------------

void CIDRFloorOutline::Release() {
  m_strFloorName.Empty();
  m_nAttribute = 0;
  m_arrElements.RemoveAll();
}

// The layout is a 16-bit count, a table of that many 6-byte entries, then the bodies one after
// another. Sizes 16 and 2 give a table ending at 14, bodies at 14 and 30, and a span of 32. The
// whole span is checked before a body is touched, so the second loop needs no range test of its
// own.
unsigned CIDRFloorOutline::Read(const char* data, unsigned length) {
  Release();
  if (data == nullptr || length < 2) return 0;
  const unsigned char* in = Bytes(data);
  const std::uint64_t count = U16(in);
  if (count == 0 || kOutlineHead * count > length) return 0;
  // 64-bit, because a few 32-bit sizes added up could wrap and pass the check against length.
  std::uint64_t end = 2 + kOutlineHead * count;
  for (std::uint64_t i = 0; i < count; ++i) end += U32(in + 2 + kOutlineHead * i);
  if (end > length) return 0;

  std::uint64_t at = 2 + kOutlineHead * count;
  for (std::uint64_t i = 0; i < count; ++i) {
    const unsigned char* head = in + 2 + kOutlineHead * i;
    const std::uint32_t size = U32(head);
    const std::int16_t type = static_cast<std::int16_t>(U16(head + 4));
    const char* body = data + at;
    // Moved on before the element can be skipped, so the next body is still found at its own
    // place.
    at += size;
    CIDRFloorOutlineElement element;
    element.m_nType = type;
    element.m_nSize = static_cast<std::int32_t>(size);
    if (type == 0 || type == 1) {
      // A size that is not a whole number of points leaves bytes unused:
      // the element is skipped, not guessed at.
      if (element.Read(body, size) != size) continue;
    } else if (type == CIDRFloorOutlineElement::kAttribute) {
      if (element.ReadAttribute(body, size) == 0) continue;
      // Just a two-byte attribute becomes the floor's own, the last one winning; a longer one
      // stays on its element alone.
      if (size == 2) m_nAttribute = element.m_nAttribute;
    } else {
      continue;
    }
    m_arrElements.Add(element);
  }
  // The span includes skipped elements. ReadPayload compares it with the announced outline size,
  // so spare bytes after the last body make it drop the outline.
  return static_cast<unsigned>(end);
}

// ---- Building description --------------------------------------------------

CQVDEBaseIDRDes::CQVDEBaseIDRDes() { m_lock.Create(); }

CQVDEBaseIDRDes::CQVDEBaseIDRDes(const CQVDEBaseIDRDes& other)
    : CQVDBBase(other),
      m_nFormat(other.m_nFormat),
      m_nStamp(other.m_nStamp),
      m_dPositionX(other.m_dPositionX),
      m_dPositionY(other.m_dPositionY),
      m_strBuildingId(other.m_strBuildingId),
      m_nBuildingType(other.m_nBuildingType),
      m_strDefaultFloor(other.m_strDefaultFloor),
      m_strCurrentFloor(other.m_strCurrentFloor),
      m_nFloorCount(other.m_nFloorCount),
      m_arrFloorNames(other.m_arrFloorNames),
      m_arrFloorOutlines(other.m_arrFloorOutlines),
      m_arrOutlinePoints(other.m_arrOutlinePoints) {
  // The copy gets a mutex of its own; sharing the source's lock would tie two separate link maps
  // together.
  m_lock.Create();
}

CQVDEBaseIDRDes& CQVDEBaseIDRDes::operator=(const CQVDEBaseIDRDes& other) {
  // Keeps the arrays from being copied onto themselves.
  if (this == &other) return *this;
  m_nFormat = other.m_nFormat;
  m_nStamp = other.m_nStamp;
  m_dPositionX = other.m_dPositionX;
  m_dPositionY = other.m_dPositionY;
  m_strBuildingId = other.m_strBuildingId;
  m_nBuildingType = other.m_nBuildingType;
  m_strDefaultFloor = other.m_strDefaultFloor;
  m_strCurrentFloor = other.m_strCurrentFloor;
  m_nFloorCount = other.m_nFloorCount;
  m_arrFloorNames.Copy(other.m_arrFloorNames);
  m_arrFloorOutlines.Copy(other.m_arrFloorOutlines);
  m_arrOutlinePoints.Copy(other.m_arrOutlinePoints);
  m_nLinkedCount = other.m_nLinkedCount;
  m_arrLinkedIds.Copy(other.m_arrLinkedIds);
  m_arrBlockUnits.Copy(other.m_arrBlockUnits);
  m_ptCentre = other.m_ptCentre;
  m_rcBound = other.m_rcBound;
  return *this;
}

void CQVDEBaseIDRDes::ClearFloorLinks() {
  CVMutexGuard guard(m_lock);
  m_mapFloorLinks.RemoveAll();
}

void CQVDEBaseIDRDes::Release() {
  m_nFormat = 0;
  m_nStamp = 0;
  m_dPositionX = 0;
  m_dPositionY = 0;
  m_strBuildingId.Empty();
  m_nBuildingType = 0;
  m_strDefaultFloor.Empty();
  m_strCurrentFloor.Empty();
  m_nFloorCount = 0;
  m_arrFloorNames.RemoveAll();
  m_arrFloorOutlines.RemoveAll();
  m_arrOutlinePoints.RemoveAll();
  // Also what the extension and the linked list filled, so that a failed or
  // repeated Read never leaves another building's blocks behind.
  m_nLinkedCount = 0;
  m_arrLinkedIds.RemoveAll();
  m_arrBlockUnits.RemoveAll();
  m_ptCentre = CVPoint();
  m_rcBound = CVRect();
  ClearFloorLinks();
}

// The list is copied while the lock is held, because a pointer into the map could dangle once
// another thread clears it. When the key is absent, out is left as it was.
int CQVDEBaseIDRDes::GetFloorLinks(const CVString& key, CVArray<CVString>& out) {
  CVMutexGuard guard(m_lock);
  const CVArray<CVString>* found = m_mapFloorLinks.Find(key);
  if (found == nullptr) return 0;
  out.Copy(*found);
  return 1;
}

// The head holds stamp, format, stored size and payload size, 32 bits each. A stored size of 0
// marks a plain payload. A packed record with stored 1000 and size 4096 answers 1016, the bytes it
// takes up in the input.
unsigned CQVDEBaseIDRDes::Read(const char* data, unsigned length) {
  Release();
  if (data == nullptr || length < kHeadSize) return 0;
  const unsigned char* head = Bytes(data);
  m_nStamp = U32(head);
  m_nFormat = U32(head + 4);
  if (m_nFormat != kFormat) {
    // Stamp and format are already set here, so they have to be emptied again.
    Release();
    return 0;
  }
  const std::uint32_t stored = U32(head + 8);
  const std::uint32_t size = U32(head + 12);

  if (stored == 0) {
    const std::uint64_t used =
        kHeadSize + std::uint64_t{size} <= length ? ReadPayload(head + kHeadSize, size) : 0;
    if (used == 0) {
      Release();
      return 0;
    }
    return static_cast<unsigned>(kHeadSize + used);
  }

  // Packed: the stored bytes must be there, smaller than what they unpack
  // to, and unpack to exactly the announced size, which is bounded first.
  if (stored >= size || size > kMaxPayload || kHeadSize + std::uint64_t{stored} > length) {
    Release();
    return 0;
  }
  std::unique_ptr<unsigned char, MemFree> payload(
      static_cast<unsigned char*>(CVMem::Allocate(size, __FILE__, __LINE__)));
  // On input this is the buffer's capacity, on output the length written. A stream that unpacks to
  // less still gives Z_OK, hence the comparison with size.
  uLongf inflated = size;
  if (payload == nullptr ||
      uncompress(payload.get(), &inflated, head + kHeadSize, stored) != Z_OK || inflated != size ||
      ReadPayload(payload.get(), size) != size) {
    Release();
    return 0;
  }
  return static_cast<unsigned>(kHeadSize + stored);
}

// Each part's length is checked before the part is read, and the caller empties the description
// when 0 comes back. With two footprint points pointBytes is 16, the fixed part starts at 28, and
// a payload under 102 bytes is refused.
std::uint64_t CQVDEBaseIDRDes::ReadPayload(const unsigned char* p, std::uint64_t size) {
  // Every length is added up in 64 bits before it is compared with `size`.
  if (12 > size) return 0;
  m_dPositionX = I32(p) * kSixteenth;
  m_dPositionY = I32(p + 4) * kSixteenth;
  const std::uint64_t pointBytes = U32(p + 8);
  if (12 + pointBytes > size) return 0;
  // Rounds down, while the offsets below still step over all of pointBytes: 20 bytes give 2 points
  // and 4 skipped bytes.
  const int points = static_cast<int>(pointBytes / 8);
  if (m_arrOutlinePoints.SetSize(points) == 0 && points > 0) return 0;
  for (int i = 0; i < points; ++i) {
    const unsigned char* q = p + 12 + 8 * static_cast<std::uint64_t>(i);
    m_arrOutlinePoints[i] = {I32(q) * kSixteenth, I32(q + 4) * kSixteenth};
  }

  const std::uint64_t fixed = 12 + pointBytes;  // P
  if (fixed + kFixedPart > size) return 0;
  const unsigned char* f = p + fixed;
  const std::uint64_t textBytes = U16(f + 72);
  if (fixed + kFixedPart + textBytes > size) return 0;
  m_strBuildingId = FixedText(f, kIdWidth);
  const std::uint64_t extBytes = U32(f + 20);
  // Read as signed, so a byte of 128 or more turns negative and is refused below, before it is
  // widened to an unsigned count.
  m_nLinkedCount = static_cast<std::int8_t>(f[63]);
  m_nBuildingType = U16(f + 64);
  m_strDefaultFloor = FixedText(f + 66, kFloorWidth);
  m_strCurrentFloor = m_strDefaultFloor;
  m_nFloorCount = static_cast<std::int16_t>(U16(f + 70));
  if (m_nFloorCount < 0 || m_nLinkedCount < 0) return 0;

  // Floor names: every "|" ends a name, and what follows the last one is a
  // name too, empty when the text ends in "|".
  if (textBytes > 0) {
    const char* text = reinterpret_cast<const char*>(f + kFixedPart);
    std::size_t start = 0;
    // Runs one step past the text so that the last name is closed as well: "F1|F2|" gives "F1",
    // "F2" and an empty name.
    for (std::size_t i = 0; i <= textBytes; ++i) {
      if (i == textBytes || text[i] == '|') {
        m_arrFloorNames.Add(CVString(std::string(text + start, i - start).c_str()));
        start = i + 1;
      }
    }
  }

  const std::uint64_t sizesAt = fixed + kFixedPart + textBytes;
  const std::uint64_t floors = static_cast<std::uint64_t>(m_nFloorCount);
  if (sizesAt + 4 * floors > size) return 0;
  std::uint64_t at = sizesAt + 4 * floors;
  std::uint64_t outlineBytes = 0;
  // At most 32767 sizes of 32 bits, so the 64-bit sum cannot wrap.
  for (std::uint64_t i = 0; i < floors; ++i) outlineBytes += U32(p + sizesAt + 4 * i);
  if (at + outlineBytes > size) return 0;
  for (std::uint64_t i = 0; i < floors; ++i) {
    const std::uint32_t outlineSize = U32(p + sizesAt + 4 * i);
    CIDRFloorOutline outline;
    // An outline of size 0 also matches, as Read answers 0 for it, and is added empty with its
    // floor's name. A skipped outline leaves no gap, so positions in m_arrFloorOutlines can differ
    // from those in m_arrFloorNames; go by the name.
    if (outline.Read(reinterpret_cast<const char*>(p + at), outlineSize) == outlineSize) {
      const int index = static_cast<int>(i);
      if (index < m_arrFloorNames.GetSize()) outline.m_strFloorName = m_arrFloorNames[index];
      m_arrFloorOutlines.Add(outline);
    }
    at += outlineSize;
  }

  const std::uint64_t linked = static_cast<std::uint64_t>(m_nLinkedCount);
  // Covers the linked ids and the extension together, so neither step below needs a check of its
  // own.
  if (at + kIdWidth * linked + extBytes > size) return 0;
  for (std::uint64_t i = 0; i < linked; ++i, at += kIdWidth) {
    m_arrLinkedIds.Add(FixedText(p + at, kIdWidth));
  }
  // loadPB reports nothing back, so an extension that does not decode leaves the rest of the
  // record valid.
  if (extBytes > 0) {
    loadPB(reinterpret_cast<char*>(const_cast<unsigned char*>(p + at)),
           static_cast<unsigned>(extBytes), m_strBuildingId);
  }
  return at + extBytes;
}

void CQVDEBaseIDRDes::loadPB(char* data, unsigned length, const CVString& building) {
  // The decoder takes the length as an int, which a larger value would not fit.
  if (data == nullptr || length == 0 || length > 0x7FFFFFFFu) return;
  DesExt message;
  const bool decoded = nanopb_decode_des_ext(reinterpret_cast<unsigned char*>(data),
                                             static_cast<int>(length), &message);
  if (decoded && message.text1.arg != nullptr) {
    if (message.has_center) m_ptCentre = CVPoint(message.center.x, message.center.y);
    if (message.has_bound) {
      const Bound& b = message.bound;
      // Sides are taken one by one; one that is absent keeps the value m_rcBound already had.
      if (b.has_top) m_rcBound.top = b.top;
      if (b.has_bottom) m_rcBound.bottom = b.bottom;
      if (b.has_left) m_rcBound.left = b.left;
      if (b.has_right) m_rcBound.right = b.right;
    }
    if (const auto* blocks = PBListOf<BlockIndex>(message.block_indices)) {
      for (int i = 0; i < blocks->GetSize(); ++i) {
        const BlockIndex& b = blocks->GetAt(i);
        IndoorBlockUnit unit;
        unit.m_nFirst = b.field1;
        unit.m_nBlock1 = b.field2;
        unit.m_nBlock2 = b.field3;
        unit.m_nBlock3 = b.field4;
        unit.m_nBlock4 = b.field5;
        unit.m_rcBound = CVRect(b.field8, b.field6, b.field9, b.field7);
        m_arrBlockUnits.Add(unit);
      }
    }
    if (const auto* others = PBListOf<Buildings>(message.buildings)) {
      // Held over the whole loop, so GetFloorLinks on another thread sees none or all of this
      // message's links.
      CVMutexGuard guard(m_lock);
      for (int i = 0; i < others->GetSize(); ++i) {
        const Buildings& other = others->GetAt(i);
        const CVString name = PbText(other.text1);
        const auto* pairs = PBListOf<FromTo>(other.from_to);
        if (name.IsEmpty() || pairs == nullptr) continue;
        for (int k = 0; k < pairs->GetSize(); ++k) {
          CVString key = building;
          key += "|";
          key += PbText(pairs->GetAt(k).from);
          CVString link = name;
          link += "|";
          link += PbText(pairs->GetAt(k).to);
          // For building B1, a pair from F1 to F2 under B2 adds "B2|F2" to the list at "B1|F1".
          // Further pairs from the same floor extend that list.
          m_mapFloorLinks[key].Add(link);
        }
      }
    }
  }
  // Reached after a failed decode too, so the message is released on both paths.
  nanopb_release_des_ext(&message);
}

}  // namespace _korva_vi

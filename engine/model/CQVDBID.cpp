/*
 * Compares tile keys and turns them into texts, with a separate pair of rules for each sort of map
 * data. The Is functions test just the fields that matter to one sort, while the Get functions
 * write a chosen part of the key. Block-based texts are formatted with space padding that is then
 * turned into zeros; column and row texts use separators instead. A comparison may look at fields
 * its text omits, such as the version, so equal texts do not prove equal keys.
 */
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

namespace {

// Format takes unsigned short text; both types are 16-bit units here, so only the pointer type
// changes.
const unsigned short* U(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// Level bytes are stored unsigned but every text form prints them signed.
int Signed(std::uint8_t b) { return static_cast<std::int8_t>(b); }
// The cap applies to the signed value: with a cap of 20, level 22 becomes 20, while byte 255
// counts as -1 and passes unchanged.
int Capped(std::uint8_t b, int cap) { return Signed(b) > cap ? cap : Signed(b); }
int AsInt(std::uint32_t v) { return static_cast<int>(v); }

// Replaces every space in the text, including those inside an appended identifier, not just the
// padding.
void ZeroFill(CVString& s) { s.Replace(u' ', u'0'); }

bool SameEdges(const CVRect& a, const CVRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool SameBlocks(const CQVDBID& a, const CQVDBID& b) {
  return a.block1 == b.block1 && a.block2 == b.block2 && a.block3 == b.block3 &&
         a.block4 == b.block4;
}

}  // namespace

CQVDBID::CQVDBID() { Release(); }

CQVDBID::CQVDBID(const CQVDBID& other) { *this = other; }

CQVDBID::~CQVDBID() { Release(); }

// Fields are copied one by one, so a new key field has to be added here, and to operator== if it
// should tell keys apart.
CQVDBID& CQVDBID::operator=(const CQVDBID& other) {
  if (this == &other) return *this;
  version = other.version;
  aux1 = other.aux1;
  aux2 = other.aux2;
  aux3 = other.aux3;
  kind = other.kind;
  subKind = other.subKind;
  levelIndex = other.levelIndex;
  baseLevel = other.baseLevel;
  dataLevel = other.dataLevel;
  level = other.level;
  requestLevel = other.requestLevel;
  drawLevel = other.drawLevel;
  block1 = other.block1;
  block2 = other.block2;
  block3 = other.block3;
  block4 = other.block4;
  column = other.column;
  row = other.row;
  streetId = other.streetId;
  bound = other.bound;
  extra = other.extra;
  spare = other.spare;
  buildingId = other.buildingId;
  floorId = other.floorId;
  return *this;
}

int CQVDBID::Init() {
  Release();
  return 1;
}

void CQVDBID::Release() {
  version = aux1 = aux2 = aux3 = kind = 0;
  subKind = baseLevel = dataLevel = level = drawLevel = 0;
  // These two start at 255 instead of 0; a levelIndex left that way prints as -1 in the texts
  // built from it.
  levelIndex = requestLevel = 255;
  block1 = block2 = block3 = block4 = 0;
  column = row = 0;
  spare = 0;
  bound.SetRectEmpty();
  buildingId.Empty();
  floorId.Empty();
}

// requestLevel and spare are left out: keys that differ only there are equal, even though
// assignment copies both.
bool CQVDBID::operator==(const CQVDBID& o) const {
  if (this == &o) return true;
  return version == o.version && aux1 == o.aux1 && aux2 == o.aux2 && aux3 == o.aux3 &&
         kind == o.kind && subKind == o.subKind && levelIndex == o.levelIndex &&
         baseLevel == o.baseLevel && dataLevel == o.dataLevel && level == o.level &&
         drawLevel == o.drawLevel && SameBlocks(*this, o) && column == o.column && row == o.row &&
         SameEdges(bound, o.bound) && streetId == o.streetId && extra == o.extra &&
         floorId == o.floorId && buildingId == o.buildingId;
}

// Compares the level uncapped, so levels 21 and 22 differ here although GetMapRID writes 20 for
// both.
int CQVDBID::IsEMapRID(const CQVDBID* o) const {
  if (o == nullptr) return 0;
  return o == this || (version == o->version && level == o->level && SameBlocks(*this, *o));
}

int CQVDBID::IsEIDRRID(const CQVDBID* o) const {
  if (o == nullptr) return 0;
  return o == this || (version == o->version && level == o->level && SameBlocks(*this, *o) &&
                       floorId == o->floorId && buildingId == o->buildingId);
}

// Uses dataLevel where the map test uses level, matching the field GetIDMRID prints.
int CQVDBID::IsEIDMRID(const CQVDBID* o) const {
  if (o == nullptr) return 0;
  return o == this || (version == o->version && dataLevel == o->dataLevel && SameBlocks(*this, *o));
}

int CQVDBID::IsEITSRID(const CQVDBID* o) const {
  if (o == nullptr) return 0;
  return o == this ||
         (version == o->version && aux1 == o->aux1 && aux2 == o->aux2 && aux3 == o->aux3 &&
          level == o->level && column == o->column && row == o->row);
}

int CQVDBID::IsEDOMRID(const CQVDBID* o) const {
  if (o == nullptr) return 0;
  return o == this ||
         (version == o->version && level == o->level && column == o->column && row == o->row);
}

int CQVDBID::IsESSGRID(const CQVDBID* o) const { return IsEDOMRID(o); }

// Leaves the version out, unlike the tests above: the same street tile in two versions counts as
// one.
int CQVDBID::IsESSDRID(const CQVDBID* o) const {
  if (o == nullptr) return 0;
  return o == this || (kind == o->kind && column == o->column && row == o->row &&
                       streetId == o->streetId && dataLevel == o->dataLevel);
}

// The widths add up to 13 characters. Level 15 with blocks 123, 4, 5, 6 gives 1150123040506 once
// the caller has run ZeroFill. Widths are minimums, so a block value with more digits lengthens
// the text and shifts the fields after it.
void CQVDBID::FormatBlocks(CVString& out, int levelField) const {
  out.Format(U(u"%1d%2d%4d%2d%2d%2d"), 1, levelField, AsInt(block1), AsInt(block2), AsInt(block3),
             AsInt(block4));
}

// Appends to the block text, so FormatBlocks has to run first. Empty identifiers become 20 and 4
// zeros, which keeps their places filled when no bars separate the parts.
void CQVDBID::AppendIndoorParts(CVString& out, bool separated) const {
  if (separated) out += u'|';
  out += buildingId.IsEmpty() ? CVString("00000000000000000000") : buildingId;
  if (separated) out += u'|';
  out += floorId.IsEmpty() ? CVString("0000") : floorId;
}

int CQVDBID::GetMapRID(CVString& out) const {
  FormatBlocks(out, Capped(level, 20));
  ZeroFill(out);
  return 1;
}

// Prints levelIndex in place of the level, so keys that differ only in level share this text.
int CQVDBID::GetMapCID(CVString& out) const {
  FormatBlocks(out, Signed(levelIndex));
  ZeroFill(out);
  return 1;
}

int CQVDBID::GetBarRID(CVString& out) const {
  FormatBlocks(out, Signed(level));
  ZeroFill(out);
  return 1;
}

int CQVDBID::GetIDMRID(CVString& out) const {
  FormatBlocks(out, Signed(dataLevel));
  ZeroFill(out);
  return 1;
}

int CQVDBID::GetIDMCID(CVString& out) const { return GetMapCID(out); }

int CQVDBID::GetIDRBlockUnitKey(CVString& out) const { return GetMapCID(out); }

int CQVDBID::GetIDRRID(CVString& out) const {
  FormatBlocks(out, Signed(level));
  AppendIndoorParts(out, true);
  ZeroFill(out);
  return 1;
}

int CQVDBID::GetIDRCID(CVString& out) const {
  FormatBlocks(out, Signed(levelIndex));
  AppendIndoorParts(out, false);
  ZeroFill(out);
  return 1;
}

// An empty building identifier gives an empty text here, with no zeros put in its place.
int CQVDBID::GetIDRDesRID(CVString& out) const {
  out = buildingId;
  ZeroFill(out);
  return 1;
}

int CQVDBID::GetIDRDesCID(CVString& out) const { return GetIDRDesRID(out); }

// Column 5, row 7, baseLevel 12, aux2 3 and aux1 9 give 5_7_12,3,9; aux2 comes before aux1.
int CQVDBID::GetITSRID(CVString& out) const {
  out.Format(U(u"%d_%d_%d,%d,%d"), AsInt(column), AsInt(row), Signed(baseLevel), AsInt(aux2),
             AsInt(aux1));
  return 1;
}

int CQVDBID::GetITSCID(CVString& out) const {
  out.Format(U(u"%d_%d_%d"), Signed(baseLevel), AsInt(column), AsInt(row));
  return 1;
}

// Carries no level: tiles at different levels with the same column and row get the same text,
// which GetDOMCID tells apart by putting the level first.
int CQVDBID::GetDOMRID(CVString& out) const {
  out.Format(U(u"%d_%d"), AsInt(column), AsInt(row));
  return 1;
}

int CQVDBID::GetDOMCID(CVString& out) const {
  out.Format(U(u"%d_%d_%d"), Signed(level), AsInt(column), AsInt(row));
  return 1;
}

int CQVDBID::GetSSGRID(CVString& out) const { return GetDOMRID(out); }

int CQVDBID::GetSSGCID(CVString& out) const { return GetDOMCID(out); }

// Levels above 17 share the text of level 17: column 5, row 7, level 19 and n 2 give 5_7_17_2.
int CQVDBID::GetHeatMapID(CVString& out, int n) const {
  out.Format(U(u"%d_%d_%d_%d"), AsInt(column), AsInt(row), Capped(level, 17), n);
  return 1;
}

int CQVDBID::GetMistMapID(CVString& out, int n) const {
  out.Format(U(u"%d_%d_%d_%d"), AsInt(column), AsInt(row), Capped(level, 19), n);
  return 1;
}

int CQVDBID::GetSSDMID(CVString& out) const {
  out = streetId;
  return 1;
}

// Row comes before column, the reverse of GetDOMRID: column 5 and row 7 give 7_5.
int CQVDBID::GetSSDRID(CVString& out) const {
  out.Format(U(u"%d_%d"), AsInt(row), AsInt(column));
  ZeroFill(out);
  return 1;
}

int CQVDBID::GetSSDCID(CVString& out) const {
  CVString tail;
  tail.Format(U(u"_%d_%d_%d"), Signed(dataLevel), AsInt(row), AsInt(column));
  out = streetId;
  out += tail;
  // Also turns spaces within the street identifier into zeros, whereas GetSSDMID returns that
  // identifier as it is.
  ZeroFill(out);
  return 1;
}

int CQVDBID::GetVer(CVString& out) const {
  out.Format(U(u"%d"), AsInt(version));
  return 1;
}

}  // namespace _korva_vi

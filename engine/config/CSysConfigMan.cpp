/*
 * Moves settings out of a legacy file, either a fixed-size binary record or a JSON document, into
 * the key store behind m_target, and then serves typed and named access to them. LoadSysConfigMan
 * picks the format, one of the two InitOldData methods writes the keys, and Finish removes the old
 * file once the store is saved. Afterwards two copies live side by side: SetConfigKey writes the
 * store first and then the document in m_doc, while GetConfigKey reads the document alone.
 * LoadSysConfigMan has to come first, since it supplies the target and without one the setters
 * answer 0.
 */
#include "engine/config/CSysConfigMan.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVMem.h"
#include "engine/config/CVSysConfig.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVLog.h"

namespace _korva_framework {

using _korva_vi::cJSON;
using _korva_vi::CVFile;
using _korva_vi::CVMem;

namespace {

// The name of city 131, in code page 0.
const char kDefaultCityName[] = "\xB1\xB1\xBE\xA9";
// The record starts right behind this header, and the offsets in kRecordFields count from the
// record's start, not the file's.
constexpr int kHeaderSize = 64;
// Size of the record's longest text field, which also sizes the copy buffer in
// InitOldDataForAndroid and limits the names SetCurrentCityInfo accepts.
constexpr int kCityNameBytes = 100;

// Decides how a field's bytes are read and which type is handed to the store.
enum class FieldKind { Int, UInt, Text };

// One row of the migration table. `size` is used for Text fields; Int and UInt fields are read as
// four bytes whatever it says.
struct RecordField {
  int offset;
  int size;
  FieldKind kind;
  const char* key;
};

// The record fields the binary migration writes; the words at 32, 132, 136,
// 144 and 148 are not migrated.
constexpr RecordField kRecordFields[] = {
    {0, 4, FieldKind::Int, "locationType"},
    {4, 4, FieldKind::Int, "comNum"},
    {8, 4, FieldKind::Int, "bund"},
    {12, 4, FieldKind::Int, "x"},
    {16, 4, FieldKind::Int, "y"},
    {20, 4, FieldKind::Int, "level"},
    {24, 4, FieldKind::Int, "rotation"},
    {28, 4, FieldKind::Int, "overlook"},
    {36, 4, FieldKind::Int, "mapmode"},
    {40, 4, FieldKind::Int, "cityid"},
    {44, 4, FieldKind::UInt, "flaxsend"},
    {48, 4, FieldKind::UInt, "flaxrecv"},
    {52, 4, FieldKind::UInt, "flaxsave"},
    {56, 4, FieldKind::UInt, "flaxnowifi"},
    {60, 4, FieldKind::UInt, "month"},
    {64, 4, FieldKind::Int, "firststart"},
    {68, 4, FieldKind::Int, "appupdate"},
    {72, 20, FieldKind::Text, "verno"},
    {92, 4, FieldKind::Int, "comvermax"},
    {96, 4, FieldKind::Int, "comvermid"},
    {100, 4, FieldKind::Int, "comvermin"},
    {104, 4, FieldKind::Int, "trafficopen"},
    {108, 4, FieldKind::Int, "flsopen"},
    {112, 4, FieldKind::Int, "favopen"},
    {116, 4, FieldKind::Int, "hotkeyopen"},
    {120, 4, FieldKind::Int, "hotkeypos"},
    {124, 4, FieldKind::Int, "hotkeyclspos"},
    {128, 4, FieldKind::Int, "albright"},
    {140, 4, FieldKind::Int, "exitstatus"},
    {152, 100, FieldKind::Text, "cityname"},
};

// Put together byte by byte, so neither the host's byte order nor the alignment of `p` matters: 83
// 00 00 00 reads as 131. The top byte is cast first because shifting it as an int could reach the
// sign bit.
std::uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// JSON numbers are truncated toward zero to the written type; values beyond
// the type saturate and NaN reads as 0, so no conversion is undefined.
template <class T>
T Truncated(double value) {
  // Tested first because NaN fails both comparisons below and would reach the cast. For other
  // values, -3.7 becomes -3 as an int, -5 becomes 0 as an unsigned int, and 70000 becomes 65535 as
  // an unsigned short.
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (t >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(t);
}

// Takes a null or non-object `object` as having no members, so callers can ask before any document
// exists.
const cJSON* Member(const cJSON* object, const char* key) {
  return object == nullptr || object->type != _korva_vi::cJSON_Object
             ? nullptr
             : _korva_vi::cJSON_GetObjectItem(object, key);
}

// The text belongs to the document: it is valid until that member is replaced or the document is
// deleted.
const char* TextMember(const cJSON* object, const char* key) {
  const cJSON* item = Member(object, key);
  return item != nullptr && item->type == _korva_vi::cJSON_String ? item->valuestring : nullptr;
}

// `value` is left untouched on false, which the callers with a default rely on. A number written
// as a JSON string counts as absent.
bool NumberMember(const cJSON* object, const char* key, double& value) {
  const cJSON* item = Member(object, key);
  if (item == nullptr || item->type != _korva_vi::cJSON_Number) return false;
  value = item->valuedouble;
  return true;
}

// Removes the member `key` from `object` (and frees it).
void DropMember(cJSON* object, const char* key) {
  cJSON* item = _korva_vi::cJSON_GetObjectItem(object, key);
  if (item == nullptr) return;
  // No predecessor means the item is the first child, so the parent's own pointer has to move on
  // instead.
  if (item->prev != nullptr) {
    item->prev->next = item->next;
  } else {
    object->child = item->next;
  }
  if (item->next != nullptr) item->next->prev = item->prev;
  // cJSON_Delete follows `next`, so an item still linked would take the members after it along.
  item->prev = item->next = nullptr;
  _korva_vi::cJSON_Delete(item);
}

// An existing number is changed in place and keeps its position; a member of another type is
// dropped first, so the key never appears twice through this call. Both number fields of the item
// are set, as readers may use either.
void SetNumber(cJSON* object, const char* key, double value) {
  if (object == nullptr) return;
  cJSON* item = _korva_vi::cJSON_GetObjectItem(object, key);
  if (item != nullptr && item->type == _korva_vi::cJSON_Number) {
    item->valuedouble = value;
    item->valueint = Truncated<int>(value);
    return;
  }
  DropMember(object, key);
  _korva_vi::cJSON_AddItemToObject(object, key, _korva_vi::cJSON_CreateNumber(value));
}

std::string Utf8(const CVString& text) {
  // Room for three bytes a character and the closing NUL: 10 characters get 31 bytes.
  std::string out(static_cast<std::size_t>(text.GetLength()) * 3 + 1, '\0');
  const int n = _korva_vi::CVCMMap::UnicodeToUtf8(text, out.data(), static_cast<int>(out.size()));
  // A conversion that answers zero or less gives an empty string.
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// The narrow (code page 0) copy of `text`, for the legacy document.
std::string Narrow(const CVString& text) {
  // GetCString hands over a block that has to be given back to CVMem; the text is copied out
  // before that.
  char* narrow = _korva_vi::GetCString(text);
  std::string out = narrow != nullptr ? narrow : "";
  CVMem::Deallocate(narrow);
  return out;
}

}  // namespace

CSysConfigMan::CSysConfigMan() = default;

// Frees the document but not the target, which stays its giver's and has to outlive the calls made
// through it.
CSysConfigMan::~CSysConfigMan() { _korva_vi::cJSON_Delete(m_doc); }

// Failures are counted instead of returned, so a migration runs to its end and is judged once. A
// missing target counts as a failure for each key.
template <class T>
void CSysConfigMan::Write(const char* key, const T& value) {
  if (m_target == nullptr || !m_target->SetKey(CVString(key), value)) ++m_failedWrites;
}

void CSysConfigMan::WriteText(const char* key, const char* text) {
  // The store keeps no empty values: an empty text is left unwritten, which
  // reads back the same (no text).
  if (text == nullptr || text[0] == '\0') return;
  Write(key, CVString(text));
}

// Answers 1 when a legacy file was carried over and removed. Target and path are kept even on 0,
// so setters and ResetSysConfigMan still work when there was no old file.
int CSysConfigMan::LoadSysConfigMan(const CVString& path, IVSysConfigInterface* target) {
  m_target = target;
  m_path = path;
  m_failedWrites = 0;
  CVFile file;
  if (path.IsEmpty() || !file.Open(path, _korva_vi::VFILE_MODE_READ)) return 0;
  const unsigned int length = file.GetLength();
  unsigned char header[kHeaderSize];
  unsigned char record[kRecordSize];
  // The format word, the exact file length and a full read of the record must agree. The tests run
  // in this order and stop at the first mismatch, after which the file is tried as JSON.
  if (file.Read(header, kHeaderSize) == kHeaderSize && Le32(header + 8) == kFormat &&
      length == kFileSize && file.Seek(kHeaderSize, _korva_vi::VFILE_SEEK_BEGIN) == kHeaderSize &&
      file.Read(record, kRecordSize) == kRecordSize) {
    file.Close();
    InitOldDataForAndroid(record);
    // Written after the record so that it replaces the record's own "firststart": settings carried
    // over are not a first start.
    Write("firststart", 0);
    return Finish();
  }
  // Anything else is a JSON document.
  if (length > 0x7FFFFFFEu) return 0;
  auto* text = static_cast<char*>(CVMem::Allocate(length + 1, __FILE__, __LINE__));
  if (text == nullptr) return 0;
  // The header test has moved the read position, so the file is read again from its start.
  file.Seek(0, _korva_vi::VFILE_SEEK_BEGIN);
  // A short read is not refused: the NUL goes behind the bytes that did arrive, and the parser
  // judges the result.
  const unsigned long got = length == 0 ? 0 : file.Read(text, length);
  text[got] = '\0';
  file.Close();
  cJSON* doc = _korva_vi::cJSON_Parse(text, 0);
  CVMem::Deallocate(text);
  if (doc == nullptr) {
    // Set aside, not deleted: whatever it held may still be wanted.
    const CVString aside = path + ".damaged";
    const bool moved = CVFile::Replace(path, aside) == 1;
    // Leaves the set-aside copy readable and writable by its owner alone, since it may still hold
    // settings such as the account name.
    if (moved) ::chmod(Utf8(aside).c_str(), 0600);
    const std::string line = "sysconfig: legacy settings file " + Utf8(path) + " does not parse" +
                             (moved ? "; set aside as " + Utf8(aside) : "; left in place");
    _korva_vi::CVLog::Log(_korva_vi::CVLog::kPrinted, line.c_str());
    return 0;
  }
  // Replaced after a successful parse, so a file that does not parse leaves an earlier document in
  // use.
  _korva_vi::cJSON_Delete(m_doc);
  m_doc = doc;
  InitOldDataForIos();
  return Finish();
}

// The old file is the sole source for another attempt, so it goes last: one failed key, a missing
// target or a failed save keeps it for the next load. The answer is that of the removal.
int CSysConfigMan::Finish() {
  if (m_failedWrites != 0 || m_target == nullptr || !m_target->Save()) return 0;
  return CVFile::Remove(m_path);
}

// Carries the table's fields from the record to the store; true when none of this call's writes
// failed, whatever the count was before.
bool CSysConfigMan::InitOldDataForAndroid(const unsigned char* record) {
  const int failedBefore = m_failedWrites;
  _korva_vi::cJSON_Delete(m_doc);
  // The document starts empty here and the record's values are not put into it, so GetConfigKey
  // finds a key once SetConfigKey has set it.
  m_doc = _korva_vi::cJSON_CreateObject();
  for (const RecordField& f : kRecordFields) {
    const unsigned char* at = record + f.offset;
    switch (f.kind) {
      // The cast keeps the bits, so FF FF FF FF is stored as -1 here and as 4294967295 in a UInt
      // field.
      case FieldKind::Int: Write(f.key, static_cast<int>(Le32(at))); break;
      case FieldKind::UInt: Write(f.key, static_cast<unsigned int>(Le32(at))); break;
      case FieldKind::Text: {
        // Only the field's own bytes: a text that fills it has no NUL.
        char text[kCityNameBytes + 1] = {};
        // The buffer is one byte longer than the longest field and zeroed, so the copy ends in a
        // NUL. A Text row larger than kCityNameBytes would overrun it.
        std::memcpy(text, at, static_cast<std::size_t>(f.size));
        WriteText(f.key, text);
        break;
      }
    }
  }
  return m_failedWrites == failedBefore;
}

int CSysConfigMan::IntOr(const char* key, int absent) const {
  double value = 0;
  return NumberMember(m_doc, key, value) ? Truncated<int>(value) : absent;
}

// The divisor for the stored level, rotation and overlook: with 1000, a level of 4000 means 4.0.
int CSysConfigMan::Accuracy() const {
  const int accuracy = IntOr("floataccuracy", 1000);
  // 0 would divide by zero: it counts as absent.
  return accuracy == 0 ? 1000 : accuracy;
}

// Two families of helpers carry the document over: the "Or" ones write a default for a missing
// key, the "IfPresent" ones leave the key out of the store, so that a reader can tell it was not
// set.
bool CSysConfigMan::InitOldDataForIos() {
  const int failedBefore = m_failedWrites;
  // Shared scratch for the lambdas and the code below; it means something just after NumberMember
  // answered true.
  double number = 0;
  auto intOr = [&](const char* key, int absent) { Write(key, IntOr(key, absent)); };
  auto intIfPresent = [&](const char* key) {
    if (NumberMember(m_doc, key, number)) Write(key, Truncated<int>(number));
  };
  auto unsignedOr = [&](const char* key, unsigned int absent) {
    Write(key, NumberMember(m_doc, key, number) ? Truncated<unsigned int>(number) : absent);
  };
  auto unsignedIfPresent = [&](const char* key) {
    if (NumberMember(m_doc, key, number)) Write(key, Truncated<unsigned int>(number));
  };
  auto textIfPresent = [&](const char* key) { WriteText(key, TextMember(m_doc, key)); };

  intOr("locationType", 2);
  intOr("comNum", 1);
  intOr("bund", 4800);
  // Without a centre object neither coordinate is written; with one, a missing coordinate becomes
  // 0.
  if (const cJSON* centre = Member(m_doc, "center");
      centre != nullptr && centre->type == _korva_vi::cJSON_Object) {
    double x = 0, y = 0;
    Write("x", NumberMember(centre, "x", x) ? Truncated<int>(x) : 0);
    Write("y", NumberMember(centre, "y", y) ? Truncated<int>(y) : 0);
  }
  const int accuracy = Accuracy();
  Write("floataccuracy", accuracy);
  // Stored as a real value, already divided: the default gives 4000 / 1000 = 4.0. Rotation and
  // overlook lose their fraction before the division, so 45500.9 becomes 45.5.
  Write("level",
        static_cast<float>((NumberMember(m_doc, "level", number) ? number : 4000.0) / accuracy));
  Write("rotation", static_cast<float>(IntOr("rotation", 0)) / static_cast<float>(accuracy));
  Write("overlook", static_cast<float>(IntOr("overlook", 0)) / static_cast<float>(accuracy));
  intOr("mapmode", 0);
  intOr("cityid", 131);
  // Read as unsigned, since IntOr would cap such a counter at 2147483647.
  for (const char* key : {"flaxsend", "flaxrecv", "flaxsave", "flaxnowifi"}) unsignedOr(key, 0);
  intOr("month", 0);
  Write("firststart", 0);
  intOr("appupdate", 0);
  textIfPresent("verno");
  intOr("comvermax", 5);
  intOr("comvermid", 3);
  intOr("comvermin", 0);
  intOr("trafficopen", 0);
  intOr("satefficopen", 0);
  intOr("favopen", 1);
  for (const char* key : {"hotkeyopen", "hotkeypos", "hotkeyclspos"}) intOr(key, 0);
  intOr("albright", 0);
  intOr("exitstatus", 0);
  textIfPresent("cityname");
  textIfPresent("versioncheck");
  for (const char* key : {"tutorial", "guidepage", "automatic3d"}) intIfPresent(key);
  // An explicit "hand3d" wins. Without it the value is the opposite of "automatic3d": 1 gives 0
  // and another number gives 1. With neither key it is 0.
  if (NumberMember(m_doc, "hand3d", number)) {
    Write("hand3d", Truncated<int>(number));
  } else if (NumberMember(m_doc, "automatic3d", number)) {
    Write("hand3d", Truncated<int>(number) != 1 ? 1 : 0);
  } else {
    Write("hand3d", 0);
  }
  intIfPresent("costalert");
  unsignedIfPresent("lastdelsatetime");
  intIfPresent("deleteoldofflinedata");
  unsignedIfPresent("offlineVersionTime");
  unsignedIfPresent("lastOfflineTipTime");
  intIfPresent("ResPackVersion");
  textIfPresent("accountname");
  textIfPresent("accountkruss");
  intIfPresent("placetemplate");
  intIfPresent("tipClickLoactionButton");
  intOr("mapitsroute", 1);
  // Set to 1 whatever the document holds for this key.
  Write("salepush", 1);
  Write("firststart", 0);
  return m_failedWrites == failedBefore;
}

// Writes the starting values to the store, then prints the document, as it stands, to m_path. The
// answer speaks for the document file alone; store writes that fail show in m_failedWrites.
int CSysConfigMan::ResetSysConfigMan() {
  // The "exitstatus" value is a set of bits: 88 = 64 + 16 + 8 turns on declare-show, compass and
  // key suggestion, and leaves ITS (32) and the three city flags (1, 2, 4) off. "firststart" is 1
  // here, where a migration writes 0.
  static constexpr std::pair<const char*, int> kFresh[] = {
      {"locationType", 2}, {"comNum", 1},      {"bund", 4800},    {"rotation", 0},
      {"overlook", 0},     {"cityid", 131},    {"flaxsend", 0},   {"flaxrecv", 0},
      {"flaxsave", 0},     {"flaxnowifi", 0},  {"firststart", 1}, {"appupdate", 0},
      {"comvermax", 5},    {"comvermid", 3},   {"comvermin", 0},  {"trafficopen", 0},
      {"flsopen", 1},      {"favopen", 1},     {"hotkeyopen", 0}, {"hotkeypos", 0},
      {"hotkeyclspos", 0}, {"olmapsdcard", 1}, {"albright", 0},   {"exitstatus", 88},
  };
  for (const auto& [key, value] : kFresh) {
    Write(key, value);
  }
  char version[32];
  // Gives "5.3.0", the same three numbers as the comver keys above; change them together.
  std::snprintf(version, sizeof version, "%d.%d.%d", 5, 3, 0);
  WriteText("verno", version);
  WriteText("cityname", kDefaultCityName);

  // Without a path there is no document to write, though the store has its values by now.
  if (m_path.IsEmpty()) return 0;
  if (m_doc == nullptr) m_doc = _korva_vi::cJSON_CreateObject();
  char* printed = _korva_vi::cJSON_Print(m_doc);
  if (printed == nullptr) return 0;
  const unsigned long length = std::strlen(printed);
  // Written beside the file, then moved over it: a crash leaves the old
  // document or the new one, never a part.
  const CVString temporary = m_path + ".tmp";
  CVFile file;
  int written = 0;
  if (file.Open(temporary, _korva_vi::VFILE_MODE_READWRITE | _korva_vi::VFILE_MODE_CREATE)) {
    // The close hands on what the stream still held: its failure (no room)
    // is a failed write too.
    written = file.Write(printed, length) == length ? 1 : 0;
    written = file.Close() && written ? 1 : 0;
  }
  CVMem::Deallocate(printed);
  // Reached by failed opens and writes as well, so a partial temporary file does not stay behind.
  if (!written || !CVFile::Replace(temporary, m_path)) {
    CVFile::Remove(temporary);
    return 0;
  }
  return 1;
}

// ---- keys of the legacy document

void CSysConfigMan::PutNumber(const char* key, double value) {
  // The document may not exist yet, for instance when no legacy file was found; the first value
  // set creates it.
  if (m_doc == nullptr) m_doc = _korva_vi::cJSON_CreateObject();
  SetNumber(m_doc, key, value);
}

void CSysConfigMan::PutText(const char* key, const char* text) {
  if (m_doc == nullptr) m_doc = _korva_vi::cJSON_CreateObject();
  if (m_doc == nullptr) return;
  // Adding does not replace, so the old member goes first; otherwise the key would be there twice.
  DropMember(m_doc, key);
  _korva_vi::cJSON_AddItemToObject(m_doc, key, _korva_vi::cJSON_CreateString(text));
}

bool CSysConfigMan::Number(const char* key, double& value) const {
  return NumberMember(m_doc, key, value);
}

// The store decides: when it refuses, the document stays as it was and both copies still agree.
// The other overloads keep the same order.
int CSysConfigMan::SetConfigKey(const char* key, int value) {
  if (m_target == nullptr || !m_target->SetKey(CVString(key), value)) return 0;
  PutNumber(key, value);
  return 1;
}

// The document holds numbers as doubles, which represent each 32-bit unsigned value exactly.
int CSysConfigMan::SetConfigKey(const char* key, unsigned int value) {
  if (m_target == nullptr || !m_target->SetKey(CVString(key), value)) return 0;
  PutNumber(key, value);
  return 1;
}

int CSysConfigMan::SetConfigKey(const char* key, float value) {
  if (m_target == nullptr || !m_target->SetKey(CVString(key), value)) return 0;
  PutNumber(key, value);
  return 1;
}

int CSysConfigMan::SetConfigKey(const char* key, double value) {
  if (m_target == nullptr || !m_target->SetKey(CVString(key), value)) return 0;
  PutNumber(key, value);
  return 1;
}

int CSysConfigMan::SetConfigKey(const char* key, unsigned short value) {
  if (m_target == nullptr || !m_target->SetKey(CVString(key), value)) return 0;
  PutNumber(key, value);
  return 1;
}

// The store gets the wide text and the document its narrow copy, the form GetConfigKey turns back
// into a CVString.
int CSysConfigMan::SetConfigKey(const char* key, const CVString& value) {
  if (m_target == nullptr || !m_target->SetKey(CVString(key), value)) return 0;
  PutText(key, Narrow(value).c_str());
  return 1;
}

int CSysConfigMan::GetConfigKey(const char* key, int& value) {
  double number = 0;
  if (!Number(key, number)) return 0;
  value = Truncated<int>(number);
  return 1;
}

// A negative number in the document reads as 0.
int CSysConfigMan::GetConfigKey(const char* key, unsigned int& value) {
  double number = 0;
  if (!Number(key, number)) return 0;
  value = Truncated<unsigned int>(number);
  return 1;
}

int CSysConfigMan::GetConfigKey(const char* key, float& value) {
  double number = 0;
  if (!Number(key, number)) return 0;
  value = static_cast<float>(number);
  return 1;
}

int CSysConfigMan::GetConfigKey(const char* key, double& value) {
  return Number(key, value) ? 1 : 0;
}

int CSysConfigMan::GetConfigKey(const char* key, unsigned short& value) {
  double number = 0;
  if (!Number(key, number)) return 0;
  value = Truncated<unsigned short>(number);
  return 1;
}

int CSysConfigMan::GetConfigKey(const char* key, CVString& value) {
  const char* text = TextMember(m_doc, key);
  if (text == nullptr) return 0;
  value = CVString(text);
  return 1;
}

// ---- named accessors

namespace {

// Lets the named getters answer 1 even for a missing key. Where InitOldDataForIos has a default
// for the same key the two are equal, so change them together.
template <class T>
void ValueOr(CSysConfigMan& man, const char* key, T& out, T absent) {
  if (!man.GetConfigKey(key, out)) out = absent;
}

}  // namespace

int CSysConfigMan::SetLocationType(int type) { return SetConfigKey("locationType", type); }
int CSysConfigMan::GetLocationType(int& type) {
  ValueOr(*this, "locationType", type, 2);
  return 1;
}

// `&` rather than `&&`, so the second key is written even when the first is refused; 1 needs both.
// The other setters of several keys do the same.
int CSysConfigMan::SetComStatus(int comNum, int bund) {
  return SetConfigKey("comNum", comNum) & SetConfigKey("bund", bund);
}
int CSysConfigMan::GetComStatus(int& comNum, int& bund) {
  ValueOr(*this, "comNum", comNum, 1);
  ValueOr(*this, "bund", bund, 4800);
  return 1;
}

int CSysConfigMan::SetFlaxTotal(unsigned int sent, unsigned int received) {
  return SetConfigKey("flaxsend", sent) & SetConfigKey("flaxrecv", received);
}
int CSysConfigMan::GetFlaxTotal(unsigned int& sent, unsigned int& received) {
  ValueOr(*this, "flaxsend", sent, 0u);
  ValueOr(*this, "flaxrecv", received, 0u);
  return 1;
}

int CSysConfigMan::SetSaveFlax(unsigned int saved) { return SetConfigKey("flaxsave", saved); }
int CSysConfigMan::GetSaveFlax(unsigned int& saved) {
  ValueOr(*this, "flaxsave", saved, 0u);
  return 1;
}

int CSysConfigMan::SetFlaxTotalNoWifi(unsigned int total) {
  return SetConfigKey("flaxnowifi", total);
}
int CSysConfigMan::GetFlaxTotalNoWifi(unsigned int& total) {
  ValueOr(*this, "flaxnowifi", total, 0u);
  return 1;
}

int CSysConfigMan::SetCommondVersion(int major, int middle, int minor) {
  return SetConfigKey("comvermax", major) & SetConfigKey("comvermid", middle) &
         SetConfigKey("comvermin", minor);
}
int CSysConfigMan::GetCommondVersion(int& major, int& middle, int& minor) {
  ValueOr(*this, "comvermax", major, 5);
  ValueOr(*this, "comvermid", middle, 3);
  ValueOr(*this, "comvermin", minor, 0);
  return 1;
}

int CSysConfigMan::SetRTTrafficOpen(int open) { return SetConfigKey("trafficopen", open); }
int CSysConfigMan::GetRTTrafficOpen(int& open) {
  ValueOr(*this, "trafficopen", open, 0);
  return 1;
}

int CSysConfigMan::SetFLSOpen(int open) { return SetConfigKey("flsopen", open); }
int CSysConfigMan::GetFLSOpen(int& open) {
  ValueOr(*this, "flsopen", open, 1);
  return 1;
}

int CSysConfigMan::SetFavorOpen(int open) { return SetConfigKey("favopen", open); }
int CSysConfigMan::GetFavorOpen(int& open) {
  ValueOr(*this, "favopen", open, 1);
  return 1;
}

int CSysConfigMan::SetAlBright(int bright) { return SetConfigKey("albright", bright); }
int CSysConfigMan::GetAlBright(int& bright) {
  ValueOr(*this, "albright", bright, 0);
  return 1;
}

int CSysConfigMan::SetMapCacheAutoUpdate(int on) { return SetConfigKey("cacheautoupdate", on); }
int CSysConfigMan::GetMapCacheAutoUpdate(int& on) {
  ValueOr(*this, "cacheautoupdate", on, 0);
  return 1;
}

int CSysConfigMan::SetSateLayerOpen(int open) { return SetConfigKey("satefficopen", open); }
int CSysConfigMan::GetSateLayerOpen(int& open) {
  ValueOr(*this, "satefficopen", open, 0);
  return 1;
}

int CSysConfigMan::SetHotKeyOpen(int open) { return SetConfigKey("hotkeyopen", open); }
// The first argument is ignored: the open state is set through SetHotKeyOpen.
int CSysConfigMan::SetCurHotKeyInfo(int, int position, int closePosition) {
  return SetConfigKey("hotkeypos", position) & SetConfigKey("hotkeyclspos", closePosition);
}
int CSysConfigMan::GetCurHotKeyInfo(int& open, int& position, int& closePosition) {
  ValueOr(*this, "hotkeyopen", open, 0);
  ValueOr(*this, "hotkeypos", position, 0);
  ValueOr(*this, "hotkeyclspos", closePosition, 0);
  return 1;
}

// Replaces the whole word, including the switches kept by SetBit and the low three bits of
// SetCurrentCityInfo.
int CSysConfigMan::SetExitStatus(int status) { return SetConfigKey("exitstatus", status); }
int CSysConfigMan::GetExitStatus(int& status) {
  ValueOr(*this, "exitstatus", status, 0);
  return 1;
}

// `bit` is a mask, not an index, and the other bits stay. From 88, turning on 32 gives 120 and
// turning off 16 gives 72.
int CSysConfigMan::SetBit(int bit, int on) {
  const int word = IntOr("exitstatus", 0);
  const int changed = on ? (word | bit) : (word & ~bit);
  // Already as asked: answers 1 without touching the store, even when there is no target.
  if (changed == word) return 1;
  return SetConfigKey("exitstatus", changed);
}

int CSysConfigMan::GetBit(int bit, int& on) {
  on = (IntOr("exitstatus", 0) & bit) != 0 ? 1 : 0;
  return 1;
}

int CSysConfigMan::SetKeySuggestionStatus(int on) { return SetBit(8, on); }
int CSysConfigMan::GetKeySuggestionStatus(int& on) {
  on = 1;
  return 1;
}
int CSysConfigMan::SetCompassEnable(int on) { return SetBit(16, on); }
int CSysConfigMan::GetCompassIsEnable(int& on) { return GetBit(16, on); }
int CSysConfigMan::SetITSStatus(int on) { return SetBit(32, on); }
int CSysConfigMan::GetITSStatus(int& on) { return GetBit(32, on); }
int CSysConfigMan::SetDeclareShow(int on) { return SetBit(64, on); }
int CSysConfigMan::GetDeclareShow(int& on) { return GetBit(64, on); }

int CSysConfigMan::SetCurrentCityInfo(int cityId, int flag1, int flag2, int flag4,
                                      const char* name) {
  int ok = SetConfigKey("cityid", cityId);
  // Clears the three city flags and keeps the switches from 8 upward: 88 with flag1 and flag4 set
  // becomes 93.
  int word = IntOr("exitstatus", 0) & ~7;
  if (flag1) word |= 1;
  if (flag2) word |= 2;
  if (flag4) word |= 4;
  ok &= SetConfigKey("exitstatus", word);
  // A name that does not fit into 100 bytes with its NUL is left out, the earlier one stays, and
  // the answer is not lowered for it.
  if (name != nullptr && std::strlen(name) < kCityNameBytes)
    ok &= SetConfigKey("cityname", CVString(name));
  return ok;
}

int CSysConfigMan::GetCurrentCityInfo(int& cityId, int& flag1, int& flag2, int& flag4, char* name,
                                      int nameSize) {
  cityId = IntOr("cityid", 131);
  // An id below 1 is no city: the default city is answered with its flags set, whatever the stored
  // word says. Its name takes four bytes and a NUL, hence the need for more than 4.
  if (cityId < 1) {
    cityId = 131;
    flag1 = flag2 = flag4 = 1;
    if (name != nullptr && nameSize > 4)
      std::memcpy(name, kDefaultCityName, sizeof kDefaultCityName);
    return 1;
  }
  const int word = IntOr("exitstatus", 0);
  flag1 = (word & 1) != 0 ? 1 : 0;
  flag2 = (word & 2) != 0 ? 1 : 0;
  flag4 = (word & 4) != 0 ? 1 : 0;
  const char* stored = TextMember(m_doc, "cityname");
  // The name is copied whole or not at all; when it is missing or too long the caller's buffer is
  // unchanged and the answer is still 1.
  if (name != nullptr && stored != nullptr && nameSize > 0 &&
      std::strlen(stored) < static_cast<std::size_t>(nameSize)) {
    std::memcpy(name, stored, std::strlen(stored) + 1);
  }
  return 1;
}

int CSysConfigMan::SetDataCostAlertFlag(int on) { return SetConfigKey("costalert", on); }
int CSysConfigMan::GetDataCostAlertFlag(int& on) {
  // Reading has a side effect: 1 is stored in both copies, and 1 is answered whatever was set
  // before.
  SetConfigKey("costalert", 1);
  on = 1;
  return 1;
}

int CSysConfigMan::SetClrSateCacheTime(unsigned int time) {
  return SetConfigKey("lastdelsatetime", time);
}
int CSysConfigMan::GetClrSateCacheTime(unsigned int& time) {
  ValueOr(*this, "lastdelsatetime", time, 0u);
  return 1;
}

// The centre goes into the document alone, as a nested object; the other four values go through
// SetConfigKey to both copies, multiplied by the accuracy.
int CSysConfigMan::SetMapStates(const _korva_vi::CVPoint& centre, float level, float rotation,
                                float overlook, int mapMode) {
  if (m_doc == nullptr) m_doc = _korva_vi::cJSON_CreateObject();
  if (m_doc == nullptr) return 0;
  cJSON* object = _korva_vi::cJSON_GetObjectItem(m_doc, "center");
  // A "center" of another type cannot hold members, so it is replaced by a new object, which is
  // then looked up again.
  if (object == nullptr || object->type != _korva_vi::cJSON_Object) {
    DropMember(m_doc, "center");
    _korva_vi::cJSON_AddItemToObject(m_doc, "center", _korva_vi::cJSON_CreateObject());
    object = _korva_vi::cJSON_GetObjectItem(m_doc, "center");
  }
  SetNumber(object, "x", centre.x);
  SetNumber(object, "y", centre.y);
  const int accuracy = Accuracy();
  // Multiplied in 64 bits, as 3000000 * 1000 would overflow an int; the result is then capped at
  // the int range.
  const long long mode = static_cast<long long>(mapMode) * accuracy;
  return SetConfigKey("level", level * static_cast<float>(accuracy)) &
         SetConfigKey("rotation", rotation * static_cast<float>(accuracy)) &
         SetConfigKey("overlook", overlook * static_cast<float>(accuracy)) &
         SetConfigKey("mapmode", Truncated<int>(static_cast<double>(mode)));
}

// Undoes SetMapStates' scaling, so both must see the same "floataccuracy": a level of 12.5 is kept
// as 12500 and comes back as 12.5.
int CSysConfigMan::GetMapStates(_korva_vi::CVPoint& centre, float& level, float& rotation,
                                float& overlook, int& mapMode) {
  const cJSON* object = Member(m_doc, "center");
  if (object != nullptr && object->type == _korva_vi::cJSON_Object) {
    double x = 0, y = 0;
    // A centre object with a missing coordinate gives 0 for it; the fixed point below is for a
    // document without such an object.
    centre = _korva_vi::CVPoint(NumberMember(object, "x", x) ? Truncated<int>(x) : 0,
                                NumberMember(object, "y", y) ? Truncated<int>(y) : 0);
  } else {
    centre = _korva_vi::CVPoint(11754962, 4638515);
  }
  const float accuracy = static_cast<float>(Accuracy());
  double number = 0;
  level = static_cast<float>(Number("level", number) ? number : 4000.0) / accuracy;
  rotation = static_cast<float>(Number("rotation", number) ? number : 0.0) / accuracy;
  overlook = static_cast<float>(Number("overlook", number) ? number : 0.0) / accuracy;
  // Integer division: 2000 / 1000 gives mode 2.
  mapMode = IntOr("mapmode", 0) / Accuracy();
  return 1;
}

}  // namespace _korva_framework

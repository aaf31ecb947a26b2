/*
 * Keeps the downloaded traffic cities as a list in memory, backed by a JSON array file. Init fills
 * the list; the edits find their record by id, change it in memory and then rewrite the whole file
 * through Save, so a failed save leaves memory ahead of the file. Init also notes a damaged file
 * in a flag that Save hands on when it writes.
 */
#include "engine/config/CQVDCTrafficCfg.h"

#include <cstdint>
#include <string>
#include <vector>

#include "engine/config/config_file.h"

namespace _korva_vi {

const int gBlockSizeTable[8][2] = {{16384, 16384}, {16384, 16384}, {16384, 16384}, {16384, 16384},
                                   {16384, 16384}, {16384, 16384}, {8192, 8192},   {8192, 8192}};

namespace {

constexpr char kFileName[] = "offlinetraffic.cfg";

}  // namespace

int CQVDCTrafficRecord::Init(const cJSON* object) {
  *this = CQVDCTrafficRecord();
  // Filled apart from this object, so a missing field leaves the defaults and not a half-read
  // record.
  CQVDCTrafficRecord r;
  const bool read =
      VCfgInt(object, "id", r.id) && VCfgText(object, "name", r.name) &&
      VCfgInt(object, "left", r.bounds.left) && VCfgInt(object, "top", r.bounds.top) &&
      VCfgInt(object, "right", r.bounds.right) && VCfgInt(object, "bottom", r.bounds.bottom) &&
      VCfgInt(object, "flag", r.flag) && VCfgInt(object, "fv", r.fv) &&
      VCfgInt(object, "gv", r.gv) && VCfgText(object, "md5", r.md5);
  if (!read) return 0;
  *this = r;
  return 1;
}

std::string CQVDCTrafficRecord::Text() const {
  const auto number = [](const char* key, int value) {
    return std::string(",\"") + key + "\":" + std::to_string(value);
  };
  // Writes the ten keys that Init requires; without any one of them the record would be dropped at
  // the next load.
  return "{\"id\":" + std::to_string(id) + ",\"name\":" + VCfgQuoted(name) +
         number("left", bounds.left) + number("top", bounds.top) + number("right", bounds.right) +
         number("bottom", bounds.bottom) + number("flag", flag) + number("fv", fv) +
         number("gv", gv) + ",\"md5\":" + VCfgQuoted(md5) + "}";
}

int CQVDCTrafficRecord::Query(const CVRect* rect) const {
  return rect != nullptr && VCfgOverlaps(bounds, *rect) ? 1 : 0;
}

int CQVDCTrafficRecord::Find(const CVString& text) const { return VCfgContains(name, text); }

int CQVDCTrafficCfg::Init(const CVString& offlinePackageRoot) {
  records.RemoveAll();
  m_liveDamaged = false;
  directory = offlinePackageRoot + "traffic/";
  CVCfgDocument document;
  const VCfgRead read = document.Load(directory + kFileName, false);
  // No file yet is a valid empty list.
  if (read == VCfgRead::kMissing) return 1;
  const cJSON* root = document.Root();
  if (root == nullptr || root->type != cJSON_Array) {
    // A file that parses but whose root is no array is marked as well.
    m_liveDamaged = read != VCfgRead::kDeleted;
    return 0;
  }
  for (const cJSON* item = root->child; item != nullptr; item = item->next) {
    CQVDCTrafficRecord record;
    // An element lacking a field is skipped without failing the load, so the next Save drops it
    // from the file.
    if (record.Init(item)) records.Add(record);
  }
  return 1;
}

int CQVDCTrafficCfg::Save() {
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(records.GetSize()));
  for (int i = 0; i < records.GetSize(); ++i) texts.push_back(records[i].Text());
  return VCfgWriteLiveFile(directory + kFileName, VCfgArrayText(texts), m_liveDamaged);
}

int CQVDCTrafficCfg::IndexOf(int id) const {
  for (int i = 0; i < records.GetSize(); ++i) {
    if (records[i].id == id) return i;
  }
  return -1;
}

int CQVDCTrafficCfg::Add(const CQVDCTrafficRecord& record) {
  const int count = records.GetSize();
  if (IndexOf(record.id) >= 0) return count;
  records.InsertAt(0, record);
  // The record stays listed when the save fails: with 3 records before, the answer is then 3
  // although 4 are held.
  return count + (Save() ? 1 : 0);
}

int CQVDCTrafficCfg::UpdateFlag(int flag, int id, int save) {
  const int i = IndexOf(id);
  if (i < 0) return 0;
  records[i].flag = flag;
  return save ? Save() : 1;
}

int CQVDCTrafficCfg::UpdateMD5(const CVString& md5, int id, int save) {
  const int i = IndexOf(id);
  if (i < 0) return 0;
  records[i].md5 = md5;
  return save ? Save() : 1;
}

int CQVDCTrafficCfg::Update(const CQVDCTrafficRecord& record) {
  const int i = IndexOf(record.id);
  if (i < 0) return 0;
  records[i] = record;
  return Save();
}

CQVDCTrafficRecord* CQVDCTrafficCfg::GetAt(int id) {
  const int i = IndexOf(id);
  // Points into the array: adding, removing or a reorder by GetCityId can leave it on another
  // record or on none.
  return i >= 0 ? &records[i] : nullptr;
}

int CQVDCTrafficCfg::RemoveAt(int id) {
  const int i = IndexOf(id);
  if (i >= 0) records.RemoveAt(i);
  return Save();
}

int CQVDCTrafficCfg::RemoveAll() {
  records.RemoveAll();
  return Save();
}

// An unknown id also answers 0, just like a stored flag of 0.
int CQVDCTrafficCfg::GetOfflineFileFlag(int id) {
  const int i = IndexOf(id);
  return i >= 0 ? records[i].flag : 0;
}

CVString CQVDCTrafficCfg::GetDownloadMD5(int id) {
  const int i = IndexOf(id);
  return i >= 0 ? records[i].md5 : CVString();
}

int CQVDCTrafficCfg::GetCityId(int level, int column, int row) {
  if (level < 6 || level > 20) return -1;
  if (level <= 9) return 0;
  // Level 12 takes row 2, 16384 units; level 19 is clamped to 17 and takes row 7, 8192 units.
  const int* size = gBlockSizeTable[(level < 17 ? level : 17) - 10];
  // 64 bits: a column times 16384 leaves the range of int.
  const std::int64_t left = static_cast<std::int64_t>(column) * size[0];
  // Column 3 at level 10 spans 49152 to 65536. Widening before adding 1 keeps the largest int
  // column from overflowing.
  const std::int64_t right = (static_cast<std::int64_t>(column) + 1) * size[0];
  const std::int64_t bottom = static_cast<std::int64_t>(row) * size[1];
  const std::int64_t top = (static_cast<std::int64_t>(row) + 1) * size[1];
  for (int i = 0; i < records.GetSize(); ++i) {
    const CQVDCTrafficRecord& r = records[i];
    // Strict comparisons: a city that only touches the block's edge does not match. Id 0 is passed
    // over, as 0 is the answer for levels 6 to 9.
    if (r.id == 0 || !(r.bounds.right > left && r.bounds.left < right && r.bounds.top > bottom &&
                       r.bounds.bottom < top))
      continue;
    // The id and the copy are taken before the move, because RemoveAt shifts the array under r.
    // Where several cities meet a block the first listed wins, so this reordering can change later
    // answers.
    const int id = r.id;
    if (i > 0) {
      CQVDCTrafficRecord found = r;
      records.RemoveAt(i);
      records.InsertAt(0, found);
    }
    return id;
  }
  return -1;
}

}  // namespace _korva_vi

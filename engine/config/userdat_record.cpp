/*
 * Converts one offline record between its JSON text and a two-half structure, and derives from it
 * the update flags, the progress percent, the download missions and the files to delete. Tables
 * pairing a JSON key with a member pointer drive both directions: Init walks the read tables and
 * Format the written ones. GetMission, GetMissionS, Remove and RemoveTempFile go ahead only once
 * QVDCIsPackageName has accepted the local package name; the free removal functions leave that
 * test to their caller. Deletions work through a CVExtractGuard opened on the offline folder,
 * while the city folder beside it gets a guard of its own.
 */
#include "engine/config/userdat_record.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/base/CVCMMap.h"
#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDBUrl.h"
#include "engine/config/config_file.h"
#include "engine/config/qvdc_util.h"
#include "engine/system/CVExtractGuard.h"

namespace _korva_vi {

namespace {

// ---- Members of a half -------------------------------------------------------

enum class Need { kRequired, kOptional };

// Ties a JSON key to the member it fills. The member pointer is applied to whichever half is
// passed in, so one loop serves both halves. Only ReadInts looks at `need`; WriteInts ignores it.
struct IntKey {
  const char* key;
  int CQVDCUserdatElement::*field;
  Need need;
};
// Has no `need`, because ReadTexts treats each text as required.
struct TextKey {
  const char* key;
  CVString CQVDCUserdatElement::*field;
};

using E = CQVDCUserdatElement;
constexpr Need R = Need::kRequired;
constexpr Need O = Need::kOptional;

// Read in this order; "lcurv" and "lgdir" are read apart.
constexpr IntKey kLocalHead[] = {{"li", &E::cityId, R},
                                 {"lcontrol", &E::control, O},
                                 {"lforce", &E::force, O},
                                 {"lnote", &E::note, O}};
// Init and Format share the text tables, so a text added here is at once written and demanded on
// reading: files saved without it would then be refused.
constexpr TextKey kLocalTexts[] = {{"ln", &E::name}, {"lp", &E::packageName}, {"lh", &E::hText}};
// Numbers have separate read and written tables. A new one must be entered in both to survive a
// save and a load, and as kOptional if records saved without it are still to load.
constexpr IntKey kLocalBody[] = {{"ll", &E::level, R},
                                 {"lx", &E::x, R},
                                 {"ly", &E::y, R},
                                 {"lv", &E::version, R},
                                 {"ls", &E::size, R},
                                 {"lpatchs", &E::toFetch, O},
                                 {"lcurs", &E::fetched, O},
                                 {"lr", &E::percent, R},
                                 {"lu", &E::updateFlag, O},
                                 {"ld", &E::state, O},
                                 {"ldt", &E::dataType, O},
                                 {"lgv", &E::zipVersion, O},
                                 {"lgs", &E::zipSize, O},
                                 {"lsv", &E::searchVersion, O},
                                 {"lss", &E::searchSize, O},
                                 {"lspatchs", &E::searchToFetch, O},
                                 {"lscurs", &E::searchFetched, O},
                                 {"lsu", &E::searchUpdateFlag, O}};
constexpr IntKey kServerHead[] = {{"si", &E::cityId, R},
                                  {"scontrol", &E::control, O},
                                  {"sforce", &E::force, O},
                                  {"snote", &E::note, O}};
constexpr TextKey kServerTexts[] = {{"sn", &E::name}, {"sp", &E::packageName}, {"sh", &E::hText}};
// "su" and "sd" are required here, although their local counterparts "lu" and "ld" are optional.
constexpr IntKey kServerBody[] = {
    {"sl", &E::level, R},          {"sx", &E::x, R},           {"sy", &E::y, R},
    {"sv", &E::version, R},        {"ss", &E::size, R},        {"spatchs", &E::toFetch, O},
    {"sr", &E::percent, R},        {"su", &E::updateFlag, R},  {"sd", &E::state, R},
    {"sdt", &E::dataType, O},      {"sgv", &E::zipVersion, O}, {"sgs", &E::zipSize, O},
    {"ssv", &E::searchVersion, O}, {"sss", &E::searchSize, O}, {"sspatchs", &E::searchToFetch, O}};

// Written in this order, after the texts of each half.
constexpr IntKey kLocalWritten[] = {{"li", &E::cityId, R},
                                    {"lcontrol", &E::control, R},
                                    {"lforce", &E::force, R},
                                    {"lnote", &E::note, R},
                                    {"lpatchs", &E::toFetch, R},
                                    {"lspatchs", &E::searchToFetch, R},
                                    {"ll", &E::level, R},
                                    {"lx", &E::x, R},
                                    {"ly", &E::y, R},
                                    {"lv", &E::version, R},
                                    {"lcurv", &E::targetVersion, R},
                                    {"ls", &E::size, R},
                                    {"ldt", &E::dataType, R},
                                    {"lgv", &E::zipVersion, R},
                                    {"lgs", &E::zipSize, R},
                                    {"lr", &E::percent, R},
                                    {"lu", &E::updateFlag, R},
                                    {"ld", &E::state, R},
                                    {"lcurs", &E::fetched, R},
                                    {"lsv", &E::searchVersion, R},
                                    {"lss", &E::searchSize, R},
                                    {"lscurs", &E::searchFetched, R},
                                    {"lsu", &E::searchUpdateFlag, R}};
// "scurs", "sscurs" and "ssu" have no entry in the server read tables, so those three members keep
// their defaults when a record is loaded into a fresh object. targetVersion is not written for
// this half.
constexpr IntKey kServerWritten[] = {{"si", &E::cityId, R},
                                     {"scontrol", &E::control, R},
                                     {"sforce", &E::force, R},
                                     {"snote", &E::note, R},
                                     {"spatchs", &E::toFetch, R},
                                     {"sspatchs", &E::searchToFetch, R},
                                     {"sl", &E::level, R},
                                     {"sx", &E::x, R},
                                     {"sy", &E::y, R},
                                     {"sv", &E::version, R},
                                     {"ss", &E::size, R},
                                     {"sdt", &E::dataType, R},
                                     {"sgv", &E::zipVersion, R},
                                     {"sgs", &E::zipSize, R},
                                     {"sr", &E::percent, R},
                                     {"su", &E::updateFlag, R},
                                     {"sd", &E::state, R},
                                     {"scurs", &E::fetched, R},
                                     {"ssv", &E::searchVersion, R},
                                     {"sss", &E::searchSize, R},
                                     {"sscurs", &E::searchFetched, R},
                                     {"ssu", &E::searchUpdateFlag, R}};

// Stops at the first required key that cannot be read; members filled before it keep their new
// values. A failed optional key does not end the loop.
template <std::size_t N>
bool ReadInts(const cJSON* object, E& element, const IntKey (&keys)[N]) {
  for (const IntKey& k : keys) {
    if (!VCfgInt(object, k.key, element.*k.field) && k.need == Need::kRequired) return false;
  }
  return true;
}

template <std::size_t N>
bool ReadTexts(const cJSON* object, E& element, const TextKey (&keys)[N]) {
  for (const TextKey& k : keys) {
    if (!VCfgText(object, k.key, element.*k.field)) return false;
  }
  return true;
}

// The longest keys in the tables have 8 characters and a long long takes at most 20, so with
// quotes, colon and terminator 32 bytes are enough. A key too long for the buffer would be cut off
// by snprintf and break the JSON.
void AppendInt(std::string& out, const char* key, long long value) {
  char text[64];
  std::snprintf(text, sizeof text, "\"%s\":%lld", key, value);
  out += text;
}

// Leaves a comma after the last number too, so the caller must append another member directly
// behind it; closing the object here would give invalid JSON.
template <std::size_t N>
void WriteInts(std::string& out, const E& element, const IntKey (&keys)[N]) {
  for (const IntKey& k : keys) {
    AppendInt(out, k.key, element.*k.field);
    out += ',';
  }
}

// Unlike WriteInts, puts commas only between the members, so the caller adds the one that follows.
template <std::size_t N>
void WriteTexts(std::string& out, const E& element, const TextKey (&keys)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += keys[i].key;
    out += "\":";
    out += VCfgQuoted(element.*keys[i].field);
  }
}

// Percent of part / whole, single precision, truncated toward zero, at most
// 100; 0 when there is nothing to divide by.
int Percent(float part, float whole) {
  if (whole == 0.0f) return 0;
  const float value = part / whole * 100.0f;
  // Converting a float outside the range of int is undefined, so such values are settled before
  // the cast. The negated test also catches NaN, which gives 0.
  if (!(value > -2147483648.0f && value < 2147483648.0f)) return value > 0 ? 100 : 0;
  const int percent = static_cast<int>(value);
  return percent > 100 ? 100 : percent;
}

// Deletes everything but the folders that lies directly in `relative`
// (UTF-8, ending in "/") below the folder `root`. The folder is reached from
// `root` one component at a time without following a link, so one swapped
// in on the way leads nowhere else.
void EmptyFolderBelow(const CVString& root, const std::string& relative) {
  CVExtractGuard guard;
  const std::string top = CVCMMap::ToUtf8(root);
  // The root is opened without O_NOFOLLOW, so a link at that path is followed; O_DIRECTORY makes
  // the open fail for anything but a folder. When the root is not adopted, nothing is deleted.
  if (top.empty() || !guard.AdoptRoot(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
    return;
  }
  guard.EmptyFolder(relative);
}

// An empty folder stays empty; adding the slash would turn it into "/", the root of the file
// system.
CVString WithSlash(const CVString& folder) {
  if (folder.IsEmpty() || folder.GetAt(folder.GetLength() - 1) == '/') return folder;
  return folder + "/";
}

// The folder holding `folder` (which ends in "/"), when `folder` is itself the
// package folder "vmp"; empty otherwise, so nothing beside an unexpected folder
// is touched.
CVString ParentOfPackageFolder(const CVString& folder) {
  // Dropping the final slash lets ReverseFind locate the one before the last component.
  // "/data/x/vmp/" becomes "/data/x/vmp", the slash is found at 7, the rest is "vmp", and the
  // result is "/data/x/". A bare "vmp/" has no slash left and gives an empty string.
  const CVString bare = folder.Left(folder.GetLength() - 1);
  const int slash = bare.ReverseFind('/');
  if (slash < 0 || bare.Mid(slash + 1).Compare("vmp") != 0) return CVString();
  return bare.Left(slash + 1);
}

// Returns the absolute path with links and ".." resolved, or an empty string when it cannot be
// resolved, for example because the path does not exist. With a null buffer realpath allocates the
// result, so it is copied and then freed here.
std::string RealPath(const CVString& path) {
  const std::string narrow = CVCMMap::ToUtf8(path);
  char* resolved = realpath(narrow.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Where `inner` resolves to strictly inside the folder `outer`: the path
// below `outer` (ending in "/"), or empty when it lies elsewhere.
std::string PathUnder(const CVString& inner, const CVString& outer) {
  const std::string a = RealPath(inner);
  std::string b = RealPath(outer);
  if (a.empty() || b.empty()) return {};
  // The slash makes the comparison end at a component boundary: without it "/d/vmp2" would count
  // as lying inside "/d/vmp".
  if (b.back() != '/') b += '/';
  // The length test also rules out the folder itself, since "/d/vmp" is shorter than "/d/vmp/".
  // For "/d/vmp/x/y" the result is "x/y/".
  if (a.size() <= b.size() || a.compare(0, b.size(), b) != 0) return {};
  return a.substr(b.size()) + "/";
}

}  // namespace

bool QVDCIsUserdatFormat(int format) {
  return format == kQVDCUserdatFormatOld || format == kQVDCUserdatFormat;
}

// Looks at the local package name alone, as the file names are built from that one and not from
// the server half.
bool QVDCUserdatHasFiles(const CQVDCUserdatRecord& record, int format) {
  return QVDCIsPackageName(record.local.packageName) && QVDCIsUserdatFormat(format);
}

// Does not test the package name, so the caller must have done so, as Remove and RemoveTempFile
// do. With an empty prefix and the package "abc_1" the first file is "abc_1.zip_seg". A finished
// ".zip" counts as pending and goes too.
void QVDCUserdatRemoveTempFiles(const CQVDCUserdatRecord& record, CVExtractGuard& vmp,
                                const std::string& prefix) {
  const std::string stem = prefix + CVCMMap::ToUtf8(record.local.packageName);
  for (const char* suffix : {".zip_seg", ".zip_svc", ".zip", ".dat_seg", ".dat_svc"}) {
    vmp.RemoveFile(stem + suffix);
  }
}

// Has the same precondition on the package name. `vmp` must already be open on `directory`: the
// files are removed through the guard, while the path serves to find the neighbouring city folder
// and to place the unpack directory.
void QVDCUserdatRemoveFiles(const CQVDCUserdatRecord& record, CVExtractGuard& vmp,
                            const std::string& prefix, const CVString& directory) {
  QVDCUserdatRemoveTempFiles(record, vmp, prefix);
  vmp.RemoveFile(prefix + CVCMMap::ToUtf8(record.local.packageName) + ".dat");
  // The city's unpacked folder lies in "offline/" beside the package folder;
  // the parent is cut at the package folder's own name, since any folder above
  // it may be called anything, "vmp" included. That parent is configured:
  // its path is followed.
  const CVString parent = ParentOfPackageFolder(WithSlash(directory));
  if (!parent.IsEmpty()) {
    EmptyFolderBelow(parent, "offline/" + VCfgNarrow(QVDCDecimal(record.local.cityId)) + "/");
  }
  // Only a folder inside the package folder, and only reached from there.
  if (!record.local.unpackDirectory.IsEmpty()) {
    // The unpack directory is read from the record's "lgdir" and may name any path. Both paths are
    // resolved before they are compared, and only the part below the package folder is handed to
    // the guard. A folder that no longer exists resolves to nothing and is skipped.
    const std::string below = PathUnder(record.local.unpackDirectory, directory);
    if (!below.empty()) vmp.EmptyFolder(below);
  }
}

// Since '/' and '.' are outside the accepted set, a name can neither add a path component nor form
// "..", and the extensions appended later stay the only ones.
bool QVDCIsPackageName(const CVString& name) {
  const int length = name.GetLength();
  if (length < 1 || length > 64) return false;
  for (int i = 0; i < length; ++i) {
    const unsigned short c = name.GetAt(i);
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// ---- Element -------------------------------------------------------------------

void CQVDCUserdatElement::UpdateRation(const CQVDBMission& mission, int total) {
  const int received = mission.offset;
  // In zip form the percent covers this one download, without the search package: 50 of 200 bytes
  // give 25.
  if (dataType == 1) {
    zipSize = total;
    toFetch = total;
    fetched = received;
    percent = Percent(static_cast<float>(received), static_cast<float>(total));
    return;
  }
  if (mission.type == QVDB_MISSION_OFFLINE_MAP) {
    // Equal toFetch and size mean the whole package is being fetched, not a part of it, so the
    // announced total replaces the stored size. With both at 1000 and a total of 800, both become
    // 800.
    if (toFetch == size && size != total) {
      size = total;
      if (toFetch > total) toFetch = total;
    }
    // With no search bytes to fetch, the whole search package counts as present; otherwise only
    // what has arrived of it does.
    const int searched = searchToFetch != 0 ? searchFetched : searchSize;
    // size - toFetch is the share of the map that needs no download. With size 1000, toFetch 200,
    // 100 bytes received and a search package of 200 already there, this is 1100 / 1200, so 91.
    // Each term is converted before the sum, which keeps large sizes from overflowing int.
    percent = Percent(static_cast<float>(searched) + static_cast<float>(received) +
                          static_cast<float>(size) - static_cast<float>(toFetch),
                      static_cast<float>(size) + static_cast<float>(searchSize));
    fetched = received;
    toFetch = total;
  } else if (mission.type == QVDB_MISSION_OFFLINE_SEARCH) {
    searchToFetch = total;
    searchSize = total;
    searchFetched = received;
    // The map package counts as complete here: size 300, a search total of 100 and 50 bytes
    // received give 350 / 400, so 87.
    percent = Percent(static_cast<float>(received) + static_cast<float>(size),
                      static_cast<float>(size) + static_cast<float>(total));
  }
}

// ---- Record --------------------------------------------------------------------

int CQVDCUserdatRecord::Init(const cJSON* object) {
  if (object == nullptr || object->type != cJSON_Object) return 0;
  // Values go straight into the members, so after a return of 0 the caller should discard the
  // record.
  if (!ReadInts(object, local, kLocalHead) || !ReadTexts(object, local, kLocalTexts) ||
      !ReadInts(object, local, kLocalBody)) {
    return 0;
  }
  // Without "lcurv", the "lv" of an unfinished record is taken as the version being fetched, with
  // nothing installed yet. Version 12 at 40 percent becomes targetVersion 12 and version 0, and
  // GetMission then asks for the step from 0 to 12. At 100 percent version stays as the installed
  // one. This needs percent, so it must follow kLocalBody.
  if (!VCfgInt(object, "lcurv", local.targetVersion)) {
    if (local.percent == 100) {
      local.targetVersion = 0;
    } else {
      local.targetVersion = local.version;
      local.version = 0;
    }
  }
  // The result is ignored because Format leaves "lgdir" out when the directory is empty.
  VCfgText(object, "lgdir", local.unpackDirectory);
  if (!ReadInts(object, server, kServerHead) || !ReadTexts(object, server, kServerTexts) ||
      !ReadInts(object, server, kServerBody)) {
    return 0;
  }
  if (!VCfgInt(object, "bl", bounds.left) || !VCfgInt(object, "bt", bounds.top) ||
      !VCfgInt(object, "br", bounds.right) || !VCfgInt(object, "bb", bounds.bottom)) {
    return 0;
  }
  // A record without "fm" counts as the old format, not as the member's default of 3000.
  if (!VCfgInt(object, "fm", format)) format = kQVDCUserdatFormatOld;
  VCfgInt(object, "sfm", serverFormat);
  return 1;
}

// The commas written here depend on the helpers: one is added after WriteTexts and AppendInt, but
// none after WriteInts, which leaves its own.
int CQVDCUserdatRecord::Format(std::string& out) const {
  // `out` may already hold earlier text, so the length returned is measured from here.
  const std::size_t before = out.size();
  out += '{';
  AppendInt(out, "fm", format);
  out += ',';
  AppendInt(out, "sfm", serverFormat);
  out += ',';
  WriteTexts(out, local, kLocalTexts);
  if (!local.unpackDirectory.IsEmpty()) {
    out += ",\"lgdir\":";
    out += VCfgQuoted(local.unpackDirectory);
  }
  out += ',';
  WriteInts(out, local, kLocalWritten);
  WriteTexts(out, server, kServerTexts);
  out += ',';
  WriteInts(out, server, kServerWritten);
  AppendInt(out, "bl", bounds.left);
  out += ',';
  AppendInt(out, "bt", bounds.top);
  out += ',';
  AppendInt(out, "br", bounds.right);
  out += ',';
  AppendInt(out, "bb", bounds.bottom);
  out += " }";
  return static_cast<int>(out.size() - before);
}

// Leaves the record unchanged for another format. Versions are compared for difference, not order:
// local 5 against server 3 also sets the flag.
int CQVDCUserdatRecord::Update() {
  if (!QVDCIsUserdatFormat(format)) return 0;
  if (local.state == QVDC_USERDAT_INSTALLED) local.percent = 100;
  local.updateFlag = local.version != server.version ? 1 : 0;
  local.searchUpdateFlag = local.searchVersion != server.searchVersion ? 1 : 0;
  return 1;
}

// Tests the `fmt` passed in, not the record's own format. `mission` is written only after the URL
// has been built, so a return of 0 leaves it as it was; on success just type, url and name are
// set.
int CQVDCUserdatRecord::GetMission(CQVDBMission& mission, int fmt, int describe) const {
  if (!QVDCIsUserdatFormat(fmt) || describe != 1 || !QVDCIsPackageName(local.packageName)) return 0;
  const bool zip = local.dataType == 1;
  // The zip form goes from the local to the server zip version. The other form stays within the
  // local half, from version to targetVersion, so a newer server version changes nothing until it
  // is copied there.
  const int from = zip ? local.zipVersion : local.version;
  const int to = zip ? server.zipVersion : local.targetVersion;
  CQVDBUrl builder;
  CVString url;
  if (!builder.GetMapOffPackage(url, QVDCDecimal(local.cityId), QVDCDecimal(from), QVDCDecimal(to),
                                local.dataType)) {
    return 0;
  }
  mission.type = QVDB_MISSION_OFFLINE_MAP;
  mission.url = url;
  mission.name = local.packageName;
  return 1;
}

// The search package is requested by the server's version alone, with no starting version, and
// `mission` is again filled only once the URL exists.
int CQVDCUserdatRecord::GetMissionS(CQVDBMission& mission) const {
  if (local.dataType == 1 || !QVDCIsPackageName(local.packageName)) return 0;
  CQVDBUrl builder;
  CVString url;
  if (!builder.GetMapOffPackageS(url, QVDCDecimal(local.cityId),
                                 QVDCDecimal(server.searchVersion))) {
    return 0;
  }
  mission.type = QVDB_MISSION_OFFLINE_SEARCH;
  mission.url = url;
  mission.name = local.packageName;
  return 1;
}

// The order of the tests decides the result: an empty directory or an unusable name gives 0 even
// for an unknown format, which by itself gives 1.
int CQVDCUserdatRecord::Remove(const CVString& directory, int fmt) const {
  if (directory.IsEmpty() || !QVDCIsPackageName(local.packageName)) return 0;
  if (!QVDCIsUserdatFormat(fmt)) return 1;
  CVExtractGuard vmp;
  if (!VCfgOpenOwnFolder(vmp, WithSlash(directory), "city files not removed")) return 0;
  // The empty prefix means that the file names begin directly with the package name. What the
  // single deletions achieve is not reported, so 1 means they were attempted.
  QVDCUserdatRemoveFiles(*this, vmp, std::string(), directory);
  return 1;
}

// Passes the same tests in the same order as Remove, but leaves the city folder and the unpack
// directory alone along with the ".dat".
int CQVDCUserdatRecord::RemoveTempFile(const CVString& directory, int fmt) const {
  if (directory.IsEmpty() || !QVDCIsPackageName(local.packageName)) return 0;
  if (!QVDCIsUserdatFormat(fmt)) return 1;
  CVExtractGuard vmp;
  if (!VCfgOpenOwnFolder(vmp, WithSlash(directory), "city files not removed")) return 0;
  QVDCUserdatRemoveTempFiles(*this, vmp, std::string());
  return 1;
}

}  // namespace _korva_vi

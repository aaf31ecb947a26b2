#include "engine/config/CQVDCUserdat.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/base/lock_ranks.h"
#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDBUrl.h"
#include "engine/config/CQVDCDirectory.h"
#include "engine/config/config_file.h"
#include "engine/config/package_digest.h"
#include "engine/config/qvdc_util.h"
#include "engine/model/nanopb_map.h"
#include "engine/system/CVExtractGuard.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVLog.h"

namespace _korva_vi {

namespace {

constexpr const char* kFileName = "DVUserdat.cfg";
constexpr std::uint32_t kPackageHead = 256;   // bytes of a package the rebuild reads
constexpr std::uint32_t kMapHeadRead = 60;    // bytes of the map head it needs
constexpr std::uint32_t kPackageDigest = 32;  // the stored digest in front

// ---- Members of a half -------------------------------------------------------

enum class Need { kRequired, kOptional };

struct IntKey {
  const char* key;
  int CQVDCUserdatElement::*field;
  Need need;
};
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
constexpr TextKey kLocalTexts[] = {{"ln", &E::name}, {"lp", &E::packageName}, {"lh", &E::hText}};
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

void AppendInt(std::string& out, const char* key, long long value) {
  char text[64];
  std::snprintf(text, sizeof text, "\"%s\":%lld", key, value);
  out += text;
}

template <std::size_t N>
void WriteInts(std::string& out, const E& element, const IntKey (&keys)[N]) {
  for (const IntKey& k : keys) {
    AppendInt(out, k.key, element.*k.field);
    out += ',';
  }
}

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

bool KnownFormat(int format) {
  return format == kQVDCUserdatFormatOld || format == kQVDCUserdatFormat;
}

// Percent of part / whole, single precision, truncated toward zero, at most
// 100; 0 when there is nothing to divide by.
int Percent(float part, float whole) {
  if (whole == 0.0f) return 0;
  const float value = part / whole * 100.0f;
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
  if (top.empty() || !guard.AdoptRoot(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
    return;
  }
  guard.EmptyFolder(relative);
}

CVString WithSlash(const CVString& folder) {
  if (folder.IsEmpty() || folder.GetAt(folder.GetLength() - 1) == '/') return folder;
  return folder + "/";
}

// The folder holding `folder` (which ends in "/"), when `folder` is itself the
// package folder "vmp"; empty otherwise, so nothing beside an unexpected folder
// is touched.
CVString ParentOfPackageFolder(const CVString& folder) {
  const CVString bare = folder.Left(folder.GetLength() - 1);
  const int slash = bare.ReverseFind('/');
  if (slash < 0 || bare.Mid(slash + 1).Compare("vmp") != 0) return CVString();
  return bare.Left(slash + 1);
}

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
  if (b.back() != '/') b += '/';
  if (a.size() <= b.size() || a.compare(0, b.size(), b) != 0) return {};
  return a.substr(b.size()) + "/";
}

// The record the rebuild makes of the package file `name` in the offline
// directory `vmp`, or false.
bool ReadPackage(CVExtractGuard& vmp, const std::string& name, CQVDCDirectory& cities,
                 CQVDCUserdatRecord& record) {
  const int fd = vmp.OpenFile(name);
  if (fd < 0) return false;
  CVFile file;
  const bool opened = file.OpenDescriptor(fd, VFILE_MODE_READ) == 1;
  ::close(fd);
  if (!opened) return false;
  const std::uint32_t length = file.GetLength();
  unsigned char head[kPackageHead];
  if (length < kPackageHead || file.Read(head, kPackageHead) != kPackageHead) return false;

  const std::uint32_t n = QVDCLe32(head + 32);
  if (n > kPackageHead - 36) return false;
  pb_dezadu_vectordata_PackageHeader header;
  std::memset(static_cast<void*>(&header), 0, sizeof header);
  const bool decoded =
      n > 0 && nanopb_decode_vmap_package_header(head + 36, static_cast<int>(n), &header);
  std::int64_t mapOffset = -1;
  if (decoded) {
    const auto* entries = PBListOf<pb_dezadu_vectordata_SubDataIndex>(header.sub_data);
    if (entries != nullptr && entries->GetSize() > 0) {
      mapOffset = 0;
      for (int i = 0; i < entries->GetSize(); ++i) {
        if ((*entries)[i].kind == 0) mapOffset = (*entries)[i].offset;
      }
    }
  }
  nanopb_release_vmap_package_header(&header);
  if (mapOffset < 0) return false;
  const std::int64_t base = 36 + std::int64_t{n} + mapOffset;
  if (base + kMapHeadRead > kPackageHead) return false;
  const unsigned char* map = head + base;

  const int format = static_cast<int>(QVDCLe32(map + 4));
  if (!KnownFormat(format)) return false;

  std::string digest;
  if (!QVDCSampledDigest(file, length, kPackageDigest, digest) || digest.size() != 32 ||
      std::memcmp(digest.data(), head, 32) != 0) {
    return false;
  }

  const CQVDCDirectoryRecord* city = cities.GetAt(static_cast<int>(QVDCLe32(map)));
  if (city == nullptr) return false;
  CQVDCUserdatElement& e = record.local;
  e.cityId = city->id;
  e.name = city->name;
  e.packageName = city->pinyin;
  e.hText = city->alias;
  e.level = city->level;
  e.x = city->centerX;
  e.y = city->centerY;
  e.version = static_cast<int>(QVDCLe32(map + 8));
  e.size = static_cast<int>(length);
  e.percent = 100;
  e.state = QVDC_USERDAT_INSTALLED;
  e.updateFlag = 0;
  record.format = format;
  record.bounds.left = static_cast<int>(QVDCLe32(map + 44));
  record.bounds.bottom = static_cast<int>(QVDCLe32(map + 48));
  record.bounds.right = static_cast<int>(QVDCLe32(map + 52));
  record.bounds.top = static_cast<int>(QVDCLe32(map + 56));
  record.server = record.local;
  return true;
}

// Whether `record` names files that may be touched, for format `format`.
bool HasFiles(const CQVDCUserdatRecord& record, int format) {
  return QVDCIsPackageName(record.local.packageName) && KnownFormat(format);
}

// Deletes the partial and pending files of `record` in the offline
// directory `vmp`, whose names there start with `prefix`.
void RemoveTempFiles(const CQVDCUserdatRecord& record, CVExtractGuard& vmp,
                     const std::string& prefix) {
  const std::string stem = prefix + CVCMMap::ToUtf8(record.local.packageName);
  for (const char* suffix : {".zip_seg", ".zip_svc", ".zip", ".dat_seg", ".dat_svc"}) {
    vmp.RemoveFile(stem + suffix);
  }
}

// Deletes every file of `record`: in the offline directory `vmp` (at
// `directory`; names there start with `prefix`), and in its city folder
// beside it.
void RemoveFiles(const CQVDCUserdatRecord& record, CVExtractGuard& vmp, const std::string& prefix,
                 const CVString& directory) {
  RemoveTempFiles(record, vmp, prefix);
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
    const std::string below = PathUnder(record.local.unpackDirectory, directory);
    if (!below.empty()) vmp.EmptyFolder(below);
  }
}

constexpr const char* kLockName = "DVUserdat.lock";
constexpr std::chrono::milliseconds kLockWait{10000};
std::atomic<std::int64_t> g_lockWaitMs{0};
// No records file is this large: one that is was not written by the engine.
constexpr std::uint64_t kLargestRecordsFile = 64ull << 20;

std::string ErrorText(int error) { return std::strerror(error); }

void Say(const std::string& line) {
  CVLog::Log(CVCMMap::Utf8ToUnicode(line.c_str(), static_cast<unsigned>(line.size())));
}

// What reading the records file came to.
enum class Read {
  kMissing,     // nothing at its name (or no plain file there): no records yet
  kEmpty,       // 0 or 1 byte: deleted
  kUnreadable,  // there, but it could not be read (`error`): nothing may be written over it
  kDamaged,     // read, and it does not parse (or is larger than any records file)
  kParsed,
};

// Reads the records file `name` of the open folder `folder` whole into
// `document`; `identity` is the file read.
Read ReadRecordsFile(CVExtractGuard& folder, const std::string& name, CVCfgDocument& document,
                     CVFileIdentity& identity, int& error) {
  const CVDescriptor dir(folder.OpenFolder("", false));
  if (!dir) {
    error = errno;
    return Read::kUnreadable;
  }
  struct stat st {};
  const CVDescriptor fd(CVFile::OpenPlainAt(dir.get(), name.c_str(), false, st));
  if (!fd) {
    struct stat named {};
    if (::fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return Read::kMissing;
      error = errno;
      return Read::kUnreadable;
    }
    // A link, a pipe or a folder at the name holds no records.
    if (!S_ISREG(named.st_mode)) return Read::kMissing;
    error = errno != 0 ? errno : EIO;
    return Read::kUnreadable;
  }
  identity = CVFileIdentity::Of(st);
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size < 2) return Read::kEmpty;
  if (size > kLargestRecordsFile) return Read::kDamaged;
  std::string text;
  if (!CVFile::ReadText(fd.get(), size, text)) {
    error = errno != 0 ? errno : EIO;
    return Read::kUnreadable;
  }
  return document.Parse(text.data(), static_cast<unsigned>(size), false) == VCfgRead::kParsed &&
                 document.Root() != nullptr && document.Root()->type == cJSON_Array
             ? Read::kParsed
             : Read::kDamaged;
}

// Why the data folder `directory` could not be had, for a line.
std::string HeldElsewhere(const CVString& directory) {
  return "another process holds " + CVCMMap::ToUtf8(directory) + " for longer than " +
         std::to_string(CQVDCUserdat::LockWait().count()) + " ms";
}

std::string TextOf(const CQVDCUserdatRecord& record) {
  std::string text;
  record.Format(text);
  return text;
}

}  // namespace

// The list's files are `directory` + a name (see VCfgFolderOf): `prefix`
// goes before every name in `folder`, and is empty in the layout the engine
// makes.
struct CQVDCUserdat::Offline {
  CVExtractGuard folder;
  std::string prefix;
  std::string Name(const std::string& name) const { return prefix + name; }
};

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
  if (dataType == 1) {
    zipSize = total;
    toFetch = total;
    fetched = received;
    percent = Percent(static_cast<float>(received), static_cast<float>(total));
    return;
  }
  if (mission.type == QVDB_MISSION_OFFLINE_MAP) {
    if (toFetch == size && size != total) {
      size = total;
      if (toFetch > total) toFetch = total;
    }
    const int searched = searchToFetch != 0 ? searchFetched : searchSize;
    percent = Percent(static_cast<float>(searched) + static_cast<float>(received) +
                          static_cast<float>(size) - static_cast<float>(toFetch),
                      static_cast<float>(size) + static_cast<float>(searchSize));
    fetched = received;
    toFetch = total;
  } else if (mission.type == QVDB_MISSION_OFFLINE_SEARCH) {
    searchToFetch = total;
    searchSize = total;
    searchFetched = received;
    percent = Percent(static_cast<float>(received) + static_cast<float>(size),
                      static_cast<float>(size) + static_cast<float>(total));
  }
}

// ---- Record --------------------------------------------------------------------

int CQVDCUserdatRecord::Init(const cJSON* object) {
  if (object == nullptr || object->type != cJSON_Object) return 0;
  if (!ReadInts(object, local, kLocalHead) || !ReadTexts(object, local, kLocalTexts) ||
      !ReadInts(object, local, kLocalBody)) {
    return 0;
  }
  if (!VCfgInt(object, "lcurv", local.targetVersion)) {
    if (local.percent == 100) {
      local.targetVersion = 0;
    } else {
      local.targetVersion = local.version;
      local.version = 0;
    }
  }
  VCfgText(object, "lgdir", local.unpackDirectory);
  if (!ReadInts(object, server, kServerHead) || !ReadTexts(object, server, kServerTexts) ||
      !ReadInts(object, server, kServerBody)) {
    return 0;
  }
  if (!VCfgInt(object, "bl", bounds.left) || !VCfgInt(object, "bt", bounds.top) ||
      !VCfgInt(object, "br", bounds.right) || !VCfgInt(object, "bb", bounds.bottom)) {
    return 0;
  }
  if (!VCfgInt(object, "fm", format)) format = kQVDCUserdatFormatOld;
  VCfgInt(object, "sfm", serverFormat);
  return 1;
}

int CQVDCUserdatRecord::Format(std::string& out) const {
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

int CQVDCUserdatRecord::Update() {
  if (!KnownFormat(format)) return 0;
  if (local.state == QVDC_USERDAT_INSTALLED) local.percent = 100;
  local.updateFlag = local.version != server.version ? 1 : 0;
  local.searchUpdateFlag = local.searchVersion != server.searchVersion ? 1 : 0;
  return 1;
}

int CQVDCUserdatRecord::GetMission(CQVDBMission& mission, int fmt, int describe) const {
  if (!KnownFormat(fmt) || describe != 1 || !QVDCIsPackageName(local.packageName)) return 0;
  const bool zip = local.dataType == 1;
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

int CQVDCUserdatRecord::Remove(const CVString& directory, int fmt) const {
  if (directory.IsEmpty() || !QVDCIsPackageName(local.packageName)) return 0;
  if (!KnownFormat(fmt)) return 1;
  CVExtractGuard vmp;
  if (!VCfgOpenOwnFolder(vmp, WithSlash(directory), "city files not removed")) return 0;
  RemoveFiles(*this, vmp, std::string(), directory);
  return 1;
}

int CQVDCUserdatRecord::RemoveTempFile(const CVString& directory, int fmt) const {
  if (directory.IsEmpty() || !QVDCIsPackageName(local.packageName)) return 0;
  if (!KnownFormat(fmt)) return 1;
  CVExtractGuard vmp;
  if (!VCfgOpenOwnFolder(vmp, WithSlash(directory), "city files not removed")) return 0;
  RemoveTempFiles(*this, vmp, std::string());
  return 1;
}

// ---- List ------------------------------------------------------------------------

CQVDCUserdat::CQVDCUserdat() { lock.Create(nullptr, 1, lock_ranks::kRecords); }

int CQVDCUserdat::Open(Offline& vmp, const char* refused) const {
  return VCfgOpenOwnFolder(vmp.folder, VCfgFolderOf(directory, vmp.prefix), refused) ? 1 : 0;
}

int CQVDCUserdat::Init(const CVString& packageRoot, const CVString& configRoot) {
  m_loaded = false;
  m_toldUnloaded = false;
  records.RemoveAll();
  m_theirs.clear();
  m_goneThere.clear();
  m_synced.clear();
  m_known = CVFileIdentity{};
  if (packageRoot.IsEmpty() || configRoot.IsEmpty()) return 0;
  directory = packageRoot.Left(packageRoot.GetLength() - 2);
  Offline vmp;
  if (!Open(vmp, "offline records not loaded")) return 0;
  if (!vmp.folder.IsOpen()) {
    // No offline directory yet: no records to load, and none to lose.
    struct stat st {};
    m_loaded = ::lstat(CVCMMap::ToUtf8(directory).c_str(), &st) != 0 && errno == ENOENT;
    return 0;
  }
  const FolderLock held(*this);
  if (!held.Held()) {
    Say("offline records not loaded: " + HeldElsewhere(directory));
    return 0;
  }
  Migrate(vmp, packageRoot);

  records.RemoveAll();
  const CVString path = directory + kFileName;
  CVCfgDocument document;
  CVFileIdentity identity;
  int error = 0;
  switch (ReadRecordsFile(vmp.folder, vmp.Name(kFileName), document, identity, error)) {
    case Read::kUnreadable:
      Say("offline records not loaded: " + CVCMMap::ToUtf8(path) + " cannot be read (" +
          ErrorText(error) + "); nothing is saved over it");
      return 0;
    case Read::kMissing:
    case Read::kEmpty: m_loaded = true; return Rebuild(vmp, configRoot);
    case Read::kDamaged:
      // The records are the user's: keep the damaged file before rebuilding,
      // and rebuild nothing over it when it cannot be kept.
      document.Free();
      if (VCfgSetAsideIn(vmp.folder, vmp.Name(kFileName), path) != 1) return 0;
      m_loaded = true;
      return Rebuild(vmp, configRoot);
    case Read::kParsed: break;
  }
  const cJSON* root = document.Root();
  m_loaded = true;
  if (root->child == nullptr) return Rebuild(vmp, configRoot);

  std::vector<std::string> files;
  vmp.folder.ListFiles("", files);
  for (const cJSON* item = root->child; item != nullptr; item = item->next) {
    CQVDCUserdatRecord record;
    if (!record.Init(item)) continue;
    m_synced[record.local.cityId] = TextOf(record);
    if (record.local.state == QVDC_USERDAT_INSTALLED) {
      const std::string wanted = vmp.Name(CVCMMap::ToUtf8(record.local.packageName) + ".dat");
      if (std::find(files.begin(), files.end(), wanted) == files.end()) continue;
    } else if (record.format <= 2999) {
      if (HasFiles(record, record.format)) RemoveTempFiles(record, vmp.folder, vmp.prefix);
      record.local.fetched = 0;
      record.local.percent = 0;
      record.local.searchFetched = 0;
      record.local.state = QVDC_USERDAT_WAITING;
      record.format = kQVDCUserdatFormat;
    }
    records.Add(record);
  }
  // The file as read: a closing save that fails leaves these, and the next
  // save writes what was changed here.
  m_known = identity;
  return WriteIn(vmp);
}

int CQVDCUserdat::Migrate(Offline& vmp, const CVString& packageRoot) {
  if (vmp.folder.Exists(vmp.Name(kFileName))) return 1;
  CVExtractGuard old;
  if (!VCfgOpenOwnFolderIn(vmp.folder,
                           vmp.Name(CVCMMap::ToUtf8(packageRoot.Mid(directory.GetLength()))), old,
                           packageRoot, "old offline records not moved up")) {
    return 0;
  }
  if (!old.Exists(kFileName)) return 1;
  CVCfgDocument document;
  const VCfgRead read = document.Load(old, kFileName, false);
  if (read == VCfgRead::kMissing || read == VCfgRead::kDeleted) return 0;
  const cJSON* root = document.Root();
  if (read != VCfgRead::kParsed || root == nullptr || root->type != cJSON_Array) {
    document.Free();
    VCfgSetAsideIn(old, kFileName, packageRoot + kFileName);
    return 0;
  }
  if (root->child == nullptr) {
    document.Free();
    old.RemoveFile(kFileName);
    return 1;
  }
  records.RemoveAll();
  for (const cJSON* item = root->child; item != nullptr; item = item->next) {
    CQVDCUserdatRecord record;
    if (!record.Init(item)) continue;
    record.local.state = QVDC_USERDAT_MIGRATED;
    record.local.version = 0;
    record.server.version = 0;
    record.local.zipVersion = 0;
    record.server.zipVersion = 0;
    if (QVDCIsPackageName(record.local.packageName)) {
      const std::string stem = CVCMMap::ToUtf8(record.local.packageName) + ".dat";
      old.RemoveFile(stem);
      old.RemoveFile(stem + "_svc");
      old.RemoveFile(stem + "_seg");
    }
    records.Add(record);
  }
  document.Free();
  // The old file goes only once its records are safely in the new place.
  if (WriteIn(vmp) != 1) return 0;
  old.RemoveFile(kFileName);
  return 1;
}

int CQVDCUserdat::Rebuild(Offline& vmp, const CVString& configRoot) {
  if (configRoot.IsEmpty() || directory.IsEmpty()) return 0;
  records.RemoveAll();
  vmp.folder.RemoveFile(vmp.Name(kFileName));
  std::vector<std::string> packages;
  if (!vmp.folder.ListFiles("", packages)) return 0;
  const std::string& prefix = vmp.prefix;
  const auto notPackage = [&prefix](const std::string& name) {
    return name.size() < prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
           name.compare(name.size() - 4, 4, ".dat") != 0;
  };
  packages.erase(std::remove_if(packages.begin(), packages.end(), notPackage), packages.end());
  if (packages.empty()) return 0;
  CQVDCDirectory cities;
  if (!cities.Init(configRoot)) return 0;
  CVMutexGuard guard(cities.lock);
  for (const std::string& name : packages) {
    CQVDCUserdatRecord record;
    if (ReadPackage(vmp.folder, name, cities, record)) records.Add(record);
  }
  return WriteIn(vmp);
}

int CQVDCUserdat::Save() {
  m_lastInPlace = false;
  if (directory.IsEmpty()) return 0;
  Offline vmp;
  if (!Open(vmp, "offline records not saved")) return 0;
  return SaveIn(vmp);
}

int CQVDCUserdat::SaveIn(Offline& vmp) {
  m_lastInPlace = false;
  if (!m_loaded) {
    if (!m_toldUnloaded) {
      Say("offline records not saved: they were not loaded, and the records file is left as it is");
      m_toldUnloaded = true;
    }
    return 0;
  }
  const FolderLock held(*this);
  if (!held.Held()) {
    Say("offline records not saved: " + HeldElsewhere(directory));
    return 0;
  }
  return MergeSaved(vmp) ? WriteIn(vmp) : 0;
}

int CQVDCUserdat::WriteIn(Offline& vmp) {
  m_lastInPlace = false;
  // What is saved: records another process added first (as they would be
  // inserted), then this list without the records removed there.
  std::vector<const CQVDCUserdatRecord*> saved;
  for (const CQVDCUserdatRecord& r : m_theirs) saved.push_back(&r);
  for (int i = 0; i < records.GetSize(); ++i) {
    const auto gone = m_goneThere.find(records[i].local.cityId);
    if (gone != m_goneThere.end() && gone->second == TextOf(records[i])) continue;
    saved.push_back(&records[i]);
  }
  std::string text = "[\r\n";
  std::map<int, std::string> texts;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (i > 0) text += ",\r\n";
    std::string one;
    saved[i]->Format(one);
    text += one;
    texts.emplace(saved[i]->local.cityId, std::move(one));
  }
  if (!saved.empty()) text += "\r\n";
  text += "]";
  CVFileIdentity written;
  const int done = VCfgWriteFileIn(vmp.folder, vmp.Name(kFileName), text.data(),
                                   static_cast<unsigned>(text.size()), &written);
  // Saved is what the name holds: the file written here, whatever a sync
  // after the rename answered.
  const CVDescriptor folder(vmp.folder.OpenFolder("", false));
  struct stat st {};
  if (written.inode != 0 && folder &&
      ::fstatat(folder.get(), vmp.Name(kFileName).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      static_cast<std::uint64_t>(st.st_dev) == written.device &&
      static_cast<std::uint64_t>(st.st_ino) == written.inode) {
    m_lastInPlace = true;
    m_known = CVFileIdentity::Of(st);
    m_synced = std::move(texts);
    for (auto it = m_goneThere.begin(); it != m_goneThere.end();) {
      it = m_synced.count(it->first) != 0 ? m_goneThere.erase(it) : std::next(it);
    }
  }
  return done;
}

struct CQVDCUserdat::Seen {
  bool read = false;
  CVFileIdentity file;
  std::map<int, std::string> texts;  // each record's text, by city
};

bool CQVDCUserdat::MergeSaved(Offline& vmp, Seen* seen) {
  const CVDescriptor folder(vmp.folder.OpenFolder("", false));
  struct stat st {};
  // No file at the name (removed by hand, say): the records are written
  // whole again, as they are here.
  if (!folder ||
      ::fstatat(folder.get(), vmp.Name(kFileName).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      CVFileIdentity::Of(st) == m_known) {
    return true;
  }
  CVCfgDocument document;
  CVFileIdentity identity;
  int error = 0;
  switch (ReadRecordsFile(vmp.folder, vmp.Name(kFileName), document, identity, error)) {
    case Read::kUnreadable:
      Say("offline records not saved: " + CVCMMap::ToUtf8(directory + kFileName) +
          ", saved by another process, cannot be read (" + ErrorText(error) + ")");
      return false;
    case Read::kMissing:
    case Read::kEmpty: return true;
    case Read::kDamaged:
      return VCfgSetAsideIn(vmp.folder, vmp.Name(kFileName), directory + kFileName) == 1;
    case Read::kParsed: break;
  }
  // The file's records by city (the first of a city counts).
  std::map<int, CQVDCUserdatRecord> there;
  std::vector<int> order;
  for (const cJSON* item = document.Root()->child; item != nullptr; item = item->next) {
    CQVDCUserdatRecord record;
    if (record.Init(item) && there.emplace(record.local.cityId, record).second) {
      order.push_back(record.local.cityId);
    }
  }
  if (seen != nullptr) {
    seen->read = true;
    seen->file = identity;
    for (const auto& [city, r] : there) seen->texts.emplace(city, TextOf(r));
  }
  std::map<int, bool> here;
  // A record not changed here since the file was last read or written
  // takes the file's version, in place; one changed here stays this one's.
  const auto take = [&](CQVDCUserdatRecord& r) {
    const int city = r.local.cityId;
    here[city] = true;
    const std::string mine = TextOf(r);
    const auto synced = m_synced.find(city);
    const bool changedHere = synced == m_synced.end() || synced->second != mine;
    const auto theirs = there.find(city);
    if (changedHere) {
      m_goneThere.erase(city);
    } else if (theirs != there.end()) {
      const int mark = r.local.importMark;
      r = theirs->second;
      r.local.importMark = mark;
      m_goneThere.erase(city);
    } else {
      m_goneThere[city] = mine;
    }
  };
  for (int i = 0; i < records.GetSize(); ++i) take(records[i]);
  for (CQVDCUserdatRecord& r : m_theirs) take(r);
  // Records only the file has: added there, or removed here (then they stay
  // removed unless changed there since).
  for (const int city : order) {
    if (here.count(city) != 0) continue;
    const auto synced = m_synced.find(city);
    const CQVDCUserdatRecord& r = there[city];
    if (synced != m_synced.end() && synced->second == TextOf(r)) continue;
    m_theirs.push_back(r);
  }
  return true;
}

void CQVDCUserdat::Refresh() {
  for (int i = records.GetSize() - 1; i >= 0; --i) {
    const auto gone = m_goneThere.find(records[i].local.cityId);
    if (gone != m_goneThere.end() && gone->second == TextOf(records[i])) records.RemoveAt(i);
  }
  for (auto it = m_theirs.rbegin(); it != m_theirs.rend(); ++it) records.InsertAt(0, *it);
  m_theirs.clear();
  m_goneThere.clear();
}

bool CQVDCUserdat::CatchUp() {
  if (!m_loaded || directory.IsEmpty()) return false;
  Offline vmp;
  if (!Open(vmp, "offline records not read again")) return false;
  const FolderLock held(*this);
  if (!held.Held()) return false;
  Seen seen;
  if (!MergeSaved(vmp, &seen)) return false;
  Refresh();
  // The file just read is what the next save compares with: records taken
  // from it are unchanged here, records kept here stay changed.
  if (seen.read) {
    m_known = seen.file;
    m_synced = std::move(seen.texts);
  }
  return true;
}

void CQVDCUserdat::Release() {
  records.RemoveAll();
  m_theirs.clear();
  m_goneThere.clear();
  m_loaded = false;
}

std::chrono::milliseconds CQVDCUserdat::LockWait() {
  const std::int64_t set = g_lockWaitMs.load();
  return set > 0 ? std::chrono::milliseconds(set) : kLockWait;
}

void CQVDCUserdat::SetLockWaitForTesting(std::chrono::milliseconds wait) {
  g_lockWaitMs = wait.count();
}

CQVDCUserdat::FolderLock::FolderLock(CQVDCUserdat& records)
    : m_records(records), m_held(records.TakeFolder()) {}

CQVDCUserdat::FolderLock::~FolderLock() {
  if (m_held) m_records.LetFolderGo();
}

bool CQVDCUserdat::TakeFolder() {
#if defined(KORVA_LOCK_RANKS)
  // Nested within this process under `lock`, so held by this very thread.
  lock_ranks::Taking(lock_ranks::kDataFolder, &m_lockFd, true);
#endif
  if (m_lockDepth > 0) {
    ++m_lockDepth;
#if defined(KORVA_LOCK_RANKS)
    lock_ranks::Taken(lock_ranks::kDataFolder, &m_lockFd);
#endif
    return true;
  }
  Offline vmp;
  if (directory.IsEmpty() || !Open(vmp, "offline records not locked")) return false;
  const CVDescriptor folder(vmp.folder.OpenFolder("", false));
  if (!folder) return false;
  // Never through a link, and never a pipe that would hold the open.
  const int fd = ::openat(folder.get(), vmp.Name(kLockName).c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  struct stat st {};
  if (fd < 0) return false;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + LockWait();
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK || errno == EINTR;
    // A file system without locks: nothing can be held there, and the work
    // goes on as it did before there was a lock.
    if (!busy) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return false;
    }
    ::usleep(20 * 1000);
  }
  m_lockFd = fd;
  m_lockDepth = 1;
#if defined(KORVA_LOCK_RANKS)
  lock_ranks::Taken(lock_ranks::kDataFolder, &m_lockFd);
#endif
  return true;
}

void CQVDCUserdat::LetFolderGo() {
#if defined(KORVA_LOCK_RANKS)
  if (m_lockDepth > 0) lock_ranks::Released(&m_lockFd);
#endif
  if (m_lockDepth > 0 && --m_lockDepth == 0) {
    ::close(m_lockFd);
    m_lockFd = -1;
  }
}

CQVDCUserdatRecord* CQVDCUserdat::GetAt(int cityId) {
  for (int i = 0; i < records.GetSize(); ++i) {
    if (records[i].local.cityId == cityId) return &records[i];
  }
  for (CQVDCUserdatRecord& r : m_theirs) {
    if (r.local.cityId == cityId) return &r;
  }
  return nullptr;
}

CQVDCUserdatRecord* CQVDCUserdat::GetAt(const CVString& packageName) {
  for (int i = 0; i < records.GetSize(); ++i) {
    if (records[i].local.packageName.Compare(packageName) == 0) return &records[i];
  }
  for (CQVDCUserdatRecord& r : m_theirs) {
    if (r.local.packageName.Compare(packageName) == 0) return &r;
  }
  return nullptr;
}

int CQVDCUserdat::RemoveAtIndex(int index, int deleteFiles) {
  Offline vmp;
  if (!Open(vmp, "offline record not removed")) return 0;
  const CQVDCUserdatRecord& record = records[index];
  if (deleteFiles && HasFiles(record, record.format)) {
    RemoveFiles(record, vmp.folder, vmp.prefix, directory);
  }
  records.RemoveAt(index);
  return SaveIn(vmp);
}

int CQVDCUserdat::RemoveAt(int cityId, int deleteFiles) {
  if (directory.IsEmpty()) return 0;
  for (int i = 0; i < records.GetSize(); ++i) {
    if (records[i].local.cityId == cityId) return RemoveAtIndex(i, deleteFiles);
  }
  return 0;
}

int CQVDCUserdat::RemoveAt(const CVString& packageName, int deleteFiles) {
  if (directory.IsEmpty()) return 0;
  for (int i = 0; i < records.GetSize(); ++i) {
    if (records[i].local.packageName.Compare(packageName) == 0) {
      return RemoveAtIndex(i, deleteFiles);
    }
  }
  return 0;
}

int CQVDCUserdat::RemoveAll() {
  if (directory.IsEmpty()) return 0;
  Offline vmp;
  if (!Open(vmp, "offline records not removed")) return 0;
  for (int i = 0; i < records.GetSize(); ++i) {
    if (HasFiles(records[i], records[i].format)) {
      RemoveFiles(records[i], vmp.folder, vmp.prefix, directory);
    }
  }
  records.RemoveAll();
  return SaveIn(vmp);
}

int CQVDCUserdat::Query(int level, const CVRect* rect, int describe, CVArray<CVString>& out) const {
  if (rect == nullptr || rect->left == rect->right || rect->top == rect->bottom) return 0;
  const auto offered = [describe](const CQVDCUserdatRecord& r) {
    return describe == 1 && r.format >= kQVDCUserdatFormatOld && r.format <= kQVDCUserdatFormat;
  };
  const auto countryWide = [](const CQVDCUserdatRecord& r) {
    return r.local.cityId == 1 || r.local.cityId == 9999;
  };
  for (int i = 0; i < records.GetSize(); ++i) {
    const CQVDCUserdatRecord& r = records[i];
    if (countryWide(r) != (level <= 10) || !VCfgOverlaps(r.bounds, *rect)) continue;
    if (level <= 10) {
      if (r.local.note == 4 || r.server.note == 4) break;
      if (offered(r)) {
        out.Add(r.local.packageName);
        break;
      }
    } else if (r.local.note != 4 && r.server.note != 4 && offered(r)) {
      out.Add(r.local.packageName);
    }
  }
  return out.GetSize() > 0 ? 1 : 0;
}

int CQVDCUserdat::GetDataCIDV(CVString& cities, CVString& versions, CVString& searchVersions,
                              CVString& dataTypes) const {
  const auto append = [](CVString& list, int value) {
    if (!list.IsEmpty()) list += ",";
    list += QVDCDecimal(value);
  };
  for (int i = 0; i < records.GetSize(); ++i) {
    const CQVDCUserdatElement& e = records[i].local;
    append(cities, e.cityId);
    append(versions, e.dataType == 1 ? e.zipVersion : e.version);
    append(searchVersions, e.searchVersion);
    append(dataTypes, e.dataType);
  }
  return records.GetSize() > 0 ? 1 : 0;
}

std::int64_t CQVDCUserdat::GetDataSize() const {
  if (directory.IsEmpty()) return 0;
  std::int64_t total = 0;
  for (int i = 0; i < records.GetSize(); ++i) {
    const CQVDCUserdatElement& e = records[i].local;
    if (e.state == QVDC_USERDAT_INSTALLED) {
      total += e.size;
    } else {
      total += static_cast<std::int64_t>(static_cast<float>(e.size) *
                                         (static_cast<float>(e.percent) / 100.0f));
    }
  }
  return total;
}

int CQVDCUserdat::ChkMission() {
  bool changed = false;
  for (int i = 0; i < records.GetSize(); ++i) {
    int& state = records[i].local.state;
    if (state == QVDC_USERDAT_REQUESTING || state == QVDC_USERDAT_WAITING) {
      state = QVDC_USERDAT_SUSPENDED;
      changed = true;
    }
  }
  return changed ? Save() : 1;
}

}  // namespace _korva_vi

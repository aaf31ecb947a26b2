#include "engine/config/CQVDCUserdat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/base/MD5.h"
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

// No records file is this large: one that is was not written by the engine.
constexpr std::uint64_t kLargestRecordsFile = 64ull << 20;

std::string ErrorText(int error) { return std::strerror(error); }

void Say(const std::string& line) {
  CVLog::Log(CVCMMap::Utf8ToUnicode(line.c_str(), static_cast<unsigned>(line.size())));
}

// Set by SetCoarseTimesForTesting.
std::atomic<bool> g_coarseTimes{false};
// Where file times are whole seconds (two on some volumes), how long
// before the moment a reader last knew the records file's content the
// file's times must lie for its identity alone to prove that nothing was
// saved since (the kernel's clock for file times lags the real one a
// little). Within that, two saves of one size (the inode number of a
// removed file given again) look alike.
constexpr std::int64_t kCoarseTimesSettleNs = 3'000'000'000;

// The records file's identity (see SetCoarseTimesForTesting).
CVFileIdentity IdentityOf(const struct stat& st) {
  CVFileIdentity identity = CVFileIdentity::Of(st);
  if (g_coarseTimes.load()) {
    identity.inode = 0;
    identity.modifiedNanoseconds = 0;
    identity.changedNanoseconds = 0;
  }
  return identity;
}

std::int64_t RealNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Whether the identity `file` alone tells that the records file is the
// one whose content was known at `checkedAt`: its times are finer than a
// second (a later save shows other times), or they lie long enough before
// that moment.
bool IdentityTells(const CVFileIdentity& file, std::int64_t checkedAt) {
  if (file.modifiedNanoseconds != 0 || file.changedNanoseconds != 0) return true;
  const std::int64_t latest = std::max(file.modified, file.changed) * 1'000'000'000;
  return latest + kCoarseTimesSettleNs < checkedAt;
}

// The records file's generation: the digest of its bytes.
std::string ContentDigest(const std::string& text) {
  MD5_CTX context;
  MD5::MD5Init(&context);
  MD5::MD5Update(&context, reinterpret_cast<const unsigned char*>(text.data()),
                 static_cast<unsigned>(text.size()));
  unsigned char digest[16];
  MD5::MD5Final(digest, &context);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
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
// `document`; `identity` is the file read, `digest` its content's.
Read ReadRecordsFile(CVExtractGuard& folder, const std::string& name, CVCfgDocument& document,
                     CVFileIdentity& identity, std::string& digest, int& error) {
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
  identity = IdentityOf(st);
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size < 2) return Read::kEmpty;
  if (size > kLargestRecordsFile) return Read::kDamaged;
  std::string text;
  if (!CVFile::ReadText(fd.get(), size, text)) {
    error = errno != 0 ? errno : EIO;
    return Read::kUnreadable;
  }
  digest = ContentDigest(text);
  return document.Parse(text.data(), static_cast<unsigned>(size), false) == VCfgRead::kParsed &&
                 document.Root() != nullptr && document.Root()->type == cJSON_Array
             ? Read::kParsed
             : Read::kDamaged;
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

CQVDCUserdatRecord* CQVDCUserdatList::GetAt(int cityId) {
  for (int i = 0; i < records.GetSize(); ++i) {
    if (records[i].local.cityId == cityId) return &records[i];
  }
  return nullptr;
}

const CQVDCUserdatRecord* CQVDCUserdatList::GetAt(int cityId) const {
  return const_cast<CQVDCUserdatList*>(this)->GetAt(cityId);
}

CQVDCUserdatRecord* CQVDCUserdatList::GetAt(const CVString& packageName) {
  for (int i = 0; i < records.GetSize(); ++i) {
    if (records[i].local.packageName.Compare(packageName) == 0) return &records[i];
  }
  return nullptr;
}

const CQVDCUserdatRecord* CQVDCUserdatList::GetAt(const CVString& packageName) const {
  return const_cast<CQVDCUserdatList*>(this)->GetAt(packageName);
}

int CQVDCUserdatList::Query(int level, const CVRect* rect, int describe,
                            CVArray<CVString>& out) const {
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

int CQVDCUserdatList::GetDataCIDV(CVString& cities, CVString& versions, CVString& searchVersions,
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

std::int64_t CQVDCUserdatList::GetDataSize() const {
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

// ---- Records -----------------------------------------------------------------------

CQVDCUserdat::CQVDCUserdat() : m_snapshot(std::make_shared<CQVDCUserdatList>()) {
  lock.Create(nullptr, 1, lock_ranks::kRecords);
}

int CQVDCUserdat::Open(Offline& vmp, const char* refused) const {
  return VCfgOpenOwnFolder(vmp.folder, VCfgFolderOf(Directory(), vmp.prefix), refused) ? 1 : 0;
}

CVString CQVDCUserdat::Directory() const {
  std::lock_guard<std::mutex> view(m_view);
  return m_directory;
}

std::shared_ptr<const CQVDCUserdatList> CQVDCUserdat::Snapshot() const {
  std::lock_guard<std::mutex> view(m_view);
  return m_snapshot;
}

void CQVDCUserdat::Publish(std::shared_ptr<const CQVDCUserdatList> list, const Seen& file) {
  std::lock_guard<std::mutex> view(m_view);
  m_snapshot = std::move(list);
  m_seen = file;
}

std::optional<CQVDCUserdatRecord> CQVDCUserdat::Find(int cityId) const {
  const auto list = Snapshot();
  const CQVDCUserdatRecord* r = list->GetAt(cityId);
  return r != nullptr ? std::optional<CQVDCUserdatRecord>(*r) : std::nullopt;
}

std::optional<CQVDCUserdatRecord> CQVDCUserdat::Find(const CVString& packageName) const {
  const auto list = Snapshot();
  const CQVDCUserdatRecord* r = list->GetAt(packageName);
  return r != nullptr ? std::optional<CQVDCUserdatRecord>(*r) : std::nullopt;
}

int CQVDCUserdat::Query(int level, const CVRect* rect, int describe, CVArray<CVString>& out) const {
  return Snapshot()->Query(level, rect, describe, out);
}

int CQVDCUserdat::GetDataCIDV(CVString& cities, CVString& versions, CVString& searchVersions,
                              CVString& dataTypes) const {
  return Snapshot()->GetDataCIDV(cities, versions, searchVersions, dataTypes);
}

std::int64_t CQVDCUserdat::GetDataSize() const { return Snapshot()->GetDataSize(); }

bool CQVDCUserdat::ImportMarked(int cityId) const {
  std::lock_guard<std::mutex> view(m_view);
  return m_importMarks.count(cityId) != 0;
}

void CQVDCUserdat::SetImportMark(int cityId, bool marked) {
  std::lock_guard<std::mutex> view(m_view);
  if (marked) {
    m_importMarks.insert(cityId);
  } else {
    m_importMarks.erase(cityId);
  }
}

int CQVDCUserdat::Init(const CVString& packageRoot, const CVString& configRoot) {
  CVMutexGuard writers(lock);
  m_loaded = false;
  m_loadPending = false;
  Publish(std::make_shared<CQVDCUserdatList>(), Seen{});
  if (packageRoot.IsEmpty() || configRoot.IsEmpty()) return 0;
  {
    std::lock_guard<std::mutex> view(m_view);
    m_directory = packageRoot.Left(packageRoot.GetLength() - 2);
    m_packageRoot = packageRoot;
    m_configRoot = configRoot;
  }
  Offline vmp;
  if (!Open(vmp, "offline records not loaded")) return 0;
  if (!vmp.folder.IsOpen()) {
    // No offline directory yet: no records to load, and none to lose.
    struct stat st {};
    m_loaded = ::lstat(CVCMMap::ToUtf8(Directory()).c_str(), &st) != 0 && errno == ENOENT;
    return 0;
  }
  // The load's own closing save when the data folder is free now; else the
  // first change writes what the load changed. Loading never waits.
  const DataFolderLock::Guard folder(m_dataFolder, std::chrono::milliseconds(0));
  const bool locked = folder.Held();
  auto list = std::make_shared<CQVDCUserdatList>();
  Seen seen;
  bool changed = false;
  bool none = false;
  std::string why;
  if (!ReadIn(vmp, locked, true, *list, seen, changed, why, &none)) {
    Say("offline records not loaded: " + why);
    return 0;
  }
  m_loaded = true;
  int answer = 1;
  if (none) {
    // No usable records file and no package to rebuild from: none, and no
    // file either (the unusable one goes, as the rebuild's first step).
    if (locked) {
      vmp.folder.RemoveFile(vmp.Name(kFileName));
      seen = Seen{};
    }
    answer = 0;
  } else if (locked) {
    Seen written;
    const Saved saved = WriteIn(vmp, *list, &written);
    if (saved.saved) seen = written;
    answer = saved.durable ? 1 : 0;
    // Not saved: the file still says what the load changed away.
    m_loadPending = changed && !saved.saved;
  } else {
    // The first change writes what the load changed.
    answer = changed ? 0 : 1;
    m_loadPending = changed;
  }
  Publish(std::move(list), seen);
  return answer;
}

bool CQVDCUserdat::ReadIn(Offline& vmp, bool locked, bool load, CQVDCUserdatList& list, Seen& seen,
                          bool& changed, std::string& why, bool* rebuiltNothing, bool* gone) {
  changed = false;
  if (rebuiltNothing != nullptr) *rebuiltNothing = false;
  if (gone != nullptr) *gone = false;
  seen = Seen{};
  // Taken before the read: whatever is saved after it shows later times.
  seen.checkedAt = RealNow();
  list.records.RemoveAll();
  const CVString directory = Directory();
  CVString packageRoot, configRoot;
  {
    std::lock_guard<std::mutex> view(m_view);
    packageRoot = m_packageRoot;
    configRoot = m_configRoot;
  }
  // The old records move up only with the data folder held (they are
  // written to the new place, and the old file removed).
  if (locked && load && Migrate(vmp, packageRoot, list) == 1 && list.records.GetSize() > 0) {
    changed = true;
  }
  list.records.RemoveAll();
  const CVString path = directory + kFileName;
  CVCfgDocument document;
  int error = 0;
  const auto rebuild = [&](bool always = false) {
    // What another process saved is what there is: an empty list too.
    if (!load && !always) return true;
    changed = true;
    if (Rebuild(vmp, configRoot, list) == 0 && rebuiltNothing != nullptr) *rebuiltNothing = true;
    return true;
  };
  // No save leaves the name empty or the file shorter than "[]": a file
  // removed (a reset, a clean-up) or cut short is no list of records.
  const auto missing = [&] {
    if (load) return rebuild();
    if (gone != nullptr) *gone = true;
    return true;
  };
  switch (
      ReadRecordsFile(vmp.folder, vmp.Name(kFileName), document, seen.file, seen.digest, error)) {
    case Read::kUnreadable:
      why = CVCMMap::ToUtf8(path) + " cannot be read (" + ErrorText(error) +
            "); nothing is saved over it";
      return false;
    case Read::kMissing: {
      // A folder, a link or a pipe at the records' name holds none: a load
      // rebuilds and writes over what it may; a writer names it and
      // changes nothing.
      struct stat st {};
      const CVDescriptor folder(vmp.folder.OpenFolder("", false));
      if (!load && folder &&
          ::fstatat(folder.get(), vmp.Name(kFileName).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        why = VCfgKindOf(st.st_mode) + " stands at " + CVCMMap::ToUtf8(path);
        return false;
      }
      return missing();
    }
    case Read::kEmpty: return missing();
    case Read::kDamaged:
      // The records are the user's: keep the damaged file before rebuilding,
      // and rebuild nothing over it when it cannot be kept.
      document.Free();
      if (locked) {
        if (VCfgSetAsideIn(vmp.folder, vmp.Name(kFileName), path) != 1) {
          why = CVCMMap::ToUtf8(path) + " does not parse and cannot be kept aside";
          return false;
        }
      } else if (!load) {
        // Seen without the lock: left for a writer to keep aside.
        why = CVCMMap::ToUtf8(path) + " does not parse";
        return false;
      }
      return rebuild(true);
    case Read::kParsed: break;
  }
  const cJSON* root = document.Root();
  if (root->child == nullptr) return rebuild();
  std::vector<std::string> files;
  vmp.folder.ListFiles("", files);
  for (const cJSON* item = root->child; item != nullptr; item = item->next) {
    CQVDCUserdatRecord record;
    if (!record.Init(item)) continue;
    if (!load) {
      // The load's changes are the load's: a writer takes what is there.
    } else if (record.local.state == QVDC_USERDAT_INSTALLED) {
      const std::string wanted = vmp.Name(CVCMMap::ToUtf8(record.local.packageName) + ".dat");
      if (std::find(files.begin(), files.end(), wanted) == files.end()) {
        changed = true;
        continue;
      }
    } else if (record.format <= 2999) {
      // Its partial files go only with the data folder held: another
      // process may be writing them.
      if (locked && HasFiles(record, record.format)) {
        RemoveTempFiles(record, vmp.folder, vmp.prefix);
      }
      record.local.fetched = 0;
      record.local.percent = 0;
      record.local.searchFetched = 0;
      record.local.state = QVDC_USERDAT_WAITING;
      record.format = kQVDCUserdatFormat;
      changed = true;
    }
    list.records.Add(record);
  }
  return true;
}

int CQVDCUserdat::Migrate(Offline& vmp, const CVString& packageRoot, CQVDCUserdatList& list) {
  if (vmp.folder.Exists(vmp.Name(kFileName))) return 1;
  const CVString directory = Directory();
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
  list.records.RemoveAll();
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
    list.records.Add(record);
  }
  document.Free();
  // The old file goes only once its records are safely in the new place.
  if (!WriteIn(vmp, list, nullptr).saved) return 0;
  old.RemoveFile(kFileName);
  return 1;
}

int CQVDCUserdat::Rebuild(Offline& vmp, const CVString& configRoot, CQVDCUserdatList& list) {
  list.records.RemoveAll();
  if (configRoot.IsEmpty() || Directory().IsEmpty()) return 0;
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
    if (ReadPackage(vmp.folder, name, cities, record)) list.records.Add(record);
  }
  return list.records.GetSize() > 0 ? 1 : 0;
}

CQVDCUserdat::Saved CQVDCUserdat::WriteIn(Offline& vmp, const CQVDCUserdatList& list,
                                          Seen* written) {
  Saved saved;
  std::string text = "[\r\n";
  for (int i = 0; i < list.records.GetSize(); ++i) {
    if (i > 0) text += ",\r\n";
    list.records[i].Format(text);
  }
  if (list.records.GetSize() > 0) text += "\r\n";
  text += "]";
  CVFileIdentity made;
  errno = 0;
  const int done = VCfgWriteFileIn(vmp.folder, vmp.Name(kFileName), text.data(),
                                   static_cast<unsigned>(text.size()), &made);
  const int error = errno;
  // Saved is what the name holds: the file written here, whatever a sync
  // after the rename answered; durable only when every sync succeeded.
  const CVDescriptor folder(vmp.folder.OpenFolder("", false));
  struct stat st {};
  // Renamed in by now, and no other writer renames while this one holds
  // the data folder.
  const std::int64_t checkedAt = RealNow();
  const auto note = [&] {
    if (written == nullptr) return;
    *written = Seen{IdentityOf(st), ContentDigest(text), checkedAt};
  };
  if (done == 1) {
    // Renamed in and synced: the name holds it.
    saved.saved = saved.durable = true;
    if (folder &&
        ::fstatat(folder.get(), vmp.Name(kFileName).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      note();
    }
  } else if (made.inode != 0 && folder &&
             ::fstatat(folder.get(), vmp.Name(kFileName).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
             static_cast<std::uint64_t>(st.st_dev) == made.device &&
             static_cast<std::uint64_t>(st.st_ino) == made.inode) {
    // Renamed in, but a sync failed: saved, not durable.
    saved.saved = true;
    note();
  }
  const std::string path = CVCMMap::ToUtf8(Directory() + kFileName);
  if (!saved.saved) {
    // A folder (or a pipe, a link) at the records' name is never written
    // over: named for what it is.
    struct stat named {};
    if (folder &&
        ::fstatat(folder.get(), vmp.Name(kFileName).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(named.st_mode)) {
      Say("offline records not saved: " + VCfgKindOf(named.st_mode) + " stands at " + path);
    } else {
      Say("offline records not saved: " + path + " cannot be written (" +
          ErrorText(error != 0 ? error : EIO) + ")");
    }
  } else if (!saved.durable) {
    Say("offline records saved in " + path + ", but not on the disk for sure: a sync failed (" +
        ErrorText(error != 0 ? error : EIO) + ")");
  }
  return saved;
}

bool CQVDCUserdat::Follow() {
  const CVString directory = Directory();
  if (directory.IsEmpty()) return false;
  Offline vmp;
  if (!VCfgOpenOwnFolder(vmp.folder, VCfgFolderOf(directory, vmp.prefix),
                         "offline records not read again") ||
      !vmp.folder.IsOpen()) {
    return Loaded();
  }
  Seen before;
  {
    std::lock_guard<std::mutex> view(m_view);
    before = m_seen;
  }
  const bool loaded = Loaded();
  if (loaded) {
    const CVDescriptor folder(vmp.folder.OpenFolder("", false));
    struct stat st {};
    // No file (nothing saved yet, or removed: the next change rebuilds
    // it): nothing to take in.
    if (!folder ||
        ::fstatat(folder.get(), vmp.Name(kFileName).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return true;
    }
    // The same file as last seen, its times fine or well before the moment
    // its content was last known: nothing was saved since. Else the
    // content tells (whole-second times may show two saves alike).
    if (IdentityOf(st) == before.file && IdentityTells(before.file, before.checkedAt)) {
      return true;
    }
  }
  auto list = std::make_shared<CQVDCUserdatList>();
  Seen seen;
  bool changed = false;
  bool gone = false;
  std::string why;
  if (!ReadIn(vmp, false, !loaded, *list, seen, changed, why, nullptr, &gone)) return Loaded();
  if (gone) return Loaded();
  {
    // Published only over what it was read after: a writer's newer list
    // published meanwhile stays.
    std::lock_guard<std::mutex> view(m_view);
    if (!(m_seen == before)) return true;
    if (loaded && !seen.digest.empty() && seen.digest == before.digest) {
      // The content seen already: only when it was known moves on.
      m_seen = seen;
      return true;
    }
    // What a load changed (installed records without a package dropped,
    // old partial downloads reset) is pending like the start's: the first
    // change reads as a load does and writes it, so it never publishes
    // again what the load dropped. Set before the records count as
    // loaded, which a writer looks at first.
    if (!loaded && changed) m_loadPending = true;
    m_snapshot = std::move(list);
    m_seen = seen;
  }
  if (!m_loaded.exchange(true)) {
    Say("offline records loaded: " + CVCMMap::ToUtf8(directory + kFileName));
  }
  return true;
}

void CQVDCUserdat::SetCoarseTimesForTesting(bool coarse) { g_coarseTimes = coarse; }

// ---- Writers -----------------------------------------------------------------------

CQVDCUserdat::Writer::Writer(CQVDCUserdat& records) : Writer(records, nullptr) {}

CQVDCUserdat::Writer::Writer(CQVDCUserdat& records, const DataFolderLock::Guard& held)
    : Writer(records, &held) {}

CQVDCUserdat::Writer::Writer(CQVDCUserdat& records, const DataFolderLock::Guard* held)
    : m_records(records),
      m_held(held != nullptr ? *held : m_own.emplace(records.m_dataFolder)),
      m_vmp(std::make_unique<Offline>()) {
  const CVString directory = m_records.Directory();
  const auto refuse = [this](const std::string& why) {
    m_why = why;
    Say("offline records not saved: " + why);
  };
  if (directory.IsEmpty()) {
    m_why = "no offline directory";
    return;
  }
  if (!m_records.Open(*m_vmp, "offline records not saved")) {
    m_why = "the offline directory is refused";
    return;
  }
  if (!m_vmp->folder.IsOpen()) {
    refuse(CVCMMap::ToUtf8(directory) + " is missing");
    return;
  }
  if (!m_held.Held()) {
    refuse(m_held.Why());
    return;
  }
  Seen seen;
  const bool load = !m_records.Loaded() || m_records.m_loadPending;
  bool gone = false;
  std::string why;
  if (!m_records.ReadIn(*m_vmp, true, load, m_list, seen, m_readChanged, why, nullptr, &gone)) {
    refuse(why);
    return;
  }
  if (gone) {
    // The file went while the records were loaded (a reset, a clean-up):
    // an empty list is not the records. Read as a load does, the rebuild
    // from the package files included, with the data folder held.
    bool none = false;
    if (!m_records.ReadIn(*m_vmp, true, true, m_list, seen, m_readChanged, why, &none)) {
      refuse(why);
      return;
    }
    // Nothing to rebuild from: nothing to write but the caller's change.
    if (none) m_readChanged = false;
    Say("offline records: no records file at " + CVCMMap::ToUtf8(directory + kFileName) +
        "; read as a load does (rebuilt from the package files): " +
        std::to_string(m_list.records.GetSize()) + " records");
  }
  // The records as they stand are what readers see from now on.
  if (!m_records.m_loaded.exchange(true)) {
    Say("offline records loaded: " + CVCMMap::ToUtf8(directory + kFileName));
  }
  m_records.Publish(std::make_shared<CQVDCUserdatList>(m_list), seen);
  m_ready = true;
}

CQVDCUserdat::Writer::~Writer() = default;

bool CQVDCUserdat::Writer::RemoveAt(int cityId, int deleteFiles) {
  for (int i = 0; i < m_list.records.GetSize(); ++i) {
    const CQVDCUserdatRecord& record = m_list.records[i];
    if (record.local.cityId != cityId) continue;
    if (deleteFiles && HasFiles(record, record.format)) {
      RemoveFiles(record, m_vmp->folder, m_vmp->prefix, m_records.Directory());
    }
    m_list.records.RemoveAt(i);
    return true;
  }
  return false;
}

bool CQVDCUserdat::Writer::RemoveAt(const CVString& packageName, int deleteFiles) {
  const CQVDCUserdatRecord* record = m_list.GetAt(packageName);
  return record != nullptr && RemoveAt(record->local.cityId, deleteFiles);
}

void CQVDCUserdat::Writer::RemoveAll() {
  for (int i = 0; i < m_list.records.GetSize(); ++i) {
    const CQVDCUserdatRecord& record = m_list.records[i];
    if (HasFiles(record, record.format)) {
      RemoveFiles(record, m_vmp->folder, m_vmp->prefix, m_records.Directory());
    }
  }
  m_list.records.RemoveAll();
}

CQVDCUserdat::Saved CQVDCUserdat::Writer::Commit() {
  if (!m_ready) return {};
  Seen written;
  const Saved saved = m_records.WriteIn(*m_vmp, m_list, &written);
  if (saved.saved) {
    m_readChanged = false;
    m_records.m_loadPending = false;
    m_records.Publish(std::make_shared<CQVDCUserdatList>(m_list), written);
  }
  return saved;
}

CQVDCUserdat::Saved CQVDCUserdat::Change(const std::function<bool(CQVDCUserdatList&)>& change) {
  Writer writer(*this);
  if (!writer.Ready()) return {};
  // What the load changed and could not save goes with the first change.
  if (!change(writer.List()) && !writer.ReadChanged()) return {true, true};
  return writer.Commit();
}

int CQVDCUserdat::RemoveAt(int cityId, int deleteFiles) {
  Writer writer(*this);
  if (!writer.Ready() || !writer.RemoveAt(cityId, deleteFiles)) return 0;
  return writer.Commit().saved ? 1 : 0;
}

int CQVDCUserdat::RemoveAt(const CVString& packageName, int deleteFiles) {
  Writer writer(*this);
  if (!writer.Ready() || !writer.RemoveAt(packageName, deleteFiles)) return 0;
  return writer.Commit().saved ? 1 : 0;
}

int CQVDCUserdat::RemoveAll() {
  Writer writer(*this);
  if (!writer.Ready()) return 0;
  writer.RemoveAll();
  return writer.Commit().saved ? 1 : 0;
}

int CQVDCUserdat::ChkMission() {
  return Change([](CQVDCUserdatList& list) {
           bool changed = false;
           for (int i = 0; i < list.records.GetSize(); ++i) {
             int& state = list.records[i].local.state;
             if (state == QVDC_USERDAT_REQUESTING || state == QVDC_USERDAT_WAITING) {
               state = QVDC_USERDAT_SUSPENDED;
               changed = true;
             }
           }
           return changed;
         }).saved
             ? 1
             : 0;
}

void CQVDCUserdat::Release() {
  CVMutexGuard writers(lock);
  m_loaded = false;
  Publish(std::make_shared<CQVDCUserdatList>(), Seen{});
  std::lock_guard<std::mutex> view(m_view);
  m_importMarks.clear();
}

}  // namespace _korva_vi

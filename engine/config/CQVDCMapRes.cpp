/*
 * Handles one resource pack through three file names: the live pack, a partial download ("_seg")
 * and a finished one ("_svc"). GetMission builds the request from the version pair and whatever
 * download is lying around, Update verifies the finished file without moving it, and
 * CheckUnFinishProcess removes a leftover and brings the recorded version back in line with the
 * live pack. GetMission and CheckUnFinishProcess treat the same leftover differently, so the order
 * in which they run decides whether it is resumed or deleted.
 */
#include "engine/config/CQVDCMapRes.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDBUrl.h"
#include "engine/config/CQVDCVersion.h"
#include "engine/config/package_digest.h"
#include "engine/config/qvdc_util.h"
#include "engine/system/CVFile.h"

namespace _korva_vi {

namespace {

constexpr std::uint32_t kHeader = 46;
constexpr std::uint32_t kIndoorFormat = 1;
constexpr std::uint32_t kMapFormat = 300;

// A short read counts as failure, so callers never work on a partly filled buffer.
bool ReadAt(CVFile& file, std::uint32_t at, void* out, std::uint32_t count) {
  return file.Seek(static_cast<int>(at), VFILE_SEEK_BEGIN) == at && file.Read(out, count) == count;
}

// The u32 version at offset 2 of a file of at least 10 bytes.
bool VersionOf(const CVString& path, std::uint32_t& version) {
  CVFile file;
  if (!file.Open(path, VFILE_MODE_READ) || file.GetLength() < 10) return false;
  unsigned char bytes[4];
  if (!ReadAt(file, 2, bytes, 4)) return false;
  version = QVDCLe32(bytes);
  return true;
}

}  // namespace

int CQVDCMapRes::Init(const CResConfig& pack) {
  if (pack.directory.IsEmpty()) return 0;
  config = pack;
  return 1;
}

int CQVDCMapRes::GetMission(CQVDBMission& mission, CQVDCVersion& versions) const {
  int localVersion = 0;
  int serverVersion = 0;
  // Any other mission type keeps both versions at 0.
  if (config.missionType == QVDB_MISSION_IDR_RES) {
    localVersion = versions.local.idrresver;
    serverVersion = versions.latest.idrresver;
  } else if (config.missionType == QVDB_MISSION_MAP_RES) {
    versions.GetAssetVersion(config.name + ".rs", localVersion, serverVersion);
  }
  return GetMission(mission, localVersion, serverVersion);
}

int CQVDCMapRes::GetMission(CQVDBMission& mission, int localVersion, int serverVersion) const {
  const CVString live = Live();
  const CVString partial = live + "_seg";
  const CVString finished = live + "_svc";
  // A finished download that was never installed is resumed as a partial one.
  if (CVFile::IsFileExist(finished)) CVFile::Replace(finished, partial);
  std::uint32_t inPartial = 0;
  // A readable partial download fixes the target version. With local 5, server 9 and a partial
  // file stamped 7, the request goes from 5 to 7.
  CVString target = VersionOf(partial, inPartial) ? QVDCDecimal(static_cast<int>(inPartial))
                                                  : QVDCDecimal(serverVersion);
  CVString from = QVDCDecimal(localVersion);
  // Without a live pack there is nothing to update from, so the same numbers give a request from 0
  // to 9.
  if (!CVFile::IsFileExist(live)) {
    from = "0";
    target = QVDCDecimal(serverVersion);
  }
  CQVDBUrl builder;
  builder.GetFileCommon(config.missionType, mission.url, config.name + ".rs", from, target);
  mission.type = config.missionType;
  mission.name = config.name;
  return 1;
}

int CQVDCMapRes::Update() {
  const CVString path = Live() + "_svc";
  CVFile file;
  if (!file.Open(path, VFILE_MODE_READ)) return 0;
  const std::uint32_t length = file.GetLength();
  // A file that holds no more than the header has no body to check; it is left in place.
  if (length <= kHeader) return 0;
  unsigned char format[4];
  if (!ReadAt(file, 6, format, 4)) return 0;
  const std::uint32_t found = QVDCLe32(format);
  const std::uint32_t wanted =
      config.missionType == QVDB_MISSION_IDR_RES ? kIndoorFormat : kMapFormat;
  if (found != wanted) {
    file.Close();
    CVFile::Remove(path);
    return 0;
  }
  char stored[32];
  // The stamp fills bytes 14 to 45, right up to the 46-byte header's end, where the digested body
  // starts.
  if (!ReadAt(file, 14, stored, 32)) return 0;
  std::string digest;
  // The size check guards the memcmp below, which reads 32 bytes from the digest.
  if (!QVDCSampledDigest(file, length, kHeader, digest) || digest.size() != 32) return 0;
  if (std::memcmp(digest.data(), stored, 32) != 0) {
    file.Close();
    CVFile::Remove(path);
    return 0;
  }
  return 1;
}

void CQVDCMapRes::CheckUnFinishProcess(CQVDCVersion& versions) {
  const CVString finished = Live() + "_svc";
  if (!CVFile::IsFileExist(finished)) return;
  CVFile::Remove(finished);
  std::uint32_t version = 0;
  // A live pack that is absent or too short is recorded as version 0.
  if (!VersionOf(Live(), version)) version = 0;
  if (config.missionType == QVDB_MISSION_IDR_RES) {
    versions.local.idrresver = static_cast<int>(version);
  } else if (config.missionType == QVDB_MISSION_MAP_RES) {
    versions.SetAssetLocalVersion(config.name + ".rs", static_cast<int>(version));
  }
  versions.Save();
}

int CQVDCMapRes::ReadVersion(const CVString& path, int& version) {
  if (!CVFile::IsFileExist(path)) return 0;
  std::uint32_t value = 0;
  // `version` stays untouched when the file is too short although the result is still 1, so
  // callers should preset it.
  if (VersionOf(path, value)) version = static_cast<int>(value);
  return 1;
}

}  // namespace _korva_vi

// What the offline import's files share: the names of the files it handles
// and the limits of a package.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVString.h"
#include "engine/config/CQVDCUserdat.h"

namespace _korva_vi::offline_import {

inline constexpr char kArchiveSuffix[] = ".zip_svc";
inline constexpr char kPackageSuffix[] = ".dat_svc";
inline constexpr char kPatchSuffix[] = ".dat_seg";
inline constexpr char kInstalledSuffix[] = ".dat";
// The import's own folders inside the offline directory: one per archive
// or package, removed with everything in it when that one is done.
inline constexpr char kPrivatePrefix[] = ".import-";
// Where an archive is unpacked in its work folder: apart from the notes
// an install keeps there.
inline constexpr char kUnpackedFolder[] = "archive";
inline constexpr char kSearchFolder[] = "search/";

inline constexpr std::uint32_t kSmallestPackage = 256;
// The file layer reads below 2 GiB: a larger package is refused, and not
// copied past that.
inline constexpr std::uint64_t kLargestPackage = 0x7FFFFFFFu;

inline CVString FromUtf8(const std::string& s) {
  return CVCMMap::Utf8ToUnicode(s.c_str(), static_cast<unsigned>(s.size()));
}

// P: the name up to its first '.'; empty when it is no package name.
inline CVString PackageOf(const CVString& file) {
  const int dot = file.Find('.');
  const CVString stem = dot < 0 ? file : file.Left(dot);
  return QVDCIsPackageName(stem) ? stem : CVString();
}

}  // namespace _korva_vi::offline_import

/*
 * Builds the download mission for one style file, moves a finished download over the live file,
 * and reads the version out of a style's encoded bytes. Init must have stored a configuration
 * before GetMission or Update, since both form the file name from it. ReadVersion is static and
 * works on any path.
 */
#include "engine/config/CQVDCStyle.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/base/CVMem.h"
#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDBUrl.h"
#include "engine/config/qvdc_util.h"
#include "engine/model/nanopb_map.h"
#include "engine/system/CVFile.h"

namespace _korva_vi {

int QVDCInstallDownload(const CVString& path) {
  const CVString finished = path + "_svc";
  if (!CVFile::IsFileExist(finished)) return 0;
  return CVFile::Replace(finished, path) == 1 ? 1 : 0;
}

int CQVDCStyle::Init(const CStyleConfig& style) {
  if (style.directory.IsEmpty()) return 0;
  config = style;
  return 1;
}

int CQVDCStyle::GetMission(CQVDBMission& mission, int localVersion, int serverVersion) const {
  CQVDBUrl builder;
  builder.GetFileCommon(config.missionType, mission.url, config.name + ".sty",
                        QVDCDecimal(localVersion), QVDCDecimal(serverVersion));
  mission.type = config.missionType;
  mission.name = config.name;
  return 1;
}

int CQVDCStyle::Update() { return QVDCInstallDownload(config.directory + config.name + ".sty"); }

int CQVDCStyle::ReadVersion(const CVString& path, int& version) {
  CVFile file;
  if (!file.Open(path, VFILE_MODE_READ)) return 0;
  const unsigned int length = file.GetLength();
  // The decoder takes its length as an int, so a larger file would turn negative in the cast
  // below.
  if (length == 0 || length > 0x7FFFFFFFu) return 0;
  std::unique_ptr<unsigned char, CVMemDeleter> bytes(
      static_cast<unsigned char*>(CVMem::Allocate(length, __FILE__, __LINE__)));
  if (bytes == nullptr || file.Read(bytes.get(), length) != length) return 0;
  pb_dezadu_vectorstyle_SceneMessage scene;
  // Fields the decoder never reaches would otherwise hold stack garbage, which has_head and the
  // release below would read.
  std::memset(static_cast<void*>(&scene), 0, sizeof scene);
  const bool decoded =
      nanopb_decode_vectorstyle_scenemessage(bytes.get(), static_cast<int>(length), &scene);
  const bool hasHead = decoded && scene.has_head;
  if (hasHead) version = static_cast<int>(scene.head.version);
  // Released after a failed decode too, and only once the version has been copied out.
  nanopb_release_vectorstyle_scenemessage(&scene);
  return hasHead ? 1 : 0;
}

}  // namespace _korva_vi

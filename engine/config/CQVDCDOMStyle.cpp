/*
 * Holds the satellite style's folder and one owned default image, whose pointer, length and flag
 * are set and cleared together, and installs the folder's style file.
 */
#include "engine/config/CQVDCDOMStyle.h"

#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDCStyle.h"

namespace _korva_vi {

int CQVDCDOMStyle::Init(const CVString& dir) {
  if (dir.IsEmpty()) return 0;
  Release();
  directory = dir;
  return 1;
}

int CQVDCDOMStyle::AttachDefaultImage(unsigned char* bytes, int length) {
  if (bytes == nullptr || length <= 0) return 0;
  // Frees an earlier image, so the caller must not pass the block already held here.
  defaultImage.reset(bytes);
  defaultImageLength = length;
  hasDefaultImage = 1;
  return 1;
}

void CQVDCDOMStyle::Release() {
  defaultImage.reset();
  defaultImageLength = 0;
  hasDefaultImage = 0;
}

int CQVDCDOMStyle::Update() { return QVDCInstallDownload(directory + "satellitestyle.sty"); }

int CQVDCDOMStyle::GetMission(CQVDBMission& mission, int, int) const {
  mission.type = QVDB_MISSION_SATELLITE_STYLE;
  mission.name = "satellitestyle";
  return 1;
}

}  // namespace _korva_vi

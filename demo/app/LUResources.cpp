/*
 * Finds the shipped resource folder from the program's path and brings the bundle up to date with
 * it, stopping at the first file that cannot be read or written.
 */
#include "demo/app/LUResources.h"

#include "platform/base/paths.h"

namespace lu {

namespace fs = std::filesystem;

fs::path shippedResources(const fs::path& program) {
  // Goes up two levels: /opt/lu/bin/LUObjCDemo gives /opt/lu/share/LUObjCDemo/Bundle.
  return program.parent_path().parent_path() / "share" / "LUObjCDemo" / "Bundle";
}

korva::Result<void> installResources(const fs::path& from) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return korva::Error{"no resources at " + from.string()};
  const fs::path bundle = korva::paths::bundle();
  if (auto made = korva::paths::createPrivateFolders(bundle); !made) return made;
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    auto bytes = korva::paths::readFile(entry.path());
    if (!bytes) return korva::Error{bytes.error()};
    const fs::path target = bundle / entry.path().filename();
    auto current = korva::paths::readFile(target);
    // A copy that is missing or cannot be read counts as different and is written anew.
    if (current && *current == *bytes) continue;
    if (auto written = korva::paths::writeFileAtomically(target, *bytes, 0644); !written)
      return written;
  }
  if (ec) return korva::Error{"cannot list " + from.string()};
  return {};
}

}  // namespace lu

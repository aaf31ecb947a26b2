// The program's resources (the menu file and the pictures) ship in a folder
// beside the program, share/LUObjCDemo/Bundle; at start they are copied into
// the application's bundle folder (paths::bundle()), as installing an app
// would. Main thread, before launch.
#pragma once

#include <filesystem>

#include "platform/base/result.h"

namespace lu {

// The shipped folder for a program at `program` (its /proc/self/exe path).
std::filesystem::path shippedResources(const std::filesystem::path& program);

// Copies each regular file of `from` whose copy in the bundle is missing or
// differs; nothing else in the bundle is touched.
korva::Result<void> installResources(const std::filesystem::path& from);

}  // namespace lu

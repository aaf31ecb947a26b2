// A fresh folder for one test under $KORVA_HOME (or the system's temporary
// folder), removed by the caller.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace traffic_indoor_test {

// Empty path when the folder could not be made.
inline std::filesystem::path MakeTempFolder(const std::string& prefix) {
  const char* home = std::getenv("KORVA_HOME");
  const std::filesystem::path base =
      home ? std::filesystem::path(home) : std::filesystem::temp_directory_path();
  std::error_code error;
  std::filesystem::create_directories(base, error);
  std::string pattern = (base / (prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace traffic_indoor_test

// A fresh folder under the test program's KORVA_HOME for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVString.h"

namespace storage_test {

// The folder is named after the running test, such as base/storage/Suite.Name, so tests do not see
// each other's files. Call it only while a test runs, because gtest's current_test_info() is null
// at other times.
inline std::filesystem::path FreshFolder() {
  const char* home = std::getenv("KORVA_HOME");
  std::filesystem::path base =
      home != nullptr ? home : std::filesystem::temp_directory_path() / "korva-storage";
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir =
      base / "storage" / (std::string(info->test_suite_name()) + "." + info->name());
  // Leftovers of an earlier run go here rather than after the test, so a finished test's files
  // stay on disk for inspection.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline _korva_vi::CVString Wide(const std::string& utf8) {
  return _korva_vi::CVCMMap::Utf8ToUnicode(utf8.data(), static_cast<unsigned>(utf8.size()));
}

inline std::string Narrow(const _korva_vi::CVString& s) {
  // UTF-8 needs at most three bytes for a 16-bit unit: 10 units get 31 bytes, and an empty string
  // still gets one.
  std::string out(static_cast<std::size_t>(s.GetLength()) * 3 + 1, '\0');
  const int n = _korva_vi::CVCMMap::UnicodeToUtf8(s, out.data(), static_cast<int>(out.size()));
  // A count of zero or below gives an empty string.
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

class StorageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { _korva_vi::CVCMMap::GlobalInit(); }
  void SetUp() override { dir_ = FreshFolder(); }
  _korva_vi::CVString PathOf(const std::string& name) const { return Wide((dir_ / name).string()); }
  std::filesystem::path dir_;
};

}  // namespace storage_test

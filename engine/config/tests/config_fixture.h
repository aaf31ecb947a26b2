// One empty folder per test under KORVA_HOME for the configuration files, and
// whole-file reads and writes in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVString.h"
#include "engine/config/tests/config_test_support.h"
#include "tools/datagen/bytes.h"

namespace config_test {

namespace fs = std::filesystem;

// UTF-16 text from a UTF-16 literal.
inline _korva_vi::CVString W(const char16_t* text) {
  return _korva_vi::CVString(reinterpret_cast<const unsigned short*>(text));
}

class ConfigFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { _korva_vi::CVCMMap::GlobalInit(); }

  void SetUp() override {
    const char* home = std::getenv("KORVA_HOME");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir_ = fs::path(home != nullptr ? home : fs::temp_directory_path().string()) / "config" / name;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  // The folder as the engine is given it: ending in a separator.
  _korva_vi::CVString Dir() const { return _korva_vi::CVString((dir_.string() + "/").c_str()); }
  fs::path Path(const std::string& name) const { return dir_ / name; }
  bool Exists(const std::string& name) const { return fs::exists(Path(name)); }

  void Write(const std::string& name, const std::string& bytes) const {
    WriteAll(Path(name), bytes);
  }
  void Write(const std::string& name, const korva::datagen::Bytes& bytes) const {
    Write(name, std::string(bytes.begin(), bytes.end()));
  }
  std::string Read(const std::string& name) const { return ReadAll(Path(name)); }

  fs::path dir_;
};

}  // namespace config_test

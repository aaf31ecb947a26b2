// Style themes on disk for the style engine's tests: a style resource path
// under KORVA_HOME with theme folders written by datagen.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/CVString.h"
#include "tools/datagen/style_files.h"

namespace _korva_vi {

namespace dg = korva::datagen;

// Every test gets its own directory tree, named after its suite and test, so tests with different
// names never meet each other's files. SetUp deletes the tree before creating it, which clears
// what a run that died before TearDown left behind.
class StyleDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("KORVA_HOME");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_root = std::filesystem::path(home != nullptr ? home : "/tmp") /
             (std::string("style_") + info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(m_root);
    std::filesystem::create_directories(m_root / "style");
    std::filesystem::create_directories(m_root / "indoor");
  }
  void TearDown() override { std::filesystem::remove_all(m_root); }

  // The trailing slash is part of the contract: tests append names such as "mode_1/" by plain
  // concatenation.
  std::string StylePath() const { return (m_root / "style").string() + "/"; }
  std::string IndoorRoot() const { return (m_root / "indoor").string() + "/"; }
  CVString V(const std::string& path) const { return CVString(path.c_str()); }

  // ASSERT_TRUE in a helper leaves only the helper. After a failed write the test body still runs
  // on, with the failure recorded.
  void Theme(int mode, const std::vector<std::pair<std::string, dg::Bytes>>& files) const {
    std::string error;
    ASSERT_TRUE(dg::write_theme(StylePath(), mode, files, &error)) << error;
  }
  void File(const std::string& path, const dg::Bytes& bytes) const {
    std::string error;
    ASSERT_TRUE(dg::write_file(path, bytes, &error)) << error;
  }
  void TextFile(const std::string& path, const std::string& text) const {
    File(path, dg::Bytes(text.begin(), text.end()));
  }

  std::filesystem::path m_root;
};

// Keeps the low byte of each unit, so the result is exact only for units up to 0xFF: 0xFFE4 would
// come out as 0xE4.
inline std::string Narrow(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s[i] & 0xFF);
  return out;
}

// A style file whose only cells name `records` at levels 1 to `levels`.
inline dg::StyleFile CellsFile(std::uint32_t key, std::vector<std::uint32_t> records,
                               unsigned levels = 3) {
  dg::StyleFile file;
  file.cells_on_levels(1, levels, key, std::move(records));
  return file;
}

// Sets just the id and the colour, leaving the other fields at the defaults of dg::StyleLine, for
// tests that only need a record of this kind to exist.
inline dg::StyleLine LineRecord(std::int32_t id, std::uint32_t colour) {
  dg::StyleLine line;
  line.id = id;
  line.line_colour = colour;
  return line;
}

inline dg::StylePolygon AreaRecord(std::int32_t id, std::uint32_t fill) {
  dg::StylePolygon area;
  area.id = id;
  area.fill_colour = fill;
  return area;
}

}  // namespace _korva_vi

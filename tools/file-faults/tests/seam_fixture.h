// The folder of a test of the seam, and what stands in it: a tree of
// relative paths (a folder's ends in '/') to their data and inodes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tools/file-faults/file_faults.h"

namespace seam_test {

namespace fs = std::filesystem;

struct Entry {
  std::string data;  // a folder's: empty
  ino_t ino = 0;
};
using Tree = std::map<std::string, Entry>;

class SeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("KORVA_HOME");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_dir = fs::path(home != nullptr ? home : fs::temp_directory_path()) / "file-faults" /
            (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    file_faults::Disarm();
    file_faults::plan().noteSteps = false;
    file_faults::plan().childBound = std::chrono::seconds(120);
    fs::remove_all(m_dir);
  }

  std::string Path(const std::string& relative) const { return (m_dir / relative).string(); }

  // Makes `tree` afresh, its data as given (its inodes are the file
  // system's).
  void Make(const Tree& tree) {
    for (const auto& entry : fs::directory_iterator(m_dir)) fs::remove_all(entry.path());
    for (const auto& [path, entry] : tree) {
      if (path.ends_with('/')) {
        fs::create_directories(Path(path));
        continue;
      }
      fs::create_directories(fs::path(Path(path)).parent_path());
      std::ofstream(Path(path), std::ios::binary) << entry.data;
    }
  }

  // What stands in the test's folder now.
  Tree Now() const {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(m_dir)) {
      const std::string path = fs::relative(entry.path(), m_dir).string();
      struct stat st {};
      ::lstat(entry.path().c_str(), &st);
      if (entry.is_directory()) {
        tree[path + "/"] = {"", st.st_ino};
      } else {
        std::ifstream in(entry.path(), std::ios::binary);
        tree[path] = {std::string(std::istreambuf_iterator<char>(in), {}), st.st_ino};
      }
    }
    return tree;
  }

  fs::path m_dir;
};

}  // namespace seam_test

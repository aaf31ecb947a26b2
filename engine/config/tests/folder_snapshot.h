// What a folder holds, for tests that check that nothing in it changed:
// every name below it (folders and links too, never followed) with a file's
// bytes, a folder's mark or a link's target.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

namespace config_test {

using FolderSnapshot = std::map<std::string, std::string>;

inline FolderSnapshot Snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  FolderSnapshot names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = fs::relative(path, root).string();
    if (it->is_symlink()) {
      names[name] = "link to " + fs::read_symlink(path).string();
    } else if (it->is_directory()) {
      names[name] = "folder";
    } else {
      std::ifstream in(path, std::ios::binary);
      names[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return names;
}

// Whether `root` holds what `before` saw, naming what differs.
inline ::testing::AssertionResult Unchanged(const std::filesystem::path& root,
                                            const FolderSnapshot& before) {
  const FolderSnapshot now = Snapshot(root);
  if (now == before) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << root << " changed:";
  for (const auto& [name, what] : before) {
    const auto it = now.find(name);
    if (it == now.end()) {
      failure << " -" << name;
    } else if (it->second != what) {
      failure << " ~" << name;
    }
  }
  for (const auto& [name, what] : now) {
    if (before.count(name) == 0) failure << " +" << name;
  }
  return failure;
}

}  // namespace config_test

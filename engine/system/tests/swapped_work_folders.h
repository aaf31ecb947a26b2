// For tests of what an import does when someone else changes its area while
// it runs: a folder outside the area with files that must survive, and a
// swapper that, at one step of every work folder's life, moves the folder
// away and puts a link to that outside folder at its name.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "engine/system/CVExtractGuard.h"
#include "engine/system/CVUnpackFolder.h"

namespace korva_test {

// A folder whose files nobody may touch: "precious.txt" and "sub/more.txt".
class OutsideFolder {
 public:
  explicit OutsideFolder(std::filesystem::path path) : m_path(std::move(path)) {
    std::filesystem::create_directories(m_path / "sub");
    std::ofstream(m_path / "precious.txt") << "precious";
    std::ofstream(m_path / "sub" / "more.txt") << "more";
    m_files = Files();
  }
  const std::filesystem::path& path() const { return m_path; }
  // Every file below it with its content, as when it was made.
  ::testing::AssertionResult Unchanged() const {
    if (Files() == m_files) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << m_path << " now holds:";
    for (const auto& [name, bytes] : Files()) failure << " " << name << "=" << bytes;
    return failure;
  }

 private:
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::end(it); it.increment(ec)) {
      if (it->is_directory()) continue;
      std::ifstream in(it->path(), std::ios::binary);
      files[std::filesystem::relative(it->path(), m_path).string()] =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
  }

  std::filesystem::path m_path;
  std::map<std::string, std::string> m_files;
};

// While it lives, `act` is called at every step of every work folder, on
// the thread doing the work.
class OnWorkFolderStep {
 public:
  using Step = _korva_vi::CVUnpackFolder::Step;
  explicit OnWorkFolderStep(std::function<void(Step)> act) : m_act(std::move(act)) {
    _korva_vi::CVUnpackFolder::SetStepHookForTesting(&OnWorkFolderStep::Reached, this);
  }
  ~OnWorkFolderStep() { _korva_vi::CVUnpackFolder::SetStepHookForTesting(nullptr, nullptr); }
  OnWorkFolderStep(const OnWorkFolderStep&) = delete;
  OnWorkFolderStep& operator=(const OnWorkFolderStep&) = delete;

 private:
  static void Reached(Step step, void* self) { static_cast<OnWorkFolderStep*>(self)->m_act(step); }
  std::function<void(Step)> m_act;
};

// While it lives, each work folder in `area` whose name starts with
// `prefix` is, the first time `step` is reached while it stands there as a
// folder, renamed to `area`/"moved-N" and replaced by a link to `outside`.
class SwappedWorkFolders {
 public:
  using Step = _korva_vi::CVUnpackFolder::Step;
  SwappedWorkFolders(std::filesystem::path area, std::string prefix, Step step,
                     std::filesystem::path outside)
      : m_area(std::move(area)),
        m_prefix(std::move(prefix)),
        m_step(step),
        m_outside(std::move(outside)) {}

  // The folders moved away so far.
  std::vector<std::filesystem::path> moved() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_moved;
  }

 private:
  void Swap(Step step) {
    if (step != m_step) return;
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(m_area, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(m_prefix, 0) == 0 && !entry.is_symlink() && entry.is_directory()) {
        folders.push_back(entry.path());
      }
    }
    for (const std::filesystem::path& folder : folders) {
      const std::filesystem::path away = m_area / ("moved-" + std::to_string(m_moved.size()));
      std::filesystem::rename(folder, away);
      std::filesystem::create_directory_symlink(m_outside, folder);
      m_moved.push_back(away);
    }
  }

  const std::filesystem::path m_area;
  const std::string m_prefix;
  const Step m_step;
  const std::filesystem::path m_outside;
  std::mutex m_lock;
  std::vector<std::filesystem::path> m_moved;
  // Last: set once everything it uses is, and cleared first.
  OnWorkFolderStep m_hook{[this](Step step) { Swap(step); }};
};

}  // namespace korva_test

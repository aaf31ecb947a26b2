// A folder for one benchmark's files under the system's temporary folder:
// made empty when the object is, removed with it.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace korva::bench {

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name)
      : m_path(std::filesystem::temp_directory_path() / name) {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
    std::filesystem::create_directories(m_path, ignored);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  // The path with a closing slash, as the engine's folder settings take it.
  std::string slashed() const { return m_path.string() + "/"; }

 private:
  std::filesystem::path m_path;
};

}  // namespace korva::bench

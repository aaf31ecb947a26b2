// What every fuzz seed writer shares: the seeds are made in memory by our own
// encoders and written, one file each, into the folder named on the command
// line (created when missing). Seed writers run before each short fuzz run so
// that a run starts from inputs that pass the format's header checks.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace korva::fuzz_seeds {

// A named input: the file name and its bytes.
using Seed = std::pair<std::string, std::string>;

inline std::string Bytes(const std::vector<unsigned char>& v) {
  return std::string(v.begin(), v.end());
}

// Writes every seed into argv[1]; the process exit code (0, or 1 with a
// message on standard error).
inline int WriteSeeds(int argc, char** argv, const std::vector<Seed>& seeds) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 1;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out || bytes.empty()) {
      std::fprintf(stderr, "%s: cannot write seed %s\n", argv[0], name.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace korva::fuzz_seeds

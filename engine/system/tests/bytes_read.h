// For tests that show a file was not read: what the process's reads have
// returned so far.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace korva_test {

// The bytes every read of this process (its threads together) has returned
// so far, of files, pipes and sockets alike ("rchar" of /proc/self/io); 0
// when the system does not count them.
inline std::uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

}  // namespace korva_test

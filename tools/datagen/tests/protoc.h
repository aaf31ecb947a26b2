// protoc's raw decoding of a byte string, as text: the independent reading
// that message fixtures are compared with.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tools/datagen/bytes.h"

namespace korva::datagen {

inline std::string protoc_decode_raw(const Bytes& bytes) {
  char path[] = "/tmp/datagen-pb-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "<mkstemp failed>";
  const bool written =
      bytes.empty() || write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  std::string out = written ? "" : "<write failed>";
  if (written) {
    const std::string command = std::string(PROTOC_BIN) + " --decode_raw < " + path + " 2>&1";
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      if (pclose(p) != 0) out += "<protoc failed>";
    }
  }
  unlink(path);
  return out;
}

}  // namespace korva::datagen

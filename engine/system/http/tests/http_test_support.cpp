/*
 * Converts text between engine strings and plain ones, owns a temporary folder and picks a free
 * port. A TempDir creates its folder when constructed, takes files through Write and deletes the
 * whole tree when destroyed, so a path from Write is good only while the object lives.
 */
#include "engine/system/http/tests/http_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/system/http/http_text.h"

namespace korva_http_test {

_korva_vi::CVString Str(const char* ascii) { return _korva_vi::vi_map::HttpFromAscii(ascii); }

std::string Ascii(const _korva_vi::CVString& s) {
  std::string out;
  // Each character is cut to one char, so only ASCII text comes back unchanged.
  for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s.GetAt(i));
  return out;
}

TempDir::TempDir() {
  const char* home = std::getenv("KORVA_HOME");
  std::string base = home ? home : std::filesystem::temp_directory_path().string();
  std::filesystem::create_directories(base);
  std::string pattern = base + "/http-XXXXXX";
  char* made = ::mkdtemp(pattern.data());
  m_path = made ? made : base;
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
  const std::string full = m_path + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  std::ofstream(full, std::ios::binary) << bytes;
  return full;
}

int UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at zero, so the kernel picks a free one and getsockname reads it back; a
  // failure returns 0.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace korva_http_test

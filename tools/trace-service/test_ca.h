// A certificate authority made for one run of the simulator, and a server
// certificate it signs for 127.0.0.1 and "localhost". Clients trust the run's
// authority through their CA-file setting; nothing is added to the system's
// trust store. Keys are P-256, made fresh each time and never reused.
#pragma once

#include <string>

namespace korva::trace_service {

struct TestAuthority {
  std::string ca_file;    // the authority's certificate (PEM)
  std::string cert_file;  // the server's certificate (PEM)
  std::string key_file;   // the server's private key (PEM, mode 0600)
};

// Writes the three files into `dir` (created when missing); false with
// `error` set when a key, a certificate or a file cannot be made.
bool make_test_authority(const std::string& dir, TestAuthority& out, std::string& error);

}  // namespace korva::trace_service

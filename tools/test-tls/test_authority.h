// A certificate authority made for one run of a test peer, and the server
// certificates it signs: one for 127.0.0.1 and "localhost", and one for
// another host name only, which a client that checks names must refuse. Clients
// trust the run's authority through their CA-file setting; nothing is ever
// added to the system's trust store. Keys are P-256, made fresh each time and
// never reused. An authority made into another folder and never handed to a
// client is how a peer presents a certificate nobody trusts.
#pragma once

#include <string>

namespace korva::test_tls {

struct TestAuthority {
  std::string ca_file;               // the authority's certificate (PEM)
  std::string cert_file;             // the server's certificate for 127.0.0.1 and localhost (PEM)
  std::string key_file;              // its private key (PEM, mode 0600)
  std::string other_host_cert_file;  // a server certificate for "other.example" only
  std::string other_host_key_file;
};

// Writes the files into `dir` (created when missing); false with `error` set
// when a key, a certificate or a file cannot be made.
bool make_test_authority(const std::string& dir, TestAuthority& out, std::string& error);

}  // namespace korva::test_tls

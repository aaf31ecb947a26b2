// Certificates made for one test run with the openssl tool: a certificate
// authority, a server certificate it signed for 127.0.0.1, one it signed for
// another host name, and a self-signed one that nothing trusts.
#pragma once

#include <filesystem>
#include <string>

namespace korva::testing {

struct TestCertificates {
  std::filesystem::path authority;  // the CA's certificate (PEM)
  std::filesystem::path serverCert, serverKey;        // 127.0.0.1, signed by the CA
  std::filesystem::path otherHostCert, otherHostKey;  // other.example, signed by the CA
  std::filesystem::path untrustedCert, untrustedKey;  // 127.0.0.1, self-signed
};

// Made once per test program under KORVA_HOME; fails the calling test when
// the openssl tool does.
const TestCertificates& testCertificates();

}  // namespace korva::testing

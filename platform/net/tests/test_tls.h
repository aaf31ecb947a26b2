// Certificates made for one test run (tools/test-tls): a certificate
// authority, a server certificate it signed for 127.0.0.1, one it signed for
// another host name, and one for 127.0.0.1 from an authority nothing trusts.
#pragma once

#include <filesystem>
#include <string>

namespace korva::testing {

struct TestCertificates {
  std::filesystem::path authority;                    // the CA's certificate (PEM)
  std::filesystem::path serverCert, serverKey;        // 127.0.0.1, signed by the CA
  std::filesystem::path otherHostCert, otherHostKey;  // other.example, signed by the CA
  std::filesystem::path untrustedCert, untrustedKey;  // 127.0.0.1, from an unknown authority
};

// Made once per test program under KORVA_HOME; fails the calling test when
// they cannot be made.
const TestCertificates& testCertificates();

}  // namespace korva::testing

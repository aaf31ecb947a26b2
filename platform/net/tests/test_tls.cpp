/*
 * Makes two separate certificate authorities on first use and keeps their file paths in statics,
 * so later callers in the same program get the same set.
 */
#include "platform/net/tests/test_tls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "tools/test-tls/test_authority.h"

namespace korva::testing {

const TestCertificates& testCertificates() {
  static TestCertificates certificates;
  static std::string error;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::filesystem::path dir = std::filesystem::path(std::getenv("KORVA_HOME")) / "test-tls";
    std::filesystem::remove_all(dir);
    test_tls::TestAuthority trusted;
    test_tls::TestAuthority stranger;  // its authority is given to no client
    // A failed attempt also counts as the one call, so the paths stay empty and each later caller
    // fails with the same saved error instead of trying again.
    if (!test_tls::make_test_authority((dir / "trusted").string(), trusted, error) ||
        !test_tls::make_test_authority((dir / "stranger").string(), stranger, error)) {
      return;
    }
    certificates = {trusted.ca_file,
                    trusted.cert_file,
                    trusted.key_file,
                    trusted.other_host_cert_file,
                    trusted.other_host_key_file,
                    stranger.cert_file,
                    stranger.key_file};
  });
  EXPECT_FALSE(certificates.authority.empty()) << "no test certificates: " << error;
  return certificates;
}

}  // namespace korva::testing

#include "platform/net/tests/test_tls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace korva::testing {
namespace {

namespace fs = std::filesystem;

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

const char* kKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

bool makeSigned(const fs::path& dir, const TestCertificates& out, const std::string& name,
                const std::string& san, const fs::path& cert, const fs::path& key) {
  fs::path csr = dir / (name + ".csr");
  fs::path ext = dir / (name + ".ext");
  std::ofstream(ext) << "subjectAltName=" << san
                     << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  return run("openssl req " + std::string(kKey) + " -keyout " + quoted(key) + " -out " +
             quoted(csr) + " -subj /CN=" + name) &&
         run("openssl x509 -req -days 2 -in " + quoted(csr) + " -CA " + quoted(out.authority) +
             " -CAkey " + quoted(dir / "ca.key") + " -CAcreateserial -out " + quoted(cert) +
             " -extfile " + quoted(ext));
}

}  // namespace

const TestCertificates& testCertificates() {
  static TestCertificates certificates;
  static bool made = false;
  static std::once_flag once;
  std::call_once(once, [] {
    fs::path dir = fs::path(std::getenv("KORVA_HOME")) / "test-tls";
    fs::remove_all(dir);
    fs::create_directories(dir);
    TestCertificates& c = certificates;
    c.authority = dir / "ca.pem";
    c.serverCert = dir / "server.pem";
    c.serverKey = dir / "server.key";
    c.otherHostCert = dir / "other.pem";
    c.otherHostKey = dir / "other.key";
    c.untrustedCert = dir / "untrusted.pem";
    c.untrustedKey = dir / "untrusted.key";
    made =
        run("openssl req -x509 -days 2 " + std::string(kKey) + " -keyout " +
            quoted(dir / "ca.key") + " -out " + quoted(c.authority) +
            " -subj '/CN=Korva Test Authority'" +
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign") &&
        makeSigned(dir, c, "127.0.0.1", "IP:127.0.0.1", c.serverCert, c.serverKey) &&
        makeSigned(dir, c, "other.example", "DNS:other.example", c.otherHostCert,
                   c.otherHostKey) &&
        run("openssl req -x509 -days 2 " + std::string(kKey) + " -keyout " +
            quoted(c.untrustedKey) + " -out " + quoted(c.untrustedCert) +
            " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1");
  });
  EXPECT_TRUE(made) << "the openssl tool could not make the test certificates";
  return certificates;
}

}  // namespace korva::testing

/*
 * Makes a throwaway certificate authority and two server certificates signed by it, and saves them
 * with the servers' keys as PEM files. make_test_authority makes the keys, calls make_cert for the
 * authority first, because the other two take its name, key identifier and signature, and then
 * passes the results to write_pem. The authority's private key stays in memory and is freed on
 * return, so nothing more can be signed in its name later.
 */
#include "tools/test-tls/test_authority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace korva::test_tls {

namespace {

// One deleter with an overload for each OpenSSL type, so every unique_ptr here calls the matching
// free function.
struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter>;
using Cert = std::unique_ptr<X509, Deleter>;

// `value` uses OpenSSL's configuration syntax, such as "critical,CA:FALSE". The context supplies
// the certificates that "hash" and "keyid" read their keys from.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Deleter> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext stores a copy, so `ext` is still freed here; -1 appends it at the end.
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// Without an `issuer` the certificate signs itself; without `server_names` it becomes an
// authority. `issuer` and `issuer_key` must be given together, or the name and the signature would
// not match.
Cert make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
               long serial, const std::string* server_names) {
  const bool authority = server_names == nullptr;
  Cert cert(X509_new());
  if (!cert) return nullptr;
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, so a clock a little behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // 7 * 24 * 3600 = 604800 seconds, one week from now.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  // Has to come before the extensions, because "hash" below is computed from this key.
  X509_set_pubkey(cert.get(), key);
  // This pointer belongs to the certificate, so the entries added through it change the
  // certificate itself.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Korva test run"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // An authority is its own signer; its subject must be filled in by now, as it is copied as the
  // issuer name.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (authority) {
    ok = ok && add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // "keyid:always" fails if the issuer has no subject key identifier, which is why the authority
    // gets one too.
    ok = ok && add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always") &&
         add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         add_extension(cert.get(), signer, NID_subject_alt_name, server_names->c_str());
  }
  // Signing comes last because the signature covers everything set above; X509_sign returns the
  // signature's size, or 0 on failure.
  if (!ok || X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) <= 0)
    return nullptr;
  return cert;
}

// Writes the certificate if there is one, otherwise the key, which is stored without a password.
bool write_pem(const std::string& path, mode_t mode, X509* cert, EVP_PKEY* key) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  ::fchmod(fd, mode);  // an older file keeps its mode through O_CREAT
  // From here the stream owns the descriptor and fclose closes it; only when fdopen fails is it
  // closed by hand.
  std::FILE* file = ::fdopen(fd, "w");
  if (!file) {
    ::close(fd);
    return false;
  }
  bool ok = cert ? PEM_write_X509(file, cert) == 1
                 : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose comes first so that the file is closed even after a failed write; its own result
  // catches errors in the final flush.
  return std::fclose(file) == 0 && ok;
}

}  // namespace

bool make_test_authority(const std::string& dir, TestAuthority& out, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    error = "cannot create " + dir + ": " + ec.message();
    return false;
  }
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  Key other_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key || !other_key) {
    error = "cannot make a key";
    return false;
  }
  const std::string loopback = "IP:127.0.0.1,DNS:localhost";
  const std::string other_host = "DNS:other.example";
  Cert ca = make_cert(ca_key.get(), "Korva test authority", nullptr, nullptr, 1, nullptr);
  Cert server =
      ca ? make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2, &loopback) : nullptr;
  Cert other =
      ca ? make_cert(other_key.get(), "other.example", ca.get(), ca_key.get(), 3, &other_host)
         : nullptr;
  if (!ca || !server || !other) {
    error = "cannot make the test certificates";
    return false;
  }
  out.ca_file = dir + "/ca.pem";
  out.cert_file = dir + "/server.pem";
  out.key_file = dir + "/server-key.pem";
  out.other_host_cert_file = dir + "/other-host.pem";
  out.other_host_key_file = dir + "/other-host-key.pem";
  // Stops at the first failure; files already written stay, and `out` already holds all the paths.
  if (!write_pem(out.ca_file, 0644, ca.get(), nullptr) ||
      !write_pem(out.cert_file, 0644, server.get(), nullptr) ||
      !write_pem(out.key_file, 0600, nullptr, server_key.get()) ||
      !write_pem(out.other_host_cert_file, 0644, other.get(), nullptr) ||
      !write_pem(out.other_host_key_file, 0600, nullptr, other_key.get())) {
    error = "cannot write the test certificates into " + dir;
    return false;
  }
  return true;
}

}  // namespace korva::test_tls

// Where the trace queries go and whom they trust: the base address of the
// query API and an extra certificate-authority file. Process-wide settings,
// read for every request, so a change reaches the next query.
//
// TLS always checks the certificate chain and the host name; a deployment
// with a private authority names its certificate here, never turns checks off.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

class PNXQuerySettings {
 public:
  PNXQuerySettings() = delete;

  // Scheme, host and the API path, without a trailing "/"; the operation's
  // path follows directly. Default "https://127.0.0.1:8443/api/v3", the
  // trace service of a one-machine deployment. Every request carries the
  // service key and security code, so only an https address with a host is
  // taken: anything else is refused (false) and the current address stays.
  static std::string httpDomain();
  static bool setHTTPDomain(std::string domain);

  // PEM file of authorities trusted in place of the system's; none by default.
  static std::optional<std::filesystem::path> certificateAuthorityFile();
  static void setCertificateAuthorityFile(std::optional<std::filesystem::path> file);

  // Whole-request time-out in seconds (default 60).
  static double timeoutInterval();
  static void setTimeoutInterval(double seconds);
};

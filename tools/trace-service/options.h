// Command line and config file of the `trace-service` program. Service keys
// and security codes may come from flags or a JSON config file; the file keeps
// them out of the process list. Nothing here prints a key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/trace-service/gateway.h"

namespace korva::trace_service {

struct ProgramOptions {
  GatewayConfig gateway;
  // The HTTPS query side: off unless a port is given.
  std::optional<std::uint16_t> query_port;
  std::string tls_dir;      // default: beside the database
  std::string record_file;  // query requests as JSON lines
  std::string seed_file;    // the query side's starting state
  bool help = false;
  bool quiet = false;  // no per-exchange log lines on stderr
};

extern const char* const kUsage;

// Parses the arguments after the program name; false with `error` set on a
// bad flag, a bad value or an unreadable config file.
bool parse_options(const std::vector<std::string>& args, ProgramOptions& out, std::string& error);

// Applies a JSON config file (keys as in kUsage) on top of `out`.
bool load_config_file(const std::string& path, GatewayConfig& out, std::string& error);

}  // namespace korva::trace_service

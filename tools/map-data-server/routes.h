// Which dataset file answers a request: the route table of the map data
// services by path, "qt" and "action", the proxy unwrapping of "qt=rg", and
// the vector tile reply assembled per request from the stored records.
// Pure functions of the request and the dataset; any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/map-data-server/map_data_server.h"

namespace korva::map_data_server {

// A dataset folder as `datagen world` writes it.
class Dataset {
 public:
  explicit Dataset(std::string root) : root_(std::move(root)) {}
  // The file's bytes; none when it is missing or its name leaves the folder.
  std::optional<std::string> read(const std::string& relative) const;

 private:
  std::string root_;
};

struct Resolved {
  std::string route = "unknown";
  std::vector<std::pair<std::string, std::string>> parameters;  // decoded
  Verdict verdict = Verdict::not_signed;
  int status = 404;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // "CheckCode" of the answer; none: the first 16 digits of the body's MD5.
  std::optional<std::string> check_code;
  bool gzip = false;  // the body goes out gzip-compressed
};

// The path of a service's base ("/vecdata/", "/sdkws/heatmap", ...).
std::string base_path(Base base);

Resolved resolve(const std::string& target, const Dataset& dataset, const std::string& salt);

}  // namespace korva::map_data_server

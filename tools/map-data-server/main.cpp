// map-data-server: serves a datagen dataset on 127.0.0.1 over HTTP and,
// with --tls-port, HTTPS, until SIGINT or SIGTERM (see --help).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tools/datagen/world.h"
#include "tools/common/stop_signals.h"
#include "tools/map-data-server/map_data_server.h"

using namespace korva::map_data_server;

namespace {

constexpr const char* kUsage =
    R"(usage: map-data-server --port N [--tls-port N] (--dataset DIR | --demo) [--tls-dir DIR] [--quiet]
Serves the map data services on 127.0.0.1 from a folder written by
`datagen world DIR` (or, with --demo, from one written at start into a fresh
temporary folder) and prints the ports it listens on; port 0 picks a free
one. With --tls-port it also serves HTTPS with a certificate from an
authority made at start, and prints that authority's certificate file.
Signed forms are checked with the test salt.
)";

// Reads a decimal port and writes `port` only on success. 0 is accepted because it asks for a free
// port.
bool parse_port(const std::string& value, std::uint16_t& port) {
  char* end = nullptr;
  const long v = std::strtol(value.c_str(), &end, 10);
  // An empty string would otherwise pass as 0, since strtol stops at once on the terminator;
  // trailing text such as "80x" leaves `end` on the "x" and is refused. The range check must come
  // before the narrowing cast, which would turn 65536 into 0.
  if (value.empty() || *end != '\0' || v < 0 || v > 65535) return false;
  port = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace

// Exit status is 0 after --help or a normal stop, 2 for a command line it cannot use, and 1 when
// the dataset or a listener cannot be set up. Nothing is written to disk until the options have
// been accepted.
int main(int argc, char** argv) {
  ServerConfig config;
  bool demo = false, quiet = false, have_port = false;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    std::uint16_t port = 0;
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--demo") {
      demo = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--dataset" && has_value) {
      // The next argument is taken as it stands, even if it looks like an option: "--dataset
      // --demo" names a folder called "--demo". A repeated option overrides the earlier one.
      config.dataset = args[++i];
    } else if (a == "--tls-dir" && has_value) {
      config.tls_dir = args[++i];
    } else if (a == "--port" && has_value && parse_port(args[i + 1], port)) {
      config.port = port;
      have_port = true;
      // The value is skipped only after it has parsed. A bad port fails the condition instead and
      // ends in the last branch, which reports the option itself.
      ++i;
    } else if (a == "--tls-port" && has_value && parse_port(args[i + 1], port)) {
      config.tls_port = port;
      ++i;
    } else {
      std::cerr << "map-data-server: unknown or incomplete option " << a << "\n" << kUsage;
      return 2;
    }
  }
  // The two sides are equal when both --demo and a dataset are given (true, true) or neither is
  // (false, false), so exactly one must be present. An empty --dataset value counts as none.
  if (!have_port || demo == !config.dataset.empty()) {
    std::cerr << "map-data-server: give --port and one of --dataset and --demo\n" << kUsage;
    return 2;
  }
  std::string demo_dir;
  if (demo) {
    std::string error;
    char pattern[] = "/tmp/map-data-demo-XXXXXX";
    if (!mkdtemp(pattern)) {
      std::cerr << "map-data-server: cannot make a folder for the demo dataset\n";
      return 1;
    }
    // mkdtemp has replaced the X's in `pattern` with the real folder name. A non-empty `demo_dir`
    // also marks the folder as this run's own, so the later clean-up leaves a folder given with
    // --dataset alone.
    demo_dir = config.dataset = pattern;
    if (!korva::datagen::write_world(demo_dir, korva::datagen::demo_world(), &error)) {
      std::cerr << "map-data-server: cannot write the demo dataset: " << error << "\n";
      std::filesystem::remove_all(demo_dir);
      return 1;
    }
  } else if (!std::filesystem::is_directory(config.dataset)) {
    std::cerr << "map-data-server: no dataset folder at " << config.dataset << "\n";
    return 1;
  }
  if (!quiet) {
    // The log goes to stderr so that stdout carries just the port, CA file and dataset lines,
    // which a calling program can parse. With --quiet the sink stays empty.
    config.log_sink = [](const std::string& line) {
      std::fprintf(stderr, "map-data-server: %s\n", line.c_str());
    };
  }

  korva_tools::StopSignals stop_signals;  // before any thread starts

  std::string error;
  auto server = MapDataServer::start(config, error);
  if (!server) {
    std::cerr << "map-data-server: " << error << "\n";
    if (!demo_dir.empty()) std::filesystem::remove_all(demo_dir);
    return 1;
  }
  // The port is asked of the running server because the configured one may be 0. std::endl flushes
  // each line, so a program reading through a pipe sees it while the server is still running.
  std::cout << "map-data-server http port " << server->port() << std::endl;
  if (server->tls_port()) {
    std::cout << "map-data-server https port " << server->tls_port() << std::endl;
    std::cout << "map-data-server CA file " << server->ca_file() << std::endl;
  }
  std::cout << "map-data-server dataset " << config.dataset << std::endl;
  stop_signals.wait();
  // Answers are built from the dataset folder on each request, so the listeners are stopped before
  // a demo folder is deleted.
  server->stop();
  if (!demo_dir.empty()) std::filesystem::remove_all(demo_dir);
  std::cout << "map-data-server stopped" << std::endl;
  return 0;
}

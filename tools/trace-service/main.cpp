// trace-service: the gateway simulator as a program (see --help).
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>

#include "tools/trace-service/gateway.h"
#include "tools/common/stop_signals.h"
#include "tools/trace-service/options.h"
#include "tools/trace-service/query_server.h"

using namespace korva::trace_service;

// Exit codes tell the caller what happened: 2 for unusable options, 1 when the gateway, the query
// server or the seed file fails, 0 after a stop signal.
int main(int argc, char** argv) {
  ProgramOptions options;
  std::string error;
  if (!parse_options(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::cerr << "trace-service: " << error << "\n" << kUsage;
    return 2;
  }
  if (options.help) {
    std::cout << kUsage;
    return 0;
  }
  if (!options.quiet) {
    options.gateway.log_sink = [](const std::string& line) {
      char stamp[32];
      std::time_t t = std::time(nullptr);
      std::tm tm{};
      // One sink serves both the gateway and the query server, so the time is broken down into a
      // local `tm` rather than a shared static one. The stamp takes 20 characters plus the
      // terminator.
      gmtime_r(&t, &tm);
      std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
      std::fprintf(stderr, "%s trace-service: %s\n", stamp, line.c_str());
    };
  }
  korva_tools::StopSignals stop_signals;  // before any thread starts

  // The config is passed by value, so `options.gateway` keeps its `log_sink` and `db_path` for the
  // query side below.
  auto gateway = Gateway::start(options.gateway, error);
  if (!gateway) {
    std::cerr << "trace-service: " << error << "\n";
    return 1;
  }
  std::cout << "trace-service listening on 127.0.0.1:" << gateway->port() << std::endl;
  std::unique_ptr<QueryServer> queries;
  if (options.query_port) {
    QueryServerConfig query;
    // The query server borrows the store and the gateway through raw pointers, so both must
    // outlive it; that is why it is stopped first on each path below.
    query.store = &gateway->store();
    query.gateway = gateway.get();
    query.port = *options.query_port;
    // For example, `--db points.db` without `--tls-dir` gives `points.db.tls`.
    query.tls_dir = options.tls_dir.empty() ? options.gateway.db_path + ".tls" : options.tls_dir;
    query.log_sink = options.gateway.log_sink;
    query.record_file = options.record_file;
    queries = QueryServer::start(std::move(query), error);
    if (!queries || (!options.seed_file.empty() && !queries->load_seed(options.seed_file, error))) {
      std::cerr << "trace-service: " << error << "\n";
      if (queries) queries->stop();
      gateway->stop();
      return 1;
    }
    std::cout << "trace-service queries on " << queries->base_url() << " (CA " << queries->ca_file()
              << ")" << std::endl;
  }
  const int sig = stop_signals.wait();
  if (queries) queries->stop();
  gateway->stop();
  // What the session left behind, for the run that started the peer.
  std::cout << "trace-service stopped (" << (sig == SIGINT ? "SIGINT" : "SIGTERM")
            << "): " << gateway->store().count() << " points stored, "
            << gateway->journal().pushes_sent.size() << " pushes sent" << std::endl;
  return 0;
}

// http-peer: the loopback test peer as a program, serving a fixed set of
// sample routes for trying a client by hand (see --help).

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/http-peer/http_peer.h"
#include "tools/common/stop_signals.h"

using namespace korva::http_peer;

namespace {

constexpr const char* kUsage =
    R"(usage: http-peer [--port N] [--tls] [--untrusted] [--tls-dir DIR] [--quiet]
Serves HTTP/1.1 (HTTPS with --tls) on 127.0.0.1 until SIGINT or SIGTERM and
prints the port it listens on (--port 0, the default, picks a free one).
  --tls          serve HTTPS with a certificate from an authority made at start;
                 its certificate file is printed for the client's CA setting
  --untrusted    with --tls: present a certificate from another authority
  --tls-dir DIR  where the TLS files go (default: under $KORVA_HOME)
  --quiet        no log line per request on stderr
Routes: / (text), /chunked, /gzip, /range (206 with CheckCode "sample"),
/norange (ignores Range), /redirect (302 to /), /missing (404), /error (500),
/close (body ended by closing), /slow (two seconds before the head).
)";

// The routes go in after the peer has started but before main prints its address, so a client that
// waits for that line finds them all in place. Printing first would leave a moment in which these
// paths answer 404.
void add_sample_routes(Peer& peer) {
  peer.set_route("/", text("http-peer\n"));
  Route chunked = text("hello, chunked world\n");
  chunked.framing = Framing::chunked;
  // The last size repeats until the body is used up, so these 21 bytes leave as five chunks of 5,
  // 5, 5, 5 and 1 bytes.
  chunked.pieces = {5};
  chunked.chunk_extension = ";sample=1";
  chunked.trailers = {"X-Trailer: done"};
  peer.set_route("/chunked", chunked);
  Route gzip = text(std::string(2000, 'z'));
  gzip.gzip = true;
  peer.set_route("/gzip", gzip);
  Route range = text(pattern(500000));
  range.ranges = true;
  range.check_code = "sample";
  peer.set_route("/range", range);
  peer.set_route("/norange", text(pattern(500000)));
  peer.set_route("/redirect", redirect("/"));
  peer.set_route("/missing", text("not here\n", 404));
  peer.set_route("/error", text("failed\n", 500));
  Route close = text("until the end\n");
  close.framing = Framing::close_delimited;
  peer.set_route("/close", close);
  Route slow = text("late\n");
  slow.before_head = Pause::lasting(std::chrono::seconds(2));
  peer.set_route("/slow", slow);
}

}  // namespace

int main(int argc, char** argv) {
  PeerConfig config;
  bool quiet = false;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that needs a value but stands last fails this test, reaches the final else and is
    // reported as incomplete.
    const bool has_value = i + 1 < args.size();
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--tls") {
      config.tls = true;
    } else if (a == "--untrusted") {
      config.certificate = Certificate::untrusted;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--tls-dir" && has_value) {
      config.tls_dir = args[++i];
    } else if (a == "--port" && has_value) {
      const std::string& value = args[++i];
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      // The empty string needs its own test, because strtol leaves `end` on the terminator there
      // and the value would pass as port 0. Checking `*end` refuses trailing text such as 80x, and
      // the range keeps the cast below from wrapping: 65536 would become 0.
      if (value.empty() || *end != '\0' || port < 0 || port > 65535) {
        std::cerr << "http-peer: --port needs a number from 0 to 65535\n" << kUsage;
        return 2;
      }
      config.port = static_cast<std::uint16_t>(port);
    } else {
      std::cerr << "http-peer: unknown or incomplete option " << a << "\n" << kUsage;
      return 2;
    }
  }
  // The log goes to stderr so that stdout carries just the lines a calling script reads.
  if (!quiet)
    config.log_sink = [](const std::string& line) {
      std::fprintf(stderr, "http-peer: %s\n", line.c_str());
    };

  korva_tools::StopSignals stop_signals;  // before any thread starts

  std::string error;
  auto peer = Peer::start(config, error);
  if (!peer) {
    std::cerr << "http-peer: " << error << "\n";
    return 1;
  }
  add_sample_routes(*peer);
  // std::endl flushes here. A stdout that is a pipe is buffered, and a parent process waiting for
  // the port would otherwise see nothing until exit.
  std::cout << "http-peer listening on " << peer->url("/") << std::endl;
  if (peer->tls()) std::cout << "http-peer CA file " << peer->ca_file() << std::endl;
  stop_signals.wait();
  peer->stop();
  std::cout << "http-peer stopped" << std::endl;
  return 0;
}

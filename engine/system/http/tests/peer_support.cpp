#include "engine/system/http/tests/peer_support.h"

#include <cstdlib>
#include <string>

namespace korva_test {

void PeerClientTest::TearDown() {
  if (m_peer) m_peer->stop();
  HttpClientTest::TearDown();
}

korva::http_peer::Peer& PeerClientTest::StartPeer(bool tls) {
  korva::http_peer::PeerConfig config;
  config.tls = tls;
  std::string error;
  m_peer = korva::http_peer::Peer::start(config, error);
  if (!m_peer) {
    ADD_FAILURE() << "peer did not start: " << error;
    std::abort();
  }
  return *m_peer;
}

}  // namespace korva_test

// A client test with a loopback peer (tools/http-peer) started per test.
#pragma once

#include <memory>

#include "engine/system/http/tests/client_support.h"
#include "tools/http-peer/http_peer.h"

namespace korva_test {

class PeerClientTest : public HttpClientTest {
 protected:
  void TearDown() override;
  // Starts a peer (TLS when asked); a peer that cannot start ends the program.
  korva::http_peer::Peer& StartPeer(bool tls = false);
  std::unique_ptr<korva::http_peer::Peer> m_peer;
};

}  // namespace korva_test

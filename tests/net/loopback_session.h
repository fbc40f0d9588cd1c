// Connects a client to a started ScriptedPeer on the loopback address.
#pragma once

#include "net/tcp_client.h"
#include "support/scripted_peer.h"

namespace quillo {

// Starts peer and connects client to it without a time limit.
inline void ConnectToPeer(TcpClient& client, test::ScriptedPeer& peer) {
  peer.Start();
  client.SetHost(test::ScriptedPeer::kHost);
  client.SetPort(peer.Port());
  client.Connect();
}

}  // namespace quillo

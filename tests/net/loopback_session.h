// Connects a client to a started ScriptedPeer on the loopback address.
#pragma once

#include <chrono>

#include "net/tcp_client.h"
#include "support/scripted_peer.h"

namespace quillo {

// A read time-out that never fires on a working connection but keeps a fault
// from hanging the test.
inline constexpr std::chrono::milliseconds kSafetyReadTimeout{10000};

// Starts peer and connects client to it, with kSafetyReadTimeout.
inline void ConnectToPeer(TcpClient& client, test::ScriptedPeer& peer) {
  peer.Start();
  client.SetHost(test::ScriptedPeer::kHost);
  client.SetPort(peer.Port());
  client.Connect();
  client.SetReadTimeout(kSafetyReadTimeout);
}

}  // namespace quillo

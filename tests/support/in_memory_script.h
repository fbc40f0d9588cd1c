// InMemoryScript: plays a ScriptedPeer script on a ScriptedIOHandler instead
// of a socket. The peer's replies are queued as input at once and what the
// client wrote is checked against the script's expected lines afterwards, so
// a lock-step dialogue runs with no thread and no port. Pauses and stalls of
// the script need a real socket: use ScriptedPeer for them.
//
//   InMemoryScript script({SendLine("220 ready"), Expect("EHLO me"), SendLine("250 ok")});
//   client.Connection().SetTransportFactory(script.Io().Factory());
//   ... run the dialogue ...
//   EXPECT_EQ(script.Failures(), std::vector<std::string>{});
#pragma once

#include <string>
#include <vector>

#include "support/scripted_io_handler.h"
#include "support/scripted_peer.h"

namespace quillo::test {

class InMemoryScript {
 public:
  // A close at the end of the script, or the end of the input, closes the
  // connection; kStall makes the input time out instead.
  explicit InMemoryScript(std::vector<PeerStep> script);

  ScriptedIOHandler& Io() { return io_; }
  // Every byte the client wrote.
  const std::string& Received() const { return io_.Written(); }
  // One text per expected line the client did not write, and per line it
  // wrote beyond the script.
  std::vector<std::string> Failures() const;

 private:
  std::vector<PeerStep> script_;
  ScriptedIOHandler io_;
};

}  // namespace quillo::test

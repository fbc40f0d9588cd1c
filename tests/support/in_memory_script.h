// InMemoryScript: plays a ScriptedPeer script on a ScriptedIOHandler instead
// of a socket. Each reply is released only once the client has written the
// lines the script expects before it (any line counts, as a server answers
// whatever it gets), so a client that waits for a reply to a command it has
// not yet sent times out, while a pipelined client that sends several
// commands before reading gets each reply as its own command arrives. What
// the client wrote is checked against the expected lines afterwards. The
// dialogue runs with no thread and no port; pauses of the script need a real
// socket: use ScriptedPeer for them.
//
//   InMemoryScript script({SendLine("220 ready"), Expect("EHLO me"), SendLine("250 ok")});
//   client.Connection().SetTransportFactory(script.Io().Factory());
//   ... run the dialogue ...
//   EXPECT_EQ(script.Failures(), std::vector<std::string>{});
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/scripted_io_handler.h"
#include "support/scripted_peer.h"

namespace quillo::test {

class InMemoryScript {
 public:
  // A close at the end of the script, or the end of the input, closes the
  // connection; kStall makes the input time out instead.
  explicit InMemoryScript(std::vector<PeerStep> script);
  // The handler's release rule refers to this script.
  InMemoryScript(const InMemoryScript&) = delete;
  InMemoryScript& operator=(const InMemoryScript&) = delete;

  ScriptedIOHandler& Io() { return io_; }
  // Every byte the client wrote.
  const std::string& Received() const { return io_.Written(); }
  // One text per expected line the client did not write, and per line it
  // wrote beyond the script.
  std::vector<std::string> Failures() const;

 private:
  // How much of the replies the script has given for what the client wrote.
  ScriptedIOHandler::Released ReleasedFor(std::string_view written) const;

  std::vector<PeerStep> script_;
  ScriptedIOHandler io_;
};

}  // namespace quillo::test

// ScriptedIOHandler: an in-memory IOHandler for protocol tests without
// sockets. Input is handed out in fragments of chosen sizes, every byte
// written is recorded (and every send on its own), sends can be made to
// accept only a few bytes each, and the Nth I/O operation can be made to
// fail, so that a test can walk every failure path in a loop:
//
//   for (int n = 1;; ++n) {
//     ScriptedIOHandler io;
//     io.AddInput("220 ready\r\n");
//     io.SetFailOn(n, 10054);
//     connection.SetIOHandler(io.Handler());
//     ... run the exchange; stop once it succeeds without reaching n ...
//   }
//
// A connection owns its transport and frees it on Disconnect, so the test
// keeps the ScriptedIOHandler and installs fronts made by Handler() or
// Factory(); what they carry stays readable here afterwards.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/io_handler.h"
#include "net/socket_io_handler.h"
#include "net/tcp_client.h"

namespace quillo::test {

class ScriptedIOHandler : public IOHandler {
 public:
  // What a receive finds once the input is used up.
  enum class AtEnd { kPeerCloses, kTimesOut };

  // Starts open, as a transport that is already connected.
  ScriptedIOHandler() = default;

  // How much of the input the peer has sent, given what the client wrote so
  // far; all: the peer has nothing more to say, so its close or stall (AtEnd)
  // may follow the last byte.
  struct Released {
    std::size_t bytes;
    bool all;
  };
  using ReleaseRule = std::function<Released(std::string_view written)>;

  // Appends bytes the peer "sends".
  void AddInput(std::string_view bytes) { input_.append(bytes); }
  // Bytes the peer sends once the client's next send has come; each call
  // waits for a send of its own, in order, as replies wait for commands.
  void AddInputOnSend(std::string_view bytes) { onSend_.emplace_back(bytes); }
  // Holds input back until the client has written what the rule wants; a
  // receive that would need held-back bytes times out instead, as with a
  // peer still waiting for the command. No rule (the default): all at once.
  void SetReleaseRule(ReleaseRule rule) { releaseRule_ = std::move(rule); }
  // Successive receives deliver at most these many bytes; the last size
  // repeats. Empty (the default): each receive takes all that was asked.
  void SetFragmentSizes(std::vector<std::size_t> sizes) { fragments_ = std::move(sizes); }
  void SetAtEnd(AtEnd atEnd) { atEnd_ = atEnd; }
  // Each send accepts at most this many bytes; 0 (the default): all of them.
  void SetMaxSendSize(std::size_t size) { maxSendSize_ = size; }
  // After this many bytes the peer takes nothing more: sends take 0 bytes
  // and waits for room time out, as with a peer that stopped reading.
  void SetStopTakingAfter(std::size_t bytes) { stopTakingAfter_ = bytes; }
  // The address LocalAddress reports; nothing by default.
  void SetLocalAddress(std::optional<IpAddress> address) { localAddress_ = std::move(address); }
  // The nth send or receive (counted together from 1) throws SocketError
  // with the given number; 0 turns failing off.
  void SetFailOn(int nth, int errorNumber) {
    failOn_ = nth;
    failNumber_ = errorNumber;
  }

  // Every byte accepted by a send, in order.
  const std::string& Written() const { return written_; }
  // The bytes of every send, one entry each.
  const std::vector<std::string>& SendLog() const { return sendLog_; }
  // Sends and receives so far, counted together.
  int Operations() const { return operations_; }
  int Sends() const { return static_cast<int>(sendLog_.size()); }
  // Input not yet received.
  std::size_t InputLeft() const { return input_.size() - inputPosition_; }
  // The request of the last connect through Factory().
  const ConnectRequest& LastRequest() const { return lastRequest_; }

  // A transport for a connection that forwards everything to this handler;
  // secure: it says the channel is encrypted, as a TLS wrapper would;
  // underneath: a transport it owns and closes with itself.
  std::unique_ptr<IOHandler> Handler(bool secure = false,
                                     std::unique_ptr<IOHandler> underneath = nullptr);
  // A TcpClient transport factory: each connect reopens this handler,
  // records the request and returns Handler().
  TcpClient::TransportFactory Factory();

  void Close() override { open_ = false; }
  bool Connected() const override { return open_; }
  bool Secure() const override { return false; }
  std::optional<IpAddress> LocalAddress() const override { return localAddress_; }
  // Throws ConnectionClosedGracefully when closed, as a socket handler does.
  bool WaitReadable(TimeLimit limit) override;
  bool WaitWritable(TimeLimit limit) override;
  // Both throw ClosedSocket when closed, as a socket handler does.
  std::size_t ReceiveBytes(void* buffer, std::size_t length) override;
  std::size_t SendBytes(std::string_view bytes) override;

 private:
  // Throws SocketError when this operation is the one chosen to fail.
  void CountOperation();
  // What the release rule lets the client have of the input now.
  Released Available() const;

  std::string input_;
  std::size_t inputPosition_ = 0;
  std::deque<std::string> onSend_;
  ReleaseRule releaseRule_;
  std::vector<std::size_t> fragments_;
  std::size_t receives_ = 0;
  AtEnd atEnd_ = AtEnd::kPeerCloses;
  std::size_t maxSendSize_ = 0;
  std::size_t stopTakingAfter_ = std::string::npos;
  int failOn_ = 0;
  int failNumber_ = 0;
  int operations_ = 0;
  std::string written_;
  std::vector<std::string> sendLog_;
  ConnectRequest lastRequest_;
  std::optional<IpAddress> localAddress_;
  bool open_ = true;
};

}  // namespace quillo::test

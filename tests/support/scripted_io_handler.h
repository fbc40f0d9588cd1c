// ScriptedIOHandler: an in-memory IOHandler for protocol tests without
// sockets. Input is handed out in fragments of chosen sizes, every byte
// written is recorded, sends can be made to accept only a few bytes each, and
// the Nth I/O operation can be made to fail, so that a test can walk every
// failure path in a loop:
//
//   for (int n = 1;; ++n) {
//     ScriptedIOHandler io;
//     io.AddInput("220 ready\r\n");
//     io.SetFailOn(n, 10054);
//     ... run the exchange; stop once it succeeds without reaching n ...
//   }
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "net/io_handler.h"

namespace quillo::test {

class ScriptedIOHandler : public IOHandler {
 public:
  // What a receive finds once the input is used up.
  enum class AtEnd { kPeerCloses, kTimesOut };

  // Starts open, as a transport that is already connected.
  ScriptedIOHandler() = default;

  // Appends bytes the peer "sends".
  void AddInput(std::string_view bytes) { input_.append(bytes); }
  // Successive receives deliver at most these many bytes; the last size
  // repeats. Empty (the default): each receive takes all that was asked.
  void SetFragmentSizes(std::vector<std::size_t> sizes) { fragments_ = std::move(sizes); }
  void SetAtEnd(AtEnd atEnd) { atEnd_ = atEnd; }
  // Each send accepts at most this many bytes; 0 (the default): all of them.
  void SetMaxSendSize(std::size_t size) { maxSendSize_ = size; }
  // The nth send or receive (counted together from 1) returns -1 with the
  // given socket error number; 0 turns failing off.
  void SetFailOn(int nth, int errorNumber) {
    failOn_ = nth;
    failNumber_ = errorNumber;
  }

  // Every byte accepted by a send, in order.
  const std::string& Written() const { return written_; }
  // Sends and receives so far, counted together.
  int Operations() const { return operations_; }
  int Sends() const { return sends_; }
  // Input not yet received.
  std::size_t InputLeft() const { return input_.size() - inputPosition_; }
  // The request of the last OpenConnection.
  const ConnectRequest& LastRequest() const { return lastRequest_; }

  void Open() override {}
  void Close() override { open_ = false; }
  void OpenConnection(const ConnectRequest& request) override;
  bool Connected() const override { return open_; }
  // Throws ConnectionClosedGracefully when closed, as a socket handler does.
  bool WaitReadable(int timeoutMs) override;
  // Both throw ClosedSocket when closed, as a socket handler does.
  std::ptrdiff_t ReceiveBytes(void* buffer, std::size_t length) override;
  std::ptrdiff_t SendBytes(const void* buffer, std::size_t length) override;

 private:
  // True when this operation is the one chosen to fail.
  bool FailsNow();

  std::string input_;
  std::size_t inputPosition_ = 0;
  std::vector<std::size_t> fragments_;
  std::size_t receives_ = 0;
  AtEnd atEnd_ = AtEnd::kPeerCloses;
  std::size_t maxSendSize_ = 0;
  int failOn_ = 0;
  int failNumber_ = 0;
  int operations_ = 0;
  int sends_ = 0;
  std::string written_;
  ConnectRequest lastRequest_;
  bool open_ = true;
};

}  // namespace quillo::test

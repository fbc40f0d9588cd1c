/*
 * Implements the in-memory transport: every front reaches this one handler, which hands out input_
 * from inputPosition_ as far as the release rule and fragment sizes allow, records each accepted
 * send, and counts sends and receives together so the chosen one can fail. A send that gets past
 * the room check moves the next queued reply into input_. Closing a front closes the shared
 * handler, and only Factory() reopens it.
 */
#include "support/scripted_io_handler.h"

#include <algorithm>
#include <cstring>

#include "net/socket_error_table.h"
#include "util/errors.h"

namespace quillo::test {
namespace {

// What a connection owns: a stand-in that forwards to the test's handler,
// optionally owning a transport underneath that it closes with itself.
class Front : public IOHandler {
 public:
  // The front holds a reference, so the ScriptedIOHandler must outlive every front it made.
  Front(ScriptedIOHandler& target, bool secure, std::unique_ptr<IOHandler> underneath)
      : target_(target), underneath_(std::move(underneath)), secure_(secure) {}

  // Closing any front marks the shared handler closed, so later fronts see it closed until
  // Factory() reopens it.
  void Close() override {
    target_.Close();
    if (underneath_) underneath_->Close();
  }
  bool Connected() const override { return target_.Connected(); }
  // Only the flag given to Handler() decides this; the shared handler always says false.
  bool Secure() const override { return secure_; }
  std::optional<IpAddress> LocalAddress() const override { return target_.LocalAddress(); }
  bool WaitReadable(TimeLimit limit) override { return target_.WaitReadable(limit); }
  bool WaitWritable(TimeLimit limit) override { return target_.WaitWritable(limit); }
  std::size_t ReceiveBytes(void* buffer, std::size_t length) override {
    return target_.ReceiveBytes(buffer, length);
  }
  std::size_t SendBytes(std::string_view bytes) override { return target_.SendBytes(bytes); }

 private:
  ScriptedIOHandler& target_;
  std::unique_ptr<IOHandler> underneath_;
  bool secure_;
};

}  // namespace

std::unique_ptr<IOHandler> ScriptedIOHandler::Handler(bool secure,
                                                      std::unique_ptr<IOHandler> underneath) {
  return std::make_unique<Front>(*this, secure, std::move(underneath));
}

TcpClient::TransportFactory ScriptedIOHandler::Factory() {
  // Reopening here lets one handler serve a reconnect after a Disconnect closed it.
  return [this](const ConnectRequest& request) {
    lastRequest_ = request;
    open_ = true;
    return Handler();
  };
}

ScriptedIOHandler::Released ScriptedIOHandler::Available() const {
  if (!releaseRule_) return {input_.size(), true};
  const Released released = releaseRule_(written_);
  // Clamped to the input there is: with 10 bytes of input and a rule releasing 50, 10 are
  // available.
  return {std::min(released.bytes, input_.size()), released.all};
}

bool ScriptedIOHandler::WaitReadable(TimeLimit) {
  if (!open_) throw ConnectionClosedGracefully();
  const Released available = Available();
  // The limit is ignored; the answer comes at once, and false plays the part of a timeout.
  if (available.bytes > inputPosition_) return true;
  // A peer's close is readable too: the receive then returns 0. A peer with
  // bytes still to send after a send has not closed.
  return available.all && InputLeft() == 0 && atEnd_ == AtEnd::kPeerCloses && onSend_.empty();
}

bool ScriptedIOHandler::WaitWritable(TimeLimit) {
  if (!open_) throw ConnectionClosedGracefully();
  return written_.size() < stopTakingAfter_;
}

void ScriptedIOHandler::CountOperation() {
  ++operations_;
  // The failing operation is counted and moves no bytes; failOn_ 0 never matches, since the count
  // here is at least 1.
  if (operations_ == failOn_) throw SocketError(failNumber_, SocketErrorMessage(failNumber_));
}

std::size_t ScriptedIOHandler::ReceiveBytes(void* buffer, std::size_t length) {
  if (!open_) throw ClosedSocket();
  CountOperation();
  // The max keeps the subtraction below from wrapping when a rule now releases less than was
  // already received.
  const std::size_t released = std::max(Available().bytes, inputPosition_);
  std::size_t size = std::min(length, released - inputPosition_);
  if (!fragments_.empty()) {
    // Example: sizes {3,1}, 10 bytes released and length 10 give 3, then 1 on every later receive;
    // a receive of 0 bytes still uses up a size.
    size = std::min(size, fragments_[std::min(receives_, fragments_.size() - 1)]);
  }
  ++receives_;
  std::memcpy(buffer, input_.data() + inputPosition_, size);
  inputPosition_ += size;
  return size;
}

std::size_t ScriptedIOHandler::SendBytes(std::string_view bytes) {
  if (!open_) throw ClosedSocket();
  CountOperation();
  std::size_t size = maxSendSize_ == 0 ? bytes.size() : std::min(bytes.size(), maxSendSize_);
  if (stopTakingAfter_ != std::string::npos) {
    // The inner min keeps the room at 0, not wrapped, once written_ has reached the limit.
    size = std::min(size, stopTakingAfter_ - std::min(stopTakingAfter_, written_.size()));
    // A refused send is not logged and releases no queued reply.
    if (size == 0) return 0;
  }
  written_.append(bytes.substr(0, size));
  sendLog_.emplace_back(bytes.substr(0, size));
  if (!onSend_.empty()) {
    input_.append(onSend_.front());
    onSend_.pop_front();
  }
  return size;
}

}  // namespace quillo::test

#include "support/scripted_io_handler.h"

#include <algorithm>
#include <cstring>

#include "util/errors.h"

namespace quillo::test {

void ScriptedIOHandler::OpenConnection(const ConnectRequest& request) {
  lastRequest_ = request;
  open_ = true;
}

bool ScriptedIOHandler::WaitReadable(int) {
  if (!open_) throw ConnectionClosedGracefully();
  // A peer's close is readable too: the receive then returns 0.
  return InputLeft() > 0 || atEnd_ == AtEnd::kPeerCloses;
}

bool ScriptedIOHandler::FailsNow() {
  ++operations_;
  if (operations_ != failOn_) return false;
  Stack().SetLastSocketErrorNumber(failNumber_);
  return true;
}

std::ptrdiff_t ScriptedIOHandler::ReceiveBytes(void* buffer, std::size_t length) {
  if (!open_) throw ClosedSocket();
  if (FailsNow()) return -1;
  std::size_t size = std::min(length, InputLeft());
  if (!fragments_.empty()) {
    size = std::min(size, fragments_[std::min(receives_, fragments_.size() - 1)]);
  }
  ++receives_;
  std::memcpy(buffer, input_.data() + inputPosition_, size);
  inputPosition_ += size;
  return static_cast<std::ptrdiff_t>(size);
}

std::ptrdiff_t ScriptedIOHandler::SendBytes(const void* buffer, std::size_t length) {
  if (!open_) throw ClosedSocket();
  if (FailsNow()) return -1;
  ++sends_;
  std::size_t size = maxSendSize_ == 0 ? length : std::min(length, maxSendSize_);
  written_.append(static_cast<const char*>(buffer), size);
  return static_cast<std::ptrdiff_t>(size);
}

}  // namespace quillo::test

#include "tls/tls_io_handler.h"

#include <algorithm>
#include <span>
#include <utility>

#include "util/errors.h"

namespace quillo {
namespace {

// The shorter of two limits, kNoTimeLimit being the longest.
TimeLimit Shorter(TimeLimit a, TimeLimit b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

TlsIOHandler::TlsIOHandler(std::unique_ptr<IOHandler> inner, TlsSettings settings)
    : session_(std::move(settings)), inner_(std::move(inner)) {
  if (!inner_) throw NotConnected();
}

TlsIOHandler::~TlsIOHandler() = default;

void TlsIOHandler::ThrowIfClosed() const {
  if (closed_) throw ClosedSocket();
}

void TlsIOHandler::Pull() {
  const std::span<char> space = session_.InputSpace(kReceiveBlock);
  const std::size_t received = inner_->ReceiveBytes(space.data(), space.size());
  if (received > 0) {
    session_.CommitInput(received);
  } else {
    session_.FeedEnd();
  }
}

void TlsIOHandler::TrySend() {
  for (std::string_view out; !(out = session_.PendingOutput()).empty();) {
    const std::size_t sent = inner_->SendBytes(out);
    if (sent == 0) return;
    session_.ConsumeOutput(sent);
  }
}

void TlsIOHandler::TrySendQuietly() noexcept {
  try {
    TrySend();
  } catch (...) {
  }
}

bool TlsIOHandler::Flush(Deadline deadline, TimeLimit eachWait) {
  for (;;) {
    TrySend();
    if (session_.PendingOutput().empty()) return true;
    if (!inner_->WaitWritable(Shorter(deadline.Remaining(), eachWait))) return false;
  }
}

void TlsIOHandler::Handshake(Deadline whole, TimeLimit eachWait) {
  ThrowIfClosed();
  try {
    session_.Prepare();
    while (session_.Handshake() == HandshakeStatus::kNeedInput) {
      if (!Flush(whole, eachWait) || !inner_->WaitReadable(Shorter(whole.Remaining(), eachWait))) {
        throw TlsError(TlsFailure::kTimeout, msg::kTlsHandshakeTimeout);
      }
      Pull();
    }
    if (!Flush(whole, eachWait)) throw TlsError(TlsFailure::kTimeout, msg::kTlsHandshakeTimeout);
  } catch (const TlsError&) {
    // The alert OpenSSL queued tells the server why; it may be gone already.
    TrySendQuietly();
    throw;
  }
}

void TlsIOHandler::Close() {
  if (closed_) return;
  closed_ = true;
  session_.Shutdown();
  TrySendQuietly();
  try {
    inner_->Close();
  } catch (...) {
  }
}

bool TlsIOHandler::Connected() const {
  return !closed_ && inner_->Connected();
}

bool TlsIOHandler::Secure() const {
  return session_.HandshakeDone();
}

std::optional<IpAddress> TlsIOHandler::LocalAddress() const {
  return inner_ ? inner_->LocalAddress() : std::nullopt;
}

bool TlsIOHandler::WaitReadable(TimeLimit limit) {
  if (closed_) throw ConnectionClosedGracefully();
  if (session_.ReadReady()) return true;
  const Deadline deadline = Deadline::After(limit);
  // A command still in the output buffer must reach the server before its
  // reply can come. A failed send is left to the next write to report: the
  // server may have answered and closed, and its answer is still readable.
  try {
    if (!Flush(deadline, kNoTimeLimit)) return false;
  } catch (const SocketError&) {
  }
  for (;;) {
    if (!inner_->WaitReadable(deadline.Remaining())) return false;
    Pull();
    TrySendQuietly();
    if (session_.ReadReady()) return true;
  }
}

bool TlsIOHandler::WaitWritable(TimeLimit limit) {
  if (closed_) throw ConnectionClosedGracefully();
  const Deadline deadline = Deadline::After(limit);
  TrySend();
  while (session_.PendingOutput().size() >= TlsSession::kOutputLimit) {
    if (!inner_->WaitWritable(deadline.Remaining())) return false;
    TrySend();
  }
  return true;
}

std::size_t TlsIOHandler::ReceiveBytes(void* buffer, std::size_t length) {
  ThrowIfClosed();
  if (length == 0) return 0;
  for (;;) {
    const ReadResult result = session_.Read(buffer, length);
    // Reading may queue output (a key update's answer); a failure to send
    // it must not lose the bytes just read.
    TrySendQuietly();
    switch (result.status) {
      case ReadStatus::kData:
        return result.count;
      case ReadStatus::kCloseNotify:
        peerEnd_ = TlsPeerEnd::kCloseNotify;
        return 0;
      case ReadStatus::kEndWithoutClose:
        peerEnd_ = TlsPeerEnd::kWithoutCloseNotify;
        return 0;
      case ReadStatus::kNeedInput:
        Pull();
        break;
    }
  }
}

std::size_t TlsIOHandler::SendBytes(std::string_view bytes) {
  ThrowIfClosed();
  TrySend();
  const std::size_t taken = session_.Write(bytes);
  TrySend();
  return taken;
}

}  // namespace quillo

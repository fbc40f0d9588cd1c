#include "net/socket_io_handler.h"

#include <string>

#include "util/errors.h"

namespace quillo {

SocketHandle& SocketIOHandler::EnsureHandle() {
  if (!socketHandle_) socketHandle_ = std::make_unique<SocketHandle>(Stack());
  return *socketHandle_;
}

void SocketIOHandler::Open() {
  if (socketHandle_) {
    socketHandle_->Reset(true);
  } else {
    EnsureHandle();
  }
}

void SocketIOHandler::Close() {
  if (socketHandle_) socketHandle_->Close();
}

bool SocketIOHandler::Connected() const {
  return socketHandle_ && socketHandle_->Allocated();
}

void SocketIOHandler::OpenConnection(const ConnectRequest& request) {
  SocketHandle& socket = EnsureHandle();
  socket.Allocate(kSocketTypeStream, kProtocolDefault);
  socket.SetIP(request.boundIP);
  socket.SetPort(request.boundPort);
  socket.SetClientPortMin(request.boundPortLow);
  socket.SetClientPortMax(request.boundPortHigh);
  // Bound before the lookup, so a failed lookup finds an allocated socket.
  socket.Bind();
  if (!SocketStack::IsDottedQuad(request.host)) NotifyStatus(Status::hsResolving, {request.host});
  std::string ip = Stack().Resolve(request.host);
  socket.SetRemote(ip, request.port);
  if (!useNagle_) socket.SetOption(kOptionLevelTcp, kOptionTcpNoDelay, 1);
  NotifyStatus(Status::hsConnecting, {ip});
  if (request.timeoutMs == -1 || request.timeoutMs == 0) {
    Stack().CheckResult(socket.ConnectToPeer(kAddressFamilyInet));
  } else {
    ConnectWithin(request.timeoutMs);
  }
}

// A non-blocking connect and a wait: unlike closing the socket from another
// thread, this ends a pending connect reliably.
void SocketIOHandler::ConnectWithin(int timeoutMs) {
  TimedConnect outcome = TimedConnect::kFailed;
  std::string failure;
  try {
    outcome = socketHandle_->ConnectToPeerWithin(kAddressFamilyInet, timeoutMs);
    if (outcome == TimedConnect::kFailed) Stack().CheckResult(-1);
  } catch (const Exception& e) {
    failure = e.what();
  }
  if (outcome == TimedConnect::kTimedOut) {
    Close();
    throw ConnectTimeout();
  }
  if (!failure.empty()) throw ConnectError(failure);
}

bool SocketIOHandler::WaitReadable(int timeoutMs) {
  if (!socketHandle_) throw ConnectionClosedGracefully();
  return socketHandle_->WaitReadable(timeoutMs);
}

std::ptrdiff_t SocketIOHandler::ReceiveBytes(void* buffer, std::size_t length) {
  if (!Connected()) throw ClosedSocket();
  return socketHandle_->ReceiveBytes(buffer, length, 0);
}

std::ptrdiff_t SocketIOHandler::SendBytes(const void* buffer, std::size_t length) {
  if (!Connected()) throw ClosedSocket();
  return socketHandle_->SendBytes(buffer, length, 0);
}

}  // namespace quillo

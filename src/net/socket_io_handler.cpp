#include "net/socket_io_handler.h"

#include <string>

#include "net/socket_error_table.h"
#include "util/errors.h"

namespace quillo {

SocketIOHandler::SocketIOHandler() : socket_(Stack()) {}

void SocketIOHandler::Close() {
  socket_.Close();
}

bool SocketIOHandler::Connected() const {
  return socket_.Allocated();
}

void SocketIOHandler::OpenConnection(const ConnectRequest& request) {
  try {
    socket_.Reset();
    socket_.Allocate(kSocketTypeStream, kProtocolDefault);
    socket_.SetIP(request.boundIP);
    socket_.SetPort(request.boundPort);
    socket_.SetClientPortMin(request.boundPortLow);
    socket_.SetClientPortMax(request.boundPortHigh);
    // Bound before the lookup, so a failed lookup finds an allocated socket.
    socket_.Bind();
    if (!SocketStack::IsDottedQuad(request.host)) {
      NotifyStatus(Status::hsResolving, {request.host});
    }
    const std::string ip = Stack().Resolve(request.host);
    socket_.SetRemote(ip, request.port);
    if (!useNagle_) socket_.SetOption(kOptionLevelTcp, kOptionTcpNoDelay, 1);
    NotifyStatus(Status::hsConnecting, {ip});
    if (request.limit) {
      ConnectWithin(request.limit);
    } else {
      Stack().CheckResult(socket_.ConnectToPeer(kAddressFamilyInet));
    }
  } catch (...) {
    socket_.Close();
    throw;
  }
}

// A non-blocking connect and a wait: unlike closing the socket from another
// thread, this ends a pending connect reliably.
void SocketIOHandler::ConnectWithin(TimeLimit limit) {
  switch (socket_.ConnectToPeerWithin(kAddressFamilyInet, limit)) {
    case TimedConnect::kConnected:
      return;
    case TimedConnect::kTimedOut:
      throw ConnectTimeout();
    case TimedConnect::kFailed: {
      const int number = Stack().LastSocketErrorNumber();
      throw ConnectError(number, SocketStack::ErrorText(number));
    }
  }
}

void SocketIOHandler::RaiseLastError() {
  Stack().RaiseError(Stack().LastSocketErrorNumber());
}

bool SocketIOHandler::WaitReadable(TimeLimit limit) {
  return socket_.WaitReadable(limit);
}

bool SocketIOHandler::WaitWritable(TimeLimit limit) {
  return socket_.WaitWritable(limit);
}

std::size_t SocketIOHandler::ReceiveBytes(void* buffer, std::size_t length) {
  if (!Connected()) throw ClosedSocket();
  const std::ptrdiff_t received = socket_.ReceiveBytes(buffer, length, 0);
  if (received < 0) RaiseLastError();
  return static_cast<std::size_t>(received);
}

std::size_t SocketIOHandler::SendBytes(std::string_view bytes) {
  if (!Connected()) throw ClosedSocket();
  const std::ptrdiff_t sent = socket_.SendBytes(bytes.data(), bytes.size(), kSendNoWait);
  if (sent >= 0) return static_cast<std::size_t>(sent);
  if (Stack().LastSocketErrorNumber() == kWsaWouldBlock) return 0;
  RaiseLastError();
}

}  // namespace quillo

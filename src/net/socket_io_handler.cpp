#include "net/socket_io_handler.h"

#include <chrono>
#include <exception>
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

std::optional<IpAddress> SocketIOHandler::LocalAddress() const {
  if (!socket_.Allocated()) return std::nullopt;
  return IpAddress{socket_.Family(), socket_.IP()};
}

void SocketIOHandler::OpenConnection(const ConnectRequest& request) {
  socket_.Reset();
  if (!SocketStack::IsDottedQuad(request.host) && !SocketStack::IsIpv6Literal(request.host)) {
    NotifyStatus(Status::hsResolving, {request.host});
  }
  OpenConnection(request, Stack().Resolve(request.host));
}

void SocketIOHandler::OpenConnection(const ConnectRequest& request,
                                     std::span<const IpAddress> addresses) {
  std::exception_ptr failure;
  try {
    for (const IpAddress& address : addresses) {
      // Failures that belong to this address; anything else ends the tries.
      try {
        ConnectTo(request, address);
        return;
      } catch (const SocketError&) {
        failure = std::current_exception();
      } catch (const ConnectTimeout&) {
        failure = std::current_exception();
      } catch (const InvalidSocket&) {
        failure = std::current_exception();
      }
      socket_.Close();
    }
  } catch (...) {
    socket_.Close();
    throw;
  }
  if (failure) std::rethrow_exception(failure);
  Stack().RaiseError(kWsaNoData);
}

void SocketIOHandler::ConnectTo(const ConnectRequest& request, const IpAddress& address) {
  socket_.Reset();
  socket_.Allocate(kSocketTypeStream, kProtocolDefault, address.family);
  socket_.SetIP(request.boundIP);
  socket_.SetPort(request.boundPort);
  socket_.SetClientPortMin(request.boundPortLow);
  socket_.SetClientPortMax(request.boundPortHigh);
  socket_.Bind();
  socket_.SetRemote(address.text, request.port);
  if (!useNagle_) socket_.SetOption(kOptionLevelTcp, kOptionTcpNoDelay, 1);
  NotifyStatus(Status::hsConnecting, {address.text});
  if (request.limit) {
    ConnectWithin(request.limit);
  } else {
    Stack().CheckResult(socket_.ConnectToPeer(address.family));
  }
}

// A non-blocking connect and a wait: unlike closing the socket from another
// thread, this ends a pending connect reliably.
void SocketIOHandler::ConnectWithin(TimeLimit limit) {
  switch (socket_.ConnectToPeerWithin(socket_.Family(), limit)) {
    case TimedConnect::kConnected:
      return;
    case TimedConnect::kTimedOut:
      throw ConnectTimeout(limit.value_or(std::chrono::milliseconds(0)));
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
  // A server that answers pipelined commands with one send per reply holds
  // each reply back (Nagle) until the last is acknowledged; a delayed
  // acknowledgement would cost 40 ms per reply. The mode does not stick, so
  // it is asked for again after every receive.
  if (received > 0 && !useNagle_) socket_.SetOption(kOptionLevelTcp, kOptionTcpQuickAck, 1);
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

/*
 * Runs the client's connect sequence: OpenTransport builds the transport from the factory when one
 * is set, else from a configured SocketIOHandler. Connect installs it, then reports hsConnected
 * and OnConnected.
 */
#include "net/tcp_client.h"

#include "util/errors.h"

namespace quillo {

std::unique_ptr<IOHandler> TcpClient::OpenTransport(const ConnectRequest& request) {
  if (transportFactory_) return transportFactory_(request);
  auto handler = std::make_unique<SocketIOHandler>();
  handler->SetOnStatus(OnStatus());
  handler->SetUseNagle(useNagle_);
  handler->OpenConnection(request);
  return handler;
}

void TcpClient::Connect(TimeLimit limit) {
  if (GetIOHandler() != nullptr && GetIOHandler()->Connected()) throw AlreadyConnected();
  ResetState();
  localAddress_.reset();
  SetIOHandler(OpenTransport(
      ConnectRequest{host_, port_, boundIP_, boundPort_, boundPortLow_, boundPortHigh_, limit}));
  // Recorded now: a handler that later wraps this one need not know it.
  localAddress_ = GetIOHandler()->LocalAddress();
  try {
    NotifyStatus(Status::hsConnected, {host_});
    if (onConnected_) onConnected_(*this);
  } catch (...) {
    // A throwing handler must not leave the new transport open; the failure then passes on
    // unchanged.
    DropSocket();
    throw;
  }
}

}  // namespace quillo

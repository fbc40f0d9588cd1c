#include "net/tcp_client.h"

#include <memory>

#include "net/socket_io_handler.h"
#include "util/errors.h"

namespace quillo {

void TcpClient::Connect(int timeoutMs) {
  if (GetIOHandler() == nullptr) {
    auto handler = std::make_unique<SocketIOHandler>();
    handler->SetOnStatus(OnStatus());
    SetIOHandler(std::move(handler));
  } else if (GetIOHandler()->Connected()) {
    throw AlreadyConnected();
  }
  try {
    GetIOHandler()->Open();
    ResetState();
    GetIOHandler()->OpenConnection(ConnectRequest{host_, port_, boundIP_, boundPort_, boundPortLow_,
                                                  boundPortHigh_, timeoutMs});
    NotifyStatus(Status::hsConnected, {host_});
    if (onConnected_) onConnected_(*this);
  } catch (...) {
    DropSocket();
    throw;
  }
}

std::string TcpClient::ConnectAndReadAll() {
  Connect(-1);
  std::string all;
  try {
    all = ReadToEnd();
  } catch (...) {
    Disconnect();
    throw;
  }
  Disconnect();
  return all;
}

}  // namespace quillo

// The I/O handler that owns the socket of a connection and carries out the
// connect: bind, resolve, then connect with or without a time limit.
#pragma once

#include <memory>

#include "net/io_handler.h"
#include "net/socket_handle.h"

namespace quillo {

class SocketIOHandler : public IOHandler {
 public:
  // Forgets the socket of a previous connection, or creates the handle.
  void Open() override;
  void Close() override;
  // Throws InvalidSocket, the bind failures, SocketError (resolve and plain
  // connect: 10061 refused, 11001 unknown host, ...), ConnectTimeout after a
  // time limit, or ConnectError carrying the SocketError message of any other
  // failure of a connect with a time limit.
  void OpenConnection(const ConnectRequest& request) override;
  bool Connected() const override;
  // Throws ConnectionClosedGracefully without a socket.
  bool WaitReadable(int timeoutMs) override;
  // Both throw ClosedSocket when the socket is closed.
  std::ptrdiff_t ReceiveBytes(void* buffer, std::size_t length) override;
  std::ptrdiff_t SendBytes(const void* buffer, std::size_t length) override;

  // False sets TCP_NODELAY on the socket before connecting.
  bool UseNagle() const { return useNagle_; }
  void SetUseNagle(bool useNagle) { useNagle_ = useNagle; }
  // The socket handle; null before the first Open or OpenConnection.
  SocketHandle* Socket() const { return socketHandle_.get(); }

 private:
  SocketHandle& EnsureHandle();
  void ConnectWithin(int timeoutMs);

  std::unique_ptr<SocketHandle> socketHandle_;
  bool useNagle_ = true;
};

}  // namespace quillo

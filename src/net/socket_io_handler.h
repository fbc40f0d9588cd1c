// The I/O handler that owns the socket of a connection and carries out the
// connect: bind, resolve, then connect with or without a time limit.
#pragma once

#include <memory>
#include <string>

#include "net/io_handler.h"
#include "net/socket_handle.h"

namespace quillo {

// Where to connect, what to bind locally first, and the time limit.
struct ConnectRequest {
  std::string host;
  int port = 0;
  std::string boundIP;
  int boundPort = 0;
  int boundPortLow = 0;
  int boundPortHigh = 0;
  // kNoTimeLimit: a plain blocking connect, bounded only by the platform.
  TimeLimit limit = kNoTimeLimit;
};

class SocketIOHandler : public IOHandler {
 public:
  SocketIOHandler();

  // Allocates, binds, resolves and connects, reporting hsResolving and
  // hsConnecting. Throws InvalidSocket, the bind failures, SocketError
  // (10061 refused, 11001 unknown host, ...; ConnectError when a time limit
  // was set) or ConnectTimeout. The socket is closed again on failure.
  void OpenConnection(const ConnectRequest& request);

  void Close() override;
  bool Connected() const override;
  bool WaitReadable(TimeLimit limit) override;
  bool WaitWritable(TimeLimit limit) override;
  std::size_t ReceiveBytes(void* buffer, std::size_t length) override;
  std::size_t SendBytes(std::string_view bytes) override;

  // False sets TCP_NODELAY on the socket before connecting.
  bool UseNagle() const { return useNagle_; }
  void SetUseNagle(bool useNagle) { useNagle_ = useNagle; }
  SocketHandle& Socket() { return socket_; }

 private:
  void ConnectWithin(TimeLimit limit);
  // Throws SocketError for the failure of a call that returned -1.
  [[noreturn]] void RaiseLastError();

  SocketHandle socket_;
  bool useNagle_ = true;
};

}  // namespace quillo

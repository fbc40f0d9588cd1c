// The I/O handler that owns the socket of a connection and carries out the
// connect: bind, resolve, then connect with or without a time limit.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "net/component.h"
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
  // Of each address tried; kNoTimeLimit: a plain blocking connect, bounded
  // only by the platform.
  TimeLimit limit = kNoTimeLimit;
};

class SocketIOHandler : public IOHandler, public Component {
 public:
  SocketIOHandler();

  // Resolves the host (reporting hsResolving unless it is an address), then
  // connects as the overload below. Throws SocketError 11001 and the other
  // resolver numbers, and what the overload throws.
  void OpenConnection(const ConnectRequest& request);
  // Tries each address in order until one connects: allocates a socket of its
  // family, binds, reports hsConnecting and connects, within request.limit
  // for each. When none connects, the last one's failure passes out:
  // InvalidSocket, SocketError (10061 refused, ...; ConnectError when a time
  // limit was set) or ConnectTimeout. Bind failures other than SocketError,
  // and what a status handler throws, pass out at once. The socket is closed
  // again on failure.
  void OpenConnection(const ConnectRequest& request, std::span<const IpAddress> addresses);

  void Close() override;
  bool Connected() const override;
  bool Secure() const override { return false; }
  std::optional<IpAddress> LocalAddress() const override;
  bool WaitReadable(TimeLimit limit) override;
  bool WaitWritable(TimeLimit limit) override;
  std::size_t ReceiveBytes(void* buffer, std::size_t length) override;
  std::size_t SendBytes(std::string_view bytes) override;

  // False sets TCP_NODELAY on the socket before connecting.
  bool UseNagle() const { return useNagle_; }
  void SetUseNagle(bool useNagle) { useNagle_ = useNagle; }
  SocketHandle& Socket() { return socket_; }

 private:
  // One attempt: allocate, bind, connect to address.
  void ConnectTo(const ConnectRequest& request, const IpAddress& address);
  void ConnectWithin(TimeLimit limit);
  // Throws SocketError for the failure of a call that returned -1.
  [[noreturn]] void RaiseLastError();

  SocketHandle socket_;
  bool useNagle_ = true;
};

}  // namespace quillo

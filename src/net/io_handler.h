// The transport of a connection. Protocol code never touches a descriptor:
// the socket handler carries bytes over TCP, a TLS handler wraps it, and tests
// install an in-memory handler.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "net/socket_stack.h"
#include "util/time_limit.h"

namespace quillo {

// Failures are thrown: SocketError with its number (10053, 10054 and 10058
// when the peer has gone), ClosedSocket after Close, ConnectionClosedGracefully
// from a wait after Close. Implementations close their transport when they go.
// A pure interface: status and work notifications belong to the socket
// handler, which is the one that resolves and connects.
class IOHandler {
 public:
  IOHandler() = default;
  virtual ~IOHandler() = default;
  IOHandler(const IOHandler&) = delete;
  IOHandler& operator=(const IOHandler&) = delete;

  // Closes the transport; closing twice does nothing.
  virtual void Close() = 0;
  // True while the transport is open.
  virtual bool Connected() const = 0;
  // True when the channel is encrypted.
  virtual bool Secure() const = 0;
  // The address of this end of the connection, when the transport has one.
  virtual std::optional<IpAddress> LocalAddress() const = 0;
  // True when bytes (or the peer's close) can be received within limit;
  // true at once while the handler itself holds bytes not yet received.
  virtual bool WaitReadable(TimeLimit limit) = 0;
  // True when SendBytes can take bytes within limit.
  virtual bool WaitWritable(TimeLimit limit) = 0;
  // One receive, after WaitReadable has answered true: the count, 0 when the
  // peer has closed.
  virtual std::size_t ReceiveBytes(void* buffer, std::size_t length) = 0;
  // Hands bytes to the transport: the count taken, 0 when it can take none
  // now (WaitWritable tells when it can).
  virtual std::size_t SendBytes(std::string_view bytes) = 0;
};

}  // namespace quillo

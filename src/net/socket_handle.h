// One TCP socket, IPv4 or IPv6, with its local and remote address and port.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/socket_stack.h"
#include "util/descriptor.h"
#include "util/time_limit.h"

namespace quillo {

class SocketHandle {
 public:
  // The stack must outlive the handle. Closes its socket when it goes.
  explicit SocketHandle(SocketStack& stack) : stack_(stack) {}
  ~SocketHandle() { Close(); }
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;

  // Closes any previous socket, then opens a new one of the family; throws
  // InvalidSocket.
  void Allocate(int type = kSocketTypeStream, int protocol = kProtocolDefault,
                int family = kAddressFamilyInet);
  // Shuts down sending and closes; does nothing without a socket.
  void Close();
  // Closes any socket and forgets both ends.
  void Reset();
  // Binds to IP and Port, or to the highest free port of the client range.
  // Throws CouldNotBindSocket, InvalidPortRange, CannotBindPortInRange or
  // SocketError.
  void Bind();
  void SetRemote(std::string_view ip, int port);
  // Throws SocketError.
  void SetOption(int level, int name, int value);
  // Connects to RemoteIP:RemotePort, blocking; returns the platform result
  // for the caller to check. On success refreshes both ends (throws SocketError).
  int ConnectToPeer(int family);
  // The same within limit.
  TimedConnect ConnectToPeerWithin(int family, TimeLimit limit);
  // True when data can be read (or written) within limit; throw
  // ConnectionClosedGracefully without a socket.
  bool WaitReadable(TimeLimit limit);
  bool WaitWritable(TimeLimit limit);
  // The platform's counts, unchecked.
  std::ptrdiff_t SendBytes(const void* buffer, std::size_t length, int flags);
  std::ptrdiff_t ReceiveBytes(void* buffer, std::size_t length, int flags);
  // Read the local or remote end back from the socket; throw SocketError.
  void RefreshLocal();
  void RefreshRemote();

  SocketId Handle() const { return socket_.Get(); }
  bool Allocated() const { return socket_.Valid(); }
  // The family of the socket last allocated.
  int Family() const { return family_; }
  const std::string& IP() const { return ip_; }
  void SetIP(std::string_view ip) { ip_ = ip; }
  int Port() const { return port_; }
  void SetPort(int port) { port_ = port; }
  const std::string& RemoteIP() const { return remoteIP_; }
  int RemotePort() const { return remotePort_; }
  int ClientPortMin() const { return clientPortMin_; }
  void SetClientPortMin(int port) { clientPortMin_ = port; }
  int ClientPortMax() const { return clientPortMax_; }
  void SetClientPortMax(int port) { clientPortMax_ = port; }

 private:
  // False when the address is in use; throws SocketError for other failures.
  bool BindOnce();
  // True when the socket is ready for events within limit.
  bool WaitFor(bool writable, TimeLimit limit);

  SocketStack& stack_;
  Descriptor socket_;
  std::string ip_;
  std::string remoteIP_;
  int family_ = kAddressFamilyInet;
  int port_ = 0;
  int remotePort_ = 0;
  int clientPortMin_ = 0;
  int clientPortMax_ = 0;
};

}  // namespace quillo

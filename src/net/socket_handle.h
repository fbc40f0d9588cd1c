// One TCP/IPv4 socket with its local and remote address and port.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/socket_stack.h"

namespace quillo {

class SocketHandle {
 public:
  // The stack must outlive the handle.
  explicit SocketHandle(SocketStack& stack) : stack_(stack) {}
  // Closes the socket when one is open.
  ~SocketHandle() { Close(); }
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;

  // Closes any previous socket, then opens a new one; throws InvalidSocket.
  void Allocate(int type = kSocketTypeStream, int protocol = kProtocolDefault);
  // Shuts down sending and closes; does nothing without a socket.
  void Close();
  // Forgets the socket without closing it; resetLocal also clears IP and Port.
  void Reset(bool resetLocal);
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
  // The same within timeoutMs (kNoTimeLimit: without limit).
  TimedConnect ConnectToPeerWithin(int family, int timeoutMs);
  // True when data can be read within the time; throws
  // ConnectionClosedGracefully without a socket.
  bool WaitReadable(int timeoutMs);
  // The platform's counts, unchecked.
  std::ptrdiff_t SendBytes(const void* buffer, std::size_t length, int flags);
  std::ptrdiff_t ReceiveBytes(void* buffer, std::size_t length, int flags);
  // Read the local or remote end back from the socket; throw SocketError.
  void RefreshLocal();
  void RefreshRemote();

  SocketId Handle() const { return handle_; }
  bool Allocated() const { return allocated_; }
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

  SocketStack& stack_;
  SocketId handle_ = kNoSocket;
  bool allocated_ = false;
  std::string ip_;
  std::string remoteIP_;
  int port_ = 0;
  int remotePort_ = 0;
  int clientPortMin_ = 0;
  int clientPortMax_ = 0;
};

}  // namespace quillo

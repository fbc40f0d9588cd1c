// A connection that knows its server and runs the connect sequence.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "net/tcp_connection.h"

namespace quillo {

class TcpClient : public TcpConnection {
 public:
  using ConnectedEvent = std::function<void(TcpClient& sender)>;

  // Connects to Host:Port, creating an owned SocketIOHandler (with this
  // client's OnStatus) when none is installed. timeoutMs -1 or 0: a plain
  // blocking connect; kNoTimeLimit: no limit; else a limit in milliseconds.
  // Throws AlreadyConnected (nothing changed); on any other failure the
  // socket is closed and the failure passes unchanged: SocketError (10061
  // refused, 11001 unknown host, ...), ConnectTimeout, ConnectError, bind
  // failures, or what a status or connected handler throws.
  virtual void Connect(int timeoutMs = -1);
  // Connect, ReadToEnd, Disconnect (also when reading fails).
  virtual std::string ConnectAndReadAll();

  const std::string& Host() const { return host_; }
  virtual void SetHost(std::string_view host) { host_ = host; }
  int Port() const { return port_; }
  virtual void SetPort(int port) { port_ = port; }
  // Local address and port to bind before connecting; empty and 0: any.
  const std::string& BoundIP() const { return boundIP_; }
  void SetBoundIP(std::string_view ip) { boundIP_ = ip; }
  int BoundPort() const { return boundPort_; }
  void SetBoundPort(int port) { boundPort_ = port; }
  // A local port range tried from the highest port down when BoundPort is 0.
  int BoundPortLow() const { return boundPortLow_; }
  void SetBoundPortLow(int port) { boundPortLow_ = port; }
  int BoundPortHigh() const { return boundPortHigh_; }
  void SetBoundPortHigh(int port) { boundPortHigh_ = port; }
  // Credentials held for subclasses.
  const std::string& Username() const { return username_; }
  void SetUsername(std::string_view username) { username_ = username; }
  const std::string& Password() const { return password_; }
  void SetPassword(std::string_view password) { password_ = password; }
  const ConnectedEvent& OnConnected() const { return onConnected_; }
  void SetOnConnected(ConnectedEvent handler) { onConnected_ = std::move(handler); }

 private:
  std::string boundIP_;
  std::string host_;
  std::string password_;
  std::string username_;
  ConnectedEvent onConnected_;
  int boundPort_ = 0;
  int boundPortHigh_ = 0;
  int boundPortLow_ = 0;
  int port_ = 0;
};

}  // namespace quillo

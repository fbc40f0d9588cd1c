// A connection that knows its server and runs the connect sequence.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/socket_io_handler.h"
#include "net/tcp_connection.h"

namespace quillo {

class TcpClient : public TcpConnection {
 public:
  using ConnectedEvent = std::function<void(TcpClient& sender)>;
  // Opens the transport for a connect request; throws what connecting throws.
  using TransportFactory = std::function<std::unique_ptr<IOHandler>(const ConnectRequest&)>;

  // Connects to Host:Port through a new transport, by default a
  // SocketIOHandler that reports to this client's OnStatus and tries each
  // address of the host in turn, each within limit; kNoTimeLimit leaves the
  // connect to the platform's own limit. Throws AlreadyConnected
  // (nothing changed); on any other failure no transport is left open and
  // the failure passes unchanged: SocketError (10061 refused, 11001 unknown
  // host, ...), ConnectTimeout, ConnectError, bind failures, or what a
  // status or connected handler throws.
  void Connect(TimeLimit limit = kNoTimeLimit);

  const std::string& Host() const { return host_; }
  void SetHost(std::string_view host) { host_ = host; }
  int Port() const { return port_; }
  void SetPort(int port) { port_ = port; }
  // Local address and port to bind before connecting; empty and 0: any.
  void SetBoundIP(std::string_view ip) { boundIP_ = ip; }
  void SetBoundPort(int port) { boundPort_ = port; }
  // A local port range tried from the highest port down when BoundPort is 0.
  void SetBoundPortRange(int low, int high) {
    boundPortLow_ = low;
    boundPortHigh_ = high;
  }
  // The address of this end of the connection, recorded at the last connect;
  // nothing when the transport has none.
  const std::optional<IpAddress>& LocalAddress() const { return localAddress_; }
  // False sets TCP_NODELAY on the sockets this client opens.
  void SetUseNagle(bool useNagle) { useNagle_ = useNagle; }
  void SetOnConnected(ConnectedEvent handler) { onConnected_ = std::move(handler); }
  // Replaces the socket transport, for tests and other carriers.
  void SetTransportFactory(TransportFactory factory) { transportFactory_ = std::move(factory); }

 private:
  std::unique_ptr<IOHandler> OpenTransport(const ConnectRequest& request);

  std::string boundIP_;
  std::string host_;
  std::optional<IpAddress> localAddress_;
  ConnectedEvent onConnected_;
  TransportFactory transportFactory_;
  int boundPort_ = 0;
  int boundPortHigh_ = 0;
  int boundPortLow_ = 0;
  int port_ = 0;
  bool useNagle_ = true;
};

}  // namespace quillo

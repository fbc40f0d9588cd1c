// The interface through which a connection reaches its transport. Protocol
// code never touches a descriptor: tests install an in-memory handler.
#pragma once

#include <cstddef>
#include <string>

#include "net/component.h"

namespace quillo {

class TcpConnection;

// Where to connect, what to bind locally first, and the time limit.
struct ConnectRequest {
  std::string host;
  int port = 0;
  std::string boundIP;
  int boundPort = 0;
  int boundPortLow = 0;
  int boundPortHigh = 0;
  // -1 or 0: a plain blocking connect; kNoTimeLimit: no limit; else milliseconds.
  int timeoutMs = -1;
};

class IOHandler : public Component {
 public:
  // A handler destroyed while installed is forgotten by its connection.
  // Implementations close their transport in their own destructor.
  ~IOHandler() override;

  // Prepares for a new connection.
  virtual void Open() {}
  // Closes the transport.
  virtual void Close() {}
  // Allocates, binds, resolves and connects; throws on every failure.
  virtual void OpenConnection(const ConnectRequest& request);
  // True while the transport is open.
  virtual bool Connected() const = 0;
  // True when data (or the peer's close) can be read within timeoutMs;
  // kNoTimeLimit waits without limit.
  virtual bool WaitReadable(int timeoutMs) = 0;
  // One receive: the count, 0 when the peer has closed, -1 on failure (the
  // number is then the stack's LastSocketErrorNumber).
  virtual std::ptrdiff_t ReceiveBytes(void* buffer, std::size_t length) = 0;
  // One send: the count accepted, -1 on failure as above.
  virtual std::ptrdiff_t SendBytes(const void* buffer, std::size_t length) = 0;

 private:
  friend class TcpConnection;
  // The connection this handler is installed in, if any.
  TcpConnection* user_ = nullptr;
};

}  // namespace quillo

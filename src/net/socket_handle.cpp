#include "net/socket_handle.h"

#include <string>

#include "net/socket_error_table.h"
#include "util/errors.h"
#include "util/messages.h"
#include "util/strings.h"

namespace quillo {

void SocketHandle::Allocate(int type, int protocol) {
  Close();
  handle_ = stack_.NewSocket(type, protocol);
  allocated_ = true;
}

void SocketHandle::Close() {
  if (!allocated_) return;
  allocated_ = false;
  stack_.SockShutdown(handle_, kShutdownSend);
  stack_.SockClose(handle_);
}

void SocketHandle::Reset(bool resetLocal) {
  allocated_ = false;
  handle_ = kNoSocket;
  remoteIP_.clear();
  remotePort_ = 0;
  if (resetLocal) {
    ip_.clear();
    port_ = 0;
  }
}

bool SocketHandle::BindOnce() {
  if (stack_.CheckResult(stack_.SockBind(handle_, kAddressFamilyInet, ip_, port_),
                         {kWsaAddressInUse})) {
    return false;
  }
  RefreshLocal();
  return true;
}

void SocketHandle::Bind() {
  if (port_ != 0 || clientPortMin_ == 0 || clientPortMax_ == 0) {
    if (!BindOnce()) throw CouldNotBindSocket();
    return;
  }
  const std::string low = std::to_string(clientPortMin_);
  const std::string high = std::to_string(clientPortMax_);
  if (clientPortMax_ < clientPortMin_) {
    throw InvalidPortRange(FormatText(msg::kInvalidPortRange, {low, high}));
  }
  for (int port = clientPortMax_; port >= clientPortMin_; --port) {
    port_ = port;
    if (BindOnce()) return;
  }
  throw CannotBindPortInRange(FormatText(msg::kCannotBindPortInRange, {low, high}));
}

void SocketHandle::SetRemote(std::string_view ip, int port) {
  remoteIP_ = ip;
  remotePort_ = port;
}

void SocketHandle::SetOption(int level, int name, int value) {
  stack_.CheckResult(stack_.SockSetOption(handle_, level, name, &value, sizeof value));
}

int SocketHandle::ConnectToPeer(int family) {
  int result = stack_.SockConnect(handle_, family, remoteIP_, remotePort_);
  if (result != -1) {
    RefreshLocal();
    RefreshRemote();
  }
  return result;
}

TimedConnect SocketHandle::ConnectToPeerWithin(int family, int timeoutMs) {
  TimedConnect outcome =
      stack_.SockConnectWithin(handle_, family, remoteIP_, remotePort_, timeoutMs);
  if (outcome == TimedConnect::kConnected) {
    RefreshLocal();
    RefreshRemote();
  }
  return outcome;
}

bool SocketHandle::WaitReadable(int timeoutMs) {
  if (!allocated_) throw ConnectionClosedGracefully();
  SocketList read;
  read.Add(handle_);
  return stack_.SockSelect(&read, nullptr, nullptr, timeoutMs) == 1;
}

std::ptrdiff_t SocketHandle::SendBytes(const void* buffer, std::size_t length, int flags) {
  return stack_.SockSend(handle_, buffer, length, flags);
}

std::ptrdiff_t SocketHandle::ReceiveBytes(void* buffer, std::size_t length, int flags) {
  return stack_.SockReceive(handle_, buffer, length, flags);
}

void SocketHandle::RefreshLocal() {
  stack_.SockLocalName(handle_, ip_, port_);
}

void SocketHandle::RefreshRemote() {
  stack_.SockPeerName(handle_, remoteIP_, remotePort_);
}

}  // namespace quillo

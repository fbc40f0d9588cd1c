/*
 * Implements SocketHandle by handing every platform call to the SocketStack it refers to, while
 * caching the local and remote address and port of its one descriptor. Allocate replaces the
 * descriptor and Reset clears the cached ends. Bind and both connect methods, once they succeed,
 * overwrite the cached ends with what the socket itself reports. The connect path expects this
 * order: Allocate, the local IP, port and client range, Bind, SetRemote, then a connect.
 */
#include "net/socket_handle.h"

#include <string>

#include "net/socket_error_table.h"
#include "util/errors.h"
#include "util/messages.h"
#include "util/strings.h"

namespace quillo {

void SocketHandle::Allocate(int type, int protocol, int family) {
  // Closing first means a handle never holds two descriptors; the old one is shut down and
  // released before the new one is stored.
  Close();
  socket_ = Descriptor(stack_.NewSocket(type, protocol, family));
  family_ = family;
}

void SocketHandle::Close() {
  if (!socket_.Valid()) return;
  // Results ignored: the socket goes either way.
  stack_.SockShutdown(socket_.Get(), kShutdownSend);
  stack_.SockClose(socket_.Release());
}

void SocketHandle::Reset() {
  Close();
  remoteIP_.clear();
  remotePort_ = 0;
  ip_.clear();
  port_ = 0;
}

bool SocketHandle::BindOnce() {
  // CheckResult returns true only when the failure is in the ignored list, here address in use;
  // any other -1 throws SocketError, and success returns false.
  if (stack_.CheckResult(stack_.SockBind(socket_.Get(), family_, ip_, port_), {kWsaAddressInUse})) {
    return false;
  }
  // With port_ 0 the platform picks the port; reading the local end back stores the port it chose.
  RefreshLocal();
  return true;
}

void SocketHandle::Bind() {
  // A fixed port, or a client range with either end 0, gets a single bind attempt, and failure
  // there is reported as CouldNotBindSocket.
  if (port_ != 0 || clientPortMin_ == 0 || clientPortMax_ == 0) {
    if (!BindOnce()) throw CouldNotBindSocket();
    return;
  }
  const std::string low = std::to_string(clientPortMin_);
  const std::string high = std::to_string(clientPortMax_);
  if (clientPortMax_ < clientPortMin_) {
    throw InvalidPortRange(FormatText(msg::kInvalidPortRange, {low, high}));
  }
  // Ports are tried from the top down: with min 5000 and max 5002 it tries 5002, then 5001, then
  // 5000. After a total failure, port_ keeps the last port tried.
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
  stack_.CheckResult(stack_.SockSetOption(socket_.Get(), level, name, &value, sizeof value));
}

int SocketHandle::ConnectToPeer(int family) {
  int result = stack_.SockConnect(socket_.Get(), family, remoteIP_, remotePort_);
  // Only success refreshes the ends; a -1 is returned for the caller to check, with the failure
  // number already recorded by the stack.
  if (result != -1) {
    RefreshLocal();
    RefreshRemote();
  }
  return result;
}

TimedConnect SocketHandle::ConnectToPeerWithin(int family, TimeLimit limit) {
  TimedConnect outcome =
      stack_.SockConnectWithin(socket_.Get(), family, remoteIP_, remotePort_, limit);
  if (outcome == TimedConnect::kConnected) {
    RefreshLocal();
    RefreshRemote();
  }
  return outcome;
}

bool SocketHandle::WaitFor(bool writable, TimeLimit limit) {
  if (!socket_.Valid()) throw ConnectionClosedGracefully();
  SocketList list;
  list.Add(socket_.Get());
  // The single socket goes in the read or the write slot only, so the wait covers that one event.
  // A ready count of 1 means ready; 0 (timeout) and -1 (failure) both give false.
  return stack_.SockSelect(writable ? nullptr : &list, writable ? &list : nullptr, nullptr,
                           limit) == 1;
}

bool SocketHandle::WaitReadable(TimeLimit limit) {
  return WaitFor(false, limit);
}

bool SocketHandle::WaitWritable(TimeLimit limit) {
  return WaitFor(true, limit);
}

std::ptrdiff_t SocketHandle::SendBytes(const void* buffer, std::size_t length, int flags) {
  return stack_.SockSend(socket_.Get(), buffer, length, flags);
}

std::ptrdiff_t SocketHandle::ReceiveBytes(void* buffer, std::size_t length, int flags) {
  return stack_.SockReceive(socket_.Get(), buffer, length, flags);
}

void SocketHandle::RefreshLocal() {
  stack_.SockLocalName(socket_.Get(), ip_, port_);
}

void SocketHandle::RefreshRemote() {
  stack_.SockPeerName(socket_.Get(), remoteIP_, remotePort_);
}

}  // namespace quillo

/*
 * Loopback socket helpers for tests: listeners on the IPv4 or IPv6 loopback address with a port
 * the system picks or one given, nonblocking accept, and read and write wrappers that fold errno
 * into their return values. Waits poll a descriptor together with a StopSignal pipe, so another
 * thread can end them by setting the signal. RefusingPort gives a port where a connection is
 * refused, and BacklogFullListener one where a connection request is not answered. Setup failures
 * throw std::runtime_error with the errno text.
 */
#include "support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace quillo::test {
namespace {

// Reads errno while building the message, so it must be called right after the failing call.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": errno " + std::to_string(errno));
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

sockaddr_in6 Loopback6(int port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<uint16_t>(port));
  address.sin6_addr = in6addr_loopback;
  return address;
}

// Reads the port through sockaddr_storage, which fits either family.
int PortOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) Fail("getsockname");
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

WaitResult Wait(int fd, short events, const StopSignal& stop, int timeoutMs) {
  pollfd entries[2] = {{fd, events, 0}, {stop.Fd(), POLLIN, 0}};
  for (;;) {
    int ready = ::poll(entries, 2, timeoutMs);
    // A retry after EINTR waits the full timeout again.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) Fail("poll");
    // The stop signal is checked first, so a set stop wins even when the descriptor is ready too.
    if (entries[1].revents != 0) return WaitResult::kStopped;
    return ready == 0 ? WaitResult::kTimedOut : WaitResult::kReady;
  }
}

}  // namespace

StopSignal::StopSignal() {
  int fds[2];
  // Nonblocking, so Set never blocks even if the pipe is full.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) Fail("pipe2");
  read_ = Descriptor(fds[0]);
  write_ = Descriptor(fds[1]);
}

void StopSignal::Set() {
  char byte = 1;
  // The pipe stays readable, so one byte wakes every later wait as well.
  [[maybe_unused]] ssize_t ignored = ::write(write_.Get(), &byte, 1);
}

bool HasIpv6Loopback() {
  // Binds port 0 only to see whether the IPv6 loopback exists; false when either the socket or the
  // bind fails.
  Descriptor probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address = Loopback6(0);
  return probe.Valid() &&
         ::bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

Descriptor ListenOnLoopback(int backlog, int& port, LoopbackFamily family) {
  const bool v6 = family == LoopbackFamily::kIpv6;
  Descriptor listener(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.Valid()) Fail("socket");
  // So that ListenOnLoopbackPort can take the port again while the
  // connections it served wait in TIME_WAIT.
  const int on = 1;
  ::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = Loopback(0);
  sockaddr_in6 address6 = Loopback6(0);
  const int bound =
      v6 ? ::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address6), sizeof address6)
         : ::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (bound != 0) Fail("bind");
  if (::listen(listener.Get(), backlog) != 0) Fail("listen");
  // The socket was bound to port 0, so this reports the port the system chose.
  port = PortOf(listener.Get());
  return listener;
}

Descriptor ListenOnLoopbackPort(int backlog, int port) {
  Descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.Valid()) Fail("socket");
  // The port's connections of a listener before may wait in TIME_WAIT.
  const int on = 1;
  ::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = Loopback(port);
  if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Fail("bind");
  }
  if (::listen(listener.Get(), backlog) != 0) Fail("listen");
  return listener;
}

WaitResult WaitReadable(int fd, const StopSignal& stop, int timeoutMs) {
  return Wait(fd, POLLIN, stop, timeoutMs);
}

WaitResult WaitWritable(int fd, const StopSignal& stop, int timeoutMs) {
  return Wait(fd, POLLOUT, stop, timeoutMs);
}

Descriptor AcceptConnection(int listener) {
  // Nonblocking: when nothing is pending, accept4 gives -1 and that is what gets wrapped.
  return Descriptor(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

std::ptrdiff_t ReadSome(int fd, char* buffer, std::size_t length) {
  ssize_t n;
  do {
    n = ::recv(fd, buffer, length, 0);
  } while (n < 0 && errno == EINTR);
  // Returns the bytes read, 0 at end of stream or on an error other than EAGAIN, and -1 when
  // nothing can be read now.
  if (n >= 0) return n;
  return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
}

std::ptrdiff_t WriteSome(int fd, const char* buffer, std::size_t length) {
  ssize_t n;
  do {
    n = ::send(fd, buffer, length, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // The codes differ from ReadSome's: 0 here means the send would block, -1 an error; MSG_NOSIGNAL
  // turns a closed peer into an error instead of SIGPIPE.
  if (n >= 0) return n;
  return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

Descriptor DuplicateAbove(int fd, int minimum) {
  // The duplicate gets the lowest free descriptor number at or above minimum, with close-on-exec
  // set.
  return Descriptor(::fcntl(fd, F_DUPFD_CLOEXEC, minimum));
}

void ShutdownAndClose(Descriptor& socket) {
  if (!socket.Valid()) return;
  ::shutdown(socket.Get(), SHUT_WR);
  socket.Close();
}

// Bound but never listening, so connections to the port are refused while the port stays taken.
RefusingPort::RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (!socket_.Valid()) Fail("socket");
  sockaddr_in address = Loopback(0);
  if (::bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Fail("bind");
  }
  port_ = PortOf(socket_.Get());
}

BacklogFullListener::BacklogFullListener() {
  // A backlog of 0 lets the accept queue fill after few connections.
  listener_ = ListenOnLoopback(0, port_);
  StopSignal never;
  // Queue connections until one stays pending: the queue is then full and the
  // system drops further connection requests instead of refusing them.
  for (int attempt = 0; attempt < 64; ++attempt) {
    Descriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!client.Valid()) Fail("socket");
    sockaddr_in address = Loopback(port_);
    int result = ::connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (result != 0 && errno != EINPROGRESS) Fail("connect");
    // A nonblocking connect not done within 500 ms is taken as pending, which means the queue is
    // full.
    bool pending = result != 0 && WaitWritable(client.Get(), never, 500) == WaitResult::kTimedOut;
    // Every client is kept open, so the queue stays full for the listener's life.
    queued_.push_back(std::move(client));
    if (pending) return;
  }
  throw std::runtime_error("the accept queue of a loopback listener never filled");
}

}  // namespace quillo::test

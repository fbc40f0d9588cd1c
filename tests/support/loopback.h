// Raw loopback sockets for test fixtures, kept apart from the code under test
// so that a fixture never relies on what it checks. Every address is
// 127.0.0.1 unless a listener is asked for ::1; every wait can be cut short
// by a StopSignal.
#pragma once

#include <cstddef>
#include <vector>

#include "util/descriptor.h"

namespace quillo::test {

// Once set, wakes every wait that watches it, now and later.
class StopSignal {
 public:
  // Throws std::runtime_error when the platform has no pipe to give.
  StopSignal();
  void Set();
  int Fd() const { return read_.Get(); }

 private:
  Descriptor read_;
  Descriptor write_;
};

enum class WaitResult { kReady, kStopped, kTimedOut };

// Which loopback address a listener takes.
enum class LoopbackFamily { kIpv4, kIpv6 };

// Whether this machine has the IPv6 loopback address ::1 to listen on.
bool HasIpv6Loopback();
// A listening socket on 127.0.0.1 (or ::1) at a port of the system's choice;
// throws std::runtime_error.
Descriptor ListenOnLoopback(int backlog, int& port, LoopbackFamily family = LoopbackFamily::kIpv4);
// A listening socket on 127.0.0.1 at the given port, which a listener
// before may have held; throws std::runtime_error.
Descriptor ListenOnLoopbackPort(int backlog, int port);
// Waits for fd to become readable (or writable) or for stop; timeoutMs -1
// waits without limit.
WaitResult WaitReadable(int fd, const StopSignal& stop, int timeoutMs = -1);
WaitResult WaitWritable(int fd, const StopSignal& stop, int timeoutMs = -1);
// Accepts one pending connection as a non-blocking socket; invalid on failure.
Descriptor AcceptConnection(int listener);
// One non-blocking read: the count; 0 when the connection is over (the
// peer's close or a failure); -1 when nothing can be read now.
std::ptrdiff_t ReadSome(int fd, char* buffer, std::size_t length);
// One non-blocking write: the count (0 when nothing fits now); -1 on failure.
std::ptrdiff_t WriteSome(int fd, const char* buffer, std::size_t length);
// A copy of fd numbered minimum or above; invalid when the process may not
// open that many descriptors.
Descriptor DuplicateAbove(int fd, int minimum);
// Ends sending with FIN, then closes.
void ShutdownAndClose(Descriptor& socket);

// A loopback port held bound but not listening: a connect to it is refused,
// and no other socket can take the port while the object lives.
class RefusingPort {
 public:
  // Throws std::runtime_error.
  RefusingPort();
  int Port() const { return port_; }

 private:
  Descriptor socket_;
  int port_ = 0;
};

// A listener whose accept queue is full and never served: a further connect
// to Port() stays pending until it is abandoned.
class BacklogFullListener {
 public:
  // Throws std::runtime_error when the queue cannot be filled.
  BacklogFullListener();
  int Port() const { return port_; }

 private:
  Descriptor listener_;
  std::vector<Descriptor> queued_;
  int port_ = 0;
};

}  // namespace quillo::test

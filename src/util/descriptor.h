// The one owner of POSIX descriptors: files, sockets and pipes.
#pragma once

#include <string>

#include "util/time_limit.h"

namespace quillo {

// A move-only descriptor, closed when its owner goes; -1 holds none.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release();
  // Closes now; the result of close() is of no use to any caller.
  void Close();

 private:
  int fd_ = -1;
};

// Opens path for reading without waiting: a FIFO without a writer opens at
// once (O_NONBLOCK), and the descriptor is close-on-exec and never becomes
// the controlling terminal. Invalid on failure, with errno set.
Descriptor OpenForReading(const std::string& path);

// Waits until a read of fd would not block (data, its end or an error)
// or the deadline passes; false when it passed first.
bool WaitReadable(int fd, const Deadline& deadline);

}  // namespace quillo

/*
 * Owns a POSIX descriptor with move-only transfer, opens files for non-blocking reads, and waits
 * with poll until a descriptor is readable or a deadline passes.
 */
#include "util/descriptor.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace quillo {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    // The held descriptor is closed before the other's is taken, so it is not left open.
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int Descriptor::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Descriptor::Close() {
  if (fd_ >= 0) ::close(Release());
}

Descriptor OpenForReading(const std::string& path) {
  return Descriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

bool WaitReadable(int fd, const Deadline& deadline) {
  for (;;) {
    const TimeLimit left = deadline.Remaining();
    // An empty time limit means no deadline, so poll gets -1 and waits without end; longer waits
    // are cut to INT_MAX milliseconds.
    const int timeout = left ? static_cast<int>(std::min<long long>(left->count(), INT_MAX)) : -1;
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, timeout);
    if (ready > 0) return true;
    // An error of poll itself shows again in the read that follows.
    if (ready < 0 && errno != EINTR) return true;
    // EINTR, or a timeout before Expired holds, polls again with the time left.
    if (ready == 0 && deadline.Expired()) return false;
  }
}

}  // namespace quillo

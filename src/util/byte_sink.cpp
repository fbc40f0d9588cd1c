/*
 * Writes bytes to a descriptor, looping over partial writes so each Write hands on every byte or
 * throws.
 */
#include "util/byte_sink.h"

#include <unistd.h>

#include <cerrno>

#include "util/errors.h"

namespace quillo {

void DescriptorSink::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that takes zero bytes also throws; otherwise the loop would make no progress.
    if (n <= 0) throw StreamError(msg::kStreamWriteError);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace quillo

/*
 * Sends a stored message by reading its span of the entry file in 64 KiB blocks with pread. Each
 * Write therefore starts again at offset_, and the descriptor's position is never moved.
 */
#include "spool/stored_message_source.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/errors.h"

namespace quillo {

void StoredMessageSource::Write(DotStuffingWriter& out) {
  constexpr std::size_t kBlock = 64 * 1024;
  std::string block(kBlock, '\0');
  uint64_t done = 0;
  while (done < size_) {
    // A 100 KiB message goes out as 65536 bytes, then 36864.
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(kBlock, size_ - done));
    const ssize_t got = ::pread(fd_.Get(), block.data(), want, static_cast<off_t>(offset_ + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw StreamReadError();
    out.Write(std::string_view(block.data(), static_cast<std::size_t>(got)));
    done += static_cast<uint64_t>(got);
  }
}

}  // namespace quillo

#include "app/body_file.h"

#include <cstring>

#include "util/errors.h"
#include "util/stream.h"

namespace quillo {

LineList SplitBodyText(std::string bytes) {
  if (const void* nul = std::memchr(bytes.data(), '\0', bytes.size())) {
    bytes.resize(static_cast<const char*>(nul) - bytes.data());
  }
  LineList lines;
  lines.AdoptBuffer(std::move(bytes));
  const std::string_view text = lines.Storage();
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t start = 0;
  while (start < size) {
    // Whichever terminator comes first ends the line; memchr keeps this at memory speed.
    const char* lf = static_cast<const char*>(std::memchr(data + start, '\n', size - start));
    std::size_t limit = lf ? static_cast<std::size_t>(lf - data) : size;
    const char* cr = static_cast<const char*>(std::memchr(data + start, '\r', limit - start));
    std::size_t end = cr ? static_cast<std::size_t>(cr - data) : limit;
    lines.AddSpan(start, end - start);
    if (end == size) break;
    std::size_t next = end + 1;
    if (data[end] == '\r' && next < size && data[next] == '\n') ++next;
    start = next;
  }
  return lines;
}

LineList ReadBodyFile(const std::string& path) {
  try {
    return SplitBodyText(ReadWholeFile(path));
  } catch (const StreamError& e) {
    throw FileOpenError(e.what());
  }
}

}  // namespace quillo

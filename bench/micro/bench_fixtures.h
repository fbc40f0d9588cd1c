// Inputs and a sink for the micro-benchmarks: body text shaped like the
// end-to-end harness's (English-like lines of 60 to 80 characters, LF ended,
// optionally every third line starting with a dot) and a sink that drops
// every write.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/byte_sink.h"

namespace quillo::bench {

// Deterministic LF text of exactly size bytes; with dots, every third line
// begins with "." and every 150th line is a lone ".".
std::string BodyText(std::size_t size, bool dots = false);

// Bytes 0 to 255 spread over text lines, for the 8-bit paths of the coders.
std::string BinaryText(std::size_t size);

// A sink that counts and drops what it is given.
class DiscardingSink : public ByteSink {
 public:
  void Write(std::string_view bytes) override { written_ += bytes.size(); }
  std::size_t Written() const { return written_; }

 private:
  std::size_t written_ = 0;
};

}  // namespace quillo::bench

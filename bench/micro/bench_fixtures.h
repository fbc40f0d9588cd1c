// Inputs and a transport for the micro-benchmarks: body text shaped like the
// end-to-end harness's (English-like lines of 60 to 80 characters, LF ended,
// optionally every third line starting with a dot) and an I/O handler that
// accepts and drops every send.
#pragma once

#include <cstddef>
#include <string>

#include "net/io_handler.h"

namespace quillo::bench {

// Deterministic LF text of exactly size bytes; with dots, every third line
// begins with "." and every 150th line is a lone ".".
std::string BodyText(std::size_t size, bool dots = false);

// Bytes 0 to 255 spread over text lines, for the 8-bit paths of the coders.
std::string BinaryText(std::size_t size);

// A connected transport that accepts every send whole and never has input.
class DiscardingIOHandler : public IOHandler {
 public:
  bool Connected() const override { return true; }
  bool WaitReadable(int) override { return false; }
  std::ptrdiff_t ReceiveBytes(void*, std::size_t) override { return 0; }
  std::ptrdiff_t SendBytes(const void*, std::size_t length) override {
    sent_ += length;
    return static_cast<std::ptrdiff_t>(length);
  }
  std::size_t Sent() const { return sent_; }

 private:
  std::size_t sent_ = 0;
};

}  // namespace quillo::bench
